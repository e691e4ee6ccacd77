#pragma once
// The user's workspace as the program keeps it: projects, the products placed
// in them and favourites, the rows of the backend's tables of the same names,
// and the snapshot of all three that lives in one file per user in the
// workspace folder.
//
// Records are read strictly (a missing required field, a value of another
// type, an integer written as a fraction or exponent, or a key given twice
// makes the whole text unreadable; unknown keys are skipped) and written
// compact with every field in declared order; an optional field without a
// value, and a measurement that is not finite, is written as null.
#include "core/data_files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/record.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct UserProject {
  std::string id;
  std::string profile_id;
  std::string name;
  std::optional<std::string> client_name;
  std::optional<std::string> description;
  std::string status;  // "active" or "archived"
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_opened_at;  // carried as received
  std::optional<std::string> deleted_at;      // set: deleted but still listed

  static constexpr std::string_view record_name = "UserProject";
  static constexpr auto fields() {
    using record::field;
    using P = UserProject;
    return std::tuple{field("id", &P::id),
                      field("profile_id", &P::profile_id),
                      field("name", &P::name),
                      field("client_name", &P::client_name),
                      field("description", &P::description),
                      field("status", &P::status),
                      field("created_at", &P::created_at),
                      field("updated_at", &P::updated_at),
                      field("last_opened_at", &P::last_opened_at),
                      field("deleted_at", &P::deleted_at)};
  }
  bool operator==(const UserProject&) const = default;
};

struct ProjectItem {
  std::string id;
  std::string project_id;
  std::string product_id;
  std::optional<std::string> variant_id;
  std::int64_t quantity = 0;
  std::optional<std::string> note;
  std::int64_t sort_order = 0;
  // What the item showed when it was added, so that it stays readable after
  // the product has changed or left the user's catalogue.
  std::optional<std::string> snapshot_sku;
  std::optional<std::string> snapshot_name;
  std::optional<std::string> snapshot_brand;
  std::optional<std::string> snapshot_variant;
  std::optional<double> snapshot_w_cm;
  std::optional<double> snapshot_d_cm;
  std::optional<double> snapshot_h_cm;
  std::string created_at;
  std::string updated_at;

  static constexpr std::string_view record_name = "ProjectItem";
  static constexpr auto fields() {
    using record::field;
    using I = ProjectItem;
    return std::tuple{field("id", &I::id),
                      field("project_id", &I::project_id),
                      field("product_id", &I::product_id),
                      field("variant_id", &I::variant_id),
                      field("quantity", &I::quantity),
                      field("note", &I::note),
                      field("sort_order", &I::sort_order),
                      field("snapshot_sku", &I::snapshot_sku),
                      field("snapshot_name", &I::snapshot_name),
                      field("snapshot_brand", &I::snapshot_brand),
                      field("snapshot_variant", &I::snapshot_variant),
                      field("snapshot_w_cm", &I::snapshot_w_cm),
                      field("snapshot_d_cm", &I::snapshot_d_cm),
                      field("snapshot_h_cm", &I::snapshot_h_cm),
                      field("created_at", &I::created_at),
                      field("updated_at", &I::updated_at)};
  }
  bool operator==(const ProjectItem&) const = default;
};

// A favourite is identified by its product and variant together; no variant
// is one more value.
struct Favorite {
  std::string profile_id;
  std::string product_id;
  std::optional<std::string> variant_id;
  std::optional<std::string> snapshot_sku;
  std::optional<std::string> snapshot_name;
  std::optional<std::string> snapshot_brand;
  std::optional<std::string> snapshot_variant;
  std::string created_at;

  static constexpr std::string_view record_name = "Favorite";
  static constexpr auto fields() {
    using record::field;
    using F = Favorite;
    return std::tuple{field("profile_id", &F::profile_id),         field("product_id", &F::product_id),
                      field("variant_id", &F::variant_id),         field("snapshot_sku", &F::snapshot_sku),
                      field("snapshot_name", &F::snapshot_name),   field("snapshot_brand", &F::snapshot_brand),
                      field("snapshot_variant", &F::snapshot_variant), field("created_at", &F::created_at)};
  }
  bool operator==(const Favorite&) const = default;
};

