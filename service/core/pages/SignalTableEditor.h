#pragma once
// The signal set page without its window: the rows of table `signal` as an editable table.
// Every stored row goes to the database at once; a refused store is reported to the operator
// and the row shows the stored values again.
//
// Threads: main thread only (the work connection).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

class Database;

class SignalTableEditor {
public:
    enum Column { SignalName = 0, DevNum, BlockNum, PropNum, Addr, Kind, InverseBytes, InverseWords, ColumnCount };

    struct Row {
        std::string SignalName;
        std::array<std::optional<int32_t>, ColumnCount> Numbers{}; // by Column; SignalName unused
    };

    explicit SignalTableEditor(Database& work) : work_(work) {}

    // (Re)reads the whole table ordered by name. False (with the rows as before) on failure.
    bool Open();
    bool IsOpen() const { return open_; }
    const std::vector<Row>& Rows() const { return rows_; }

    // Stores one edited cell: a name of Latin letters, digits and "_" or a 16-bit integer
    // ("" for NULL); Addr follows as PropNum + BlockNum × 256. False with error (for the
    // operator) when refused or when the database refused the row; the row is then unchanged.
    bool SetCell(int row, Column column, const std::string& text, std::string& error);

    static const char* Heading(Column column);

private:
    bool Store(const Row& before, const Row& after, std::string& error);

    Database& work_;
    bool open_ = false;
    std::vector<Row> rows_;
};

} // namespace orvex
