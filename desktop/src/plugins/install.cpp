/*
 * Installs one published plug-in version: it asks the backend for a package link, checks that
 * answer, downloads and verifies the package, hands it to install_plugin_package and reports the
 * event in the background. Nothing from the link is used for a path or a download until
 * check_package_link has accepted it. The package file is shared by installations of the same
 * version, so a lease on its path is held from the download to the deletion. Errors up to the
 * installation reach the caller as text, while those of the event end in the log.
 */
#include "plugins/install.hpp"

#include "accounts/session.hpp"
#include "backend/backend.hpp"
#include "cache/cache.hpp"
#include "core/version.hpp"
#include "plugins/package_files.hpp"
#include "plugins/package_format.hpp"

#include <fmt/format.h>

namespace tarn {

namespace {

constexpr std::string_view kBadLinkText = "sunucudan gelen eklenti bilgisi geçersiz";
constexpr std::string_view kIntegrityText =
    "İndirilen paket doğrulanamadı (bütünlük kontrolü başarısız). Tekrar deneyin.";
constexpr int kDownloadAttempts = 2;

// Upper case is refused too, because download_and_verify compares the digests as plain text.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void remove_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// Step 9: the package at `package` verified against the link, downloading it
// when missing; a bad copy is logged, deleted and fetched once more.
Result<void> download_and_verify(const DownloadLease& lease, const PackageLink& link) {
  const fs::path& package = lease.target();
  // A bad copy left from earlier uses up the first round: it is checked, deleted, and the second
  // round downloads afresh. With no file at the start, both rounds may download. A failed download
  // returns at once and is not repeated here.
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    std::error_code ec;
    // symlink_status looks at the path itself, so a dangling link counts as present and is not
    // taken for a missing package.
    if (!fs::exists(fs::symlink_status(package, ec))) {
      if (auto got = download_resumable(lease, link.url, nullptr, link.plugin.slug); !got) return fail(got.error());
    }
    auto digest = package_digest(package);
    if (!digest) return fail(digest.error());
    if (digest->first == link.sha256 && digest->second == link.size) return {};
    log_error(fmt::format("eklenti paketi doğrulanamadı: {} {} (sha {})", link.plugin.slug, link.version, digest->first));
    // The deletion is what makes the next round download again; after the last round it keeps a
    // bad package from staying behind.
    remove_quietly(package);
  }
  return fail(std::string(kIntegrityText));
}

}  // namespace

// For a range of 2022 to 2025 and the year 2026, the text names all three numbers.
std::string max_range_refusal(std::uint16_t first, std::uint16_t last, std::uint16_t year) {
  return fmt::format("Bu sürüm 3ds Max {}–{} aralığını destekliyor; {} seçilemez", first, last, year);
}

// Slug and version come from the server and become part of a file name, so plugins_install calls
// this only after check_package_link has passed them.
fs::path plugin_download_path(std::string_view slug, std::string_view version) {
  return plugin_root_dir() / "downloads" / fmt::format("{}-{}.zip", slug, version);
}

Result<PackageLink> fetch_package_link(const BackendConfig& config, std::string_view access_token,
                                       std::string_view version_id) {
  OJson body = OJson::object();
  body["version_id"] = std::string(version_id);
  auto response = with_json_body(function_request(config, access_token, "get-plugin-url"), body).send();
  if (!response) return fail(response.error());
  if (response->status == 404) return fail("Eklenti sürümü bulunamadı ya da yayından kaldırılmış");
  // Only a 401 gets kUnauthorizedMarker appended; any other status leaves the text without it.
  if (response->status != 200)
    return fail(fmt::format("indirme linki alınamadı ({}){}", status_text(response->status),
                            response->status == 401 ? kUnauthorizedMarker : std::string_view()));
  auto link = record::decode_document<PackageLink>(response->body);
  if (!link) return fail(unreadable_answer("get-plugin-url", link.error()));
  return link;
}

