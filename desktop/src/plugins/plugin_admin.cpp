#include "plugins/plugin_admin.hpp"

#include "backend/write_keys.hpp"

#include "accounts/session.hpp"
#include "admin/admin.hpp"
#include "backend/backend.hpp"
#include "backend/storage.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"
#include "exports/image.hpp"
#include "plugins/catalog.hpp"
#include "plugins/package_files.hpp"
#include "plugins/package_inspection.hpp"
#include "plugins/video_links.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace tarn {

namespace {

constexpr std::size_t kMaxTags = 12;
constexpr std::size_t kMaxMediaBytes = 5'242'880;
// The plug-in card's icon: the screen asks for a square of at least 256 px.
constexpr int kPluginIconMinSide = 256;

enum class MediaUse { Icon, Screenshot };
constexpr std::uint16_t kRangeFirst = 2020;
constexpr std::uint16_t kRangeLast = 2100;
constexpr std::string_view kMediaBucket = "plugin-media";
constexpr std::string_view kPackageBucket = "plugins";

const std::string kAdminPluginsPath =
    fmt::format("plugins?select={},plugin_versions({},sha256)&order=created_at.desc,id.asc", kPluginColumns, kPluginVersionColumns);
constexpr std::string_view kAdminCollectionsPath =
    "plugin_collections?select=id,title,subtitle,sort_order,is_active,plugin_collection_items(plugin_id,sort_order)"
    "&order=sort_order.asc,id.asc";

// The administrator role first, then the configuration and a fresh session.
Result<std::pair<BackendConfig, Session>> admin_backend(AppState& state) {
  if (auto admin = require_admin(state); !admin) return fail(admin.error());
  return backend_and_session(state);
}

// The content type of an image extension (lower case), or empty.
std::string_view media_content_type(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  return {};
}

bool has_white_space(std::string_view text) {
  const std::u32string chars = utf8_to_scalars(text);
  return std::any_of(chars.begin(), chars.end(), is_unicode_space);
}

// A write answered with no row although it named one by id: the row is
// gone (or out of this user's reach), and nothing was written.
bool is_empty_rows(const OJson& value) { return value.is_array() && value.empty(); }

// ---- list ----

Result<OJson> admin_list(AppState& state) {
  auto backend = admin_backend(state);
  if (!backend) return fail(backend.error());
  const BackendConfig config = backend->first;
  return retry_after_unauthorized(state, [&]() -> Result<OJson> {
    // After a forced refresh this reads the new token.
    auto session = ensure_fresh_session(state);
    if (!session) return fail(session.error());
    auto plugins = rest_get_json(config, session->access_token, kAdminPluginsPath, "eklentiler alınamadı");
    if (!plugins) return fail(plugins.error());
    auto collections =
        rest_get_json(config, session->access_token, kAdminCollectionsPath, "vitrin koleksiyonları alınamadı");
    if (!collections) return fail(collections.error());
    OJson out = OJson::object();
    out["plugins"] = std::move(*plugins);
    out["collections"] = std::move(*collections);
    return out;
  });
}

// ---- save ----

// Where a write whose outcome is not known can be seen.
constexpr std::string_view kSeeVersions = "Eklentinin sürüm listesinden bakabilirsiniz";
constexpr std::string_view kSeeShowcase = "Vitrin koleksiyonları listesinden bakabilirsiniz";

Result<OJson> admin_save(AppState& state, const PluginForm& form) {
  auto backend = admin_backend(state);
  if (!backend) return fail(backend.error());
  const auto& [config, session] = *backend;
  auto row = plugin_row(form);
  if (!row) return fail(row.error());
  const std::string slug = (*row)["slug"].get<std::string>();

  Result<HttpResponse> response = fail(std::string());
  if (!form.id) {
    (*row)["created_by"] = session.user_id;
    // A slug names one plug-in: a plug-in of this slug made since the first
    // send began is the one that send made. A create whose answer was lost
    // (also the user's press before, whose outcome was not known) is
    // settled by reading it, and sent again only when it is not there.
    const OJson body = to_ordered(*row);
    auto pending = begin_pending_write(state, session.user_id, "plugin_admin_save", body);
    if (!pending) return fail(pending.error());
    auto look = [&]() -> FoundWrite {
      auto rows = rest_get_json(config, session.access_token,
                                fmt::format("plugins?select=*&slug={}&created_at={}&order=id.asc", form_encode("eq." + slug),
                                            form_encode("gte." + made_since_stamp(state, *pending))),
                                "eklentiler alınamadı");
      if (!rows) return fail(rows.error());
      if (rows->is_array() && !rows->empty() && (*rows)[0].is_object()) return std::optional<OJson>((*rows)[0]);
      return std::optional<OJson>();
    };
    auto sent = send_create_settled(
        state, *pending, with_json_body(with_rows_back(postgrest_request("POST", config, session.access_token, "plugins")), body),
        look, "eklenti");
    if (sent.unknown())
      return fail(outcome_unknown_text("Eklenti kaydının", "eklenti kaydedilmiş",
                                       "Eklenti listesinden bakabilirsiniz"));
    if (sent.found) return std::move(*sent.found);
    response = std::move(*sent.answer);
  } else {
    if (!is_uuid(*form.id)) return fail("eklenti kimliği geçersiz");
    // An update sets the row: sent again when its answer was lost.
    response = send_repeatable(with_json_body(
        with_rows_back(postgrest_request("PATCH", config, session.access_token, fmt::format("plugins?id=eq.{}", *form.id))),
        *row));
    if (outcome_open(response))
      return fail(outcome_unknown_text("Eklenti kaydının", "değişiklik kaydedilmiş",
                                       "Eklenti listesinden bakabilirsiniz"));
  }
  if (!response) return fail(network_error_text(response.error()));
  if (response->status == 409) return fail(fmt::format("'{}' kısa adı başka bir eklentide kullanılıyor", slug));
  auto saved = read_saved_row(*response, "eklenti kaydedilemedi");
  if (!saved) return saved;
  // An update that reached no row saved nothing: the plug-in is gone.
  if (form.id && is_empty_rows(*saved)) return fail("eklenti bulunamadı (silinmiş olabilir)");
  return saved;
}

// ---- version upload ----

// Checks the upload against the plug-in as stored, before any byte is sent:
// the slug names the storage folder, so it must be the plug-in's own, and a
// version number the plug-in already has must not reach storage, where its
// package would replace the one its row describes.
// A version stored with the same package (the same digest) is this upload
// done already, by a send whose answer was lost: it is answered, not refused.
Result<std::optional<OJson>> check_upload_target(const BackendConfig& config, const Session& session,
                                                 const VersionUpload& input, std::string_view sha256) {
  auto rows = rest_get_json(config, session.access_token,
                            fmt::format("plugins?select=slug,plugin_versions(*)&id=eq.{}", input.plugin_id),
                            "eklenti alınamadı");
  if (!rows) return fail(rows.error());
  if (!rows->is_array() || rows->empty() || !(*rows)[0].is_object()) return fail("eklenti kimliği geçersiz");
  const OJson& plugin = (*rows)[0];
  auto slug = plugin.find("slug");
  if (slug == plugin.end() || !slug->is_string() || slug->get<std::string>() != input.slug)
    return fail("eklenti kimliği geçersiz");
  auto versions = plugin.find("plugin_versions");
  if (versions != plugin.end() && versions->is_array())
    for (const auto& v : *versions)
      if (v.is_object() && v.value("version", OJson()) == OJson(input.version)) {
        if (v.value("sha256", OJson()) == OJson(std::string(sha256))) return std::optional<OJson>(v);
        return fail(fmt::format("{} sürümü bu eklenti için zaten var", input.version));
      }
  return std::optional<OJson>();
}

Result<OJson> admin_upload_version(AppState& state, const VersionUpload& input) {
  auto backend = admin_backend(state);
  if (!backend) return fail(backend.error());
  const auto& [config, session] = *backend;
  if (!is_uuid(input.plugin_id) || !is_valid_slug(input.slug)) return fail("eklenti kimliği geçersiz");
  if (!is_valid_plugin_version(input.version)) return fail("sürüm numarası 1.2.3 biçiminde olmalı");
  if (!(kRangeFirst <= input.max_min && input.max_min <= input.max_max && input.max_max <= kRangeLast))
    return fail("3ds Max sürüm aralığı geçersiz");
  if (auto valid = validate_plugin_manifest(input.manifest); !valid) return fail(valid.error());

  const std::filesystem::path zip_path(input.zip_path);
  auto names = list_package_files(zip_path);
  if (!names) return fail(names.error());
  if (auto denied = find_denied_files(*names); !denied.empty())
    return fail(fmt::format("paket izin verilmeyen dosyalar içeriyor: {}", fmt::join(denied, ", ")));
  for (const auto& entry : input.manifest.entry)
    if (std::find(names->begin(), names->end(), entry) == names->end())
      return fail(fmt::format("giriş script'i pakette yok: {}", entry));
  auto digest = package_digest(zip_path);
  if (!digest) return fail(digest.error());
  const auto& [sha256, size] = *digest;
  if (size < 1 || size > kMaxPackageBytes) return fail("paket boyutu geçersiz (en fazla 200 MB)");

  auto target = check_upload_target(config, session, input, sha256);
  if (!target) return fail(target.error());
  if (*target) {
    log_info(fmt::format("eklenti sürümü zaten yüklenmiş: {} {}", input.slug, input.version));
    return **target;
  }

  // Packages may exceed the direct upload limit of other uploads: it is not
  // applied here.
  const UploadItem item{zip_path, plugin_package_path(input.slug, input.version), std::string(kPackageBucket), size};
  auto multipart = probe_create_upload(config, session.access_token);
  if (!multipart) return fail(multipart.error());
  auto uploaded = *multipart ? upload_multipart(config, session.access_token, item)
                             : upload_storage_object(config, session.access_token, item);
  if (!uploaded) return fail(uploaded.error());

  // A plug-in holds a version number once: a version of this number with
  // this package is the one a send made. A row whose answer was lost (also
  // the user's upload before, whose outcome was not known) is settled by
  // reading the plug-in's versions, and sent again only when it is not there.
  const OJson version = to_ordered(version_row(input, sha256, size, session.user_id));
  auto pending = begin_pending_write(state, session.user_id, "plugin_admin_upload_version", version);
  if (!pending) return fail(pending.error());
  auto look = [&]() -> FoundWrite { return check_upload_target(config, session, input, sha256); };
  auto sent = send_create_settled(
      state, *pending,
      with_json_body(with_rows_back(postgrest_request("POST", config, session.access_token, "plugin_versions")), version),
      look, "eklenti sürümü");
  if (sent.unknown())
    return fail(outcome_unknown_text("Sürüm kaydının", "sürüm kaydedilmiş",
                                     "Eklentinin sürümlerine bakabilir ya da aynı paketi yeniden yükleyebilirsiniz"));
  if (sent.found) {
    log_info(fmt::format("eklenti sürümü yüklendi: {} {}", input.slug, input.version));
    return std::move(*sent.found);
  }
  auto& response = *sent.answer;
  if (!response) return fail(network_error_text(response.error()));
  if (response->status == 409) return fail(fmt::format("{} sürümü bu eklenti için zaten var", input.version));
  auto saved = read_saved_row(*response, "sürüm kaydedilemedi");
  if (!saved) return saved;
  log_info(fmt::format("eklenti sürümü yüklendi: {} {}", input.slug, input.version));
  return saved;
}

// ---- version update and delete ----

Result<OJson> admin_version_update(AppState& state, const Args& args) {
  auto backend = admin_backend(state);
  if (!backend) return fail(backend.error());
  const auto& [config, session] = *backend;
  const std::string id = args.text("id");
  if (!is_uuid(id)) return fail("sürüm kimliği geçersiz");
  const auto status = args.opt_text("status");
  if (status && *status != "published" && *status != "yanked" && *status != "draft") return fail("durum geçersiz");
  Json patch = Json::object();
  if (status) patch["status"] = *status;
  if (auto mandatory = args.opt_boolean("isMandatory")) patch["is_mandatory"] = *mandatory;
  if (auto changelog = args.opt_text("changelog")) {
    auto trimmed = trim_to_option(changelog);
    patch["changelog"] = trimmed ? Json(*trimmed) : Json(nullptr);
  }
  if (patch.empty()) return fail("değişiklik yok");
  // It sets values: sent again when its answer was lost.
  auto response = send_repeatable(with_json_body(
      with_rows_back(postgrest_request("PATCH", config, session.access_token, fmt::format("plugin_versions?id=eq.{}", id))),
      patch));
  if (outcome_open(response))
    return fail(outcome_unknown_text("Sürüm değişikliğinin", "değişiklik kaydedilmiş", kSeeVersions));
  if (!response) return fail(network_error_text(response.error()));
  auto saved = read_saved_row(*response, "sürüm güncellenemedi");
  if (!saved) return saved;
  // No row came back: nothing had this id, and nothing changed.
  if (is_empty_rows(*saved)) return fail("sürüm bulunamadı");
  return saved;
}

Result<OJson> admin_version_delete(AppState& state, const std::string& id) {
  auto backend = admin_backend(state);
  if (!backend) return fail(backend.error());
  const auto& [config, session] = *backend;
  if (!is_uuid(id)) return fail("sürüm kimliği geçersiz");
  // Only a draft matches: the backend deletes nothing else.
  // Deleting by id: sent again when its answer was lost; the second send
  // then finds nothing, which is the first one's doing.
  bool resent = false;
  auto response = send_repeatable(with_rows_back(postgrest_request(
                                      "DELETE", config, session.access_token,
                                      fmt::format("plugin_versions?id=eq.{}&status=eq.draft", id))),
                                  &resent);
  if (outcome_open(response))
    return fail(outcome_unknown_text("Sürümün silinmesinin", "sürüm silinmiş", kSeeVersions));
  if (!response) return fail(network_error_text(response.error()));
  if (!response->success()) return fail(format_rest_error("sürüm silinemedi", *response));
  auto rows = parse_json_strict(response->body);
  if (resent && rows && rows->is_array() && rows->empty()) return nullptr;
  if (!rows || !rows->is_array() || rows->empty()) return fail("yalnızca taslak sürümler silinebilir");
  return nullptr;
}

// ---- media ----

Result<PictureInfo> check_media_picture(std::string_view bytes, MediaUse use) {
  PictureLimits limits{.max_bytes = kMaxMediaBytes, .min_side = 1, .gif = true};
  if (use == MediaUse::Icon) limits.min_side = kPluginIconMinSide;
  auto picture = check_picture(bytes, limits);
  if (picture) return *picture;
  switch (picture.error().fault) {
    case PictureFault::TooLarge: return fail("görsel 5 MB'tan büyük olamaz");
    case PictureFault::NotPicture: return fail("görsel PNG, JPG, WEBP ya da GIF olmalı");
    case PictureFault::TooSmall:
      return fail(fmt::format("ikon çok küçük ({}×{} piksel); en az {}×{} piksel olmalı", picture.error().width,
                              picture.error().height, kPluginIconMinSide, kPluginIconMinSide));
    default: return fail(picture.error().text);
  }
}

Result<OJson> admin_upload_media(AppState& state, const std::string& slug, const std::string& file_path, MediaUse use) {
  auto backend = admin_backend(state);
  if (!backend) return fail(backend.error());
  const auto& [config, session] = *backend;
  if (!is_valid_slug(slug)) return fail("eklenti kısa adı geçersiz");
  std::string ext = lower_extension(file_path);
  if (media_content_type(ext).empty()) return fail("görsel PNG, JPG, WEBP ya da GIF olmalı");
  // The size is taken from the file's metadata first, so a large file is
  // refused without being loaded.
  int error = 0;
  auto bytes = read_chosen_file(file_path, kMaxMediaBytes, &error);
  if (!bytes) {
    if (error == EFBIG) return fail("görsel 5 MB'tan büyük olamaz");
    return fail(fmt::format("görsel okunamadı: {}", system_errno_text(error)));
  }
  // What is sent is what the content is: a picture, whole, of its own type.
  auto picture = check_media_picture(*bytes, use);
  if (!picture) return fail(picture.error());
  const std::string_view content_type = picture_kind_mime(picture->kind);
  if (media_content_type(ext) != content_type) ext = picture_kind_extension(picture->kind);
  const std::string path =
      fmt::format("{}/{}-{}.{}", slug, compact_stamp_millis(utc_now()).substr(0, 14), random_folder_name(), ext);
  HttpRequest req =
      http_request("POST", fmt::format("{}/storage/v1/object/{}/{}", config.supabase_url, kMediaBucket, path));
  req = with_header(with_bearer(with_apikey(std::move(req), config.supabase_anon_key), session.access_token),
                    "content-type", content_type);
  req.body = std::move(*bytes);
  // The path is this upload's own: sent again when its answer was lost, a
  // refusal as a duplicate says the first send stored it.
  bool resent = false;
  auto response = send_repeatable(req, &resent);
  if (outcome_open(response))
    return fail(outcome_unknown_text("Görsel yüklemesinin", "görsel yüklenmiş", "Görseli yeniden seçip yükleyebilirsiniz"));
  if (!response) return fail(network_error_text(response.error()));
  if (resent && response->status == 409) return OJson(path);
  if (!response->success())
    return fail(fmt::format("görsel yüklenemedi ({}): {}", status_text(response->status), utf8_lossy(response->body)));
  return OJson(path);
}

// ---- showcase collections ----

Result<OJson> admin_collection_save(AppState& state, const CollectionForm& form) {
  auto backend = admin_backend(state);
  if (!backend) return fail(backend.error());
  const auto& [config, session] = *backend;
  const std::string title = trim_whitespace(form.title);
  if (title.empty()) return fail("koleksiyon başlığı boş olamaz");
  if (!std::all_of(form.plugin_ids.begin(), form.plugin_ids.end(), [](const std::string& id) { return is_uuid(id); }))
    return fail("eklenti kimliği geçersiz");
  const auto subtitle = trim_to_option(form.subtitle);
  Json row = Json::object();
  row["title"] = title;
  row["subtitle"] = subtitle ? Json(*subtitle) : Json(nullptr);
  row["sort_order"] = form.sort_order;
  row["is_active"] = form.is_active;

  Result<HttpResponse> response = fail(std::string());
  std::optional<OJson> found;
  if (!form.id) {
    // A showcase collection carries nothing of its own beside its values: a
    // collection with these values that was not there before the first send
    // (and, when the form names plug-ins, without members yet: the members
    // are written only once the row's answer came) is the one that send
    // made. A create whose answer was lost (also the user's press before,
    // whose outcome was not known) is settled by reading the collections,
    // and sent again only when none is there.
    const OJson body = to_ordered(row);
    OJson content = body;
    content["plugin_ids"] = form.plugin_ids;
    auto pending = begin_pending_write(state, session.user_id, "plugin_admin_collection_save", content);
    if (!pending) return fail(pending.error());
    auto alike = [&]() -> Result<std::vector<OJson>> {
      auto rows = rest_get_json(config, session.access_token, kAdminCollectionsPath, "vitrin koleksiyonları alınamadı");
      if (!rows) return fail(rows.error());
      std::vector<OJson> out;
      if (!rows->is_array()) return out;
      for (const auto& r : *rows) {
        if (!r.is_object() || !r.contains("id") || !r["id"].is_string()) continue;
        bool same = true;
        for (const auto& [column, value] : body.items())
          same = same && to_generic(r.value(column, OJson())) == to_generic(value);
        const auto items = r.find("plugin_collection_items");
        const bool empty = items == r.end() || !items->is_array() || items->empty();
        if (same && (form.plugin_ids.empty() || empty)) out.push_back(r);
      }
      return out;
    };
    auto before = rows_there_before(state, *pending, [&]() -> Result<std::vector<std::string>> {
      auto now = alike();
      if (!now) return fail(now.error());
      std::vector<std::string> ids;
      for (const auto& r : *now) ids.push_back(r["id"].get<std::string>());
      return ids;
    });
    if (!before) {
      settle_pending_write(state, *pending);
      return fail(before.error());
    }
    auto look = [&]() -> FoundWrite {
      auto now = alike();
      if (!now) return fail(now.error());
      for (auto& r : *now)
        if (!before->contains(r["id"].get<std::string>())) {
          r.erase("plugin_collection_items");
          return std::optional<OJson>(std::move(r));
        }
      return std::optional<OJson>();
    };
    auto sent = send_create_settled(
        state, *pending,
        with_json_body(with_rows_back(postgrest_request("POST", config, session.access_token, "plugin_collections")),
                       body),
        look, "vitrin koleksiyonu");
    if (sent.unknown()) return fail(outcome_unknown_text("Koleksiyon kaydının", "koleksiyon kaydedilmiş", kSeeShowcase));
    if (sent.found) found = std::move(sent.found);
    else response = std::move(*sent.answer);
  } else {
    if (!is_uuid(*form.id)) return fail("koleksiyon kimliği geçersiz");
    // An update sets the row: sent again when its answer was lost.
    response = send_repeatable(with_json_body(
        with_rows_back(postgrest_request("PATCH", config, session.access_token,
                                         fmt::format("plugin_collections?id=eq.{}", *form.id))),
        row));
    if (outcome_open(response))
      return fail(outcome_unknown_text("Koleksiyon kaydının", "değişiklik kaydedilmiş", kSeeShowcase));
  }
  Result<OJson> saved = fail(std::string());
  if (found) {
    saved = std::move(*found);
  } else {
    if (!response) return fail(network_error_text(response.error()));
    saved = read_saved_row(*response, "koleksiyon kaydedilemedi");
    if (!saved) return saved;
  }
  const OJson* id = nullptr;
  if (saved->is_object())
    if (auto it = saved->find("id"); it != saved->end() && it->is_string()) id = &*it;
  if (!id) return fail("koleksiyon kimliği dönmedi");
  const std::string collection_id = id->get<std::string>();
  // The id came from the backend; it names a filter only as a UUID.
  if (!is_uuid(collection_id)) return fail("koleksiyon kimliği dönmedi");

  // The members are written as a whole (all removed, then the chosen ones
  // added): when an answer of the two was lost, both are sent once more.
  auto write_members = [&]() -> Result<bool> {
    auto cleared = send_repeatable(postgrest_request(
        "DELETE", config, session.access_token, fmt::format("plugin_collection_items?collection_id=eq.{}", collection_id)));
    if (outcome_open(cleared)) return true;
    if (!cleared) return fail(network_error_text(cleared.error()));
    if (!cleared->success()) return fail(format_rest_error("koleksiyon içeriği güncellenemedi", *cleared));
    if (form.plugin_ids.empty()) return false;
    auto inserted = with_json_body(postgrest_request("POST", config, session.access_token, "plugin_collection_items"),
                                   collection_item_rows(collection_id, form.plugin_ids))
                        .send_raw();
    if (outcome_open(inserted)) return true;
    if (!inserted) return fail(network_error_text(inserted.error()));
    if (!inserted->success()) return fail(format_rest_error("koleksiyon içeriği kaydedilemedi", *inserted));
    return false;
  };
  auto open = write_members();
  if (open && *open) {
    log_info(fmt::format("yanıtı alınamayan koleksiyon içeriği yeniden yazılıyor: {}", collection_id));
    open = write_members();
  }
  if (open && *open)
    return fail(outcome_unknown_text("Koleksiyon içeriğinin kaydının", "içerik kaydedilmiş", kSeeShowcase));
  if (!open) return fail(open.error());
  return saved;
}

Result<OJson> admin_collection_delete(AppState& state, const std::string& id) {
  auto backend = admin_backend(state);
  if (!backend) return fail(backend.error());
  const auto& [config, session] = *backend;
  if (!is_uuid(id)) return fail("koleksiyon kimliği geçersiz");
  // The backend deletes the collection's members with it.
  // Deleting by id: a second send finds nothing and changes nothing.
  auto response = send_repeatable(
      postgrest_request("DELETE", config, session.access_token, fmt::format("plugin_collections?id=eq.{}", id)));
  if (outcome_open(response))
    return fail(outcome_unknown_text("Koleksiyonun silinmesinin", "koleksiyon silinmiş", kSeeShowcase));
  if (!response) return fail(network_error_text(response.error()));
  if (!response->success()) return fail(format_rest_error("koleksiyon silinemedi", *response));
  return nullptr;
}

}  // namespace

