/*
 * Answers commands by name: a static table gives each command's mode and argument types, an
 * attached body does the work, and the reply receives JSON text or a failure text. A dispatch
 * finds the body, then runs it on the caller's thread or hands it to the runtime; on both paths
 * the arguments are checked before the body sees them. The map of bodies has no lock, so attaching
 * must not overlap a dispatch on another thread.
 */
#include "core/dispatcher.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace tarn {

const std::vector<CommandSpec>& command_registry() {
  // Built once, on first use, and never changed afterwards, so the pointers into it that the name
  // index and the attached entries keep stay valid. The macro is variadic because a braced
  // argument list may itself contain commas.
  static const std::vector<CommandSpec> table = {
#define TARN_COMMAND(name, mode, ...) CommandSpec{name, mode, std::vector<ArgSpec> __VA_ARGS__},
#include "core/registry_table.inc"
#undef TARN_COMMAND
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // Should a name be listed twice, emplace keeps the first row.
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    for (const auto& spec : command_registry()) m.emplace(spec.name, &spec);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// ---- arguments ----

namespace {

// Decodes into a local that is thrown away: only the error matters, and an empty one means the
// value fits. Args converts the stored JSON again when a body reads it.
record::Error check_type(ArgType type, const OJson& v) {
  switch (type) {
    case ArgType::Text: {
      std::string s;
      return record::Codec<std::string>::decode(v, s);
    }
    case ArgType::Integer: {
      std::int64_t i;
      return record::Codec<std::int64_t>::decode(v, i);
    }
    case ArgType::Number: {
      double d;
      return record::Codec<double>::decode(v, d);
    }
    case ArgType::Boolean: {
      bool b;
      return record::Codec<bool>::decode(v, b);
    }
    case ArgType::Record:
      // A record may come as a map or as the array of its fields in order;
      // the command's own reading of the record checks the rest.
      if (!v.is_object() && !v.is_array()) return invalid_type(v, "a map");
      return {};
    case ArgType::Any: return {};
    case ArgType::TextList: {
      std::vector<std::string> l;
      return record::Codec<std::vector<std::string>>::decode(v, l);
    }
    case ArgType::IntegerList: {
      std::vector<std::int64_t> l;
      return record::Codec<std::vector<std::int64_t>>::decode(v, l);
    }
    // Stricter than a single Record: each element must be a map, so [{"a":1}] passes and [[1]]
    // fails.
    case ArgType::RecordList: {
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& e : v)
        if (!e.is_object()) return invalid_type(e, "a map");
      return {};
    }
    case ArgType::ByteList: {
      std::vector<std::uint8_t> l;
      return record::Codec<std::vector<std::uint8_t>>::decode(v, l);
    }
  }
  return {};
}

}  // namespace

// Copies only declared keys, so a body never sees an extra one. Arguments that are not an object
// count as having no keys: a command with only optional arguments still accepts them, while any
// other reports its first required key as missing.
Result<Args> Dispatcher::check_args(const CommandSpec& spec, const OJson& arguments) {
  const bool is_object = arguments.is_object();
  OJson normalised = OJson::object();
  for (const auto& arg : spec.args) {
    const std::string key(arg.key);
    const OJson* value = nullptr;
    if (is_object) {
      auto it = arguments.find(key);
      if (it != arguments.end()) value = &*it;
    }
    // An optional null is dropped as if absent. A required null goes on to the type check, where
    // Any lets it through.
    if (arg.optional && (value == nullptr || value->is_null())) continue;
    if (value == nullptr) {
      return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                              spec.name, spec.name, key));
    }
    if (auto err = check_type(arg.type, *value)) {
      return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, spec.name, *err));
    }
    normalised[key] = *value;
  }
  return Args(std::move(normalised), spec.name);
}

// Throws for an undeclared key and also for an optional one that was left out, so optional
// arguments need the opt_ getters. Inside a body the dispatcher turns the exception into a failure
// reply.
const OJson& Args::at(std::string_view key) const {
  auto it = obj_.find(std::string(key));
  if (it == obj_.end()) throw std::logic_error(fmt::format("argument {} of {} read without being declared", key, command_));
  return *it;
}

