#pragma once
// Feature switches kept in the backend table `app_features`.
namespace tarn {

class Dispatcher;
// `app_features`: the table's rows (name, enabled) as the backend sends them.
void register_feature_commands(Dispatcher& dispatcher);

}  // namespace tarn