// ---- rules ----

std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trim_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<std::string> clean_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    if (out.size() == kMaxTags) break;
    if (auto trimmed = trim_to_option(tag)) out.push_back(std::move(*trimmed));
  }
  return out;
}

bool is_plugin_media_path(std::string_view path, std::string_view slug) {
  return is_safe_relative_path(path) && path.size() > slug.size() && path.starts_with(slug) && path[slug.size()] == '/';
}

std::string plugin_package_path(std::string_view slug, std::string_view version) {
  return fmt::format("{}/{}/{}-{}.zip", slug, version, slug, version);
}

Json collection_item_rows(std::string_view collection_id, const std::vector<std::string>& plugin_ids) {
  Json rows = Json::array();
  std::set<std::string_view> seen;
  for (const auto& id : plugin_ids) {
    if (!seen.insert(id).second) continue;
    rows.push_back(Json{{"collection_id", std::string(collection_id)}, {"plugin_id", id}, {"sort_order", rows.size()}});
  }
  return rows;
}

Result<OJson> read_saved_row(const HttpResponse& response, std::string_view label) {
  if (!response.success()) return fail(format_rest_error(label, response));
  auto value = response_json_value(response);
  if (!value) return value;
  if (value->is_array() && !value->empty()) return OJson((*value)[0]);
  return value;
}

