/*
 * Parses CSV text into a CsvTable. Its header is the first non-blank record, and each row is a
 * span into one shared list of fields. The text can come from a file, a pipe, or the single CSV
 * inside a zip read through GDAL's virtual file system. parseCsv walks the text once with an index
 * and a line counter. It builds each record in a reused vector of strings, then moves the fields
 * into the table. columnIndex and value later look fields up by folded name and by row span.
 */
#include "csv_table.h"

#include "import_model.h"
#include "vector_source.h"

#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cctype>

#include <fstream>
#include <sstream>

namespace ballotra::importer {

int CsvTable::columnIndex(const std::string &name) const {
    const std::string wanted = folded(name);
    for (std::size_t i = 0; i < header.size(); ++i) {
        // With duplicate names after folding, the first column wins.
        if (folded(header[i]) == wanted) return static_cast<int>(i);
    }
    return -1;
}

int CsvTable::requireColumn(const std::string &name) const {
    const int index = columnIndex(name);
    if (index < 0) throw ImportError(file + ": line 1: no column \"" + name + "\"");
    return index;
}

const std::string &CsvTable::value(const Row &row, int column) const {
    static const std::string empty;
    // A column at or past the row's count, or -1 from columnIndex, yields the static empty string,
    // whose reference stays valid after the call.
    return column >= 0 && static_cast<std::size_t>(column) < row.count ? fields[row.first + static_cast<std::size_t>(column)] : empty;
}

CsvTable parseCsv(const std::string &text, const std::string &file) {
    CsvTable table;
    table.file = file;
    std::size_t i = 0;
    // A UTF-8 byte-order mark is skipped only at the very start of the text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    long line = 1;
    bool haveHeader = false;
    // Records are read into one reused list of fields (a results table has millions of short
    // fields; most fit a string's own buffer and need no allocation of their own).
    std::vector<std::string> fields;
    std::size_t used = 0;
    // Returns the next slot, cleared but keeping its capacity; slots past `used` hold leftovers
    // from a longer earlier record and do not belong to the current one.
    auto nextField = [&]() -> std::string & {
        if (used == fields.size()) fields.emplace_back();
        std::string &field = fields[used++];
        field.clear();
        return field;
    };
    // A lone CR ends a record as well as LF or CRLF.
    auto isSeparator = [](char c) { return c == ',' || c == '\n' || c == '\r'; };
    while (i < text.size()) {
        used = 0;
        const long start = line;
        bool endOfRecord = false;
        while (!endOfRecord) {
            std::string &field = nextField();
            // A quote opens a quoted field only as the field's first character; a quote later in a
            // field is kept as plain text.
            if (i < text.size() && text[i] == '"') {
                const long quoteLine = line;
                ++i;
                for (;;) {
                    // The error names the line where the quote opened, not the end of the text.
                    if (i >= text.size()) throw ImportError(file + ": line " + std::to_string(quoteLine) + ": quoted field never closed");
                    const char c = text[i++];
                    if (c == '"') {
                        // Inside quotes, a doubled quote stands for one quote: "a""b" gives a"b.
                        if (i < text.size() && text[i] == '"') {
                            field.push_back('"');
                            ++i;
                        } else {
                            break;
                        }
                    } else {
                        // Line ends inside a quoted field are counted so that later rows keep
                        // their true line numbers.
                        if (c == '\n') ++line;
                        field.push_back(c);
                    }
                }
                // Anything between the closing quote and the separator is kept as written.
            }
            // Text after a closing quote, or a whole unquoted field, runs up to the next
            // separator: "ab"cd gives abcd.
            const std::size_t from = i;
            while (i < text.size() && !isSeparator(text[i])) ++i;
            field.append(text, from, i - from);
            // A last record with no final line end ends at the end of the text.
            if (i >= text.size()) {
                endOfRecord = true;
            } else if (text[i] == ',') {
                ++i;
            } else {
                // CRLF is consumed as one line end and counts one line.
                if (text[i] == '\r') ++i;
                if (i < text.size() && text[i] == '\n') ++i;
                ++line;
                endOfRecord = true;
            }
        }
        // A record of one whitespace-only field is a blank line; it is skipped and never becomes
        // the header. A record of several empty fields, such as ",", is kept.
        const bool blank = used == 1 && trimmed(fields[0]).empty();
        if (blank) continue;
        if (!haveHeader) {
            // The header strings are moved out of the reused slots, which nextField clears before
            // their next use.
            table.header.assign(std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.begin() + static_cast<std::ptrdiff_t>(used)));
            haveHeader = true;
            // About one row a line, each as wide as the header.
            const std::size_t lines = static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), '\n')) + 1;
            table.rows.reserve(lines);
            table.fields.reserve(lines * used);
        } else {
            // Rows keep their own field count, which may differ from the header's; value covers
            // short rows.
            table.rows.push_back({start, table.fields.size(), used});
            for (std::size_t k = 0; k < used; ++k) table.fields.push_back(std::move(fields[k]));
        }
    }
    // Text holding only blank lines or a byte-order mark counts as empty.
    if (!haveHeader) throw ImportError(file + ": empty file");
    return table;
}

