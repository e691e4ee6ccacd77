/*
 * Turns typed material and colour names into the labels of two packed taxonomies. Each list is
 * unpacked and parsed on first use, then kept for the life of the process. The typed value and the
 * table's texts are folded to the same kind of key, and the first entry with an equal key supplies
 * the label. Both normalizers give up at the first value they cannot place, so a caller gets a
 * complete list or an error.
 */
#include "catalog/materials.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/unicode_text.hpp"
#include "platform/asset_pack.hpp"

namespace tarn {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Builds the result in a second string, so text just put in is not searched again. `from` must not
// be empty: `start` would stop advancing and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, start)) {
    out.append(s, start, pos - start);
    out.append(to);
    start = pos + from.size();
  }
  out.append(s, start, std::string::npos);
  s = std::move(out);
}

// Throws with `what` as the text when the file is absent or does not parse. The callers run this
// as the initializer of a static, so after a throw the list stays unset and the next call tries
// again.
std::vector<Material> load_packed(std::string_view url, const char* what) {
  auto file = find_packed(url);
  if (!file) throw std::logic_error(what);
  auto parsed = parse_taxonomy(unpack(*file));
  if (!parsed) throw std::logic_error(what);
  return std::move(*parsed);
}

// The label of the first entry whose label or alias has the value's key.
const Material* match(const std::vector<Material>& taxonomy, std::string_view value) {
  const std::string key = fold_taxonomy_text(value);
  // Table order decides: an alias of an earlier entry wins over the label of a later one. The
  // result points into `taxonomy` and is valid only as long as that vector is.
  for (const Material& m : taxonomy) {
    if (fold_taxonomy_text(m.label) == key) return &m;
    for (const std::string& alias : m.aliases)
      if (fold_taxonomy_text(alias) == key) return &m;
  }
  return nullptr;
}

void push_unique(std::vector<std::string>& out, const std::string& label) {
  if (std::find(out.begin(), out.end(), label) == out.end()) out.push_back(label);
}

}  // namespace

Result<std::vector<Material>> parse_taxonomy(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_array()) return fail("taxonomy is not an array");
  std::vector<Material> out;
  for (const OJson& entry : *doc) {
    if (!entry.is_object()) return fail("taxonomy entry is not an object");
    auto label = entry.find("label");
    if (label == entry.end() || !label->is_string()) return fail("missing field `label`");
    Material m{label->get<std::string>(), {}, {}};
    // A `hex` that is not text is passed over and the field stays empty, while `aliases` of the
    // wrong type, null included, reject the whole taxonomy.
    if (auto hex = entry.find("hex"); hex != entry.end() && hex->is_string()) m.hex = hex->get<std::string>();
    if (auto aliases = entry.find("aliases"); aliases != entry.end()) {
      if (!aliases->is_array()) return fail("`aliases` is not a list");
      for (const OJson& a : *aliases) {
        if (!a.is_string()) return fail("`aliases` holds a value that is not text");
        m.aliases.push_back(a.get<std::string>());
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

const std::vector<Material>& material_taxonomy() {
  static const std::vector<Material> list = load_packed("/assets/data/materials.json", "valid material taxonomy");
  return list;
}

const std::vector<Material>& color_taxonomy() {
  static const std::vector<Material> list = load_packed("/assets/data/colors.json", "valid color taxonomy");
  return list;
}

std::string fold_taxonomy_text(std::string_view text) {
  std::string s = unicode_lower(trim(text));
  // Has to come before ç is replaced, which would leave "cam". Only the whole text counts: "çam
  // masa" goes on and becomes "cam masa".
  if (s == "çam") return "pine";
  // These work on the UTF-8 bytes of the lowered text: " Gümüş " arrives as "gümüş" and leaves as
  // "gumus".
  replace_all(s, "ı", "i");
  replace_all(s, "İ", "i");
  replace_all(s, "i\xCC\x87", "i");  // i with the combining dot above (a lowered İ)
  replace_all(s, "ş", "s");
  replace_all(s, "ç", "c");
  replace_all(s, "ğ", "g");
  replace_all(s, "ü", "u");
  replace_all(s, "ö", "o");
  replace_all(s, "é", "e");
  return s;
}

Result<std::vector<std::string>> normalize_materials(const std::vector<std::string>& values,
                                                     const std::vector<std::string>& keep) {
  // Counted before duplicates are dropped, so 25 copies of one material are refused.
  if (values.size() > 24) return fail("En fazla 24 materyal seçebilirsiniz");
  if (values.empty()) return fail("En az bir materyal seçin");
  std::vector<std::string> out;
  for (const std::string& value : values) {
    if (const Material* m = match(material_taxonomy(), value)) {
      push_unique(out, m->label);
    } else if (std::find(keep.begin(), keep.end(), value) != keep.end()) {
      // `keep` is compared byte for byte, without folding, so a difference in case or spacing is
      // enough to refuse the value.
      push_unique(out, value);
    } else {
      return fail(fmt::format("Materyali hazır listeden seçin: {}", value));
    }
  }
  return out;
}

Result<std::vector<std::string>> normalize_colors(const std::vector<std::string>& values) {
  // Unlike materials, an empty colour list is accepted and gives an empty result.
  if (values.size() > 8) return fail("En fazla 8 renk seçebilirsiniz");
  std::vector<std::string> out;
  for (const std::string& value : values) {
    const Material* m = match(color_taxonomy(), value);
    if (!m) return fail(fmt::format("Rengi hazır listeden seçin: {}", value));
    push_unique(out, m->label);
  }
  return out;
}

}  // namespace tarn
