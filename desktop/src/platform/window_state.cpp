/*
 * Keeps the main window's state in a JSON file and computes where the window opens from such a
 * state. Loading tolerates a damaged file: a wrong overall shape gives none, while a single bad
 * field falls back to its default. The placement touches neither file nor toolkit, so it depends
 * on its two arguments alone.
 */
#include "platform/window_state.hpp"

#include "core/data_files.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "core/paths.hpp"

#include <algorithm>

namespace tarn {

std::filesystem::path window_state_path() {
  return roaming_app_data_dir() / std::string(kAppIdentifier) / ".window-state.json";
}

namespace {
// The file holds a few numbers; anything larger is not ours.
constexpr std::size_t kStateFileLimit = 64 * 1024;
// Bounds positions in both directions, since a monitor may lie left of or above the origin.
constexpr int kScreenLimit = 32767;
}  // namespace

std::optional<WindowState> load_window_state() {
  auto text = read_regular_file(window_state_path(), kStateFileLimit);
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object() || !parsed->contains("main")) return std::nullopt;
  const OJson& m = (*parsed)["main"];
  if (!m.is_object()) return std::nullopt;
  WindowState s;
  // A whole number between `least` and the largest an X screen has.
  auto get_int = [&](const char* k, int least) -> std::optional<int> {
    auto it = m.find(k);
    if (it == m.end() || !it->is_number_integer()) return std::nullopt;
    const double v = it->get<double>();  // also a number beyond 64 bits, signed or not
    // Compared as a double before the cast, because converting an out-of-range double to int is
    // undefined.
    if (v < least || v > kScreenLimit) return std::nullopt;
    return static_cast<int>(v);
  };
  auto get_bool = [&](const char* k) {
    auto it = m.find(k);
    return it != m.end() && it->is_boolean() && it->get<bool>();
  };
  if (auto w = get_int("width", 1)) s.width = *w;
  if (auto h = get_int("height", 1)) s.height = *h;
  // Each coordinate is read by itself, but place_window uses them as a pair: with one missing, the
  // window is centred.
  s.x = get_int("x", -kScreenLimit);
  s.y = get_int("y", -kScreenLimit);
  s.maximized = get_bool("maximized");
  s.fullscreen = get_bool("fullscreen");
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

WindowPlacement place_window(const WindowState& wanted, const std::optional<ScreenArea>& area) {
  WindowPlacement p;
  p.width = std::max(wanted.width, kWindowMinWidth);
  p.height = std::max(wanted.height, kWindowMinHeight);
  p.maximized = wanted.maximized;
  if (!area || area->width <= 0 || area->height <= 0) {
    if (wanted.x && wanted.y) p.x = wanted.x, p.y = wanted.y;
    return p;
  }
  const ScreenArea& a = *area;
  p.min_width = std::min(kWindowMinWidth, a.width);
  p.min_height = std::min(kWindowMinHeight, a.height);
  // On a 1024x700 area the default 1280x800 opens maximised, with 1024x700 as both its restored
  // and its least size.
  if (p.width > a.width || p.height > a.height) {
    // Must be read before the next line sets `maximized`, or the user's own choice could not be
    // told apart.
    p.maximized_for_room = !p.maximized;
    p.maximized = true;
  }
  p.width = std::min(p.width, a.width);
  p.height = std::min(p.height, a.height);
  // Centred unless a position was remembered; either way wholly inside.
  const int x = wanted.x && wanted.y ? *wanted.x : a.x + (a.width - p.width) / 2;
  const int y = wanted.x && wanted.y ? *wanted.y : a.y + (a.height - p.height) / 2;
  // The size was capped to the area above, so the upper bound is never below the lower one, as
  // std::clamp requires. With a 1920 wide area at 0 and a 1280 wide window, a remembered x of 2500
  // becomes 640.
  p.x = std::clamp(x, a.x, a.x + a.width - p.width);
  p.y = std::clamp(y, a.y, a.y + a.height - p.height);
  return p;
}

}  // namespace tarn
