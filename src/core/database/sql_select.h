#pragma once
// Reading tables whose columns vary between producers: a column that a table lacks reads as
// null instead of failing the query.

#include <SQLiteCpp/Database.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace ballotra {

// "SELECT <columns> FROM <table>", where each wanted column the table lacks is selected as
// NULL under its name, so readers can use fixed indexes. Throws SQLite::Exception when the
// table does not exist. `table` and `columns` are the program's own identifiers, never
// outside input.
std::string selectColumnsSql(SQLite::Database &db, std::string_view table,
                             std::initializer_list<std::string_view> columns);

} // namespace ballotra