CsvTable readCsvFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw ImportError(path + ": cannot read");
    // The stream was opened at its end (ios::ate), so tellg gives the size.
    const std::streamoff size = in.tellg();
    std::string text;
    if (size > 0) {
        text.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(text.data(), size);
        // The string is cut to the bytes actually read in case the file is shorter than the
        // reported size.
        text.resize(static_cast<std::size_t>(in.gcount()));
    } else if (size < 0) { // not a regular file (a pipe): read to its end
        // Clears the failure left by tellg before reading the stream to its end.
        in.clear();
        std::ostringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }
    if (in.bad()) throw ImportError(path + ": cannot read");
    return parseCsv(text, path);
}

// A results table: a CSV file, or a zip holding exactly one CSV file (MEDSL publishes them so).
CsvTable readResultsTable(const std::string &path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The extension is compared without letter case; any other path is read as a plain CSV file.
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".zip") != 0) return readCsvFile(path);
    ensureGdal();
    // The /vsizip/ prefix makes GDAL's file functions read entries inside the zip.
    const std::string zip = "/vsizip/" + path;
    char **entries = VSIReadDirRecursive(zip.c_str());
    std::vector<std::string> csvs;
    for (char **e = entries; e != nullptr && *e != nullptr; ++e) {
        std::string name = *e;
        std::string l = name;
        std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Files ending in .tab are taken along with .csv files; paths containing __macosx in any
        // case are skipped.
        if ((l.size() > 4 && l.compare(l.size() - 4, 4, ".csv") == 0) || (l.size() > 4 && l.compare(l.size() - 4, 4, ".tab") == 0)) {
            if (l.find("__macosx") == std::string::npos) csvs.push_back(name);
        }
    }
    CSLDestroy(entries);
    if (csvs.empty()) throw ImportError(path + ": " + unreadableReason(path, "the zip holds no .csv file"));
    if (csvs.size() > 1) {
        std::string list;
        for (const std::string &c : csvs) list += (list.empty() ? "" : ", ") + c;
        throw ImportError(path + ": the zip holds several CSV files (" + list + "); unpack the one to import");
    }
    VSILFILE *file = VSIFOpenL((zip + "/" + csvs.front()).c_str(), "rb");
    if (file == nullptr) throw ImportError(path + ": cannot read " + csvs.front() + " in the zip");
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        // A read shorter than the buffer ends the loop, at the end of the entry or on a read
        // failure.
        const std::size_t n = VSIFReadL(buffer, 1, sizeof buffer, file);
        text.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    VSIFCloseL(file);
    // The table's file is named after the entry inside the zip, so parse errors point there.
    return parseCsv(text, path + "/" + csvs.front());
}

} // namespace ballotra::importer
