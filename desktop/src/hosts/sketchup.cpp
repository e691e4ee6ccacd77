#include "hosts/sketchup.hpp"

#include "backend/backend.hpp"
#include "core/dispatcher.hpp"
#include "cache/cache.hpp"
#include "cache/model_downloads.hpp"
#include "core/paths.hpp"
#include "hosts/queue.hpp"
#include "core/safe_name.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace tarn {

namespace fs = std::filesystem;

std::optional<BridgeVersion> parse_sketchup_bridge_version(std::string_view text) {
  return parse_version_in_line(
      text, [](std::string_view line) { return line.find("BRIDGE_VERSION =") != std::string_view::npos; }, '\'');
}

// ---- status ----

const HostKind& sketchup_host_kind() {
  static const HostKind kind{
      [](std::string_view name) { return name.size() > 8 && name.starts_with("sketchup-") && name.ends_with(".json"); },
      {"host_version", "bridge_version", "model", "renderers"},
      {"host_version", "model"},
      "renderers"};
  return kind;
}

std::vector<Json> sketchup_instances() { return read_host_instances(sketchup_host_kind()); }

Json sketchup_host_status(std::optional<std::int64_t> target_pid) {
  return host_reply(sketchup_host_kind(), sketchup_instances(), target_pid);
}

namespace {

std::vector<std::uint32_t> version_numbers(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t p = 0;
  while (p <= text.size() && out.size() < 3) {
    std::size_t dot = text.find('.', p);
    std::string_view piece = text.substr(p, dot == std::string_view::npos ? std::string_view::npos : dot - p);
    // Unsigned 32-bit decimal: digits, one optional leading "+".
    if (piece.starts_with('+')) piece.remove_prefix(1);
    bool digits = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::uint32_t v = 0;
    if (digits) {
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
      if (ec == std::errc() && ptr == piece.data() + piece.size()) out.push_back(v);
    }
    if (dot == std::string_view::npos) break;
    p = dot + 1;
  }
  return out;
}

}  // namespace

bool sketchup_bridge_outdated(const Json& running, const std::optional<std::string>& shipped) {
  if (!running.is_string() || !shipped) return false;
  auto r = version_numbers(running.get<std::string>());
  auto s = version_numbers(*shipped);
  if (r.size() < 2 || s.size() < 2) return false;
  while (r.size() < 3) r.push_back(0);
  while (s.size() < 3) s.push_back(0);
  return r < s;
}

std::optional<std::string> shipped_sketchup_version(const fs::path& resource_dir) {
  auto text = read_utf8_file(resource_dir / "bridge" / "sketchup" / "tarn_library" / "version.rb");
  if (!text) return std::nullopt;
  auto v = parse_sketchup_bridge_version(*text);
  if (!v) return std::nullopt;
  return v->text();
}

// ---- installation ----

