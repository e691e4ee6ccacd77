#include "app/startup.hpp"
#include "assistant/ai_pilot.hpp"

#include "accounts/auth.hpp"
#include "admin/product_edit.hpp"
#include "admin/admin.hpp"
#include "admin/collections.hpp"
#include "admin/health.hpp"
#include "admin/variants.hpp"
#include "admin/brand_registry.hpp"
#include "admin/bulk.hpp"
#include "admin/sketchup_bulk.hpp"
#include "admin/zip_import.hpp"
#include "admin/zip_listing.hpp"
#include "brand/brand_admin.hpp"
#include "brand/price_requests.hpp"
#include "brand/quote_export.hpp"
#include "hosts/bridge.hpp"
#include "cache/cache.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "app/dialogs.hpp"
#include "backend/curl_handle.hpp"
#include "backend/usage_events.hpp"
#include "app/features.hpp"
#include "core/app_handle.hpp"
#include "core/desktop_locale.hpp"
#include "core/dispatcher.hpp"
#include "core/version.hpp"
#include "accounts/membership.hpp"
#include "cache/model_downloads.hpp"
#include "core/paths.hpp"
#include "cache/picture_downloads.hpp"
#include "plugins/local_install.hpp"
#include "plugins/plugin_admin.hpp"
#include "plugins/plugin_commands.hpp"
#include "support/support_tickets.hpp"
#include "platform/asset_scope.hpp"
#include "platform/browser_shell.hpp"
#include "platform/credentials.hpp"
#include "platform/page_dialogs.hpp"
#include "platform/single_instance.hpp"
#include "platform/window_shell.hpp"
#include "accounts/profile.hpp"
#include "hosts/max_diag.hpp"
#include "hosts/queue.hpp"
#include "hosts/sketchup.hpp"
#include "app/update.hpp"
#include "exports/office_logo.hpp"
#include "exports/presentation_export.hpp"
#include "exports/project_export.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_queue.hpp"

#include <malloc.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#ifndef TARN_DEFAULT_SUPABASE_URL
#define TARN_DEFAULT_SUPABASE_URL ""
#endif
#ifndef TARN_DEFAULT_SUPABASE_ANON_KEY
#define TARN_DEFAULT_SUPABASE_ANON_KEY ""
#endif

namespace tarn {

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::cerr << message << std::endl;
  std::_Exit(101);
}

// The end of the process once it has started on the data folder: this
// copy's mark there goes first.
[[noreturn]] void end_process(int code) {
  leave_data_folder(data_root());
  std::fflush(stdout);
  std::_Exit(code);
}

struct ConfigMembers {
  std::string supabase_url;
  std::string supabase_anon_key;
  static constexpr std::string_view record_name = "BackendConfig";
  static constexpr auto fields() {
    return std::tuple{record::field("supabase_url", &ConfigMembers::supabase_url),
                      record::field("supabase_anon_key", &ConfigMembers::supabase_anon_key)};
  }
};

std::optional<BackendConfig> usable(const Result<BackendConfig>& c) {
  if (!c || c->supabase_url.empty() || c->supabase_anon_key.empty()) return std::nullopt;
  return *c;
}

}  // namespace

std::string_view builtin_config_text() {
  // The deployment's backend, set at build time (TARN_DEFAULT_SUPABASE_URL
  // and TARN_DEFAULT_SUPABASE_ANON_KEY); empty values leave it unusable.
  static const std::string text = fmt::format("{{\n  \"supabase_url\": {},\n  \"supabase_anon_key\": {}\n}}\n",
                                              OJson(TARN_DEFAULT_SUPABASE_URL).dump(),
                                              OJson(TARN_DEFAULT_SUPABASE_ANON_KEY).dump());
  return text;
}

Result<BackendConfig> read_backend_config(std::string_view text) {
  auto members = record::decode_text<ConfigMembers>(text);
  if (!members) return fail(members.error());
  return BackendConfig{members->supabase_url, members->supabase_anon_key};
}

std::optional<BackendConfig> resolve_backend_config() {
  const char* url = std::getenv("KAVO_SUPABASE_URL");
  const char* key = std::getenv("KAVO_SUPABASE_ANON_KEY");
  if (url && key && *url && *key) return BackendConfig{url, key};
  {
    std::ifstream in(data_root() / "config.json", std::ios::binary);
    if (in) {
      std::stringstream buf;
      buf << in.rdbuf();
      if (auto c = usable(read_backend_config(buf.str()))) return c;
    }
  }
  return usable(read_backend_config(builtin_config_text()));
}

