// The plug-in catalogue: its tables (plug-ins, versions, showcase
// collections and their items, the usage events of installations), the
// function get-plugin-url, the procedure record_plugin_event, the video
// thumbnail route, and the demo plug-ins.
//
// Signed-in users read published plug-ins, published versions of published
// plug-ins and active collections; administrators read and write all.
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <set>

#include "images.hpp"
#include "procedures.hpp"
#include "rest.hpp"

namespace localbackend {

namespace fs = std::filesystem;

namespace {

// The default becomes a quoted SQL literal, so draft is stored as 'draft'. Nothing is escaped, so
// a default must not contain a single quote. The optional keeps "no default" apart from a default
// that is empty text.
Column text_col(std::string n, bool not_null = false, std::optional<std::string> def = std::nullopt) {
  return {std::move(n), ColType::Text, not_null, def ? "'" + *def + "'" : ""};
}
Column uuid_col(std::string n, bool not_null = false) { return {std::move(n), ColType::Uuid, not_null, {}}; }
// Unlike the text and JSON helpers, this one passes the default on as bare SQL, so "2020" stays a
// number.
Column int_col(std::string n, bool not_null = false, std::string def = {}) {
  return {std::move(n), ColType::Integer, not_null, std::move(def)};
}
// Booleans are never null and default to 1 or 0, which is why the rule on is_active compares with
// the integer 1.
Column bool_col(std::string n, bool def) { return {std::move(n), ColType::Bool, true, def ? "1" : "0"}; }
Column json_col(std::string n, bool not_null = false, std::string def = {}) {
  return {std::move(n), ColType::Json, not_null, def.empty() ? "" : "'" + def + "'"};
}
// One flag sets two things: a defaulted stamp is also NOT NULL and filled with the current time,
// while one without it may stay null, as published_at does until publication.
Column stamp_col(std::string n, bool defaulted = false) {
  return {std::move(n), ColType::Timestamp, defaulted, defaulted ? kNowSql : ""};
}
// The database makes the id when an insert leaves it out, as record_plugin_event does. The demo
// rows that others refer to bring their own.
Column id_col() { return {"id", ColType::Uuid, true, kUuidSql}; }

Rule published() { return rules::column_is("status", std::string("published")); }

// A plug-in or a version that becomes "published" gets its publication
// time: when it is inserted so without one (the demo and tests give their
// own), and whenever a change makes it published again.
std::vector<AfterWrite> stamp_published(const std::string& table) {
  // The row is already written when this runs, so the time is set by a second UPDATE on the same
  // id. That UPDATE sets published_at alone and therefore does not set off the trigger on `status`
  // again.
  const std::string stamp = fmt::format("UPDATE {} SET published_at = tarn_stamp() WHERE id = NEW.id;", table);
  // Going from published to draft and back gives a new time, while saving a published row as
  // published keeps the old one. IS NOT also counts a null old status as different, where <> would
  // yield null and skip the row.
  return {{"stamp_published_on_insert", "INSERT", "NEW.status = 'published' AND NEW.published_at IS NULL", stamp},
          {"stamp_published_on_change", "UPDATE OF status", "NEW.status = 'published' AND OLD.status IS NOT 'published'",
           stamp}};
}

}  // namespace

void declare_plugin_tables(Schema& schema) {
  using namespace rules;
  // Both rules are kept in variables because child tables use them again through via_parent, so a
  // child row is judged by the same condition as its parent.
  const Rule plugin_read = published();
  const Rule collection_read = column_is("is_active", std::int64_t{1});
  {
    TableDef t;
    t.name = "plugins";
    t.columns = {id_col(), text_col("slug", true), text_col("name", true), text_col("tagline"), text_col("description"),
                 text_col("category"), json_col("tags", true, "[]"), text_col("publisher_kind", true, "third_party"),
                 text_col("publisher_name", true, ""), text_col("publisher_url"), text_col("icon_path"),
                 json_col("screenshots", true, "[]"), text_col("video_url"), text_col("status", true, "draft"),
                 text_col("pricing_model", true, "free"), int_col("download_count", true, "0"),
                 stamp_col("published_at"), uuid_col("created_by"), stamp_col("updated_at", true),
                 stamp_col("created_at", true)};
    // The demo data also builds object keys from the slug, so a repeated slug would make two
    // plug-ins share their files.
    t.unique = {{"slug"}};
    t.foreign_keys = {{"plugins_created_by_fkey", "created_by", "profiles"}};
    t.read = plugin_read;
    t.write = admins();
    t.touch_updated_at = true;
    t.after_write = stamp_published("plugins");
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "plugin_versions";
    t.columns = {id_col(), uuid_col("plugin_id", true), text_col("version", true), text_col("changelog"),
                 text_col("package_path", true), text_col("sha256", true), int_col("package_size", true, "0"),
                 json_col("manifest", true, "{}"), text_col("status", true, "draft"), bool_col("is_mandatory", false),
                 int_col("max_min", true, "2020"), int_col("max_max", true, "2027"), stamp_col("published_at"),
                 uuid_col("created_by"), stamp_col("created_at", true)};
    // A version number may appear once within a plug-in, but different plug-ins can each have a
    // 1.0.0.
    t.unique = {{"plugin_id", "version"}};
    t.foreign_keys = {{"plugin_versions_plugin_id_fkey", "plugin_id", "plugins"},
                      {"plugin_versions_created_by_fkey", "created_by", "profiles"}};
    // Both halves are needed: the first hides a draft version of a published plug-in, the second
    // hides a published version whose plug-in is still a draft.
    t.read = all_of(published(), via_parent("plugin_id", "plugins", plugin_read));
    t.write = admins();
    t.after_write = stamp_published("plugin_versions");
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "plugin_collections";
    t.columns = {id_col(), text_col("title", true), text_col("subtitle"), int_col("sort_order", true, "0"),
                 bool_col("is_active", true), stamp_col("created_at", true), stamp_col("updated_at", true)};
    t.read = collection_read;
    t.write = admins();
    t.touch_updated_at = true;
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "plugin_collection_items";
    t.columns = {uuid_col("collection_id", true), uuid_col("plugin_id", true), int_col("sort_order", true, "0")};
    // The pair is the key, so there is no id column: a plug-in appears at most once in a
    // collection but may be in several collections.
    t.primary_key = {"collection_id", "plugin_id"};
    t.foreign_keys = {{"plugin_collection_items_collection_id_fkey", "collection_id", "plugin_collections"},
                      {"plugin_collection_items_plugin_id_fkey", "plugin_id", "plugins"}};
    // Visibility follows the collection: switching is_active off hides its items along with it.
    t.read = via_parent("collection_id", "plugin_collections", collection_read);
    t.write = admins();
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "plugin_events";
    // version_id is required but has no foreign key, so an event row does not depend on the
    // version row being there.
    t.columns = {id_col(), uuid_col("profile_id"), uuid_col("version_id", true), text_col("event", true),
                 text_col("app_version"), json_col("max_versions", true, "[]"), stamp_col("created_at", true)};
    t.foreign_keys = {{"plugin_events_profile_id_fkey", "profile_id", "profiles"}};
    t.read = admins();
    // No caller gets write access by rule; record_plugin_event adds rows with its own INSERT.
    t.write = nobody();
    schema.add(std::move(t));
  }
}

namespace {

// Returns nothing, so a handler can write `return fn_error(...)` to answer and leave in one
// statement.
void fn_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, json{{"error", message}});
}

