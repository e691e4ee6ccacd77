/*
 * Serves the administration commands for a product's option groups, values and variants, and for a
 * variant's model and texture files. Each handler first gets the administrator check,
 * configuration and session, through admin_guards or variant_target, and then talks to the backend
 * with those. Creating commands open a pending write, read the present rows, and only then send,
 * so that a lost answer can be settled by looking for the row. File commands check the variant,
 * upload to storage and register the result last. Failures travel as text in Result; handlers
 * share no state beyond AppState and its pending writes.
 */
#include "admin/variants.hpp"

#include "accounts/session.hpp"
#include "backend/backend.hpp"
#include "backend/paged_read.hpp"
#include "backend/write_keys.hpp"
#include "catalog/catalog.hpp"
#include "admin/sketchup_upload.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"
#include "catalog/catalog_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace tarn {

namespace fs = std::filesystem;

std::string variant_call_error(std::string_view label, int status, std::string_view body) {
  // The body comes from the service and may hold broken UTF-8, so it goes through utf8_lossy
  // before it joins a message shown as text.
  return fmt::format("{} ({}): {}", label, status_text(status), utf8_lossy(body));
}

Result<void> post_unread(const HttpRequest& request, std::string_view label) {
  auto res = request.send_raw();
  if (!res) return fail(res.error());
  // A refusal is an answer too: send_raw yields a response for it, so the status needs its own
  // test after the transport test.
  if (!res->success()) return fail(variant_call_error(label, res->status, res->body));
  return {};
}

Result<void> post_change(const HttpRequest& request, std::string_view label, std::string_view what,
                         std::string_view done, bool gone_is_done) {
  bool resent = false;
  auto res = send_repeatable(request, &resent);
  // An open outcome is tested before the plain transport failure. In the other order a lost answer
  // would read as "not done", though the service may have carried the change out.
  if (outcome_open(res))
    return fail(outcome_unknown_text(what, done, "Ürünün panelini yeniden açarak bakabilirsiniz"));
  if (!res) return fail(res.error());
  // A 400 counts as done only after a resend. On a first send nothing can have removed the thing
  // on our behalf, so the same 400 stays a refusal and is reported below.
  if (gone_is_done && resent && res->status == 400) return {};
  if (!res->success()) return fail(variant_call_error(label, res->status, res->body));
  return {};
}

Result<std::pair<BackendConfig, Session>> admin_guards(AppState& state) {
  // The administrator check ends the call before any configuration or session is fetched.
  if (auto admin = require_admin(state); !admin) return fail(admin.error());
  return backend_and_session(state);
}

