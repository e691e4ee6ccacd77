// Workspace at size: 200 projects, 5,000 items and 1,000 favourites in the
// stored snapshot, 50 operations queued. Times `workspace_mutate` (it runs on
// the window's thread) for "item_add" and "project_edit", and the offline
// path of `workspace_load` (no backend: the snapshot with the queue replayed),
// each with the snapshot read before, just written by a load, and new to the
// program as at start; prints the median and the slowest run of each.
//   build/bench/workspace_bench [runs]
#include "app/startup.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/uuid.hpp"
#include "workspace/workspace_queue.hpp"
#include "workspace/workspace_records.hpp"
#include "bench_home.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

// A single World builds the stored snapshot, the queue and a dispatcher without a backend, and all
// timings share it. time_command prepares the snapshot file, times one blocking call, then trims
// the queue, so that each run starts from the same amount of work. main goes through the three
// snapshot states and times two mutations and one load in each. The ids are random, so the
// arguments in main are taken from World's lists and not written out.
constexpr int kProjects = 200;
constexpr int kItems = 5000;
constexpr int kFavorites = 1000;
constexpr int kQueued = 50;
constexpr const char* kUser = "4b825dc6-42a7-4f2b-9c41-0e1f2a3b4c5d";

// Owns the temporary home and the program objects working on it. The snapshot and the queue are
// written to disk before the state and the dispatcher exist, so the commands find them as stored
// data.
struct World {
  fs::path home;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> project_ids;
  std::vector<std::string> product_ids;

  World() {
    home = bench::bench_home("tarn-bench", bench::LocalTest::off);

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
      // Projects 0, 7, ... 196 are archived: 29 of the 200.
      project.status = p % 7 == 0 ? "archived" : "active";
      project.created_at = project.updated_at = "2026-01-01T00:00:00+00:00";
      // The id is copied before the project is moved into the snapshot on the next line.
      project_ids.push_back(project.id);
      s.projects.push_back(std::move(project));
    }
    for (int i = 0; i < 400; ++i) product_ids.push_back(new_uuid_v4());
    for (int i = 0; i < kItems; ++i) {
      ProjectItem item;
      item.id = new_uuid_v4();
      // Both indices wrap, which spreads the items evenly at 25 per project. Item 450 lands in
      // project 50 with product 50, SKU NV-1050.
      item.project_id = project_ids[static_cast<std::size_t>(i % kProjects)];
      item.product_id = product_ids[static_cast<std::size_t>(i % 400)];
      if (i % 3 == 0) item.variant_id = new_uuid_v4();
      item.quantity = 1 + i % 5;
      item.note = i % 4 == 0 ? std::optional<std::string>("köşeye") : std::nullopt;
      // Whole division counts the rounds through the projects, so positions run from 0 to 24
      // without duplicates inside a project; item 450 gets 2.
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
      // A new id, so favourites do not share products with the project items.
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
      // Even q adds an item and odd q renames a project, 25 of each, spread over projects 0 to 49.
      // The kind passed below uses the same parity test and must stay in step with the payload.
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
  // The dispatcher was built on references to the runtime and the state, so it goes first, then
  // the runtime; the state follows as a member after this body. The home is deleted once both are
  // gone.
  ~World() {
    dispatcher.reset();
    runtime.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // Turns the callback into a blocking call: get() waits until the command answers. The flag tells
  // whether the text is a reply or an error message.
  std::pair<bool, std::string> call(std::string_view name, const OJson& args) {
    std::promise<std::pair<bool, std::string>> done;
    dispatcher->dispatch(name, args, nullptr, [&](bool ok, std::string text) { done.set_value({ok, std::move(text)}); });
    return done.get_future().get();
  }

  // Replaces the stored snapshot with a new file of the same content: as a
  // load writes it (`by_load`), or as the program finds it at start.
  void rewrite_snapshot(bool by_load) {
    // Read before either write, so the content stays the same. The two branches differ in the
    // route: write_workspace_snapshot is the function the constructor uses too, while the other
    // branch puts the text straight into the file and bypasses it.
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
    // Sorting by path decides which files count as the first 50, so this relies on file names that
    // sort in the order of queueing. After one mutation there are 51 files and index 50 is
    // removed; with 50 or fewer the loop does nothing.
    std::sort(files.begin(), files.end());
    for (std::size_t i = kQueued; i < files.size(); ++i) fs::remove(files[i]);
  }
};

World& world() {
  // Built on the first call and destroyed at program exit, which is when the temporary home is
  // removed.
  static World w;
  return w;
}

// The values index kBefore in time_command, so both must keep the same order.
enum class Before { read, written_by_load, new_file };

// Times `runs` calls of one command, the snapshot put in the state `before`
// ahead of each (outside the timing); the queue is kept at its size.
void time_command(std::string_view label, std::string_view name, const OJson& args, Before before, int runs) {
  World& w = world();
  std::vector<double> ms;
  std::size_t reply_bytes = 0;
  for (int i = 0; i < runs; ++i) {
    // For `read` the file is left as the previous call left it; the other two states rewrite it
    // before the clock starts.
    if (before != Before::read) w.rewrite_snapshot(before == Before::written_by_load);
    const auto start = std::chrono::steady_clock::now();
    auto [ok, text] = w.call(name, args);
    // The clock stops before the check and the trimming, so neither counts.
    const auto end = std::chrono::steady_clock::now();
    if (!ok) throw std::runtime_error(text);
    // Overwritten each time, so the printed size is that of the last run.
    reply_bytes = text.size();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    w.trim_queue();
  }
  // Sorted, the middle element is the median and the last the slowest: with 15 runs, index 7 and
  // index 14.
  std::sort(ms.begin(), ms.end());
  static constexpr const char* kBefore[] = {"snapshot read before", "written by a load", "new file"};
  std::cout << fmt::format("{:<30} {:<20} median {:8.2f} ms  slowest {:8.2f} ms  reply {:.2f} MB\n", label,
                           kBefore[static_cast<int>(before)], ms[ms.size() / 2], ms.back(),
                           static_cast<double>(reply_bytes) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // Builds the whole fixture here, before any timing, and makes the ids available for the
  // arguments below.
  World& w = world();
  // Project 3 already holds this product, since items 3 and 403 pair the same two indices.
  const OJson item_add{{"kind", "item_add"},
                       {"payload", OJson{{"project_id", w.project_ids[3]},
                                         {"product_id", w.product_ids[3]},
                                         {"quantity", 1},
                                         {"snapshot_sku", "NV-1003"},
                                         {"snapshot_name", "Fjord"},
                                         {"snapshot_w_cm", 82}}}};
  // Project 5 already has a queued edit (q = 5), so this change comes on top of a pending one. The
  // client name is sent as an explicit null, not left out.
  const OJson project_edit{
      {"kind", "project_edit"},
      {"payload", OJson{{"project_id", w.project_ids[5]}, {"name", "Karaköy Ofis"}, {"client_name", nullptr}}}};
  std::cout << fmt::format("workspace: {} projects, {} items, {} favourites, {} queued; {} runs each\n", kProjects,
                           kItems, kFavorites, kQueued, runs);
  // Three states times three commands give nine lines of output.
  for (Before before : {Before::read, Before::written_by_load, Before::new_file}) {
    time_command("workspace_mutate item_add", "workspace_mutate", item_add, before, runs);
    time_command("workspace_mutate project_edit", "workspace_mutate", project_edit, before, runs);
    time_command("workspace_load (offline)", "workspace_load", OJson::object(), before, runs);
  }
  return 0;
}
