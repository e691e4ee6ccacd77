#pragma once
// The material and colour taxonomies. Their JSON texts are the page's data
// files (assets/data/materials.json and colors.json), packed into the program
// with the page, so the back end and the pickers read the same lists.
// Product lists store an entry's label; these routines turn what an
// administrator typed into those labels.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarn {

struct Material {
  std::string label;
  std::vector<std::string> aliases;
  std::string hex;  // the colour list's "#RRGGBB" (empty when not given)
};

// The taxonomies in their file order, parsed once per process.
const std::vector<Material>& material_taxonomy();
const std::vector<Material>& color_taxonomy();

// The matching key: trimmed, Unicode lower-cased, "çam" alone becomes "pine"
// (else it would meet "cam", glass), then the Turkish letters ı ş ç ğ ü ö, a
// dotted i and é are reduced to their base letter. No other letter changes.
std::string fold_taxonomy_text(std::string_view text);

// Labels for `values`, first match in table order, duplicates dropped, order
// kept. A value without an entry survives only when it equals one of `keep`.
Result<std::vector<std::string>> normalize_materials(const std::vector<std::string>& values,
                                                     const std::vector<std::string>& keep);
Result<std::vector<std::string>> normalize_colors(const std::vector<std::string>& values);

// Reads a taxonomy text (an array of objects with `label`, optional
// `aliases` and optional `hex`; other keys ignored).
Result<std::vector<Material>> parse_taxonomy(std::string_view text);

}  // namespace tarn