namespace {

// One list of the setup, every row of it (page after page: the service
// answers a part at a time; `path`'s order ends in the id): the rows, or the
// transport text, the refusal under `label`, or the decoding text.
Result<OJson> setup_read(const BackendConfig& config, std::string_view access_token, const std::string& path,
                         std::string_view label) {
  // An owned copy, because the lambda below holds it by reference while the pages are read; it
  // lives until read_all_rows has returned.
  const std::string refused_label(label);
  return read_all_rows(postgrest_request("GET", config, access_token, path),
                       {.refused = [&](const HttpResponse& r) { return variant_call_error(refused_label, r.status, r.body); },
                        .label = refused_label, .page_size = std::nullopt});
}

// A group or value name: trimmed, 1 to 80 characters.
Result<std::string> option_name(const std::string& raw, std::string_view message) {
  // Length is counted in code points after trimming, not in bytes: " Ölçü " becomes "Ölçü", 4
  // characters though 7 bytes in UTF-8. A name of blanks alone trims to 0 and is refused. Callers
  // must send the returned name, not the raw one.
  std::string name = trim_whitespace(raw);
  const std::size_t n = code_point_count(name);
  if (n == 0 || n > kMaxOptionNameChars) return fail(std::string(message));
  return name;
}

// The first row of `rows` whose `name` is `name` for a reader
// (same_name_folded); its name as stored.
std::optional<std::string> same_named_row(const OJson& rows, std::string_view name) {
  // Anything but an array counts as no match, and rows without a text name are passed over.
  if (!rows.is_array()) return std::nullopt;
  for (const auto& row : rows)
    if (row.is_object() && row.contains("name") && row["name"].is_string() &&
        same_name_folded(row["name"].get_ref<const std::string&>(), name))
      return row["name"].get<std::string>();
  return std::nullopt;
}

// Adds a group or a value named `name` under its parent (`rows_path` reads
// the parent's rows: their ids and names). A name another row of the parent
// bears is refused with `taken` (the stored name in its braces): designers
// would be offered two of it. So a row bearing the name after a send is the
// one that send made: a send whose answer was lost (also the user's press
// before, whose outcome was not known) is settled by reading the parent's
// rows, and sent again only when none bears it.
CommandResult add_named_row(AppState& state, const std::pair<BackendConfig, Session>& guards, std::string_view command,
                            std::string_view table, const std::string& rows_path, const OJson& body,
                            const std::string& name, std::string_view read_label, std::string_view taken,
                            std::string_view refused_label, std::string_view what, std::string_view noun) {
  const auto& [config, session] = guards;
  // Opened before the read, because `earlier` tells whether a former press of the same command is
  // still unsettled, which decides what a matching row means below.
  auto pending = begin_pending_write(state, session.user_id, command, body);
  if (!pending) return fail(pending.error());
  auto rows = setup_read(config, session.access_token, rows_path, read_label);
  if (!rows) {
    // Nothing has been sent by this press, so a fresh record is closed. An earlier one stays open:
    // its send may have succeeded, and the next press must still be able to recognise the row.
    if (!pending->earlier) settle_pending_write(state, *pending);
    return fail(rows.error());
  }
  // A row with this name settles the record either way. With an earlier open send it is that
  // send's row and the command succeeds; without one it belongs to somebody else and the name is
  // refused.
  if (auto same = same_named_row(*rows, name)) {
    settle_pending_write(state, *pending);
    if (pending->earlier) return OJson(nullptr);  // made by the earlier send
    // The template arrives as a parameter, so fmt cannot check it while compiling; `taken` must
    // hold exactly one pair of braces for the stored name.
    return fail(fmt::format(fmt::runtime(taken), *same));
  }
  PendingWrite write = *pending;
  write.earlier = false;  // looked for just now
  // Three answers are possible: a failure when the rows cannot be read, a null value when the row
  // is there, and an empty optional when it is not. Only the last says that sending again adds no
  // second row.
  auto look = [&]() -> FoundWrite {
    auto now = setup_read(config, session.access_token, rows_path, read_label);
    if (!now) return fail(now.error());
    if (same_named_row(*now, name)) return std::optional<OJson>(OJson(nullptr));
    return std::optional<OJson>();
  };
  // No Prefer header: the reply of a success is not read.
  auto sent = send_create_settled(state, write,
                                  with_json_body(postgrest_request("POST", config, session.access_token,
                                                                   std::string(table)),
                                                 body),
                                  look, noun);
  // The order of these tests matters: `answer` is dereferenced only once the unknown and the found
  // outcome are ruled out.
  if (sent.unknown())
    return fail(outcome_unknown_text(what, "eklenmiş", "Ürünün panelini yeniden açarak bakabilirsiniz"));
  if (sent.found) return OJson(nullptr);
  auto& res = *sent.answer;
  if (!res) return fail(res.error());
  if (!res->success()) return fail(variant_call_error(refused_label, res->status, res->body));
  return OJson(nullptr);
}

// The option value ids a setup variant is made of.
std::set<std::string> variant_value_ids(const OJson& variant) {
  // A set makes comparison independent of order: rows listing b, a equal a wanted {a, b}. A
  // variant without readable values gives the empty set, which equals no request, since creation
  // demands at least one value.
  std::set<std::string> ids;
  const auto it = variant.find("product_variant_values");
  if (it == variant.end() || !it->is_array()) return ids;
  for (const auto& v : *it)
    if (v.is_object() && v.contains("option_value_id") && v["option_value_id"].is_string())
      ids.insert(v["option_value_id"].get<std::string>());
  return ids;
}

// The variant of the setup bearing `name` and made of exactly `values`.
bool has_variant(const OJson& setup, std::string_view name, const std::set<std::string>& values) {
  // The name is compared exactly here, unlike in same_named_row, which folds it. Only an exact
  // name together with the exact values can be the result of our own send; a looser match may be
  // another administrator's variant.
  const auto it = setup.find("variants");
  if (it == setup.end() || !it->is_array()) return false;
  for (const auto& v : *it)
    if (v.is_object() && v.contains("name") && v["name"].is_string() && v["name"].get<std::string>() == name &&
        variant_value_ids(v) == values)
      return true;
  return false;
}

std::string version_now() {
  // Milliseconds since the clock's epoch in decimal, such as 1700000000000. It becomes part of the
  // storage keys, so a later upload gets a new path and leaves the objects of the former one in
  // place.
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(utc_now().time_since_epoch()).count());
}

