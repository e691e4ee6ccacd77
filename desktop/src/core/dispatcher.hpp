#pragma once
// The command registry and the dispatcher. Every command the page may call is
// listed once, with its mode and its argument keys; modules attach their
// bodies at start. A listed name without a body is answered like an unknown
// name.
#include "core/app_handle.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/runtime.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarn {

enum class Mode { Immediate, Async };
enum class ArgType { Text, Integer, Number, Boolean, Record, Any, TextList, IntegerList, RecordList, ByteList };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional;
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<ArgSpec> args;
};

const std::vector<CommandSpec>& command_registry();
const CommandSpec* find_command(std::string_view name);

// "Command {} not found".
std::string command_not_found(std::string_view name);

// A command's arguments after the registry's checks: every required key is
// present with the declared type, every optional one is absent or typed.
class Args {
 public:
  Args(OJson object, std::string_view command) : obj_(std::move(object)), command_(command) {}

  std::string text(std::string_view key) const { return at(key).get<std::string>(); }
  std::optional<std::string> opt_text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const { return at(key).get<std::int64_t>(); }
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  double number(std::string_view key) const { return at(key).get<double>(); }
  std::optional<double> opt_number(std::string_view key) const;
  bool boolean(std::string_view key) const { return at(key).get<bool>(); }
  std::optional<bool> opt_boolean(std::string_view key) const;
  // Any JSON value, a record or a list, as given.
  const OJson& value(std::string_view key) const { return at(key); }
  std::optional<OJson> opt_value(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::vector<std::int64_t> integers(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;

  // Reads a record argument; a mismatch gives the dispatcher's argument text.
  template <class T>
  Result<T> decode(std::string_view key) const {
    auto r = record::decode<T>(at(key));
    if (!r) return fail(invalid_args(key, r.error()));
    return r;
  }
  std::string invalid_args(std::string_view key, std::string_view detail) const;
  const OJson& raw() const { return obj_; }

 private:
  const OJson& at(std::string_view key) const;
  OJson obj_;
  std::string command_;
};

struct CallContext {
  AppState& state;
  Runtime& runtime;
  std::shared_ptr<AppHandle> handle;  // the calling shell
};

using CommandResult = Result<OJson>;
using Body = std::function<CommandResult(CallContext&, const Args&)>;

// A text kept and handed out again and again (a large reply assembled once
// and answered while what it was made from stays the same): shared, and
// never changed once made.
using SharedText = std::shared_ptr<const std::string>;
// A body that answers such a kept JSON text, or a failure text.
using TextBody = std::function<Result<SharedText>(CallContext&, const Args&)>;

// The text of a reply: owned by the reply, or shared with whoever keeps it,
// so that a large kept reply reaches the shell without being copied. Taken
// as a std::string it is moved out (owned) or copied (shared).
class ReplyText {
 public:
  ReplyText(std::string text) : owned_(std::move(text)) {}
  ReplyText(const char* text) : owned_(text) {}
  ReplyText(SharedText text) : shared_(std::move(text)) {
    if (!shared_) owned_ = "null";
  }
  std::string_view view() const { return shared_ ? std::string_view(*shared_) : std::string_view(owned_); }
  // The text as a shared value: the kept one itself, or the owned one moved in.
  SharedText share() && {
    return shared_ ? std::move(shared_) : std::make_shared<const std::string>(std::move(owned_));
  }
  operator std::string() && { return shared_ ? *shared_ : std::move(owned_); }

 private:
  std::string owned_;
  SharedText shared_;
};

// Receives the reply: ok and the JSON text of the value, or not ok and the
// failure text (a plain string, not JSON).
using Reply = std::function<void(bool ok, ReplyText text)>;

class Dispatcher {
 public:
  Dispatcher(AppState& state, Runtime& runtime) : state_(state), runtime_(runtime) {}

  // Attaches the body of a listed command. Attaching an unlisted name is a
  // programming error and throws std::logic_error at start-up.
  void attach(std::string_view name, Body body);
  // The same for a body that answers a kept JSON text (handed to the reply
  // as it is, without a copy).
  void attach_text(std::string_view name, TextBody body);
  bool has_body(std::string_view name) const;

  // Immediate commands run here, on the caller's (main) thread; asynchronous
  // ones are handed to the worker pool and this returns at once. Gives false,
  // without calling `reply`, for a name that is not registered.
  bool dispatch(std::string_view name, const OJson& arguments, std::shared_ptr<AppHandle> handle, Reply reply);

  // Checks the arguments against the registry row: the first failing key's
  // text, or the normalised argument object.
  static Result<Args> check_args(const CommandSpec& spec, const OJson& arguments);

  AppState& state() { return state_; }
  Runtime& runtime() { return runtime_; }

 private:
  struct Entry {
    const CommandSpec* spec;
    Body body;           // one of the two
    TextBody text_body;
  };
  void run(const Entry& entry, const OJson& arguments, std::shared_ptr<AppHandle> handle, const Reply& reply);

  AppState& state_;
  Runtime& runtime_;
  std::unordered_map<std::string_view, Entry> bodies_;
};

// Turns a body's outcome into the reply: the value as JSON text, or the
// message text unchanged.
void respond_result(const CommandResult& result, const Reply& reply);

// A reply whose JSON text the body has already written (for large replies
// assembled from cached pieces). The text must be valid JSON.
inline constexpr std::uint64_t kRawJsonSubtype = 0x4a53;
OJson raw_json_reply(std::string_view json_text);
bool is_raw_json_reply(const OJson& value);

}  // namespace tarn