std::vector<std::pair<std::uint32_t, fs::path>> sketchup_plugin_dirs() {
  std::vector<std::pair<std::uint32_t, fs::path>> out;
  fs::path roaming = roaming_app_data_dir();
  if (roaming.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(roaming / "SketchUp", ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.size() <= 8 || !name.starts_with("SketchUp ")) continue;
    std::string_view rest = std::string_view(name).substr(9);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::uint32_t year = 0;
    auto [ptr, e] = std::from_chars(rest.data(), rest.data() + rest.size(), year);
    if (e != std::errc() || ptr != rest.data() + rest.size() || year < 2021) continue;
    std::error_code e2;
    if (!fs::is_directory(entry.path() / "SketchUp", e2)) continue;
    out.emplace_back(year, entry.path() / "SketchUp" / "Plugins");
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Copies one shipped file through a temporary file and a rename.
Result<void> copy_shipped(const fs::path& from, const fs::path& to) {
  auto bytes = read_bytes(from);
  if (!bytes) return fail(system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  return replace_file(to, *bytes);
}

}  // namespace

void install_sketchup_plugin(const fs::path& resource_dir) {
  fs::path shipped = resource_dir / "bridge" / "sketchup";
  auto version_text = read_utf8_file(shipped / "tarn_library" / "version.rb");
  if (!version_text) return;
  auto version = parse_sketchup_bridge_version(*version_text);
  if (!version) return;

  // Shipped file, installed file (relative to the plug-in folder), name for
  // the log, in the order of the copies.
  const std::tuple<fs::path, fs::path, const char*> files[] = {
      {shipped / "tarn_library" / "bridge.rb", fs::path("tarn_library") / "bridge.rb", "bridge.rb"},
      {shipped / "tarn_library" / "version.rb", fs::path("tarn_library") / "version.rb", "version.rb"},
      {shipped / "tarn_library.rb", fs::path("tarn_library.rb"), "tarn_library.rb"},
  };

  for (const auto& [year, plugins] : sketchup_plugin_dirs()) {
    bool all_present = std::all_of(std::begin(files), std::end(files),
                                   [&](const auto& f) { return is_file(plugins / std::get<1>(f)); });
    if (all_present) {
      auto installed_text = read_utf8_file(plugins / "tarn_library" / "version.rb");
      auto installed = installed_text ? parse_sketchup_bridge_version(*installed_text) : std::nullopt;
      if (installed) {
        bool newer = *installed > *version;
        bool same_texts = std::all_of(std::begin(files), std::end(files), [&](const auto& f) {
          auto a = read_bytes(std::get<0>(f));
          return a && read_bytes(plugins / std::get<1>(f)) == a;
        });
        if (newer || same_texts) continue;
      }
    }
    std::error_code ec;
    fs::create_directories(plugins / "tarn_library", ec);
    if (ec) {
      log_error(fmt::format("SketchUp {} köprüsü kurulamadı: {}", year, system_error_text(ec)));
      continue;
    }
    bool ok = true;
    for (const auto& [from, rel, label] : files) {
      if (auto copied = copy_shipped(from, plugins / rel); !copied) {
        log_error(fmt::format("SketchUp {} köprüsü kurulamadı: {}: {}", year, label, copied.error()));
        ok = false;
        break;
      }
    }
    if (ok) log_info(fmt::format("SketchUp {} köprüsü yenilendi (v{}): {}", year, version->text(), plugins.string()));
  }
}

// ---- sending ----

namespace {

Result<std::string> send_to_sketchup(AppState& state, const Args& args) {
  const std::string brand = args.text("brand");
  const std::string sku = args.text("sku");
  const auto target_pid = args.opt_integer("targetPid");
  const auto variant_id = args.opt_text("variantId");
  const auto batch_id = args.opt_text("batchId");

  if (batch_id && !is_uuid(*batch_id)) return fail("Toplu aktarım kimliği geçersiz");
  std::string placement = args.opt_text("placement").value_or("cursor");
  if (placement == "row") placement = "side_by_side";
  else if (placement != "cursor" && placement != "origin") return fail("Yerleşim seçimi geçersiz");
  if (batch_id && placement == "cursor") return fail("Toplu aktarımda imleçle yerleştirme kullanılamaz");

  Json status = sketchup_host_status(target_pid);
  if (status["connected"] != true)
    return fail("SketchUp bulunamadı — SketchUp'ı açın ve Tarn Library eklentisinin etkin olduğundan emin olun");
  const Json& pid = status["pid"];
  if (target_pid && batch_id && !(pid.is_number_integer() && pid.get<std::int64_t>() == *target_pid))
    return fail("Seçilen SketchUp penceresi artık bağlı değil; toplu aktarım başka modele yönlendirilmedi");

  if (variant_id && !is_uuid(*variant_id)) return fail("Varyant kimliği geçersiz");
  // Slugs and SKUs name the catalogue file and the model files: one plain
  // name each, or there is no such product.
  if (!is_safe_path_component(brand) || !is_safe_path_component(sku)) return fail("ürün yerel katalogda bulunamadı");
  auto choice = find_product_variant(brand, sku, variant_id);
  if (!choice) return fail(choice.error());
  const Product& product = choice->product.product;
  const ProductVariant* variant = choice->variant ? &*choice->variant : nullptr;
  auto model = choose_sketchup_model(product, variant);
  if (!model) return fail("Bu ürünün SketchUp modeli yok");

  // The version from the catalogue becomes part of the file name.
  fs::path file;
  if (is_safe_name_part(model->model.version))
    file = sketchup_model_path(brand, sku, model->own ? std::optional<std::string>(variant->id) : std::nullopt,
                               model->model.version);
  // The model stands from this check until its job is written and noted.
  const auto turn = sent_models_turn();
  if (file.empty() || !cache_file_usable(file)) return fail("Model önbellekte değil — önce indirilmesi gerekir");

  SketchUpJobSpec spec;
  spec.product = job_product(product, variant, model->model.version);
  spec.brand = brand;
  spec.model = file;
  if (pid.is_number_integer()) spec.pid = pid.get<std::int64_t>();
  spec.batch_id = batch_id;
  spec.placement = placement;
  auto id = write_sketchup_job(spec);
  if (!id) return fail(id.error());
  register_job(state, *id, product.sku);
  remember_sent_model(*id, file);
  return *id;
}

}  // namespace

// ---- commands ----

void register_sketchup_commands(Dispatcher& d) {
  d.attach("send_to_sketchup", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto id = send_to_sketchup(ctx.state, args);
    if (!id) return fail(id.error());
    return *id;
  });
  d.attach("sketchup_status", [](CallContext& ctx, const Args& args) -> CommandResult {
    Json reply = sketchup_host_status(args.opt_integer("targetPid"));
    auto res = ctx.handle ? ctx.handle->resource_dir() : std::nullopt;
    if (reply["connected"] == true) {
      std::optional<std::string> shipped = res ? shipped_sketchup_version(*res) : std::nullopt;
      reply["bridge_outdated"] = sketchup_bridge_outdated(reply["bridge_version"], shipped);
    } else if (!is_local_test() && res) {
      install_sketchup_plugin(*res);
    }
    return to_ordered(reply);
  });
}

}  // namespace tarn
