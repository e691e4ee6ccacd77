#include "admin/product_form.hpp"

#include "backend/backend.hpp"
#include "catalog/materials.hpp"
#include "core/bounds.hpp"
#include "core/unicode_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>

namespace tarn {

namespace {

bool is_blank(const std::optional<std::string>& text) { return !text || trim_whitespace(*text).empty(); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool sku_part(std::string_view part, std::size_t min, std::size_t max, bool letters) {
  if (part.size() < min || part.size() > max) return false;
  for (char c : part)
    if (!is_ascii_digit(c) && !(letters && is_ascii_upper(c))) return false;
  return true;
}

// Lower-cased ASCII letters and digits of the text; everything else dropped.
std::string letters_and_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_upper(c)) out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || is_ascii_digit(c)) out += c;
  }
  return out;
}

}  // namespace

const std::map<std::string, std::string>& ProductForm::model_renderers() const {
  static const std::map<std::string, std::string> none;
  return models ? *models : none;
}

const std::vector<std::string>& ProductForm::outside_images() const {
  static const std::vector<std::string> none;
  return images ? *images : none;
}

bool is_valid_sku(std::string_view sku) {
  const auto first = sku.find('-');
  if (first == std::string_view::npos) return false;
  const auto second = sku.find('-', first + 1);
  if (second == std::string_view::npos || sku.find('-', second + 1) != std::string_view::npos) return false;
  return sku_part(sku.substr(0, first), 2, 5, true) && sku_part(sku.substr(first + 1, second - first - 1), 2, 5, true) &&
         sku_part(sku.substr(second + 1), 3, 5, false);
}

std::optional<std::string> sku_in_file_name(std::string_view name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto is_run = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  };
  for (std::size_t i = 0; i < name.size();) {
    if (!is_run(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && is_run(name[end])) ++end;
    std::string run(name.substr(i, end - i));
    for (char& c : run)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (is_valid_sku(run)) return run;
    i = end;
  }
  return std::nullopt;
}

std::optional<std::string> model_sku_mismatch(const std::vector<std::string>& model_names, std::string_view sku) {
  for (const auto& name : model_names)
    if (auto carried = sku_in_file_name(name); carried && *carried != sku)
      return fmt::format("Model dosyalarının adında {} yazıyor, SKU {}", *carried, sku);
  return std::nullopt;
}

std::vector<std::string> missing_required_fields(const ProductForm& form) {
  std::vector<std::string> out;
  if (is_blank(form.name)) out.push_back("ad");
  if (is_blank(form.category)) out.push_back("kategori");
  if (!form.w_cm) out.push_back("genişlik");
  if (!form.d_cm) out.push_back("derinlik");
  if (!form.h_cm) out.push_back("yükseklik");
  if (!form.materials || form.materials->empty()) out.push_back("materyal");
  if (!form.colors || form.colors->empty()) out.push_back("renk");
  return out;
}

std::vector<std::string> product_form_problems(ProductForm& form) {
  std::vector<std::string> out;
  if (!is_valid_sku(form.sku))
    out.push_back(fmt::format("SKU biçimi geçersiz: {} — beklenen MARKA-KATEGORİ-XXXX (örn. QXL-KNP-0088)", form.sku));
  if (form.name)
    if (auto name = check_product_name(trim_whitespace(*form.name)); !name) out.push_back(name.error());
  if (!form.allows_draft()) {
    if (auto missing = missing_required_fields(form); !missing.empty())
      out.push_back(fmt::format("zorunlu alanlar boş: {}", fmt::join(missing, ", ")));
  }
  if (form.materials && !form.materials->empty()) {
    if (auto labels = normalize_materials(*form.materials, {})) form.materials = std::move(*labels);
    else out.push_back(labels.error());
  }
  if (form.colors) {
    if (auto labels = normalize_colors(*form.colors)) form.colors = std::move(*labels);
    else out.push_back(labels.error());
  }
  const std::tuple<const std::optional<double>*, const char*, const char*> sizes[] = {
      {&form.w_cm, "genişlik", "Genişlik"}, {&form.d_cm, "derinlik", "Derinlik"}, {&form.h_cm, "yükseklik", "Yükseklik"}};
  for (const auto& [value, label, title] : sizes) {
    if (!*value) continue;
    if (!(std::isfinite(**value) && **value > 0)) out.push_back(fmt::format("{} sıfırdan büyük olmalı", label));
    else if (auto within = check_size_cm(title, **value); !within) out.push_back(within.error());
  }
  if (form.poly_count && *form.poly_count < 1) out.push_back("poligon sayısı sıfırdan büyük olmalı");
  else if (form.poly_count)
    if (auto within = check_poly_count(*form.poly_count); !within) out.push_back(within.error());
  return out;
}

Result<void> validate_product_form(ProductForm& form) {
  auto problems = product_form_problems(form);
  if (!problems.empty()) return fail(std::move(problems.front()));
  return {};
}

std::optional<std::string> renderer_from_name(std::string_view text) {
  const std::string key = letters_and_digits(text);
  if (key.starts_with("corona")) return "corona";
  if (key.starts_with("vray")) return "vray";
  return std::nullopt;
}

std::optional<std::string> renderer_from_file_name(std::string_view name) {
  const std::string key = letters_and_digits(name);
  const bool corona = key.find("corona") != std::string::npos;
  const bool vray = key.find("vray") != std::string::npos;
  if (corona && !vray) return "corona";
  if (vray && !corona) return "vray";
  return std::nullopt;
}

std::optional<std::string> texture_relative_path(std::string_view path, std::string_view lower) {
  // The folders are the components before the last '/'; the deepest wins.
  std::size_t end = lower.rfind('/');
  while (end != std::string_view::npos && end > 0) {
    const std::size_t start = lower.rfind('/', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view folder = lower.substr(from, end - from);
    if (folder == "textures" || folder == "maps" || folder == "texture" || folder == "map" || folder == "dokular" ||
        folder == "doku")
      return std::string(path.substr(end + 1));
    if (start == std::string_view::npos) break;
    end = start;
  }
  return std::nullopt;
}

std::optional<std::string> image_kind_from_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.ends_with(".webp")) return "webp";
  if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return "jpg";
  if (lower.ends_with(".png")) return "png";
  return std::nullopt;
}

}  // namespace tarn