Result<PluginManifest> check_package_link(const PackageLink& link, const std::vector<std::uint16_t>& years) {
  if (!is_valid_slug(link.plugin.slug) || !is_valid_plugin_version(link.version) || !is_lower_hex_digest(link.sha256))
    return fail(std::string(kBadLinkText));
  // Checked on the announced size, before anything is downloaded; download_and_verify later
  // requires the real size to equal it.
  if (link.size > kMaxPackageBytes) return fail("eklenti paketi izin verilen boyutu aşıyor");
  auto manifest = record::decode<PluginManifest>(link.manifest);
  if (!manifest) return fail(fmt::format("eklenti manifesti okunamadı: {}", manifest.error()));
  if (auto valid = validate_plugin_manifest(*manifest); !valid) return fail(valid.error());
  // Both ends of the range are allowed, and one year outside it refuses the whole request: with
  // 2022 to 2025, the years 2024 and 2026 fail on 2026. An empty list passes.
  for (auto year : years)
    if (year < link.max_min || year > link.max_max) return fail(max_range_refusal(link.max_min, link.max_max, year));
  return manifest;
}

Result<InstalledPlugin> plugins_install(AppState& state, Runtime& runtime, const std::string& version_id,
                                        const std::vector<std::uint16_t>& max_versions) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  auto session = ensure_fresh_session(state);
  if (!session) return fail(session.error());
  // The id and the years are checked before the link request, so a malformed choice never reaches
  // that endpoint.
  if (!is_uuid(version_id)) return fail("sürüm kimliği geçersiz");
  auto years = normalize_max_versions(max_versions);
  if (!years) return fail(years.error());

  auto link = fetch_package_link(*config, session->access_token, version_id);
  if (!link) return fail(link.error());
  auto manifest = check_package_link(*link, *years);
  if (!manifest) return fail(manifest.error());

  // The lease of the package path makes two installations of the same
  // version take turns from the download to the deletion of the package.
  DownloadLease lease(plugin_download_path(link->plugin.slug, link->version));
  if (auto verified = download_and_verify(lease, *link); !verified) return fail(verified.error());
  auto installed = install_plugin_package(state, *link, *manifest, lease.target(), *years, version_id);
  // Runs before the result is looked at, so the package goes after a failed installation as well,
  // and while the lease is still held.
  remove_quietly(lease.target());
  if (!installed) return fail(installed.error());

  // Comes before the return, which moves `installed->first` away. The installation already stands
  // here, and a lost event does not change its result.
  spawn_plugin_event(state, runtime, version_id, installed->second, installed->first.max_versions);
  return std::move(installed->first);
}

// The object owns copies of its arguments, so it can outlive the caller's strings in the spawned
// task.
OJson plugin_event_body(std::string_view version_id, std::string_view event,
                        const std::vector<std::uint16_t>& max_versions) {
  OJson body = OJson::object();
  body["p_app_version"] = std::string(kAppVersion);
  body["p_event"] = std::string(event);
  body["p_max_versions"] = max_versions;
  body["p_version_id"] = std::string(version_id);
  return body;
}

// The task holds `state` by reference, so the state must outlive it; the configuration and the
// body are copied in. Without a backend or a session no task is started.
void spawn_plugin_event(AppState& state, Runtime& runtime, const std::string& version_id, const std::string& event,
                        const std::vector<std::uint16_t>& max_versions) {
  if (!state.backend || !state.session.get()) return;
  // Renewed first, off the caller's thread, as every signed-in call is: a
  // session taken up by a start without a connection holds no access token.
  runtime.spawn([&state, config = *state.backend, body = plugin_event_body(version_id, event, max_versions)] {
    auto session = ensure_fresh_session(state);
    if (!session) {
      log_error(fmt::format("eklenti olayı gönderilmedi: {}", session.error()));
      return;
    }
    post_plugin_event(config, *session, body);
  });
}

// Failures are logged and not returned, and the event is not sent a second time.
void post_plugin_event(const BackendConfig& config, const Session& session, const OJson& body) {
  auto response = rpc_request(config, session.access_token, "record_plugin_event", body).send();
  if (!response) {
    log_error(response.error());
    return;
  }
  if (response->success()) return;
  log_error(fmt::format("eklenti olayı kaydedilemedi ({}): {}", status_text(response->status),
                        utf8_lossy(response->body)));
}

}  // namespace tarn
