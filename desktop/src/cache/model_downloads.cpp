/*
 * Turns a product, and where one is given its variant, into files on disk: a 3ds Max model, a
 * SketchUp model or a folder of textures. A model request looks the product up in the local
 * catalogue, chooses the file, builds its path from checked names and answers from the cache when
 * the file there is usable. Otherwise it needs a signed-in session, takes a lease on the path,
 * looks in the cache again, asks the server for an address and downloads. Textures go the other
 * way round: the server's list comes first and then decides which files are wanted. The commands
 * at the end only unpack arguments and turn results into JSON.
 */
#include "cache/model_downloads.hpp"

#include "backend/backend.hpp"
#include "cache/cache.hpp"
#include "backend/usage_events.hpp"
#include "core/dispatcher.hpp"
#include "core/unicode_text.hpp"
#include "core/paths.hpp"
#include "core/safe_name.hpp"
#include "accounts/membership.hpp"
#include "accounts/session.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace tarn {

namespace {

// For answers only: file work stays with the `fs::path`, since text made from a name that is not
// valid UTF-8 need not lead back to the same file.
std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

// The names that make up a cache file's path, checked before they are
// joined to the cache folder.
Result<void> check_brand(const std::string& brand) {
  if (!is_safe_path_component(brand)) return fail(fmt::format("geçersiz marka adı: {}", debug_quote(brand)));
  return {};
}
Result<void> check_sku(const std::string& sku) {
  if (!is_safe_path_component(sku)) return fail(fmt::format("geçersiz SKU: {}", debug_quote(sku)));
  return {};
}

// Asks for an address and downloads it; when the download fails, asks once
// more and downloads the new address (resuming the side file). The second
// attempt's error is the one given.
template <class Address>
Result<void> download_with_one_retry(const DownloadLease& lease, Address&& address, AppHandle* events,
                                     const std::string& sku, const DownloadLimits& limits) {
  auto url = address();
  if (!url) return fail(url.error());
  auto first = download_resumable(lease, *url, events, sku, limits);
  // A file far larger than its row says, or a full disk, is not asked for
  // again.
  if (first || download_failure_is_final(first.error())) return first;
  // The lease stays held over both attempts, so the side file that the second one resumes is still
  // this call's.
  url = address();
  if (!url) return fail(url.error());
  return download_resumable(lease, *url, events, sku, limits);
}

// The size the catalogue row gives for the chosen 3ds Max model: the
// renderer's model of the variant or product, else the product's one model.
std::optional<double> declared_model_size(const Product& product, const ProductVariant* variant,
                                          const std::optional<std::string>& renderer) {
  // No size is given when the chosen renderer has no row, or when a variant's own model was chosen
  // without a renderer. The product's single size is not used for a variant, because it describes
  // another file.
  const ModelMap& models = variant ? variant->models : product.models;
  if (renderer) {
    auto it = models.find(*renderer);
    return it != models.end() ? it->second.size_mb : std::nullopt;
  }
  return variant ? std::nullopt : product.model_size_mb;
}

void record_download(const std::string& sku) { append_event_record(sku, "download", std::nullopt, std::nullopt); }

// The address of a model: the 3ds Max request (with a renderer) or the
// SketchUp one.
Result<ModelUrlResponse> request_max_model_url(AppState& state, const SignedIn& signed_in, std::string_view brand,
                                               const Json& body) {
  auto response = post_get_file_url(signed_in.config, signed_in.session.access_token, body);
  if (!response) return fail(response.error());
  // A refusal goes through `file_refusal_words` with the session and brand at hand; the text built
  // here, with the status in it, is passed along as its last argument.
  if (!response->success())
    return fail(file_refusal_words(state, signed_in.config, signed_in.session, brand, response->status,
                                   fmt::format("indirme linki alınamadı ({})", status_text(response->status))));
  return read_file_url_reply<ModelUrlResponse>(*response);
}

}  // namespace

// ---- 3ds Max models ------------------------------------------------------------

fs::path variant_model_path(const std::string& brand, const std::string& variant_id,
                            const std::optional<std::string>& renderer, const std::string& version) {
  // The SKU is not part of the name: a variant "7" with renderer "R" and version "2" gives
  // "variant_7_R_v2.max", and without a renderer "variant_7_v2.max". Renderer and version are both
  // in the name, so the files of two renderers or two versions lie side by side.
  const std::string name = renderer ? fmt::format("variant_{}_{}_v{}.max", variant_id, *renderer, version)
                                    : fmt::format("variant_{}_v{}.max", variant_id, version);
  return brand_models_dir(brand) / name;
}

