/*
 * Serves tables of the schema over HTTP in the manner of PostgREST, translating URL parameters,
 * headers and JSON bodies into SQLite statements. `handle_rest` finds the table, identifies the
 * caller, takes the database lock and passes control to the handler of the HTTP method.
 * `read_query` turns the parameters into select items, conditions and an order, and joins the
 * table's row rule for the caller to those conditions. Rows travel as raw values in schema column
 * order until `materialize` shapes them into JSON objects and fetches embedded tables. Writes run
 * in a transaction, test the rule again on the changed rows and build their answer before the
 * commit. `select_as` and `system_insert` offer the same steps to the rest of the program.
 */
#include "rest.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

namespace localbackend {

namespace {

ApiError bad_request(const std::string& code, const std::string& message,
                     std::optional<std::string> details = std::nullopt) {
  return ApiError{400, code, message, std::move(details), std::nullopt};
}

ApiError invalid_input(const Column& c, const std::string& what) {
  // The type names of the reference database, used in messages. `names.at` throws for a type
  // without an entry, so a new ColType needs one here.
  static const std::map<ColType, const char*> names{{ColType::Text, "text"},       {ColType::Integer, "bigint"},
                                                    {ColType::Real, "numeric"},    {ColType::Bool, "boolean"},
                                                    {ColType::Json, "jsonb"},      {ColType::Timestamp, "timestamp with time zone"},
                                                    {ColType::Uuid, "uuid"}};
  return bad_request("22P02", fmt::format("invalid input syntax for type {}: \"{}\"", names.at(c.type), what),
                     fmt::format("column {}", c.name));
}

// Letters, digits and underscores, at least one. Used on names from a request before they are
// looked up or become output keys.
bool valid_name(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

const TableDef& require_table(Backend& b, const std::string& name) {
  // A table that exists but is not exposed gives the same answer as an unknown one.
  const TableDef* t = b.schema.table(name);
  if (!t || !t->exposed)
    throw ApiError{404, "PGRST205", fmt::format("Could not find the table 'public.{}' in the schema cache", name),
                   std::nullopt, std::nullopt};
  return *t;
}

// The returned column belongs to the table definition. SQL is built from its name and not from the
// request's text, so what reaches a statement is a name the schema knows.
const Column& require_column(const TableDef& t, const std::string& name) {
  const Column* c = t.column(name);
  if (!c) throw bad_request("42703", fmt::format("column {}.{} does not exist", t.name, name));
  return *c;
}

// Splits at commas outside parentheses and double quotes.
std::vector<std::string> split_top(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      // The backslash and the character after it are both kept, so that an escaped quote does not
      // end the quoted stretch; `unquote_item` removes the backslash later.
      if (c == '\\' && i + 1 < s.size()) {
        cur += c;
        cur += s[++i];
        continue;
      }
      if (c == '"') quoted = false;
      cur += c;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // Checked at each character, so that "a)(b" fails although its counts balance at the end.
    if (depth < 0) throw bad_request("PGRST100", "unbalanced parentheses in \"" + s + "\"");
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (depth != 0 || quoted) throw bad_request("PGRST100", "unbalanced parentheses or quotes in \"" + s + "\"");
  // The last piece is pushed even when empty: "" gives one empty piece and "a," gives "a" and "".
  // Callers for which an empty list is valid test for it before splitting.
  out.push_back(cur);
  return out;
}

// ---- conditions ----------------------------------------------------------

struct Where {
  // Conditions joined by AND, with the values for their `?` marks. The n-th mark of the joined
  // text takes the n-th parameter, so whoever adds a part must append its values at the same
  // moment and in the same order.
  std::vector<std::string> parts;
  std::vector<DbValue> params;
  void add(const Predicate& p, const std::string& alias) {
    // A rule that lets all rows through adds nothing, which keeps the SQL short and free of a
    // useless test.
    if (p.always_true()) return;
    parts.push_back("(" + p.render(alias) + ")");
    params.insert(params.end(), p.params.begin(), p.params.end());
  }
  std::string sql() const {
    // "1" is true in SQLite, so the text can follow WHERE even without a condition.
    if (parts.empty()) return "1";
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? " AND " : "") + parts[i];
    return s;
  }
};

// Converts the text of a URL filter to the column's stored form, so that the comparison is between
// like types. Booleans are stored as 0 and 1, so "true", "t" and "1" all become 1.
DbValue filter_value(const TableDef& t, const Column& c, const std::string& text) {
  switch (c.type) {
    case ColType::Bool:
      if (text == "true" || text == "t" || text == "1") return std::int64_t{1};
      if (text == "false" || text == "f" || text == "0") return std::int64_t{0};
      throw invalid_input(c, text);
    case ColType::Integer: {
      // Parsing as JSON rejects trailing characters: "12" passes, while "12abc" and "1.5" are
      // refused as invalid input.
      json v = json::parse(text, nullptr, false);
      if (!v.is_number_integer()) throw invalid_input(c, text);
      return v.get<std::int64_t>();
    }
    case ColType::Real: {
      json v = json::parse(text, nullptr, false);
      if (!v.is_number()) throw invalid_input(c, text);
      return v.get<double>();
    }
    default:
      // The text is wrapped as a JSON string, so the word null in `eq.null` is compared as text
      // and does not become SQL NULL; `is.null` is the way to ask for that.
      return to_db_value(t, c, json(text));
  }
}

// GLOB is used for `like` because SQLite's LIKE ignores the case of ASCII letters. Wildcards are
// translated and characters special to GLOB alone are bracketed: "a_b%" becomes "a?b*", and "why?"
// becomes "why[?]".
std::string like_to_glob(const std::string& pattern) {
  std::string out;
  for (char ch : pattern) {
    if (ch == '*' || ch == '%') out += '*';
    else if (ch == '_') out += '?';
    else if (ch == '[' || ch == ']' || ch == '?') out += std::string("[") + ch + "]";
    else out += ch;
  }
  return out;
}

// For `ilike`, where LIKE already has the wanted case rule; only the URL form of the wildcard
// differs, so "ab*" becomes "ab%".
std::string like_to_sql(const std::string& pattern) {
  std::string out;
  for (char ch : pattern) {
    if (ch == '*') out += '%';
    else out += ch;
  }
  return out;
}

// A list item written in double quotes (so that it may hold commas and
// parentheses), with backslash escapes, as its text; other items unchanged.
std::string unquote_item(const std::string& v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    // The bound leaves the closing quote out: a backslash standing directly before it is kept as
    // an ordinary character.
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

std::vector<std::string> parse_in_list(const std::string& raw) {
  if (raw.size() < 2 || raw.front() != '(' || raw.back() != ')')
    throw bad_request("PGRST100", "failed to parse in list \"" + raw + "\"");
  std::vector<std::string> out;
  std::string inner = raw.substr(1, raw.size() - 2);
  // Answered before splitting, since `split_top` would return one empty item; `condition` turns
  // the empty list into a test that no row passes.
  if (inner.empty()) return out;
  for (auto& item : split_top(inner)) out.push_back(unquote_item(item));
  return out;
}

// The right side of `cs` as JSON text: a JSON array or object, or an array
// literal "{a,b,\"c d\"}" whose elements are texts.
std::string contained_value(const TableDef& t, const Column& c, const std::string& value) {
  // Containment is defined for JSON columns; others get the answer of the reference database for a
  // missing operator.
  if (c.type != ColType::Json)
    throw ApiError{404, "42883", fmt::format("operator does not exist: {}.{} @> unknown", t.name, c.name), std::nullopt,
                   "No operator matches the given name and argument types."};
  // JSON is tried first, so {"a":1} stays an object; {a,b} is not valid JSON, falls through to the
  // array literal below and becomes ["a","b"].
  json v = json::parse(value, nullptr, false);
  if (!v.is_discarded() && (v.is_array() || v.is_object())) return v.dump();
  if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
    json items = json::array();
    const std::string inner = value.substr(1, value.size() - 2);
    if (!trim(inner).empty())
      for (const auto& raw : split_top(inner)) items.push_back(unquote_item(trim(raw)));
    return items.dump();
  }
  throw bad_request("22P02", fmt::format("invalid input syntax for type json: \"{}\"", value),
                    fmt::format("column {}", c.name));
}

// One condition "op.value" (or "not.op.value") on a column of t.
Predicate condition(const TableDef& t, const std::string& column, const std::string& expr) {
  // Resolved first, so that an unknown column is reported as such whatever the operator looks
  // like.
  const Column& c = require_column(t, column);
  std::string rest = expr;
  bool negate = false;
  // `rfind` with position 0 is a test for a prefix. "not.eq.5" leaves "eq.5" here and is wrapped
  // in NOT (...) at the end.
  if (rest.rfind("not.", 0) == 0) {
    negate = true;
    rest = rest.substr(4);
  }
  auto dot = rest.find('.');
  if (dot == std::string::npos)
    throw bad_request("PGRST100", fmt::format("failed to parse filter ({}={})", column, expr));
  // Cut at the first dot only: "eq.1.5" has the operator "eq" and the value "1.5".
  std::string op = rest.substr(0, dot);
  std::string value = rest.substr(dot + 1);
  // `{t}` is filled in when the predicate is rendered, which lets the same condition serve the
  // main query and the aliased subqueries of inner embeddings.
  const std::string col = "{t}." + quote_ident(c.name);
  Predicate p;
  static const std::map<std::string, std::string> cmp{{"eq", "="},  {"neq", "<>"}, {"gt", ">"},
                                                      {"gte", ">="}, {"lt", "<"},  {"lte", "<="}};
  if (auto it = cmp.find(op); it != cmp.end()) {
    p = {col + " " + it->second + " ?", {filter_value(t, c, value)}};
  } else if (op == "like") {
    p = {col + " GLOB ?", {like_to_glob(value)}};
  } else if (op == "ilike") {
    p = {col + " LIKE ?", {like_to_sql(value)}};
  } else if (op == "in") {
    auto items = parse_in_list(value);
    if (items.empty()) {
      // `in.()` matches nothing, and SQL-wise a constant 0 says so without a parameter; with
      // "not." in front it becomes NOT (0) and matches all rows.
      p = {"0", {}};
    } else {
      std::string marks;
      for (const auto& item : items) {
        marks += marks.empty() ? "?" : ", ?";
        p.params.push_back(filter_value(t, c, item));
      }
      p.sql = col + " IN (" + marks + ")";
    }
  } else if (op == "cs") {
    // Calls the function added by `register_sql_functions`; a connection on which it was not
    // registered fails on this condition.
    p = {"tarn_json_contains(" + col + ", ?)", {contained_value(t, c, value)}};
  } else if (op == "is") {
    if (value == "null") p = {col + " IS NULL", {}};
    else if (value == "true") p = {col + " = 1", {}};
    else if (value == "false") p = {col + " = 0", {}};
    else throw bad_request("PGRST100", fmt::format("failed to parse filter ({}={})", column, expr));
  } else {
    throw bad_request("PGRST100", fmt::format("unknown operator \"{}\" in filter ({}={})", op, column, expr));
  }
  // SQL's three-valued logic applies: for a NULL column both `eq.5` and `not.eq.5` are NULL, so
  // the row is left out either way.
  if (negate) p.sql = "NOT (" + p.sql + ")";
  return p;
}

// In a logic tree a value may be written in double quotes (so that it can
// hold commas, dots and parentheses): "op.\"value\"" or "not.op.\"value\"".
std::string unquote_value(const std::string& expr) {
  // Example: `eq."a,b"` becomes `eq.a,b`. The operator before the quote is kept, and text that
  // does not end in a quote is returned unchanged.
  const size_t start = expr.find('"');
  if (start == std::string::npos || expr.size() < start + 2 || expr.back() != '"') return expr;
  std::string out = expr.substr(0, start);
  for (size_t i = start + 1; i + 1 < expr.size(); ++i) {
    if (expr[i] == '\\' && i + 2 < expr.size()) ++i;
    out += expr[i];
  }
  return out;
}

// "or=(a.eq.1,b.is.null)" and "and=(...)"
Predicate logical(const TableDef& t, const std::string& kind, const std::string& raw) {
  if (raw.size() < 2 || raw.front() != '(' || raw.back() != ')')
    throw bad_request("PGRST100", fmt::format("failed to parse logic tree ({})", raw));
  Predicate out;
  std::string joined;
  // Splitting respects parentheses, so a nested group such as "or(a.eq.1,b.eq.2)" arrives as one
  // term and is handled by the recursive call.
  for (const auto& term : split_top(raw.substr(1, raw.size() - 2))) {
    Predicate p;
    if ((term.rfind("or(", 0) == 0 || term.rfind("and(", 0) == 0)) {
      auto paren = term.find('(');
      p = logical(t, term.substr(0, paren), term.substr(paren));
    } else {
      auto dot = term.find('.');
      if (dot == std::string::npos) throw bad_request("PGRST100", fmt::format("failed to parse logic tree ({})", raw));
      p = condition(t, term.substr(0, dot), unquote_value(term.substr(dot + 1)));
    }
    // Each term gets its own parentheses, so AND and OR of different levels cannot regroup. Its
    // parameters are appended right after, which keeps them in the order of the marks.
    joined += (joined.empty() ? "" : (kind == "or" ? " OR " : " AND ")) + ("(" + p.sql + ")");
    out.params.insert(out.params.end(), p.params.begin(), p.params.end());
  }
  out.sql = joined.empty() ? "1" : joined;
  return out;
}

// ---- select lists -----------------------------------------------------------

struct Item {
  // One entry of a select list: all columns, one column or an embedded table. `kind` tells which
  // of the fields below are meaningful.
  enum Kind { Star, Col, Embed } kind = Col;
  std::string key;  // output key
  const Column* col = nullptr;
  // embedding
  const TableDef* table = nullptr;
  // The join: a parent row's `local_col` equals an embedded row's `remote_col`. `many` is set when
  // the embedded table holds the foreign key, and then the output is an array instead of an object
  // or null.
  std::string local_col, remote_col;
  bool many = false;
  bool inner = false;
  std::vector<Item> children;
  std::vector<Predicate> filters;  // "alias.col=op.value" conditions on the embedded rows
};

// Declared ahead because `parse_embed` calls it for the list inside the parentheses, and it calls
// `parse_embed` for nested tables.
std::vector<Item> parse_select(Backend& b, const TableDef& t, const std::string& text);

Item parse_embed(Backend& b, const TableDef& parent, const std::string& key, const std::string& head,
                 const std::string& body) {
  // head: name[!hint][!inner]
  std::vector<std::string> bangs;
  // Example: "brands!price_requests_brand_id_fkey!inner" gives the name "brands" and the marks
  // "price_requests_brand_id_fkey" and "inner".
  std::string name = head;
  auto bang = head.find('!');
  if (bang != std::string::npos) {
    name = head.substr(0, bang);
    std::string rest = head.substr(bang + 1);
    size_t pos = 0;
    // `<=` lets a trailing "!" produce an empty mark, which then fails `valid_name` and is refused
    // instead of being overlooked.
    while (pos <= rest.size()) {
      auto next = rest.find('!', pos);
      bangs.push_back(rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
      if (next == std::string::npos) break;
      pos = next + 1;
    }
  }
  if (!valid_name(name)) throw bad_request("PGRST100", "failed to parse select parameter (" + head + ")");
  Item it;
  it.kind = Item::Embed;
  it.key = key.empty() ? name : key;
  std::string hint;
  for (const auto& m : bangs) {
    // Anything other than the two join words is taken as a hint that names a foreign key; with
    // several hints the last one counts.
    if (m == "inner") it.inner = true;
    else if (m == "left") it.inner = false;
    else if (valid_name(m)) hint = m;
    else throw bad_request("PGRST100", "failed to parse select parameter (" + head + ")");
  }
  const TableDef* other = b.schema.table(name);
  auto no_relation = [&] {
    return ApiError{400, "PGRST200",
                    fmt::format("Could not find a relationship between '{}' and '{}' in the schema cache", parent.name,
                                name),
                    std::nullopt, std::nullopt};
  };
  // An unexposed table gives the answer of a table without a relationship.
  if (!other || !other->exposed) throw no_relation();
  struct Cand {
    std::string local, remote;
    bool many;
  };
  std::vector<Cand> cands;
  // A hint may give either the constraint's name or its column; without one all foreign keys
  // between the two tables are candidates.
  auto hint_ok = [&](const ForeignKey& fk) { return hint.empty() || fk.name == hint || fk.column == hint; };
  // A key held by the parent leads to one embedded row, a key held by the other table to many.
  // Both directions are collected, so that an unclear choice is noticed below and not settled by
  // the order of the schema.
  for (const auto& fk : parent.foreign_keys)
    if (fk.ref_table == other->name && hint_ok(fk)) cands.push_back({fk.column, fk.ref_column, false});
  for (const auto& fk : other->foreign_keys)
    if (fk.ref_table == parent.name && hint_ok(fk)) cands.push_back({fk.ref_column, fk.column, true});
  if (cands.empty()) throw no_relation();
  // More than one way to join is refused with 300, since picking one silently could return the
  // wrong rows.
  if (cands.size() > 1)
    throw ApiError{300, "PGRST201",
                   fmt::format("Could not embed because more than one relationship was found for '{}' and '{}'",
                               parent.name, name),
                   std::nullopt, "Name the foreign key after '!' to choose one."};
  it.table = other;
  it.local_col = cands[0].local;
  it.remote_col = cands[0].remote;
  it.many = cands[0].many;
  // Parsed against the embedded table, so column names and further embeddings inside the
  // parentheses belong to it.
  it.children = parse_select(b, *other, body);
  return it;
}

std::vector<Item> parse_select(Backend& b, const TableDef& t, const std::string& text) {
  std::vector<Item> items;
  // An empty list means all columns. Splitting ignores commas in parentheses, so
  // "id,brands(id,name)" has two pieces.
  for (std::string raw : split_top(text.empty() ? "*" : text)) {
    raw = trim(raw);
    if (raw.empty()) throw bad_request("PGRST100", "failed to parse select parameter (" + text + ")");
    if (raw == "*") {
      Item star;
      star.kind = Item::Star;
      items.push_back(star);
      continue;
    }
    std::string key;
    auto paren = raw.find('(');
    auto colon = raw.find(':');
    // Tells a rename from a cast and from colons inside an embedding: "n:name" gives the key "n",
    // "name::text" is left for the cast below, and in "brands(n:name)" the colon comes after the
    // parenthesis.
    if (colon != std::string::npos && (paren == std::string::npos || colon < paren) &&
        raw.compare(colon, 2, "::") != 0) {
      key = trim(raw.substr(0, colon));
      raw = trim(raw.substr(colon + 1));
      // Searched again, because cutting off the key moved all positions.
      paren = raw.find('(');
      if (!valid_name(key)) throw bad_request("PGRST100", "failed to parse select parameter (" + text + ")");
    }
    if (paren != std::string::npos) {
      if (raw.back() != ')') throw bad_request("PGRST100", "failed to parse select parameter (" + text + ")");
      // The last argument is the text between the outer parentheses: for "p(a,b)" the size is 6
      // and `paren` is 1, so 3 characters, "a,b", are taken.
      items.push_back(parse_embed(b, t, key, trim(raw.substr(0, paren)), raw.substr(paren + 1, raw.size() - paren - 2)));
      continue;
    }
    std::string name = raw;
    if (auto cast = raw.find("::"); cast != std::string::npos) name = raw.substr(0, cast);  // casts are ignored
    if (!valid_name(name)) throw bad_request("PGRST100", "failed to parse select parameter (" + text + ")");
    Item it;
    it.kind = Item::Col;
    // A pointer into the table definition, so the items must not outlive the schema or a change to
    // its column list.
    it.col = &require_column(t, name);
    it.key = key.empty() ? name : key;
    items.push_back(it);
  }
  return items;
}

// Matches the output key, so a renamed embedding is filtered by its new name and not by that of
// the table.
Item* find_embed(std::vector<Item>& items, const std::string& key) {
  for (auto& it : items)
    if (it.kind == Item::Embed && it.key == key) return &it;
  return nullptr;
}

// ---- reading -----------------------------------------------------------------

struct Row {
  // Holds all columns whatever the request selected: joins and groupings need key columns that the
  // answer may not show.
  std::vector<DbValue> values;  // schema column order
  std::int64_t rowid = 0;
};

// Lists the columns in schema order, the order on which `Row::values` and `column_index` rely.
std::string column_list(const TableDef& t, const std::string& alias) {
  std::string s;
  for (const auto& c : t.columns) s += (s.empty() ? "" : ", ") + alias + "." + quote_ident(c.name);
  return s;
}

size_t column_index(const TableDef& t, const std::string& name) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].name == name) return i;
  // Names arriving here come from the schema, so a miss is a programming error and not the
  // caller's.
  throw std::logic_error("unknown column " + name);
}

// EXISTS conditions for !inner embeddings, so that the parent's paging
// counts only rows that keep their embedded rows.
void add_inner_conditions(Backend& b, const Caller& caller, const TableDef& t, const std::vector<Item>& items,
                          const std::string& alias, Where& w, int depth = 0) {
  for (const auto& it : items) {
    // An embedding without `!inner` does not limit its parent, so it is left out together with its
    // children.
    if (it.kind != Item::Embed || !it.inner) continue;
    // The depth is part of the alias, so that a table embedded inside itself keeps inner and outer
    // columns apart.
    std::string child = quote_ident(fmt::format("_e{}_{}", depth, it.table->name));
    Where cw;
    // The embedded table's own rule counts too: a parent whose only match is hidden from the
    // caller fails the EXISTS, as if it had no match.
    cw.add(it.table->read(caller), child);
    for (const auto& f : it.filters) cw.add(f, child);
    // Nested inner embeddings go into the child's conditions, so the whole chain must match and
    // not just its first link.
    add_inner_conditions(b, caller, *it.table, it.children, child, cw, depth + 1);
    w.parts.push_back(fmt::format("EXISTS (SELECT 1 FROM {} AS {} WHERE {}.{} = {}.{} AND {})",
                                  quote_ident(it.table->name), child, child, quote_ident(it.remote_col), alias,
                                  quote_ident(it.local_col), cw.sql()));
    // The child's parameters are appended with the EXISTS text that holds their marks, nested ones
    // included.
    w.params.insert(w.params.end(), cw.params.begin(), cw.params.end());
  }
  (void)t;
}

// A read's order, ended by the row's own id so that equal rows keep one order
// from page to page.
std::string order_clause(const std::string& order_sql, const std::string& alias) {
  return order_sql.empty() ? alias + ".rowid" : order_sql + ", " + alias + ".rowid";
}

std::vector<Row> fetch_rows(Backend& b, const TableDef& t, const Where& w, const std::string& order_sql,
                            std::optional<long long> limit, std::optional<long long> offset) {
  const std::string alias = quote_ident("_t");
  // The rowid is selected last, behind the schema columns, and is taken off again below before the
  // values are kept.
  std::string sql = fmt::format("SELECT {}, {}.rowid FROM {} AS {} WHERE {} ORDER BY {}", column_list(t, alias), alias,
                                quote_ident(t.name), alias, w.sql(), order_clause(order_sql, alias));
  std::vector<DbValue> params = w.params;
  // SQLite accepts OFFSET only after LIMIT, so both are written; -1 stands for no limit. An offset
  // of 20 alone becomes LIMIT -1 OFFSET 20.
  if (limit || offset) {
    sql += " LIMIT ? OFFSET ?";
    params.push_back(static_cast<std::int64_t>(limit.value_or(-1)));
    params.push_back(static_cast<std::int64_t>(offset.value_or(0)));
  }
  std::vector<Row> rows;
  for (auto& r : b.db->query(sql, params)) {
    Row row;
    row.rowid = std::get<std::int64_t>(r.back());
    r.pop_back();
    row.values = std::move(r);
    rows.push_back(std::move(row));
  }
  return rows;
}

// A counted read scans its whole answer for the count; a list read page by
// page with an offset would scan it again for every page (40 pages of a
// 40,000-row table: 40 whole scans and 40 counts). The whole order is kept
// instead, and a page is its slice of it, for as long as nothing was
// written: the answer is the one the query itself gives. Rules that read the
// clock are never kept.
std::shared_ptr<const std::vector<std::int64_t>> ordered_rowids(Backend& b, const TableDef& t, const Where& w,
                                                               const std::string& order_sql) {
  const std::string alias = quote_ident("_t");
  std::string sql = fmt::format("SELECT {}.rowid FROM {} AS {} WHERE {} ORDER BY {}", alias, quote_ident(t.name), alias,
                                w.sql(), order_clause(order_sql, alias));
  // Reads the order from the database without consulting or filling the store; used when nothing
  // may be kept and when nothing kept fits.
  auto read = [&] {
    auto ids = std::make_shared<std::vector<std::int64_t>>();
    for (auto& r : b.db->query(sql, w.params)) ids->push_back(std::get<std::int64_t>(r.front()));
    return std::shared_ptr<const std::vector<std::int64_t>>(std::move(ids));
  };
  const std::string version = b.db->version();
  // An empty version gives nothing to compare later, so the result is not kept. The search for
  // 'now' finds conditions whose result changes although no row is written.
  if (version.empty() || sql.find("'now'") != std::string::npos) return read();
  // The query's text and each value exactly: its kind, and a text's length
  // before the text, a number's every bit.
  std::string key = sql;
  // The variant index keeps the number 1 and the text "1" apart, and the length before a text
  // stops one value from running into the next. `{:a}` writes a double in hexadecimal, which loses
  // no digits.
  for (const auto& p : w.params) {
    key += fmt::format("\n{}:", p.index());
    if (const auto* text = std::get_if<std::string>(&p)) key += fmt::format("{}:{}", text->size(), *text);
    else if (const auto* i = std::get_if<std::int64_t>(&p)) key += std::to_string(*i);
    else if (const auto* d = std::get_if<double>(&p)) key += fmt::format("{:a}", *d);
  }
  auto& kept = b.ordered_reads;
  // Entries of another version are dropped before the search, so a match on the key alone is
  // enough afterwards.
  std::erase_if(kept, [&](const Backend::OrderedRead& r) { return r.version != version; });
  for (const auto& r : kept)
    if (r.key == key) return r.rowids;
  auto ids = read();
  // At most eight orders are kept. The one at the front goes first, which is the oldest, since new
  // ones are added at the back; being used again does not move an entry.
  if (kept.size() >= 8) kept.erase(kept.begin());
  // The list is shared by pointer: a reader still holding it is not affected when the entry is
  // removed.
  kept.push_back({std::move(key), version, ids});
  return ids;
}

// The rows of `rowids`, in that order.
std::vector<Row> rows_by_rowid(Backend& b, const TableDef& t, const std::vector<std::int64_t>& rowids) {
  std::vector<Row> rows;
  if (rowids.empty()) return rows;
  const std::string alias = quote_ident("_t");
  // The ids travel as one JSON array in one parameter, so the size of a page does not meet
  // SQLite's limit on bound values.
  json list = rowids;
  // The query returns its rows in no promised order; this map gives each rowid its place in the
  // wanted one. For the rowids 7, 3 a row with rowid 3 goes to slot 1.
  std::map<std::int64_t, size_t> at;
  for (size_t i = 0; i < rowids.size(); ++i) at.emplace(rowids[i], i);
  rows.resize(rowids.size());
  size_t found = 0;
  for (auto& r : b.db->query(fmt::format("SELECT {}, {}.rowid FROM {} AS {} WHERE {}.rowid IN (SELECT value FROM json_each(?))",
                                         column_list(t, alias), alias, quote_ident(t.name), alias, alias),
                             {list.dump()})) {
    const auto id = std::get<std::int64_t>(r.back());
    r.pop_back();
    auto& row = rows[at.at(id)];
    row.rowid = id;
    row.values = std::move(r);
    ++found;
  }
  // The caller holds the database between reading the order and reading the rows, so a gap here
  // means that the stored order was out of date. Failing is better than returning empty rows.
  if (found != rowids.size()) throw std::logic_error("a kept order names a row that is gone");
  return rows;
}

// Keys are compared as text, which lets both sides of a join meet even if their stored types
// differ.
std::string key_of(const DbValue& v) { return value_text(v); }

std::vector<ojson> materialize(Backend& b, const Caller& caller, const TableDef& t, const std::vector<Item>& items,
                               const std::vector<Row>& rows, int depth = 0) {
  // Embedded rows, fetched once per embedding for all parent rows.
  std::vector<std::map<std::string, std::vector<ojson>>> embedded(items.size());
  // First pass: for each embedding, collects the keys of all parents and fetches the children by
  // batches, instead of one query per parent row.
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (it.kind != Item::Embed) continue;
    const size_t local = column_index(t, it.local_col);
    std::set<std::string> seen;
    std::vector<DbValue> keys;
    for (const auto& r : rows) {
      const DbValue& v = r.values[local];
      // A NULL key refers to nothing, so it is not looked up; the parent then gets null or an
      // empty array.
      if (std::holds_alternative<std::monostate>(v)) continue;
      if (seen.insert(key_of(v)).second) keys.push_back(v);
    }
    const size_t remote = column_index(*it.table, it.remote_col);
    const std::string child = quote_ident("_t");
    // Batches keep the number of `?` marks in one statement bounded: 1,200 different keys make
    // queries of 500, 500 and 200. A key is in just one batch, so its children are never split.
    for (size_t start = 0; start < keys.size(); start += 500) {
      Where w;
      // The embedded table is read under its own rule, so rows the caller may not see are missing
      // from the answer even when the parent is visible.
      w.add(it.table->read(caller), child);
      for (const auto& f : it.filters) w.add(f, child);
      add_inner_conditions(b, caller, *it.table, it.children, child, w, depth + 1);
      std::string marks;
      // The marks come last in the text, so their values follow those of the rule, the filters and
      // the inner conditions.
      for (size_t k = start; k < std::min(keys.size(), start + 500); ++k) {
        marks += marks.empty() ? "?" : ", ?";
        w.params.push_back(keys[k]);
      }
      w.parts.push_back(child + "." + quote_ident(it.remote_col) + " IN (" + marks + ")");
      auto child_rows = fetch_rows(b, *it.table, w, {}, std::nullopt, std::nullopt);
      auto objects = materialize(b, caller, *it.table, it.children, child_rows, depth + 1);
      // The recursive call returns one object per row in the same order, so index k names the same
      // row in both lists. The grouping key comes from the raw row, because the object may not
      // contain that column.
      for (size_t k = 0; k < child_rows.size(); ++k)
        embedded[i][key_of(child_rows[k].values[remote])].push_back(std::move(objects[k]));
    }
  }
  std::vector<ojson> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    ojson obj = ojson::object();
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      // Fields are written in the order of the select list; a later item with the same key
      // overwrites the earlier value.
      if (it.kind == Item::Star) {
        for (size_t c = 0; c < t.columns.size(); ++c) obj[t.columns[c].name] = db_to_json(t.columns[c], r.values[c]);
      } else if (it.kind == Item::Col) {
        obj[it.key] = db_to_json(*it.col, r.values[column_index(t, it.col->name)]);
      } else {
        const DbValue& v = r.values[column_index(t, it.local_col)];
        auto found = std::holds_alternative<std::monostate>(v) ? embedded[i].end() : embedded[i].find(key_of(v));
        if (it.many) {
          ojson arr = ojson::array();
          // Copied, not moved, since several parents can share one embedded row.
          if (found != embedded[i].end())
            for (auto& o : found->second) arr.push_back(o);
          obj[it.key] = std::move(arr);
        } else {
          // Null covers three cases alike: the key is NULL, the row is missing, or the rule hides
          // it.
          obj[it.key] = found != embedded[i].end() && !found->second.empty() ? found->second.front() : ojson(nullptr);
        }
      }
    }
    out.push_back(std::move(obj));
  }
  return out;
}

// ---- request reading -----------------------------------------------------------

struct Prefer {
  std::string ret = "minimal";  // minimal | representation | headers-only
  bool count = false;
  std::string resolution;  // merge-duplicates | ignore-duplicates
  bool missing_default = false;  // missing=default: keys absent from a row take the column default
};

Prefer parse_prefer(const httplib::Request& req) {
  Prefer p;
  // The header may be repeated, and one header may hold several preferences separated by commas.
  // Unknown ones are ignored. Any `count=` form asks for the same exact count.
  for (size_t i = 0; i < req.get_header_value_count("Prefer"); ++i) {
    for (auto& part : split_top(req.get_header_value("Prefer", i))) {
      std::string s = trim(part);
      if (s.rfind("return=", 0) == 0) p.ret = s.substr(7);
      else if (s.rfind("count=", 0) == 0) p.count = true;
      else if (s.rfind("resolution=", 0) == 0) p.resolution = s.substr(11);
      else if (s == "missing=default") p.missing_default = true;
    }
  }
  return p;
}

// Parameters with a meaning of their own. They are skipped as filters, so a column with one of
// these names cannot be filtered by its bare key.
const std::set<std::string> kReserved{"select", "order", "limit", "offset", "on_conflict", "columns", "apikey"};

struct Query {
  std::vector<Item> items;
  Where where;
  std::string order_sql;
  std::optional<long long> limit, offset;
  int filters = 0;  // conditions from the request on the table itself (not on embedded rows)
};

long long parse_count(const std::string& name, const std::string& v) {
  // Parsed as JSON, so "10" passes while "-1", "1.5", "ten" and an empty value are refused.
  json n = json::parse(v, nullptr, false);
  if (!n.is_number_integer() || n.get<long long>() < 0)
    throw bad_request("PGRST100", fmt::format("\"{}\" must be a non-negative integer", name));
  return n.get<long long>();
}

Query read_query(Backend& b, const Caller& caller, const TableDef& t, const httplib::Request& req, bool with_rule,
                 const Predicate& rule) {
  Query q;
  const std::string alias = quote_ident("_t");
  // The select list has to come before the filters, because a filter such as "brands.name=eq.X"
  // looks up the embedding it belongs to.
  q.items = parse_select(b, t, req.has_param("select") ? req.get_param_value("select") : "*");
  if (with_rule) q.where.add(rule, alias);
  // A repeated key appears here once per value, so "price=gte.10" with "price=lt.20" gives two
  // conditions, joined by AND.
  for (const auto& [key, value] : req.params) {
    if (kReserved.count(key)) continue;
    if (key == "or" || key == "and") {
      q.where.add(logical(t, key, value), alias);
      ++q.filters;
      continue;
    }
    if (auto dot = key.find('.'); dot != std::string::npos) {
      Item* e = find_embed(q.items, key.substr(0, dot));
      if (!e) throw bad_request("PGRST100", fmt::format("\"{}\" does not name an embedded resource", key));
      // Stored with the embedding and not in `q.where`: it limits which embedded rows are shown,
      // and limits the parents only with `!inner`. It is not counted in `filters` either.
      e->filters.push_back(condition(*e->table, key.substr(dot + 1), value));
      continue;
    }
    if (!valid_name(key)) throw bad_request("PGRST100", fmt::format("failed to parse filter ({})", key));
    q.where.add(condition(t, key, value), alias);
    ++q.filters;
  }
  // Has to follow the loop above, since the EXISTS conditions take in the filters collected for
  // each embedding.
  add_inner_conditions(b, caller, t, q.items, alias, q.where);
  if (req.has_param("order")) {
    for (const auto& term : split_top(req.get_param_value("order"))) {
      std::vector<std::string> bits;
      size_t pos = 0;
      std::string s = trim(term);
      while (true) {
        // Cuts a term at its dots: "name.desc.nullslast" gives the column "name" and two
        // modifiers, which may come in either order.
        auto d = s.find('.', pos);
        bits.push_back(s.substr(pos, d == std::string::npos ? std::string::npos : d - pos));
        if (d == std::string::npos) break;
        pos = d + 1;
      }
      const Column& c = require_column(t, bits[0]);
      bool desc = false;
      std::string nulls;
      for (size_t i = 1; i < bits.size(); ++i) {
        if (bits[i] == "asc") desc = false;
        else if (bits[i] == "desc") desc = true;
        else if (bits[i] == "nullsfirst") nulls = " NULLS FIRST";
        else if (bits[i] == "nullslast") nulls = " NULLS LAST";
        else throw bad_request("PGRST100", "failed to parse order (" + term + ")");
      }
      // The reference database puts nulls last when ascending, first when descending.
      if (nulls.empty()) nulls = desc ? " NULLS FIRST" : " NULLS LAST";
      q.order_sql += (q.order_sql.empty() ? "" : ", ") + alias + "." + quote_ident(c.name) + (desc ? " DESC" : " ASC") + nulls;
    }
  }
  if (req.has_param("limit")) q.limit = parse_count("limit", req.get_param_value("limit"));
  if (req.has_param("offset")) q.offset = parse_count("offset", req.get_param_value("offset"));
  return q;
}

