#include "platform/scripted_dialogs.hpp"

#include "core/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarn {

OJson dialog_request_json(const DialogRequest& request) {
  static const char* kinds[] = {"pick_folder", "pick_file", "pick_files", "save_file"};
  OJson filters = OJson::array();
  for (const auto& [label, exts] : request.filters) filters.push_back({{"label", label}, {"extensions", exts}});
  return {{"kind", kinds[static_cast<int>(request.kind)]},
          {"title", request.title},
          {"filters", filters},
          {"suggested_name", request.suggested_name}};
}

std::optional<std::vector<std::string>> ScriptedDialogs::run(const DialogRequest& request) {
  const char* script = std::getenv("TARN_DIALOG_SCRIPT");
  if (!script || !*script) return std::nullopt;
  std::lock_guard lock(mutex_);
  {
    std::ofstream log(std::string(script) + ".requests", std::ios::app);
    log << to_text(dialog_request_json(request)) << "\n";
  }
  std::ifstream in(script);
  std::stringstream buf;
  buf << in.rdbuf();
  auto answers = parse_json_strict(buf.str());
  if (!answers || !answers->is_array() || answers->empty()) return std::nullopt;
  OJson answer = answers->front();
  answers->erase(answers->begin());
  (void)write_file_atomic(script, answers->dump());
  if (answer.is_string()) return std::vector<std::string>{answer.get<std::string>()};
  if (answer.is_array()) {
    std::vector<std::string> paths;
    for (const auto& p : answer)
      if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
  }
  return std::nullopt;
}

}  // namespace tarn
