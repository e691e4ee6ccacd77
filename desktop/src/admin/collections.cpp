#include "admin/collections.hpp"

#include "accounts/session.hpp"
#include "admin/admin.hpp"
#include "admin/product_form.hpp"
#include "admin/webp_convert.hpp"
#include "backend/backend.hpp"
#include "backend/storage.hpp"
#include "backend/write_keys.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/safe_name.hpp"
#include "core/unicode_text.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeroBucket = "collection-heroes";
constexpr std::string_view kEmptyNameText = "koleksiyon adı boş olamaz";
constexpr std::string_view kDuplicateText = "koleksiyon oluşturulamadı — bu markada aynı isimde bir koleksiyon zaten var";
constexpr std::string_view kRenameDuplicateText =
    "koleksiyon adı güncellenemedi — bu markada aynı isimde bir koleksiyon zaten var";
constexpr std::size_t kMaxCollectionNameChars = 80;

// The trimmed name of a new or renamed collection: not empty, at most 80
// characters.
Result<std::string> collection_name(const std::string& given) {
  std::string name = trim_whitespace(given);
  if (name.empty()) return fail(std::string(kEmptyNameText));
  if (code_point_count(name) > kMaxCollectionNameChars) return fail("koleksiyon adı en fazla 80 karakter olabilir");
  return name;
}

// Whether another collection of the list (not `except_id`) bears the name
// for a reader: "fjord" beside "Fjord" is one name on the home page.
bool name_taken(const std::vector<Collection>& existing, std::string_view name, std::string_view except_id = {}) {
  return std::any_of(existing.begin(), existing.end(), [&](const Collection& c) {
    return c.id != except_id && same_name_folded(c.name, name);
  });
}

bool duplicate_refusal(std::string_view body) {
  return body.find("duplicate key") != std::string_view::npos ||
         body.find("collections_brand_id_name_key") != std::string_view::npos;
}

// What every command of the console checks first: the administrator role
// and a configured backend.
Result<BackendConfig> admin_backend(AppState& state) {
  if (auto admin = require_admin(state); !admin) return fail(admin.error());
  return require_backend_config(state);
}

// The same with the session, refreshed when it is near its expiry.
Result<std::pair<BackendConfig, Session>> admin_session(AppState& state) {
  if (auto admin = require_admin(state); !admin) return fail(admin.error());
  return backend_and_session(state);
}

// A fresh name for one upload's temporary WebP file in `tmp`: two uploads
// for one collection, in this process or another, never share a file.
fs::path hero_temp_path(std::string_view collection_id) {
  static std::atomic<std::uint64_t> counter{0};
  return data_root() / "tmp" /
         fmt::format("hero-{}-{}-{}.webp", collection_id, static_cast<long>(::getpid()), counter.fetch_add(1) + 1);
}

// Removes the file when it goes out of scope (while it is set).
struct TempFile {
  fs::path path;
  ~TempFile() { discard(); }
  void discard() {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove(path, ignored);
    path.clear();
  }
};

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::string hero_size_text(std::uint64_t size) {
  return fmt::format("görsel çok büyük ({:.1f} MB) — koleksiyon hero sınırı 5 MB", static_cast<double>(size) / 1048576.0);
}

std::string hero_refused_hint(int status) {
  if (status == 400 || status == 403 || status == 404)
    return " — admin yetkisi yok, oturum eskimiş ya da 0015_collection_hero_upsert.sql henüz uygulanmamış (Supabase → "
           "SQL Editor)";
  if (status == 413) return " — görsel 5 MB'lık koleksiyon hero sınırını aşıyor";
  return {};
}

// Where the outcome of a collection's write not known can be seen.
constexpr std::string_view kSeeCollections = "Koleksiyonlar listesini yeniden açarak bakabilirsiniz";

// A PATCH of one collection row, sent with the row asked back: a write that
// reaches no row (the collection is gone) is a failure, not a success.
// It sets values, so it is sent again when its answer was lost.
Result<void> patch_collection(const BackendConfig& config, const Session& session, std::string_view collection_id,
                              const OJson& body, std::string_view label) {
  auto response = send_repeatable(with_json_body(
      with_rows_back(postgrest_request("PATCH", config, session.access_token, collection_row_path(collection_id))), body));
  if (outcome_open(response)) return fail(outcome_unknown_text("Koleksiyon değişikliğinin", "değişiklik kaydedilmiş", kSeeCollections));
  if (!response) return fail(network_error_text(response.error()));
  if (!response->success()) return fail(format_rest_error(label, *response));
  if (auto rows = changed_rows(label, *response); !rows) return fail(rows.error());
  return {};
}