// get-plugin-url {"version_id"}: where the package of a version the caller
// may read lies (a signed address into the private bucket `plugins`), with
// its digest, size, manifest, 3ds Max range and plug-in. 404 for an unknown
// or unpublished version and for a package that is not stored.
void get_plugin_url(FunctionContext& ctx) {
  auto& res = ctx.call.res;
  // The checks run from cheap to costly: sign-in, the shape of the body and the form of the id are
  // settled before the database lock is taken.
  if (!ctx.caller.signed_in) return fn_error(res, 401, "Missing or invalid authorization");
  if (!ctx.body.is_object() || !ctx.body.contains("version_id") || !ctx.body["version_id"].is_string())
    return fn_error(res, 400, "version_id is required");
  const std::string id = ctx.body["version_id"];
  if (!is_uuid(id)) return fn_error(res, 400, "version_id is not a UUID");
  Backend& b = ctx.call.b;
  // Held to the end of the function, so the query, the file check and the answer all happen under
  // the lock.
  std::lock_guard lock(b.db->mutex());
  // The table's own read rule is put into the query, so this function and plain table reads agree
  // on who sees what. A version the caller may not read gives no row and gets the same 404 as an
  // unknown one.
  Predicate rule = b.schema.table("plugin_versions")->read(ctx.caller);
  std::vector<DbValue> params = rule.params;
  // The id goes in front because its placeholder comes before those of the rule in the SQL text.
  // Appended at the end, it would be bound to a condition of the rule instead.
  params.insert(params.begin(), lower_ascii(id));
  // The results are read by position below, from 0 for package_path to 9 for p.name, so a change
  // to the column list must be carried through to every index. The rule is rendered for the alias
  // v because both joined tables have a `status` column.
  auto row = b.db->query_one(
      "SELECT v.package_path, v.sha256, v.package_size, v.version, v.manifest, v.max_min, v.max_max, p.id, p.slug, "
      "p.name FROM plugin_versions v JOIN plugins p ON p.id = v.plugin_id WHERE v.id = ? AND (" + rule.render("v") + ")",
      params);
  if (!row) return fn_error(res, 404, "Eklenti sürümü bulunamadı");
  const std::string key = value_text((*row)[0]);
  std::error_code ec;
  // The key is tested before a path is built from it. With `ec` the file check does not throw, so
  // a file system error reads as "not stored" and ends in the 404.
  if (!safe_object_key(key) || !fs::is_regular_file(object_path(b, "plugins", key), ec))
    return fn_error(res, 404, "Paket bulunamadı");
  // Any value that is not an integer, null included, is reported as 0.
  auto integer = [](const DbValue& v) { return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0; };
  json manifest = json::parse(value_text((*row)[4]), nullptr, false);
  ojson link;
  link["url"] = signed_object_url(b, "plugins", key, b.opts.signed_url_ttl);
  link["sha256"] = value_text((*row)[1]);
  link["size"] = integer((*row)[2]);
  link["version"] = value_text((*row)[3]);
  // A stored manifest that does not parse is sent as null, so the caller still gets the address
  // and the digest.
  link["manifest"] = manifest.is_discarded() ? json(nullptr) : manifest;
  link["max_min"] = integer((*row)[5]);
  link["max_max"] = integer((*row)[6]);
  link["plugin"] = ojson{{"id", value_text((*row)[7])}, {"slug", value_text((*row)[8])}, {"name", value_text((*row)[9])}};
  send_json(res, 200, link);
}