fs::path product_model_path(const std::string& brand, const std::string& sku,
                            const std::optional<std::string>& renderer, const std::string& version) {
  return brand_models_dir(brand) / product_model_file_name(sku, renderer, version);
}

// The cache is looked at twice: once before the session is needed, so that a cached model is
// answered without signing in, and once under the lease, for a file that another call finished
// meanwhile. `product` and `variant` point into `found`, which therefore has to live as long as
// they are used.
Result<std::string> ensure_model(AppState& state, AppHandle* events, const std::string& brand, const std::string& sku,
                                 const std::string& version, const std::optional<std::string>& variant_id,
                                 const std::optional<std::string>& requested) {
  auto found = find_product_variant(brand, sku, variant_id);
  if (!found) return fail(found.error());
  const Product& product = found->product.product;
  // Only a variant with a model of its own changes which file is wanted.
  const ProductVariant* variant = found->variant && found->variant->has_own_model() ? &*found->variant : nullptr;
  auto renderer = choose_renderer(product, variant, requested);
  if (!renderer) return fail(renderer.error());
  // Only a variant's version is compared with the local catalogue. A product's version is taken as
  // the caller gave it, and the server's reply later settles which version is stored.
  if (variant && variant->model_version != version) return fail("Varyant modeli sürümü güncel değil");
  if (auto ok = check_brand(brand); !ok) return fail(ok.error());
  if (auto ok = check_sku(sku); !ok) return fail(ok.error());
  // The version becomes part of the file name, so it is checked before a path is built from it.
  if (!is_safe_name_part(version)) return fail("Model sürümü geçersiz");
  const fs::path target =
      variant ? variant_model_path(brand, variant->id, *renderer, version) : product_model_path(brand, sku, *renderer, version);
  // The sizes the catalogue row allows for this version's file.
  DownloadLimits limits;
  const auto declared = declared_model_size(product, variant, *renderer);
  limits.max_bytes = declared_size_bound(declared);
  limits.min_bytes = declared_size_floor(declared);
  // This early answer neither records a download nor changes the file's times; the later answers
  // under the lease do both.
  if (cache_file_usable(target, limits)) return path_text(target);

  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  // One download of this file at a time; a call that waited finds the file.
  std::optional<DownloadLease> lease(std::in_place, target);
  auto answer_cached = [&](const fs::path& file) {
    (void)::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
    record_download(sku);
    return path_text(file);
  };
  if (cache_file_usable(target, limits)) return answer_cached(target);

  Json body = Json::object();
  body["index"] = 0;
  body["kind"] = "model";
  body["renderer"] = *renderer ? Json(**renderer) : Json(nullptr);
  body["sku"] = sku;
  // A variant without a model of its own was already reduced to null above, so the request asks
  // for the product's file, matching the path chosen for it.
  body["variant_id"] = variant ? Json(variant->id) : Json(nullptr);
  auto address = [&]() -> Result<ModelUrlResponse> {
    auto reply = request_max_model_url(state, *signed_in, brand, body);
    if (!reply) return fail(reply.error());
    // With a renderer chosen, the reply has to name that same one. The file is stored under the
    // renderer's name, so another renderer's model would otherwise be kept and answered under the
    // wrong name. With none chosen, the reply's renderer is not looked at.
    if (*renderer) {
      if (!reply->renderer) return fail("sunucu renderer seçimini desteklemiyor — get-file-url güncellenmeli");
      if (*reply->renderer != **renderer)
        return fail(fmt::format("sunucu {} yerine {} modelini döndürdü", **renderer, *reply->renderer));
    }
    return reply;
  };
  // The first address is asked for apart from the download, because the reply's version decides
  // the file name, the lease and the size limits that the download needs.
  auto first = address();
  if (!first) return fail(first.error());
  // A file is stored under the version it holds: when the server serves
  // another version than the one asked for, the file is named and answered
  // as that version (a server that names none serves the one asked for).
  const std::string served = first->version.value_or(version);
  // The served version comes from the server and goes into a file name too, so it passes the same
  // check as the caller's.
  if (!is_safe_name_part(served)) return fail("Model sürümü geçersiz");
  fs::path file = target;
  if (served != version) {
    // The row's size is another version's: only its generous bound holds.
    limits.min_bytes.reset();
    file = variant ? variant_model_path(brand, variant->id, *renderer, served)
                   : product_model_path(brand, sku, *renderer, served);
    // The old lease is given up before the next is taken, so this call holds one at a time. The
    // cache is then checked again, as the served version may already be there.
    lease.reset();
    lease.emplace(file);
    if (cache_file_usable(file, limits)) return answer_cached(file);
  }
  auto fetched = download_resumable(*lease, first->url, events, sku, limits);
  if (!fetched && !download_failure_is_final(fetched.error())) {
    auto again = address();
    if (!again) return fail(again.error());
    // The name, lease and limits belong to the version served first. If version 3 was asked for
    // and 4 was served, a second reply that says 5, or names none and so counts as 3, is refused
    // instead of being resumed into version 4's file.
    if (again->version.value_or(version) != served)
      return fail("sunucudaki model indirme sırasında değişti — yeniden deneyin");
    fetched = download_resumable(*lease, again->url, events, sku, limits);
  }
  if (!fetched) return fail(fetched.error());
  log_info(fmt::format("indirildi: {} v{} ({})", sku, served, *renderer ? **renderer : std::string("tek model")));
  evict_models_lru(file);
  record_download(sku);
  return path_text(file);
}

