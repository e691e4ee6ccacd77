#pragma once
// Native dialogs and the file manager, as commands.
#include <string>

namespace tarn {

// Path text for the page: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::string& raw);

class Dispatcher;
void register_dialog_commands(Dispatcher& dispatcher);

}  // namespace tarn
