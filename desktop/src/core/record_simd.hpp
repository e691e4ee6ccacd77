#pragma once
// The record codec's reading rules on a simdjson document, for large files
// read on a hot path (the catalogue). It only says whether a value reads:
// a document it does not take is read again by the codec itself
// (record.hpp), which decides and names the error. It never takes a value
// the codec refuses, and reads every value it takes as the codec would:
//  - members in the order they come; a record's field given twice refuses
//    the record, a map's key given twice keeps its later value; unknown
//    members are skipped; missing fields: optional ones empty, defaulted ones
//    as they are, any other refuses;
//  - integers told apart from decimals (an integer field takes no 3.0), and
//    range-checked; a decimal field takes any number.
// Records given as arrays, or records that are not read in member order,
// are left to the codec.
#include "core/record.hpp"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarn::record::simd {

using Element = simdjson::dom::element;
using simdjson::dom::element_type;

template <class T>
struct Reader;

template <>
struct Reader<std::string> {
  static bool read(Element v, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s) != simdjson::SUCCESS) return false;
    out.assign(s);
    return true;
  }
};

template <>
struct Reader<bool> {
  static bool read(Element v, bool& out) { return v.get_bool().get(out) == simdjson::SUCCESS; }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Reader<I> {
  static bool read(Element v, I& out) {
    if (v.type() == element_type::INT64) {
      const std::int64_t s = v.get_int64().value_unsafe();
      if (s < 0) {
        if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return false;
      } else if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return false;
      }
      out = static_cast<I>(s);
      return true;
    }
    if (v.type() == element_type::UINT64) {
      const std::uint64_t u = v.get_uint64().value_unsafe();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return false;
      out = static_cast<I>(u);
      return true;
    }
    return false;
  }
};

template <>
struct Reader<double> {
  static bool read(Element v, double& out) {
    switch (v.type()) {
      case element_type::INT64: out = static_cast<double>(v.get_int64().value_unsafe()); return true;
      case element_type::UINT64: out = static_cast<double>(v.get_uint64().value_unsafe()); return true;
      case element_type::DOUBLE:
        out = v.get_double().value_unsafe();
        // A negative zero may have been written "-0", which the codec reads
        // as the integer 0: the codec decides.
        return !(out == 0.0 && std::signbit(out));
      default: return false;
    }
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static bool read(Element v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!Reader<T>::read(v, inner)) return false;
    out = std::move(inner);
    return true;
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static bool read(Element v, std::vector<T>& out) {
    simdjson::dom::array a;
    if (v.get_array().get(a) != simdjson::SUCCESS) return false;
    out.clear();
    out.reserve(a.size());
    for (Element e : a) {
      T item{};
      if (!Reader<T>::read(e, item)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static bool read(Element v, std::map<std::string, T>& out) {
    simdjson::dom::object o;
    if (v.get_object().get(o) != simdjson::SUCCESS) return false;
    out.clear();
    for (auto field : o) {
      T item{};
      if (!Reader<T>::read(field.value, item)) return false;
      out.insert_or_assign(std::string(field.key), std::move(item));  // a key given twice keeps its later value
    }
    return true;
  }
};

template <RecordType R>
struct Reader<R> {
  static bool read(Element v, R& out) {
    if constexpr (!requires { R::read_members_in_order; }) {
      return false;  // left to the codec
    } else {
      simdjson::dom::object o;
      if (v.get_object().get(o) != simdjson::SUCCESS) return false;
      constexpr auto fs = R::fields();
      constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fs)>>;
      std::array<bool, count> seen{};
      for (auto field : o) {
        bool ok = true;
        for_each_field(fs, [&](std::size_t index, const auto& f) {
          if (!ok || f.name != field.key) return;
          if (seen[index]) {
            ok = false;  // a field given twice
            return;
          }
          seen[index] = true;
          using M = std::remove_reference_t<decltype(out.*(f.member))>;
          ok = Reader<M>::read(field.value, out.*(f.member));
        });
        if (!ok) return false;
      }
      bool ok = true;
      for_each_field(fs, [&](std::size_t index, const auto& f) {
        if (!ok || seen[index]) return;
        using M = std::remove_reference_t<decltype(out.*(f.member))>;
        if constexpr (is_optional<M>::value) {
          (out.*(f.member)).reset();
        } else if (!f.defaulted) {
          ok = false;  // a required field is missing
        }
      });
      return ok;
    }
  }
};

// Reads a whole document (parsed with the depth limit of the strict
// parsers); empty when the codec must decide.
template <class T>
std::optional<T> read_document(Element root) {
  T out{};
  if (!Reader<T>::read(root, out)) return std::nullopt;
  return out;
}

}  // namespace tarn::record::simd
