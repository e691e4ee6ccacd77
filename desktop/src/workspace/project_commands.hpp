#pragma once
// Twelve commands that change the user's projects, items and favourites
// directly on the backend, one request each, without the offline queue:
// project_create, project_archive, project_restore, project_rename,
// project_edit, project_delete, project_undelete, project_add_product,
// project_remove_item, project_update_item, project_reorder_items and
// favorite_set. They neither read nor write the snapshot or the queue; a
// caller that wants to see the result loads the workspace again.
//
// Each runs: its arguments, the local product lookup (add and favourite),
// the configuration and a fresh session, the checks of its values, one
// request, the answer.
#include "accounts/session.hpp"
#include "core/json.hpp"

#include <string>

namespace tarn {

// PATCH of the signed-in user's project `project_id` that is not deleted,
// with `body`. "proje bulunamadı" when the backend changed no row (another
// user's, unknown or deleted project); failed requests carry the label
// "proje güncellenemedi".
Result<void> patch_user_project(const SignedIn& signed_in, const std::string& project_id, const OJson& body);

class Dispatcher;
void register_project_commands(Dispatcher& dispatcher);

}  // namespace tarn