void log_data_root() {
  fs::path root = data_root();
  log_info(fmt::format("veri kökü: {}", root.string()));
  std::error_code ec;
  fs::path real = fs::canonical(root, ec);
  if (!ec && real.string() != root.string()) log_error(fmt::format("veri kökü yönlendiriliyor → {}", real.string()));
}

void register_all_commands(Dispatcher& d) {
  register_update_commands(d);
  register_settings_commands(d);
  register_event_commands(d);
  register_dialog_commands(d);
  register_auth_commands(d);
  register_membership_commands(d);
  register_profile_commands(d);
  register_feature_commands(d);
  register_catalog_commands(d);
  register_catalog_sync_commands(d);
  register_cache_commands(d);
  register_model_download_commands(d);
  register_picture_download_commands(d);
  register_queue_commands(d);
  register_bridge_commands(d);
  register_sketchup_commands(d);
  register_workspace_queue_commands(d);
  register_workspace_commands(d);
  register_project_commands(d);
  register_project_export_commands(d);
  register_office_logo_commands(d);
  register_presentation_export_commands(d);
  register_max_diag_commands(d);
  register_brand_admin_commands(d);
  register_price_request_commands(d);
  register_quote_export_commands(d);
  register_admin_commands(d);
  register_variant_admin_commands(d);
  register_health_admin_commands(d);
  register_plugin_commands(d);
  register_plugin_admin_commands(d);
  register_zip_listing_commands(d);
  register_zip_import_commands(d);
  register_product_edit_commands(d);
  register_collection_admin_commands(d);
  register_support_commands(d);
  register_brand_registry_commands(d);
  register_bulk_commands(d);
  register_sketchup_bulk_commands(d);
  register_assistant_commands(d);
}

void setup_app(AppState& state, const std::shared_ptr<AppHandle>& handle) {
  if (!is_local_test()) {
    if (auto resources = handle->resource_dir()) {
      install_max_bridge(*resources);
      install_sketchup_plugin(*resources);
    }
  }
  extend_asset_scope(*handle);
  state.app_handle.set(handle);
}

namespace {

// What runs killed halfway left behind that names no run (queued host jobs,
// workspace temporaries, unpacked plug-in packages, settings the reader
// refuses); run before any command of this run has started and only while
// no other copy uses the data folder.
void remove_unowned_leftovers() {
  auto unfinished = recover_job_queue();
  if (!unfinished.empty()) log_error(fmt::format("önceki oturumdan yarım kalan iş: {}", debug_list(unfinished)));
  recover_sketchup_queue();
  // Workspace changes killed before their rename were never acknowledged.
  remove_orphan_workspace_temporaries();
  // Packages unpacked by installations and imports killed halfway; no
  // command of this run has started yet, so none of them is in use.
  remove_abandoned_plugin_work();
  // A settings file the reader refuses is kept aside, not lost unseen.
  set_aside_unusable_settings();
}

// The one log line on what could not be locked, if anything.
void log_what_cannot_lock(const DataFolderLock& lock, const SingleInstanceGuard::Look& guard) {
  const bool folder = lock.state() == DataFolderLock::State::cannot_lock;
  const bool instance = guard.finding == SingleInstanceGuard::Finding::cannot_lock;
  if (folder && instance)
    log_error(fmt::format("hiçbir kilit alınamıyor ({}): ne veri klasörü ne tek kopya denetimi kilitlenebiliyor; "
                          "başka kopyalar veri klasöründeki işaretlerinden tanınıyor",
                          lock.error()));
  else if (folder)
    log_error(fmt::format("veri klasörü kilitlenemiyor ({}); başka kopyalar veri klasöründeki işaretlerinden "
                          "ve tek kopya denetiminden tanınıyor",
                          lock.error()));
  else if (instance)
    log_error(fmt::format("tek kopya denetimi kilitlenemiyor ({}); açık bir kopya soketinden tanınıyor", guard.error));
}

}  // namespace

