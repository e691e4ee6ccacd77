// Thin SQLite wrapper: one connection, serialised by a mutex, values bound as
// parameters only.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace localbackend {

// A value bound to or read from a statement.
using DbValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct DbError : std::runtime_error {
  int code;  // SQLite extended result code
  DbError(int c, const std::string& msg) : std::runtime_error(msg), code(c) {}
};

class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  void bind(int index, const DbValue& v);
  void bind_all(const std::vector<DbValue>& values);
  // Advances one row; false when done. Throws DbError on failure.
  bool step();
  int columns() const;
  std::string column_name(int i) const;
  DbValue value(int i) const;
  bool is_null(int i) const;
  std::int64_t int64(int i) const;
  double real(int i) const;
  std::string text(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class Db {
 public:
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Every use of the connection holds this lock.
  std::recursive_mutex& mutex() { return mu_; }
  sqlite3* handle() { return db_; }

  void exec(const std::string& sql);  // no parameters, may hold several statements
  // Runs one statement with parameters and returns all rows.
  std::vector<std::vector<DbValue>> query(const std::string& sql, const std::vector<DbValue>& params = {});
  std::optional<std::vector<DbValue>> query_one(const std::string& sql, const std::vector<DbValue>& params = {});
  int execute(const std::string& sql, const std::vector<DbValue>& params = {});  // returns changes()
  // Moves whenever a row may have changed since the last call: a write on
  // this connection (triggers included), a commit by another connection or a
  // change of the schema. Empty inside an open transaction, whose writes may
  // still be rolled back.
  std::string version();

 private:
  sqlite3* db_ = nullptr;
  std::recursive_mutex mu_;
  // The last write stamp (milliseconds since 1970) of the SQL function
  // tarn_stamp(), which gives max(now, last + 1 ms) as timestamp text.
  std::atomic<std::int64_t> last_stamp_ms_{0};
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when destroyed without commit().
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  void commit();

 private:
  Db& db_;
  std::lock_guard<std::recursive_mutex> lock_;
  bool done_ = false;
};

std::string value_text(const DbValue& v);  // for rows read back as text

}  // namespace localbackend
