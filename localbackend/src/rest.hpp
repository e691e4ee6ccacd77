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
ojson select_as(Backend& b, const Caller& caller, const std::string& table, const std::string& select,
                const Predicate& where, const std::string& order_sql = {});

}  // namespace localbackend
