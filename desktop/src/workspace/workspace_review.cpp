/*
 * Compares two workspace snapshots, the rows that waiting changes were made on and the rows at the
 * server, and sorts each waiting change by what it meets there. Changes already acknowledged are
 * first replayed onto a copy of the base, so that they do not count as differences. The rest go in
 * queue order through one Review, which indexes both snapshots by key and either sets a change
 * aside with a text or collects the differing rows it touches. Queue order matters, because a
 * set-aside addition also decides the fate of later changes to the item it would have made.
 */
#include "workspace/workspace_review.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <unordered_map>

namespace tarn {

namespace {

// Gives nullopt for a payload that is no object, a missing key, a null or any other non-string
// value, so callers can read an optional field without an exception.
std::optional<std::string> text_of(const OJson& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The separator keeps the two ids apart: "a" with "bc" and "ab" with "c" get different keys. A
// missing variant and an empty one give the same key.
std::string favorite_key(std::string_view product_id, const std::optional<std::string>& variant_id) {
  return fmt::format("{}\x1f{}", product_id, variant_id.value_or(""));
}

// One side's rows by their keys.
struct Rows {
  // The pointers lead into the snapshot's own rows, so the snapshot must outlive this index and
  // its lists must not change meanwhile. Deleted projects are indexed too; callers check
  // deleted_at themselves.
  std::unordered_map<std::string, const UserProject*> projects;
  std::unordered_map<std::string, const ProjectItem*> items;
  std::set<std::string, std::less<>> favorites;

  explicit Rows(const WorkspaceSnapshot& s) {
    for (const auto& p : s.projects) projects.emplace(p.id, &p);
    for (const auto& i : s.items) items.emplace(i.id, &i);
    for (const auto& f : s.favorites) favorites.insert(favorite_key(f.product_id, f.variant_id));
  }
  const UserProject* project(const std::optional<std::string>& id) const {
    if (!id) return nullptr;
    auto it = projects.find(*id);
    return it == projects.end() ? nullptr : it->second;
  }
  const ProjectItem* item(const std::optional<std::string>& id) const {
    if (!id) return nullptr;
    auto it = items.find(*id);
    return it == items.end() ? nullptr : it->second;
  }
};

// What differs between two versions of a project, as the user sees it.
std::vector<std::string> project_differences(const UserProject& a, const UserProject& b) {
  std::vector<std::string> out;
  if (a.name != b.name) out.emplace_back("ad");
  if (a.client_name != b.client_name) out.emplace_back("müşteri");
  if (a.description != b.description) out.emplace_back("açıklama");
  if (a.status != b.status) out.emplace_back("durum");
  // Only whether the project is deleted counts; two different deletion times are no difference.
  if (a.deleted_at.has_value() != b.deleted_at.has_value()) out.emplace_back("silinme");
  return out;
}

std::vector<std::string> item_differences(const ProjectItem& a, const ProjectItem& b) {
  std::vector<std::string> out;
  if (a.project_id != b.project_id) out.emplace_back("proje");
  if (a.quantity != b.quantity) out.emplace_back("adet");
  if (a.note != b.note) out.emplace_back("not");
  if (a.sort_order != b.sort_order) out.emplace_back("sıra");
  return out;
}

// False when neither side has the project, as for one whose creation is itself still waiting, and
// when only the server has it and it is not deleted.
bool removed_at(const UserProject* here, const UserProject* there) {
  return (here && !there) || (there && there->deleted_at);
}

// What a waiting change would have done, in words, for a text that says it
// was not applied; `named` names the item or product it was about.
std::string change_words(const PendingOp& op, const std::string& item, bool named) {
  const std::string& k = op.kind;
  if (k == "item_add") {
    const auto name = text_of(op.payload, "snapshot_name");
    const auto sku = text_of(op.payload, "snapshot_sku");
    return fmt::format("“{}” ürününün projeye eklenmesi", name ? *name : sku ? *sku : "Ürün");
  }
  // With `named` false the item is left out, for a reason that has already named it in the same
  // sentence.
  if (k == "item_update") return named ? fmt::format("“{}” kaleminin adet ve not değişikliği", item) : "adet ve not değişikliği";
  if (k == "item_remove") return named ? fmt::format("“{}” kaleminin projeden çıkarılması", item) : "projeden çıkarılması";
  if (k == "items_reorder") return "ürünlerin sıralanması";
  if (k == "project_edit") return "proje bilgilerinin düzenlenmesi";
  if (k == "project_archive") return "projenin arşivlenmesi";
  if (k == "project_restore") return "projenin arşivden çıkarılması";
  if (k == "project_delete") return "projenin silinmesi";
  if (k == "project_undelete") return "projenin geri alınması";
  return "değişiklik";
}

std::string not_applied_text(const std::string& reason, const std::string& change) {
  return fmt::format("{}; bu bilgisayarda bekleyen {} uygulanmadı.", reason, change);
}

// Why a project's changes cannot be applied: deleted (elsewhere, unless it
// was already deleted in the rows the changes were made on), or gone from
// the server altogether.
std::string project_removed_reason(const UserProject* here, const UserProject* there) {
  // At least one side must be non-null: without a server row the name comes from `here`. Callers
  // get here only after finding the project gone or deleted.
  const std::string& name = there ? there->name : here->name;
  if (!there) return fmt::format("“{}” projesi sunucuda artık yok", name);
  if (here && here->deleted_at) return fmt::format("“{}” projesi silinmiş", name);
  return fmt::format("“{}” projesi başka bir cihazda silinmiş", name);
}

class Review {
 public:
  Review(const WorkspaceSnapshot& mine, const WorkspaceSnapshot& server)
      : mine_(mine), server_(server), here_(mine), there_(server) {
    // The server's favorites come second, so its label replaces the local one where both sides
    // have the key. Local labels remain for favorites that the server no longer has.
    for (const auto* side : {&mine, &server})
      for (const auto& f : side->favorites) favorite_names_[favorite_key(f.product_id, f.variant_id)] = favorite_label(f);
  }

  // Call once for each waiting change, in queue order. A change ends up set aside, adds rows that
  // differ, or leaves no trace when it meets nothing.
  void look_at(const QueuedOp& queued) {
    const PendingOp& op = queued.op;
    const OJson& p = op.payload;
    const std::string& k = op.kind;
    if (k == "item_add") {
      const auto project = text_of(p, "project_id");
      const UserProject* a = here_.project(project);
      const UserProject* b = there_.project(project);
      if (removed_at(a, b)) {
        // Remembered so that later updates or removals of this item, which neither snapshot knows,
        // are set aside for the same reason.
        if (auto id = text_of(p, "id")) gone_items_[*id] = project_removed_reason(a, b);
        return set_aside(queued, project_removed_reason(a, b), change_words(op, {}, true));
      }
      // The lookup goes by project, product and variant instead of the new item's id, since the
      // same product added on another computer would have another id. If only the server has it,
      // the row is reported as "added"; if neither has it, nothing is.
      const auto product = text_of(p, "product_id").value_or("");
      const auto variant = text_of(p, "variant_id");
      const ProjectItem* x = project ? find_item_by_ids(mine_.items, *project, product, variant) : nullptr;
      const ProjectItem* y = project ? find_item_by_ids(server_.items, *project, product, variant) : nullptr;
      compare_items(x, y);
    } else if (k == "item_update" || k == "item_remove") {
      const auto id = text_of(p, "item_id");
      const ProjectItem* x = here_.item(id);
      const ProjectItem* y = there_.item(id);
      // The server's project comes first, because the item may have been moved there since; the
      // local one serves for an item the server no longer has.
      const auto project_id = y ? std::optional(y->project_id) : x ? std::optional(x->project_id) : std::nullopt;
      const UserProject* a = here_.project(project_id);
      const UserProject* b = there_.project(project_id);
      const std::string label = x ? item_label(*x) : y ? item_label(*y) : std::string("Ürün");
      // Tested before the item itself, so that an item that vanished along with its project is
      // explained by the project's removal.
      if (removed_at(a, b)) return set_aside(queued, project_removed_reason(a, b), change_words(op, label, true));
      // This holds for a waiting removal as well: the item is already gone, so the change is set
      // aside rather than reported as a differing row.
      if (x && !y) {
        const std::string project = a ? a->name : std::string("proje");
        return set_aside(queued, fmt::format("“{}” kalemi başka bir cihazda “{}” projesinden çıkarılmış", label, project),
                         change_words(op, label, false));
      }
      if (!x && !y && id) {
        // Made by a waiting addition that was not applied.
        if (auto it = gone_items_.find(*id); it != gone_items_.end())
          return set_aside(queued, it->second, change_words(op, label, true));
        // The item comes from an addition that was not set aside, so there is no row on either
        // side to compare.
        return;
      }
      compare_items(x, y);
    } else if (k == "items_reorder") {
      const auto project = text_of(p, "project_id");
      const UserProject* a = here_.project(project);
      const UserProject* b = there_.project(project);
      if (removed_at(a, b)) return set_aside(queued, project_removed_reason(a, b), change_words(op, {}, true));
      if (!project) return;
      // The order is the project's items' as a whole: one added, removed or
      // moved elsewhere meets it.
      std::set<std::string, std::less<>> ids;
      // Both sides are gathered, so an item that left the project and one that joined it are each
      // seen; the set visits an id found on both sides once.
      for (const auto* side : {&mine_.items, &server_.items})
        for (const auto& i : *side)
          if (i.project_id == *project) ids.insert(i.id);
      for (const auto& id : ids) {
        const ProjectItem* x = here_.item(id);
        const ProjectItem* y = there_.item(id);
        // A different quantity or note alone does not meet a reorder. With sort_order 2 on both
        // sides and quantity 1 against 3, the item is skipped; with sort_order 2 against 5 it is
        // reported, and its row then lists the quantity too.
        if (!x || !y || x->sort_order != y->sort_order || x->project_id != y->project_id) compare_items(x, y);
      }
    } else if (k == "favorite_set") {
      const std::string key = favorite_key(text_of(p, "product_id").value_or(""), text_of(p, "variant_id"));
      const bool a = here_.favorites.contains(key);
      const bool b = there_.favorites.contains(key);
      // Being present or absent is all that is compared. The row's id is the combined key, product
      // and variant with the separator between them.
      if (a == b) return;
      OJson row = differing_row("favorite", key, favorite_name(key, p), nullptr, b ? "added" : "removed");
      add(std::move(row));
    } else if (k.starts_with("project_") && k != "project_create") {
      const auto id = text_of(p, "project_id");
      const UserProject* a = here_.project(id);
      const UserProject* b = there_.project(id);
      if (!a && !b) return;
      const bool undelete = k == "project_undelete";
      // Undeleting is meant for a deleted project, so a deletion at the server does not stop it;
      // only a project missing there does. The other project changes are set aside in both cases.
      if (!b || (!undelete && b->deleted_at))
        return set_aside(queued, project_removed_reason(a, b), change_words(op, {}, true));
      // Without a local row there is nothing to compare the server's version with, so no
      // difference is claimed.
      if (!a) return;
      auto fields = project_differences(*a, *b);
      if (fields.empty()) return;
      OJson row = differing_row("project", b->id, b->name, nullptr, "changed");
      for (auto& f : fields) row["fields"].push_back(std::move(f));
      add(std::move(row));
    }
  }

  // Call once, after the last look_at: it moves the collected rows and texts out. Differing rows
  // come sorted by table and then id, so favorites precede items and items precede projects, while
  // the removed list keeps queue order.
  WaitingChangesReview result() {
    for (auto& [key, row] : rows_) out_.differing.push_back(std::move(row));
    return std::move(out_);
  }

 private:
  static std::string favorite_label(const Favorite& f) {
    std::string name = f.snapshot_name ? *f.snapshot_name : f.snapshot_sku ? *f.snapshot_sku : "Ürün";
    if (f.snapshot_variant) name += " · " + *f.snapshot_variant;
    return name;
  }
  std::string favorite_name(const std::string& key, const OJson& payload) const {
    if (auto it = favorite_names_.find(key); it != favorite_names_.end()) return it->second;
    const auto name = text_of(payload, "snapshot_name");
    const auto sku = text_of(payload, "snapshot_sku");
    return name ? *name : sku ? *sku : "Ürün";
  }

  void set_aside(const QueuedOp& queued, const std::string& reason, const std::string& change) {
    out_.removed.push_back({queued, not_applied_text(reason, change)});
  }

  // Sets every key of a row, so readers find the same shape for each table. Item rows get their
  // sku afterwards, and "fields" starts as an empty array that callers append to.
  OJson differing_row(std::string_view table, const std::string& id, const std::string& name, const OJson& project,
                      std::string_view change) const {
    OJson row = OJson::object();
    row["table"] = table;
    row["id"] = id;
    row["name"] = name;
    row["sku"] = nullptr;
    row["project"] = project;
    row["change"] = change;
    row["fields"] = OJson::array();
    return row;
  }

  // `x` is the local row and `y` the server's; either may be null. Rows that agree in all compared
  // fields add nothing, and "added" or "removed" rows carry no fields.
  void compare_items(const ProjectItem* x, const ProjectItem* y) {
    if (!x && !y) return;
    // The server's version is shown where there is one, so a renamed or moved item appears as it
    // stands there now.
    const ProjectItem& shown = y ? *y : *x;
    const UserProject* project = there_.project(shown.project_id);
    if (!project) project = here_.project(shown.project_id);
    std::vector<std::string> fields;
    std::string_view change = "changed";
    if (x && y) {
      fields = item_differences(*x, *y);
      if (fields.empty()) return;
    } else {
      change = y ? "added" : "removed";
    }
    OJson row = differing_row("item", shown.id, item_label(shown), project ? OJson(project->name) : OJson(nullptr), change);
    row["sku"] = shown.snapshot_sku ? OJson(*shown.snapshot_sku) : OJson(nullptr);
    for (auto& f : fields) row["fields"].push_back(std::move(f));
    add(std::move(row));
  }

  void add(OJson row) {
    const std::string key = row["table"].get<std::string>() + "\x1f" + row["id"].get<std::string>();
    // emplace keeps the first row for a table and id, so an item touched by an update and a
    // reorder is listed once.
    rows_.emplace(key, std::move(row));
  }

  // Held by reference, as the two indexes below point into the same snapshots; both must outlive
  // the review.
  const WorkspaceSnapshot& mine_;
  const WorkspaceSnapshot& server_;
  Rows here_;
  Rows there_;
  std::map<std::string, std::string, std::less<>> favorite_names_;
  std::map<std::string, std::string, std::less<>> gone_items_;  // ids a set-aside addition would have made
  std::map<std::string, OJson> rows_;
  WaitingChangesReview out_;
};

}  // namespace

// An empty text counts as missing: an empty name with code "K1" and variant "Oak" gives "K1 ·
// Oak".
std::string item_label(const ProjectItem& item) {
  std::string name = item.snapshot_name && !item.snapshot_name->empty() ? *item.snapshot_name
                     : item.snapshot_sku && !item.snapshot_sku->empty() ? *item.snapshot_sku
                                                                       : std::string("Ürün");
  if (item.snapshot_variant && !item.snapshot_variant->empty()) name += " · " + *item.snapshot_variant;
  return name;
}

WaitingChangesReview review_waiting_changes(const WorkspaceSnapshot& base, const WorkspaceSnapshot& server,
                                            const std::vector<QueuedOp>& queue, std::string_view user_id) {
  // The rows the changes were made on, with what the backend has applied of
  // this computer's own since: what is left to differ was changed elsewhere.
  WorkspaceSnapshot mine = base;
  std::vector<const QueuedOp*> waiting;
  for (const auto& q : queue) {
    if (auto ack = read_ack(q.path)) {
      // An acknowledgement at or below the base's revision is already contained in the base. With
      // base revision 7, a change acknowledged at 9 is replayed, one at 7 is skipped, and one
      // without an acknowledgement is waiting.
      if (*ack > base.revision) replay_operation(mine, user_id, q.op);
    } else {
      waiting.push_back(&q);
    }
  }
  // Built only after the replay is finished, because its indexes point into `mine`, and a later
  // addition or removal of rows could leave them dangling.
  Review review(mine, server);
  for (const QueuedOp* q : waiting) review.look_at(*q);
  return review.result();
}

}  // namespace tarn