// A brand holds a collection name once: a collection bearing the name after
// a send is the one that send made. A create whose answer was lost (also the
// user's press before, whose outcome was not known) is settled by reading the
// brand's collections, and sent again only when none bears the name.
Result<Collection> create_collection(AppState& state, const BackendConfig& config, const Session& session,
                                     const std::string& brand_id, const std::string& name) {
  const OJson content{{"brand_id", brand_id}, {"name", name}};
  auto pending = begin_pending_write(state, session.user_id, "admin_create_collection", content);
  if (!pending) return fail(pending.error());
  std::optional<Collection> made;
  auto named = [&](const std::vector<Collection>& list) {
    for (const Collection& c : list)
      if (c.name == name) return std::optional<Collection>(c);
    return std::optional<Collection>();
  };
  // A failed read counts as a brand without collections.
  auto existing = fetch_brand_collections(config, session, brand_id);
  PendingWrite write = *pending;
  if (existing) {
    if (pending->earlier)
      if (auto earlier = named(*existing)) {
        settle_pending_write(state, *pending);
        return *earlier;
      }
    write.earlier = false;  // looked for just now
    if (name_taken(*existing, name)) {
      settle_pending_write(state, *pending);
      return fail(std::string(kDuplicateText));
    }
  }
  const std::int64_t order = existing ? next_collection_sort_order(*existing) : 0;
  OJson body = OJson::object();
  body["brand_id"] = brand_id;
  body["name"] = name;
  body["sort_order"] = order;
  // A collection bearing the name only as a reader takes it ("yaz" beside
  // "Yaz") was made by another administrator meanwhile, not by this send
  // (which makes the name as given): sent again, the brand would hold it
  // twice.
  bool taken_meanwhile = false;
  auto look = [&]() -> FoundWrite {
    auto now = fetch_brand_collections(config, session, brand_id);
    if (!now) return fail(now.error());
    made = named(*now);
    if (made) return std::optional<OJson>(OJson(made->id));
    if (name_taken(*now, name)) {
      taken_meanwhile = true;
      return fail(std::string(kDuplicateText));
    }
    return std::optional<OJson>();
  };
  auto sent = send_create_settled(
      state, write,
      with_json_body(with_rows_back(postgrest_request("POST", config, session.access_token, "collections")), body), look,
      "koleksiyon");
  if (taken_meanwhile) {
    settle_pending_write(state, write);
    return fail(std::string(kDuplicateText));
  }
  if (sent.unknown()) return fail(outcome_unknown_text("Koleksiyonun", "koleksiyon oluşturulmuş", kSeeCollections));
  if (sent.found) return *made;
  auto& response = *sent.answer;
  if (!response) return fail(network_error_text(response.error()));
  if (!response->success()) {
    const std::string text = utf8_lossy(response->body);
    if (duplicate_refusal(text)) return fail(std::string(kDuplicateText));
    return fail(format_rest_error("koleksiyon oluşturulamadı", response->status, text));
  }
  auto rows = read_collection_rows(response->body);
  if (!rows) return fail(unreadable_answer("koleksiyon", rows.error()));
  if (rows->empty()) return fail("sunucu koleksiyon satırı döndürmedi");
  return rows->back();
}

// The rename of one collection: refused when another collection of its
// brand bears the name already (a brand whose list cannot be read is left
// to the backend's own unique rule).
Result<void> rename_collection(const BackendConfig& config, const Session& session, const std::string& id,
                               const std::string& name) {
  auto row = postgrest_request("GET", config, session.access_token, collection_row_path(id) + "&select=id,brand_id").send();
  if (row && row->success()) {
    const Json rows = Json::parse(row->body, nullptr, false);
    if (rows.is_array() && !rows.empty() && rows[0].is_object() && rows[0].contains("brand_id") &&
        rows[0]["brand_id"].is_string())
      if (auto existing = fetch_brand_collections(config, session, rows[0]["brand_id"].get<std::string>()))
        if (name_taken(*existing, name, id)) return fail(std::string(kRenameDuplicateText));
  }
  auto renamed = patch_collection(config, session, id, OJson{{"name", name}}, "koleksiyon adı güncellenemedi");
  if (!renamed && duplicate_refusal(renamed.error())) return fail(std::string(kRenameDuplicateText));
  return renamed;
}