std::string Args::invalid_args(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

// Unlike at(), these getters give nothing for an undeclared key, so a misspelt key looks like an
// absent argument.
#define TARN_OPT_GETTER(name, type, getter)                             \
  std::optional<type> Args::name(std::string_view key) const {          \
    auto it = obj_.find(std::string(key));                              \
    if (it == obj_.end() || it->is_null()) return std::nullopt;         \
    return it->getter;                                                  \
  }
TARN_OPT_GETTER(opt_text, std::string, get<std::string>())
TARN_OPT_GETTER(opt_integer, std::int64_t, get<std::int64_t>())
TARN_OPT_GETTER(opt_number, double, get<double>())
TARN_OPT_GETTER(opt_boolean, bool, get<bool>())
TARN_OPT_GETTER(opt_value, OJson, get<OJson>())
#undef TARN_OPT_GETTER

std::vector<std::string> Args::texts(std::string_view key) const { return at(key).get<std::vector<std::string>>(); }
std::vector<std::int64_t> Args::integers(std::string_view key) const {
  return at(key).get<std::vector<std::int64_t>>();
}
std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
  return at(key).get<std::vector<std::uint8_t>>();
}

// ---- dispatch ----

void Dispatcher::attach(std::string_view name, Body body) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error(fmt::format("command {} is not in the registry", name));
  // Keyed by the registry's name, not the caller's, because the map holds only a view and the
  // caller's text may not last. Attaching again replaces the earlier body, of either kind.
  bodies_[spec->name] = {spec, std::move(body), nullptr};
}

void Dispatcher::attach_text(std::string_view name, TextBody body) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error(fmt::format("command {} is not in the registry", name));
  bodies_[spec->name] = {spec, nullptr, std::move(body)};
}

bool Dispatcher::has_body(std::string_view name) const { return bodies_.contains(name); }

OJson raw_json_reply(std::string_view json_text) {
  return OJson::binary(std::vector<std::uint8_t>(json_text.begin(), json_text.end()), kRawJsonSubtype);
}

bool is_raw_json_reply(const OJson& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

void respond_result(const CommandResult& result, const Reply& reply) {
  if (!result) {
    reply(false, result.error());
    return;
  }
  std::string text;
  // Only the outermost value is tested, so a raw reply placed inside another value is not written
  // out as its text.
  if (is_raw_json_reply(*result)) {
    const auto& bytes = result->get_binary();
    reply(true, std::string(bytes.begin(), bytes.end()));
    return;
  }
  // Writing can throw, for instance on text that is not valid UTF-8. The success reply is sent
  // outside the try, so an exception from the callback cannot cause a second reply.
  try {
    text = result->dump();
  } catch (const std::exception& e) {
    reply(false, e.what());
    return;
  }
  reply(true, std::move(text));
}

void Dispatcher::run(const Entry& entry, const OJson& arguments, std::shared_ptr<AppHandle> handle,
                     const Reply& reply) {
  auto args = check_args(*entry.spec, arguments);
  if (!args) {
    reply(false, args.error());
    return;
  }
  CallContext ctx{state_, runtime_, std::move(handle)};
  if (entry.text_body) {
    Result<SharedText> text;
    try {
      text = entry.text_body(ctx, *args);
    } catch (const std::exception& e) {
      text = fail(e.what());
    }
    // A successful result holding a null pointer is answered as the JSON text null, through
    // ReplyText.
    if (text) reply(true, std::move(*text));
    else reply(false, std::move(text.error()));
    return;
  }
  CommandResult result;
  try {
    result = entry.body(ctx, *args);
  } catch (const std::exception& e) {
    // Bodies report failures as values; anything thrown is a fault of ours,
    // still answered exactly once.
    result = fail(e.what());
  }
  respond_result(result, reply);
}

bool Dispatcher::dispatch(std::string_view name, const OJson& arguments, std::shared_ptr<AppHandle> handle,
                          Reply reply) {
  auto it = bodies_.find(name);
  if (it == bodies_.end()) return false;
  const Entry& entry = it->second;
  if (entry.spec->mode == Mode::Immediate) {
    run(entry, arguments, std::move(handle), reply);
    return true;
  }
  // The task owns copies of the entry and the arguments, as the caller's may be gone when it runs,
  // but it holds the dispatcher by plain pointer, so the dispatcher must outlive it. It is mutable
  // so that the handle can be moved out.
  runtime_.spawn([this, entry, arguments, handle = std::move(handle), reply = std::move(reply)]() mutable {
    run(entry, arguments, std::move(handle), reply);
  });
  return true;
}

}  // namespace tarn