Result<Json> plugin_row(const PluginForm& form) {
  const std::string slug = trim_whitespace(form.slug);
  if (!is_valid_slug(slug)) return fail("kısa ad yalnızca küçük harf, rakam ve tire içerebilir (3–64 karakter)");
  const std::string name = trim_whitespace(form.name);
  if (name.empty()) return fail("eklenti adı boş olamaz");
  if (form.publisher_kind != "brivanelle" && form.publisher_kind != "third_party") return fail("yayıncı türü geçersiz");
  if (form.status != "draft" && form.status != "published" && form.status != "archived") return fail("durum geçersiz");
  const auto publisher_url = trim_to_option(form.publisher_url);
  if (publisher_url && (!publisher_url->starts_with("https://") || has_white_space(*publisher_url)))
    return fail("yayıncı bağlantısı https:// ile başlamalı");
  if (form.icon_path && !form.icon_path->empty() && !is_plugin_media_path(*form.icon_path, slug))
    return fail("görsel yolu geçersiz");
  for (const auto& shot : form.screenshots)
    if (!is_plugin_media_path(shot, slug)) return fail("görsel yolu geçersiz");
  std::optional<std::string> video;
  if (auto link = trim_to_option(form.video_url)) {
    auto id = youtube_id(*link);
    if (!id)
      return fail(fmt::format("video bağlantısı geçerli bir YouTube adresi değil (https://{}/watch?v=… ya da https://{}/…)",
                              kVideoWatchHost, kVideoShortDomain));
    video = video_watch_url(*id);
  }

  auto text_or_null = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
  Json row = Json::object();
  row["slug"] = slug;
  row["name"] = name;
  row["tagline"] = text_or_null(trim_to_option(form.tagline));
  row["description"] = text_or_null(trim_to_option(form.description));
  row["category"] = text_or_null(trim_to_option(form.category));
  row["tags"] = clean_tags(form.tags);
  row["publisher_kind"] = form.publisher_kind;
  row["publisher_name"] = trim_whitespace(form.publisher_name);
  row["publisher_url"] = text_or_null(publisher_url);
  row["icon_path"] = text_or_null(trim_to_option(form.icon_path));
  row["screenshots"] = form.screenshots;
  row["video_url"] = text_or_null(video);
  row["status"] = form.status;
  return row;
}