// record_plugin_event(p_app_version, p_event, p_max_versions, p_version_id):
// one row of plugin_events for the caller.
json record_plugin_event(RpcContext& ctx) {
  const std::string name = "record_plugin_event";
  const Caller& caller = require_user(ctx, name);
  const std::string app_version = text_arg(ctx, name, "p_app_version");
  const std::string event = text_arg(ctx, name, "p_event");
  const std::string version_id = uuid_arg(ctx, name, "p_version_id");
  // All arguments are checked before the INSERT, so a refused call leaves no row behind.
  if (event != "install" && event != "update" && event != "uninstall") throw raise("bilinmeyen eklenti olayı: " + event);
  if (!ctx.args.contains("p_max_versions") || !ctx.args["p_max_versions"].is_array())
    throw raise("p_max_versions bir dizi olmalı");
  for (const auto& year : ctx.args["p_max_versions"])
    if (!year.is_number_integer()) throw raise("p_max_versions yalnızca yıl içerebilir");
  // id and created_at are left to their column defaults. The year list is stored as JSON text such
  // as [2024,2025].
  ctx.b.db->execute(
      "INSERT INTO plugin_events (profile_id, version_id, event, app_version, max_versions) VALUES (?, ?, ?, ?, ?)",
      {caller.user_id, version_id, event, app_version, ctx.args["p_max_versions"].dump()});
  return nullptr;
}

// The route's pattern lets through any run of characters without a slash; this narrows it to 11
// characters from letters, digits, '-' and '_'. "Tarn0Demo01" passes, and one character more or
// less fails.
bool is_video_id(const std::string& id) {
  return id.size() == 11 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

// A picture for a video id: a gradient whose colours come from the id.
std::string video_thumbnail(const std::string& id, int w, int h) {
  // The picture depends on nothing but the id and the size, so repeated requests give the same
  // one. Characters 0 to 5 of the digest make the top colour and 6 to 11 the bottom one.
  const std::string d = digest_hex(id, 16);
  Canvas c(w, h, parse_hex_colour("#" + d.substr(0, 6)));
  c.gradient(parse_hex_colour("#" + d.substr(0, 6)), parse_hex_colour("#" + d.substr(6, 6)));
  // Centred and scaled with the height: at 480x360 the disc has radius 72 around (240, 180).
  c.disc(w / 2, h / 2, h / 5, Rgb{250, 250, 250});
  return encode_png(c);
}

}  // namespace

