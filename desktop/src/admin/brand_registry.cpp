#include "admin/brand_registry.hpp"

#include "admin/admin.hpp"
#include "backend/backend.hpp"
#include "backend/paged_read.hpp"
#include "backend/write_keys.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

namespace tarn {

namespace {

constexpr std::string_view kLogoBucket = "brand-logos";

// The content type of a logo's lower-case extension, or empty.
std::string_view logo_content_type(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return {};
}

bool has_signature(std::string_view ext, std::string_view bytes) {
  if (ext == "png") return bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
  if (ext == "jpg" || ext == "jpeg") return bytes.starts_with("\xff\xd8\xff");
  return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

// The time of an upload in milliseconds, never the same twice in one run:
// two uploads within one millisecond would otherwise get one object name,
// and the second would be refused by the bucket (nothing is replaced).
std::int64_t next_upload_millis() {
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(utc_now().time_since_epoch()).count();
  std::int64_t prev = last.load();
  std::int64_t mine = 0;
  do {
    mine = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, mine));
  return mine;
}

}  // namespace

// Where a brand's write whose outcome is not known can be seen.
constexpr std::string_view kSeeBrands = "Markalar listesini yeniden açarak bakabilirsiniz";

std::optional<std::string> brand_name_taken(const OJson& rows, std::string_view name, std::string_view id) {
  if (!rows.is_array()) return std::nullopt;
  for (const auto& row : rows) {
    if (!row.is_object() || !row.contains("name") || !row["name"].is_string()) continue;
    if (!id.empty() && row.contains("id") && row["id"].is_string() && row["id"].get_ref<const std::string&>() == id)
      continue;
    const auto& other = row["name"].get_ref<const std::string&>();
    if (same_name_folded(other, name)) return other;
  }
  return std::nullopt;
}

Result<OJson> registry_answer(std::string_view procedure, const Result<HttpResponse>& response);

Result<OJson> call_registry_rpc(const BackendConfig& config, std::string_view access_token,
                                std::string_view procedure, const OJson& body) {
  return registry_answer(procedure, rpc_request(config, access_token, procedure, body).send_raw());
}

// The whole brand list, page after page: the service answers a part of a
// set at a time, and a name check or a lost answer's look on a part would
// miss the brands beyond it.
Result<OJson> read_brand_registry(const BackendConfig& config, std::string_view access_token) {
  return read_all_rows(rpc_request(config, access_token, "admin_brand_list", OJson::object()),
                       {.refused =
                            [](const HttpResponse& r) {
                              return registry_answer("admin_brand_list", Result<HttpResponse>(r)).error();
                            },
                        .label = "markalar", .page_size = std::nullopt});
}

Result<OJson> registry_answer(std::string_view procedure, const Result<HttpResponse>& response) {
  if (!response) return fail(response.error());
  const std::string text = utf8_lossy(response->body);
  if (!response->success())
    return fail(fmt::format("{} ({})", error_detail(text, false), status_text(response->status)));
  // The procedures answer a JSON value: an empty body is no answer.
  if (trim_whitespace(text).empty()) return fail(unreadable_answer(procedure, "boş yanıt"));
  return parse_json_body(text);
}

Result<std::string> upload_brand_logo(const BackendConfig& config, std::string_view access_token,
                                      std::string_view slug, const std::filesystem::path& path) {
  if (!is_brand_slug(slug)) return fail("geçersiz marka kısa adı");
  std::string ext = path.extension().string();
  if (ext.starts_with('.')) ext.erase(0, 1);
  if (!is_valid_utf8(ext)) ext.clear();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const std::string_view content_type = logo_content_type(ext);
  if (content_type.empty()) return fail("Logo PNG, JPG veya WebP olmalı");
  // The size comes from the file's metadata before anything is read, so a
  // large file chosen by mistake is never loaded.
  int error = 0;
  auto bytes = read_chosen_file(path, kBrandLogoMaxBytes, &error);
  if (!bytes) {
    if (error == EFBIG) return fail("Logo 2 MB'den küçük olmalı");
    return fail(system_errno_text(error));
  }
  if (bytes->empty()) return fail("Logo 2 MB'den küçük olmalı");
  if (!has_signature(ext, *bytes)) return fail("Logo dosyasının biçimi geçersiz");

  const std::string name = fmt::format("{}-{}.{}", slug, next_upload_millis(), ext);
  HttpRequest req = http_request("POST", fmt::format("{}/storage/v1/object/{}/{}", config.supabase_url, kLogoBucket, name));
  req = with_header(with_bearer(with_apikey(std::move(req), config.supabase_anon_key), access_token), "content-type",
                    content_type);
  req.body = std::move(*bytes);
  // The name is this upload's own: sent again when its answer was lost, a
  // refusal as a duplicate says the first send stored it.
  bool resent = false;
  auto response = send_repeatable(req, &resent);
  if (outcome_open(response))
    return fail(outcome_unknown_text("Logo yüklemesinin", "logo yüklenmiş", "Logoyu yeniden seçip yükleyebilirsiniz"));
  if (!response) return fail(response.error());
  if (resent && response->status == 409) return name;
  if (!response->success())
    return fail(fmt::format("logo yüklenemedi ({}): {}", status_text(response->status), utf8_lossy(response->body)));
  return name;
}

void register_brand_registry_commands(Dispatcher& d) {
  d.attach("admin_brand_list", [](CallContext& ctx, const Args&) -> CommandResult {
    auto backend = backend_and_session(ctx.state);
    if (!backend) return fail(backend.error());
    return read_brand_registry(backend->first, backend->second.access_token);
  });
  d.attach("admin_save_brand", [](CallContext& ctx, const Args& a) -> CommandResult {
    auto backend = backend_and_session(ctx.state);
    if (!backend) return fail(backend.error());
    const auto& [config, session] = *backend;
    auto id = a.opt_text("id");
    auto logo = a.opt_text("logoUrl");
    const std::string name = a.text("name");
    // Every brand list shows the name: a second brand that reads the same
    // ("nordvik atelier" beside "Nordvik Atelier") is refused. A list that
    // cannot be read leaves the check to the procedure.
    const std::string slug = a.text("slug");
    // A new brand's short name is chosen before the first send and is its
    // own: a brand that bears it and the name is the one an earlier send
    // made, whose answer was lost.
    const OJson content{{"name", name}, {"slug", slug}};
    auto made_earlier = [&]() -> std::optional<std::string> {
      auto list = read_brand_registry(config, session.access_token);
      if (!list || !list->is_array()) return std::nullopt;
      for (const auto& row : *list)
        if (row.is_object() && row.contains("slug") && row["slug"] == slug && row.contains("id") && row["id"].is_string() &&
            row.contains("name") && row["name"].is_string() && same_name_folded(row["name"].get<std::string>(), name))
          return row["id"].get<std::string>();
      return std::nullopt;
    };
    std::optional<WriteKey> earlier;
    if (!id) earlier = earlier_write_key(ctx.state, session.user_id, "admin_save_brand", content);
    if (earlier)
      if (auto made = made_earlier()) {
        settle_write_key(ctx.state, *earlier);
        return OJson(*made);
      }
    if (auto list = read_brand_registry(config, session.access_token))
      if (auto other = brand_name_taken(*list, name, id.value_or("")))
        return fail(fmt::format("{}: {}", kBrandNameTakenText, *other));
    // Keys in ascending order; the arguments reach the procedure as given.
    OJson body = OJson::object();
    body["p_id"] = id ? OJson(*id) : OJson(nullptr);
    body["p_logo_url"] = logo ? OJson(*logo) : OJson(nullptr);
    body["p_name"] = name;
    body["p_slug"] = slug;
    body["p_theme"] = a.value("theme");
    // Saving a brand sets its values; a new one is known by its short name.
    // Sent again when its answer was lost; a new brand's second send is then
    // refused for its taken short name, and the list tells it was made.
    bool resent = false;
    auto sent = send_repeatable(rpc_request(config, session.access_token, "admin_save_brand", body), &resent);
    const bool open = outcome_open(sent);
    if (!id && (open || (resent && sent && !sent->success()))) {
      if (auto made = made_earlier()) return OJson(*made);
      if (open) {
        (void)pending_write_key(ctx.state, session.user_id, "admin_save_brand", content);
        return fail(outcome_unknown_text("Markanın kaydının", "marka kaydedilmiş", kSeeBrands));
      }
    }
    if (open) return fail(outcome_unknown_text("Markanın kaydının", "marka kaydedilmiş", kSeeBrands));
    if (earlier) settle_write_key(ctx.state, *earlier);
    return registry_answer("admin_save_brand", sent);
  });
  d.attach("admin_soft_delete_brand", [](CallContext& ctx, const Args& a) -> CommandResult {
    auto backend = backend_and_session(ctx.state);
    if (!backend) return fail(backend.error());
    const std::string brand = a.text("brandId");
    // Taking a brand out by its id: a second send, the first one done, finds
    // no brand to take out.
    bool resent = false;
    auto sent = send_repeatable(
        rpc_request(backend->first, backend->second.access_token, "admin_soft_delete_brand", OJson{{"p_brand", brand}}),
        &resent);
    if (outcome_open(sent)) return fail(outcome_unknown_text("Markanın kaldırılmasının", "marka kaldırılmış", kSeeBrands));
    if (resent && sent && sent->status == 400) return OJson(brand);
    return registry_answer("admin_soft_delete_brand", sent);
  });
  d.attach("admin_upload_brand_logo", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto backend = backend_and_session(ctx.state);
    if (!backend) return fail(backend.error());
    auto name = upload_brand_logo(backend->first, backend->second.access_token, args.text("slug"),
                                  std::filesystem::path(args.text("path")));
    if (!name) return fail(name.error());
    return OJson(*name);
  });
}

}  // namespace tarn
