#include "platform/credentials.hpp"

#include "core/paths.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace tarn {

// ---- in memory ----

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (!read_error_.empty()) return fail(read_error_);
  auto it = secrets_.find({service, account});
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> MemoryCredentialStore::write(const std::string& service, const std::string& account,
                                          const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (!write_error_.empty()) return fail(write_error_);
  secrets_[{service, account}] = secret;
  ++writes_;
  return {};
}

Result<void> MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (!remove_error_.empty()) return fail(remove_error_);
  secrets_.erase({service, account});
  return {};
}

void MemoryCredentialStore::fail_reads(std::string message) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(message);
}
void MemoryCredentialStore::fail_writes(std::string message) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(message);
}
void MemoryCredentialStore::fail_removes(std::string message) {
  std::lock_guard lock(mutex_);
  remove_error_ = std::move(message);
}
std::optional<std::string> MemoryCredentialStore::peek(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find({service, account});
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}
int MemoryCredentialStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}
void MemoryCredentialStore::set_keeps_across_runs(bool keeps) {
  std::lock_guard lock(mutex_);
  keeps_across_runs_ = keeps;
}
bool MemoryCredentialStore::keeps_across_runs() {
  std::lock_guard lock(mutex_);
  return keeps_across_runs_;
}

// ---- Secret Service ----

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.brivanelle.tarnlibrary.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Cancels the Secret Service call it guards when it has not finished in
// time (a keyring that waits for an unlock prompt nobody can answer).
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds limit) : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this, limit] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

constexpr std::chrono::seconds kStoreTimeLimit{15};

struct StoreError {
  std::string text;
  bool unavailable;  // nobody answers (no session bus, no Secret Service)
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

StoreError take_error(GError* error) {
  StoreError e{error && error->message ? error->message : "credential store error",
               error && error->domain != SECRET_ERROR};
  if (error) g_error_free(error);
  return e;
}

StoreResult<std::optional<std::string>> ss_read(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  Deadline deadline(kStoreTimeLimit);
  gchar* secret = secret_password_lookup_sync(schema(), deadline.get(), &error, "service", service.c_str(), "account",
                                              account.c_str(), nullptr);
  if (error) return std::unexpected(take_error(error));
  if (!secret) return std::optional<std::string>();
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

// Where a new secret goes: the Secret Service's default collection. A
// keyring that has none (a fresh headless one, without a "login" collection)
// would ask for a password for a new keyring, a question that nobody may be
// there to answer; its session collection takes the secret instead, for as
// long as the Secret Service runs.
StoreResult<const char*> target_collection(GCancellable* cancellable) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
  if (error) return std::unexpected(take_error(error));
  SecretCollection* found =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
  g_object_unref(service);
  if (error) return std::unexpected(take_error(error));
  if (!found) return SECRET_COLLECTION_SESSION;
  g_object_unref(found);
  return SECRET_COLLECTION_DEFAULT;
}

StoreResult<void> ss_write(const std::string& service, const std::string& account, const std::string& secret) {
  GError* error = nullptr;
  std::string label = service + " (" + account + ")";
  Deadline deadline(kStoreTimeLimit);
  auto collection = target_collection(deadline.get());
  if (!collection) return std::unexpected(collection.error());
  gboolean ok = secret_password_store_sync(schema(), *collection, label.c_str(), secret.c_str(), deadline.get(),
                                           &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error) return std::unexpected(take_error(error));
  if (!ok) return std::unexpected(StoreError{"credential could not be stored", false});
  return {};
}

StoreResult<void> ss_remove(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  Deadline deadline(kStoreTimeLimit);
  secret_password_clear_sync(schema(), deadline.get(), &error, "service", service.c_str(), "account", account.c_str(),
                             nullptr);
  if (error) return std::unexpected(take_error(error));
  return {};
}

template <class T>
Result<T> plain(StoreResult<T> r) {
  if (!r) return fail(r.error().text);
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::read(const std::string& service, const std::string& account) {
  return plain(ss_read(service, account));
}

Result<void> SecretServiceStore::write(const std::string& service, const std::string& account,
                                       const std::string& secret) {
  return plain(ss_write(service, account, secret));
}

Result<void> SecretServiceStore::remove(const std::string& service, const std::string& account) {
  return plain(ss_remove(service, account));
}

// ---- the system store with its in-memory fallback ----

bool SystemCredentialStore::use_memory(const std::string& error) {
  std::lock_guard lock(mutex_);
  if (!error.empty() && !unavailable_) {
    unavailable_ = true;
    log_error("kimlik deposu (Secret Service) yanıt vermiyor; oturum anahtarı yalnızca bu çalışma boyunca bellekte "
              "tutuluyor: " + error);
  }
  return unavailable_;
}

bool SystemCredentialStore::keeps_across_runs() { return !use_memory({}); }

Result<std::optional<std::string>> SystemCredentialStore::read(const std::string& service, const std::string& account) {
  if (use_memory({})) return memory_.read(service, account);
  auto r = ss_read(service, account);
  if (!r && r.error().unavailable && use_memory(r.error().text)) return memory_.read(service, account);
  return plain(std::move(r));
}

Result<void> SystemCredentialStore::write(const std::string& service, const std::string& account,
                                          const std::string& secret) {
  if (use_memory({})) return memory_.write(service, account, secret);
  auto r = ss_write(service, account, secret);
  if (!r && r.error().unavailable && use_memory(r.error().text)) return memory_.write(service, account, secret);
  return plain(std::move(r));
}

Result<void> SystemCredentialStore::remove(const std::string& service, const std::string& account) {
  if (use_memory({})) return memory_.remove(service, account);
  auto r = ss_remove(service, account);
  if (!r && r.error().unavailable && use_memory(r.error().text)) return memory_.remove(service, account);
  return plain(std::move(r));
}

}  // namespace tarn
