#include "workspace/workspace_queue.hpp"

#include "accounts/auth.hpp"
#include "accounts/session.hpp"
#include "backend/backend.hpp"
#include "core/app_handle.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"
#include "core/uuid.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_review.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace tarn {

namespace {

// An operation file is one change with its payload; this bounds what a read
// takes in, and a change whose file would be larger is refused before it is
// queued (a queue holding a file that cannot be read would stop every later
// change of the user).
constexpr std::size_t kMaxOperationBytes = 8u * 1024 * 1024;
// "-9223372036854775808" and a sign are far below this.
constexpr std::size_t kMaxAckBytes = 64;

constexpr std::string_view kInvalidKindText = "Çalışma alanı işlemi geçersiz";
constexpr std::string_view kInvalidPayloadText = "İşlem verisi geçersiz";
constexpr std::string_view kPayloadTooLargeText = "İşlem verisi çok büyük";
constexpr std::string_view kQuantityText = "Adet 1–999 arasında olmalı";
constexpr std::string_view kProjectNameText = "Proje adı 1–120 karakter olmalı";
constexpr std::string_view kClientNameText = "Müşteri adı en fazla 160 karakter olabilir";
constexpr std::string_view kDescriptionText = "Proje açıklaması en fazla 2000 karakter olabilir";
constexpr std::string_view kTotalQuantityText = "Toplam adet 999 değerini aşamaz";

// ---- payload values ----

const OJson* member(const OJson& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(std::string(key));
  return it == payload.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const OJson& payload, std::string_view key) {
  const OJson* v = member(payload, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> integer_value(const OJson& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> integer_of(const OJson& payload, std::string_view key) {
  const OJson* v = member(payload, key);
  return v ? integer_value(*v) : std::nullopt;
}

std::optional<double> number_of(const OJson& payload, std::string_view key) {
  const OJson* v = member(payload, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return out;
}

UserProject* find_project(WorkspaceSnapshot& s, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (auto& p : s.projects)
    if (p.id == *id) return &p;
  return nullptr;
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool is_operation_kind(std::string_view kind) {
  return std::find(std::begin(kOperationKinds), std::end(kOperationKinds), kind) != std::end(kOperationKinds);
}

fs::path workspace_ops_dir(std::string_view user_id) { return workspace_dir() / user_file_stem(user_id) / "ops"; }

std::string pending_op_to_json(const PendingOp& op) { return to_text(record::encode(op)); }

fs::path ack_path(const fs::path& op_file) {
  fs::path p = op_file;
  p.replace_extension("ack");
  return p;
}

// ---- files ----

namespace {

// The user's queue folder, each folder on the way opened without following
// a link; something else in place of one of them (a link, a file) is moved
// aside and logged (`own_folder`). With `create` missing folders are made.
// The user's own folder `workspace/<stem>`, opened the same way.
std::expected<DataFolder, int> open_user_folder(std::string_view user_id, bool create) {
  auto workspace = open_workspace_folder(create);
  if (!workspace) return std::unexpected(workspace.error());
  const std::string stem = user_file_stem(user_id);
  // An id without a single usable character names `workspace/ops`.
  return stem.empty() ? std::move(workspace) : workspace->own_folder(stem, create, workspace_dir());
}

std::expected<DataFolder, int> open_ops_folder(std::string_view user_id, bool create) {
  auto user = open_user_folder(user_id, create);
  if (!user) return std::unexpected(user.error());
  return user->own_folder("ops", create, workspace_dir() / user_file_stem(user_id));
}

}  // namespace

Result<fs::path> write_operation_file(std::string_view user_id, const PendingOp& op, UtcTime now) {
  const fs::path dir = workspace_ops_dir(user_id);
  auto folder = open_ops_folder(user_id, true);
  if (!folder) return fail(file_error_text(folder.error(), dir));
  const std::string stem = compact_stamp_millis(now) + "-" + op.id;
  // The folder is named: the operation's own file never came to be.
  if (int e = folder->write_file(stem + ".json", stem + ".tmp", pending_op_to_json(op), true))
    return fail(file_error_text(e, dir));
  return dir / (stem + ".json");
}

namespace {

// The regular files "*<extension>" of the user's queue folder, read and
// decoded in the order of their names.
Result<std::vector<QueuedOp>> load_queue_files(std::string_view user_id, std::string_view extension) {
  auto folder = open_ops_folder(user_id, false);
  if (!folder) return std::vector<QueuedOp>{};
  const fs::path dir = workspace_ops_dir(user_id);

  std::vector<std::string> names;
  for (const auto& entry : folder->list()) {
    const fs::path name(entry.name);
    if (!entry.regular || name.extension() != extension || name.stem().empty()) continue;
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());

  std::vector<QueuedOp> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    int err = 0;
    auto text = folder->read(name, kMaxOperationBytes, &err);
    if (!text) {
      if (err == ENOENT) continue;  // applied and deleted, or queued, meanwhile
      return fail(system_errno_text(err));
    }
    auto op = record::decode_text<PendingOp>(*text);
    if (!op) return fail(fmt::format("Yerel işlem dosyası bozuk ({}): {}", (dir / name).string(), op.error()));
    out.push_back(QueuedOp{dir / name, std::move(*op)});
  }
  return out;
}

}  // namespace

Result<std::vector<QueuedOp>> load_pending_ops(std::string_view user_id) {
  auto out = load_queue_files(user_id, ".json");
  if (!out) return out;
  std::stable_sort(out->begin(), out->end(), [](const QueuedOp& a, const QueuedOp& b) {
    if (a.op.expected_revision != b.op.expected_revision) return a.op.expected_revision < b.op.expected_revision;
    if (a.op.created_at != b.op.created_at) return a.op.created_at < b.op.created_at;
    return a.op.id < b.op.id;
  });
  return out;
}

Result<std::vector<QueuedOp>> load_waiting_changes(std::string_view user_id) {
  return load_queue_files(user_id, ".wait");
}

namespace {

// `<stem>.json.tmp` of the snapshot write.
bool is_snapshot_temporary(std::string_view name) {
  if (!name.ends_with(".json.tmp")) return false;
  name.remove_suffix(9);
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// `<time>-<id>.tmp` of an operation, `<...>.ack.tmp-<uuid>` of an acknowledgement.
bool is_queue_temporary(std::string_view name) {
  return name.ends_with(".tmp") || name.find(".ack.tmp-") != std::string_view::npos;
}

void remove_temporaries(const DataFolder& folder, bool (*matches)(std::string_view), const fs::path& shown) {
  for (const auto& entry : folder.list())
    if (entry.regular && matches(entry.name) && folder.remove_file(entry.name))
      log_info(fmt::format("yarım kalmış geçici dosya silindi: {}", lossy_utf8((shown / entry.name).string())));
}

// Acknowledgements whose operations are gone (a kill between the removal of
// an operation and of its acknowledgement), which nothing reads any more.
void remove_orphan_acks(const DataFolder& ops, const fs::path& shown) {
  for (const auto& entry : ops.list()) {
    const fs::path name(entry.name);
    if (!entry.regular || name.extension() != ".ack" || name.stem().empty()) continue;
    if (ops.kind(name.stem().string() + ".json") != DataFolder::Kind::missing) continue;
    if (ops.remove_file(entry.name))
      log_info(fmt::format("işlemi kalmamış onay dosyası silindi: {}", lossy_utf8((shown / entry.name).string())));
  }
}

}  // namespace

void remove_orphan_workspace_temporaries() {
  auto workspace = DataFolder::open(data_root(), {"workspace"});
  if (!workspace) return;
  remove_temporaries(*workspace, is_snapshot_temporary, workspace_dir());
  for (const auto& entry : workspace->list()) {
    if (workspace->kind(entry.name) != DataFolder::Kind::folder) continue;
    auto user = workspace->folder(entry.name);
    if (!user) continue;
    if (auto ops = user->folder("ops")) {
      remove_temporaries(*ops, is_queue_temporary, workspace_dir() / entry.name / "ops");
      remove_orphan_acks(*ops, workspace_dir() / entry.name / "ops");
    }
  }
}

std::optional<std::int64_t> read_ack(const fs::path& op_file) {
  auto text = read_regular_file(ack_path(op_file), kMaxAckBytes);
  if (!text) return std::nullopt;
  // An optional sign, then decimal digits and nothing else.
  std::string_view s = *text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::string_view number = negative ? std::string_view(*text) : s;  // from_chars takes "-", not "+"
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  return value;
}

Result<void> write_ack(const fs::path& op_file, std::int64_t revision) {
  const fs::path target = ack_path(op_file);
  if (exists_no_follow(target)) return {};
  fs::path tmp = op_file;
  tmp.replace_extension("ack.tmp-" + new_uuid_v4());
  if (auto written = write_file_via(tmp, target, std::to_string(revision), true); !written) return written;
  // Another load that sent the operation too (in this copy, or in another
  // copy of the program on this data folder) may have deleted it meanwhile,
  // and nothing deletes an acknowledgement left without its operation.
  if (!exists_no_follow(op_file)) {
    std::error_code ec;
    fs::remove(target, ec);
  }
  return {};
}

Result<void> remove_queued_op(const fs::path& op_file) {
  std::error_code ec;
  // A waiting file of the same name is what a kill left while it was being
  // queued: it goes first, or the change would be queued once more when this
  // one has gone.
  if (op_file.extension() == ".json") {
    fs::path twin = op_file;
    twin.replace_extension(".wait");
    fs::remove(twin, ec);
    if (ec) return fail(system_error_text(ec));
  }
  fs::remove(op_file, ec);  // a file that is already gone is no error
  if (ec) return fail(system_error_text(ec));
  fs::remove(ack_path(op_file), ec);
  return {};
}

// ---- what the waiting changes were made on ----

namespace {

constexpr std::string_view kBaseFile = "base.snapshot";
constexpr std::string_view kBaseTemporary = "base.snapshot.tmp";
// As large as a stored workspace may be.
constexpr std::size_t kMaxBaseBytes = 256u * 1024 * 1024;
constexpr std::size_t kMaxNoteBytes = 64u * 1024;

// Whether a change waits: one queued that the backend has not applied, or
// one waiting for its turn.
Result<bool> changes_wait(std::string_view user_id) {
  auto waiting = load_waiting_changes(user_id);
  if (!waiting) return fail(waiting.error());
  if (!waiting->empty()) return true;
  auto queue = load_pending_ops(user_id);
  if (!queue) return fail(queue.error());
  return std::any_of(queue->begin(), queue->end(), [](const QueuedOp& q) { return !read_ack(q.path); });
}

// Something other than a file where the kept rows belong (a link, a
// folder) would stop every later write of them: it is moved aside, never
// followed, and the log says where.
void clear_base_place(const DataFolder& folder) {
  const auto kind = folder.kind(kBaseFile);
  if (kind == DataFolder::Kind::missing || kind == DataFolder::Kind::regular) return;
  if (auto aside = folder.move_aside(kBaseFile, "aside"))
    log_error(fmt::format("bekleyen değişikliklerin dayandığı çalışma alanının yerinde dosya olmayan bir şey vardı, "
                          "kenara alındı: {}",
                          (folder.where() / *aside).string()));
}

Result<void> write_base(std::string_view user_id, const WorkspaceSnapshot& snapshot) {
  const fs::path dir = workspace_ops_dir(user_id).parent_path();
  auto folder = open_user_folder(user_id, true);
  if (!folder) return fail(file_error_text(folder.error(), dir));
  clear_base_place(*folder);
  if (int e = folder->write_file(kBaseFile, kBaseTemporary, workspace_snapshot_text(snapshot), true))
    return fail(file_error_text(e, dir));
  return {};
}

// Whether every row that names its owner names this user: the kept rows of
// another user's workspace tell nothing of this one's.
bool rows_of(const WorkspaceSnapshot& s, std::string_view user_id) {
  return std::all_of(s.projects.begin(), s.projects.end(), [&](const UserProject& p) { return p.profile_id == user_id; }) &&
         std::all_of(s.favorites.begin(), s.favorites.end(), [&](const Favorite& f) { return f.profile_id == user_id; });
}

}  // namespace

WaitingChangesBase waiting_changes_base(std::string_view user_id) {
  auto folder = open_user_folder(user_id, false);
  const auto kind = folder ? folder->kind(kBaseFile) : DataFolder::Kind::missing;
  // None kept: the stored workspace is still the one the changes were made on.
  if (kind == DataFolder::Kind::missing) return {stored_workspace_snapshot(user_id), true};
  if (kind == DataFolder::Kind::regular)
    if (auto text = folder->read(kBaseFile, kMaxBaseBytes))
      if (auto parsed = record::decode_text<WorkspaceSnapshot>(*text); parsed && rows_of(*parsed, user_id))
        return {std::make_shared<const WorkspaceSnapshot>(std::move(*parsed)), true};
  // Kept but not readable as this user's rows: the stored workspace may
  // already show what another computer changed since, so it cannot tell.
  log_error(fmt::format("bekleyen değişikliklerin dayandığı çalışma alanı okunamadı: {}",
                        (workspace_ops_dir(user_id).parent_path() / kBaseFile).string()));
  return {stored_workspace_snapshot(user_id), false};
}

Result<void> keep_waiting_changes_base(std::string_view user_id) {
  auto folder = open_user_folder(user_id, false);
  if (!folder || folder->kind(kBaseFile) != DataFolder::Kind::missing) return {};
  auto waiting = changes_wait(user_id);
  if (!waiting) return fail(waiting.error());
  if (!*waiting) return {};
  return write_base(user_id, *stored_workspace_snapshot(user_id));
}

void take_into_waiting_changes_base(std::string_view user_id, const std::vector<const QueuedOp*>& applied) {
  auto folder = open_user_folder(user_id, false);
  if (!folder || folder->kind(kBaseFile) != DataFolder::Kind::regular) return;
  const auto base = waiting_changes_base(user_id);
  if (!base.known) return;
  WorkspaceSnapshot rows = *base.rows;
  bool taken = false;
  for (const QueuedOp* q : applied) {
    const auto ack = read_ack(q->path);
    if (!ack || *ack <= rows.revision) continue;
    replay_operation(rows, user_id, q->op);
    rows.revision = *ack;
    taken = true;
  }
  if (!taken) return;
  if (auto written = write_base(user_id, rows); !written)
    log_error(fmt::format("bekleyen değişikliklerin dayandığı çalışma alanı güncellenemedi: {}", written.error()));
}

Result<void> rebase_waiting_changes(std::string_view user_id, const WorkspaceSnapshot& snapshot) {
  return write_base(user_id, snapshot);
}

void forget_waiting_changes_base(std::string_view user_id) {
  auto folder = open_user_folder(user_id, false);
  if (!folder) return;
  if (!folder->remove_file(kBaseFile)) clear_base_place(*folder);
}

// ---- changes that are not applied ----

Result<void> set_change_aside(std::string_view user_id, const QueuedOp& queued, const std::string& text) {
  const fs::path dir = workspace_ops_dir(user_id);
  auto folder = open_ops_folder(user_id, true);
  if (!folder) return fail(file_error_text(folder.error(), dir));
  const std::string stem = queued.path.stem().string();
  OJson note = OJson::object();
  note["id"] = queued.op.id;
  note["kind"] = queued.op.kind;
  note["text"] = text;
  if (int e = folder->write_file(stem + ".gone", stem + ".gone.tmp", to_text(note), true))
    return fail(file_error_text(e, dir));
  log_info(fmt::format("bekleyen çalışma alanı değişikliği uygulanmadı ({}): {}", queued.op.id, text));
  return remove_queued_op(queued.path);
}

std::vector<NotAppliedChange> load_not_applied(std::string_view user_id) {
  std::vector<NotAppliedChange> out;
  auto folder = open_ops_folder(user_id, false);
  if (!folder) return out;
  std::vector<std::string> names;
  for (const auto& entry : folder->list())
    if (entry.regular && fs::path(entry.name).extension() == ".gone") names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  if (names.size() > kMostNotApplied) names.erase(names.begin(), names.end() - kMostNotApplied);
  for (const auto& name : names) {
    auto text = folder->read(name, kMaxNoteBytes);
    if (!text) continue;
    auto note = parse_json_body(*text);
    if (!note || !note->is_object()) continue;
    NotAppliedChange change;
    auto take = [&](const char* key, std::string& into) {
      auto it = note->find(key);
      if (it == note->end() || !it->is_string()) return false;
      into = it->get<std::string>();
      return true;
    };
    if (take("id", change.id) && take("text", change.text)) {
      take("kind", change.kind);
      out.push_back(std::move(change));
    }
  }
  return out;
}

void forget_not_applied(std::string_view user_id, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  auto folder = open_ops_folder(user_id, false);
  if (!folder) return;
  for (const auto& entry : folder->list()) {
    if (!entry.regular || fs::path(entry.name).extension() != ".gone") continue;
    auto text = folder->read(entry.name, kMaxNoteBytes);
    if (!text) continue;
    auto note = parse_json_body(*text);
    if (!note || !note->is_object()) continue;
    auto id = note->find("id");
    if (id != note->end() && id->is_string() && std::find(ids.begin(), ids.end(), id->get<std::string>()) != ids.end())
      folder->remove_file(entry.name);
  }
}

// ---- replay ----

const ProjectItem* find_item_by_ids(const std::vector<ProjectItem>& items, std::string_view project_id,
                                    std::string_view product_id, const std::optional<std::string>& variant_id) {
  for (const auto& item : items)
    if (item.project_id == project_id && item.product_id == product_id && item.variant_id == variant_id) return &item;
  return nullptr;
}

void replay_operation(WorkspaceSnapshot& s, std::string_view user_id, const PendingOp& op) {
  const OJson& p = op.payload;
  const std::string& now = op.created_at;
  const std::string& kind = op.kind;

  if (kind == "item_add") {
    const std::int64_t q = integer_of(p, "quantity").value_or(0);
    const std::string project_id = text_of(p, "project_id").value_or("");
    const std::string product_id = text_of(p, "product_id").value_or("");
    const auto variant_id = text_of(p, "variant_id");
    auto found = std::find_if(s.items.begin(), s.items.end(), [&](const ProjectItem& i) {
      return i.project_id == project_id && i.product_id == product_id && i.variant_id == variant_id;
    });
    if (found != s.items.end()) {
      found->quantity = saturating_add(found->quantity, q);
      found->updated_at = now;
      return;
    }
    ProjectItem item;
    item.id = text_of(p, "id").value_or("");
    item.project_id = project_id;
    item.product_id = product_id;
    item.variant_id = variant_id;
    item.quantity = q;
    item.sort_order = 0;
    item.snapshot_sku = text_of(p, "snapshot_sku");
    item.snapshot_name = text_of(p, "snapshot_name");
    item.snapshot_brand = text_of(p, "snapshot_brand");
    item.snapshot_variant = text_of(p, "snapshot_variant");
    item.snapshot_w_cm = number_of(p, "snapshot_w_cm");
    item.snapshot_d_cm = number_of(p, "snapshot_d_cm");
    item.snapshot_h_cm = number_of(p, "snapshot_h_cm");
    item.created_at = now;
    item.updated_at = now;
    s.items.push_back(std::move(item));
  } else if (kind == "item_update") {
    const auto item_id = text_of(p, "item_id");
    if (!item_id) return;
    for (auto& item : s.items) {
      if (item.id != *item_id) continue;
      if (auto q = integer_of(p, "quantity")) item.quantity = *q;
      item.note = text_of(p, "note");
      item.updated_at = now;
      return;
    }
  } else if (kind == "item_remove") {
    const auto item_id = text_of(p, "item_id");
    if (!item_id) return;
    std::erase_if(s.items, [&](const ProjectItem& i) { return i.id == *item_id; });
  } else if (kind == "items_reorder") {
    const OJson* ids = member(p, "item_ids");
    const auto project_id = text_of(p, "project_id");
    if (!ids || !ids->is_array() || ids->empty() || !project_id) return;
    std::int64_t position = 0;
    for (const auto& element : *ids) {
      ++position;  // a position is used up even when nothing takes it
      if (!element.is_string()) continue;
      const auto& wanted = element.get_ref<const std::string&>();
      for (auto& item : s.items) {
        if (item.id == wanted && item.project_id == *project_id) {
          item.sort_order = position;
          break;
        }
      }
    }
  } else if (kind == "favorite_set") {
    const std::string product_id = text_of(p, "product_id").value_or("");
    const auto variant_id = text_of(p, "variant_id");
    std::erase_if(s.favorites,
                  [&](const Favorite& f) { return f.product_id == product_id && f.variant_id == variant_id; });
    const OJson* enabled = member(p, "enabled");
    if (!enabled || !enabled->is_boolean() || !enabled->get<bool>()) return;
    Favorite f;
    f.profile_id = std::string(user_id);
    f.product_id = product_id;
    f.variant_id = variant_id;
    f.snapshot_sku = text_of(p, "snapshot_sku");
    f.snapshot_name = text_of(p, "snapshot_name");
    f.snapshot_brand = text_of(p, "snapshot_brand");
    f.snapshot_variant = text_of(p, "snapshot_variant");
    f.created_at = now;
    s.favorites.push_back(std::move(f));
  } else if (kind == "project_create") {
    const std::string id = text_of(p, "id").value_or("");
    if (find_project(s, id)) return;
    UserProject project;
    project.id = id;
    project.profile_id = std::string(user_id);
    project.name = text_of(p, "name").value_or("");
    project.client_name = text_of(p, "client_name");
    project.description = text_of(p, "description");
    project.status = "active";
    project.created_at = now;
    project.updated_at = now;
    s.projects.push_back(std::move(project));
  } else {
    UserProject* project = find_project(s, text_of(p, "project_id"));
    if (!project) return;
    if (kind == "project_edit") {
      project->name = text_of(p, "name").value_or("");
      project->client_name = text_of(p, "client_name");
      project->description = text_of(p, "description");
    } else if (kind == "project_delete") {
      project->deleted_at = now;
    } else if (kind == "project_archive") {
      project->status = "archived";
    } else if (kind == "project_restore") {
      project->status = "active";
    } else if (kind == "project_undelete") {
      project->deleted_at.reset();
      project->status = "active";
    } else {
      return;  // another kind changes nothing
    }
    project->updated_at = now;
  }
}

std::int64_t replay_queue(WorkspaceSnapshot& snapshot, std::string_view user_id, const std::vector<QueuedOp>& queue) {
  std::int64_t count = 0;
  for (const auto& q : queue) {
    auto ack = read_ack(q.path);
    if (ack && *ack <= snapshot.revision) continue;  // the snapshot holds it already
    replay_operation(snapshot, user_id, q.op);
    ++count;
  }
  return count;
}

Result<std::int64_t> apply_pending_op(WorkspaceSnapshot& snapshot, std::string_view user_id) {
  // The waiting ones first: one queued meanwhile is then read twice, never missed.
  auto waiting = load_waiting_changes(user_id);
  if (!waiting) return fail(waiting.error());
  auto queue = load_pending_ops(user_id);
  if (!queue) return fail(queue.error());
  std::int64_t replayed = replay_queue(snapshot, user_id, *queue);
  for (const auto& w : *waiting) {
    if (std::any_of(queue->begin(), queue->end(), [&](const QueuedOp& q) { return q.op.id == w.op.id; })) continue;
    replay_operation(snapshot, user_id, w.op);
    ++replayed;
  }
  return replayed;
}

// ---- the change command ----

namespace {

// Whether the change is to a project that is deleted as this computer shows
// the workspace now (the stored one with the waiting changes over it), or to
// one of its items. A project or item this computer does not know is left
// to the backend.
Result<bool> touches_deleted_project(std::string_view user_id, const std::string& kind, const OJson& payload) {
  if (kind == "project_create" || kind == "project_undelete" || kind == "favorite_set") return false;
  auto waiting = load_waiting_changes(user_id);
  if (!waiting) return fail(waiting.error());
  auto queue = load_pending_ops(user_id);
  if (!queue) return fail(queue.error());
  const auto stored = stored_workspace_snapshot(user_id);
  std::vector<const PendingOp*> changes;
  for (const auto& q : *queue)
    if (auto ack = read_ack(q.path); !ack || *ack > stored->revision) changes.push_back(&q.op);
  for (const auto& w : *waiting) changes.push_back(&w.op);

  std::optional<std::string> project;
  if (kind == "item_update" || kind == "item_remove") {
    const auto item = text_of(payload, "item_id");
    if (!item) return false;
    for (const auto& i : stored->items)
      if (i.id == *item) project = i.project_id;
    for (const PendingOp* op : changes)
      if (!project && op->kind == "item_add" && text_of(op->payload, "id") == item) project = text_of(op->payload, "project_id");
  } else {
    project = text_of(payload, "project_id");
  }
  if (!project) return false;
  std::optional<bool> deleted;
  for (const auto& p : stored->projects)
    if (p.id == *project) deleted = p.deleted_at.has_value();
  for (const PendingOp* op : changes) {
    if (text_of(op->payload, op->kind == "project_create" ? "id" : "project_id") != project) continue;
    if (op->kind == "project_create" && !deleted) deleted = false;
    else if (op->kind == "project_delete" && deleted) deleted = true;
    else if (op->kind == "project_undelete" && deleted) deleted = false;
  }
  return deleted.value_or(false);
}

// In a turn on the workspace folder (or where none can be had): queues the
// waiting changes in the order made and then `op`, when given, as
// `<stem>.json`, each expecting the revision after the one queued before it.
// A waiting change is queued under its own name and only then removed, so
// that a kill in between leaves it queued and waiting at once: the next turn
// finds it queued and only removes it.
Result<void> queue_in_turn(std::string_view user_id, PendingOp* op, const std::string& stem) {
  auto waiting = load_waiting_changes(user_id);
  if (!waiting) return fail(waiting.error());
  if (waiting->empty() && !op) return {};
  auto queue = load_pending_ops(user_id);
  if (!queue) return fail(queue.error());
  // The snapshot gives the base revision of an empty queue (read where it is
  // held: a copy of a large workspace would cost the change its speed).
  std::int64_t next = queue->empty() ? stored_workspace_snapshot(user_id)->revision
                                     : saturating_add(queue->back().op.expected_revision, 1);
  const fs::path dir = workspace_ops_dir(user_id);
  auto folder = open_ops_folder(user_id, true);
  if (!folder) return fail(file_error_text(folder.error(), dir));
  // The folder is named in a failure: the operation's own file never came to be.
  for (auto& w : *waiting) {
    const std::string own = w.path.stem().string();
    if (folder->kind(own + ".json") == DataFolder::Kind::missing) {
      w.op.expected_revision = next;
      if (int e = folder->write_file(own + ".json", own + ".tmp", pending_op_to_json(w.op), true))
        return fail(file_error_text(e, dir));
      next = saturating_add(next, 1);
    }
    if (!folder->remove_file(w.path.filename().string()) && errno != ENOENT)
      log_error(fmt::format("sıraya alınan değişikliğin bekleme dosyası silinemedi ({}): {}",
                            lossy_utf8(w.path.string()), system_errno_text(errno)));
  }
  if (!op) return {};
  op->expected_revision = next;
  if (int e = folder->write_file(stem + ".json", stem + ".tmp", pending_op_to_json(*op), true))
    return fail(file_error_text(e, dir));
  return {};
}

}  // namespace

Result<OJson> queue_workspace_change(std::string_view user_id, const std::string& kind, OJson payload, UtcTime now,
                                     bool* waiting) {
  if (!is_operation_kind(kind)) return fail(std::string(kInvalidKindText));
  if (!payload.is_object()) return fail(std::string(kInvalidPayloadText));
  const bool item_add = kind == "item_add";
  if (item_add || kind == "item_update") {
    auto q = integer_of(payload, "quantity");
    if (!q || *q < 1 || *q > 999) return fail(std::string(kQuantityText));
  }
  if (kind == "project_create" || kind == "project_edit") {
    const std::size_t n = code_point_count(trim_whitespace(text_of(payload, "name").value_or("")));
    if (n < 1 || n > 120) return fail(std::string(kProjectNameText));
    // The same limits as the direct project commands, measured trimmed as
    // the screens send them.
    if (code_point_count(trim_whitespace(text_of(payload, "client_name").value_or(""))) > 160)
      return fail(std::string(kClientNameText));
    if (code_point_count(trim_whitespace(text_of(payload, "description").value_or(""))) > 2000)
      return fail(std::string(kDescriptionText));
  }
  if (item_add || kind == "project_create") payload["id"] = new_uuid_v4();

  // Another copy of the program on this data folder queues into the same
  // folder: revisions are given out in turns, or two changes would expect
  // one revision and every later one fall a revision short of the
  // backend's. The turn is never waited for here (the window would stop):
  // while another holds it, the change waits on disk for a later turn.
  (void)open_workspace_folder(true);
  FolderTurn turn = FolderTurn::try_now(workspace_dir(), FolderTurn::Link::refused);
  // Nothing is added to or changed in a deleted project.
  auto deleted = touches_deleted_project(user_id, kind, payload);
  if (!deleted) return fail(deleted.error());
  if (*deleted) return fail(std::string(kDeletedProjectText));
  if (item_add) {
    // The view with everything queued or waiting, which counts what it adds.
    WorkspaceSnapshot snapshot = read_workspace_snapshot(user_id);
    if (auto replayed = apply_pending_op(snapshot, user_id); !replayed) return fail(replayed.error());
    const auto variant = text_of(payload, "variant_id");
    const ProjectItem* existing = find_item_by_ids(snapshot.items, text_of(payload, "project_id").value_or(""),
                                                   text_of(payload, "product_id").value_or(""), variant);
    const std::int64_t have = existing ? existing->quantity : 0;
    const std::int64_t adding = *integer_of(payload, "quantity");
    if (have > 999 - adding) return fail(std::string(kTotalQuantityText));
  }

  // Waiting changes are queued in the order of their names, which begin
  // with the time: two made here within one millisecond get two.
  {
    static std::mutex mutex;
    static UtcTime last{};
    std::lock_guard lock(mutex);
    if (now < last + std::chrono::milliseconds(1)) now = last + std::chrono::milliseconds(1);
    last = now;
  }
  PendingOp op;
  op.id = new_uuid_v4();
  op.kind = kind;
  op.payload = std::move(payload);
  op.created_at = rfc3339_offset(now);
  if (pending_op_to_json(op).size() > kMaxOperationBytes) return fail(std::string(kPayloadTooLargeText));
  const std::string stem = compact_stamp_millis(now) + "-" + op.id;
  if (turn.taken_elsewhere()) {
    // A damaged file in the queue stops new changes here too.
    if (auto queue = load_pending_ops(user_id); !queue) return fail(queue.error());
    const fs::path dir = workspace_ops_dir(user_id);
    auto folder = open_ops_folder(user_id, true);
    if (!folder) return fail(file_error_text(folder.error(), dir));
    if (int e = folder->write_file(stem + ".wait", stem + ".tmp", pending_op_to_json(op), true))
      return fail(file_error_text(e, dir));
    if (waiting) *waiting = true;
  } else if (auto queued = queue_in_turn(user_id, &op, stem); !queued) {
    return fail(queued.error());
  }

  OJson reply = OJson::object();
  reply["queued"] = true;
  reply["id"] = op.id;
  reply["data"] = std::move(op.payload);
  return reply;
}

Result<bool> queue_waiting_changes(std::string_view user_id) {
  FolderTurn turn = workspace_turn_unless_other_copy();
  if (turn.taken_elsewhere()) return false;
  if (auto queued = queue_in_turn(user_id, nullptr, {}); !queued) return fail(queued.error());
  return true;
}

namespace {
// Users whose waiting changes a worker is about to queue.
std::mutex waiting_users_mutex;
std::set<std::string> waiting_users;
}  // namespace

void queue_waiting_when_free(Runtime& runtime, const std::shared_ptr<AppHandle>& handle, const std::string& user_id) {
  {
    std::lock_guard lock(waiting_users_mutex);
    if (!waiting_users.insert(user_id).second) return;
  }
  runtime.spawn([handle, user_id] {
    for (;;) {
      FolderTurn turn = FolderTurn::try_now(workspace_dir(), FolderTurn::Link::refused);
      if (!turn.taken_elsewhere()) {
        // Let go before the files are read: a change written after this
        // starts a worker of its own if this one does not see it.
        {
          std::lock_guard lock(waiting_users_mutex);
          waiting_users.erase(user_id);
        }
        if (auto queued = queue_in_turn(user_id, nullptr, {}); !queued)
          log_error(fmt::format("bekleyen çalışma alanı değişiklikleri sıraya alınamadı: {}", queued.error()));
        else if (handle)
          // The page still says they wait for another copy: it loads again.
          (void)emit_event(*handle, kWaitingChangesQueuedEvent, OJson::object());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

// ---- sending ----

namespace {

constexpr std::string_view kConflictRevisionMissing = "Çakışma sürümü eksik";
constexpr std::string_view kAppliedRevisionMissing = "İşlem sürümü eksik";
constexpr std::string_view kInvalidAnswer = "Çalışma alanı işlem yanıtı geçersiz";

// Statuses that say nothing about the operation itself: the request timed
// out, was throttled, the service failed for a moment, or the access token
// was refused (the load renews it first, so a refusal is the token's, not
// the operation's). The operation stays queued and is sent again later.
bool is_transient_status(int status) {
  return status == 401 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

OJson payload_value(const OJson& payload, std::string_view key) {
  const OJson* v = member(payload, key);
  return v ? *v : OJson(nullptr);
}

FlushOutcome rejection(const PendingOp& op, const HttpResponse& response) {
  const std::string body = utf8_lossy(response.body);
  FlushOutcome out;
  out.kind = FlushOutcome::Kind::Rejected;
  out.text = fmt::format("İşlem kabul edilmedi ({}): {}", status_text(response.status), body);
  OJson error = nullptr;
  if (auto parsed = parse_json_body(body); parsed && parsed->is_object()) {
    auto it = parsed->find("message");
    if (it != parsed->end() && it->is_string()) error = *it;
  }
  out.rejected = OJson::object();
  out.rejected["kind"] = op.kind;
  out.rejected["productId"] = payload_value(op.payload, "product_id");
  out.rejected["productName"] = payload_value(op.payload, "snapshot_name");
  out.rejected["productSku"] = payload_value(op.payload, "snapshot_sku");
  out.rejected["brandName"] = payload_value(op.payload, "snapshot_brand");
  out.rejected["error"] = std::move(error);
  out.op_id = op.id;
  return out;
}

FlushOutcome offline(std::string detail) {
  FlushOutcome out;
  out.kind = FlushOutcome::Kind::Offline;
  out.text = "Bağlantı yok: " + detail;
  return out;
}

// The server answered and could not take the operation now (a transient
// status): the connection is there, so this is said as the server's, in
// words, with the status; its reply body goes to the log only.
FlushOutcome server_not_taking(const HttpResponse& response) {
  FlushOutcome out;
  out.kind = FlushOutcome::Kind::Offline;
  out.server_answered = true;
  out.text = fmt::format("Sunucu değişikliği şimdi alamadı (HTTP {}); değişiklik bu bilgisayarda kayıtlı, yeniden "
                         "gönderilecek",
                         response.status);
  log_error(fmt::format("sunucu çalışma alanı değişikliğini şimdi alamadı ({}): {}", status_text(response.status),
                        truncate_utf8(utf8_lossy(response.body), 2000)));
  return out;
}

}  // namespace

namespace {

// How many times one flush reads the server's workspace after a conflict:
// another computer that keeps changing it meanwhile has the conflict answered.
constexpr int kMostReviews = 4;

// The outcome when the server's workspace could not be read after a
// conflict: nothing is decided, the changes stay queued and the next load
// looks again.
FlushOutcome review_failed(const std::string& error) {
  FlushOutcome out;
  out.kind = FlushOutcome::Kind::Offline;
  out.server_answered = true;
  out.text = fmt::format("Sunucudaki son değişiklikler okunamadı; değişiklikler bu bilgisayarda kayıtlı, yeniden "
                         "gönderilecek ({})",
                         error);
  return out;
}

}  // namespace

Result<FlushOutcome> flush_pending_ops(const BackendConfig& config, const Session& session, bool rebase_on_conflict) {
  // After a conflict the waiting changes go again from the first one not
  // applied, on the revision the review read.
  std::optional<std::int64_t> rebase_at;
  for (int reviews = 0;;) {
    auto queue = load_pending_ops(session.user_id);
    if (!queue) return fail(queue.error());
    std::optional<std::int64_t> previous;
    bool again = false;
    for (const auto& queued : *queue) {
      const PendingOp& op = queued.op;
      if (auto ack = read_ack(queued.path)) {
        previous = ack;  // applied already; it chains the next one
        continue;
      }
      const std::int64_t expected = rebase_at ? *rebase_at : previous.value_or(op.expected_revision);
      rebase_at.reset();
      OJson body = OJson::object();
      body["p_id"] = op.id;
      body["p_expected_revision"] = expected;
      body["p_kind"] = op.kind;
      body["p_payload"] = op.payload;
      auto response = rpc_request(config, session.access_token, "apply_workspace_operation", body).send_raw();
      if (!response) return offline(response.error());
      if (!response->success()) {
        if (is_transient_status(response->status)) return server_not_taking(*response);
        return rejection(op, *response);
      }
      // An answer that cannot be read is no verdict either: the operation
      // stays queued, and its id keeps a second send from applying it twice.
      auto answer = response_json_value(*response);
      if (!answer) return offline(answer.error());
      const OJson* status = member(*answer, "status");
      // The revision of the answer, when it is an integer within 64 bits.
      std::int64_t revision = 0;
      bool has_revision = false;
      if (const OJson* value = member(*answer, "revision")) {
        if (auto r = integer_value(*value)) {
          revision = *r;
          has_revision = true;
        }
      }
      if (status && status->is_string() && *status == "conflict") {
        if (!has_revision) return fail(std::string(kConflictRevisionMissing));
        FlushOutcome conflict;
        conflict.kind = FlushOutcome::Kind::Conflict;
        conflict.revision = revision;
        conflict.op_id = op.id;
        if (reviews++ >= kMostReviews) return conflict;
        // What changed at the server since the waiting changes were made.
        auto server = fetch_whole_workspace(config, session);
        if (!server) return review_failed(server.error());
        const auto base = waiting_changes_base(session.user_id);
        WaitingChangesReview review = review_waiting_changes(*base.rows, *server, *queue, session.user_id);
        for (const auto& gone : review.removed)
          if (auto aside = set_change_aside(session.user_id, gone.op, gone.text); !aside) return fail(aside.error());
        // Rows that cannot be told are named by none: the user chooses, when
        // something is left to send.
        const auto waiting = std::count_if(queue->begin(), queue->end(), [](const QueuedOp& q) { return !read_ack(q.path); });
        const bool untold = !base.known && static_cast<std::size_t>(waiting) > review.removed.size();
        if (!base.known) review.differing = OJson::array();
        if (!review.differing.empty() || untold) {
          if (!rebase_on_conflict) {
            conflict.differing = std::move(review.differing);
            return conflict;
          }
          rebase_on_conflict = false;  // the user's choice covers these rows, once
        }
        if (auto rebased = rebase_waiting_changes(session.user_id, *server); !rebased) return fail(rebased.error());
        rebase_at = server->revision;
        again = true;
        break;
      }
      if (status && status->is_string() && *status == "applied") {
        if (!has_revision) return fail(std::string(kAppliedRevisionMissing));
        if (auto acked = write_ack(queued.path, revision); !acked) return fail(acked.error());
        previous = revision;
        continue;
      }
      return fail(std::string(kInvalidAnswer));
    }
    if (!again) return FlushOutcome{};
  }
}

// ---- commands ----

namespace {

constexpr std::string_view kSecondConflictText = "Bu sırada başka cihaz yeniden değiştirdi; tekrar gözden geçirin";
constexpr std::string_view kInvalidModeText = "Çakışma seçimi geçersiz";

CommandResult resolve(AppState& state, const std::string& mode) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  auto session = ensure_fresh_session(state);
  if (!session) return fail(session.error());
  if (mode == "local") {
    // Nothing queued goes before the user has accepted the current legal texts.
    if (auto legal = require_current_legal(state, *config, *session); !legal) return fail(legal.error());
    auto flushed = flush_pending_ops(*config, *session, true);
    if (!flushed) return fail(flushed.error());
    switch (flushed->kind) {
      case FlushOutcome::Kind::Done: break;
      case FlushOutcome::Kind::Offline:
      case FlushOutcome::Kind::Rejected: return fail(flushed->text);
      case FlushOutcome::Kind::Conflict: return fail(std::string(kSecondConflictText));
    }
    note_conflict_choice(session->user_id);
  } else if (mode == "remote") {
    // Every change waiting on this computer goes, queued or not, in one turn
    // on the folder: a waiting change queued between the two readings would
    // otherwise stay and be sent after the user gave it up.
    const FolderTurn turn(workspace_dir(), std::chrono::seconds(20),
                          "çalışma alanı sırası başka bir kopyada kaldı; bekleyen değişiklikler sırasız bırakılıyor",
                          FolderTurn::Link::refused);
    auto waiting = load_waiting_changes(session->user_id);
    if (!waiting) return fail(waiting.error());
    auto queue = load_pending_ops(session->user_id);
    if (!queue) return fail(queue.error());
    for (const auto& queued : *waiting)
      if (auto removed = remove_queued_op(queued.path); !removed) return fail(removed.error());
    for (const auto& queued : *queue)
      if (auto removed = remove_queued_op(queued.path); !removed) return fail(removed.error());
    forget_waiting_changes_base(session->user_id);
    note_conflict_choice(session->user_id);
  } else {
    return fail(std::string(kInvalidModeText));
  }
  return load_workspace(session->user_id, *config, *session);
}

}  // namespace

void register_workspace_queue_commands(Dispatcher& d) {
  d.attach("workspace_mutate", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto session = current_session(ctx.state);
    if (!session) return fail(session.error());
    // No body in the lock can leave it in a broken state: a failure inside
    // is a returned value, and an exception would only release it.
    std::lock_guard lock(ctx.state.workspace_queue_lock);
    bool waiting = false;
    const std::string kind = args.text("kind");
    auto reply = queue_workspace_change(session->user_id, kind, args.value("payload"), utc_now(), &waiting);
    if (reply && waiting) queue_waiting_when_free(ctx.runtime, ctx.handle, session->user_id);
    // What the change did, for the page to patch its copy with: never the
    // whole workspace. The change is queued whatever this says.
    if (reply) {
      if (auto rows = workspace_change_rows(session->user_id, kind, (*reply)["data"])) (*reply)["changes"] = std::move(*rows);
      else log_error(fmt::format("çalışma alanı değişikliğinin sonucu okunamadı: {}", rows.error()));
    }
    return reply;
  });
  d.attach("workspace_resolve", [](CallContext& ctx, const Args& args) -> CommandResult {
    return resolve(ctx.state, args.text("mode"));
  });
}

}  // namespace tarn
