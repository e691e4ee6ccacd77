#include "catalog/catalog_records.hpp"

namespace tarn {

namespace {

// Appends a member whose name the caller knows to be new in the object
// (cheaper than the look-up of operator[] on an ordered object).
void append_member(OJson& object, std::string_view name, OJson value) {
  auto& entries = static_cast<OJson::object_t::Container&>(object.get_ref<OJson::object_t&>());
  entries.emplace_back(std::string(name), std::move(value));
}

OJson text_list(const std::vector<std::string>& items) {
  OJson a = OJson::array();
  auto& v = a.get_ref<OJson::array_t&>();
  v.reserve(items.size());
  for (const auto& s : items) v.emplace_back(s);
  return a;
}

OJson optional_text(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }
OJson optional_number(const std::optional<double>& v) { return v ? OJson(*v) : OJson(nullptr); }

OJson model_file_json(const ModelFile& m) {
  OJson o = OJson::object();
  append_member(o, "path", m.path);
  append_member(o, "size_mb", optional_number(m.size_mb));
  return o;
}

OJson host_model_json(const HostModel& m) {
  OJson o = OJson::object();
  append_member(o, "path", m.path);
  append_member(o, "size_mb", optional_number(m.size_mb));
  append_member(o, "version", m.version);
  return o;
}

OJson option_group_json(const ProductOptionGroup& g) {
  OJson o = OJson::object();
  append_member(o, "id", g.id);
  append_member(o, "product_id", g.product_id);
  append_member(o, "name", g.name);
  append_member(o, "required", g.required);
  append_member(o, "sort_order", g.sort_order);
  OJson values = OJson::array();
  for (const auto& v : g.product_option_values) {
    OJson ov = OJson::object();
    append_member(ov, "id", v.id);
    append_member(ov, "group_id", v.group_id);
    append_member(ov, "name", v.name);
    append_member(ov, "sort_order", v.sort_order);
    values.push_back(std::move(ov));
  }
  append_member(o, "product_option_values", std::move(values));
  return o;
}

}  // namespace

Result<Product> read_product_row(const OJson& row) { return record::decode<Product>(row); }

Result<LocalCatalog> read_local_catalog_text(std::string_view text) {
  return record::decode_document<LocalCatalog>(text);
}

void serialize_models_field(OJson& object, const ModelMap& models) {
  OJson m = OJson::object();
  for (const auto& [key, file] : models) append_member(m, key, model_file_json(file));  // map order: ascending bytes
  append_member(object, "models", std::move(m));
}

void serialize_host_models_field(OJson& object, const HostModelMap& host_models) {
  OJson m = OJson::object();
  for (const auto& [key, model] : host_models) append_member(m, key, host_model_json(model));
  append_member(object, "host_models", std::move(m));
}

OJson variant_json(const ProductVariant& v) {
  OJson o = OJson::object();
  append_member(o, "id", v.id);
  append_member(o, "product_id", v.product_id);
  append_member(o, "name", v.name);
  append_member(o, "model_path", optional_text(v.model_path));
  append_member(o, "model_version", optional_text(v.model_version));
  append_member(o, "texture_path", optional_text(v.texture_path));
  serialize_models_field(o, v.models);
  serialize_host_models_field(o, v.host_models);
  append_member(o, "health_status", v.health_status);
  append_member(o, "is_active", v.is_active);
  OJson values = OJson::array();
  for (const auto& value : v.product_variant_values) {
    OJson ov = OJson::object();
    append_member(ov, "option_value_id", value.option_value_id);
    values.push_back(std::move(ov));
  }
  append_member(o, "product_variant_values", std::move(values));
  return o;
}

void serialize_product_variants_field(OJson& object, const std::vector<ProductVariant>& variants) {
  OJson a = OJson::array();
  for (const auto& v : variants) a.push_back(variant_json(v));
  append_member(object, "product_variants", std::move(a));
}

void serialize_product_option_groups_field(OJson& object, const std::vector<ProductOptionGroup>& groups) {
  OJson a = OJson::array();
  for (const auto& g : groups) a.push_back(option_group_json(g));
  append_member(object, "product_option_groups", std::move(a));
}

OJson product_json(const Product& p) {
  OJson o = OJson::object();
  o.get_ref<OJson::object_t&>().reserve(32);
  append_member(o, "id", p.id);
  append_member(o, "sku", p.sku);
  append_member(o, "name", p.name);
  append_member(o, "collection", p.collection);
  append_member(o, "category", p.category);
  append_member(o, "subcategory", optional_text(p.subcategory));
  append_member(o, "w_cm", p.w_cm);
  append_member(o, "d_cm", p.d_cm);
  append_member(o, "h_cm", p.h_cm);
  append_member(o, "materials", text_list(p.materials));
  append_member(o, "colors", text_list(p.colors));
  append_member(o, "tags", text_list(p.tags));
  append_member(o, "poly_count", p.poly_count ? OJson(*p.poly_count) : OJson(nullptr));
  append_member(o, "model_path", p.model_path);
  append_member(o, "model_size_mb", optional_number(p.model_size_mb));
  serialize_models_field(o, p.models);
  serialize_host_models_field(o, p.host_models);
  append_member(o, "texture_path", optional_text(p.texture_path));
  append_member(o, "thumbnail_path", p.thumbnail_path);
  append_member(o, "images", text_list(p.images));
  append_member(o, "version", p.version);
  serialize_product_variants_field(o, p.product_variants);
  serialize_product_option_groups_field(o, p.product_option_groups);
  append_member(o, "health_status", p.health_status);
  append_member(o, "updated_at", p.updated_at);
  append_member(o, "is_active", p.is_active);
  return o;
}

std::string local_catalog_text(const LocalCatalog& catalog) {
  OJson o = OJson::object();
  append_member(o, "brand", catalog.brand);
  OJson products = OJson::array();
  products.get_ref<OJson::array_t&>().reserve(catalog.products.size());
  for (const auto& p : catalog.products) products.push_back(product_json(p));
  append_member(o, "products", std::move(products));
  return to_text(o);
}

}  // namespace tarn