// The three lists as last fetched from the backend, when, and the backend's
// workspace revision they reflect. Lists keep their stored order.
struct WorkspaceSnapshot {
  std::vector<UserProject> projects;
  std::vector<ProjectItem> items;
  std::vector<Favorite> favorites;
  std::optional<std::string> cached_at;
  std::int64_t revision = 0;

  static constexpr std::string_view record_name = "WorkspaceSnapshot";
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using S = WorkspaceSnapshot;
    return std::tuple{field_or_default("projects", &S::projects), field_or_default("items", &S::items),
                      field_or_default("favorites", &S::favorites), field("cached_at", &S::cached_at),
                      field_or_default("revision", &S::revision)};
  }
  bool operator==(const WorkspaceSnapshot&) const = default;
};

// The snapshot's JSON text in the written form.
std::string workspace_snapshot_text(const WorkspaceSnapshot& snapshot);

// The data root's `workspace` folder, opened without following a link;
// something else in its place is moved aside (and logged). With `create` a
// missing folder is made; the error number when it cannot be opened.
std::expected<DataFolder, int> open_workspace_folder(bool create);
// The workspace folder's turn (changes are queued and the snapshot stored in
// turns with the other copies on the data folder), tried at once and then
// again while another thread of this copy holds it, which lasts a moment
// (for at most kLongestOwnTurn); another copy's turn is not waited for.
inline constexpr std::chrono::seconds kLongestOwnTurn{20};
FolderTurn workspace_turn_unless_other_copy();
// Whether another copy holds the workspace folder's turn now: the reason
// why changes wait on this computer. False when the turn is free or held
// by this copy itself (its waiting changes are then queued in a moment).
bool workspace_turn_held_by_other_copy();

// `workspace/<stem>.json`, the stem being user_file_stem of the id.
std::filesystem::path workspace_file_path(std::string_view user_id);

// The snapshot file, else its backup `<stem>.json.bak`, else the empty
// snapshot (revision 0); only regular files are read, a link is not
// followed. Never fails and reports nothing.
WorkspaceSnapshot read_workspace_snapshot(std::string_view user_id);
// The same, shared and not copied (the copy kept from the last read or write
// of the file, while the file stays the same); never null.
std::shared_ptr<const WorkspaceSnapshot> stored_workspace_snapshot(std::string_view user_id);

// The file operations of a snapshot write; tests put failing ones here.
struct SnapshotFileOps {
  int (*rename_file)(const char*, const char*) = nullptr;  // ::rename when null
  int (*unlink_file)(const char*) = nullptr;               // ::unlink when null
  // Runs in the write's turn on the workspace folder, just before the stored
  // snapshot is replaced (nothing is queued meanwhile); its failure stops
  // the write, leaving the stored snapshot as it was.
  std::function<std::optional<std::string>()> in_turn;
};

// Writes the snapshot: the text goes to `<stem>.json.tmp` and is flushed to
// disk; the current file (if any) becomes `<stem>.json.bak`, replacing the
// older backup; the temporary file takes the final name. When that last
// rename fails the backup is moved back. A folder or link found under one of
// the three names is first moved aside ("<name>.aside-<time>", logged), so it
// never blocks the write. Every failure is the operating system's text; a
// reader at any moment sees the old or the new snapshot. Writes take turns,
// also with those of another copy of the program on the same data folder
// (the workspace folder's lock); while another copy keeps the turn for more
// than a moment nothing is written, and the failure says so in words.
Result<void> write_workspace_snapshot(std::string_view user_id, const WorkspaceSnapshot& snapshot,
                                      const SnapshotFileOps& ops = {});

}  // namespace tarn
