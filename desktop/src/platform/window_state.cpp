#include "platform/window_state.hpp"

#include "core/json.hpp"
#include "core/version.hpp"
#include "core/paths.hpp"

#include <fstream>
#include <sstream>

namespace tarn {

std::filesystem::path window_state_path() {
  return roaming_app_data_dir() / std::string(kAppIdentifier) / ".window-state.json";
}

std::optional<WindowState> load_window_state() {
  std::ifstream in(window_state_path());
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = parse_json_strict(buf.str());
  if (!parsed || !parsed->is_object() || !parsed->contains("main")) return std::nullopt;
  const OJson& m = (*parsed)["main"];
  if (!m.is_object()) return std::nullopt;
  WindowState s;
  auto get_int = [&](const char* k) -> std::optional<int> {
    auto it = m.find(k);
    if (it == m.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int>();
  };
  if (auto w = get_int("width"); w && *w > 0) s.width = *w;
  if (auto h = get_int("height"); h && *h > 0) s.height = *h;
  s.x = get_int("x");
  s.y = get_int("y");
  s.maximized = m.value("maximized", false);
  s.fullscreen = m.value("fullscreen", false);
  return s;
}

void save_window_state(const WindowState& s) {
  OJson m = {{"width", s.width},        {"height", s.height},         {"maximized", s.maximized},
             {"visible", true},         {"decorations", false},       {"fullscreen", s.fullscreen}};
  if (s.x) m["x"] = *s.x;
  if (s.y) m["y"] = *s.y;
  std::error_code ec;
  std::filesystem::create_directories(window_state_path().parent_path(), ec);
  (void)write_file_atomic(window_state_path(), OJson{{"main", m}}.dump(2));
}

}  // namespace tarn
