#pragma once
// The desktop window: GTK 3 and WebKitGTK, frameless, the packed page served
// from memory under the tarn: scheme, local files under the asset: scheme,
// commands through the page's script-message channel and events through
// script evaluation.
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "platform/asset_scope.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarn {

class WindowShell {
 public:
  WindowShell(Dispatcher& dispatcher, AssetScope& scope, std::vector<std::string> argv);
  ~WindowShell();
  std::shared_ptr<AppHandle> handle();
  // Brings the window to the front; callable from any thread.
  void focus_main_window();
  // Opens the window and runs the GTK main loop on the calling thread until
  // the window closes. `ready` runs once on the main loop after the window
  // exists and before the page's first command is dispatched; `stopping`
  // runs once the window has closed, before run returns (the end of the
  // program: the commands still running are not waited for).
  int run(const std::function<void()>& ready, const std::function<void()>& stopping = {});

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Initialises GTK; false when there is no display.
bool init_gtk(int* argc, char*** argv);

}  // namespace tarn