Json version_row(const VersionUpload& input, std::string_view sha256, std::uint64_t size, std::string_view user_id) {
  const auto changelog = trim_to_option(input.changelog);
  Json row = Json::object();
  row["plugin_id"] = input.plugin_id;
  row["version"] = input.version;
  row["package_path"] = plugin_package_path(input.slug, input.version);
  row["package_size"] = size;
  row["sha256"] = sha256;
  row["manifest"] = to_generic(record::encode(input.manifest));
  row["max_min"] = input.max_min;
  row["max_max"] = input.max_max;
  row["changelog"] = changelog ? Json(*changelog) : Json(nullptr);
  row["is_mandatory"] = input.is_mandatory;
  row["status"] = input.publish ? "published" : "draft";
  row["created_by"] = user_id;
  return row;
}

// ---- commands ----

void register_plugin_admin_commands(Dispatcher& d) {
  d.attach("plugin_admin_inspect", [](CallContext& ctx, const Args& args) -> CommandResult {
    const std::filesystem::path zip_path(args.text("zipPath"));
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    auto report = ctx.runtime.run_blocking([zip_path] { return inspect_plugin_package(zip_path); });
    if (!report) return fail(report.error());
    return package_inspection_json(*report);
  });
  d.attach("plugin_admin_list", [](CallContext& ctx, const Args&) -> CommandResult { return admin_list(ctx.state); });
  d.attach("plugin_admin_save", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto form = args.decode<PluginForm>("form");
    if (!form) return fail(form.error());
    return admin_save(ctx.state, *form);
  });
  d.attach("plugin_admin_upload_version", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto input = args.decode<VersionUpload>("input");
    if (!input) return fail(input.error());
    return admin_upload_version(ctx.state, *input);
  });
  d.attach("plugin_admin_version_update", [](CallContext& ctx, const Args& args) -> CommandResult {
    return admin_version_update(ctx.state, args);
  });
  d.attach("plugin_admin_version_delete", [](CallContext& ctx, const Args& args) -> CommandResult {
    return admin_version_delete(ctx.state, args.text("id"));
  });
  d.attach("plugin_admin_upload_media", [](CallContext& ctx, const Args& args) -> CommandResult {
    const auto use = args.opt_text("use");
    if (use && *use != "icon" && *use != "screenshot") return fail("görsel kullanımı geçersiz");
    return admin_upload_media(ctx.state, args.text("slug"), args.text("filePath"),
                              use == "icon" ? MediaUse::Icon : MediaUse::Screenshot);
  });
  d.attach("plugin_admin_collection_save", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto form = args.decode<CollectionForm>("form");
    if (!form) return fail(form.error());
    return admin_collection_save(ctx.state, *form);
  });
  d.attach("plugin_admin_collection_delete", [](CallContext& ctx, const Args& args) -> CommandResult {
    return admin_collection_delete(ctx.state, args.text("id"));
  });
}

}  // namespace tarn
