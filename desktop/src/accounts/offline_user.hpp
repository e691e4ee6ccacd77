#pragma once
// Whom a start without a connection works for. The refresh token in the
// credential store cannot be renewed, so nothing from the backend says who
// signed in; the brand list saved at the last online sign-in says it: it is
// saved for its user, a new user's sign-in deletes another's, and it goes
// with a sign-out. Another copy of the program still running for its earlier
// user may save that user's list again after a newer sign-in, so the list
// counts only when the note of whose the stored token is (written with the
// token) names its user, or when there is no note. That user's session is
// taken up unrenewed, so that the commands that need the user (the
// workspace, its changes and exports, the batch record) work from that
// user's files here,
// and every signed-in call renews it first: once the connection is back the
// renewal makes it a full session, or ends it when the stored token turns
// out to be refused or another user's. Without a saved list the start knows
// nobody and stays signed out.
#include "core/app_state.hpp"

#include <optional>
#include <string>

namespace tarn {

// The user the saved brand list (catalog/brands.json) belongs to, if it is
// readable.
std::optional<std::string> cached_brands_owner();

// The user the stored refresh token was stored for, as noted beside it in
// the data folder. Nothing when no note is there (none is left after a
// sign-out, nor written where the token lasts for the run only, nor by
// versions before it), and nothing when the note is older than the stored
// token (an earlier version stored a token since, for whoever signed in).
struct TokenOwner {
  std::string user_id;
  std::string email;
};
std::optional<TokenOwner> stored_token_owner(AppState& state);

// Takes `user_id` up as this run's user (with `email`, empty when not
// known): a session without an access token, due at once. Nothing changes
// when the run has a session already, or when its stored token has been
// left to another copy of the program.
void take_up_offline_user(AppState& state, const std::string& user_id, const std::string& email);

}  // namespace tarn
