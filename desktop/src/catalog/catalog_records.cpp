#include "catalog/catalog_records.hpp"

#include "core/record_compact.hpp"
#include "core/record_simd.hpp"

#include <cmath>
#include <cstring>
#include <cstdio>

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

namespace {

// One past the quote that closes the string opening at text[at] (a quote
// not preceded by an odd run of backslashes); npos when the text ends first.
std::size_t end_of_string(std::string_view text, std::size_t at) {
  for (std::size_t i = at;;) {
    const void* q = std::memchr(text.data() + i + 1, '"', text.size() - i - 1);
    if (!q) return std::string_view::npos;
    i = static_cast<std::size_t>(static_cast<const char*>(q) - text.data());
    std::size_t slashes = 0;
    while (text[i - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return i + 1;
  }
}

// One past the bracket that closes the object or array opening at text[at],
// following strings and nesting only; npos when the text ends first. What
// lies between is not checked here.
std::size_t end_of_value(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    switch (text[i]) {
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (--depth == 0) return i + 1;
        break;
      case '"':
        i = end_of_string(text, i);
        if (i == std::string_view::npos) return i;
        --i;
        break;
      default: break;
    }
  }
  return std::string_view::npos;
}

// The catalogue in the form this program writes it, {"brand":"…","products":
// [{…},…]} compact and with nothing else, read one product at a time: each
// product's text is cut out by end_of_value and read whole by one small
// simdjson parser, which touches a few kilobytes where a parser of the whole
// file fills buffers several times its size. Every piece is checked in full
// and the text between them is fixed, so this takes exactly the files the
// whole-document reader takes in this form, and reads them the same. Any
// other form, or a piece that does not read, is left to that reader.
std::optional<LocalCatalog> read_catalog_by_product(std::string_view text, std::size_t capacity) {
  constexpr std::string_view head = R"({"brand":)";
  constexpr std::string_view middle = R"(,"products":[)";
  if (!text.starts_with(head) || text.size() <= head.size() || text[head.size()] != '"') return std::nullopt;
  simdjson::dom::parser parser;
  // Each product sits two levels below the document (its object and the array).
  if (parser.allocate(64 * 1024, kMaxJsonDepth - 2) != simdjson::SUCCESS) return std::nullopt;
  auto parse = [&](std::size_t at, std::size_t end) -> std::optional<simdjson::dom::element> {
    // In place when the bytes after the piece are there to serve as padding.
    const bool padded = capacity >= end + simdjson::SIMDJSON_PADDING;
    simdjson::dom::element root;
    if (parser.parse(text.data() + at, end - at, !padded).get(root) != simdjson::SUCCESS) return std::nullopt;
    return root;
  };
  LocalCatalog catalog;
  std::size_t at = head.size();
  std::size_t end = end_of_string(text, at);
  if (end == std::string_view::npos) return std::nullopt;
  {
    auto brand = parse(at, end);
    if (!brand || !record::simd::Reader<std::string>::read(*brand, catalog.brand)) return std::nullopt;
  }
  at = end;
  if (text.substr(at, middle.size()) != middle) return std::nullopt;
  at += middle.size();
  if (text.substr(at) == "]}") return catalog;
  for (;;) {
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    end = end_of_value(text, at);
    if (end == std::string_view::npos) return std::nullopt;
    auto root = parse(at, end);
    if (!root) return std::nullopt;
    Product product;
    if (!record::simd::Reader<Product>::read(*root, product)) return std::nullopt;
    catalog.products.push_back(std::move(product));
    at = end;
    if (text.substr(at) == "]}") return catalog;
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    ++at;
  }
}

}  // namespace

Result<LocalCatalog> read_local_catalog_text(std::string_view text, std::size_t capacity) {
  if (auto catalog = read_catalog_by_product(text, capacity)) return std::move(*catalog);
  // simdjson reads a large catalogue several times faster. What it does not
  // take (and only that) the record codec reads again, which decides and
  // names the error, so both ways accept and refuse the same files.
  {
    simdjson::dom::parser parser;
    if (parser.allocate(text.size(), kMaxJsonDepth) == simdjson::SUCCESS) {
      const bool padded = capacity >= text.size() + simdjson::SIMDJSON_PADDING;
      simdjson::dom::element root;
      if (parser.parse(text.data(), text.size(), !padded).get(root) == simdjson::SUCCESS)
        if (auto catalog = record::simd::read_document<LocalCatalog>(root)) return std::move(*catalog);
    }
  }
  return record::decode_document<LocalCatalog>(text);
}

std::optional<CatalogOutline> read_catalog_outline(std::string_view text) {
  // Checked once here, so that the strings need no check of their own.
  if (!simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  using namespace record::compact;
  static constexpr std::uint64_t outline_fields =
      field_bits<Product>({"sku", "thumbnail_path", "version", "models"});
  Cursor c(text);
  CatalogOutline catalog;
  if (!c.eat(R"({"brand":)") || !c.string(&catalog.brand) || !c.eat(R"(,"products":[)")) return std::nullopt;
  if (!c.next_is(']')) {
    Product read;  // only the outline's members are filled, then moved out
    do {
      const std::size_t start = c.at();
      if (!Reader<Product>::read(c, &read, outline_fields)) return std::nullopt;
      catalog.products.push_back({text.substr(start, c.at() - start), std::move(read.sku),
                                  std::move(read.thumbnail_path), std::move(read.version), std::move(read.models)});
    } while (c.eat(','));
  }
  if (!c.eat("]}") || !c.done()) return std::nullopt;
  return catalog;
}

Result<Product> read_product_text(std::string_view json) {
  Product product;
  record::compact::Cursor c(json);
  if (record::compact::Reader<Product>::read(c, &product) && c.done()) return product;
  return record::decode_document<Product>(json);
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

namespace {

// Writes a product's JSON text directly, byte for byte as the generic writer
// writes product_json (compact, non-ASCII as it is, the same escapes and the
// same shortest decimals), without building the value first. Gives up
// (false) on a text that is not valid UTF-8, which the generic writer
// replaces.
class ProductWriter {
 public:
  explicit ProductWriter(std::string& out) : out_(out) {}

  bool product(const Product& p) {
    out_ += '{';
    key("id", true);
    text(p.id);
    key("sku");
    text(p.sku);
    key("name");
    text(p.name);
    key("collection");
    text(p.collection);
    key("category");
    text(p.category);
    key("subcategory");
    optional_text(p.subcategory);
    key("w_cm");
    number(p.w_cm);
    key("d_cm");
    number(p.d_cm);
    key("h_cm");
    number(p.h_cm);
    key("materials");
    texts(p.materials);
    key("colors");
    texts(p.colors);
    key("tags");
    texts(p.tags);
    key("poly_count");
    if (p.poly_count) integer(*p.poly_count);
    else out_ += "null";
    key("model_path");
    text(p.model_path);
    key("model_size_mb");
    optional_number(p.model_size_mb);
    key("models");
    model_map(p.models);
    key("host_models");
    model_map(p.host_models);
    key("texture_path");
    optional_text(p.texture_path);
    key("thumbnail_path");
    text(p.thumbnail_path);
    key("images");
    texts(p.images);
    key("version");
    text(p.version);
    key("product_variants");
    out_ += '[';
    for (std::size_t i = 0; i < p.product_variants.size(); ++i) {
      if (i) out_ += ',';
      variant(p.product_variants[i]);
    }
    out_ += ']';
    key("product_option_groups");
    out_ += '[';
    for (std::size_t i = 0; i < p.product_option_groups.size(); ++i) {
      if (i) out_ += ',';
      group(p.product_option_groups[i]);
    }
    out_ += ']';
    key("health_status");
    text(p.health_status);
    key("updated_at");
    text(p.updated_at);
    key("is_active");
    boolean(p.is_active);
    out_ += '}';
    return ok_;
  }

 private:
  void variant(const ProductVariant& v) {
    out_ += '{';
    key("id", true);
    text(v.id);
    key("product_id");
    text(v.product_id);
    key("name");
    text(v.name);
    key("model_path");
    optional_text(v.model_path);
    key("model_version");
    optional_text(v.model_version);
    key("texture_path");
    optional_text(v.texture_path);
    key("models");
    model_map(v.models);
    key("host_models");
    model_map(v.host_models);
    key("health_status");
    text(v.health_status);
    key("is_active");
    boolean(v.is_active);
    key("product_variant_values");
    out_ += '[';
    for (std::size_t i = 0; i < v.product_variant_values.size(); ++i) {
      if (i) out_ += ',';
      out_ += R"({"option_value_id":)";
      text(v.product_variant_values[i].option_value_id);
      out_ += '}';
    }
    out_ += "]}";
  }
  void group(const ProductOptionGroup& g) {
    out_ += '{';
    key("id", true);
    text(g.id);
    key("product_id");
    text(g.product_id);
    key("name");
    text(g.name);
    key("required");
    boolean(g.required);
    key("sort_order");
    integer(g.sort_order);
    key("product_option_values");
    out_ += '[';
    for (std::size_t i = 0; i < g.product_option_values.size(); ++i) {
      const auto& v = g.product_option_values[i];
      if (i) out_ += ',';
      out_ += '{';
      key("id", true);
      text(v.id);
      key("group_id");
      text(v.group_id);
      key("name");
      text(v.name);
      key("sort_order");
      integer(v.sort_order);
      out_ += '}';
    }
    out_ += "]}";
  }
  // A model map: {"renderer":{"path":..,"size_mb":..[,"version":..]},..}.
  template <class Map>
  void model_map(const Map& m) {
    out_ += '{';
    bool first = true;
    for (const auto& [k, model] : m) {
      if (!first) out_ += ',';
      first = false;
      text(k);
      out_ += R"(:{"path":)";
      text(model.path);
      out_ += R"(,"size_mb":)";
      optional_number(model.size_mb);
      if constexpr (requires { model.version; }) {
        out_ += R"(,"version":)";
        text(model.version);
      }
      out_ += '}';
    }
    out_ += '}';
  }
  void key(std::string_view name, bool first = false) {
    if (!first) out_ += ',';
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void integer(std::int64_t v) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out_.append(buf, static_cast<std::size_t>(n));
  }
  void number(double v) {
    if (!std::isfinite(v)) {
      out_ += "null";
      return;
    }
    char buf[64];
    char* end = ::nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(end - buf));
  }
  void optional_number(const std::optional<double>& v) {
    if (v) number(*v);
    else out_ += "null";
  }
  void optional_text(const std::optional<std::string>& v) {
    if (v) text(*v);
    else out_ += "null";
  }
  void texts(const std::vector<std::string>& items) {
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      text(items[i]);
    }
    out_ += ']';
  }
  void text(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || !is_valid_utf8(s.substr(i, n)) || i + n > s.size()) {
          ok_ = false;
          return;
        }
        i += n - 1;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += hex[c >> 4];
          out_ += hex[c & 15];
      }
    }
    out_.append(s.data() + run, s.size() - run);
    out_ += '"';
  }

  std::string& out_;
  bool ok_ = true;
};

}  // namespace

std::string product_json_text(const Product& product) {
  std::string out;
  out.reserve(1024);
  if (ProductWriter(out).product(product)) return out;
  return to_text(product_json(product));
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
