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
        if (folded(header[i]) == wanted) return static_cast<int>(i);
    }
    return -1;
}

int CsvTable::requireColumn(const std::string &name) const {
    const int index = columnIndex(name);
    if (index < 0) throw ImportError(file + ": line 1: no column \"" + name + "\"");
    return index;
}

const std::string &CsvTable::value(const Row &row, int column) {
    static const std::string empty;
    return column >= 0 && static_cast<std::size_t>(column) < row.values.size() ? row.values[static_cast<std::size_t>(column)] : empty;
}

CsvTable parseCsv(const std::string &text, const std::string &file) {
    CsvTable table;
    table.file = file;
    std::size_t i = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    long line = 1;
    std::vector<std::vector<std::string>> records;
    std::vector<long> startLines;
    while (i < text.size()) {
        std::vector<std::string> fields;
        const long start = line;
        std::string field;
        bool endOfRecord = false;
        while (!endOfRecord) {
            field.clear();
            if (i < text.size() && text[i] == '"') {
                const long quoteLine = line;
                ++i;
                for (;;) {
                    if (i >= text.size()) throw ImportError(file + ": line " + std::to_string(quoteLine) + ": quoted field never closed");
                    const char c = text[i++];
                    if (c == '"') {
                        if (i < text.size() && text[i] == '"') {
                            field.push_back('"');
                            ++i;
                        } else {
                            break;
                        }
                    } else {
                        if (c == '\n') ++line;
                        field.push_back(c);
                    }
                }
                // Anything between the closing quote and the separator is kept as written.
                while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') field.push_back(text[i++]);
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') field.push_back(text[i++]);
            }
            fields.push_back(field);
            if (i >= text.size()) {
                endOfRecord = true;
            } else if (text[i] == ',') {
                ++i;
            } else {
                if (text[i] == '\r') ++i;
                if (i < text.size() && text[i] == '\n') ++i;
                ++line;
                endOfRecord = true;
            }
        }
        const bool blank = fields.size() == 1 && trimmed(fields[0]).empty();
        if (!blank) {
            records.push_back(std::move(fields));
            startLines.push_back(start);
        }
    }
    if (records.empty()) throw ImportError(file + ": empty file");
    table.header = std::move(records.front());
    for (std::size_t r = 1; r < records.size(); ++r) table.rows.push_back({startLines[r], std::move(records[r])});
    return table;
}

CsvTable readCsvFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError(path + ": cannot read");
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw ImportError(path + ": cannot read");
    return parseCsv(buffer.str(), path);
}

// A results table: a CSV file, or a zip holding exactly one CSV file (MEDSL publishes them so).
CsvTable readResultsTable(const std::string &path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".zip") != 0) return readCsvFile(path);
    ensureGdal();
    const std::string zip = "/vsizip/" + path;
    char **entries = VSIReadDirRecursive(zip.c_str());
    std::vector<std::string> csvs;
    for (char **e = entries; e != nullptr && *e != nullptr; ++e) {
        std::string name = *e;
        std::string l = name;
        std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
        const std::size_t n = VSIFReadL(buffer, 1, sizeof buffer, file);
        text.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    VSIFCloseL(file);
    return parseCsv(text, path + "/" + csvs.front());
}

} // namespace ballotra::importer
