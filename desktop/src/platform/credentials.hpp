#pragma once
// The operating system's credential store: generic secrets addressed by a
// service and an account name. On Linux the Secret Service (libsecret); for
// tests an in-memory double.
#include "core/json.hpp"

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tarn {

// Why a store keeps nothing beyond the run: `none` while it does; the
// keyring does not answer (no session bus, no Secret Service, no answer in
// time), its collection is locked, it refused (a prompt dismissed), it
// failed otherwise, or it answers but does not give back what it holds (a
// session stored there cannot be taken up at the next start either).
enum class KeyringTrouble { none, unavailable, locked, refused, failing, unreadable };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret; empty when there is no such credential; an error text when
  // the store cannot be asked.
  virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the secret.
  virtual Result<void> write(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Deletes the credential; deleting one that does not exist succeeds. Fails
  // when the credential may still be kept where it was (the keyring refused,
  // failed or could not be asked).
  virtual Result<void> remove(const std::string& service, const std::string& account) = 0;
  // Whether what it keeps is there for the next run of the program (a
  // keyring), as far as it knows by now; no when it keeps secrets in memory
  // only.
  virtual bool keeps_across_runs() { return true; }
  // Why it keeps nothing beyond the run, as far as it knows by now.
  virtual KeyringTrouble trouble() { return keeps_across_runs() ? KeyringTrouble::none : KeyringTrouble::unavailable; }
};

// Secrets kept in memory for the life of the object.
class MemoryCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Result<void> write(const std::string& service, const std::string& account, const std::string& secret) override;
  Result<void> remove(const std::string& service, const std::string& account) override;

  // Test controls: make the next operations of a kind fail with `message`
  // (empty: succeed again).
  void fail_reads(std::string message);
  void fail_writes(std::string message);
  void fail_removes(std::string message);
  std::optional<std::string> peek(const std::string& service, const std::string& account) const;
  int writes() const;
  // Test control: whether it stands for a store that lasts beyond the run
  // (a keyring; the default) or for the memory of one run.
  void set_keeps_across_runs(bool keeps);
  // Test control: the same, with the reason it keeps nothing.
  void set_trouble(KeyringTrouble trouble);
  bool keeps_across_runs() override;
  KeyringTrouble trouble() override;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
  std::string read_error_, write_error_, remove_error_;
  int writes_ = 0;
  KeyringTrouble trouble_ = KeyringTrouble::none;
};

// The keyring's own calls, each failure with its kind (its text is the
// keyring's, in English, for the log only).
struct KeyringError {
  std::string text;
  KeyringTrouble trouble = KeyringTrouble::failing;
};
template <class T>
using KeyringResult = std::expected<T, KeyringError>;
class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual KeyringResult<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
  virtual KeyringResult<void> write(const std::string& service, const std::string& account,
                                    const std::string& secret) = 0;
  virtual KeyringResult<void> remove(const std::string& service, const std::string& account) = 0;
};
// The Secret Service of the desktop session.
std::shared_ptr<Keyring> secret_service_keyring();

// The Secret Service of the desktop session (libsecret), items in the
// default collection with the attributes `service` and `account`.
class SecretServiceStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Result<void> write(const std::string& service, const std::string& account, const std::string& secret) override;
  Result<void> remove(const std::string& service, const std::string& account) override;
};

// The Secret Service while it can keep the session; when it cannot (no
// session bus, no keyring daemon, a locked collection, a refused or failing
// store, a read that fails), secrets are kept in memory only for this run
// and that is logged once; what the keyring last gave or took is kept there
// too, so a keyring that fails during the run does not end the session.
// Never a clear-text file.
class SystemCredentialStore : public CredentialStore {
 public:
  explicit SystemCredentialStore(std::shared_ptr<Keyring> keyring = secret_service_keyring());
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Result<void> write(const std::string& service, const std::string& account, const std::string& secret) override;
  Result<void> remove(const std::string& service, const std::string& account) override;
  // No once the keyring was found unable to keep the session.
  bool keeps_across_runs() override;
  KeyringTrouble trouble() override;

 private:
  // Whether secrets are kept in memory, after `error` (when given) made
  // them so.
  bool use_memory(const KeyringError* error = nullptr);
  std::shared_ptr<Keyring> keyring_;
  MemoryCredentialStore memory_;
  std::mutex mutex_;
  KeyringTrouble trouble_ = KeyringTrouble::none;
};

}  // namespace tarn