void register_plugin_procedures(Backend& b) {
  // The names listed here are those record_plugin_event reads from its arguments; change both
  // together.
  b.procedures["record_plugin_event"] = {{"p_app_version", "p_event", "p_max_versions", "p_version_id"},
                                         record_plugin_event};
  b.functions["get-plugin-url"] = get_plugin_url;
}

void register_video_thumb_route(Backend& b) {
  // /vi/<id>/<variant>.jpg of the video service's thumbnail host (the
  // pictures are PNG data). Tests make "maxresdefault" answer 404 with a
  // fault on its path.
  b.http.Get(R"(/vi/([^/]+)/(maxresdefault|hqdefault|mqdefault|default)\.jpg)",
             [&b](const httplib::Request& req, httplib::Response& res) {
               // The route keeps a reference to the backend, which also owns the HTTP server the
               // route is registered on.
               run_route(b, req, res, [](Call& call) {
                 const std::string id = call.req.matches[1];
                 const std::string variant = call.req.matches[2];
                 if (!is_video_id(id)) return send_json(call.res, 404, json{{"error", "not found"}});
                 // The other three variants share 480x360. The large one holds 720 * 3841 =
                 // 2765520 bytes before framing, as encode_png does not compress.
                 const bool large = variant == "maxresdefault";
                 call.res.set_content(video_thumbnail(id, large ? 1280 : 480, large ? 720 : 360), "image/png");
               });
             });
}

// ---- demo ----------------------------------------------------------------------

namespace {

// ZIP fields are little-endian, the reverse of the order in PNG. Bits above the low 16 are
// dropped, so larger values go through le32.
void le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void le32(std::string& out, std::uint32_t v) {
  // Low half first: 0x12345678 is written as 78 56 34 12.
  le16(out, v & 0xffff);
  le16(out, v >> 16);
}

}  // namespace

// Builds the archive in one pass: each file's local header and content go to `out` while its
// directory entry is collected aside, and the directory and the end record follow once all offsets
// are known. Sizes and offsets have 32 bits and the file count 16, so larger archives do not fit
// this form. An empty list gives the 22-byte end record alone.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, directory;
  for (const auto& [name, content] : files) {
    // Taken before the local header is appended, since the directory must point at the header's
    // first byte. A first file named "a.txt" with 3 bytes takes 30 + 5 + 3, so the next offset is
    // 38.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(content);
    const auto size = static_cast<std::uint32_t>(content.size());
    out += "PK\x03\x04";
    le16(out, 20);            // version needed
    le16(out, 0x0800);        // names in UTF-8
    le16(out, 0);             // stored
    le16(out, 0);             // time
    // The fixed time and date make the bytes depend on names and contents alone, so the same files
    // give the same digest. The date packs the year from 1980, the month and the day: 0x5a21 is
    // 45, 1, 1.
    le16(out, 0x5a21);        // date: 2025-01-01
    le32(out, crc);
    // Written twice, as packed and unpacked size, which are equal for stored data.
    le32(out, size);
    le32(out, size);
    le16(out, static_cast<std::uint32_t>(name.size()));
    le16(out, 0);
    out += name;
    out += content;
    directory += "PK\x01\x02";
    // The directory entry has one version field more than the local header, the version made by,
    // hence the second 20.
    le16(directory, 20);
    le16(directory, 20);
    le16(directory, 0x0800);
    le16(directory, 0);
    le16(directory, 0);
    le16(directory, 0x5a21);
    le32(directory, crc);
    le32(directory, size);
    le32(directory, size);
    le16(directory, static_cast<std::uint32_t>(name.size()));
    le16(directory, 0);  // extra
    le16(directory, 0);  // comment
    le16(directory, 0);  // disk
    le16(directory, 0);  // internal attributes
    le32(directory, 0);  // external attributes
    le32(directory, offset);
    directory += name;
  }
  const auto dir_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  out += "PK\x05\x06";
  le16(out, 0);
  le16(out, 0);
  // The count appears twice: entries on this disk and entries in total, which are equal in a
  // single-part archive.
  le16(out, static_cast<std::uint32_t>(files.size()));
  le16(out, static_cast<std::uint32_t>(files.size()));
  le32(out, static_cast<std::uint32_t>(directory.size()));
  le32(out, dir_offset);
  le16(out, 0);
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The digest may contain zero bytes, so the string is built with an explicit length.
  return hex_encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

