#pragma once
// The strict record codec. A record type lists its fields once, in their
// declared order; the codec reads it from JSON (refusing missing required
// fields and values of the wrong type, telling integers from decimals) and
// writes it back with its fields in that order.
//
//   struct Brand {
//     std::string id;
//     std::optional<std::string> logo_url;
//     static constexpr std::string_view record_name = "Brand";
//     static constexpr auto fields() {
//       return std::tuple{record::field("id", &Brand::id), record::field("logo_url", &Brand::logo_url)};
//     }
//   };
//
// Missing members: an std::optional field reads as empty, a field declared
// with `field_or_default` keeps its initial value, any other is an error.
// Unknown members are ignored. A record may also be given as a JSON array of
// its fields in order; trailing fields declared with `field_or_default` may
// be left off there (they keep their initial values), and one that declares
// `static constexpr std::size_t min_array_length` takes a shorter array of at
// least that many values, the fields left out keeping their initial values.
//
// By default the fields are looked up in declared order, so the first field
// that is missing or of the wrong type decides the error. A record that
// declares `static constexpr bool read_members_in_order = true;` is read the
// way a streaming reader would: members in the order they come, the first
// value of the wrong type stops the read, a field met twice fails with
// "duplicate field `{}`", and only then are missing fields looked for in
// declared order. Documents read with `decode_document` may carry a member
// twice; such records refuse it, maps keep the later entry.
#include "core/json.hpp"
#include "core/timefmt.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tarn::record {

using Error = std::optional<std::string>;  // empty when the value was read

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  bool defaulted;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return {name, member, false};
}
template <class R, class M>
constexpr Field<R, M> field_or_default(std::string_view name, M R::*member) {
  return {name, member, true};
}

template <class T>
concept RecordType = requires { T::fields(); T::record_name; };

// Calls `fn(index, field)` for each of `fields` in declared order.
template <class Fields, class Fn>
constexpr void for_each_field(const Fields& fields, Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        std::size_t index = 0;
        (fn(index++, f), ...);
      },
      fields);
}

template <class T>
struct Codec;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <>
struct Codec<std::string> {
  static Error decode(const OJson& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return {};
  }
  static OJson encode(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static Error decode(const OJson& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return {};
  }
  static OJson encode(bool v) { return v; }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static constexpr std::string_view name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else return "i64";
  }
  static Error decode(const OJson& v, I& out) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return fmt::format("invalid value: integer `{}`, expected {}", u, name());
      out = static_cast<I>(u);
      return {};
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
        return fmt::format("invalid value: integer `{}`, expected {}", s, name());
      out = static_cast<I>(s);
      return {};
    }
    return invalid_type(v, name());
  }
  static OJson encode(I v) { return v; }
};

template <>
struct Codec<double> {
  static Error decode(const OJson& v, double& out) {
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return {};
  }
  static OJson encode(double v) { return v; }
};

template <>
struct Codec<OJson> {
  static Error decode(const OJson& v, OJson& out) {
    out = v;
    return {};
  }
  static OJson encode(const OJson& v) { return v; }
};

