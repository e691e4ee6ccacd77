#pragma once
// The plug-in commands of the catalogue, installation, local commands,
// media, videos and the administration's file pickers.

namespace tarn {

class Dispatcher;
void register_plugin_commands(Dispatcher& dispatcher);

}  // namespace tarn