namespace {

// Filled by position in demo_plugins, so fields must keep their order. The status is the version's
// own, apart from that of its plug-in.
struct DemoVersion {
  std::string version;
  std::string status;
  bool mandatory;
  int max_min, max_max;
  std::string changelog;
};

// Also filled by position. `screenshots` is a number of pictures to draw, not a list, and `colour`
// is "#rrggbb", the base for both the icon and the screenshots.
struct DemoPlugin {
  std::string slug, name, tagline, description, category;
  std::vector<std::string> tags;
  std::string publisher_kind, publisher_name, publisher_url;
  std::string status;
  bool with_icon;
  int screenshots;
  std::string video_url;
  std::string colour;
  std::vector<DemoVersion> versions;
};

// Built on the first call and then shared by reference. Order matters: seed_demo_plugins puts the
// first two entries into the showcase collection, and both are published. The list mixes published
// and draft states so that the read rules have something to hide.
const std::vector<DemoPlugin>& demo_plugins() {
  static const std::vector<DemoPlugin> list = {
      {"tarn-scene-tools", "Tarn Sahne Araçları", "Sahneyi tek tıkla düzenleyin",
       "Katmanları, malzeme adlarını ve ölçeği Tarn kütüphanesinin düzenine göre toparlar.", "Sahne",
       {"sahne", "katman"}, "brivanelle", "Brivanelle", "", "published", false, 0, "", "#2f5d50",
       {{"1.0.0", "published", false, 2022, 2027, "İlk sürüm."},
        {"1.1.0", "published", true, 2022, 2027, "Katman adlarındaki Türkçe karakterler düzeltildi."}}},
      {"quick-align", "Quick Align", "Nesneleri duvara ve zemine hizalayın",
       "Seçili mobilyayı en yakın duvara yaslar, zemine oturtur ve döndürür.", "Modelleme",
       {"hizalama", "modelleme"}, "third_party", "Atölye Yazılım", "https://atolye.example", "published", true, 2,
       "https://www.youtube.com/watch?v=Tarn0Demo01", "#b5582b",
       {{"2.0.1", "published", false, 2020, 2026, "3ds Max 2026 desteği."}}},
      {"light-mixer", "Light Mixer", "Işıkları tek panelden yönetin",
       "Sahnedeki bütün ışıkların gücünü ve rengini tek bir pencereden ayarlar.", "Render",
       {"ışık", "render"}, "third_party", "Lumen Lab", "https://lumenlab.example", "published", true, 1, "", "#3a5a9a",
       {{"0.9.0", "published", false, 2023, 2027, "Önizleme sürümü."},
        {"1.0.0", "draft", false, 2023, 2027, "Henüz yayınlanmadı."}}},
      {"texture-baker", "Texture Baker", "Dokuları hızla pişirin", "Yapım aşamasında.", "Render", {"doku"},
       "third_party", "Lumen Lab", "", "draft", true, 0, "", "#6a3a8a",
       {{"0.1.0", "draft", false, 2024, 2027, "Taslak."}}},
  };
  return list;
}

std::string macro_script(const DemoPlugin& p) {
  std::string macro = p.slug;
  // A hyphen cannot be part of a MAXScript name, so quick-align becomes quick_align.
  // seed_demo_plugins does the same for the manifest, and the two names must stay equal.
  std::replace(macro.begin(), macro.end(), '-', '_');
  // The name and tagline land inside quoted MAXScript strings unescaped, so demo texts must not
  // contain double quotes.
  return fmt::format(
      "-- {} macroScripts\nmacroScript {} category:\"Tarn Demo\" buttonText:\"{}\" tooltip:\"{}\"\n(\n"
      "  on execute do messageBox \"{}\"\n)\n",
      p.name, macro, p.name, p.tagline, p.name);
}

}  // namespace

