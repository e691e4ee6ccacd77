#pragma once
// The customer presentation's pages: an optional cover, then the products
// either six to a page ("compact") or one per page ("detailed"), every page
// with the presentation's own header (office logo or name, heading) and
// footer (brands, "{p} / {total}", the program's logo and
// "Tarn Library ile hazırlandı").
#include "core/json.hpp"
#include "core/record.hpp"
#include "exports/presentation_draw.hpp"
#include "workspace/workspace_records.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

// The most products one presentation holds.
inline constexpr std::size_t kMaxPresentationEntries = 200;

// The presentation's choices. Also read from an array of one to four values
// in field order, the booleans left out being true.
struct PresentationOptions {
  std::string layout;  // "detailed" or "compact"
  bool cover = true;
  bool quantities = true;
  bool notes = true;

  static constexpr std::string_view record_name = "Options";
  static constexpr std::size_t min_array_length = 1;
  static constexpr auto fields() {
    using O = PresentationOptions;
    return std::tuple{record::field("layout", &O::layout), record::field_or_default("cover", &O::cover),
                      record::field_or_default("quantities", &O::quantities),
                      record::field_or_default("notes", &O::notes)};
  }
};

// What the catalogue knows of an item's product.
struct PresentationProduct {
  std::string brand_slug;
  std::string brand_name;
  std::string collection;
  std::vector<std::string> materials;
  std::vector<std::string> colors;
  double w_cm = 0, d_cm = 0, h_cm = 0;
};

struct PresentationEntry {
  ProjectItem item;
  std::vector<std::filesystem::path> pictures;  // 0 to 3, in index order
  std::optional<PresentationProduct> product;
  // Without product because a catalogue of the user's brands that may hold
  // it (item_catalog_absent) is not on this computer, not because access
  // ended.
  bool catalog_absent = false;
};

struct PresentationData {
  UserProject project;
  std::vector<PresentationEntry> entries;
  std::string date;
  std::optional<std::filesystem::path> office_logo;
  std::optional<std::string> office_name;
  std::map<std::string, std::filesystem::path> brand_logos;  // slug → local file
};

// The brands of the entries in order, each once (same slug or same name):
// a product's brand, else the item's stored brand name (no slug).
std::vector<BrandRef> distinct_brands(const std::vector<PresentationEntry>& entries);

// The PDF's bytes, or "Düzen geçersiz", "Projede ürün yok",
// "Sunum en fazla 200 ürün içerebilir", "PDF yazı tipi okunamadı". With
// `unpictured`, the positions of the entries drawn without a picture (their
// box shows its placeholder instead) are appended.
Result<std::string> compose_presentation_pdf(const PresentationData& data, const PresentationOptions& options,
                                             std::vector<std::size_t>* unpictured = nullptr);

}  // namespace tarn