// One PATCH of `sort_order` per id, strictly one after another; the first
// failure ends the run, leaving the rows written before it as they are.
Result<void> write_collection_order(const BackendConfig& config, const Session& session,
                                    const std::vector<std::string>& ordered_ids) {
  for (std::size_t i = 0; i < ordered_ids.size(); ++i) {
    auto response = send_repeatable(with_json_body(
        postgrest_request("PATCH", config, session.access_token, collection_row_path(ordered_ids[i])),
        OJson{{"sort_order", i}}));
    if (outcome_open(response)) return fail(outcome_unknown_text("Sıralamanın", "sıralama kaydedilmiş", kSeeCollections));
    if (!response) return fail(network_error_text(response.error()));
    if (!response->success()) return fail(format_rest_error("sıralama kaydedilemedi", *response));
  }
  return {};
}

}  // namespace

std::string collection_row_path(std::string_view collection_id) {
  return "collections?id=" + form_encode(fmt::format("eq.{}", collection_id));
}

std::int64_t next_collection_sort_order(const std::vector<Collection>& existing) {
  if (existing.empty()) return 0;
  return std::max_element(existing.begin(), existing.end(),
                          [](const Collection& a, const Collection& b) { return a.sort_order < b.sort_order; })
             ->sort_order +
         1;
}

Result<PictureInfo> check_hero_picture(const fs::path& image_path, std::string_view name_kind) {
  // A WebP is sent as it is, so its own size is the limit; a JPEG or PNG
  // is converted first, and the limit applies to what is sent.
  PictureLimits limits;
  if (name_kind == "webp") limits.max_bytes = kHeroMaxBytes;
  auto picture = check_picture_file(image_path, limits);
  if (picture) return *picture;
  const PictureRefusal& refused = picture.error();
  if (refused.fault == PictureFault::TooLarge) {
    std::error_code ec;
    const auto size = fs::file_size(image_path, ec);
    if (!ec && limits.max_bytes == kHeroMaxBytes) return fail(hero_size_text(size));
  }
  return fail(refused.text);
}

Result<std::string> upload_collection_hero(const BackendConfig& config, const Session& session, std::string_view slug,
                                           std::string_view collection_id, const fs::path& image_path) {
  // Both name the temporary file and the object: checked before either.
  if (!is_uuid(collection_id)) return fail(std::string(kCollectionIdInvalidText));
  if (!is_safe_path_component(slug)) return fail("marka bulunamadı");
  const auto source_kind = image_kind_from_name(image_path.string());
  if (!source_kind) return fail("desteklenmeyen görsel biçimi — webp/jpg/png kullanın");
  auto picture = check_hero_picture(image_path, *source_kind);
  if (!picture) return fail(picture.error());

  fs::path upload = image_path;
  // The kind the content has, whatever the name says: the object's name and
  // content type follow it.
  std::string kind(picture_kind_extension(picture->kind));
  TempFile temp;
  if (kind != "webp") {
    temp.path = hero_temp_path(collection_id);
    if (auto converted = convert_image_to_webp(image_path, temp.path); !converted) {
      log_error(fmt::format("hero webp'ye çevrilemedi, özgün dosya yüklenecek: {}", converted.error()));
      temp.discard();
    } else {
      const auto source_size = regular_file_size(image_path);
      const auto webp_size = regular_file_size(temp.path);
      if (source_size && webp_size && *webp_size < *source_size) {
        upload = temp.path;
        kind = "webp";
      } else {
        log_info("hero webp çıktısı kaynaktan büyük, özgün dosya korunuyor");
        temp.discard();
      }
    }
  }

  const std::string object_path = fmt::format("{}/{}.{}", slug, collection_id, kind);
  std::error_code ec;
  const auto size = fs::file_size(upload, ec);
  if (ec) return fail(system_error_text(ec));
  if (size > kHeroMaxBytes) return fail(hero_size_text(size));

  auto request = storage_upload_request(config, session.access_token,
                                        UploadItem{upload, object_path, std::string(kHeroBucket), size});
  if (!request) return fail(request.error());
  auto response = request->send();
  if (!response) return fail(response.error());
  if (!response->success())
    return fail(fmt::format("hero görsel yüklenemedi ({}){}: {}", status_text(response->status),
                            hero_refused_hint(response->status), utf8_lossy(response->body)));

  if (auto recorded = patch_collection(config, session, collection_id, OJson{{"hero_image_path", object_path}},
                                       "hero görsel yolu kaydedilemedi");
      !recorded)
    return fail(recorded.error());
  temp.discard();

  // The next ensure_collection_hero downloads the new picture.
  fs::remove(collection_heroes_dir() / fmt::format("{}.{}", collection_id, kind), ec);
  log_info(fmt::format("koleksiyon hero görseli yüklendi: {}", collection_id));
  return object_path;
}

