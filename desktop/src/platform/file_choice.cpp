/*
 * Runs the shell's dialog and turns its list of paths into one JSON value.
 */
#include "platform/file_choice.hpp"

#include "core/dispatcher.hpp"
#include "core/paths.hpp"

namespace tarn {

std::string path_text(const std::string& raw) { return lossy_utf8(raw); }

CommandResult pick_one_path(CallContext& ctx, DialogRequest request) {
  if (!ctx.handle) return nullptr;
  auto chosen = ctx.handle->dialogs().run(request);
  // An empty list counts as cancelled too, so `front()` below has an element.
  if (!chosen || chosen->empty()) return nullptr;
  return path_text(chosen->front());
}

}  // namespace tarn
