#pragma once
// The records of a brand's catalogue: products with their variants, option
// groups and model files, and the whole catalogue of one brand. One JSON form
// serves the backend's product rows, the local catalogue file and the product
// objects that the catalogue read sends to the page.
//
// Reading follows the record codec in member order (a field given twice in
// text fails, unknown members are skipped, defaults only for missing
// members); writing gives every field in declared order, compact.
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// A 3ds Max model file of one renderer.
struct ModelFile {
  std::string path;
  std::optional<double> size_mb;

  static constexpr std::string_view record_name = "ModelFile";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("path", &ModelFile::path), field("size_mb", &ModelFile::size_mb)};
  }
  bool operator==(const ModelFile&) const = default;
};

// A model for another host application ("sketchup").
struct HostModel {
  std::string path;
  std::optional<double> size_mb;
  std::string version;

  static constexpr std::string_view record_name = "HostModel";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("path", &HostModel::path), field("size_mb", &HostModel::size_mb),
                      field("version", &HostModel::version)};
  }
  bool operator==(const HostModel&) const = default;
};

using ModelMap = std::map<std::string, ModelFile>;      // renderer key -> model
using HostModelMap = std::map<std::string, HostModel>;  // host key -> model

struct ProductVariantValue {
  std::string option_value_id;

  static constexpr std::string_view record_name = "ProductVariantValue";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() { return std::tuple{record::field("option_value_id", &ProductVariantValue::option_value_id)}; }
  bool operator==(const ProductVariantValue&) const = default;
};

struct ProductVariant {
  std::string id;
  std::string product_id;
  std::string name;
  std::optional<std::string> model_path;
  std::optional<std::string> model_version;
  std::optional<std::string> texture_path;
  ModelMap models;
  HostModelMap host_models;
  std::string health_status;
  bool is_active = false;
  std::vector<ProductVariantValue> product_variant_values;

  // Whether the variant has a 3ds Max model of its own (else its product's
  // model serves it).
  bool has_own_model() const { return model_path.has_value() || !models.empty(); }

  static constexpr std::string_view record_name = "ProductVariant";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using V = ProductVariant;
    return std::tuple{field("id", &V::id),
                      field("product_id", &V::product_id),
                      field("name", &V::name),
                      field("model_path", &V::model_path),
                      field("model_version", &V::model_version),
                      field("texture_path", &V::texture_path),
                      field_or_default("models", &V::models),
                      field_or_default("host_models", &V::host_models),
                      field("health_status", &V::health_status),
                      field("is_active", &V::is_active),
                      field_or_default("product_variant_values", &V::product_variant_values)};
  }
  bool operator==(const ProductVariant&) const = default;
};

struct ProductOptionValue {
  std::string id;
  std::string group_id;
  std::string name;
  std::int64_t sort_order = 0;

  static constexpr std::string_view record_name = "ProductOptionValue";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using V = ProductOptionValue;
    return std::tuple{field("id", &V::id), field("group_id", &V::group_id), field("name", &V::name),
                      field("sort_order", &V::sort_order)};
  }
  bool operator==(const ProductOptionValue&) const = default;
};

struct ProductOptionGroup {
  std::string id;
  std::string product_id;
  std::string name;
  bool required = false;
  std::int64_t sort_order = 0;
  std::vector<ProductOptionValue> product_option_values;

  static constexpr std::string_view record_name = "ProductOptionGroup";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using G = ProductOptionGroup;
    return std::tuple{field("id", &G::id),
                      field("product_id", &G::product_id),
                      field("name", &G::name),
                      field("required", &G::required),
                      field("sort_order", &G::sort_order),
                      field_or_default("product_option_values", &G::product_option_values)};
  }
  bool operator==(const ProductOptionGroup&) const = default;
};

struct Product {
  std::string id;
  std::string sku;
  std::string name;
  std::string collection;
  std::string category;
  std::optional<std::string> subcategory;
  double w_cm = 0;
  double d_cm = 0;
  double h_cm = 0;
  std::vector<std::string> materials;
  std::vector<std::string> colors;
  std::vector<std::string> tags;
  std::optional<std::int64_t> poly_count;
  std::string model_path;
  std::optional<double> model_size_mb;
  ModelMap models;
  HostModelMap host_models;
  std::optional<std::string> texture_path;
  std::string thumbnail_path;
  std::vector<std::string> images;
  std::string version;
  std::vector<ProductVariant> product_variants;
  std::vector<ProductOptionGroup> product_option_groups;
  std::string health_status = "pending";
  std::string updated_at;
  bool is_active = false;

