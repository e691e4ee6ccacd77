// Workspace at size: 200 projects, 5,000 items and 1,000 favourites in the
// stored snapshot, 50 operations queued. Times `workspace_mutate` (it runs on
// the window's thread) for "item_add" and "project_edit", and the offline
// path of `workspace_load` (no backend: the snapshot with the queue replayed),
// each with the snapshot read before (argument 0), just written by a load (1)
// and new to the program, as at start (2).
#include "app/startup.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/uuid.hpp"
#include "workspace/workspace_queue.hpp"
#include "workspace/workspace_records.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

constexpr int kProjects = 200;
constexpr int kItems = 5000;
constexpr int kFavorites = 1000;
constexpr int kQueued = 50;
constexpr const char* kUser = "4b825dc6-42a7-4f2b-9c41-0e1f2a3b4c5d";

struct World {
  fs::path home;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> project_ids;
  std::vector<std::string> product_ids;

  World() {
    char tmpl[] = "/tmp/tarn-bench-XXXXXX";
    home = fs::path(::mkdtemp(tmpl));
    ::setenv("XDG_DATA_HOME", (home / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "roaming").c_str(), 1);
    ::unsetenv("KAVO_LOCAL_TEST");
    if (!ensure_app_dirs()) throw std::runtime_error("folders");

    WorkspaceSnapshot s;
    s.revision = 4711;
    s.cached_at = "2026-03-01T10:00:00.123+00:00";
    for (int p = 0; p < kProjects; ++p) {
      UserProject project;
      project.id = new_uuid_v4();
      project.profile_id = kUser;
      project.name = fmt::format("Proje {} — Moda Konut", p);
      project.client_name = "Ayşe Demir";
      project.description = "Salon, yemek alanı ve yatak odaları";
      project.status = p % 7 == 0 ? "archived" : "active";
      project.created_at = project.updated_at = "2026-01-01T00:00:00+00:00";
      project_ids.push_back(project.id);
      s.projects.push_back(std::move(project));
    }
    for (int i = 0; i < 400; ++i) product_ids.push_back(new_uuid_v4());
    for (int i = 0; i < kItems; ++i) {
      ProjectItem item;
      item.id = new_uuid_v4();
      item.project_id = project_ids[static_cast<std::size_t>(i % kProjects)];
      item.product_id = product_ids[static_cast<std::size_t>(i % 400)];
      if (i % 3 == 0) item.variant_id = new_uuid_v4();
      item.quantity = 1 + i % 5;
      item.note = i % 4 == 0 ? std::optional<std::string>("köşeye") : std::nullopt;
      item.sort_order = i / kProjects;
      item.snapshot_sku = fmt::format("NV-{}", 1000 + i % 400);
      item.snapshot_name = "Fjord Koltuk 3";
      item.snapshot_brand = "Nordvik Atelier";
      item.snapshot_variant = "Keten Bej";
      item.snapshot_w_cm = 82;
      item.snapshot_d_cm = 86.5;
      item.snapshot_h_cm = 78;
      item.created_at = item.updated_at = "2026-01-02T03:04:05.678+00:00";
      s.items.push_back(std::move(item));
    }
    for (int f = 0; f < kFavorites; ++f) {
      Favorite fav;
      fav.profile_id = kUser;
      fav.product_id = new_uuid_v4();
      fav.snapshot_sku = fmt::format("LM-{}", f);
      fav.snapshot_name = "Ada Sehpa";
      fav.snapshot_brand = "Lume Mobilya";
      fav.created_at = "2026-01-03T00:00:00+00:00";
      s.favorites.push_back(std::move(fav));
    }
    if (!write_workspace_snapshot(kUser, s)) throw std::runtime_error("snapshot");
    for (int q = 0; q < kQueued; ++q) {
      const std::string& project = project_ids[static_cast<std::size_t>(q % kProjects)];
      OJson payload = q % 2 == 0 ? OJson{{"project_id", project},
                                         {"product_id", product_ids[static_cast<std::size_t>(q)]},
                                         {"quantity", 1},
                                         {"snapshot_sku", "NV-1"},
                                         {"snapshot_name", "Fjord"}}
                                 : OJson{{"project_id", project}, {"name", "Yeni ad"}, {"client_name", "Can"}};
      if (!queue_workspace_change(kUser, q % 2 == 0 ? "item_add" : "project_edit", payload, utc_now()))
        throw std::runtime_error("queue");
    }

    state = std::make_unique<AppState>(std::nullopt);
    state->session.set(Session{"token", "bench@example.test", kUser, unix_now() + 3600});
    runtime = std::make_unique<Runtime>(4, 1);
    dispatcher = std::make_unique<Dispatcher>(*state, *runtime);
    register_all_commands(*dispatcher);
  }
  ~World() {
    dispatcher.reset();
    runtime.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  std::pair<bool, std::string> call(std::string_view name, const OJson& args) {
    std::promise<std::pair<bool, std::string>> done;
    dispatcher->dispatch(name, args, nullptr, [&](bool ok, std::string text) { done.set_value({ok, std::move(text)}); });
    return done.get_future().get();
  }

  // Replaces the stored snapshot with a new file of the same content: as a
  // load writes it (`by_load`), or as the program finds it at start.
  void rewrite_snapshot(bool by_load) {
    WorkspaceSnapshot s = read_workspace_snapshot(kUser);
    if (by_load) {
      if (!write_workspace_snapshot(kUser, s)) throw std::runtime_error("snapshot");
    } else if (!write_file_atomic(workspace_file_path(kUser), workspace_snapshot_text(s))) {
      throw std::runtime_error("snapshot");
    }
  }

  // Removes the operations queued beyond the first 50, keeping the queue's size.
  void trim_queue() {
    auto queue = load_pending_ops(kUser);
    if (!queue) throw std::runtime_error(queue.error());
    std::vector<fs::path> files;
    for (const auto& q : *queue) files.push_back(q.path);
    std::sort(files.begin(), files.end());
    for (std::size_t i = kQueued; i < files.size(); ++i) fs::remove(files[i]);
  }
};

World& world() {
  static World w;
  return w;
}

// Arg 0: the snapshot was read before; 1: a load has just written it anew;
// 2: the file is new to the program (its first read after start).
void mutate(benchmark::State& st, const std::string& kind, const OJson& payload) {
  World& w = world();
  const auto fresh = st.range(0);
  for (auto _ : st) {
    if (fresh != 0) {
      st.PauseTiming();
      w.rewrite_snapshot(fresh == 1);
      st.ResumeTiming();
    }
    auto [ok, text] = w.call("workspace_mutate", OJson{{"kind", kind}, {"payload", payload}});
    if (!ok) {
      st.SkipWithError(text.c_str());
      break;
    }
    st.PauseTiming();
    w.trim_queue();
    st.ResumeTiming();
  }
}

void BM_MutateItemAdd(benchmark::State& st) {
  World& w = world();
  mutate(st, "item_add",
         OJson{{"project_id", w.project_ids[3]}, {"product_id", w.product_ids[3]}, {"quantity", 1},
               {"snapshot_sku", "NV-1003"}, {"snapshot_name", "Fjord"}, {"snapshot_w_cm", 82}});
}
BENCHMARK(BM_MutateItemAdd)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_MutateProjectEdit(benchmark::State& st) {
  World& w = world();
  mutate(st, "project_edit", OJson{{"project_id", w.project_ids[5]}, {"name", "Karaköy Ofis"}, {"client_name", nullptr}});
}
BENCHMARK(BM_MutateProjectEdit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LoadOffline(benchmark::State& st) {
  World& w = world();
  std::size_t bytes = 0;
  const auto fresh = st.range(0);
  for (auto _ : st) {
    if (fresh != 0) {
      st.PauseTiming();
      w.rewrite_snapshot(fresh == 1);
      st.ResumeTiming();
    }
    auto [ok, text] = w.call("workspace_load", OJson::object());
    if (!ok) {
      st.SkipWithError(text.c_str());
      break;
    }
    bytes = text.size();
  }
  st.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_LoadOffline)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