void start_on_data_folder(DataFolderLock& lock, FileLockCall guard_lock_call) {
  const auto guard = SingleInstanceGuard::look(guard_lock_call);
  if (guard.finding == SingleInstanceGuard::Finding::other_copy) {
    // A second launch: the guard hands over to the running copy below.
    return;
  }
  const CopiesBeside beside = enter_data_folder(data_root());
  log_what_cannot_lock(lock, guard);
  // Why work that names no run stays, if it does, and whether an earlier
  // start has said so already.
  std::string kept;
  bool said_before = false;
  if (lock.state() == DataFolderLock::State::other_copy) {
    // What looks left over may be the working folders of that copy.
    kept = "bu veri klasörünü başka bir kopya kullanıyor";
  } else if (lock.state() == DataFolderLock::State::failed) {
    kept = "veri klasörünün kilidi alınamadı: " + lock.error();
  } else if (beside.here + beside.elsewhere > beside.unproven) {
    // A copy whose own lock failed, or one beside a file system without
    // locks: its mark tells of it.
    kept = beside.here > 0 ? "bu veri klasörünü başka bir kopya kullanıyor"
                           : "bu veri klasörünü başka bir bilgisayardaki bir kopya kullanıyor olabilir";
  } else if (beside.unproven > 0) {
    // Only marks that nothing shows running: each holds for a bounded time,
    // and is said once, when this computer first sees it.
    kept = fmt::format("bu veri klasörünü {} bir kopya kullanıyor olabilir; işareti {} saat yenilenmezse kapanmış "
                       "sayılacak",
                       beside.elsewhere > 0 ? "başka bir bilgisayardaki" : "bu bilgisayarda buradan görünmeyen",
                       kMarkOutlived.count());
    said_before = beside.unproven_new == 0;
  }
  // Work that names its run goes when that run has ended, whatever the
  // locks say: a catalogue write killed between its write and its rename
  // left its temporary beside the catalogue, an import its working folder.
  remove_stale_temporaries("catalog");
  remove_abandoned_upload_folders(kept.empty());
  if (kept.empty()) remove_unowned_leftovers();
  else if (!said_before) log_info("başlangıç temizliği atlandı: " + kept);
  // Running beside another copy: this one holds the data folder once that
  // one has ended, so that a copy started later does not sweep beside it.
  lock.take_when_free([] { log_info("veri klasörünü kullanan diğer kopya kapandı; klasörün kilidi bu kopyada"); });
}

int run(int argc, char** argv) {
  // Two malloc areas for the whole process. Each thread that allocates
  // otherwise gets an area of its own (up to eight per core), and the large
  // short-lived buffers of a catalogue read or a download stay in the area of
  // whichever pool or server thread made them: in browser mode, where every
  // connection may be answered by another of many threads, memory grew by
  // some 18 MB per catalogue read and was never given back.
  ::mallopt(M_ARENA_MAX, 2);
  // The user's locale, with machine numbers, before any thread starts; the
  // window's toolkit is told not to set it again.
  use_desktop_locale();
  bool browser_mode = false;
  int port = 0;
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--browser-mode") browser_mode = true;
    else if (args[i] == "--port" && i + 1 < args.size()) port = std::atoi(args[++i].c_str());
  }

  if (auto made = ensure_data_dirs(); !made) stop("veri klasörleri oluşturulamadı: " + made.error());
  log_data_root();
  // A chosen cache folder may lie on a disk that is not there now (a USB
  // disk, a share not mounted): the program starts all the same, so that
  // the settings window can choose another; the downloads say the folder.
  if (auto cache = ensure_app_dirs(); !cache)
    log_error(fmt::format("önbellek klasörü kullanılamıyor: {} ({})", cache_root().string(), cache.error()));
  AppState state(resolve_backend_config());
  state.credentials = std::make_shared<SystemCredentialStore>();
  // Held until the process ends. A copy under another runtime folder does
  // not see this one's single-instance guard, but it meets this lock.
  auto data_lock = DataFolderLock::take(data_root());
  start_on_data_folder(*data_lock);
  Runtime runtime;
  Dispatcher dispatcher(state, runtime);
  register_all_commands(dispatcher);
  AssetScope scope;

  char cwd_buf[4096];
  std::string cwd = ::getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : "";

  int code = 0;
  if (browser_mode) {
    PageDialogs dialogs;
    BrowserShell shell(dispatcher, scope, dialogs, args);
    auto guard = SingleInstanceGuard::acquire(args, cwd, nullptr);
    if (!guard) end_process(0);
    auto handle = shell.handle();
    code = shell.run(port, [&] { setup_app(state, handle); }, cancel_transfers);
  } else {
    if (!init_gtk(&argc, &argv)) stop("uygulama başlatılamadı: ekran bulunamadı");
    WindowShell shell(dispatcher, scope, args);
    auto guard = SingleInstanceGuard::acquire(args, cwd, [&shell] { shell.focus_main_window(); });
    if (!guard) end_process(0);
    auto handle = shell.handle();
    code = shell.run([&] { setup_app(state, handle); }, cancel_transfers);
  }
  // Tasks still running end with the process; they are not waited for (their
  // requests to the backend were ended when the stop began).
  end_process(code);
}

}  // namespace tarn
