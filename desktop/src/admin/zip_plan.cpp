#include "admin/zip_plan.hpp"

#include "core/unicode_text.hpp"
#include "exports/image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeverTextures[] = {".obj", ".mtl", ".fbx", ".txt", ".nfo", ".url"};

struct PlannedFile {
  fs::path path;
  std::string rel;  // below the working folder, '/' separated
};

std::string relative_path(const fs::path& file, const fs::path& work_dir) {
  std::string rel = file.lexically_relative(work_dir).generic_string();
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_thumbnail_name(std::string_view name) {
  const std::string stem = ascii_lower(fs::path(std::string(name)).stem().string());
  return stem == "thumb" || stem == "thumbnail";
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// A file by its path in the package below `root`, or by its file name alone
// when it lies outside: the checks are stored on the server for every
// administrator, and a path on this computer names its user's folders.
std::string package_name(const fs::path& file, const fs::path& root) {
  const fs::path rel = file.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return lossy_utf8(file.filename().string());
  return lossy_utf8(rel.generic_string());
}

UploadItem item(const fs::path& local, std::string key, std::string bucket) {
  return UploadItem{local, std::move(key), std::move(bucket), size_or_zero(local)};
}

}  // namespace

Result<std::vector<UploadItem>> plan_zip_uploads(const std::vector<fs::path>& files, const fs::path& work_dir,
                                                 std::string_view slug, std::string_view sku,
                                                 const std::map<std::string, std::string>& models,
                                                 const std::vector<std::string>& outside_images) {
  const std::string sku_key = ascii_lower(sku);
  const bool outside = !outside_images.empty();
  std::vector<PlannedFile> model_files, package_images, loose;
  std::vector<std::pair<fs::path, std::string>> textures;  // local file, path below its texture folder
  std::optional<fs::path> thumbnail;

  for (const auto& file : files) {
    const std::string rel = relative_path(file, work_dir);
    const std::string lower = ascii_lower(rel);
    if (lower.ends_with(".max")) {
      model_files.push_back({file, rel});
    } else if (lower.ends_with(".skp")) {
      continue;  // the SketchUp model is uploaded on its own
    } else if (auto texture = texture_relative_path(rel, lower)) {
      textures.emplace_back(file, std::move(*texture));
    } else if (outside) {
      if (std::none_of(std::begin(kNeverTextures), std::end(kNeverTextures),
                       [&](std::string_view ext) { return lower.ends_with(ext); }))
        loose.push_back({file, rel});
    } else if (image_kind_from_name(rel)) {
      if (is_thumbnail_name(file_name_of(rel))) thumbnail = file;
      else package_images.push_back({file, rel});
    }
  }

  std::vector<fs::path> product_images;
  if (outside) {
    // Loose files lie beside the model: their path is taken from its folder.
    std::string prefix;
    if (!model_files.empty())
      if (auto slash = model_files.front().rel.rfind('/'); slash != std::string::npos)
        prefix = model_files.front().rel.substr(0, slash + 1);
    for (const auto& f : loose)
      textures.emplace_back(f.path, !prefix.empty() && f.rel.starts_with(prefix) ? f.rel.substr(prefix.size()) : f.rel);
    for (const auto& image : outside_images) {
      if (!image_kind_from_name(image)) return fail(fmt::format("ürün görseli webp/jpg/png olmalı: {}", image));
      if (is_thumbnail_name(fs::path(image).filename().string())) thumbnail = fs::path(image);
      else product_images.emplace_back(image);
    }
  }

  if (model_files.empty()) return fail("ZIP içinde .max dosyası yok");
  if (model_files.size() > 2) return fail("ZIP içinde en fazla iki .max olabilir (Corona ve V-Ray)");
  std::vector<std::string> renderers;
  for (const auto& m : model_files) {
    auto chosen = models.find(m.rel);
    if (chosen == models.end()) return fail(fmt::format("{} için renderer seçin (Corona / V-Ray)", m.rel));
    if (chosen->second != "corona" && chosen->second != "vray") return fail(fmt::format("{}: renderer geçersiz", m.rel));
    if (std::find(renderers.begin(), renderers.end(), chosen->second) != renderers.end())
      return fail("İki model aynı renderer'a atanamaz");
    renderers.push_back(chosen->second);
  }

  if (!outside) {
    std::stable_sort(package_images.begin(), package_images.end(), [](const PlannedFile& a, const PlannedFile& b) {
      return ascii_lower(file_name_of(a.rel)) < ascii_lower(file_name_of(b.rel));
    });
    for (const auto& f : package_images) product_images.push_back(f.path);
  }
  if (product_images.empty()) return fail("ZIP içinde en az bir ürün görseli olmalı (webp/jpg/png)");
  if (product_images.size() > kMaxProductImages)
    return fail(fmt::format("en fazla {} görsel yüklenebilir — ZIP'te {} tane var", kMaxProductImages,
                            product_images.size()));

  std::vector<UploadItem> items;
  for (std::size_t i = 0; i < model_files.size(); ++i)
    items.push_back(item(model_files[i].path, fmt::format("{}/{}_{}.max", slug, sku_key, renderers[i]), "models"));
  const fs::path& thumb = thumbnail ? *thumbnail : product_images.front();
  items.push_back(item(thumb, fmt::format("{}/{}.{}", slug, sku_key, *image_kind_from_name(thumb.string())), "thumbs"));
  for (std::size_t i = 0; i < product_images.size(); ++i)
    items.push_back(item(product_images[i],
                         fmt::format("{}/{}/{:02}.{}", slug, sku_key, i + 1, *image_kind_from_name(product_images[i].string())),
                         "images"));
  for (const auto& [local, rel] : textures) items.push_back(item(local, fmt::format("{}/{}/{}", slug, sku_key, rel), "textures"));
  return items;
}

StaticCheckResult run_static_checks(const std::vector<UploadItem>& items, const ProductForm& form,
                                    const fs::path& package_root) {
  return run_static_checks(items, form, package_root,
                           [](const UploadItem& i) { return check_picture_file(i.local_path).has_value(); });
}

StaticCheckResult run_static_checks(const std::vector<UploadItem>& items, const ProductForm& form,
                                    const fs::path& package_root,
                                    const std::function<bool(const UploadItem&)>& picture_reads) {
  StaticCheckResult result;
  auto add = [&](std::string severity, std::string code, std::string message) {
    result.checks.push_back({std::move(severity), std::move(code), std::move(message)});
  };
  auto first_model = std::find_if(items.begin(), items.end(), [](const UploadItem& i) { return i.bucket == "models"; });
  if (first_model == items.end() || first_model->size == 0) add("blocker", "model_missing", ".max dosyası boş veya eksik");
  else if (first_model->size > kLargeModelBytes) add("warning", "model_large", "Model 1 GB sınırını aşıyor");

  if (std::none_of(items.begin(), items.end(), [](const UploadItem& i) { return i.bucket == "images"; }))
    add("blocker", "image_missing", "Ürün görseli yok");
  std::map<fs::path, bool> judged;  // picture file -> it reads
  for (const auto& i : items) {
    if (i.bucket != "images" && i.bucket != "thumbs") continue;
    auto [it, first] = judged.try_emplace(i.local_path, true);
    if (first) {
      it->second = picture_reads(i);
      if (!it->second)
        add("blocker", "image_invalid", fmt::format("Görsel okunamadı: {}", package_name(i.local_path, package_root)));
    }
    if (!it->second) result.unreadable_pictures.push_back(i.key);
  }

  std::set<std::string> seen;
  bool any_texture = false;
  for (const auto& i : items) {
    if (i.bucket != "textures") continue;
    any_texture = true;
    if (i.size == 0) add("blocker", "texture_empty", fmt::format("Doku dosyası boş: {}", i.key));
    const std::string name = ascii_lower(i.local_path.filename().string());
    if (!seen.insert(name).second)
      add("warning", "texture_name_duplicate", fmt::format("Aynı dosya adı birden çok dokuda var: {}", name));
  }
  if (!any_texture)
    add("warning", "texture_none", "ZIP içinde doku klasörü yok; gömülü materyaller MaxScript kontrolünde doğrulanmalı");
  if (!form.poly_count) add("warning", "polygon_unknown", "Poligon bilgisi girilmedi");
  for (const auto* size : {&form.w_cm, &form.d_cm, &form.h_cm}) {
    if (*size && !(std::isfinite(**size) && **size > 0)) {
      add("blocker", "dimensions_invalid", "Ölçüler geçersiz");
      break;
    }
  }

  settle_static_checks(result, false);
  return result;
}

void settle_static_checks(StaticCheckResult& result, bool polygon_count_kept) {
  if (polygon_count_kept)
    std::erase_if(result.checks, [](const StaticCheck& c) { return c.code == "polygon_unknown"; });
  const auto has = [&](std::string_view severity) {
    return std::any_of(result.checks.begin(), result.checks.end(),
                       [&](const StaticCheck& c) { return c.severity == severity; });
  };
  if (has("blocker")) result.status = "blocked", result.score = 0;
  else if (has("warning")) result.status = "warning", result.score = 75;
  else result.status = "healthy", result.score = 100;
}

OJson static_check_json(const StaticCheck& check) {
  OJson o = OJson::object();
  o["code"] = check.code;
  o["message"] = check.message;
  o["severity"] = check.severity;
  return o;
}

OJson static_checks_json(const std::vector<StaticCheck>& checks) {
  OJson a = OJson::array();
  for (const auto& c : checks) a.push_back(static_check_json(c));
  return a;
}

}  // namespace tarn
