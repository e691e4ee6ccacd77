#pragma once
// Collections administration: the brand's collection list as administrators
// read it; each read also rewrites the brand's local copy, so that the
// catalogue sees the change without waiting for its next synchronisation.

namespace tarn {

class Dispatcher;
// admin_list_collections.
void register_collection_admin_commands(Dispatcher& dispatcher);

}  // namespace tarn
