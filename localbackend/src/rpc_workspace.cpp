// The workspace: each user's projects, project items and favourites, the
// per-user workspace revision, the procedure that applies one queued
// operation of the program's offline queue under an expected revision, and
// the two item procedures of the direct project commands.
//
// Workspace rows belong to their owner alone: unlike the catalogue, an
// administrator sees only her own projects here, or every user's projects
// would land in her workspace.
#include <fmt/format.h>

#include "procedures.hpp"
#include "rest.hpp"

namespace localbackend {

namespace {

// Columns accept NULL unless not_null is passed. default_sql is SQL text and not a value, so a
// text default carries its own quotes ("'active'") while a number stands bare ("0").
Column col(std::string name, ColType type, bool not_null = false, std::string default_sql = {}) {
  return {std::move(name), type, not_null, std::move(default_sql)};
}
// NOT NULL with the current time as default, so an insert that leaves the column out still
// succeeds; the inserts below rely on this and name no stamp.
Column created_stamp(std::string name) { return col(std::move(name), ColType::Timestamp, true, kNowSql); }

}  // namespace

// Each block fills one TableDef and moves it into the schema, so `t` must not be used after its
// add(). The rules set here govern reads and writes that go through the schema; the procedures
// below write with plain SQL and therefore have to check ownership themselves.
void add_workspace_tables(Schema& schema) {
  using namespace rules;
  // Shared by the tables that carry a profile_id. project_items has no such column and reaches the
  // same rule through its project.
  const Rule own_rows = owner_only("profile_id");
  {
    TableDef t;
    t.name = "workspace_revisions";
    // A user has no row here until the first applied operation; apply_workspace_operation reads a
    // missing row as revision 0, the same number as the column's default.
    t.columns = {col("profile_id", ColType::Uuid, true), col("revision", ColType::Integer, true, "0"),
                 created_stamp("updated_at")};
    t.primary_key = {"profile_id"};
    t.foreign_keys = {{"workspace_revisions_profile_id_fkey", "profile_id", "profiles"}};
    t.read = own_rows;
    t.write = nobody();  // moves only with an applied operation
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "user_projects";
    // Archiving and deleting are separate states: `status` holds 'active' or 'archived', while a
    // deletion only stamps `deleted_at` and keeps the row, which is what makes project_undelete
    // possible.
    t.columns = {col("id", ColType::Uuid, true, kUuidSql),
                 col("profile_id", ColType::Uuid, true),
                 col("name", ColType::Text, true),
                 col("client_name", ColType::Text),
                 col("description", ColType::Text),
                 col("status", ColType::Text, true, "'active'"),
                 created_stamp("created_at"),
                 created_stamp("updated_at"),
                 col("last_opened_at", ColType::Timestamp),
                 col("deleted_at", ColType::Timestamp)};
    t.foreign_keys = {{"user_projects_profile_id_fkey", "profile_id", "profiles"}};
    t.read = own_rows;
    t.write = own_rows;
    t.touch_updated_at = true;
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "project_items";
    // The snapshot_* columns hold what the product showed when the item was added. Only project_id
    // has a foreign key; product_id and variant_id have none, so this definition does not tie an
    // item to a catalogue row that still exists.
    t.columns = {col("id", ColType::Uuid, true, kUuidSql),
                 col("project_id", ColType::Uuid, true),
                 col("product_id", ColType::Uuid, true),
                 col("variant_id", ColType::Uuid),
                 col("quantity", ColType::Integer, true, "1"),
                 col("note", ColType::Text),
                 col("sort_order", ColType::Integer, true, "0"),
                 col("snapshot_sku", ColType::Text),
                 col("snapshot_name", ColType::Text),
                 col("snapshot_brand", ColType::Text),
                 col("snapshot_variant", ColType::Text),
                 col("snapshot_w_cm", ColType::Real),
                 col("snapshot_d_cm", ColType::Real),
                 col("snapshot_h_cm", ColType::Real),
                 created_stamp("created_at"),
                 created_stamp("updated_at")};
    t.foreign_keys = {{"project_items_project_id_fkey", "project_id", "user_projects"}};
    // Items belong to whoever owns their project.
    t.read = via_parent("project_id", "user_projects", own_rows);
    t.write = t.read;
    // New items are inserted with sort_order 0, so several may share a value; created_at and then
    // id settle the order among them.
    t.indexes = {{"project_id"}, {"sort_order", "created_at", "id"}};
    t.touch_updated_at = true;
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "user_favorites";
    // variant_id may be NULL although it is part of the key below. There is no updated_at:
    // favorite_set replaces a favourite by deleting and inserting it.
    t.columns = {col("profile_id", ColType::Uuid, true),  col("product_id", ColType::Uuid, true),
                 col("variant_id", ColType::Uuid),        col("snapshot_sku", ColType::Text),
                 col("snapshot_name", ColType::Text),     col("snapshot_brand", ColType::Text),
                 col("snapshot_variant", ColType::Text),  created_stamp("created_at")};
    // One favourite per user, product and variant; the trigger made in
    // register_workspace_procedures lets a missing variant count as one value.
    t.primary_key = {"profile_id", "product_id", "variant_id"};
    t.foreign_keys = {{"user_favorites_profile_id_fkey", "profile_id", "profiles"}};
    t.read = own_rows;
    t.write = own_rows;
    schema.add(std::move(t));
  }
  {
    // Operation ids already applied, so that a resent operation is applied
    // once and answered with the revision it was applied at.
    TableDef t;
    t.name = "workspace_operations";
    // The operation id is the sender's own text, not necessarily a UUID. `revision` is the number
    // answered again when the same operation is resent.
    t.columns = {col("profile_id", ColType::Uuid, true), col("id", ColType::Text, true),
                 col("revision", ColType::Integer, true), col("kind", ColType::Text, true),
                 created_stamp("applied_at")};
    // The key includes the profile, so equal operation ids of two users do not collide.
    t.primary_key = {"profile_id", "id"};
    t.foreign_keys = {{"workspace_operations_profile_id_fkey", "profile_id", "profiles"}};
    t.read = nobody();
    t.write = nobody();
    t.exposed = false;
    schema.add(std::move(t));
  }
}

namespace {

constexpr const char* kProcedure = "apply_workspace_operation";

// ---- payload values (absent or of another type: none) ----

std::optional<std::string> text_of(const json& payload, const char* key) {
  // The payload is whatever JSON the call carried; an array, a number or null reads as an object
  // without keys.
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only JSON integers count: 2.5, and also 2.0, give none, as does a number written as text.
std::optional<std::int64_t> integer_of(const json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  // Non-negative numbers are parsed as unsigned, and is_number_integer() is true for them too, so
  // this branch has to come first. 9223372036854775808, one above INT64_MAX, gives none here; the
  // cast alone would turn it negative.
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// An absent key or a value of another type becomes NULL, while an empty text stays an empty text.
DbValue text_value(const json& payload, const char* key) {
  auto v = text_of(payload, key);
  return v ? DbValue(*v) : DbValue(std::monostate{});
}

// Takes integers as well as fractions and stores both as double, which suits the Real columns of
// the dimensions.
DbValue number_value(const json& payload, const char* key) {
  if (!payload.is_object()) return std::monostate{};
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return std::monostate{};
  return it->get<double>();
}

// An id column value: a UUID, stored in lower case; none when absent.
std::optional<std::string> uuid_of(const json& payload, const char* key) {
  auto v = text_of(payload, key);
  if (!v) return std::nullopt;
  // Absent and malformed are told apart: no text at all gives none, but a text that is not a UUID
  // throws. Lower case matters because SQLite compares text case-sensitively, so an id in capitals
  // would miss its row.
  if (!is_uuid(*v)) throw raise(fmt::format("{} geçersiz", key));
  return lower_ascii(*v);
}

// For bound parameters: a missing id becomes NULL, which the lookups compare with `IS ?`.
DbValue optional_uuid(const json& payload, const char* key) {
  auto v = uuid_of(payload, key);
  return v ? DbValue(*v) : DbValue(std::monostate{});
}

// One answer for a missing id, a malformed id, an unknown product and a product out of the
// caller's reach, so the reply does not tell which it was.
ApiError no_product_access() { return ApiError{403, "42501", "Ürün erişimi yok", std::nullopt, std::nullopt}; }

// Whether the caller may see the product: an active, unexpired membership of
// its brand (administrators: every product), as the catalogue's own rule.
void require_product_access(Backend& b, const Caller& c, const std::optional<std::string>& product_id) {
  // A normal return guarantees that product_id holds a UUID; apply_effect dereferences it after
  // this call without a test of its own.
  if (!product_id || !is_uuid(*product_id)) throw no_product_access();
  Predicate rule = b.schema.table("products")->read(c);
  // A rule that can match no row needs no query.
  if (rule.always_false()) throw no_product_access();
  std::vector<DbValue> params = rule.params;
  // The rule's placeholders stand before the id's in the statement, so the rule's parameters must
  // come first.
  params.push_back(lower_ascii(*product_id));
  // The rule is rendered against the alias "_t", which the FROM clause must therefore declare. The
  // parentheses keep an OR inside the rule from escaping the condition on the id.
  auto row = b.db->query_one(
      fmt::format("SELECT 1 FROM products AS \"_t\" WHERE ({}) AND \"_t\".id = ?", rule.render("\"_t\"")), params);
  if (!row) throw no_product_access();
}

// Compares the id as given, so callers pass it in lower case. `deleted_at` is not looked at: a
// project marked as deleted still counts as the caller's.
bool own_project(Backend& b, const Caller& c, const std::string& project_id) {
  return b.db->query_one("SELECT 1 FROM user_projects WHERE id = ? AND profile_id = ?", {project_id, c.user_id})
      .has_value();
}

// Holds one placeholder for the user id. The statements below append it last, so c.user_id has to
// be their last parameter.
constexpr const char* kOwnProjects = "project_id IN (SELECT id FROM user_projects WHERE profile_id = ?)";

// A missing quantity is refused like one out of range; 1 and 999 pass, 0 and 1000 throw.
std::int64_t checked_quantity(std::optional<std::int64_t> q) {
  if (!q || *q < 1 || *q > 999) throw raise("Adet 1–999 arasında olmalı");
  return *q;
}

// The effect of one operation on the caller's own rows: what the program's
// replay shows offline, decided here with the caller's rights.
void apply_effect(Backend& b, const Caller& c, const std::string& kind, const json& p) {
  Db& db = *b.db;
  // SQL text to be formatted into statements, not a value to bind; bound as a parameter it would
  // be stored as plain text.
  const std::string now = kNowSql;
  if (kind == "item_add") {
    const auto product_id = text_of(p, "product_id");
    // Must run before the next line, which dereferences product_id.
    require_product_access(b, c, product_id);
    const std::string product = lower_ascii(*product_id);
    const auto project_id = uuid_of(p, "project_id");
    if (!project_id || !own_project(b, c, *project_id)) throw raise("proje bulunamadı");
    const std::int64_t q = checked_quantity(integer_of(p, "quantity"));
    const DbValue variant = optional_uuid(p, "variant_id");
    // `IS` rather than `=`, since NULL = NULL is not true in SQL: an item without a variant would
    // never be found and each add would make another row.
    auto existing = db.query_one(
        "SELECT id, quantity FROM project_items WHERE project_id = ? AND product_id = ? AND variant_id IS ?",
        {*project_id, product, variant});
    if (existing) {
      // Tested before writing, against the room that is left. With 990 stored, adding 9 passes
      // (990 > 990 is false) and gives 999; adding 10 throws (990 > 989).
      if (std::get<std::int64_t>((*existing)[1]) > 999 - q) throw raise("Toplam adet 999 değerini aşamaz");
      // Merging keeps the stored item's id, note and snapshots; those in the payload are ignored.
      db.execute(fmt::format("UPDATE project_items SET quantity = quantity + ?, updated_at = {} WHERE id = ?", now),
                 {q, (*existing)[0]});
      return;
    }
    // The sender may choose the new item's id, so that its later operations can name the item;
    // without one the backend makes it.
    const auto id = uuid_of(p, "id");
    // sort_order 0 is below every position a reorder gives, as those start at 1.
    db.execute(
        "INSERT INTO project_items (id, project_id, product_id, variant_id, quantity, sort_order, snapshot_sku, "
        "snapshot_name, snapshot_brand, snapshot_variant, snapshot_w_cm, snapshot_d_cm, snapshot_h_cm) "
        "VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?)",
        {id ? *id : new_uuid(), *project_id, product, variant, q, text_value(p, "snapshot_sku"),
         text_value(p, "snapshot_name"), text_value(p, "snapshot_brand"), text_value(p, "snapshot_variant"),
         number_value(p, "snapshot_w_cm"), number_value(p, "snapshot_d_cm"), number_value(p, "snapshot_h_cm")});
  } else if (kind == "item_update") {
    // Returning without an effect is not a failure: apply_workspace_operation still records the
    // operation and advances the revision.
    const auto item_id = text_of(p, "item_id");
    if (!item_id) return;
    const auto q = integer_of(p, "quantity");
    // Here the quantity is optional, so checked_quantity, which refuses a missing one, is called
    // only when there is one.
    if (q) checked_quantity(q);
    // The two fields treat absence differently: a missing quantity keeps the stored one through
    // COALESCE, a missing note clears the stored note. A sender that changes only the quantity
    // must therefore send the note along.
    db.execute(fmt::format("UPDATE project_items SET quantity = COALESCE(?, quantity), note = ?, updated_at = {} "
                           "WHERE id = ? AND {}",
                           now, kOwnProjects),
               {q ? DbValue(*q) : DbValue(std::monostate{}), text_value(p, "note"), lower_ascii(*item_id), c.user_id});
  } else if (kind == "item_remove") {
    const auto item_id = text_of(p, "item_id");
    if (!item_id) return;
    // An id that is unknown, already removed or in another user's project matches no row, and the
    // operation still counts as applied.
    db.execute(fmt::format("DELETE FROM project_items WHERE id = ? AND {}", kOwnProjects),
               {lower_ascii(*item_id), c.user_id});
  } else if (kind == "items_reorder") {
    const auto project_id = text_of(p, "project_id");
    // For a payload that is not an object `ids` belongs to no container. The tests on the next
    // line must keep their order, since an iterator may be compared with p.end() only if it comes
    // from the same value.
    auto ids = p.is_object() ? p.find("item_ids") : json::const_iterator();
    if (!project_id || !p.is_object() || ids == p.end() || !ids->is_array()) return;
    std::int64_t position = 0;
    for (const auto& element : *ids) {
      // Counted before the skip, so an element that is not text still uses up a position: ["a", 5,
      // "b"] gives a 1 and b 3.
      ++position;
      if (!element.is_string()) continue;
      // The item must be in the named project and that project must be the caller's; other ids
      // change nothing. Items left out of the list keep their old sort_order.
      db.execute(fmt::format("UPDATE project_items SET sort_order = ? WHERE id = ? AND project_id = ? AND {}",
                             kOwnProjects),
                 {position, lower_ascii(element.get<std::string>()), lower_ascii(*project_id), c.user_id});
    }
  } else if (kind == "favorite_set") {
    const auto product_id = text_of(p, "product_id");
    // Anything but a JSON true, including a missing key, means removing the favourite.
    const bool enabled = p.is_object() && p.contains("enabled") && p["enabled"].is_boolean() && p["enabled"].get<bool>();
    // Access is needed only for adding, so a user who has lost access to a product can still drop
    // it from the favourites.
    if (enabled) require_product_access(b, c, product_id);
    const DbValue variant = optional_uuid(p, "variant_id");
    // Also runs when the favourite is being set: the insert then stores fresh snapshots. Without
    // the delete, a repeated favourite with a variant would break the primary key, and one without
    // a variant would be dropped silently by the insert trigger.
    db.execute("DELETE FROM user_favorites WHERE profile_id = ? AND product_id = ? AND variant_id IS ?",
               {c.user_id, lower_ascii(product_id.value_or("")), variant});
    if (!enabled) return;
    db.execute(
        "INSERT INTO user_favorites (profile_id, product_id, variant_id, snapshot_sku, snapshot_name, snapshot_brand, "
        "snapshot_variant) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {c.user_id, lower_ascii(*product_id), variant, text_value(p, "snapshot_sku"), text_value(p, "snapshot_name"),
         text_value(p, "snapshot_brand"), text_value(p, "snapshot_variant")});
  } else if (kind == "project_create") {
    const auto id = uuid_of(p, "id");
    // uuid_of has already thrown for a malformed id; this covers an absent one, which is not
    // replaced by a new id as it is for an item.
    if (!id) throw raise("id geçersiz");
    // An existing project is left as it is, and the operation counts as applied.
    if (db.query_one("SELECT 1 FROM user_projects WHERE id = ?", {*id})) return;
    // `name` is NOT NULL, so a missing name is stored as empty text, while a missing client or
    // description becomes NULL.
    db.execute("INSERT INTO user_projects (id, profile_id, name, client_name, description, status) "
               "VALUES (?, ?, ?, ?, ?, 'active')",
               {*id, c.user_id, text_of(p, "name").value_or(""), text_value(p, "client_name"),
                text_value(p, "description")});
  } else {
    // The remaining kinds differ only in their SET clause, so they share the UPDATE at the end.
    // `set` is built from fixed text alone; values from the payload go through params.
    const auto project_id = text_of(p, "project_id");
    std::string set;
    std::vector<DbValue> params;
    if (kind == "project_edit") {
      // All three fields are replaced together: one missing from the payload is cleared, not kept.
      set = "name = ?, client_name = ?, description = ?";
      params = {text_of(p, "name").value_or(""), text_value(p, "client_name"), text_value(p, "description")};
    } else if (kind == "project_delete") {
      set = fmt::format("deleted_at = {}", now);
    } else if (kind == "project_archive") {
      set = "status = 'archived'";
    } else if (kind == "project_restore") {
      set = "status = 'active'";
    } else if (kind == "project_undelete") {
      // Also resets the status, so a project that was archived before its deletion comes back
      // active.
      set = "deleted_at = NULL, status = 'active'";
    } else {
      // Reached before the test for project_id, so an unknown kind is refused whether or not a
      // project is named.
      throw raise("Çalışma alanı işlemi geçersiz");
    }
    if (!project_id) return;
    // The placeholders of `set` come first in the statement, so these two must be appended after
    // any parameters of the SET clause, the project before the user.
    params.push_back(lower_ascii(*project_id));
    params.push_back(c.user_id);
    db.execute(fmt::format("UPDATE user_projects SET {}, updated_at = {} WHERE id = ? AND profile_id = ?", set, now),
               params);
  }
}

json apply_workspace_operation(RpcContext& ctx) {
  const Caller& c = require_user(ctx, kProcedure);
  const std::string id = text_arg(ctx, kProcedure, "p_id");
  const std::string kind = text_arg(ctx, kProcedure, "p_kind");
  // A revision that is not an integer counts as absent and gets the same 404 as a missing payload.
  const auto expected = integer_of(ctx.args, "p_expected_revision");
  if (!expected || !ctx.args.contains("p_payload"))
    throw ApiError{404, "PGRST202",
                   fmt::format("Could not find the function public.{}(p_expected_revision, p_id, p_kind, p_payload) "
                               "in the schema cache",
                               kProcedure),
                   std::nullopt, std::nullopt};
  Backend& b = ctx.b;
  // Opened before the first read, so that the revision compared below and the one written belong
  // to the same transaction. The early returns leave without a commit, having written nothing.
  Transaction tx(*b.db);
  // The program sends an operation again when it could not record the
  // answer; the first application stands.
  if (auto done = b.db->query_one("SELECT revision FROM workspace_operations WHERE profile_id = ? AND id = ?",
                                  {c.user_id, id}))
    return json{{"status", "applied"}, {"revision", std::get<std::int64_t>((*done)[0])}};
  // Must follow the lookup of the operation id. Say an operation expecting 4 was applied as 5 and
  // is sent again: compared first, 4 against 5 would be a conflict, although the change is already
  // in.
  auto row = b.db->query_one("SELECT revision FROM workspace_revisions WHERE profile_id = ?", {c.user_id});
  const std::int64_t current = row ? std::get<std::int64_t>((*row)[0]) : 0;
  // Nothing is applied; the answer carries the current revision, which the sender needs in order
  // to catch up.
  if (*expected != current) return json{{"status", "conflict"}, {"revision", current}};
  // If this throws, the commit is not reached, so neither the revision nor the operation id is
  // kept and the same operation can be sent again.
  apply_effect(b, c, kind, ctx.args["p_payload"]);
  const std::int64_t next = current + 1;
  // The first operation of a user inserts the row and later ones update it. Only the update has to
  // set updated_at, as the insert gets it from the column's default.
  b.db->execute(fmt::format("INSERT INTO workspace_revisions (profile_id, revision) VALUES (?, ?) "
                            "ON CONFLICT (profile_id) DO UPDATE SET revision = excluded.revision, updated_at = {}",
                            kNowSql),
                {c.user_id, next});
  // Written in the same transaction as the effect: an effect kept without its id would be applied
  // twice on a resend.
  b.db->execute("INSERT INTO workspace_operations (profile_id, id, revision, kind) VALUES (?, ?, ?, ?)",
                {c.user_id, id, next, kind});
  tx.commit();
  return json{{"status", "applied"}, {"revision", next}};
}

// ---- the direct item procedures ----

constexpr const char* kAddQuantity = "project_item_add_quantity";
constexpr const char* kReorder = "project_items_reorder";

// The caller's project, or 403: another user's project is not one to change.
std::string own_project_arg(RpcContext& ctx, const char* procedure) {
  std::string id = lower_ascii(text_arg(ctx, procedure, "p_project_id"));
  // A malformed id gets the same 403 as a project that is not the caller's.
  if (!is_uuid(id) || !own_project(ctx.b, ctx.caller, id))
    throw ApiError{403, "42501", "proje bulunamadı", std::nullopt, std::nullopt};
  return id;
}

// Adds the quantity to the caller's item of that project, product and
// variant, or makes the item with what the product showed; answers the item.
json project_item_add_quantity(RpcContext& ctx) {
  // Follows the same merge rules as item_add, but takes no expected revision, writes none itself
  // and records no operation id, so a repeated call adds the quantity again.
  const Caller& c = require_user(ctx, kAddQuantity);
  Backend& b = ctx.b;
  const std::string product_arg = text_arg(ctx, kAddQuantity, "p_product_id");
  const auto quantity = integer_of(ctx.args, "p_quantity");
  if (!quantity)
    throw ApiError{404, "PGRST202",
                   fmt::format("Could not find the function public.{}(p_quantity) in the schema cache", kAddQuantity),
                   std::nullopt, std::nullopt};
  // Covers the lookup, the write and the reading back, so the answer shows the item as this call
  // left it.
  Transaction tx(*b.db);
  const std::string project = own_project_arg(ctx, kAddQuantity);
  require_product_access(b, c, product_arg);
  const std::string product = lower_ascii(product_arg);
  const std::int64_t q = checked_quantity(quantity);
  const DbValue variant = optional_uuid(ctx.args, "p_variant_id");
  std::string id;
  auto existing = b.db->query_one(
      "SELECT id, quantity FROM project_items WHERE project_id = ? AND product_id = ? AND variant_id IS ?",
      {project, product, variant});
  if (existing) {
    if (std::get<std::int64_t>((*existing)[1]) > 999 - q) throw raise("Toplam adet 999 değerini aşamaz");
    id = value_text((*existing)[0]);
    b.db->execute(fmt::format("UPDATE project_items SET quantity = quantity + ?, updated_at = {} WHERE id = ?", kNowSql),
                  {q, id});
  } else {
    id = new_uuid();
    // The variant's name is the backend's to give: the call sends none.
    auto name = b.db->query_one("SELECT name FROM product_variants WHERE id = ? AND product_id = ?", {variant, product});
    // With no variant the name lookup compares id with NULL and finds nothing, so snapshot_variant
    // becomes NULL; a variant of another product ends the same way.
    b.db->execute(
        "INSERT INTO project_items (id, project_id, product_id, variant_id, quantity, sort_order, snapshot_sku, "
        "snapshot_name, snapshot_brand, snapshot_variant, snapshot_w_cm, snapshot_d_cm, snapshot_h_cm) "
        "VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?)",
        {id, project, product, variant, q, text_value(ctx.args, "p_snapshot_sku"),
         text_value(ctx.args, "p_snapshot_name"), text_value(ctx.args, "p_snapshot_brand"),
         name ? (*name)[0] : DbValue(std::monostate{}), number_value(ctx.args, "p_snapshot_w_cm"),
         number_value(ctx.args, "p_snapshot_d_cm"), number_value(ctx.args, "p_snapshot_h_cm")});
  }
  // Read back with the caller's own rights and before the commit; the transaction already sees its
  // own write.
  ojson rows = select_as(b, c, "project_items", "*", Predicate{"{t}.\"id\" = ?", {id}});
  tx.commit();
  // The row goes through text because the procedure returns `json` and select_as an `ojson`.
  return json::parse(rows.at(0).dump());
}

// Numbers the given items of the caller's project 1, 2, … in the order given.
json project_items_reorder(RpcContext& ctx) {
  require_user(ctx, kReorder);
  Transaction tx(*ctx.b.db);
  const std::string project = own_project_arg(ctx, kReorder);
  auto ids = ctx.args.find("p_item_ids");
  // Stricter than items_reorder, which passes over a malformed list: here the caller gets an
  // error.
  if (ids == ctx.args.end() || !ids->is_array()) throw raise("p_item_ids geçersiz");
  std::int64_t position = 0;
  for (const auto& element : *ids) {
    ++position;
    // Thrown before the commit, so the positions already written in this loop are undone too.
    if (!element.is_string()) throw raise("p_item_ids geçersiz");
    // Needs no condition on the owner, since own_project_arg has checked the project. An id from
    // elsewhere matches no row but still uses up its position.
    ctx.b.db->execute("UPDATE project_items SET sort_order = ? WHERE id = ? AND project_id = ?",
                      {position, lower_ascii(element.get<std::string>()), project});
  }
  tx.commit();
  return nullptr;
}

}  // namespace

// The tables must exist by now, as SQLite makes a trigger only on an existing table. Of the two
// triggers, the one for inserts drops the row silently while the one for updates fails; the latter
// leaves out the row being changed by its rowid, or a favourite without a variant would count as
// its own duplicate.
void register_workspace_procedures(Backend& b) {
  // A favourite without a variant is one value: a second one of the same
  // user and product is not added (SQLite's unique keys treat missing values
  // as distinct, so the key alone would let it in). Ignoring the row serves
  // the program's insert with `resolution=ignore-duplicates`.
  b.db->exec(
      "CREATE TRIGGER IF NOT EXISTS user_favorites_one_without_variant BEFORE INSERT ON user_favorites "
      "WHEN NEW.variant_id IS NULL AND EXISTS (SELECT 1 FROM user_favorites f WHERE f.profile_id = NEW.profile_id "
      "AND f.product_id = NEW.product_id AND f.variant_id IS NULL) BEGIN SELECT RAISE(IGNORE); END;"
      "CREATE TRIGGER IF NOT EXISTS user_favorites_one_without_variant_update BEFORE UPDATE ON user_favorites "
      "WHEN NEW.variant_id IS NULL AND EXISTS (SELECT 1 FROM user_favorites f WHERE f.rowid <> OLD.rowid "
      "AND f.profile_id = NEW.profile_id AND f.product_id = NEW.product_id AND f.variant_id IS NULL) "
      "BEGIN SELECT RAISE(ABORT, 'duplicate favourite'); END;");
  b.procedures[kProcedure] = {{"p_expected_revision", "p_id", "p_kind", "p_payload"}, apply_workspace_operation};
  b.procedures[kAddQuantity] = {{"p_product_id", "p_project_id", "p_quantity", "p_snapshot_brand", "p_snapshot_d_cm",
                                 "p_snapshot_h_cm", "p_snapshot_name", "p_snapshot_sku", "p_snapshot_w_cm",
                                 "p_variant_id"},
                                project_item_add_quantity};
  b.procedures[kReorder] = {{"p_item_ids", "p_project_id"}, project_items_reorder};
}

// Meant for a profile with an empty workspace: the revision at the end is a plain insert, so a
// second call for the same profile fails on its key. The catalogue must be filled first; without
// matching products the projects are made, but stay empty.
void seed_workspace_demo(Backend& b, const std::string& profile_id) {
  Db& db = *b.db;
  // The rows are used by index below: 0 id, 1 SKU, 2 name, 3 brand, 4 to 6 width, depth and
  // height, 7 and 8 the id and name of the first variant by name. The last two are NULL for a
  // product without variants.
  auto products = [&](const std::string& slug, int count) {
    return db.query(
        "SELECT p.id, p.sku, p.name, b.name, p.w_cm, p.d_cm, p.h_cm, "
        "(SELECT v.id FROM product_variants v WHERE v.product_id = p.id ORDER BY v.name LIMIT 1), "
        "(SELECT v.name FROM product_variants v WHERE v.product_id = p.id ORDER BY v.name LIMIT 1) "
        "FROM products p JOIN brands b ON b.id = p.brand_id WHERE b.slug = ? AND p.is_active = 1 "
        // In catalogue number order (the SKU's last part), whatever its category.
        "ORDER BY substr(p.sku, -4), p.sku LIMIT ?",
        {slug, static_cast<std::int64_t>(count)});
  };
  struct DemoProject {
    const char* name;
    const char* client;
    const char* description;
    const char* status;
  };
  const DemoProject projects[] = {
      {"Moda Konut", "Ayşe Demir", "Salon ve yemek alanı", "active"},
      {"Karaköy Ofis", "Liman Yazılım", nullptr, "active"},
      {"Bodrum Yazlık", nullptr, nullptr, "archived"},
  };
  auto text_or_null = [](const char* s) { return s ? DbValue(std::string(s)) : DbValue(std::monostate{}); };
  const auto nordvik = products("nordvik", 8);
  const auto lume = products("lume", 4);
  for (std::size_t i = 0; i < std::size(projects); ++i) {
    const std::string project_id = new_uuid();
    db.execute("INSERT INTO user_projects (id, profile_id, name, client_name, description, status) VALUES (?, ?, ?, ?, ?, ?)",
               {project_id, profile_id, std::string(projects[i].name), text_or_null(projects[i].client),
                text_or_null(projects[i].description), std::string(projects[i].status)});
    std::int64_t order = 0;
    // Captures project_id and order by reference, so it works only within this pass of the loop;
    // `++order` numbers the items from 1 across both brands.
    auto add = [&](const std::vector<DbValue>& product, bool with_variant, std::int64_t quantity) {
      db.execute(
          "INSERT INTO project_items (project_id, product_id, variant_id, quantity, sort_order, snapshot_sku, "
          "snapshot_name, snapshot_brand, snapshot_variant, snapshot_w_cm, snapshot_d_cm, snapshot_h_cm) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {project_id, product[0], with_variant ? product[7] : DbValue(std::monostate{}), quantity, ++order,
           product[1], product[2], product[3], with_variant ? product[8] : DbValue(std::monostate{}), product[4],
           product[5], product[6]});
    };
    // Steps of three starting at i deal each product to exactly one project. With eight products
    // the first project gets k = 0, 3, 6 in quantities 1, 4, 3, the second 1, 4, 7 and the third
    // 2, 5. Even k take the first variant.
    for (std::size_t k = i; k < nordvik.size(); k += 3) add(nordvik[k], k % 2 == 0, static_cast<std::int64_t>(1 + k % 4));
    for (std::size_t k = i; k < lume.size(); k += 3) add(lume[k], false, 2);
  }
  // At most three favourites, of which only the second (k == 1) names a variant.
  for (std::size_t k = 0; k < 3 && k < nordvik.size(); ++k)
    db.execute("INSERT INTO user_favorites (profile_id, product_id, variant_id, snapshot_sku, snapshot_name, "
               "snapshot_brand, snapshot_variant) VALUES (?, ?, ?, ?, ?, ?, ?)",
               {profile_id, nordvik[k][0], k == 1 ? nordvik[k][7] : DbValue(std::monostate{}), nordvik[k][1],
                nordvik[k][2], nordvik[k][3], k == 1 ? nordvik[k][8] : DbValue(std::monostate{})});
  if (!lume.empty())
    db.execute("INSERT INTO user_favorites (profile_id, product_id, snapshot_sku, snapshot_name, snapshot_brand) "
               "VALUES (?, ?, ?, ?, ?)",
               {profile_id, lume[0][0], lume[0][1], lume[0][2], lume[0][3]});
  // Starts at 1, so the first operation after seeding must expect revision 1; one that still
  // expects 0 gets a conflict.
  db.execute("INSERT INTO workspace_revisions (profile_id, revision) VALUES (?, 1)", {profile_id});
}

}  // namespace localbackend
