#pragma once
// Browser mode: the program without a window. The packed page, the asset
// scheme, the command channel and the events are served over HTTP on
// 127.0.0.1 only, for browser tests and machines without a display.
//
//   POST /ipc/<command>   header X-Tarn-Token; body: the JSON arguments.
//                         200 with the JSON reply, 422 with the failure text
//                         as a JSON string, 403 without the right token.
//   GET  /events?token=   the events as Server-Sent Events.
//   GET  /asset/<path>?token=  a local file inside the asset scope.
//   POST /dialog/<route>  header X-Tarn-Token: the page's side of the file
//                         dialogs (platform/page_dialogs.hpp).
//   GET  /<file>          the packed page.
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "platform/asset_scope.hpp"
#include "platform/page_dialogs.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarn {

class BrowserShell {
 public:
  // The file dialogs of the commands are asked of the page through `dialogs`.
  BrowserShell(Dispatcher& dispatcher, AssetScope& scope, PageDialogs& dialogs, std::vector<std::string> argv);
  ~BrowserShell();
  // The handle that commands use to reach this shell.
  std::shared_ptr<AppHandle> handle();
  // Binds 127.0.0.1:port (0: any free port) and prints
  // "browser mode: http://127.0.0.1:PORT/?token=TOKEN". Runs the main loop on
  // the calling thread until SIGTERM or SIGINT; `ready` runs on that loop
  // before the first request is served. `stopping` runs on that loop when
  // the signal comes, before the commands still running are waited for: it
  // makes them end (their requests to the backend are cut short).
  int run(int port, const std::function<void()>& ready, const std::function<void()>& stopping = {});

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarn
