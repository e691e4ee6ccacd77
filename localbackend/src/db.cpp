/*
 * Runs SQL on a single SQLite connection and turns SQLite failures into DbError. A query takes the
 * connection's lock, prepares a statement, binds its values, steps through it and copies the rows
 * out, so results do not depend on the statement afterwards. The lock is recursive, which lets a
 * transaction hold it for its whole life while the same thread goes on calling the connection's
 * methods. The connection also supplies a SQL function for strictly rising time stamps, whose
 * counter lives in the connection object.
 */
#include "db.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace localbackend {

namespace {
// Must follow the failed call directly, because SQLite keeps only the latest error of a
// connection.
[[noreturn]] void fail(sqlite3* db, int rc) {
  throw DbError(sqlite3_extended_errcode(db), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// tarn_stamp(): the current UTC time as "2026-01-31T10:20:30.123+00:00",
// one millisecond after the previous stamp when the clock has not moved past
// it, so that stamps strictly increase.
void stamp_function(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* last = static_cast<std::atomic<std::int64_t>*>(sqlite3_user_data(ctx));
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::int64_t prev = last->load();
  std::int64_t next = 0;
  do {
    // With the last stamp at 1000, a clock at 1000 gives 1001 and a clock at 1500 gives 1500. A
    // failed exchange reloads prev, so the next round counts from the newer stamp.
    next = std::max(now, prev + 1);
  } while (!last->compare_exchange_weak(prev, next));
  const std::time_t secs = static_cast<std::time_t>(next / 1000);
  std::tm t{};
  gmtime_r(&secs, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(next % 1000));
  sqlite3_result_text(ctx, text, -1, SQLITE_TRANSIENT);
}
}  // namespace

Stmt::Stmt(sqlite3* db, const std::string& sql) : db_(db) {
  // Only the first statement in the text is compiled. On failure SQLite leaves the statement null,
  // so throwing from the constructor leaks nothing.
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc);
}

Stmt::~Stmt() { sqlite3_finalize(st_); }

void Stmt::bind(int index, const DbValue& v) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(v)) {
    rc = sqlite3_bind_null(st_, index);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    rc = sqlite3_bind_int64(st_, index, *i);
  } else if (auto* d = std::get_if<double>(&v)) {
    rc = sqlite3_bind_double(st_, index, *d);
  } else {
    const auto& s = std::get<std::string>(v);
    // SQLite copies the text, so the value need not outlive this call.
    rc = sqlite3_bind_text(st_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) fail(db_, rc);
}

void Stmt::bind_all(const std::vector<DbValue>& values) {
  // SQLite numbers parameters from 1, so values[0] goes to the first placeholder.
  for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
}

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

int Stmt::columns() const { return sqlite3_column_count(st_); }
std::string Stmt::column_name(int i) const { return sqlite3_column_name(st_, i); }
bool Stmt::is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
std::int64_t Stmt::int64(int i) const { return sqlite3_column_int64(st_, i); }
double Stmt::real(int i) const { return sqlite3_column_double(st_, i); }
std::string Stmt::text(int i) const {
  auto* p = sqlite3_column_text(st_, i);
  // Asked after the text, because fetching the text may convert the value and change its length.
  // Using the length keeps embedded zero bytes.
  int n = sqlite3_column_bytes(st_, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

DbValue Stmt::value(int i) const {
  switch (sqlite3_column_type(st_, i)) {
    case SQLITE_NULL: return std::monostate{};
    case SQLITE_INTEGER: return int64(i);
    case SQLITE_FLOAT: return real(i);
    // Blobs come back as strings too.
    default: return text(i);
  }
}

Db::Db(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // A failed open can still leave a handle that must be closed. The destructor does not run when
    // the constructor throws, so it happens here, after the message is copied.
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(rc, msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  // Innocuous: it reads nothing and changes nothing but its own counter, so
  // column defaults may use it.
  if (int rc2 = sqlite3_create_function_v2(db_, "tarn_stamp", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, &last_stamp_ms_,
                                           stamp_function, nullptr, nullptr, nullptr);
      rc2 != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(rc2, msg);
  }
  // SQLite enforces foreign keys per connection, so this is set at each opening.
  exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  // Large paged reads sort a whole table's rows for every page: with the
  // default 2 MB page cache and sorts spilled to temporary files, each page
  // of a 40,000-row table went back to the disk many times over.
  exec("PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;");
}

Db::~Db() { sqlite3_close(db_); }

void Db::exec(const std::string& sql) {
  std::lock_guard lock(mu_);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : "sqlite error";
    sqlite3_free(err);
    throw DbError(sqlite3_extended_errcode(db_), msg);
  }
}

std::vector<std::vector<DbValue>> Db::query(const std::string& sql, const std::vector<DbValue>& params) {
  std::lock_guard lock(mu_);
  // Declared after the lock, so the statement is finalised before the lock is released.
  Stmt st(db_, sql);
  st.bind_all(params);
  std::vector<std::vector<DbValue>> rows;
  while (st.step()) {
    std::vector<DbValue> row;
    row.reserve(static_cast<size_t>(st.columns()));
    for (int i = 0; i < st.columns(); ++i) row.push_back(st.value(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::vector<DbValue>> Db::query_one(const std::string& sql, const std::vector<DbValue>& params) {
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

int Db::execute(const std::string& sql, const std::vector<DbValue>& params) {
  std::lock_guard lock(mu_);
  Stmt st(db_, sql);
  st.bind_all(params);
  while (st.step()) {
  }
  // Read under the same lock, before another thread's write can replace the count. Rows changed by
  // triggers are not included.
  return sqlite3_changes(db_);
}

std::string Db::version() {
  std::lock_guard lock(mu_);
  if (!sqlite3_get_autocommit(db_)) return {};
  auto data = query_one("PRAGMA data_version");
  auto schema = query_one("PRAGMA schema_version");
  // Three counters are needed: total changes covers this connection's writes, data_version moves
  // only for commits by others, and schema_version covers changed tables. A result looks like
  // "57/3/12".
  return std::to_string(sqlite3_total_changes64(db_)) + "/" + value_text((*data)[0]) + "/" + value_text((*schema)[0]);
}

// The lock is taken before BEGIN and kept until destruction, so no other thread's statement lands
// inside the transaction. A second Transaction on the same thread fails, as SQLite does not nest
// BEGIN.
Transaction::Transaction(Db& db) : db_(db), lock_(db.mutex()) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT succeeds; if it throws, the destructor still rolls back.
  done_ = true;
}

std::string value_text(const DbValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  // Gives six decimals, so 1.5 becomes "1.500000"; NULL ends up as an empty string below.
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}

}  // namespace localbackend