// ---- SketchUp models ---------------------------------------------------------------

Result<ProductAndVariant> find_product_variant(const std::string& brand, const std::string& sku,
                                               const std::optional<std::string>& variant_id) {
  // The id is checked as a UUID before the lookup. As the variant found has exactly this id,
  // callers can put it into a path without checking it again. An inactive variant counts as not
  // found.
  if (variant_id && !is_uuid(*variant_id)) return fail("Varyant kimliği geçersiz");
  auto local = find_local_product(brand, sku);
  if (!local) return fail(local.error());
  ProductAndVariant out{std::move(*local), std::nullopt};
  if (variant_id) {
    for (const auto& v : out.product.product.product_variants)
      if (v.id == *variant_id && v.is_active) {
        out.variant = v;
        break;
      }
    if (!out.variant) return fail("Varyant güncel katalogda kullanılamıyor");
  }
  return out;
}

// The variant's own model goes before the product's. `own` is true only when `variant` is not
// null; the caller relies on that when it reads the variant's id for the file name, and it also
// uses `own` to tell whether the product's file stands in.
std::optional<SketchupChoice> choose_sketchup_model(const Product& product, const ProductVariant* variant) {
  if (variant)
    if (auto it = variant->host_models.find("sketchup"); it != variant->host_models.end())
      return SketchupChoice{it->second, true};
  if (auto it = product.host_models.find("sketchup"); it != product.host_models.end())
    return SketchupChoice{it->second, false};
  return std::nullopt;
}

fs::path sketchup_model_path(const std::string& brand, const std::string& sku,
                             const std::optional<std::string>& variant_id, const std::string& version) {
  // SKU "A12" with version "3" gives "A12_sketchup_v3.skp". The part up to "_sketchup_v" is what
  // the removal of older versions matches on, so the two have to change together.
  const std::string name = variant_id ? fmt::format("variant_{}_sketchup_v{}.skp", *variant_id, version)
                                      : fmt::format("{}_sketchup_v{}.skp", sku, version);
  return brand_models_dir(brand) / name;
}

namespace {

Result<std::string> request_sketchup_url(AppState& state, const SignedIn& signed_in, std::string_view brand,
                                         const Json& body, const std::string& version) {
  auto response = post_get_file_url(signed_in.config, signed_in.session.access_token, body);
  if (!response) return fail(response.error());
  if (!response->success())
    return fail(file_refusal_words(state, signed_in.config, signed_in.session, brand, response->status,
                                   response->status == 404
                                       ? "Bu ürünün SketchUp modeli sunucuda bulunamadı — kataloğu yenileyin"
                                       : fmt::format("indirme linki alınamadı ({})", status_text(response->status))));
  // Read loosely first: a reply without `host` is an older function.
  auto value = response_json_value(*response);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail(unreadable_answer("get-file-url", "JSON nesnesi değil"));
  auto host = value->find("host");
  if (host == value->end() || !host->is_string() || host->get<std::string>() != "sketchup")
    return fail("sunucu SketchUp modellerini desteklemiyor — get-file-url güncellenmeli");
  auto given = value->find("version");
  // The version must be exactly the catalogue's, unlike for 3ds Max models, where another version
  // is stored under its own name. Here the path and the size limits were already fixed from the
  // catalogue row.
  if (given == value->end() || !given->is_string() || given->get<std::string>() != version)
    return fail("SketchUp modeli güncellenmiş — kataloğu yenileyip yeniden deneyin");
  auto reply = read_file_url_reply<SkpUrlResponse>(*response);
  if (!reply) return fail(reply.error());
  return reply->url;
}

// Deletes the older versions of a just downloaded SketchUp model: the other
// `.skp` files of the folder whose names share its prefix up to
// "_sketchup_v", among those the downloads wrote.
void remove_older_sketchup_versions(const fs::path& fresh) {
  const std::string name = fresh.filename().string();
  const auto cut = name.rfind("_sketchup_v");
  if (cut == std::string::npos) return;
  // 11 is the length of "_sketchup_v". For "A12_sketchup_v4.skp" the prefix is "A12_sketchup_v",
  // which matches "A12_sketchup_v3.skp" but not "A123_sketchup_v3.skp".
  const std::string prefix = name.substr(0, cut + 11);
  const auto noted = cache_file_set();
  std::error_code ec;
  fs::directory_iterator it(fresh.parent_path(), ec), end;
  if (ec) return;
  // The error-code forms keep a folder that cannot be read from throwing. Clearing up is optional
  // here: on an error the loop ends and the older files stay.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string other = it->path().filename().string();
    if (other == name || !other.starts_with(prefix) || !other.ends_with(".skp")) continue;
    (void)delete_cache_file(noted, it->path());
  }
}

}  // namespace

