// The one place where the tables of the stand-in backend are declared: their
// columns, keys, relations and who may read and write their rows. The SQL
// schema, the REST engine's name checks and the row rules are all derived
// from these declarations; a request never names SQL directly.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db.hpp"

namespace localbackend {

enum class ColType { Text, Integer, Real, Bool, Json, Timestamp, Uuid };

struct Column {
  std::string name;
  ColType type = ColType::Text;
  bool not_null = false;
  std::string default_sql;  // SQL default expression, empty for none
};

struct ForeignKey {
  std::string name;    // constraint name, usable as an embedding hint
  std::string column;  // column of this table
  std::string ref_table;
  std::string ref_column = "id";
};

// Who is calling, as far as row rules care.
struct Caller {
  bool signed_in = false;
  std::string user_id;
  std::string email;
  bool admin = false;
};

// A boolean SQL condition; "{t}" stands for the (quoted) alias of the table
// the condition is about. Values are always bound parameters.
struct Predicate {
  std::string sql;
  std::vector<DbValue> params;
  bool always_true() const { return sql == "1"; }
  bool always_false() const { return sql == "0"; }
  // Replaces "{t}" with the given alias.
  std::string render(const std::string& alias) const;
};

using Rule = std::function<Predicate(const Caller&)>;

// A statement the database runs after a write to a table's rows. It becomes
// an SQL trigger, so writes through REST, procedures and the demo seed all
// pass through it. `sql` and `when` name the written row as NEW (INSERT,
// UPDATE) or OLD (UPDATE, DELETE) and may call tarn_stamp().
struct AfterWrite {
  std::string name;   // unique within its table
  std::string event;  // "INSERT", "UPDATE", "DELETE" or "UPDATE OF col, col"
  std::string when;   // condition on NEW/OLD, empty for always
  std::string sql;    // one or more statements, each ending in ';'
};

struct TableDef {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> primary_key{"id"};
  std::vector<std::vector<std::string>> unique;
  // Lookups that must not scan the table (reading pages in key order,
  // embedding children by their parent).
  std::vector<std::vector<std::string>> indexes;
  std::vector<ForeignKey> foreign_keys;
  Rule read;              // rows the caller may see
  Rule write;             // rows the caller may insert, change or delete
  std::vector<std::string> admin_columns;  // only administrators may set these
  bool touch_updated_at = false;           // PATCH stamps updated_at
  bool exposed = true;                     // reachable under /rest/v1/
  std::vector<AfterWrite> after_write;     // run after each insert, change or delete


  const Column* column(const std::string& n) const;
  bool has_column(const std::string& n) const { return column(n) != nullptr; }
};

class Schema {
 public:
  Schema();
  const TableDef* table(const std::string& name) const;
  const std::vector<TableDef>& tables() const { return tables_; }
  // CREATE TABLE IF NOT EXISTS statements for every table.
  std::string ddl() const;
  // Adds the declared columns that an existing database (a data folder made
  // by an older server) lacks, with their defaults where SQLite allows.
  void add_missing_columns(Db& db) const;
  // Replaces the database's after-write triggers with those declared now
  // (run after add_missing_columns: a trigger may name any declared column).
  void install_after_write(Db& db) const;
  // Adds a table; later areas call this before the database is opened.
  void add(TableDef t);
  // Adds after-write hooks to a table declared earlier (another area's).
  void add_after_write(const std::string& table, std::vector<AfterWrite> hooks);

 private:
  std::vector<TableDef> tables_;
};

// Shared rule builders.
namespace rules {
Predicate yes();
Predicate no();
Rule nobody();
Rule admins();
Rule signed_in();
Rule own(std::string column);                   // column = caller's user id (admins: all)
Rule owner_only(std::string column);            // column = caller's user id, signed-in administrators included
Rule brand_member(std::string brand_column);    // active members of a brand not deleted (admins: all)
Rule brand_manager(std::string brand_column);   // active managers of the brand (admins: all)
// Rows whose parent row (through fk column) passes the parent's rule.
Rule via_parent(std::string fk_column, std::string parent_table, Rule parent_rule);
Rule any_of(Rule a, Rule b);  // rows either rule allows
Rule all_of(Rule a, Rule b);  // rows both rules allow
// Signed-in users: rows whose column holds the constant (for example the
// published rows); administrators: all rows; anonymous callers: none.
Rule column_is(std::string column, DbValue value);
}  // namespace rules

namespace hooks {
// Stamps `updated_at` of the parent row whose id `parent_id` gives, after a
// row is inserted, changed or deleted; "{row}" in `parent_id` stands for the
// written row (NEW or OLD; on a change both the new and the old parent are
// stamped). For example the variants' product:
//   touch_parent("products", "{row}.product_id")
// or, two levels up, an option value's product:
//   touch_parent("products", "(SELECT product_id FROM product_option_groups WHERE id = {row}.group_id)")
std::vector<AfterWrite> touch_parent(const std::string& parent_table, const std::string& parent_id);
}  // namespace hooks

// SQL expression stamping a write with the current time in the format every
// timestamp column uses: 2026-01-31T10:20:30.123+00:00. Each stamp is
// greater than every stamp the server gave before, also within one
// millisecond (the next millisecond is taken then): edits guarded by
// `updated_at=eq.` and delta synchronisations rely on it (see Db).
inline constexpr const char* kNowSql = "(tarn_stamp())";
// SQL expression for a new random (version 4) UUID.
extern const char* const kUuidSql;

std::string quote_ident(const std::string& name);

}  // namespace localbackend
