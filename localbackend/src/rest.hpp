// The PostgREST query language over the declared tables.
#pragma once

#include "backend.hpp"

namespace localbackend {

// Converts a JSON value for a column; throws ApiError 400 (22P02) when the
// value does not fit the column's type.
DbValue to_db_value(const TableDef& t, const Column& c, const json& v);
// Converts a stored value back to JSON by the column's type.
ojson db_to_json(const Column& c, const DbValue& v);

// Reads rows of `table` as `caller` would through GET, with a PostgREST
// select list and an extra condition written against "{t}" (trusted SQL
// from procedures, values bound). Order by the given trusted SQL, if any.
// Registers the SQL functions the query language needs (JSON containment
// for `cs`) on the connection.
void register_sql_functions(Db& db);

// The answer to a failed statement: constraint failures with the reference
// database's codes and messages ("duplicate key value violates unique
// constraint \"t_a_key\"", 409 23505; foreign keys 409 23503; not-null 400
// 23502; checks 400 23514). With the table and the row being written, the
// details name the key ("Key (sku)=(A-1) already exists.") and a failed
// foreign key its constraint.
ApiError database_error(Backend& b, const DbError& e, const TableDef* table = nullptr, const json* row = nullptr);

ojson select_as(Backend& b, const Caller& caller, const std::string& table, const std::string& select,
                const Predicate& where, const std::string& order_sql = {});

}  // namespace localbackend