bool ascii_alnum(char c) {
  // Written as plain ranges because std::isalnum depends on the locale and is undefined for
  // negative char values, which the bytes of non-ASCII letters can be.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Lower case and without the dot, the form to which texture_upload_items brings an extension
// before it looks here.
constexpr std::string_view kTextureTypes[] = {"jpg", "jpeg", "png", "tif", "tiff", "bmp", "exr", "hdr", "webp"};

// What the three variant file commands share before their dialog: the
// guards, the brand, and the product among the brand's rows.
struct VariantTarget {
  BackendConfig config;
  Session session;
  // The brand's slug, the first segment of each storage key formed for the variant.
  std::string slug;
  std::string product_id;
  // Checked only for its UUID form when the target is made; that it belongs to the product is
  // shown by checked_variant.
  std::string variant_id;
  AdminProductRow product;
};

// Collects everything that can be refused before a dialog opens, so the user does not pick a large
// file in vain. The first failure ends it, and the text returned is that failure's own.
// `with_renderer` is false for textures, which belong to the variant as a whole.
Result<VariantTarget> variant_target(CallContext& ctx, const Args& args, bool with_renderer) {
  if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
  VariantTarget t;
  t.variant_id = args.text("variantId");
  // Tested before any lookup, since the id later becomes a path segment in storage keys.
  if (!is_uuid(t.variant_id)) return fail("Varyant kimliği geçersiz");
  t.slug = args.text("brand");
  auto brand_id = brand_id_by_slug(ctx.state, t.slug);
  if (!brand_id) return fail(brand_id.error());
  auto config = require_backend_config(ctx.state);
  if (!config) return fail(config.error());
  auto session = ensure_fresh_session(ctx.state);
  if (!session) return fail(session.error());
  t.config = *config;
  t.session = *session;
  t.product_id = args.text("productId");
  // Looks for the product under the brand just resolved, so a product id of another brand does not
  // pass with this slug.
  auto product = find_brand_product(t.config, t.session, *brand_id, t.product_id);
  if (!product) return fail(product.error());
  t.product = std::move(*product);
  if (with_renderer) {
    const std::string renderer = args.text("renderer");
    // The renderer ends up in the model's key and in the registration call, so only the two exact
    // lower-case words are let through.
    if (renderer != "corona" && renderer != "vray") return fail("Renderer geçersiz");
  }
  return t;
}

Result<OJson> checked_variant(const VariantTarget& t) {
  // Reads the setup anew at each call. The upload commands call this after their dialog, which may
  // have stood open for long, so a variant deleted meanwhile is noticed before anything is
  // uploaded.
  auto setup = admin_fetch_variant_setup(t.config, t.session.access_token, t.product_id);
  if (!setup) return fail(setup.error());
  return find_setup_variant(*setup, t.variant_id);
}

}  // namespace

Result<OJson> admin_fetch_variant_setup(const BackendConfig& config, std::string_view access_token,
                                        const std::string& product_id) {
  // The id comes from the command's arguments; encoding the whole filter keeps characters such as
  // & in it from starting another query parameter.
  const std::string product = form_encode("eq." + product_id);
  auto groups = setup_read(
      config, access_token,
      fmt::format("product_option_groups?product_id={}&select={}&order={}", product,
                  form_encode("id,product_id,name,required,sort_order,product_option_values(id,group_id,name,sort_order)"),
                  form_encode("sort_order.asc,id.asc")),
      "Seçenekler alınamadı");
  if (!groups) return fail(groups.error());
  // The embedded product_variant_values are what variant_value_ids reads, and model_path is what
  // the texture command tests. Without the first, each variant would seem to have no values and
  // equal combinations would go unnoticed.
  auto variants = setup_read(
      config, access_token,
      fmt::format("product_variants?product_id={}&select={}&order={}", product,
                  form_encode("id,product_id,name,model_path,model_version,models,host_models,texture_path,health_status,"
                              "is_active,product_variant_values(option_value_id)"),
                  form_encode("created_at.asc,id.asc")),
      "Varyantlar alınamadı");
  if (!variants) return fail(variants.error());
  OJson setup = OJson::object();
  // Both keys are set on each success, also for a product with no rows, and admin_variant_create
  // relies on `variants` being there.
  setup["groups"] = std::move(*groups);
  setup["variants"] = std::move(*variants);
  return setup;
}

