// Price requests and quotes: the tables `price_requests`,
// `price_request_items` and the quote store `price_quotes`, and the
// procedures `create_price_requests`, `respond_price_request`,
// `save_price_quote` and `read_price_quote`.
//
// A request is seen by the user who made it and by the managers of the brand
// it was made to (administrators manage every brand); its items go with it.
// Rows change only through the procedures. A quote is kept per request with
// its lines as JSON; a draft is read only by the brand's managers, a
// published quote also by the requester.
#include <fmt/format.h>

#include <map>
#include <set>

#include "procedures.hpp"
#include "rest.hpp"

namespace localbackend {

namespace {

// Builds one column entry. `default_sql` is pasted as SQL, so a text default carries its own
// quotes ("'submitted'") while a number does not ("1"); an empty string is the absence of a
// default here.
Column col(std::string name, ColType type, bool not_null = false, std::string default_sql = {}) {
  return {std::move(name), type, not_null, std::move(default_sql)};
}
Column stamp(std::string name) { return col(std::move(name), ColType::Timestamp, true, kNowSql); }

// Each name is used twice: as the key under which the procedure is registered, and as the name its
// body hands to the argument and permission helpers. Both uses have to stay the same constant.
constexpr const char* kCreate = "create_price_requests";
constexpr const char* kRespond = "respond_price_request";
constexpr const char* kSave = "save_price_quote";
constexpr const char* kRead = "read_price_quote";

// One rule serves two tables: `price_requests` applies it directly, and `price_request_items`
// through its parent row, so a change here moves the visibility of both.
Rule request_reader() { return rules::any_of(rules::own("profile_id"), rules::brand_manager("brand_id")); }

// The request row as the caller may see it (every column), as one object.
json request_row(RpcContext& ctx, const std::string& id) {
  // `select_as` adds the table's read rule for this caller to the id condition, so a row hidden
  // from the caller looks exactly like a missing one and ends in the refusal below. `{t}` stands
  // for the table alias chosen when the condition is rendered.
  ojson rows = select_as(ctx.b, ctx.caller, "price_requests", "*", Predicate{"{t}.\"id\" = ?", {id}});
  if (rows.empty()) throw raise("Talep bulunamadı");
  // The ordered JSON type and the plain one are different types; the row crosses over by way of
  // its text.
  return json::parse(rows.at(0).dump());
}

// The request's brand and status, without row rules; 404 when there is none.
std::pair<std::string, std::string> request_brand_status(RpcContext& ctx, const std::string& id) {
  // Reads past the row rules on purpose of order: the brand has to be known before
  // `require_manager_of` can judge the caller, so the calling procedure must make that check
  // itself afterwards.
  auto r = ctx.b.db->query_one("SELECT brand_id, status, profile_id FROM price_requests WHERE id = ?", {id});
  if (!r) throw ApiError{404, "P0002", "Talep bulunamadı", std::nullopt, std::nullopt};
  return {value_text((*r)[0]), value_text((*r)[1])};
}

// Turns the refusal of `require_manager_of` into a yes or no, for a reader who may still qualify
// as the requester. Other exception types than ApiError pass through.
bool manages(RpcContext& ctx, const std::string& brand_id) {
  try {
    require_manager_of(ctx, kRead, brand_id);
    return true;
  } catch (const ApiError&) {
    return false;
  }
}

// create_price_requests(p_project_id, p_item_ids, p_message): one request
// per brand among the caller's own items of the project, in the order the
// brands first appear; items named twice are copied once. Every call makes
// new requests.
json create_price_requests(RpcContext& ctx) {
  const Caller& caller = require_user(ctx, kCreate);
  const std::string project = uuid_arg(ctx, kCreate, "p_project_id");
  const auto message = optional_text_arg(ctx, "p_message");
  auto ids = ctx.args.find("p_item_ids");
  // A missing argument, a value that is not an array and an empty array get the same refusal, so
  // the loop below has at least one element.
  if (ids == ctx.args.end() || !ids->is_array() || ids->empty()) throw raise("Proje kalemi seçilmedi");
  // Opened before the first check, so that the project, its items and the new rows are handled as
  // one unit; the commit is reached only when every brand's request has been written.
  Transaction tx(*ctx.b.db);
  // Ownership and deletion are tested in the query itself: a project of somebody else, a deleted
  // one and an unknown one all give the same message.
  auto owned = ctx.b.db->query_one(
      "SELECT name FROM user_projects WHERE id = ? AND profile_id = ? AND deleted_at IS NULL", {project, caller.user_id});
  if (!owned) throw raise("Proje bulunamadı");
  const std::string project_name = value_text((*owned)[0]);

  // `by_brand` sorts by brand id, so the order of first appearance is kept apart. Items of brands
  // B, A, B give brand_order [B, A] and two requests, the first holding two items.
  std::vector<std::string> brand_order;
  std::map<std::string, std::vector<std::vector<DbValue>>> by_brand;
  std::set<std::string> seen;
  for (const auto& element : *ids) {
    if (!element.is_string() || !is_uuid(element.get<std::string>())) throw raise("Proje kalemi geçersiz");
    // Lower-cased before the duplicate test, so that one id written in two letter cases counts
    // once and compares equal to ids stored in lower case.
    const std::string item = lower_ascii(element.get<std::string>());
    if (!seen.insert(item).second) continue;
    // A snapshot value held by the project item wins; where it is NULL, the product's or brand's
    // present value is copied. The condition on `project_id` ties the item to the project whose
    // owner was just checked.
    auto r = ctx.b.db->query_one(
        "SELECT i.id, i.product_id, i.variant_id, COALESCE(i.snapshot_sku, p.sku), COALESCE(i.snapshot_name, p.name), "
        "COALESCE(i.snapshot_brand, b.name), i.snapshot_variant, i.quantity, i.note, p.brand_id "
        "FROM project_items i JOIN products p ON p.id = i.product_id JOIN brands b ON b.id = p.brand_id "
        "WHERE i.id = ? AND i.project_id = ?",
        {item, project});
    if (!r) throw raise("Kalem bu projeye ait değil");
    // Position 9 is `p.brand_id`, the last selected column. It decides the grouping and is not
    // copied into the item row.
    const std::string brand = value_text((*r)[9]);
    if (!by_brand.contains(brand)) brand_order.push_back(brand);
    by_brand[brand].push_back(*r);
  }
  json out = json::array();
  for (const std::string& brand : brand_order) {
    const std::string request = new_uuid();
    ctx.b.db->execute(
        "INSERT INTO price_requests (id, profile_id, project_id, brand_id, snapshot_project_name, status, message) "
        "VALUES (?, ?, ?, ?, ?, 'submitted', ?)",
        {request, caller.user_id, project, brand, project_name, message ? DbValue(*message) : DbValue()});
    // row[0] to row[8] follow the column order of the SELECT above; a column added or moved there
    // shifts every value stored here.
    for (const auto& row : by_brand[brand])
      ctx.b.db->execute(
          "INSERT INTO price_request_items (id, request_id, project_item_id, product_id, variant_id, snapshot_sku, "
          "snapshot_name, snapshot_brand, snapshot_variant, quantity, note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {new_uuid(), request, row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8]});
    // Read back inside the transaction and through the caller's own read rule, which the row
    // satisfies because its `profile_id` is the caller.
    out.push_back(request_row(ctx, request));
  }
  tx.commit();
  return out;
}

// respond_price_request(p_request_id, p_status, p_response): managers of the
// request's brand set its status and written response.
json respond_price_request(RpcContext& ctx) {
  require_user(ctx, kRespond);
  const std::string id = uuid_arg(ctx, kRespond, "p_request_id");
  const std::string status = text_arg(ctx, kRespond, "p_status");
  const auto response = optional_text_arg(ctx, "p_response");
  // "submitted" is not accepted, so a request cannot be put back to its initial status by this
  // procedure.
  if (status != "reviewing" && status != "answered" && status != "closed") throw raise("Talep durumu geçersiz");
  Transaction tx(*ctx.b.db);
  // The lookup comes first because the permission depends on the brand; an unknown request
  // therefore answers 404 before any permission is judged.
  auto [brand, current] = request_brand_status(ctx, id);
  require_manager_of(ctx, kRespond, brand);
  // The response is replaced along with the status: leaving out `p_response` stores NULL over an
  // earlier text. `responded_at` is stamped for all three statuses, "reviewing" included.
  ctx.b.db->execute(fmt::format("UPDATE price_requests SET status = ?, manager_response = ?, responded_at = {0}, "
                                "updated_at = {0} WHERE id = ?",
                                kNowSql),
                    {status, response ? DbValue(*response) : DbValue(), id});
  json row = request_row(ctx, id);
  tx.commit();
  return row;
}

// save_price_quote(...): stores the whole quote of a request that is still
// open. A draft moves the request to "reviewing"; publishing to "answered"
// and stamps the quote's `published_at`.
json save_price_quote(RpcContext& ctx) {
  require_user(ctx, kSave);
  const std::string id = uuid_arg(ctx, kSave, "p_request_id");
  const std::string currency = text_arg(ctx, kSave, "p_currency");
  const auto note = optional_text_arg(ctx, "p_note");
  // Returns a reference into `ctx.args`, which must stay unchanged while the values are in use. A
  // missing argument gives the same 404 that `text_arg` gives, as if no procedure with these
  // arguments existed.
  auto arg = [&](const char* name) -> const json& {
    auto it = ctx.args.find(name);
    if (it == ctx.args.end()) throw ApiError{404, "PGRST202", fmt::format("{} argümanı eksik", name), std::nullopt, std::nullopt};
    return *it;
  };
  const json& lines = arg("p_lines");
  const json& publish = arg("p_publish");
  const json& tax_enabled = arg("p_tax_enabled");
  const json& tax_included = arg("p_tax_included");
  const json& tax_rate = arg("p_tax_rate");
  // Checked before the transaction opens, so that the typed reads further down (`get<bool>`,
  // `get<double>`) cannot meet another JSON type.
  if (!lines.is_array() || !publish.is_boolean() || !tax_enabled.is_boolean() || !tax_included.is_boolean() ||
      !tax_rate.is_number())
    throw raise("Teklif değerleri geçersiz");
  Transaction tx(*ctx.b.db);
  auto [brand, status] = request_brand_status(ctx, id);
  require_manager_of(ctx, kSave, brand);
  // Publishing sets "answered", so a published quote is locked against the next save until
  // `respond_price_request` moves the request back to "reviewing".
  if (status == "answered" || status == "closed") throw raise("Yanıtlanmış veya kapalı talebin teklifi değiştirilemez");
  const bool published = publish.get<bool>();
  // The second save of a request meets the primary key and replaces all fields, nothing is merged.
  // That includes `published_at`: a draft saved after a reopened request sets it to NULL, and the
  // requester can no longer read the quote. The two time expressions are SQL text, so they are
  // formatted in and not bound.
  ctx.b.db->execute(
      fmt::format("INSERT INTO price_quotes (request_id, currency, note, tax_enabled, tax_included, tax_rate, lines, "
                  "published_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, {0}, {1}) ON CONFLICT (request_id) DO UPDATE "
                  "SET currency = excluded.currency, note = excluded.note, tax_enabled = excluded.tax_enabled, "
                  "tax_included = excluded.tax_included, tax_rate = excluded.tax_rate, lines = excluded.lines, "
                  "published_at = excluded.published_at, updated_at = excluded.updated_at",
                  published ? kNowSql : "NULL", kNowSql),
      {id, currency, note ? DbValue(*note) : DbValue(), std::int64_t{tax_enabled.get<bool>()},
       std::int64_t{tax_included.get<bool>()}, tax_rate.get<double>(), lines.dump()});
  // Publishing counts as the response and stamps `responded_at`; a draft leaves that time as it
  // was.
  if (published)
    ctx.b.db->execute(fmt::format("UPDATE price_requests SET status = 'answered', responded_at = {0}, updated_at = {0} "
                                  "WHERE id = ?",
                                  kNowSql),
                      {id});
  else
    ctx.b.db->execute(fmt::format("UPDATE price_requests SET status = 'reviewing', updated_at = {0} WHERE id = ?", kNowSql),
                      {id});
  json row = request_row(ctx, id);
  tx.commit();
  return row;
}

// read_price_quote(p_request_id): the quote, or null when there is none or
// the caller may not see it.
json read_price_quote(RpcContext& ctx) {
  const Caller& caller = require_user(ctx, kRead);
  const std::string id = uuid_arg(ctx, kRead, "p_request_id");
  // Queried directly, since `price_quotes` has no reader under the row rules; the decision on who
  // may see the quote is made below, in this function.
  auto req = ctx.b.db->query_one("SELECT brand_id, profile_id FROM price_requests WHERE id = ?", {id});
  if (!req) return nullptr;
  auto q = ctx.b.db->query_one(
      "SELECT currency, note, tax_enabled, tax_included, tax_rate, published_at, updated_at, lines FROM price_quotes "
      "WHERE request_id = ?",
      {id});
  if (!q) return nullptr;
  const bool manager = manages(ctx, value_text((*req)[0]));
  const bool requester = value_text((*req)[1]) == caller.user_id;
  // The state of the quote is not a column of its own: a quote is published exactly when
  // `published_at` (position 5) is not NULL.
  const bool published = !std::holds_alternative<std::monostate>((*q)[5]);
  // Someone who may not look gets the same null as for a request without a quote, so the answer
  // does not tell the two apart.
  if (!manager && !(requester && published)) return nullptr;
  // SQLite may hand back a number as an integer or as a double, so a rate of 20 and one of 8.5
  // both have to be read; NULL or text counts as 0.
  auto number = [](const DbValue& v) -> double {
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v)) return *d;
    return 0;
  };
  json out = json::object();
  out["request_id"] = id;
  out["currency"] = value_text((*q)[0]);
  out["note"] = text_or_null((*q)[1]);
  out["tax_enabled"] = number((*q)[2]) != 0;
  out["tax_included"] = number((*q)[3]) != 0;
  out["tax_rate"] = number((*q)[4]);
  out["published_at"] = text_or_null((*q)[5]);
  out["updated_at"] = value_text((*q)[6]);
  // The last argument switches parse exceptions off; unreadable text yields a discarded value,
  // which the next line replaces with an empty list.
  out["lines"] = json::parse(value_text((*q)[7]), nullptr, false);
  if (out["lines"].is_discarded()) out["lines"] = json::array();
  return out;
}

}  // namespace

