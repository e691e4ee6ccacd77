#pragma once
// Native dialogs and the file manager, as commands.

namespace tarn {

class Dispatcher;
void register_dialog_commands(Dispatcher& dispatcher);

}  // namespace tarn