  static constexpr std::string_view record_name = "Product";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using P = Product;
    return std::tuple{field("id", &P::id),
                      field("sku", &P::sku),
                      field("name", &P::name),
                      field("collection", &P::collection),
                      field("category", &P::category),
                      field("subcategory", &P::subcategory),
                      field("w_cm", &P::w_cm),
                      field("d_cm", &P::d_cm),
                      field("h_cm", &P::h_cm),
                      field_or_default("materials", &P::materials),
                      field_or_default("colors", &P::colors),
                      field_or_default("tags", &P::tags),
                      field("poly_count", &P::poly_count),
                      field("model_path", &P::model_path),
                      field("model_size_mb", &P::model_size_mb),
                      field_or_default("models", &P::models),
                      field_or_default("host_models", &P::host_models),
                      field("texture_path", &P::texture_path),
                      field("thumbnail_path", &P::thumbnail_path),
                      field_or_default("images", &P::images),
                      field("version", &P::version),
                      field_or_default("product_variants", &P::product_variants),
                      field_or_default("product_option_groups", &P::product_option_groups),
                      field_or_default("health_status", &P::health_status),
                      field("updated_at", &P::updated_at),
                      field("is_active", &P::is_active)};
  }
  bool operator==(const Product&) const = default;
};

// The whole catalogue of one brand, as its local file holds it. Both
// members are required: a file without its products list is damaged, not
// an empty catalogue.
struct LocalCatalog {
  std::string brand;
  std::vector<Product> products;

  static constexpr std::string_view record_name = "LocalCatalog";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("brand", &LocalCatalog::brand), field("products", &LocalCatalog::products)};
  }
  bool operator==(const LocalCatalog&) const = default;
};

// One backend row (with its embedded variants and option groups) as a
// product, or the first rule it breaks.
Result<Product> read_product_row(const OJson& row);

// A catalogue from the text of its file, or the reader's error. When the
// text's buffer holds `capacity` bytes with at least 64 beyond the text, it
// is read in place.
Result<LocalCatalog> read_local_catalog_text(std::string_view text, std::size_t capacity = 0);
// The compact JSON text of a catalogue.
std::string local_catalog_text(const LocalCatalog& catalog);

// A product of a catalogue file whose text is already its canonical text
// (product_json_text of the product it reads as), to be kept as it is, with
// the members the local view reads; the rest is read from `json` when
// needed. `json` points into the text that was read.
struct ProductOutline {
  std::string_view json;
  std::string sku;
  std::string thumbnail_path;
  std::string version;
  ModelMap models;
};
struct CatalogOutline {
  std::string brand;
  std::vector<ProductOutline> products;
};
// The catalogue when its file is exactly in the form this program writes:
// {"brand":…,"products":[…]} compact, each product in its canonical text.
// Empty for any other text, which read_local_catalog_text then reads (and
// which may still be a valid catalogue). A file taken here reads as the
// same catalogue there. The outline points into `text`.
std::optional<CatalogOutline> read_catalog_outline(std::string_view text);
// The product of a canonical text (ProductOutline::json).
Result<Product> read_product_text(std::string_view json);

// Writers of single members into an object being written; products and
// variants are written through them, and so are the administration's rows.
void serialize_models_field(OJson& object, const ModelMap& models);
void serialize_host_models_field(OJson& object, const HostModelMap& host_models);
void serialize_product_variants_field(OJson& object, const std::vector<ProductVariant>& variants);
void serialize_product_option_groups_field(OJson& object, const std::vector<ProductOptionGroup>& groups);

// A product as a JSON object of its 26 members in declared order.
OJson product_json(const Product& product);
// Its compact JSON text, the same bytes as to_text(product_json(product)),
// written directly (the catalogue keeps one per product).
std::string product_json_text(const Product& product);
OJson variant_json(const ProductVariant& variant);

}  // namespace tarn
