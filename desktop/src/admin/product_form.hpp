#pragma once
// The catalogue data that travels with a product package (typed in the
// upload window or built by the bulk scan), its check, and the small
// file-name rules the imports share: renderers named in text or in a model
// file's name, texture folders and picture types.
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct ProductForm {
  std::string sku;
  std::optional<std::string> name;
  std::optional<std::string> collection;
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  std::optional<double> w_cm;
  std::optional<double> d_cm;
  std::optional<double> h_cm;
  std::optional<std::vector<std::string>> materials;
  std::optional<std::vector<std::string>> colors;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> version;
  std::optional<std::int64_t> poly_count;
  // Null and absent read alike as "none"; the accessors below give the
  // empty values then.
  std::optional<std::map<std::string, std::string>> models;  // ".max" path in the ZIP -> "corona" | "vray"
  std::optional<std::vector<std::string>> images;           // pictures from outside the package
  std::optional<bool> draft_ok;

  const std::map<std::string, std::string>& model_renderers() const;
  const std::vector<std::string>& outside_images() const;
  bool allows_draft() const { return draft_ok.value_or(false); }

  static constexpr std::string_view record_name = "ProductForm";
  static constexpr auto fields() {
    using record::field;
    using F = ProductForm;
    return std::tuple{field("sku", &F::sku),           field("name", &F::name),
                      field("collection", &F::collection), field("category", &F::category),
                      field("subcategory", &F::subcategory), field("w_cm", &F::w_cm),
                      field("d_cm", &F::d_cm),         field("h_cm", &F::h_cm),
                      field("materials", &F::materials), field("colors", &F::colors),
                      field("tags", &F::tags),         field("version", &F::version),
                      field("poly_count", &F::poly_count), field("models", &F::models),
                      field("images", &F::images),     field("draft_ok", &F::draft_ok)};
  }
};

// Checks the form and replaces its materials and colours by their taxonomy
// labels. The first failing rule's text; a failed form may be half
// normalised and is to be discarded. Sizes and the polygon count must lie
// within the bounds of core/bounds.hpp.
Result<void> validate_product_form(ProductForm& form);
// Every failing rule's text, in the order of the rules (the bulk scan lists
// them all at once); the form is normalised as far as its rules pass.
std::vector<std::string> product_form_problems(ProductForm& form);
// Labels of the empty required fields, in form order: "ad", "kategori",
// "genişlik", "derinlik", "yükseklik", "materyal", "renk".
std::vector<std::string> missing_required_fields(const ProductForm& form);
// BRAND-CATEGORY-NUMBER: 2-5 capitals or digits, 2-5 capitals or digits,
// 3-5 digits (QXL-KNP-0088).
bool is_valid_sku(std::string_view sku);
// The SKU a model file's name carries ("NVK-KNP-0901_corona.max" gives
// NVK-KNP-0901): the first run of letters, digits and hyphens in its last
// component that is a valid SKU once upper-cased; none when there is none.
std::optional<std::string> sku_in_file_name(std::string_view name);
// The text that says a package's models carry another SKU than `sku`, or
// none when every model that carries one carries `sku`.
std::optional<std::string> model_sku_mismatch(const std::vector<std::string>& model_names, std::string_view sku);

// "corona" or "vray" from a renderer's name as people write it ("V-Ray 6",
// "Corona 12"): its letters and digits, lower-cased, begin with the name.
std::optional<std::string> renderer_from_name(std::string_view text);
// "corona" or "vray" when a model file's name holds exactly one of the two.
std::optional<std::string> renderer_from_file_name(std::string_view name);
// The part of a path below its deepest folder named textures, maps, texture
// or map, or by their Turkish names dokular and doku (matched on `lower`,
// the path's lower-case copy; cut from `path`).
std::optional<std::string> texture_relative_path(std::string_view path, std::string_view lower);
// "webp", "jpg" (also for ".jpeg") or "png" by the name's ending, any case.
std::optional<std::string> image_kind_from_name(std::string_view name);

}  // namespace tarn