// For each plug-in the pictures are stored first, then its row, then its packages and version
// rows, because a version refers to its plug-in by foreign key. The collection comes last, when
// the ids of all plug-ins are known.
void seed_demo_plugins(Backend& b, const std::string& admin_id) {
  std::vector<std::string> ids;
  for (const auto& p : demo_plugins()) {
    // The count grows with the position in the list: 40, 57, 74, 91. It is read before this
    // plug-in's id is added to `ids`.
    json row{{"slug", p.slug}, {"name", p.name}, {"tagline", p.tagline}, {"description", p.description},
             {"category", p.category}, {"tags", p.tags}, {"publisher_kind", p.publisher_kind},
             {"publisher_name", p.publisher_name}, {"status", p.status}, {"created_by", admin_id},
             {"download_count", 40 + 17 * static_cast<int>(ids.size())}};
    // Empty addresses are left out of the row, so the column stays null instead of holding empty
    // text.
    if (!p.publisher_url.empty()) row["publisher_url"] = p.publisher_url;
    if (!p.video_url.empty()) row["video_url"] = p.video_url;
    // With the time given here, the insert trigger from stamp_published finds nothing to fill in.
    if (p.status == "published") row["published_at"] = now_timestamp();
    const Rgb colour = parse_hex_colour(p.colour);
    if (p.with_icon) {
      Canvas icon(128, 128, colour);
      // A disc 70 percent of the way to white: the red 181 of "#b5582b" becomes 232.
      icon.disc(64, 64, 40, mix(colour, Rgb{255, 255, 255}, 0.7));
      const std::string key = p.slug + "/icon.png";
      write_object(b, "plugin-media", key, encode_png(icon));
      row["icon_path"] = key;
    }
    json shots = json::array();
    for (int k = 0; k < p.screenshots; ++k) {
      Canvas shot(640, 400, Rgb{236, 233, 226});
      shot.gradient(Rgb{236, 233, 226}, mix(colour, Rgb{236, 233, 226}, 0.5));
      // Each picture moves the box 80 pixels to the right, so the screenshots of one plug-in can
      // be told apart: the first covers x 60 to 299, the second 140 to 379.
      shot.rect(60 + 80 * k, 80, 240, 160, colour);
      // Files are numbered from 1, as in quick-align/screenshots/1.webp. The row keeps the key,
      // not a full address.
      const std::string key = fmt::format("{}/screenshots/{}.webp", p.slug, k + 1);
      write_object(b, "plugin-media", key, encode_webp(shot));
      shots.push_back(key);
    }
    row["screenshots"] = shots;
    // Chosen here and not left to the column default, because the versions and the collection
    // items need it.
    const std::string plugin_id = new_uuid();
    row["id"] = plugin_id;
    insert_demo_row(b, "plugins", row);
    ids.push_back(plugin_id);

    std::string macro = p.slug;
    std::replace(macro.begin(), macro.end(), '-', '_');
    for (const auto& v : p.versions) {
      const std::string entry = p.slug + ".ms";
      // The entry script loads macros/<slug>.mcr from its own folder, so that path and the name of
      // the second archive entry must match.
      const std::string package = stored_zip(
          {{entry, fmt::format("-- {} {}\nfileIn (getFilenamePath (getThisScriptFilename()) + \"macros/{}.mcr\")\n",
                               p.name, v.version, p.slug)},
           {"macros/" + p.slug + ".mcr", macro_script(p)},
           {"readme.txt", p.description + "\n"}});
      // For example quick-align/2.0.1/quick-align-2.0.1.zip in the bucket `plugins`, the one
      // get_plugin_url looks in.
      const std::string key = fmt::format("{}/{}/{}-{}.zip", p.slug, v.version, p.slug, v.version);
      write_object(b, "plugins", key, package);
      // json::array keeps both lists arrays even though each holds a single element.
      json manifest{{"schema", 1},
                    {"entry", json::array({entry})},
                    {"macros", json::array({json{{"name", macro}, {"category", "Tarn Demo"}, {"label", p.name}, {"menu", true}}})}};
      // Digest and size come from the very bytes stored above, so a client that compares its
      // download with them finds a match.
      json version{{"plugin_id", plugin_id}, {"version", v.version}, {"changelog", v.changelog},
                   {"package_path", key}, {"sha256", sha256_hex(package)},
                   {"package_size", static_cast<std::int64_t>(package.size())}, {"manifest", manifest},
                   {"status", v.status}, {"is_mandatory", v.mandatory}, {"max_min", v.max_min},
                   {"max_max", v.max_max}, {"created_by", admin_id}};
      if (v.status == "published") version["published_at"] = now_timestamp();
      insert_demo_row(b, "plugin_versions", version);
    }
  }
  const std::string collection = new_uuid();
  // is_active is not given and defaults to 1, so signed-in users see the collection at once.
  insert_demo_row(b, "plugin_collections", json{{"id", collection}, {"title", "Öne çıkanlar"},
                                                {"subtitle", "Tarn ekibinin seçtiği eklentiler"}, {"sort_order", 1}});
  // Takes the first two plug-ins with sort_order 1 and 2, so demo_plugins must hold at least two
  // entries.
  for (int k = 0; k < 2; ++k)
    insert_demo_row(b, "plugin_collection_items",
                    json{{"collection_id", collection}, {"plugin_id", ids[static_cast<size_t>(k)]}, {"sort_order", k + 1}});
}

}  // namespace localbackend