Result<OJson> find_setup_variant(const OJson& setup, const std::string& variant_id) {
  const auto it = setup.find("variants");
  if (it == setup.end() || !it->is_array()) return fail("Varyant listesi okunamadı");
  // Elements without a text id are skipped. The match is returned as a copy, so it outlives the
  // setup, which in checked_variant is a local.
  for (const auto& v : *it)
    if (v.is_object() && v.contains("id") && v["id"].is_string() && v["id"].get<std::string>() == variant_id) return v;
  return fail("Varyant bu ürüne ait değil");
}

std::string variant_model_key(std::string_view slug, std::string_view variant_id, std::string_view version,
                              std::string_view renderer) {
  // With slug "oak", version "1700000000000" and renderer "corona" the last segment is
  // "1700000000000_corona.max", so the two renderers' models of one variant do not collide even
  // under one version.
  return fmt::format("{}/variants/{}/{}_{}.max", slug, variant_id, version, renderer);
}

std::string variant_texture_folder(std::string_view slug, std::string_view variant_id, std::string_view version) {
  // The closing slash is needed: texture_upload_items appends the bare file name to this text, and
  // the registration stores the folder in the same form.
  return fmt::format("{}/variants/{}/textures/{}/", slug, variant_id, version);
}

Result<std::vector<UploadItem>> texture_upload_items(const std::vector<fs::path>& files, std::string_view folder) {
  std::vector<UploadItem> items;
  // Holds the names in lower case. Only the file name enters the key, so files picked from
  // different folders could meet at one object; "Wood.png" and "wood.PNG" count as the same name
  // too.
  std::set<std::string> seen;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    // Comes first because the later messages quote the name, which must be valid text by then.
    if (!is_valid_utf8(name)) return fail("Doku dosyası adı okunamadı");
    // The limit is in bytes, which equals characters here, as the next test admits ASCII only. One
    // unsuitable byte turns the flag off for good.
    bool suitable = !name.empty() && name.size() <= 180;
    for (char c : name) suitable = suitable && (ascii_alnum(c) || c == '.' || c == '_' || c == '-' || c == ' ');
    if (!suitable) return fail(fmt::format("Doku dosyası adı uygun değil: {}", name));
    // extension() includes the dot, hence substr(1); on an empty string that would throw, hence
    // the has_extension test. A file named just ".png" has no extension by the library's rules and
    // is refused below.
    const std::string ext = ascii_lower(file.has_extension() ? file.extension().string().substr(1) : std::string());
    if (std::find(std::begin(kTextureTypes), std::end(kTextureTypes), ext) == std::end(kTextureTypes))
      return fail(fmt::format("Doku dosyası türü desteklenmiyor: {}", name));
    // insert both asks and records: `second` is false when the name was there already.
    if (!seen.insert(ascii_lower(name)).second) return fail(fmt::format("Aynı adlı doku birden fazla seçildi: {}", name));
    std::error_code ec;
    // The error_code form reports a file that has vanished or cannot be read as a message instead
    // of an exception.
    const auto size = fs::file_size(file, ec);
    if (ec) return fail(fmt::format("{}: {}", name, system_error_text(ec)));
    if (size == 0 || size > kMaxTextureBytes) return fail(fmt::format("Doku 1 B–512 MB arasında olmalı: {}", name));
    items.push_back({file, std::string(folder) + name, "textures", static_cast<std::uint64_t>(size)});
  }
  return items;
}

Result<void> upload_items_in_turn(const BackendConfig& config, std::string_view access_token,
                                  const std::vector<UploadItem>& items) {
  // A result around a flag: the outer failure means that the probe itself did not work, the inner
  // value says whether multipart upload is available.
  auto multipart = probe_create_upload(config, access_token);
  if (!multipart) return fail(multipart.error());
  // Concerns the single-request path only. The whole list is checked before the first item goes
  // out, so a file that is too large does not leave half a set in storage.
  if (!*multipart)
    if (auto fits = check_upload_size_limit(items); !fits) return fail(fits.error());
  for (const auto& item : items) {
    auto sent = *multipart ? upload_multipart(config, access_token, item) : upload_storage_object(config, access_token, item);
    // Items sent before the failure stay in storage. The callers return without registering, so
    // the variant goes on pointing to what it had before.
    if (!sent) return fail(sent.error());
  }
  return {};
}