void register_collection_admin_commands(Dispatcher& d) {
  d.attach("admin_list_collections", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto config = admin_backend(ctx.state);
    if (!config) return fail(config.error());
    const std::string slug = args.text("brand");
    auto brand_id = brand_id_by_slug(ctx.state, slug);
    if (!brand_id) return fail(brand_id.error());
    auto collections = retry_after_unauthorized(ctx.state, [&]() -> Result<std::vector<Collection>> {
      auto session = ensure_fresh_session(ctx.state);
      if (!session) return fail(session.error());
      return fetch_brand_collections(*config, *session, *brand_id);
    });
    if (!collections) return fail(collections.error());
    if (auto written = write_local_collections(slug, *collections); !written)
      log_error(fmt::format("yerel koleksiyon kopyası yazılamadı ({}): {}", slug, written.error()));
    return raw_json_reply(collections_to_json(*collections));
  });

  d.attach("admin_create_collection", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto backend = admin_session(ctx.state);
    if (!backend) return fail(backend.error());
    const auto& [config, session] = *backend;
    const std::string slug = args.text("brand"), given = args.text("name");
    auto brand_id = brand_id_by_slug(ctx.state, slug);
    if (!brand_id) return fail(brand_id.error());
    auto name = collection_name(given);
    if (!name) return fail(name.error());
    auto created = create_collection(ctx.state, config, session, *brand_id, *name);
    if (!created) return fail(created.error());
    log_info(fmt::format("koleksiyon oluşturuldu: {} — {}", slug, given));
    return record::encode(*created);
  });

  d.attach("admin_rename_collection", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto backend = admin_session(ctx.state);
    if (!backend) return fail(backend.error());
    const auto& [config, session] = *backend;
    const std::string id = args.text("collectionId");
    if (!is_uuid(id)) return fail(std::string(kCollectionIdInvalidText));
    auto name = collection_name(args.text("name"));
    if (!name) return fail(name.error());
    if (auto renamed = rename_collection(config, session, id, *name); !renamed) return fail(renamed.error());
    return nullptr;
  });

  d.attach("admin_delete_collection", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto backend = admin_session(ctx.state);
    if (!backend) return fail(backend.error());
    const auto& [config, session] = *backend;
    const std::string id = args.text("collectionId");
    if (!is_uuid(id)) return fail(std::string(kCollectionIdInvalidText));
    // Deleting by id: a second send finds nothing and changes nothing.
    auto response = send_repeatable(postgrest_request("DELETE", config, session.access_token, collection_row_path(id)));
    if (outcome_open(response))
      return fail(outcome_unknown_text("Koleksiyonun silinmesinin", "koleksiyon silinmiş", kSeeCollections));
    if (!response) return fail(network_error_text(response.error()));
    if (!response->success()) return fail(format_rest_error("koleksiyon silinemedi", *response));
    return nullptr;
  });

  d.attach("admin_reorder_collections", [](CallContext& ctx, const Args& args) -> CommandResult {
    const std::string slug = args.text("brand");
    auto backend = admin_session(ctx.state);
    if (!backend) return fail(backend.error());
    const auto& [config, session] = *backend;
    auto brand_id = brand_id_by_slug(ctx.state, slug);
    if (!brand_id) return fail(brand_id.error());
    const std::vector<std::string> ids = args.texts("orderedIds");
    // Every id is checked before the first write, so a bad one changes nothing.
    if (!std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return is_uuid(id); }))
      return fail(std::string(kCollectionIdInvalidText));
    if (auto written = write_collection_order(config, session, ids); !written) return fail(written.error());
    if (auto synced = fetch_collections(config, session, slug, *brand_id); !synced)
      log_error(fmt::format("sıralama sonrası koleksiyon senkronu başarısız ({}): {}", slug, synced.error()));
    return nullptr;
  });

  d.attach("admin_upload_collection_hero", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto backend = admin_session(ctx.state);
    if (!backend) return fail(backend.error());
    const auto& [config, session] = *backend;
    auto path = upload_collection_hero(config, session, args.text("brand"), args.text("collectionId"),
                                       fs::path(args.text("imagePath")));
    if (!path) return fail(path.error());
    return OJson(*path);
  });

  // The picture chosen for a collection that does not exist yet, checked
  // before the collection is created.
  d.attach("admin_check_collection_hero", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    const fs::path path(args.text("imagePath"));
    const auto name_kind = image_kind_from_name(path.string());
    if (!name_kind) return fail("desteklenmeyen görsel biçimi — webp/jpg/png kullanın");
    auto picture = check_hero_picture(path, *name_kind);
    if (!picture) return fail(picture.error());
    OJson reply = OJson::object();
    reply["kind"] = std::string(picture_kind_extension(picture->kind));
    reply["width"] = picture->width;
    reply["height"] = picture->height;
    return reply;
  });
}

}  // namespace tarn