Result<OJson> ensure_sketchup_model(AppState& state, AppHandle* events, const std::string& brand,
                                    const std::string& sku, const std::optional<std::string>& variant_id) {
  auto found = find_product_variant(brand, sku, variant_id);
  if (!found) return fail(found.error());
  const ProductVariant* variant = found->variant ? &*found->variant : nullptr;
  auto choice = choose_sketchup_model(found->product.product, variant);
  if (!choice) return fail("Bu ürünün SketchUp modeli yok");
  const std::string& version = choice->model.version;
  if (auto ok = check_brand(brand); !ok) return fail(ok.error());
  // The SKU is checked only when it goes into the file name; a variant's own file is named by its
  // id.
  if (!choice->own)
    if (auto ok = check_sku(sku); !ok) return fail(ok.error());
  if (!is_safe_name_part(version)) return fail("SketchUp modeli sürümü geçersiz");
  const fs::path target =
      sketchup_model_path(brand, sku, choice->own ? std::optional<std::string>(variant->id) : std::nullopt, version);
  DownloadLimits limits;
  limits.max_bytes = declared_size_bound(choice->model.size_mb);
  limits.min_bytes = declared_size_floor(choice->model.size_mb);
  auto reply = [&](bool downloaded) {
    OJson out = OJson::object();
    out["downloaded"] = downloaded;
    // True only when a variant was asked for and the product's model is given in its place;
    // without a variant it is false.
    out["from_product"] = variant != nullptr && !choice->own;
    out["path"] = path_text(target);
    return out;
  };
  if (cache_file_usable(target, limits)) return reply(false);

  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  DownloadLease lease(target);
  // A call that waited for another's download skips this block, yet it still records the download
  // and answers `downloaded` as true.
  if (!cache_file_usable(target, limits)) {
    Json body = Json::object();
    body["host"] = "sketchup";
    body["kind"] = "model";
    body["sku"] = sku;
    body["variant_id"] = variant_id ? Json(*variant_id) : Json(nullptr);
    auto address = [&] { return request_sketchup_url(state, *signed_in, brand, body, version); };
    if (auto fetched = download_with_one_retry(lease, address, events, sku, limits); !fetched)
      return fail(fetched.error());
    // Runs only after the new file has arrived, so a failed download leaves the older version in
    // place.
    remove_older_sketchup_versions(target);
    log_info(fmt::format("indirildi: {} SketchUp v{}", sku, version));
    evict_models_lru(target);
  }
  record_download(sku);
  return reply(true);
}

// ---- textures ----------------------------------------------------------------------

fs::path product_textures_dir(const std::string& brand, const std::string& sku) {
  // The SKU is lowered, so spellings that differ only in ASCII case share one folder. The caller
  // checks the lowered form for the same reason: that is the name joined to the path.
  return textures_dir() / brand / ascii_lower(sku);
}

fs::path variant_textures_dir(const std::string& brand, const std::string& variant_id) {
  return textures_dir() / brand / "variants" / variant_id;
}

