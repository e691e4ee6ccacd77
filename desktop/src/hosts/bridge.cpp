#include "hosts/bridge.hpp"

#include "accounts/membership.hpp"
#include "backend/backend.hpp"
#include "catalog/catalog.hpp"
#include "core/dispatcher.hpp"
#include "cache/cache.hpp"
#include "cache/model_downloads.hpp"
#include "core/paths.hpp"
#include "hosts/queue.hpp"
#include "core/safe_name.hpp"
#include "core/data_files.hpp"
#include "core/ages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace tarn {

// ---- shared helpers ----

std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = buf.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string BridgeVersion::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

namespace {

// An unsigned decimal number within 32 bits, one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<BridgeVersion> parse_version_in_line(std::string_view text,
                                                   const std::function<bool(std::string_view)>& line_matches,
                                                   char quote) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line_matches(line)) {
      std::size_t q1 = line.find(quote);
      if (q1 == std::string_view::npos) return std::nullopt;
      std::size_t q2 = line.find(quote, q1 + 1);
      std::string_view inner = line.substr(q1 + 1, q2 == std::string_view::npos ? std::string_view::npos : q2 - q1 - 1);
      std::vector<std::uint32_t> numbers;
      std::size_t p = 0;
      while (p <= inner.size()) {
        std::size_t dot = inner.find('.', p);
        std::string_view piece = inner.substr(p, dot == std::string_view::npos ? std::string_view::npos : dot - p);
        if (auto n = parse_u32(piece)) numbers.push_back(*n);
        if (dot == std::string_view::npos) break;
        p = dot + 1;
      }
      if (numbers.size() < 2) return std::nullopt;
      return BridgeVersion{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

bool is_max_version_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f'))
    ++i;
  return line.substr(i).starts_with("version =");
}

std::optional<BridgeVersion> parse_max_bridge_version(std::string_view text) {
  return parse_version_in_line(text, is_max_version_line, '"');
}

Result<void> replace_file(const fs::path& target, std::string_view contents) {
  return write_file_atomic(target, contents);
}

// ---- host status ----

bool heartbeat_alive(const OJson& status, UtcTime now) { return heartbeat_within(status, now, kHeartbeatLife); }

bool heartbeat_within(const OJson& status, UtcTime now, std::chrono::seconds life) {
  if (!status.is_object()) return false;
  auto it = status.find("alive_at");
  if (it == status.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() < 19) return false;
  auto at = parse_rfc3339(text);
  if (!at) return false;
  // A heartbeat from the future is no sign of life (it would stay "alive"
  // until it is due); a few seconds ahead are a clock step, not a host.
  return now - *at < life && *at - now <= kHeartbeatClockSkew;
}

namespace {

Json pid_of(const OJson& status) {
  auto it = status.find("pid");
  if (it == status.end()) return nullptr;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return nullptr;
}

Json summary_of(const HostKind& kind, const OJson& status) {
  Json s = Json::object();
  s["pid"] = pid_of(status);
  for (const char* key : kind.keys) {
    auto it = status.find(key);
    if (it != status.end() && !it->is_null()) s[key] = to_generic(*it);
    else s[key] = (kind.list_key && std::string_view(key) == kind.list_key) ? Json::array() : Json(nullptr);
  }
  return s;
}

std::string sort_text(const Json& s, const char* key) {
  auto it = s.find(key);
  return (it != s.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::int64_t sort_pid(const Json& s) {
  auto it = s.find("pid");
  return (it != s.end() && it->is_number_integer()) ? it->get<std::int64_t>() : 0;
}

}  // namespace

namespace {

// A status file whose heartbeat is this old by the status folder's clock
// goes, unless this copy has seen its host rewrite it within that time.
constexpr std::chrono::seconds kStaleStatusAge{600};

// What this copy has seen of the status files, by the time since boot: a
// host rewrites its file whole (a new file each time), so a file that stays
// the same file for the life of a heartbeat has no live host, and one seen
// replaced lately has, whatever the clocks of the host, of this copy or of
// the file system say (a clock set forward or back, a copy with a clock of
// its own).
class StatusSights {
 public:
  struct Sight {
    std::chrono::milliseconds unchanged{0};  // seen as this same file for so long
    std::optional<std::chrono::milliseconds> rewritten;  // replaced at most so long ago
  };

  Sight look(const fs::path& folder, const DataFolder::Entry& entry, std::chrono::milliseconds now) {
    std::lock_guard lock(mutex_);
    auto& seen = seen_[{folder.string(), entry.name}];
    const File file{entry.inode, entry.modified, entry.size};
    if (!seen.file) {
      seen = Seen{file, now, now, std::nullopt};
    } else if (*seen.file != file) {
      // Replaced since it was last seen.
      seen = Seen{file, now, now, seen.last};
    } else {
      seen.last = now;
    }
    Sight out;
    out.unchanged = now - seen.first;
    if (seen.replaced_after) out.rewritten = now - *seen.replaced_after;
    return out;
  }

  // Forgets the files of `folder` that are not among `names`.
  void keep_only(const fs::path& folder, const std::set<std::string>& names) {
    std::lock_guard lock(mutex_);
    std::erase_if(seen_, [&](const auto& e) { return e.first.first == folder.string() && !names.contains(e.first.second); });
  }

 private:
  struct File {
    std::uint64_t inode = 0;
    fs::file_time_type modified;
    std::uint64_t size = 0;
    bool operator==(const File&) const = default;
  };
  struct Seen {
    std::optional<File> file;
    std::chrono::milliseconds first{0}, last{0};
    std::optional<std::chrono::milliseconds> replaced_after;
  };
  std::mutex mutex_;
  // By the folder's path and the file's name.
  std::map<std::pair<std::string, std::string>, Seen> seen_;
};

StatusSights& status_sights() {
  static StatusSights sights;
  return sights;
}

}  // namespace

std::vector<Json> read_host_instances(const HostKind& kind) {
  std::vector<Json> out;
  // The folder as it is (not a link to somewhere else); each status file a
  // regular file of at most kMaxStatusBytes, read without blocking.
  auto folder = DataFolder::open(data_root(), {"status"});
  if (!folder) return out;
  // Heartbeats are aged by the clock that stamped them, not by this copy's.
  const FolderClock clock(*folder);
  const UtcTime now = clock.now_utc();
  const auto seen_at = since_boot();
  const fs::path folder_id = folder->where();
  std::set<std::string> names;
  for (const auto& entry : folder->list()) {
    names.insert(entry.name);
    if (!entry.regular || !kind.name_matches(entry.name)) continue;
    const auto sight = status_sights().look(folder_id, entry, seen_at);
    auto text = folder->read(entry.name, kMaxStatusBytes);
    if (!text || !is_valid_utf8(*text)) continue;
    auto parsed = parse_json_strict(*text);
    if (!parsed) continue;  // caught in the middle of a write: next poll
    if (sight.unchanged < kHeartbeatLife && heartbeat_alive(*parsed, now)) {
      out.push_back(summary_of(kind, *parsed));
      continue;
    }
    const bool rewritten_lately = sight.rewritten && *sight.rewritten < kStaleStatusAge;
    // In whole seconds: 600.5 s is not more than 600.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.age(entry.modified));
    if (age > kStaleStatusAge && !rewritten_lately) folder->remove_file(entry.name);
  }
  status_sights().keep_only(folder_id, names);
  std::stable_sort(out.begin(), out.end(), [&](const Json& a, const Json& b) {
    auto ka = std::make_tuple(sort_text(a, kind.sort_keys[0]), sort_text(a, kind.sort_keys[1]), sort_pid(a));
    auto kb = std::make_tuple(sort_text(b, kind.sort_keys[0]), sort_text(b, kind.sort_keys[1]), sort_pid(b));
    return ka < kb;
  });
  return out;
}

bool host_beat_within(const HostKind& kind, std::optional<std::int64_t> pid, std::chrono::seconds within) {
  auto folder = DataFolder::open(data_root(), {"status"});
  if (!folder) return false;
  const FolderClock clock(*folder);
  const UtcTime now = clock.now_utc();
  for (const auto& entry : folder->list()) {
    if (!entry.regular || !kind.name_matches(entry.name)) continue;
    auto text = folder->read(entry.name, kMaxStatusBytes);
    if (!text || !is_valid_utf8(*text)) continue;
    auto parsed = parse_json_strict(*text);
    if (!parsed || (pid && pid_of(*parsed) != Json(*pid))) continue;
    if (heartbeat_within(*parsed, now, within)) return true;
  }
  return false;
}

Json host_reply(const HostKind& kind, std::vector<Json> instances, std::optional<std::int64_t> target_pid) {
  Json reply = Json::object();
  if (instances.empty()) {
    reply["connected"] = false;
    reply["instances"] = Json::array();
    return reply;
  }
  const Json* selected = &instances.front();
  if (target_pid) {
    for (const auto& s : instances) {
      if (s["pid"].is_number_integer() && s["pid"].get<std::int64_t>() == *target_pid) {
        selected = &s;
        break;
      }
    }
  }
  reply["connected"] = true;
  reply["pid"] = (*selected)["pid"];
  for (const char* key : kind.keys) reply[key] = (*selected)[key];
  reply["instances"] = Json(std::move(instances));
  return reply;
}

const HostKind& max_host_kind() {
  static const HostKind kind{
      [](std::string_view name) { return name.starts_with("max") && name.ends_with(".json"); },
      {"max_version", "renderer", "scene_units", "bridge_version", "scene"},
      {"max_version", "scene"},
      nullptr};
  return kind;
}

Json max_host_status(std::optional<std::int64_t> target_pid) {
  const auto& kind = max_host_kind();
  return host_reply(kind, read_host_instances(kind), target_pid);
}

// ---- installation ----

std::optional<std::uint32_t> file_attributes(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::uint32_t attrs = S_ISDIR(st.st_mode) ? 0x10u : 0x20u;
  if (!(st.st_mode & S_IWUSR)) attrs |= 0x1u;
  return attrs;
}

void clear_file_attributes(const fs::path& path) {
  auto before = file_attributes(path);
  if (!before || (*before & 0x7u) == 0) return;
  // The Windows program `attrib -h -s -r` has no counterpart here: the owner
  // gets the write permission back. Hidden and system do not exist.
  struct stat st{};
  bool ran = ::stat(path.c_str(), &st) == 0 && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
  auto after = file_attributes(path).value_or(*before);
  bool ok = ran && (after & 0x6u) == 0;
  log_info(fmt::format("köprü dosyası öznitelikleri {}: {} (önce 0x{:x}, sonra 0x{:x})", ok ? "temizlendi" : "TEMİZLENEMEDİ",
                       path.string(), *before, after));
}

std::optional<fs::path> max_bundle_dir() {
  fs::path roaming = roaming_app_data_dir();
  if (roaming.empty()) return std::nullopt;
  return roaming / "Autodesk" / "ApplicationPlugins" / "TarnLibrary.bundle";
}

fs::path max_user_root() {
  fs::path local = local_app_data_dir();
  if (local.empty()) return {};
  return local / "Autodesk" / "3dsMax";
}

std::vector<fs::path> max_startup_dirs() {
  std::vector<fs::path> out;
  fs::path root = max_user_root();
  if (root.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code e2;
    if (!entry.is_directory(e2)) continue;
    if (fs::is_directory(entry.path() / "ENU" / "scripts", e2)) out.push_back(entry.path() / "ENU" / "scripts" / "startup");
  }
  return out;
}

namespace {

// Whether an installed script may stay: it holds the shipped text exactly,
// or it is newer than the shipped one. A copy of the same version with
// another text (a truncated or altered file) is replaced.
bool script_is_current(const fs::path& target, const std::string& shipped_text, const BridgeVersion& shipped) {
  clear_file_attributes(target);
  auto installed = read_utf8_file(target);
  if (!installed) return false;
  if (*installed == shipped_text) return true;
  auto v = parse_max_bridge_version(*installed);
  return v && *v > shipped;
}

}  // namespace

void install_max_bridge(const fs::path& resource_dir) {
  fs::path shipped_dir = resource_dir / "bridge";
  auto script = read_utf8_file(shipped_dir / "tarn-library-bridge.ms");
  if (!script) return;
  auto version = parse_max_bridge_version(*script);
  if (!version) return;

  if (auto bundle = max_bundle_dir()) {
    auto manifest = read_utf8_file(shipped_dir / "PackageContents.xml");
    std::error_code ec;
    if (manifest && (fs::create_directories(*bundle / "Contents", ec), !ec)) {
      fs::path manifest_target = *bundle / "PackageContents.xml";
      clear_file_attributes(manifest_target);
      if (read_utf8_file(manifest_target) != manifest) (void)replace_file(manifest_target, *manifest);

      fs::path script_target = *bundle / "Contents" / "tarn-library-bridge.ms";
      if (!script_is_current(script_target, *script, *version) && replace_file(script_target, *script))
        log_info(fmt::format("köprü paketi yenilendi: {}", script_target.string()));
    }
  }

  for (const auto& dir : max_startup_dirs()) {
    fs::path legacy = dir / "kavo-bridge.ms";
    std::error_code ec;
    if (fs::exists(legacy, ec) && fs::remove(legacy, ec))
      log_info(fmt::format("eski köprü script'i kaldırıldı: {}", legacy.string()));
    fs::path target = dir / "tarn-library-bridge.ms";
    if (script_is_current(target, *script, *version)) continue;
    fs::create_directories(dir, ec);
    if (replace_file(target, *script)) log_info(fmt::format("köprü script'i yenilendi: {}", target.string()));
  }
}

// ---- verbose-log flag ----

fs::path bridge_debug_flag_path() { return data_root() / "debug.flag"; }

bool bridge_debug_on() {
  struct stat st{};
  return ::stat(bridge_debug_flag_path().c_str(), &st) == 0;
}

// ---- batch record ----

fs::path batch_record_path(std::string_view user_id) {
  return workspace_dir() / fmt::format("batch-{}.json", user_file_stem(user_id));
}

bool batch_record_within_limits(const BatchRecord& r) {
  if (r.items.size() > 200 || r.id.size() > 80 || r.project_id.size() > 80) return false;
  if (r.placement && *r.placement != "row" && *r.placement != "origin") return false;
  if (r.host && *r.host != "max" && *r.host != "sketchup") return false;
  return true;
}

namespace {
std::string batch_text(const BatchRecord& record) { return to_text(record::encode(record)); }
}  // namespace

Result<void> save_batch_record(std::string_view user_id, const BatchRecord& record, RenameFn rename_file) {
  std::error_code ec;
  fs::create_directories(workspace_dir(), ec);
  if (ec) return fail(system_error_text(ec));
  fs::path target = batch_record_path(user_id);
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  // The new record replaces the old one in one rename: a failed rename
  // leaves the previous record in place.
  return write_file_via(tmp, target, batch_text(record), true, rename_file);
}

std::optional<BatchRecord> load_batch_record(std::string_view user_id) {
  auto text = read_utf8_file(batch_record_path(user_id));
  if (!text) return std::nullopt;
  auto record = record::decode_text<BatchRecord>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// ---- sending ----

const CachedModel* pick_cached_model(const std::vector<CachedModel>& models, const std::optional<std::string>& renderer) {
  const CachedModel* last = nullptr;
  const CachedModel* last_current = nullptr;
  for (const auto& m : models) {
    if (m.renderer != renderer) continue;
    last = &m;
    if (m.current) last_current = &m;
  }
  return last_current ? last_current : last;
}

namespace {

Result<std::string> send_to_max(AppState& state, const Args& args) {
  const std::string brand = args.text("brand");
  const std::string sku = args.text("sku");
  const auto target_pid = args.opt_integer("targetPid");
  const auto variant_id = args.opt_text("variantId");
  const auto batch_id = args.opt_text("batchId");
  const auto placement = args.opt_text("placement");
  const auto renderer = args.opt_text("renderer");

  if (variant_id && !is_uuid(*variant_id)) return fail("Varyant kimliği geçersiz");
  if (batch_id && !is_uuid(*batch_id)) return fail("Toplu aktarım kimliği geçersiz");
  if (placement && *placement != "origin" && *placement != "row") return fail("Yerleşim seçimi geçersiz");

  Json status = max_host_status(target_pid);
  if (status["connected"] != true) return fail("3ds Max bulunamadı — Max'i açın ve köprünün çalıştığından emin olun");
  const Json& pid = status["pid"];
  if (target_pid && batch_id && !(pid.is_number_integer() && pid.get<std::int64_t>() == *target_pid))
    return fail("Seçilen 3ds Max örneği artık bağlı değil; toplu aktarım başka sahneye yönlendirilmedi");

  struct BrandFacts {
    std::string renderer, units;
  };
  std::optional<BrandFacts> facts = state.brands.with([&](const std::vector<Brand>& brands) -> std::optional<BrandFacts> {
    for (const auto& b : brands)
      if (b.slug == brand) return BrandFacts{b.renderer, b.units};
    return std::nullopt;
  });

  // Slugs and SKUs name the catalogue file, the model files and the texture
  // folders: one plain name each, or there is no such product.
  if (!is_safe_path_component(brand) || !is_safe_path_component(sku)) return fail("ürün katalogda bulunamadı");
  // The one product, without building the brand's whole view on the main thread.
  auto found = find_local_product(brand, sku);
  if (!found) return fail("ürün katalogda bulunamadı");
  const Product& product = found->product;

  const ProductVariant* variant = nullptr;
  if (variant_id) {
    for (const auto& v : product.product_variants)
      if (v.id == *variant_id && v.is_active) {
        variant = &v;
        break;
      }
    if (!variant) return fail("Varyant güncel katalogda kullanılamıyor");
  }
  const bool variant_model = variant && variant->has_own_model();

  auto chosen = choose_renderer(product, variant_model ? variant : nullptr, renderer);
  if (!chosen) return fail(chosen.error());

  // The model file, and the version of that very file: an older cached copy
  // states its own version, not the product's current one.
  fs::path file;
  std::string file_version;
  if (variant_model) {
    file_version = variant->model_version.value_or("");
    if (is_safe_name_part(file_version)) file = variant_model_path(brand, variant->id, *chosen, file_version);
  } else if (const CachedModel* cached = pick_cached_model(found->cached_models, *chosen)) {
    file = cached->path;
    file_version = cached->version;
  }
  if (file.empty()) return fail("model önbellekte değil — önce indirilmesi gerekir");
  // The model stands from this check until its job is written and noted.
  const auto turn = sent_models_turn();
  std::error_code ec;
  // Only a model that is one (not a Wi-Fi login page an older version kept).
  if (!cache_file_usable(file)) return fail("Model önbellekte değil — önce indirilmesi gerekir");
  // The brand list holds the brands the user may open: one missing from it
  // is one whose access ended or that was removed.
  if (!facts) return fail(std::string(kBrandGoneText));

  std::optional<fs::path> textures;
  fs::path tex_dir = (variant && variant->texture_path) ? variant_textures_dir(brand, variant->id)
                                                         : product_textures_dir(brand, sku);
  if (fs::is_directory(tex_dir, ec)) textures = tex_dir;

  MaxJobSpec spec;
  spec.product = job_product(product, variant, file_version);
  spec.brand = brand;
  spec.renderer = chosen->value_or(facts->renderer);
  spec.units = facts->units;
  spec.model = file;
  spec.textures = textures;
  if (pid.is_number_integer()) spec.pid = pid.get<std::int64_t>();
  spec.batch_id = batch_id;
  spec.placement = placement;
  auto id = write_max_job(spec);
  if (!id) return fail(id.error());
  register_job(state, *id, product.sku);
  remember_sent_model(*id, file);
  return *id;
}

}  // namespace

// ---- commands ----

namespace {

std::optional<std::string> signed_in_user(AppState& state) {
  auto session = state.session.get();
  if (!session) return std::nullopt;
  return session->user_id;
}

}  // namespace

void register_bridge_commands(Dispatcher& d) {
  d.attach("max_status", [](CallContext& ctx, const Args& args) -> CommandResult {
    Json reply = max_host_status(args.opt_integer("targetPid"));
    if (!is_local_test() && reply["connected"] != true && ctx.handle) {
      if (auto res = ctx.handle->resource_dir()) install_max_bridge(*res);
    }
    return to_ordered(reply);
  });

  d.attach("send_to_max", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto id = send_to_max(ctx.state, args);
    if (!id) return fail(id.error());
    return *id;
  });

  d.attach("max_bridge_debug_get", [](CallContext&, const Args&) -> CommandResult { return bridge_debug_on(); });

  d.attach("max_bridge_debug_set", [](CallContext&, const Args& args) -> CommandResult {
    fs::path flag = bridge_debug_flag_path();
    if (args.boolean("on")) {
      std::error_code ec;
      fs::create_directories(data_root(), ec);
      if (ec) return fail(system_error_text(ec));
      if (auto w = replace_file(flag, rfc3339_offset(utc_now())); !w) return fail(w.error());
      log_info("köprü ayrıntılı log modu açıldı");
      return nullptr;
    }
    struct stat st{};
    if (::stat(flag.c_str(), &st) != 0) return nullptr;
    if (::unlink(flag.c_str()) != 0) return fail(system_error_text(std::error_code(errno, std::generic_category())));
    log_info("köprü ayrıntılı log modu kapatıldı");
    return nullptr;
  });

  d.attach("batch_load", [](CallContext& ctx, const Args&) -> CommandResult {
    auto user = signed_in_user(ctx.state);
    if (!user) return fail("oturum yok");
    auto record = load_batch_record(*user);
    if (!record) return nullptr;
    return record::encode(*record);
  });

  d.attach("batch_save", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto record = args.decode<BatchRecord>("record");
    if (!record) return fail(record.error());
    auto user = signed_in_user(ctx.state);
    if (!user) return fail("oturum yok");
    if (!batch_record_within_limits(*record)) return fail("Toplu aktarım kaydı geçersiz");
    if (auto saved = save_batch_record(*user, *record); !saved) return fail(saved.error());
    return nullptr;
  });
}

}  // namespace tarn