// Adds the three tables to the schema, with their row rules. All are closed to direct writes, so
// the procedures above, which write by SQL of their own, are the way rows come in and change.
void declare_price_request_tables(Schema& schema) {
  using namespace rules;
  {
    TableDef t;
    t.name = "price_requests";
    // The project's name is copied and `project_id` is nullable and has no foreign key below, so a
    // request keeps its text independently of the project row.
    t.columns = {col("id", ColType::Uuid, true, kUuidSql),
                 col("profile_id", ColType::Uuid, true),
                 col("project_id", ColType::Uuid),
                 col("brand_id", ColType::Uuid, true),
                 col("snapshot_project_name", ColType::Text, true),
                 col("status", ColType::Text, true, "'submitted'"),
                 col("message", ColType::Text),
                 col("manager_response", ColType::Text),
                 stamp("created_at"),
                 stamp("updated_at"),
                 col("responded_at", ColType::Timestamp)};
    // The indexed columns are the two that `request_reader` tests.
    t.indexes = {{"profile_id"}, {"brand_id"}};
    t.foreign_keys = {{"price_requests_profile_id_fkey", "profile_id", "profiles"},
                      {"price_requests_brand_id_fkey", "brand_id", "brands"}};
    t.read = request_reader();
    t.write = nobody();
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "price_request_items";
    // SKU, names and quantity are copies taken when the request was made, so later changes to a
    // product do not alter what was asked for.
    t.columns = {col("id", ColType::Uuid, true, kUuidSql),
                 col("request_id", ColType::Uuid, true),
                 col("project_item_id", ColType::Uuid),
                 col("product_id", ColType::Uuid),
                 col("variant_id", ColType::Uuid),
                 col("snapshot_sku", ColType::Text, true),
                 col("snapshot_name", ColType::Text, true),
                 col("snapshot_brand", ColType::Text, true),
                 col("snapshot_variant", ColType::Text),
                 col("quantity", ColType::Integer, true, "1"),
                 col("note", ColType::Text),
                 stamp("created_at")};
    t.indexes = {{"request_id", "created_at"}};
    t.foreign_keys = {{"price_request_items_request_id_fkey", "request_id", "price_requests"}};
    // An item has no owner column; its visibility is looked up in the request it belongs to, under
    // that request's own rule.
    t.read = via_parent("request_id", "price_requests", request_reader());
    t.write = nobody();
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "price_quotes";
    t.columns = {col("request_id", ColType::Uuid, true),
                 col("currency", ColType::Text, true),
                 col("note", ColType::Text),
                 col("tax_enabled", ColType::Bool, true, "0"),
                 col("tax_included", ColType::Bool, true, "0"),
                 col("tax_rate", ColType::Real, true, "0"),
                 col("lines", ColType::Json, true, "'[]'"),
                 col("published_at", ColType::Timestamp),
                 stamp("updated_at")};
    // One quote per request. `save_price_quote` names this key in its ON CONFLICT clause, which
    // SQLite refuses without a matching unique key.
    t.primary_key = {"request_id"};
    t.foreign_keys = {{"price_quotes_request_id_fkey", "request_id", "price_requests"}};
    t.read = nobody();  // through read_price_quote only
    t.write = nobody();
    // To the REST interface an unexposed table does not exist: reading it answers 404, and
    // embedding it finds no relationship.
    t.exposed = false;
    schema.add(std::move(t));
  }
}

// Registers each procedure under its name together with the names of its parameters, optional ones
// included; a parameter added to a body belongs in its list as well.
void register_price_request_procedures(Backend& b) {
  b.procedures[kCreate] = {{"p_item_ids", "p_message", "p_project_id"}, create_price_requests};
  b.procedures[kRespond] = {{"p_request_id", "p_response", "p_status"}, respond_price_request};
  b.procedures[kSave] = {{"p_currency", "p_lines", "p_note", "p_publish", "p_request_id", "p_tax_enabled",
                          "p_tax_included", "p_tax_rate"},
                         save_price_quote};
  b.procedures[kRead] = {{"p_request_id"}, read_price_quote};
}

}  // namespace localbackend
