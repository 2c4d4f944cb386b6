/*
 * Builds a SELECT for a fixed list of columns against a table whose columns vary. A prepared but
 * never stepped SELECT * reports the table's actual column names, and each wanted column missing
 * from them is selected as NULL under its own name.
 */
#include "core/database/sql_select.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace ballotra {

namespace {
// SQL identifiers compare without regard to ASCII letter case.
std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}
} // namespace

std::string selectColumnsSql(SQLite::Database &db, std::string_view table,
                             std::initializer_list<std::string_view> columns) {
    std::string from = "\"";
    from.append(table).append("\"");
    std::string probeSql = "SELECT * FROM ";
    probeSql += from;
    SQLite::Statement probe(db, probeSql);
    std::set<std::string> present;
    for (int i = 0; i < probe.getColumnCount(); ++i) {
        present.insert(lowerAscii(probe.getColumnName(i)));
    }
    std::string sql = "SELECT ";
    bool first = true;
    for (std::string_view column : columns) {
        if (!first) {
            sql += ", ";
        }
        first = false;
        // Matching ignores ASCII case: table columns id, NAME and wanted id, name, area give
        // SELECT "id", "name", NULL AS "area".
        if (!present.count(lowerAscii(column))) {
            sql += "NULL AS ";
        }
        sql.append("\"").append(column).append("\"");
    }
    sql += " FROM ";
    sql += from;
    return sql;
}

} // namespace ballotra
