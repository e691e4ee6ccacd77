/*
 * Declares the backend's SQLite tables in code, along with the rules for who may read and write
 * their rows, and turns the declarations into SQL. The constructor fills tables_ through add(),
 * and ddl(), add_missing_columns() and install_after_write() each walk that list. A rule takes a
 * Caller and returns a Predicate: an SQL condition with {t} where the table alias belongs, plus
 * the values for its question marks. ddl() has to run before the other two, because ALTER TABLE
 * and CREATE TRIGGER fail on a table that does not exist. Hooks given to add_after_write() reach
 * the database only at the next install_after_write().
 */
#include "schema.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>
#include <stdexcept>

namespace localbackend {

// An SQL expression that builds a random version 4 UUID for each inserted row. The third group is
// a fixed 4 plus three hex digits (substr from position 2 drops one of four), and the fourth
// starts with one of 8, 9, a or b, picked by an index from 1 to 4.
const char* const kUuidSql =
    "(lower(hex(randomblob(4)))||'-'||lower(hex(randomblob(2)))||'-4'||substr(lower(hex(randomblob(2))),2)||'-'||"
    "substr('89ab',1+(abs(random())%4),1)||substr(lower(hex(randomblob(2))),2)||'-'||lower(hex(randomblob(6))))";

// Doubles each quote inside the name, as SQL requires, so a"b becomes "a""b" and cannot end the
// identifier early.
std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Puts the alias in place of each {t}. The question marks keep their number and order, so params
// still fits the rendered text.
std::string Predicate::render(const std::string& alias) const {
  std::string out;
  out.reserve(sql.size());
  for (size_t i = 0; i < sql.size(); ++i) {
    // Near the end of the string compare() sees fewer than three characters, which never equal
    // {t}, so no separate bounds check is needed.
    if (sql.compare(i, 3, "{t}") == 0) {
      out += alias;
      // Together with the loop's own ++i this steps over all three characters of the placeholder.
      i += 2;
    } else {
      out += sql[i];
    }
  }
  return out;
}

// The pointer leads into columns, so it goes stale once that vector is changed or the TableDef is
// moved or destroyed. An unknown name gives nullptr.
const Column* TableDef::column(const std::string& n) const {
  for (const auto& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

namespace rules {

// Conditions without parameters, which SQLite reads as true and false. The combinators below
// shortcut on such constants, so rules should return these rather than an equivalent expression.
Predicate yes() { return {"1", {}}; }
Predicate no() { return {"0", {}}; }

// Ignores the caller, so administrators are refused as well.
Rule nobody() {
  return [](const Caller&) { return no(); };
}

Rule admins() {
  return [](const Caller& c) { return c.admin ? yes() : no(); };
}

Rule signed_in() {
  return [](const Caller& c) { return c.signed_in ? yes() : no(); };
}

// For a signed-in user and the column profile_id this gives {t}."profile_id" = ? with the user's
// id as its one value. The lambda copies the column name because the rule outlives this call.
Rule own(std::string column) {
  return [column](const Caller& c) -> Predicate {
    if (c.admin) return yes();
    if (!c.signed_in) return no();
    return {"{t}." + quote_ident(column) + " = ?", {c.user_id}};
  };
}

Rule owner_only(std::string column) {
  return [column](const Caller& c) -> Predicate {
    // The server's own reads (seeding, test control) run as an
    // administrator without a user and see every row.
    if (c.admin && !c.signed_in) return yes();
    // From here on an administrator who is signed in is treated like any other user and sees only
    // their own rows, which is the difference from own().
    if (!c.signed_in) return no();
    return {"{t}." + quote_ident(column) + " = ?", {c.user_id}};
  };
}

namespace {
constexpr const char* kActiveMembership =
    "SELECT brand_id FROM brand_memberships WHERE profile_id = ? AND status = 'active' "
    "AND (expires_at IS NULL OR expires_at > strftime('%Y-%m-%dT%H:%M:%f','now'))";
}

// The condition takes one value, the user's id, for the question mark in kActiveMembership. That
// text ends inside its WHERE clause, so each user of it appends further AND terms and closes the
// parenthesis. A membership without expires_at never lapses; one that expires exactly now no
// longer counts. The times are compared as text, so stored stamps must use the same year-first
// layout.
Rule brand_member(std::string brand_column) {
  return [brand_column](const Caller& c) -> Predicate {
    if (c.admin) return yes();
    if (!c.signed_in) return no();
    // A soft-deleted brand's catalogue is out of reach for its members.
    return {"{t}." + quote_ident(brand_column) + " IN (" + kActiveMembership +
                " AND brand_id IN (SELECT id FROM brands WHERE is_deleted = 0))",
            {c.user_id}};
  };
}

// There is no is_deleted test here, unlike in brand_member(), so a manager still reaches the rows
// of a soft-deleted brand.
Rule brand_manager(std::string brand_column) {
  return [brand_column](const Caller& c) -> Predicate {
    if (c.admin) return yes();
    if (!c.signed_in) return no();
    return {"{t}." + quote_ident(brand_column) + " IN (" + kActiveMembership + " AND role = 'manager')", {c.user_id}};
  };
}

// Lets a row be seen when its parent row may be seen. With product_id, products and
// brand_member("brand_id") the result is EXISTS (SELECT 1 FROM "products" AS "_p_products" WHERE
// "_p_products"."id" = {t}."product_id" AND (...)). The parent table must have an id column.
Rule via_parent(std::string fk_column, std::string parent_table, Rule parent_rule) {
  return [=](const Caller& c) -> Predicate {
    Predicate p = parent_rule(c);
    // A constant answer needs no lookup. It also means that an administrator sees a child row
    // whatever its foreign key holds, while for others a row without a matching parent stays
    // hidden.
    if (p.always_true() || p.always_false()) return p;
    // Correlated on the parent's key: each row looks up its own parent. An
    // IN over every visible parent would build that whole set for every
    // query, so each page of a large table would cost as much as the table.
    std::string alias = quote_ident("_p_" + parent_table);
    // Only the parent's own {t} is rendered here; the new {t} stays for whoever uses this
    // predicate. That is what lets the rule nest: option values look up their group, which looks
    // up its product, and the table name in the alias keeps the levels apart.
    return {"EXISTS (SELECT 1 FROM " + quote_ident(parent_table) + " AS " + alias + " WHERE " + alias +
                ".\"id\" = {t}." + quote_ident(fk_column) + " AND (" + p.render(alias) + "))",
            p.params};
  };
}

// Reduces constants first, so a caller for whom one side is false gets the other side's plain
// condition. If both are false, the second one is returned and is itself false.
Rule any_of(Rule a, Rule b) {
  return [=](const Caller& c) -> Predicate {
    Predicate x = a(c), y = b(c);
    if (x.always_true() || y.always_true()) return yes();
    if (x.always_false()) return y;
    if (y.always_false()) return x;
    Predicate out{"((" + x.sql + ") OR (" + y.sql + "))", x.params};
    // The values must follow the order of the question marks in the text: those of x first, then
    // those of y. Swapping either one alone would bind values to the wrong conditions.
    out.params.insert(out.params.end(), y.params.begin(), y.params.end());
    return out;
  };
}

// The mirror of any_of(): one false side decides the result, and a true side drops out.
Rule all_of(Rule a, Rule b) {
  return [=](const Caller& c) -> Predicate {
    Predicate x = a(c), y = b(c);
    if (x.always_false() || y.always_false()) return no();
    if (x.always_true()) return y;
    if (y.always_true()) return x;
    Predicate out{"((" + x.sql + ") AND (" + y.sql + "))", x.params};
    out.params.insert(out.params.end(), y.params.begin(), y.params.end());
    return out;
  };
}

// The value is bound as a parameter rather than written into the SQL. Administrators skip the
// test, and callers who are not signed in get nothing whatever the column holds.
Rule column_is(std::string column, DbValue value) {
  return [column, value](const Caller& c) -> Predicate {
    if (c.admin) return yes();
    if (!c.signed_in) return no();
    return {"{t}." + quote_ident(column) + " = ?", {value}};
  };
}

}  // namespace rules

namespace hooks {

// Builds three triggers that move the parent's updated_at when a child row is written. parent_id
// is an SQL expression in which {row} stands for the child row: "{row}.product_id" becomes
// NEW.product_id or OLD.product_id. If it yields NULL or an unknown id, the UPDATE matches no row
// and does nothing.
std::vector<AfterWrite> touch_parent(const std::string& parent_table, const std::string& parent_id) {
  auto stamp = [&](const char* row) {
    std::string id = parent_id;
    for (size_t at = id.find("{row}"); at != std::string::npos; at = id.find("{row}", at)) id.replace(at, 5, row);
    return fmt::format("UPDATE {} SET \"updated_at\" = {} WHERE \"id\" = {};", quote_ident(parent_table), kNowSql, id);
  };
  const std::string name = "touch_" + parent_table;
  // An insert has only a NEW row and a delete only an OLD one. An update stamps both, so that a
  // child moved from one product to another marks the product it left as well as the one it
  // joined.
  return {{name + "_insert", "INSERT", {}, stamp("NEW")},
          {name + "_update", "UPDATE", {}, stamp("NEW") + "\n  " + stamp("OLD")},
          {name + "_delete", "DELETE", {}, stamp("OLD")}};
}

}  // namespace hooks

namespace {

Column uuid_pk() { return {"id", ColType::Uuid, true, kUuidSql}; }
// The optional tells no default from an empty one: leaving def out writes no DEFAULT, while ""
// writes DEFAULT (''). The text goes between single quotes unescaped, so a default must not
// contain one.
Column text(std::string n, bool not_null = false, std::optional<std::string> def = std::nullopt) {
  return {std::move(n), ColType::Text, not_null, def ? "'" + *def + "'" : ""};
}
Column uuid(std::string n, bool not_null = false) { return {std::move(n), ColType::Uuid, not_null, {}}; }
Column boolean(std::string n, bool def) { return {std::move(n), ColType::Bool, true, def ? "1" : "0"}; }
// The default is passed on as raw SQL, so "0" becomes DEFAULT (0) and an empty string means none.
// real() works the same way.
Column integer(std::string n, bool not_null = false, std::string def = {}) {
  return {std::move(n), ColType::Integer, not_null, std::move(def)};
}
Column real(std::string n, bool not_null = false, std::string def = {}) {
  return {std::move(n), ColType::Real, not_null, std::move(def)};
}
// Unlike in text(), an empty default here means no default at all, since an empty string is not
// valid JSON.
Column json(std::string n, bool not_null = false, std::string def = {}) {
  return {std::move(n), ColType::Json, not_null, def.empty() ? "" : "'" + def + "'"};
}
// One flag sets both the default and NOT NULL: a defaulted stamp is always filled, and any other
// may stay NULL until the event happens.
Column stamp(std::string n, bool defaulted = false) {
  return {std::move(n), ColType::Timestamp, defaulted, defaulted ? kNowSql : ""};
}

}  // namespace

// Tables are declared with parents before the tables that refer to them. The rules kept in locals
// here are shared, so a change to product_read also changes who sees variants, option groups,
// option values and variant values.
Schema::Schema() {
  using namespace rules;
  const Rule product_read = brand_member("brand_id");
  const Rule variant_read = via_parent("product_id", "products", product_read);
  const Rule group_read = via_parent("product_id", "products", product_read);
  // The designers' delta synchronisation reads products by updated_at: a
  // write to a product's variants, options or health rows must move it.
  const std::vector<AfterWrite> touches_product = hooks::touch_parent("products", "{row}.product_id");

  {
    // The id has no default, unlike the uuid_pk() tables, so an insert has to bring the profile's
    // id along.
    TableDef t;
    t.name = "profiles";
    t.columns = {{"id", ColType::Uuid, true, {}}, text("email"), text("full_name"), text("company_name"),
                   text("profession"), stamp("onboarded_at"), text("role", true, "user"), stamp("created_at", true),
                   stamp("updated_at", true), text("office_logo_path")};
    t.read = own("id");
    t.write = own("id");
    t.admin_columns = {"id", "role", "email", "created_at"};
    t.touch_updated_at = true;
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "brands";
    t.columns = {uuid_pk(), text("slug", true), text("name", true), text("logo_url"), json("theme"), text("renderer"),
                   text("units", true, "cm"), text("catalog_version"), text("discovery", true, "invite_only"),
                   boolean("accepting_requests", true), text("join_code"), boolean("is_deleted", false),
                   stamp("created_at", true), stamp("updated_at", true)};
    // SQLite treats NULLs as distinct in a UNIQUE constraint, so any number of brands may go
    // without a join_code.
    t.unique = {{"slug"}, {"join_code"}};
    // The brand's key is its own id here, so the rule is given "id" rather than "brand_id".
    // Ordinary members do not get brand rows through it.
    t.read = brand_manager("id");
    t.write = admins();
    t.touch_updated_at = true;
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "brand_memberships";
    t.columns = {uuid_pk(), uuid("profile_id", true), uuid("brand_id", true), text("role", true, "architect"),
                   text("status", true, "pending"), text("source", true, "request"), text("note"),
                   stamp("requested_at"), stamp("decided_at"), uuid("decided_by"), stamp("expires_at"),
                   stamp("retry_after"), stamp("created_at", true), stamp("updated_at", true)};
    // One row per person and brand: a renewed request has to update the existing membership, as a
    // second insert is refused.
    t.unique = {{"profile_id", "brand_id"}};
    t.foreign_keys = {{"brand_memberships_profile_id_fkey", "profile_id", "profiles"},
                        {"brand_memberships_brand_id_fkey", "brand_id", "brands"},
                        {"brand_memberships_decided_by_fkey", "decided_by", "profiles"}};
    // Users see their own memberships, and managers also see those of other people in their
    // brands. For a signed-in user who is no administrator the combined condition carries the
    // user's id twice, once for each side.
    t.read = any_of(own("profile_id"), brand_manager("brand_id"));
    t.write = admins();
    t.touch_updated_at = true;
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "brand_invites";
    // No address: a code handed over in person. `token` is the code's
    // digest (invite_token_digest).
    t.columns = {uuid_pk(), uuid("brand_id", true), text("email"), text("token", true),
                   text("role", true, "architect"), text("status", true, "pending"), uuid("created_by"),
                   stamp("created_at", true), stamp("expires_at"), stamp("decided_at")};
    t.unique = {{"token"}};
    t.foreign_keys = {{"brand_invites_brand_id_fkey", "brand_id", "brands"},
                        {"brand_invites_created_by_fkey", "created_by", "profiles"}};
    t.read = brand_manager("brand_id");
    t.write = admins();
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "brand_email_grants";
    t.columns = {uuid_pk(), uuid("brand_id", true), text("email", true), text("role", true, "architect"),
                   text("status", true, "active"), stamp("expires_at"), uuid("created_by"),
                   stamp("created_at", true), stamp("claimed_at"), uuid("claimed_by")};
    t.foreign_keys = {{"brand_email_grants_brand_id_fkey", "brand_id", "brands"},
                        {"brand_email_grants_created_by_fkey", "created_by", "profiles"},
                        {"brand_email_grants_claimed_by_fkey", "claimed_by", "profiles"}};
    t.read = brand_manager("brand_id");
    t.write = admins();
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "legal_documents";
    t.columns = {text("kind", true), text("version", true), text("title"), stamp("updated_at", true)};
    // Keyed by kind, so each kind has a single row and a new version overwrites it.
    t.primary_key = {"kind"};
    t.read = signed_in();
    t.write = admins();
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "legal_acceptances";
    t.columns = {uuid_pk(), uuid("profile_id", true), text("kvkk_version", true), text("privacy_version", true),
                   stamp("accepted_at", true)};
    t.foreign_keys = {{"legal_acceptances_profile_id_fkey", "profile_id", "profiles"}};
    t.read = own("profile_id");
    // The rule refuses administrators too, so acceptances can be recorded only by code that does
    // not go through it.
    t.write = nobody();
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "app_features";
    t.columns = {text("name", true), boolean("enabled", false), stamp("updated_at", true)};
    t.primary_key = {"name"};
    t.read = signed_in();
    t.write = admins();
    t.touch_updated_at = true;
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "app_releases";
    t.columns = {uuid_pk(), text("version", true), text("notes"), text("pub_date"), text("url"), text("signature"),
                   text("platform", true, "windows-x86_64"), boolean("is_mandatory", false),
                   stamp("created_at", true)};
    t.read = admins();
    t.write = admins();
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "usage_events";
    // created_at is plain text without a default and is NULL unless the writer supplies it;
    // received_at is stamped by the database when the row arrives.
    t.columns = {uuid_pk(), uuid("profile_id"), text("action"), text("sku"), text("app_version"),
                   text("error_code"), text("max_version"), text("created_at"), stamp("received_at", true),
                   json("payload")};
    t.foreign_keys = {{"usage_events_profile_id_fkey", "profile_id", "profiles", "id"}};
    t.read = admins();
    t.write = nobody();
    add(std::move(t));
  }

  {
    // Products hold the collection's name as text, not its id, which is why a rename needs a
    // trigger. Deleting a collection therefore leaves the name on its products. The trigger calls
    // tarn_stamp(), which is not built into SQLite, so a connection that renames a collection must
    // have that function registered.
    TableDef t;
    t.name = "collections";
    t.columns = {uuid_pk(), uuid("brand_id", true), text("name", true), text("hero_image_path"),
                   integer("sort_order", true, "0"), stamp("created_at", true), stamp("updated_at", true)};
    // One name once per brand: a second one is refused as
    // "collections_brand_id_name_key".
    t.unique = {{"brand_id", "name"}};
    // A rename carries over to the brand's products of the old name, their
    // `updated_at` moved so that designers' delta synchronisations bring it.
    t.after_write = {{"rename_products", "UPDATE OF name", "NEW.name IS NOT OLD.name",
                      "UPDATE products SET collection = NEW.name, updated_at = tarn_stamp() "
                      "WHERE brand_id = NEW.brand_id AND collection = OLD.name;"}};
    t.foreign_keys = {{"collections_brand_id_fkey", "brand_id", "brands"}};
    t.read = brand_member("brand_id");
    t.write = admins();
    t.touch_updated_at = true;
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "products";
    // A draft (is_draft) may lack its name, category and dimensions.
    t.columns = {uuid_pk(), uuid("brand_id", true), text("sku", true), text("name"),
                   text("collection", true, ""), text("category", false, ""), text("subcategory"),
                   real("w_cm", false, "0"), real("d_cm", false, "0"), real("h_cm", false, "0"),
                   json("materials", true, "[]"), json("colors", true, "[]"), json("tags", true, "[]"),
                   integer("poly_count"), text("model_path", true, ""), real("model_size_mb"),
                   json("models", true, "{}"), json("host_models", true, "{}"), text("texture_path"),
                   text("thumbnail_path", true, ""), json("images", true, "[]"), text("version", true, "1"),
                   text("health_status", true, "pending"), integer("health_score"), stamp("health_approved_at"),
                   stamp("health_checked_at"), boolean("is_active", true), boolean("is_draft", false),
                   stamp("created_at", true), stamp("updated_at", true)};
    // One SKU names one product across all brands: imports upsert by it.
    t.unique = {{"sku"}};
    // The catalogue is read in pages in (updated_at, id) order per brand: a
    // page then costs the same at any depth.
    t.indexes = {{"brand_id", "updated_at", "id"}};
    t.foreign_keys = {{"products_brand_id_fkey", "brand_id", "brands"}};
    t.read = product_read;
    t.write = admins();
    t.touch_updated_at = true;
    add(std::move(t));
  }

  {
    // Every health check of a product's model: the imports' static checks
    // and the 3ds Max reports; written and read by administrators.
    TableDef t;
    t.name = "product_health_checks";
    t.columns = {uuid_pk(), uuid("product_id", true), text("status", true), integer("score", true),
                   text("validator_version", true), text("model_version", true), text("max_version"),
                   text("renderer_detected"), json("checks", true, "[]"), uuid("created_by"),
                   stamp("checked_at", true)};
    t.foreign_keys = {{"product_health_checks_product_id_fkey", "product_id", "products"},
                        {"product_health_checks_created_by_fkey", "created_by", "profiles"}};
    t.read = admins();
    t.write = admins();
    // A new health check changes no column of the product itself, so without this trigger the
    // product's updated_at would stay where it was.
    t.after_write = touches_product;
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "product_variants";
    t.columns = {uuid_pk(), uuid("product_id", true), text("name", true), text("model_path"),
                   text("model_version"), json("models", true, "{}"), json("host_models", true, "{}"),
                   text("texture_path"), text("health_status", true, "pending"), boolean("is_active", true),
                   stamp("created_at", true), stamp("updated_at", true)};
    t.indexes = {{"product_id"}};
    t.foreign_keys = {{"product_variants_product_id_fkey", "product_id", "products"}};
    t.read = variant_read;
    t.write = admins();
    t.touch_updated_at = true;
    t.after_write = touches_product;
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "product_option_groups";
    t.columns = {uuid_pk(), uuid("product_id", true), text("name", true), boolean("required", false),
                   integer("sort_order", true, "0"), stamp("created_at", true)};
    t.indexes = {{"product_id"}};
    t.foreign_keys = {{"product_option_groups_product_id_fkey", "product_id", "products"}};
    t.read = group_read;
    t.write = admins();
    t.after_write = touches_product;
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "product_option_values";
    t.columns = {uuid_pk(), uuid("group_id", true), text("name", true), integer("sort_order", true, "0"),
                   stamp("created_at", true)};
    t.indexes = {{"group_id"}};
    t.foreign_keys = {{"product_option_values_group_id_fkey", "group_id", "product_option_groups"}};
    t.read = via_parent("group_id", "product_option_groups", group_read);
    t.write = admins();
    // Option values know only their group, so the product is found through a subquery. With {row}
    // replaced it reads WHERE id = NEW.group_id, and a group that no longer exists gives NULL and
    // touches nothing.
    t.after_write =
        hooks::touch_parent("products", "(SELECT product_id FROM product_option_groups WHERE id = {row}.group_id)");
    add(std::move(t));
  }

  {
    TableDef t;
    t.name = "product_variant_values";
    t.columns = {uuid("variant_id", true), uuid("option_value_id", true)};
    // The pair is the key, so a variant can carry the same option value only once.
    t.primary_key = {"variant_id", "option_value_id"};
    t.foreign_keys = {{"product_variant_values_variant_id_fkey", "variant_id", "product_variants"},
                        {"product_variant_values_option_value_id_fkey", "option_value_id", "product_option_values"}};
    t.read = via_parent("variant_id", "product_variants", variant_read);
    t.write = admins();
    // The link row has no product_id, so the product is reached through the variant.
    t.after_write =
        hooks::touch_parent("products", "(SELECT product_id FROM product_variants WHERE id = {row}.variant_id)");
    add(std::move(t));
  }
}

// Appends to the declaration only; the database is not touched. Hook names must be unique within a
// table because they become part of the trigger name. An undeclared table throws, so a misspelt
// name does not silently lose its hook.
void Schema::add_after_write(const std::string& table, std::vector<AfterWrite> hooks) {
  for (auto& t : tables_)
    if (t.name == table) {
      for (auto& h : hooks) t.after_write.push_back(std::move(h));
      return;
    }
  throw std::logic_error("after-write hook for an undeclared table: " + table);
}

namespace {
// Triggers made from declarations carry this prefix: they are all dropped
// and made again at each start, so a changed declaration takes effect on an
// existing data folder too.
constexpr std::string_view kHookPrefix = "tarn_after_write__";
}  // namespace

// Drops the triggers with the prefix and creates the declared ones in one transaction, so other
// connections never see the tables without them. Since the script starts with BEGIN, it cannot run
// inside an open transaction.
void Schema::install_after_write(Db& db) const {
  std::string sql = "BEGIN;\n";
  for (const auto& row : db.query("SELECT name FROM sqlite_master WHERE type = 'trigger'")) {
    const std::string name = value_text(row[0]);
    // Only names with the prefix are dropped, so triggers made elsewhere survive as long as they
    // do not use it.
    if (name.starts_with(kHookPrefix)) sql += "DROP TRIGGER " + quote_ident(name) + ";\n";
  }
  for (const auto& t : tables_)
    for (const auto& h : t.after_write) {
      // The rename hook, for example, becomes "tarn_after_write__collections__rename_products"
      // AFTER UPDATE OF name ON "collections" FOR EACH ROW WHEN NEW.name IS NOT OLD.name. The
      // table name in the trigger name matters because several tables use the same touch_products
      // hooks, and trigger names are shared across the database.
      sql += fmt::format("CREATE TRIGGER {} AFTER {} ON {}{}\nBEGIN\n  {}\nEND;\n",
                         quote_ident(std::string(kHookPrefix) + t.name + "__" + h.name), h.event, quote_ident(t.name),
                         h.when.empty() ? "" : " FOR EACH ROW WHEN " + h.when, h.sql);
    }
  sql += "COMMIT;\n";
  db.exec(sql);
}

void Schema::add(TableDef t) {
  // Lookups stop at the first match, so a second table of the same name would never be found; the
  // duplicate is refused at construction instead.
  if (table(t.name)) throw std::logic_error("table declared twice: " + t.name);
  tables_.push_back(std::move(t));
}

// The pointer leads into tables_, so a later add() may invalidate it. An unknown name gives
// nullptr.
const TableDef* Schema::table(const std::string& name) const {
  for (const auto& t : tables_)
    if (t.name == name) return &t;
  return nullptr;
}

namespace {

// Uuid, Json and Timestamp columns are stored as TEXT and Bool as INTEGER. A column such as
// is_deleted comes out as "is_deleted" INTEGER NOT NULL DEFAULT (0). The parentheses are needed
// because SQLite accepts a function call as a default only inside them.
std::string column_sql(const Column& c, bool with_constraints = true) {
  const char* type = "TEXT";
  if (c.type == ColType::Integer || c.type == ColType::Bool) type = "INTEGER";
  if (c.type == ColType::Real) type = "REAL";
  std::string def = fmt::format("{} {}", quote_ident(c.name), type);
  if (with_constraints && c.not_null) def += " NOT NULL";
  if (with_constraints && !c.default_sql.empty()) def += " DEFAULT (" + c.default_sql + ")";
  return def;
}

}  // namespace

// Brings tables from an older data folder up to the declaration, but only by adding columns.
// Changed types or defaults, removed columns and new UNIQUE or foreign key constraints do not
// reach an existing table this way.
void Schema::add_missing_columns(Db& db) const {
  for (const auto& t : tables_) {
    std::set<std::string> present;
    for (const auto& row : db.query("SELECT name FROM pragma_table_info(?)", {t.name})) present.insert(value_text(row[0]));
    for (const auto& c : t.columns) {
      if (present.count(c.name)) continue;
      const std::string alter = "ALTER TABLE " + quote_ident(t.name) + " ADD COLUMN ";
      try {
        // A NOT NULL column without a default can be refused as well, since existing rows would
        // have no value for it. After the fallback those rows hold NULL and later inserts get no
        // default, so readers must cope with NULL even where the declaration says not_null. If the
        // second attempt fails too, its error reaches the caller.
        db.exec(alter + column_sql(c));
      } catch (const DbError&) {
        // SQLite adds no column whose default is not a constant: the column
        // then comes without its default and constraint.
        db.exec(alter + column_sql(c, false));
      }
    }
  }
}

// IF NOT EXISTS lets the script run again on an existing database, but it also leaves an existing
// table exactly as it is.
std::string Schema::ddl() const {
  std::string out;
  for (const auto& t : tables_) {
    std::vector<std::string> parts;
    for (const auto& c : t.columns) parts.push_back(column_sql(c));
    auto list = [](const std::vector<std::string>& cols) {
      std::string s;
      for (const auto& c : cols) s += (s.empty() ? "" : ", ") + quote_ident(c);
      return s;
    };
    // Written for each table, so primary_key must not be empty: PRIMARY KEY () is a syntax error.
    parts.push_back("PRIMARY KEY (" + list(t.primary_key) + ")");
    for (const auto& u : t.unique) parts.push_back("UNIQUE (" + list(u) + ")");
    // decided_by, for instance, gets SET NULL, while profile_id and brand_id get CASCADE. A column
    // with SET NULL must be nullable, or deleting the profile would fail. SQLite applies these
    // actions only on connections with foreign keys switched on.
    for (const auto& fk : t.foreign_keys) {
      // Links to people keep the row when the person goes; links to owners
      // take the row with them.
      const bool weak = fk.ref_table == "profiles" && fk.column != "profile_id";
      parts.push_back(fmt::format("CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({}) ON DELETE {}", quote_ident(fk.name),
                                  quote_ident(fk.column), quote_ident(fk.ref_table), quote_ident(fk.ref_column),
                                  weak ? "SET NULL" : "CASCADE"));
    }
    out += "CREATE TABLE IF NOT EXISTS " + quote_ident(t.name) + " (\n  ";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ",\n  " : "") + parts[i];
    out += "\n);\n";
    for (const auto& cols : t.indexes) {
      // The name is built from the table and its columns, as in
      // products_brand_id_updated_at_id_idx. Changing an index's columns therefore creates a new
      // index beside the old one, which is not dropped here.
      std::string name = t.name;
      for (const auto& c : cols) name += "_" + c;
      out += fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({});\n", quote_ident(name + "_idx"), quote_ident(t.name),
                         list(cols));
    }
  }
  return out;
}

}  // namespace localbackend