template <>
struct Codec<UtcTime> {
  static Error decode(const OJson& v, UtcTime& out) {
    if (!v.is_string()) return invalid_type(v, "an RFC 3339 formatted date and time string");
    auto t = parse_rfc3339(v.get<std::string>());
    if (!t) return std::string("input contains invalid characters");
    out = *t;
    return {};
  }
  static OJson encode(UtcTime v) { return rfc3339_utc(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Error decode(const OJson& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    if (auto e = Codec<T>::decode(v, inner)) return e;
    out = std::move(inner);
    return {};
  }
  static OJson encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : OJson(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Error decode(const OJson& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
      T item{};
      if (auto err = Codec<T>::decode(e, item)) return err;
      out.push_back(std::move(item));
    }
    return {};
  }
  static OJson encode(const std::vector<T>& v) {
    OJson a = OJson::array();
    for (const auto& e : v) a.push_back(Codec<T>::encode(e));
    return a;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static Error decode(const OJson& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    out.clear();
    for (const auto& [k, e] : v.items()) {
      T item{};
      if (auto err = Codec<T>::decode(e, item)) return err;
      out.insert_or_assign(k, std::move(item));  // a key given twice keeps its later value
    }
    return {};
  }
  static OJson encode(const std::map<std::string, T>& v) {
    OJson o = OJson::object();
    for (const auto& [k, e] : v) o[k] = Codec<T>::encode(e);
    return o;
  }
};

template <RecordType R>
struct Codec<R> {
  static Error decode(const OJson& v, R& out) {
    constexpr auto fs = R::fields();
    constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fs)>>;
    Error err;
    if (v.is_array()) {
      // Trailing fields declared with `field_or_default` may be left off, or
      // as many as the record allows.
      std::size_t required = 0, position = 0;
      std::apply([&](const auto&... f) { ((++position, required = f.defaulted ? required : position), ...); }, fs);
      if constexpr (requires { R::min_array_length; }) {
        if (v.size() < R::min_array_length || v.size() > count)
          return fmt::format("invalid length {}, expected struct {} with {} to {} elements", v.size(), R::record_name,
                             R::min_array_length, count);
      } else if (v.size() > count || v.size() < required) {
        return fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), R::record_name, count);
      }
      std::size_t i = 0;
      std::apply([&](const auto&... f) {
        ((err = err ? err : (i < v.size() ? read_value(f, v[i], out) : Error{}), ++i), ...);
      }, fs);
      return err;
    }
    if (!v.is_object()) return invalid_type(v, fmt::format("struct {}", R::record_name));
    if constexpr (requires { R::read_members_in_order; }) {
      return read_in_member_order(fs, v, out);
    } else {
      std::apply([&](const auto&... f) { ((err = err ? err : read_member(f, v, out)), ...); }, fs);
      return err;
    }
  }
  static OJson encode(const R& r) {
    OJson o = OJson::object();
    std::apply([&](const auto&... f) { ((o[std::string(f.name)] = encode_member(r.*(f.member))), ...); }, R::fields());
    return o;
  }

 private:
  template <class M>
  static OJson encode_member(const M& m) {
    return Codec<M>::encode(m);
  }
  template <class F>
  static Error read_value(const F& f, const OJson& value, R& out) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    return Codec<M>::decode(value, out.*(f.member));
  }
  template <class F>
  static Error read_member(const F& f, const OJson& obj, R& out) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    auto it = obj.find(std::string(f.name));
    if (it == obj.end()) {
      if constexpr (is_optional<M>::value) {
        (out.*(f.member)).reset();
        return {};
      } else {
        if (f.defaulted) return {};
        return fmt::format("missing field `{}`", f.name);
      }
    }
    return Codec<M>::decode(*it, out.*(f.member));
  }

  template <class Fields>
  static Error read_in_member_order(const Fields& fs, const OJson& obj, R& out) {
    constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<Fields>>;
    std::array<bool, count> seen{};
    for (const auto& [name, value] : obj.items()) {
      Error err;
      bool matched = false;
      for_each_field(fs, [&](std::size_t index, const auto& f) {
        if (matched || f.name != name) return;
        matched = true;
        if (seen[index]) {
          err = fmt::format("duplicate field `{}`", f.name);
          return;
        }
        seen[index] = true;
        err = read_value(f, value, out);
      });
      if (err) return err;
    }
    Error err;
    for_each_field(fs, [&](std::size_t index, const auto& f) {
      if (err || seen[index]) return;
      using M = std::remove_reference_t<decltype(out.*(f.member))>;
      if constexpr (is_optional<M>::value) {
        (out.*(f.member)).reset();
      } else if (!f.defaulted) {
        err = fmt::format("missing field `{}`", f.name);
      }
    });
    return err;
  }
};

// Reads a value of type T from JSON.
template <class T>
Result<T> decode(const OJson& v) {
  T out{};
  if (auto e = Codec<T>::decode(v, out)) return fail(*e);
  return out;
}

// Reads a value of type T from JSON text (strict: duplicate members and
// trailing text are refused).
template <class T>
Result<T> decode_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  return decode<T>(*parsed);
}

// Reads a value of type T from JSON text in which a member may appear twice
// in one object (see the top of this file).
template <class T>
Result<T> decode_document(std::string_view text) {
  auto parsed = parse_json_keeping_duplicates(text);
  if (!parsed) return fail(parsed.error());
  return decode<T>(*parsed);
}

template <class T>
OJson encode(const T& v) {
  return Codec<T>::encode(v);
}

}  // namespace tarn::record
