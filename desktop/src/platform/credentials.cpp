#include "platform/credentials.hpp"

#include "core/paths.hpp"

#include <libsecret/secret.h>
#include <fmt/format.h>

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
  set_trouble(keeps ? KeyringTrouble::none : KeyringTrouble::unavailable);
}
void MemoryCredentialStore::set_trouble(KeyringTrouble trouble) {
  std::lock_guard lock(mutex_);
  trouble_ = trouble;
}
bool MemoryCredentialStore::keeps_across_runs() { return trouble() == KeyringTrouble::none; }
KeyringTrouble MemoryCredentialStore::trouble() {
  std::lock_guard lock(mutex_);
  return trouble_;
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

using StoreError = KeyringError;
template <class T>
using StoreResult = KeyringResult<T>;

// What kind of failure a Secret Service call ended with: the service's own
// errors (a locked collection, another refusal), or nobody answering (no
// session bus, no Secret Service, no answer in time).
StoreError take_error(GError* error) {
  KeyringTrouble kind = KeyringTrouble::unavailable;
  if (error && error->domain == SECRET_ERROR)
    kind = error->code == SECRET_ERROR_IS_LOCKED ? KeyringTrouble::locked : KeyringTrouble::failing;
  StoreError e{error && error->message ? error->message : "credential store error", kind};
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
  // No error and nothing stored: the unlock prompt was dismissed.
  if (!ok) return std::unexpected(StoreError{"credential could not be stored", KeyringTrouble::refused});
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

class SecretServiceKeyring : public Keyring {
 public:
  KeyringResult<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
    return ss_read(service, account);
  }
  KeyringResult<void> write(const std::string& service, const std::string& account,
                            const std::string& secret) override {
    return ss_write(service, account, secret);
  }
  KeyringResult<void> remove(const std::string& service, const std::string& account) override {
    return ss_remove(service, account);
  }
};

}  // namespace

std::shared_ptr<Keyring> secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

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

namespace {

std::string_view trouble_words(KeyringTrouble trouble) {
  switch (trouble) {
    case KeyringTrouble::locked: return "kilitli (anahtar zincirinin kilidi açılmamış)";
    case KeyringTrouble::refused: return "saklamayı reddetti (kilit açma sorusu kapatılmış olabilir)";
    case KeyringTrouble::failing: return "saklayamadı";
    case KeyringTrouble::unreadable: return "kayıtlı oturumu okutmadı";
    case KeyringTrouble::none:
    case KeyringTrouble::unavailable: break;
  }
  return "yanıt vermiyor";
}

}  // namespace

SystemCredentialStore::SystemCredentialStore(std::shared_ptr<Keyring> keyring) : keyring_(std::move(keyring)) {}

bool SystemCredentialStore::use_memory(const KeyringError* error) {
  std::lock_guard lock(mutex_);
  if (error && trouble_ == KeyringTrouble::none) {
    trouble_ = error->trouble == KeyringTrouble::none ? KeyringTrouble::failing : error->trouble;
    log_error(fmt::format("kimlik deposu (Secret Service) {}; oturum anahtarı yalnızca bu çalışma boyunca bellekte "
                          "tutuluyor: {}",
                          trouble_words(trouble_), error->text));
  }
  return trouble_ != KeyringTrouble::none;
}

bool SystemCredentialStore::keeps_across_runs() { return !use_memory(); }

KeyringTrouble SystemCredentialStore::trouble() {
  std::lock_guard lock(mutex_);
  return trouble_;
}

// Any failed read means the session cannot be kept: one stored there could
// not be taken up at the next start (a read that nobody answers, or that
// meets a locked collection, tells that no session can be kept at all;
// another failure, that none can be read back). Any failed write means the
// same. Either way the session is kept in memory for this run.
Result<std::optional<std::string>> SystemCredentialStore::read(const std::string& service, const std::string& account) {
  if (use_memory()) return memory_.read(service, account);
  auto r = keyring_->read(service, account);
  if (!r) {
    KeyringError error = r.error();
    if (error.trouble != KeyringTrouble::unavailable && error.trouble != KeyringTrouble::locked)
      error.trouble = KeyringTrouble::unreadable;
    use_memory(&error);
    return memory_.read(service, account);
  }
  if (*r) (void)memory_.write(service, account, **r);
  else (void)memory_.remove(service, account);
  return plain(std::move(r));
}

Result<void> SystemCredentialStore::write(const std::string& service, const std::string& account,
                                          const std::string& secret) {
  if (use_memory()) return memory_.write(service, account, secret);
  auto r = keyring_->write(service, account, secret);
  if (!r && use_memory(&r.error())) return memory_.write(service, account, secret);
  if (r) (void)memory_.write(service, account, secret);
  return plain(std::move(r));
}

Result<void> SystemCredentialStore::remove(const std::string& service, const std::string& account) {
  if (use_memory()) {
    auto removed = memory_.remove(service, account);
    // A keyring that answered but could not keep the session (locked at the
    // start, a write or a read refused) may still hold what an earlier run,
    // or this one before it failed, stored there: it goes too where the
    // keyring lets it (unlocked since), so that the next start does not take
    // up a session signed out of, and the removal fails where it does not.
    // One that does not answer is not asked again.
    if (!removed || trouble() == KeyringTrouble::unavailable) return removed;
    return plain(keyring_->remove(service, account));
  }
  (void)memory_.remove(service, account);
  auto r = keyring_->remove(service, account);
  if (!r && r.error().trouble == KeyringTrouble::unavailable && use_memory(&r.error())) return {};
  return plain(std::move(r));
}

}  // namespace tarn
