#pragma once
// The one shared value of the running application. Every field that changes
// has a lock of its own, taken only to copy or replace that field; the refresh
// lock is the only one held while a network request is awaited.
#include "core/json.hpp"
#include "core/record.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarn {

class AppHandle;
class CredentialStore;

struct BackendConfig {
  std::string supabase_url;
  std::string supabase_anon_key;
};

// The signed-in user's session (memory only; the refresh token lives in the
// credential store).
struct Session {
  std::string access_token;
  std::string email;
  std::string user_id;
  std::int64_t expires_at = 0;  // Unix seconds; 0 always counts as expired
  // When it was received, on the wall clock and on the boot clock: the
  // token's age is the boot clock's time since then, whatever the wall
  // clock does meanwhile (0: not known, the wall clock is asked).
  std::int64_t received_wall = 0;
  std::int64_t received_boot = 0;
};

// Whether the signed-in user has accepted the current legal texts, as this
// run last learnt it: not yet asked (a session taken up without a
// connection), accepted, or a newer text waiting for the acceptance.
enum class LegalStanding { Unknown, Accepted, Pending };

// A session the backend ended during this run (its refresh token refused):
// whose it was and why, in the user's words. Kept until someone signs in.
struct EndedSession {
  std::string user_id;
  std::string reason;
};

// A brand the signed-in user may open.
struct Brand {
  std::string id;
  std::string slug;
  std::string name;
  std::optional<std::string> logo_url;
  OJson theme;  // null when the brand has none
  std::string renderer;
  std::string units = "cm";
  std::string catalog_version;
  std::string membership_role = "architect";
  // The names the brand bore before, as this computer saw them change
  // (oldest first): a project item keeps the name its brand had when it was
  // added. Kept beside brands.json (membership), not part of the record.
  std::vector<std::string> former_names;

  static constexpr std::string_view record_name = "Brand";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("id", &Brand::id),
                      field("slug", &Brand::slug),
                      field("name", &Brand::name),
                      field("logo_url", &Brand::logo_url),
                      field("theme", &Brand::theme),
                      field("renderer", &Brand::renderer),
                      field("units", &Brand::units),
                      field("catalog_version", &Brand::catalog_version),
                      record::field_or_default("membership_role", &Brand::membership_role)};
  }
};

// An update found by the last update check, waiting to be installed.
struct PendingUpdate {
  std::string version;
  std::string url;
  std::string signature;
  OJson manifest;
};

// A transfer job written into a host queue: the product's SKU and whether its
// result has been reported.
struct JobEntry {
  std::string sku;
  bool reported = false;
};

// How long a background picture download that the cache refused for good
// waits before it is tried again (cache/picture_downloads.hpp): until when,
// and the length of this pause (the next one doubles it).
struct DownloadPause {
  std::chrono::steady_clock::time_point until;
  std::chrono::steady_clock::duration step{};
};

// A value behind its own exclusive lock. Readers take a copy.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mutex_);
    value_ = std::move(v);
  }
  T exchange(T v) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(v));
  }
  // Runs f on the value with the lock held; f must not block.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct AppState {
  explicit AppState(std::optional<BackendConfig> config) : backend(std::move(config)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::optional<BackendConfig> backend;
  Guarded<std::optional<Session>> session;
  Guarded<std::vector<Brand>> brands;
  Guarded<std::string> role{std::string("architect")};
  Guarded<std::optional<PendingUpdate>> pending_update;
  Guarded<std::map<std::string, JobEntry>> jobs;
  Guarded<std::shared_ptr<AppHandle>> app_handle;
  // Slugs of the brands whose thumbnail downloads are running.
  Guarded<std::set<std::string>> thumbs_in_flight;
  // The pauses of background picture downloads after a refusal, by target
  // file (cache/picture_downloads.hpp).
  Guarded<std::map<std::string, DownloadPause>> download_pauses;
  // How the local AI service stood at each address at the last health
  // request (a LocalServiceHealth::State of assistant/ai_pilot.hpp): the log
  // follows its changes.
  Guarded<std::map<std::string, int>> local_ai_standing;
  // Makes session refreshes take turns. Held across the refresh request.
  std::timed_mutex refresh_lock;
  // The operating system's credential store holding the refresh token; set
  // before the first command (tests put a double here).
  std::shared_ptr<CredentialStore> credentials;
  // Taken to change who is signed in: storing or deleting the refresh token
  // together with the session, the brand list and the role. Never held
  // across a network request.
  std::mutex sign_in_lock;
  // Counts sign-ins, logouts and expiries (guarded by sign_in_lock). A
  // refresh started under an older generation stores nothing.
  std::uint64_t session_generation = 0;
  // Set when this copy's session ended because the stored refresh token had
  // become another user's (another copy of the program on the same
  // credential store signed them in); this copy then takes no stored token
  // up until someone signs in here (guarded by sign_in_lock).
  bool stored_token_of_other_copy = false;
  // The legal standing of the session's user; back to Unknown whenever the
  // user changes. Queued changes are sent only while it is Accepted.
  Guarded<LegalStanding> legal{LegalStanding::Unknown};
  // When the standing was learnt: how many requests had failed on the way
  // by then (backend's requests_failed_on_the_way), how long the computer
  // had slept by then (timefmt's slept_ms), and the time on the monotonic
  // clock. An acceptance known from before a later failure or a sleep is
  // asked again, as a new text may have come out meanwhile; a pending one
  // is asked again after a while, as it may have been accepted elsewhere.
  struct LegalLearnt {
    std::uint64_t failures = 0;
    std::int64_t slept_ms = 0;
    std::chrono::steady_clock::time_point at{};
  };
  Guarded<LegalLearnt> legal_learnt;
  // An acceptance of the legal texts was sent and its answer lost: the
  // next one reads the standing before it sends anything.
  Guarded<bool> legal_accept_open{false};
  // A renewal of this run spent the stored token and the keyring did not
  // keep the next one (accounts/session.cpp notes each token spent since).
  Guarded<bool> renewals_not_kept{false};
  // The session the backend refused to renew in this run, until the next
  // sign-in: the sign-in card says why, and that user's stored workspace
  // stays readable.
  Guarded<std::optional<EndedSession>> ended_session;
  // The e-mail address and code of a sign-in whose answer was lost (the
  // connection broke): the same code refused next is said to be spent.
  Guarded<std::optional<std::pair<std::string, std::string>>> unanswered_code;
  // The keys of creating writes whose outcome is not known yet (their
  // answer was lost, or they are being sent) that could not be kept in the
  // data folder, oldest first, each with a digest of the user, command and
  // content it stands for (backend/write_keys.hpp); the folder's file holds
  // the others, shared with other copies.
  Guarded<std::vector<std::pair<std::string, std::string>>> pending_write_keys;
  // Makes workspace changes take turns while each reads the queue and writes
  // its operation file, so that changes queued together get consecutive
  // revisions. Only `workspace_mutate` takes it.
  std::mutex workspace_queue_lock;
  // Held for the whole file work of a plug-in installation, uninstallation
  // or change of targets, so that changes of the installed plug-ins and the
  // read-change-write of installed.json never interleave.
  std::mutex plugin_install_lock;
  // Makes the two writers of a user's support draft take turns (the page's
  // save and the clearing after a ticket was created), so that neither
  // renames a temporary file the other is still writing.
  std::mutex support_draft_lock;
};

}  // namespace tarn
