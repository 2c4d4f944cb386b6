#pragma once
// A results table in CSV (RFC 4180: commas, double quotes, doubled quotes inside quotes, CRLF or
// LF line ends, a UTF-8 byte-order mark ignored). The first row names the columns.

#include <string>
#include <vector>

namespace ballotra::importer {

struct CsvTable {
    std::string file;
    std::vector<std::string> header;
    struct Row {
        long line = 0;         // line number in the file where the row starts (the header is line 1)
        std::size_t first = 0; // its values: fields[first], ... fields[first + count - 1]
        std::size_t count = 0;
    };
    std::vector<Row> rows;
    // The values of every row, one after the other (a results table has millions of fields:
    // one list instead of a list per row).
    std::vector<std::string> fields;

    // Column index by name, compared after trimming and without letter case; -1 when absent.
    int columnIndex(const std::string &name) const;
    // As columnIndex; a missing column is an ImportError naming the file and the column.
    int requireColumn(const std::string &name) const;
    // The value of a column in a row ("" when the row is short or the column -1).
    const std::string &value(const Row &row, int column) const;
};

// Reads the whole file. Throws ImportError when it cannot be read, is empty, or has an
// unterminated quoted field (naming the line where it starts).
CsvTable readCsvFile(const std::string &path);
CsvTable parseCsv(const std::string &text, const std::string &file);

// A results table: a CSV file, or a zip holding exactly one CSV file (as MEDSL publishes its
// returns); the rows' file is then "<zip>/<name in the zip>". Throws ImportError as readCsvFile,
// and for a zip that is not one or holds no or several CSV files.
CsvTable readResultsTable(const std::string &path);

} // namespace ballotra::importer