// Attaches each command under its name. The handlers capture nothing, so all they work on comes
// with the call's context and arguments.
void register_variant_admin_commands(Dispatcher& d) {
  d.attach("admin_variant_setup", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto guards = admin_guards(ctx.state);
    if (!guards) return fail(guards.error());
    return admin_fetch_variant_setup(guards->first, guards->second.access_token, args.text("productId"));
  });

  d.attach("admin_option_group_add", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto guards = admin_guards(ctx.state);
    if (!guards) return fail(guards.error());
    auto name = option_name(args.text("name"), "Grup adı 1–80 karakter olmalı");
    if (!name) return fail(name.error());
    // This body serves both as the content of the pending write and as the POST. It carries the
    // trimmed name, so "Renk" and "Renk " make the same request.
    OJson body = OJson::object();
    body["name"] = *name;
    body["product_id"] = args.text("productId");
    body["required"] = args.boolean("required");
    return add_named_row(ctx.state, *guards, "admin_option_group_add", "product_option_groups",
                         fmt::format("product_option_groups?product_id={}&select={}&order=id.asc",
                                     form_encode("eq." + args.text("productId")), form_encode("id,name")),
                         body, *name, "Seçenekler alınamadı", "Bu üründe \"{}\" seçenek grubu zaten var",
                         "Grup eklenemedi", "Seçenek grubunun", "seçenek grubu");
  });

  // Works as the group command does, with the group as parent: a value's name must be free within
  // its own group, and another group may hold the same one.
  d.attach("admin_option_value_add", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto guards = admin_guards(ctx.state);
    if (!guards) return fail(guards.error());
    auto name = option_name(args.text("name"), "Değer adı 1–80 karakter olmalı");
    if (!name) return fail(name.error());
    OJson body = OJson::object();
    body["group_id"] = args.text("groupId");
    body["name"] = *name;
    return add_named_row(ctx.state, *guards, "admin_option_value_add", "product_option_values",
                         fmt::format("product_option_values?group_id={}&select={}&order=id.asc",
                                     form_encode("eq." + args.text("groupId")), form_encode("id,name")),
                         body, *name, "Seçenek değerleri alınamadı", "Bu grupta \"{}\" değeri zaten var",
                         "Seçenek değeri eklenemedi", "Seçenek değerinin", "seçenek değeri");
  });

  d.attach("admin_variant_create", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto guards = admin_guards(ctx.state);
    if (!guards) return fail(guards.error());
    const auto values = args.texts("valueIds");
    // Counts the ids as given, before duplicates fall away; 1 to 20 pass.
    if (values.empty() || values.size() > kMaxVariantValues) return fail("Varyant için seçenek değeri seçin");
    const std::string name = trim_whitespace(args.text("name"));
    if (const std::size_t n = code_point_count(name); n == 0 || n > kMaxVariantNameChars)
      return fail("Varyant adı 1–160 karakter olmalı");
    // Designers choose a variant by its name and its values: a name another
    // variant bears, or a combination that exists already, would be offered
    // twice. So a variant bearing both after a send is the one that send
    // made: a send whose answer was lost (also the user's press before,
    // whose outcome was not known) is settled by the product's setup, and
    // sent again only when no such variant is there.
    const std::string product = args.text("productId");
    // Sorted and without duplicates: b, a, b becomes {a, b}. The pending write is opened with this
    // set, so the order in which the values were ticked does not make a different request.
    const std::set<std::string> wanted(values.begin(), values.end());
    const OJson content{{"name", name}, {"product_id", product}, {"values", wanted}};
    auto pending = begin_pending_write(ctx.state, guards->second.user_id, "admin_variant_create", content);
    if (!pending) return fail(pending.error());
    auto setup = admin_fetch_variant_setup(guards->first, guards->second.access_token, product);
    if (!setup) {
      // As in add_named_row, only a fresh record is closed here; an earlier send's outcome is
      // still open and must be remembered.
      if (!pending->earlier) settle_pending_write(ctx.state, *pending);
      return fail(setup.error());
    }
    // Must stand before the refusal test, which would find the variant made by the earlier press
    // and report its name as taken.
    if (pending->earlier && has_variant(*setup, name, wanted)) {
      settle_pending_write(ctx.state, *pending);
      return OJson(nullptr);
    }
    // Gives the reason why the variant may not be created, or nothing. The name is tested first,
    // folded as a reader sees it, then the combination of values, whatever name bears it. It runs
    // on the first setup and again on the one read after a lost answer.
    auto refused = [&](const OJson& now) -> std::optional<std::string> {
      const auto& variants = now["variants"];
      if (auto same = same_named_row(variants, name)) return fmt::format("Bu üründe \"{}\" varyantı zaten var", *same);
      if (variants.is_array())
        for (const auto& v : variants)
          if (v.is_object() && variant_value_ids(v) == wanted)
            return fmt::format("Bu değerlerle bir varyant zaten var: {}",
                               v.contains("name") && v["name"].is_string() ? v["name"].get<std::string>() : "");
      return std::nullopt;
    };
    if (auto refusal = refused(*setup)) {
      // The refusal is a known outcome, so the record is closed, also one left by an earlier
      // press.
      settle_pending_write(ctx.state, *pending);
      return fail(*refusal);
    }
    OJson body = OJson::object();
    // A new variant starts without a model or textures of its own; the upload commands register
    // them later.
    body["p_model_path"] = nullptr;
    body["p_name"] = name;
    body["p_product_id"] = product;
    body["p_texture_path"] = nullptr;
    body["p_value_ids"] = values;
    PendingWrite write = *pending;
    write.earlier = false;  // looked for just now
    // A variant that bears the name only as a reader takes it, or the
    // values under another name, was made by another administrator
    // meanwhile, not by this send: sent again, it would be offered twice.
    std::optional<std::string> made_meanwhile;
    auto look = [&]() -> FoundWrite {
      auto now = admin_fetch_variant_setup(guards->first, guards->second.access_token, product);
      if (!now) return fail(now.error());
      // Our own variant is looked for first, because `refused` would match it as well and turn a
      // success into a refusal.
      if (has_variant(*now, name, wanted)) return std::optional<OJson>(OJson(nullptr));
      // The text is also kept outside the lambda: a failed look can mean an unreadable setup too,
      // and the caller must tell the two apart.
      if ((made_meanwhile = refused(*now))) return fail(*made_meanwhile);
      return std::optional<OJson>();
    };
    auto sent = send_create_settled(ctx.state, write,
                                    rpc_request(guards->first, guards->second.access_token, "create_product_variant", body),
                                    look, "varyant");
    // Comes before the general outcomes. Here the look did give an answer, so the user gets the
    // actual reason instead of the text for an unknown outcome, and the record is closed.
    if (made_meanwhile) {
      settle_pending_write(ctx.state, write);
      return fail(*made_meanwhile);
    }
    if (sent.unknown())
      return fail(outcome_unknown_text("Varyantın", "varyant oluşturulmuş", "Ürünün panelini yeniden açarak bakabilirsiniz"));
    if (sent.found) return OJson(nullptr);
    auto& res = *sent.answer;
    if (!res) return fail(res.error());
    if (!res->success()) return fail(variant_call_error("Varyant oluşturulamadı", res->status, res->body));
    return OJson(nullptr);
  });

  // Answers true when a model was uploaded and registered, and false when there is no application
  // handle or the dialog was left without a choice, which is not an error.
  d.attach("admin_variant_upload_model", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto t = variant_target(ctx, args, true);
    if (!t) return fail(t.error());
    const std::string renderer = args.text("renderer");
    if (!ctx.handle) return OJson(false);
    auto chosen = ctx.handle->dialogs().run(
        {DialogRequest::Kind::PickFile,
         renderer == "corona" ? "Varyantın Corona .max modelini seç" : "Varyantın V-Ray .max modelini seç",
         {{"3ds Max model", {"max"}}},
         {}});
    if (!chosen || chosen->empty()) return OJson(false);
    if (auto variant = checked_variant(*t); !variant) return fail(variant.error());
    const fs::path file = chosen->front();
    // The extension is checked on the file itself rather than left to the dialog's filter. It is
    // tested as text first, and "Model.MAX" passes through the lowering.
    const std::string ext = file.has_extension() ? file.extension().string() : std::string();
    if (!is_valid_utf8(ext) || ascii_lower(ext) != ".max") return fail("Yalnızca .max modeli seçin");
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return fail(fmt::format("Model okunamadı: {}", system_error_text(ec)));
    if (size == 0 || size > kMaxVariantModelBytes) return fail("Model boyutu 1 B–4 GB arasında olmalı");
    // Taken once and used for both the key and p_model_version; a second call could give another
    // millisecond, and the two would disagree.
    const std::string version = version_now();
    const UploadItem item{file, variant_model_key(t->slug, t->variant_id, version, renderer), "models",
                          static_cast<std::uint64_t>(size)};
    // The upload must succeed before the registration, or the variant would name an object that is
    // not in storage.
    if (auto sent = upload_items_in_turn(t->config, t->session.access_token, {item}); !sent) return fail(sent.error());
    OJson body = OJson::object();
    body["p_model_path"] = item.key;
    // Bytes to units of 1048576: a file of 157286400 bytes is registered as 150.0.
    body["p_model_size_mb"] = static_cast<double>(size) / 1048576.0;
    body["p_model_version"] = version;
    body["p_renderer"] = renderer;
    body["p_variant_id"] = t->variant_id;
    // Registering sets the variant's model for the renderer: sent again when
    // its answer was lost.
    auto res = send_repeatable(rpc_request(t->config, t->session.access_token, "register_variant_model_renderer", body));
    if (outcome_open(res))
      return fail(outcome_unknown_text("Varyant modelinin kaydının", "model kaydedilmiş",
                                       "Ürünün panelini yeniden açarak bakabilirsiniz"));
    if (!res) return fail(fmt::format("Varyant kaydedilemedi: {}", res.error()));
    if (!res->success()) return fail(variant_call_error("Varyant modeli kaydedilemedi", res->status, res->body));
    return OJson(true);
  });

  d.attach("admin_variant_remove_model", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto t = variant_target(ctx, args, true);
    if (!t) return fail(t.error());
    if (auto variant = checked_variant(*t); !variant) return fail(variant.error());
    OJson body = OJson::object();
    body["p_renderer"] = args.text("renderer");
    body["p_variant_id"] = t->variant_id;
    auto req = rpc_request(t->config, t->session.access_token, "remove_variant_model_renderer", body);
    // The last argument lets a 400 after a resend count as done: the first send may have removed
    // the model although its answer was lost.
    if (auto sent = post_change(req, "Varyant modeli kaldırılamadı", "Varyant modelinin kaldırılmasının",
                                "model kaldırılmış", true);
        !sent)
      return fail(sent.error());
    return OJson(nullptr);
  });

  // Answers the number of textures registered, 0 when no choice was made. Each upload goes to a
  // new folder, and registering that folder switches the variant to the new set as a whole.
  d.attach("admin_variant_upload_textures", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto t = variant_target(ctx, args, false);
    if (!t) return fail(t.error());
    if (!ctx.handle) return OJson(0);
    auto chosen = ctx.handle->dialogs().run({DialogRequest::Kind::PickFiles, "Varyant doku dosyalarını seç", {}, {}});
    if (!chosen || chosen->empty()) return OJson(0);
    auto variant = checked_variant(*t);
    if (!variant) return fail(variant.error());
    // A null model_path, as a newly created variant has, is refused here: textures are accepted
    // only for a variant with a model of its own.
    if (!variant->contains("model_path") || !(*variant)["model_path"].is_string())
      return fail("Önce varyanta ayrı model yükleyin");
    if (chosen->size() > kMaxTextureFiles) return fail("1–200 doku dosyası seçin");
    const std::string folder = variant_texture_folder(t->slug, t->variant_id, version_now());
    std::vector<fs::path> files(chosen->begin(), chosen->end());
    auto items = texture_upload_items(files, folder);
    if (!items) return fail(items.error());
    if (auto sent = upload_items_in_turn(t->config, t->session.access_token, *items); !sent) return fail(sent.error());
    OJson body = OJson::object();
    // Only the folder is registered, not the single files, so it must be the same text that formed
    // the items' keys.
    body["p_texture_path"] = folder;
    body["p_variant_id"] = t->variant_id;
    auto res = send_repeatable(rpc_request(t->config, t->session.access_token, "register_variant_textures", body));
    if (outcome_open(res))
      return fail(outcome_unknown_text("Varyant dokularının kaydının", "dokular kaydedilmiş",
                                       "Ürünün panelini yeniden açarak bakabilirsiniz"));
    if (!res) return fail(fmt::format("Varyant dokuları kaydedilemedi: {}", res.error()));
    if (!res->success()) return fail(variant_call_error("Varyant dokuları kaydedilemedi", res->status, res->body));
    return OJson(items->size());
  });
}

}  // namespace tarn