bool wants_object(const httplib::Request& req) {
  // Looked for inside the header, so the type may stand among others or carry parameters.
  return req.get_header_value("Accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

void send_rows(Call& call, int status, std::vector<ojson> rows) {
  if (wants_object(call.req)) {
    // A caller asking for one object gets an error for none or for several. In a write this is
    // thrown before the commit, so the change is not kept either.
    if (rows.size() != 1)
      throw ApiError{406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                     fmt::format("The result contains {} rows", rows.size()), std::nullopt};
    send_json(call.res, status, rows.front());
    return;
  }
  ojson arr = ojson::array();
  for (auto& r : rows) arr.push_back(std::move(r));
  send_json(call.res, status, arr);
}

// A new row (inserted, or a changed row's new version) that the row rules
// do not allow; with `using_expression`, an upsert that met a row the caller
// may not change. Anonymous callers get 401, as the reference server maps it.
ApiError policy_violation(const Caller& caller, const TableDef& t, bool using_expression = false) {
  // 401 suggests that signing in could help; 403 is for a caller who is known already.
  return ApiError{caller.signed_in ? 403 : 401, "42501",
                  fmt::format("new row violates row-level security policy{} for table \"{}\"",
                              using_expression ? " (USING expression)" : "", t.name),
                  std::nullopt, std::nullopt};
}

// Rows (by rowid) that fail the rule; used as the check after writes.
bool all_pass(Backend& b, const TableDef& t, const Predicate& rule, const std::vector<std::int64_t>& rowids) {
  if (rule.always_true() || rowids.empty()) return true;
  const std::string alias = quote_ident("_t");
  std::string marks;
  std::vector<DbValue> params = rule.params;
  for (auto id : rowids) {
    marks += marks.empty() ? "?" : ", ?";
    params.push_back(id);
  }
  // The rule is rendered before the id list, which matches its parameters standing first in
  // `params`. The test is by count: 3 ids with 2 passing rows fail.
  auto r = b.db->query_one(fmt::format("SELECT COUNT(*) FROM {} AS {} WHERE ({}) AND {}.rowid IN ({})",
                                       quote_ident(t.name), alias, rule.render(alias), alias, marks),
                           params);
  return r && std::get<std::int64_t>((*r)[0]) == static_cast<std::int64_t>(rowids.size());
}

std::vector<Row> rows_by_id(Backend& b, const TableDef& t, const std::vector<std::int64_t>& rowids) {
  if (rowids.empty()) return {};
  // Fetches by rowid without a row rule; callers have decided access before. The rows come back in
  // rowid order, not in the order of `rowids`.
  Where w;
  std::string marks;
  for (auto id : rowids) {
    marks += marks.empty() ? "?" : ", ?";
    w.params.push_back(id);
  }
  w.parts.push_back("\"_t\".rowid IN (" + marks + ")");
  return fetch_rows(b, t, w, {}, std::nullopt, std::nullopt);
}

// A column a write may name: it exists, and only administrators set the
// table's administrative columns.
const Column* write_column(const TableDef& t, const std::string& name, const Caller& caller) {
  const Column* c = t.column(name);
  if (!c)
    throw bad_request("PGRST204", fmt::format("Could not find the '{}' column of '{}' in the schema cache", name, t.name));
  // The comparison uses the schema's column name, and administrators skip it.
  if (!caller.admin && std::find(t.admin_columns.begin(), t.admin_columns.end(), c->name) != t.admin_columns.end())
    throw ApiError{403, "42501", fmt::format("permission denied for column {} of table {}", c->name, t.name),
                   std::nullopt, std::nullopt};
  return c;
}

// Columns of a JSON object, all checked against the schema.
std::vector<const Column*> body_columns(const TableDef& t, const json& obj, const Caller& caller) {
  std::vector<const Column*> cols;
  for (auto it = obj.begin(); it != obj.end(); ++it) cols.push_back(write_column(t, it.key(), caller));
  return cols;
}

// The `columns` parameter of an insert: names, each optionally in double
// quotes, separated by commas.
std::optional<std::vector<const Column*>> listed_columns(const httplib::Request& req, const TableDef& t,
                                                         const Caller& caller) {
  if (!req.has_param("columns")) return std::nullopt;
  const std::string text = req.get_param_value("columns");
  std::vector<const Column*> out;
  for (const auto& raw : split_top(text)) {
    std::string name = trim(raw);
    // Quotes are removed before the name is checked, as `valid_name` would refuse them.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (!valid_name(name)) throw bad_request("PGRST100", "failed to parse columns parameter (" + text + ")");
    const Column* c = write_column(t, name, caller);
    // A name listed twice is kept once, since an INSERT must not name the same column again.
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

void handle_get(Call& call, const TableDef& t, const Caller& caller) {
  // Rows the rules hide are simply not there, also for anonymous callers.
  Predicate rule = t.read(caller);
  Query q = read_query(call.b, caller, t, call.req, true, rule);
  // A cap of 0 or less switches the limit off. With a cap of 1000, no limit becomes 1000, 5000
  // becomes 1000 and 20 stays 20.
  if (const long long cap = call.b.max_rows; cap > 0) q.limit = std::min(q.limit.value_or(cap), cap);
  Prefer prefer = parse_prefer(call.req);
  const long long first = q.offset.value_or(0);
  int status = 200;
  std::string total = "*";
  std::vector<Row> rows;
  // Without a count the database does the paging, and the total is shown as "*" because it is not
  // known.
  if (!prefer.count) {
    rows = fetch_rows(call.b, t, q.where, q.order_sql, q.limit, q.offset);
  } else {
    // The order and the rows it names are read under one hold of the
    // database, so that a page is a slice of one state.
    std::lock_guard lock(call.b.db->mutex());
    const auto kept = ordered_rowids(call.b, t, q.where, q.order_sql);
    const auto& order = *kept;
    const long long n = static_cast<long long>(order.size());
    if (first < n) {
      // Comparing the limit with what is left avoids adding two large numbers. With n = 95, offset
      // 90 and limit 10, five rows are left, so `end` is 95 and the range reads 90-94/95.
      const long long end = q.limit && *q.limit < n - first ? first + *q.limit : n;
      rows = rows_by_rowid(call.b, t, std::vector<std::int64_t>(order.begin() + first, order.begin() + end));
    }
    // An offset equal to the count is still accepted and gives an empty page; one beyond it is
    // refused. An empty table read from offset 0 thus answers 200.
    if (first > n)
      throw ApiError{416, "PGRST103", "Requested range not satisfiable",
                     fmt::format("An offset of {} was requested, but there are only {} rows.", first, n), std::nullopt};
    // A page that holds fewer rows than the whole answer is partial content.
    if (static_cast<long long>(rows.size()) < n) status = 206;
    total = std::to_string(n);
  }
  call.res.set_header("Content-Range", rows.empty() ? "*/" + total
                                                    : fmt::format("{}-{}/{}", first, first + static_cast<long long>(rows.size()) - 1, total));
  auto objects = materialize(call.b, caller, t, q.items, rows);
  send_rows(call, status, std::move(objects));
}

void answer_written(Call& call, const TableDef& t, const Caller& caller, const Prefer& prefer, int rep_status,
                    int min_status, const std::vector<Row>& rows) {
  // The count here is the number of rows written, not the number in the table.
  call.res.set_header("Content-Range", prefer.count ? fmt::format("*/{}", rows.size()) : std::string("*/*"));
  // Everything other than "representation" gets a status without rows. The select list is parsed
  // here, after the write but before the caller commits, so a mistake in it still prevents the
  // change.
  if (prefer.ret == "representation") {
    auto items = parse_select(call.b, t, call.req.has_param("select") ? call.req.get_param_value("select") : "*");
    send_rows(call, rep_status, materialize(call.b, caller, t, items, rows));
  } else {
    call.res.status = min_status;
  }
}

// A failed statement of a write: an upsert target without a unique key, or
// the constraint answer for the row being written.
ApiError write_error(Backend& b, const DbError& e, const TableDef& t, const json& row) {
  // Recognised by its wording, since SQLite reports it as a general error and not as a constraint.
  // It depends on the caller's `on_conflict`, so it is answered as a bad request.
  if (std::string(e.what()).find("ON CONFLICT clause does not match") != std::string::npos)
    return bad_request("42P10", "there is no unique or exclusion constraint matching the ON CONFLICT specification");
  return database_error(b, e, &t, &row);
}

void handle_post(Call& call, const TableDef& t, const Caller& caller) {
  Predicate rule = t.write(caller);
  // Nobody could insert under such a rule, so the request is refused before its body is read.
  if (rule.always_false()) throw policy_violation(caller, t);
  json body = parse_body(call.req.body, false);
  // A single object becomes a list of one, so the rest handles one shape.
  if (body.is_object()) body = json::array({body});
  if (!body.is_array()) throw bad_request("PGRST102", "Empty or invalid json", "expected an object or an array of objects");
  for (const auto& obj : body)
    if (!obj.is_object()) throw bad_request("PGRST102", "Empty or invalid json", "every element must be an object");
  Prefer prefer = parse_prefer(call.req);
  std::vector<const Column*> conflict;
  if (!prefer.resolution.empty()) {
    if (prefer.resolution != "merge-duplicates" && prefer.resolution != "ignore-duplicates")
      throw bad_request("PGRST100", "unknown resolution " + prefer.resolution);
    // Without `on_conflict` the primary key decides what counts as a duplicate.
    std::vector<std::string> names = t.primary_key;
    if (call.req.has_param("on_conflict")) names = split_top(call.req.get_param_value("on_conflict"));
    for (auto& n : names) conflict.push_back(&require_column(t, trim(n)));
  }
  // With `columns`, every row writes exactly those columns: a key a row
  // lacks is NULL, or the column default with Prefer: missing=default.
  // Without it, the rows of a bulk insert must all have the same keys.
  const auto listed = listed_columns(call.req, t, caller);
  if (!listed)
    for (const auto& obj : body) {
      // Equal size and every key present in the first row mean equal key sets, because an object
      // holds a key once. An empty array skips the loop and writes nothing.
      bool same = obj.size() == body.front().size();
      for (auto it = obj.begin(); same && it != obj.end(); ++it) same = body.front().contains(it.key());
      if (!same) throw bad_request("PGRST102", "All object keys must match");
    }
  // All rows of the request share one transaction: if the third row fails, the first two are not
  // kept.
  Transaction tx(*call.b.db);
  std::vector<std::int64_t> rowids;
  for (const auto& obj : body) {
    std::vector<const Column*> cols;
    if (listed) {
      for (const Column* c : *listed)
        if (obj.contains(c->name) || !prefer.missing_default) cols.push_back(c);
    } else {
      cols = body_columns(t, obj, caller);
    }
    std::vector<DbValue> params;
    std::string names, marks;
    for (const Column* c : cols) {
      names += (names.empty() ? "" : ", ") + quote_ident(c->name);
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(obj.contains(c->name) ? to_db_value(t, *c, obj[c->name]) : DbValue{});
    }
    // SQLite has no form for an empty column list, hence DEFAULT VALUES for an object without
    // keys.
    std::string sql = cols.empty() ? fmt::format("INSERT INTO {} DEFAULT VALUES", quote_ident(t.name))
                                   : fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_ident(t.name), names, marks);
    bool updates = false;
    if (!conflict.empty()) {
      std::string target;
      for (const Column* c : conflict) target += (target.empty() ? "" : ", ") + quote_ident(c->name);
      std::string sets;
      if (prefer.resolution == "merge-duplicates") {
        // The full list is used here, also columns omitted from the INSERT: `excluded` then holds
        // their default, and the existing row receives it.
        for (const Column* c : listed ? *listed : cols) {
          // The conflict columns are equal in both rows by definition, so setting them again is
          // pointless.
          if (std::find(conflict.begin(), conflict.end(), c) != conflict.end()) continue;
          sets += (sets.empty() ? "" : ", ") + quote_ident(c->name) + " = excluded." + quote_ident(c->name);
        }
        // A given `updated_at` is respected; otherwise an update through conflict stamps the time.
        if (t.touch_updated_at && !obj.contains("updated_at") && t.has_column("updated_at"))
          sets += std::string(sets.empty() ? "" : ", ") + "\"updated_at\" = " + kNowSql;
      }
      // With nothing to set, as for "ignore-duplicates", the statement does nothing on a conflict
      // and the existing row stays as it is.
      sql += " ON CONFLICT (" + target + ") DO " + (sets.empty() ? "NOTHING" : "UPDATE SET " + sets);
      updates = !sets.empty();
      // The row met must be one the caller may change.
      if (updates && !rule.always_true()) {
        // Rendered with the table's own name, since this INSERT gives it no alias. The rule's
        // values come last because its marks stand behind those of VALUES.
        sql += " WHERE " + rule.render(quote_ident(t.name));
        params.insert(params.end(), rule.params.begin(), rule.params.end());
      }
    }
    sql += " RETURNING rowid";
    std::vector<std::vector<DbValue>> written;
    try {
      written = call.b.db->query(sql, params);
    } catch (const DbError& e) {
      throw write_error(call.b, e, t, obj);
    }
    // No returned row has two meanings. Where an update was intended, the WHERE above refused the
    // existing row; under DO NOTHING it is simply a skipped duplicate and no error.
    if (written.empty() && updates) throw policy_violation(caller, t, true);
    for (auto& r : written) rowids.push_back(std::get<std::int64_t>(r[0]));
  }
  // Tested after writing because defaults and upserts settle the final values only then. The
  // exception leaves before the commit, so a refused row is not kept.
  if (!all_pass(call.b, t, rule, rowids)) throw policy_violation(caller, t);
  auto rows = rows_by_id(call.b, t, rowids);
  answer_written(call, t, caller, prefer, 201, 201, rows);
  tx.commit();
}

// The rows an UPDATE or DELETE reaches: those the request's filters select
// among the ones the rule lets the caller change. Without a filter the
// statement is refused, as the reference database refuses a WHERE-less one.
std::vector<std::int64_t> target_rowids(Call& call, const TableDef& t, const Caller& caller, const Predicate& rule,
                                        const char* statement) {
  // The rule given is the table's write rule, so rows the caller may not change drop out here
  // without an error.
  Query q = read_query(call.b, caller, t, call.req, true, rule);
  // Counts conditions on the table itself, "or" and "and" included. A limit, an order or a filter
  // on an embedding does not count as a WHERE.
  if (q.filters == 0)
    throw bad_request("21000", fmt::format("{} requires a WHERE clause", statement));
  std::string sql = fmt::format("SELECT \"_t\".rowid FROM {} AS \"_t\" WHERE {}", quote_ident(t.name), q.where.sql());
  std::vector<DbValue> params = q.where.params;
  if (!q.order_sql.empty()) sql += " ORDER BY " + q.order_sql;
  if (q.limit || q.offset) {
    sql += " LIMIT ? OFFSET ?";
    params.push_back(static_cast<std::int64_t>(q.limit.value_or(-1)));
    params.push_back(static_cast<std::int64_t>(q.offset.value_or(0)));
  }
  std::vector<std::int64_t> ids;
  // The rowids are fixed before anything changes, so a PATCH that alters a filtered column still
  // checks and returns the rows it changed.
  for (auto& r : call.b.db->query(sql, params)) ids.push_back(std::get<std::int64_t>(r[0]));
  return ids;
}

// Rows the rule does not let the caller change are left alone silently: the
// answer then holds no row (200 with [], or 204).
void handle_patch(Call& call, const TableDef& t, const Caller& caller) {
  Predicate rule = t.write(caller);
  json body = parse_body(call.req.body, false);
  if (!body.is_object()) throw bad_request("PGRST102", "Empty or invalid json", "expected an object");
  // Column names are checked before the transaction and regardless of whether a row matches, so a
  // misspelt name is always reported.
  auto cols = body_columns(t, body, caller);
  Prefer prefer = parse_prefer(call.req);
  Transaction tx(*call.b.db);
  auto ids = target_rowids(call, t, caller, rule, "UPDATE");
  // An empty object still gets through for a table that stamps its updates, and then changes just
  // the time.
  if (!ids.empty() && (!cols.empty() || t.touch_updated_at)) {
    std::string sets;
    std::vector<DbValue> params;
    for (const Column* c : cols) {
      // Values for SET are added before the ids, in the order their marks stand in the statement.
      sets += (sets.empty() ? "" : ", ") + quote_ident(c->name) + " = ?";
      params.push_back(to_db_value(t, *c, body[c->name]));
    }
    if (t.touch_updated_at && !body.contains("updated_at") && t.has_column("updated_at"))
      sets += std::string(sets.empty() ? "" : ", ") + "\"updated_at\" = " + kNowSql;
    std::string marks;
    for (auto id : ids) {
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(id);
    }
    try {
      call.b.db->execute(fmt::format("UPDATE {} SET {} WHERE rowid IN ({})", quote_ident(t.name), sets, marks), params);
    } catch (const DbError& e) {
      throw write_error(call.b, e, t, body);
    }
    // `target_rowids` applied the rule to the old values; this applies it to the new ones. It
    // stops a change that would move a row out of the caller's reach, such as writing a brand the
    // caller does not manage.
    if (!all_pass(call.b, t, rule, ids)) throw policy_violation(caller, t);
  }
  auto rows = rows_by_id(call.b, t, ids);
  answer_written(call, t, caller, prefer, 200, 204, rows);
  tx.commit();
}

void handle_delete(Call& call, const TableDef& t, const Caller& caller) {
  Predicate rule = t.write(caller);
  Prefer prefer = parse_prefer(call.req);
  Transaction tx(*call.b.db);
  auto ids = target_rowids(call, t, caller, rule, "DELETE");
  // Fetched first because nothing can be read once the rows are gone. If building the answer
  // fails, the DELETE has not run.
  auto rows = rows_by_id(call.b, t, ids);
  // The answer is built from the rows as they were before the delete.
  answer_written(call, t, caller, prefer, 200, 204, rows);
  if (!ids.empty()) {
    std::string marks;
    std::vector<DbValue> params;
    for (auto id : ids) {
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(id);
    }
    call.b.db->execute(fmt::format("DELETE FROM {} WHERE rowid IN ({})", quote_ident(t.name), marks), params);
  }
  tx.commit();
}

// Containment as the reference database defines it for JSON values: an
// object holds every member of the other (recursively), an array every
// element of the other, a top-level array also a single scalar.
bool json_contains(const json& a, const json& b, bool top) {
  // Example: {"x":[1,2],"y":3} contains {"x":[2]}, as the extra member and the extra element do
  // not matter. An empty object is contained in any object.
  if (b.is_object()) {
    if (!a.is_object()) return false;
    for (auto it = b.begin(); it != b.end(); ++it) {
      auto found = a.find(it.key());
      if (found == a.end() || !json_contains(*found, it.value(), false)) return false;
    }
    return true;
  }
  if (b.is_array()) {
    if (!a.is_array()) return false;
    // Each wanted element needs some match, and one element may serve several: [1] contains [1,1].
    for (const auto& needle : b)
      if (std::none_of(a.begin(), a.end(), [&](const json& x) { return json_contains(x, needle, false); })) return false;
    return true;
  }
  // Holds at the top level only: [1,2] contains 2, but {"a":[1,2]} does not contain {"a":2},
  // because the recursion passes `top` as false.
  if (a.is_array() && top) return std::any_of(a.begin(), a.end(), [&](const json& x) { return x == b; });
  return a == b;
}

void sql_json_contains(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto text = [](sqlite3_value* v) -> std::optional<std::string> {
    // NULL is kept apart from text, so that a NULL column gives NULL and, as with other SQL
    // comparisons, the row does not match.
    if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
    // The text is requested before its length: `sqlite3_value_text` may convert the value, and the
    // byte count must describe the converted form.
    const auto* p = sqlite3_value_text(v);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
  };
  auto a = text(argv[0]), b = text(argv[1]);
  if (!a || !b) return sqlite3_result_null(ctx);
  json x = json::parse(*a, nullptr, false), y = json::parse(*b, nullptr, false);
  // Stored text that is not JSON counts as containing nothing, instead of failing the whole query.
  if (x.is_discarded() || y.is_discarded()) return sqlite3_result_int(ctx, 0);
  sqlite3_result_int(ctx, json_contains(x, y, true) ? 1 : 0);
}

}  // namespace

void register_sql_functions(Db& db) {
  // Has to run before a `cs` filter is used on this connection. DETERMINISTIC promises SQLite the
  // same result for the same arguments, which holds because the function looks at nothing else.
  std::lock_guard lock(db.mutex());
  sqlite3_create_function_v2(db.handle(), "tarn_json_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                             sql_json_contains, nullptr, nullptr, nullptr);
}

ApiError database_error(Backend& b, const DbError& e, const TableDef* table, const json* row) {
  const std::string what = e.what();
  // SQLite puts the subject behind the first colon: "UNIQUE constraint failed: t.a, t.b" leaves
  // "t.a, t.b", from which the loop takes the table "t" and the columns a and b.
  const auto colon = what.find(": ");
  const std::string subject = colon == std::string::npos ? std::string() : what.substr(colon + 2);
  // "t.a, t.b": the table and its columns, as SQLite names them.
  std::string tname = table ? table->name : std::string();
  std::vector<std::string> cols;
  for (size_t pos = 0; !subject.empty() && pos <= subject.size();) {
    auto next = subject.find(", ", pos);
    std::string part = subject.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (auto dot = part.find('.'); dot != std::string::npos) {
      // The table named in the message replaces the one passed in, as a statement can fail on
      // another table.
      tname = part.substr(0, dot);
      part = part.substr(dot + 1);
    }
    cols.push_back(part);
    if (next == std::string::npos) break;
    pos = next + 2;
  }
  auto text_of = [](const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  auto joined = [](const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
    return out;
  };
  // The low byte of an extended SQLite code is its general class; it serves the last constraint
  // case below, after the specific codes.
  const int primary = e.code & 0xff;
  if (e.code == SQLITE_CONSTRAINT_UNIQUE || e.code == SQLITE_CONSTRAINT_PRIMARYKEY) {
    const TableDef* t = b.schema.table(tname);
    // Rebuilds the name the reference database gives by default: "price_quotes_pkey" for the
    // primary key, "t_a_b_key" for a unique key on a and b.
    const std::string name = t && cols == t->primary_key ? tname + "_pkey" : tname + "_" + joined(cols, "_") + "_key";
    std::optional<std::string> details;
    if (row && row->is_object()) {
      std::vector<std::string> values;
      for (const auto& c : cols)
        if (row->contains(c)) values.push_back(text_of((*row)[c]));
      // The detail is given when the row supplied a value for each column of the key; a key partly
      // filled by defaults goes without.
      if (values.size() == cols.size())
        details = fmt::format("Key ({})=({}) already exists.", joined(cols, ", "), joined(values, ", "));
    }
    return ApiError{409, "23505", fmt::format("duplicate key value violates unique constraint \"{}\"", name), details,
                    std::nullopt};
  }
  if (e.code == SQLITE_CONSTRAINT_FOREIGNKEY) {
    if (table && row && row->is_object()) {
      // SQLite does not say which foreign key failed, so each one set in the row is looked up, and
      // the first whose target is missing is reported. A NULL reference cannot be the cause and is
      // skipped.
      for (const auto& fk : table->foreign_keys) {
        if (!row->contains(fk.column) || (*row)[fk.column].is_null()) continue;
        const Column* c = table->column(fk.column);
        if (!c) continue;
        DbValue v = to_db_value(*table, *c, (*row)[fk.column]);
        if (b.db->query_one(fmt::format("SELECT 1 FROM {} WHERE {} = ?", quote_ident(fk.ref_table), quote_ident(fk.ref_column)),
                            {v}))
          continue;
        return ApiError{409, "23503",
                        fmt::format("insert or update on table \"{}\" violates foreign key constraint \"{}\"", table->name,
                                    fk.name),
                        fmt::format("Key ({})=({}) is not present in table \"{}\".", fk.column, value_text(v), fk.ref_table),
                        std::nullopt};
      }
    }
    // Reached when no single key can be blamed, for example when no row was passed or all its
    // references exist.
    return ApiError{409, "23503",
                    tname.empty() ? std::string("insert or update violates a foreign key constraint")
                                  : fmt::format("insert or update on table \"{}\" violates a foreign key constraint", tname),
                    std::nullopt, std::nullopt};
  }
  // The name of the column is known here, so the message can be exact; constraint errors that
  // match no earlier case go to the general answer below.
  if (e.code == SQLITE_CONSTRAINT_NOTNULL && cols.size() == 1)
    return ApiError{400, "23502",
                    fmt::format("null value in column \"{}\" of relation \"{}\" violates not-null constraint", cols[0], tname),
                    std::nullopt, std::nullopt};
  if (primary == SQLITE_CONSTRAINT)
    return ApiError{400, "23514",
                    fmt::format("new row for relation \"{}\" violates check constraint \"{}\"", tname, subject), std::nullopt,
                    std::nullopt};
  return ApiError{500, "XX000", "database error", what, std::nullopt};
}

DbValue to_db_value(const TableDef& t, const Column& c, const json& v) {
  (void)t;
  // JSON null becomes SQL NULL for every type, JSON columns included; whether the column permits
  // it is left to the database.
  if (v.is_null()) return std::monostate{};
  switch (c.type) {
    case ColType::Text:
    case ColType::Timestamp:
      if (v.is_string()) return v.get<std::string>();
      // Numbers and booleans are accepted as their JSON text, so 5 is stored as "5"; arrays and
      // objects are refused.
      if (v.is_number() || v.is_boolean()) return v.dump();
      throw invalid_input(c, v.dump());
    case ColType::Uuid:
      // Stored in lower case, so that ids compare equal as plain text whichever way they were
      // sent.
      if (v.is_string() && is_uuid(v.get<std::string>())) return lower_ascii(v.get<std::string>());
      throw invalid_input(c, v.is_string() ? v.get<std::string>() : v.dump());
    case ColType::Integer:
      if (v.is_number_integer()) return v.get<std::int64_t>();
      // A number with a zero fraction counts as an integer: 3.0 is stored as 3, while 3.5 is
      // refused. Text such as "42" is accepted as well.
      if (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>()) return static_cast<std::int64_t>(v.get<double>());
      if (v.is_string()) {
        json n = json::parse(v.get<std::string>(), nullptr, false);
        if (n.is_number_integer()) return n.get<std::int64_t>();
      }
      throw invalid_input(c, v.is_string() ? v.get<std::string>() : v.dump());
    case ColType::Real:
      if (v.is_number()) return v.get<double>();
      if (v.is_string()) {
        json n = json::parse(v.get<std::string>(), nullptr, false);
        if (n.is_number()) return n.get<double>();
      }
      throw invalid_input(c, v.is_string() ? v.get<std::string>() : v.dump());
    case ColType::Bool:
      if (v.is_boolean()) return std::int64_t{v.get<bool>() ? 1 : 0};
      if (v == "true") return std::int64_t{1};
      if (v == "false") return std::int64_t{0};
      throw invalid_input(c, v.is_string() ? v.get<std::string>() : v.dump());
    case ColType::Json:
      // Kept as compact JSON text; `db_to_json` parses it again on the way out.
      return v.dump();
  }
  return std::monostate{};
}

ojson db_to_json(const Column& c, const DbValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  switch (c.type) {
    case ColType::Bool:
      // Normally 0 or 1 as an integer; a value held in another type is true only if its text is
      // "1".
      return std::holds_alternative<std::int64_t>(v) ? ojson(std::get<std::int64_t>(v) != 0) : ojson(value_text(v) == "1");
    case ColType::Integer:
      // The stored type can differ from the declared one in SQLite, so both number forms are read,
      // and anything else is passed on as text.
      if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
      if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
      return value_text(v);
    case ColType::Real:
      if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
      if (auto* d = std::get_if<double>(&v)) return *d;
      return value_text(v);
    case ColType::Json: {
      ojson j = ojson::parse(value_text(v), nullptr, false);
      // Text that does not parse is shown as a string, so one damaged value does not make the row
      // unreadable.
      return j.is_discarded() ? ojson(value_text(v)) : j;
    }
    default:
      return value_text(v);
  }
}

ojson select_as(Backend& b, const Caller& caller, const std::string& table, const std::string& select,
                const Predicate& where, const std::string& order_sql) {
  const TableDef& t = require_table(b, table);
  auto items = parse_select(b, t, select);
  Where w;
  // The caller's read rule is added before the given condition, so `where` can narrow what the
  // caller sees but not widen it.
  w.add(t.read(caller), "\"_t\"");
  w.add(where, "\"_t\"");
  // Held over both steps, so that the rows and the tables embedded in them come from one state of
  // the database.
  std::lock_guard lock(b.db->mutex());
  auto rows = fetch_rows(b, t, w, order_sql, std::nullopt, std::nullopt);
  ojson arr = ojson::array();
  for (auto& o : materialize(b, caller, t, items, rows)) arr.push_back(std::move(o));
  return arr;
}

void handle_rest(Call& call, const std::string& table) {
  // Looked up before the caller is identified, so an unknown table answers 404 whatever token was
  // sent.
  const TableDef& t = require_table(call.b, table);
  Caller caller = authenticate(call.b, call.req, BearerNeed::Optional);
  // Held for the whole request. `handle_get` and `select_as` lock the same mutex again on the same
  // thread, so it has to be a recursive one.
  std::lock_guard lock(call.b.db->mutex());
  const std::string& m = call.req.method;
  if (m == "GET" || m == "HEAD") handle_get(call, t, caller);
  else if (m == "POST") handle_post(call, t, caller);
  else if (m == "PATCH") handle_patch(call, t, caller);
  else if (m == "DELETE") handle_delete(call, t, caller);
  else throw ApiError{405, "PGRST117", "Unsupported HTTP method: " + m, std::nullopt, std::nullopt};
}

json system_insert(Backend& b, const std::string& table, const json& rows_in) {
  // Looked up directly and not through `require_table`, so unexposed tables can be filled too. No
  // row rule and no administrative column check applies; callers must have settled permission.
  const TableDef* t = b.schema.table(table);
  if (!t) throw ApiError{404, "PGRST205", "unknown table " + table, std::nullopt, std::nullopt};
  json rows = rows_in.is_array() ? rows_in : json::array({rows_in});
  // All the rows or none: the commit comes after the last insert and after the result has been
  // built.
  Transaction tx(*b.db);
  std::vector<std::int64_t> ids;
  for (const auto& obj : rows) {
    if (!obj.is_object()) throw bad_request("PGRST102", "rows must be objects");
    std::string names, marks;
    std::vector<DbValue> params;
    // Columns are taken row by row, so unlike a bulk POST the objects may have different keys, and
    // absent ones take their defaults.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      const Column* c = t->column(it.key());
      if (!c) throw bad_request("PGRST204", fmt::format("Could not find the '{}' column of '{}'", it.key(), t->name));
      names += (names.empty() ? "" : ", ") + quote_ident(c->name);
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(to_db_value(*t, *c, it.value()));
    }
    std::string sql = names.empty() ? fmt::format("INSERT INTO {} DEFAULT VALUES RETURNING rowid", quote_ident(t->name))
                                    : fmt::format("INSERT INTO {} ({}) VALUES ({}) RETURNING rowid",
                                                  quote_ident(t->name), names, marks);
    for (auto& r : b.db->query(sql, params)) ids.push_back(std::get<std::int64_t>(r[0]));
  }
  // `materialize` needs a caller for the rules of embedded tables; with a plain star there are
  // none, and this administrator merely fills the place.
  Caller system;
  system.admin = true;
  auto fetched = rows_by_id(b, *t, ids);
  Item star;
  star.kind = Item::Star;
  auto objects = materialize(b, system, *t, {star}, fetched);
  tx.commit();
  json out = json::array();
  // Converted by way of text, because the ordered JSON type is not the one returned.
  for (auto& o : objects) out.push_back(json::parse(o.dump()));
  return out;
}

}  // namespace localbackend