bool is_safe_texture_path(std::string_view path) {
  if (path.empty()) return true;
  if (path.front() == '/' || path.front() == '\\') return false;
  // A drive ("C:") or any other prefix before the first separator.
  const auto first_sep = path.find_first_of("/\\");
  // Without a separator the whole path is searched. "C:/a.png" and "C:a.png" are refused here,
  // while a colon after the first separator, as in "maps/a:b.png", passes this test.
  if (path.substr(0, first_sep).find(':') != std::string_view::npos) return false;
  for (char c : path) {
    // Where `char` is signed, the bytes of a UTF-8 letter are negative and would count as below
    // 0x20. The cast keeps such names from being refused as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  // Goes part by part, with both slashes as separators. "a/../b" gives "a" and then "..", which is
  // refused; "a/b..c" passes, since only a whole part of two dots climbs a folder. After a
  // trailing slash `start` equals the size, the last part is empty and the loop ends.
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto sep = path.find_first_of("/\\", start);
    const auto part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part == "..") return false;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return true;
}

namespace {

bool is_texture_set_name(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The server is asked on each call, even when all files are cached, because only its list tells
// which files belong to the set. The files are fetched one after another and the first failed
// download ends the call; those already stored are kept and skipped next time.
Result<std::optional<std::string>> ensure_textures(AppState& state, const std::string& brand, const std::string& sku,
                                                   const std::optional<std::string>& variant_id) {
  auto found = find_product_variant(brand, sku, variant_id);
  if (!found) return fail(found.error());
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  // A variant without textures of its own uses the product's: the request then carries a null
  // variant id and the files go into the product's folder.
  const ProductVariant* owner =
      found->variant && found->variant->texture_path ? &*found->variant : nullptr;

  Json body = Json::object();
  body["kind"] = "textures";
  body["sku"] = sku;
  body["variant_id"] = owner ? Json(owner->id) : Json(nullptr);
  auto response = post_get_file_url(signed_in->config, signed_in->session.access_token, body);
  if (!response) return fail(response.error());
  if (!response->success()) return fail(fmt::format("doku listesi alınamadı ({})", status_text(response->status)));
  auto list = read_file_url_reply<TextureList>(*response);
  if (!list) return fail(list.error());
  // An empty list is not an error: the empty optional reaches the page as null, and no folder is
  // made.
  if (list->files.empty()) return std::optional<std::string>();

  if (auto ok = check_brand(brand); !ok) return fail(ok.error());
  fs::path folder;
  if (owner) {
    // Each named set of a variant gets its own folder, so files of a new version do not mix with
    // an older one's. A reply without a version uses the folder "inherited".
    const std::string set = list->texture_version.value_or("inherited");
    if (!is_texture_set_name(set)) return fail("Doku sürümü geçersiz");
    folder = variant_textures_dir(brand, owner->id) / set;
  } else {
    if (auto ok = check_sku(ascii_lower(sku)); !ok) return fail(ok.error());
    folder = product_textures_dir(brand, sku);
  }
  std::error_code ec;
  // Folders that already exist are not an error here, so repeated calls pass.
  fs::create_directories(folder, ec);
  if (ec) return fail(system_error_text(ec));

  int downloaded = 0;
  for (const auto& file : list->files) {
    if (!is_safe_texture_path(file.path)) {
      log_error(fmt::format("doku yolu reddedildi: {}", file.path));
      // A refused path costs only that one file; the rest of the list is still fetched.
      continue;
    }
    const fs::path target = folder / file.path;
    if (cache_file_usable(target)) continue;
    if (auto r = download_resumable(file.url, target, nullptr, sku); !r) return fail(r.error());
    ++downloaded;
  }
  if (downloaded > 0) log_info(fmt::format("doku indirildi: {} · {} dosya", sku, downloaded));
  return std::optional<std::string>(path_text(folder));
}

// ---- commands ----------------------------------------------------------------------

void register_model_download_commands(Dispatcher& d) {
  d.attach("ensure_model", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto path = ensure_model(ctx.state, ctx.handle.get(), args.text("brand"), args.text("sku"), args.text("version"),
                             args.opt_text("variantId"), args.opt_text("renderer"));
    if (!path) return fail(path.error());
    return OJson(*path);
  });
  d.attach("ensure_sketchup_model", [](CallContext& ctx, const Args& args) -> CommandResult {
    return ensure_sketchup_model(ctx.state, ctx.handle.get(), args.text("brand"), args.text("sku"),
                                 args.opt_text("variantId"));
  });
  d.attach("ensure_textures", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto folder = ensure_textures(ctx.state, args.text("brand"), args.text("sku"), args.opt_text("variantId"));
    if (!folder) return fail(folder.error());
    // Null tells the page that there are no textures, as distinct from a failure, which is
    // returned as an error above.
    return *folder ? OJson(**folder) : OJson(nullptr);
  });
}

}  // namespace tarn
