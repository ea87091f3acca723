// db/demo-signals.sql against the schema and against the simulator's flotation panel: every
// signal is read where the simulator keeps it and calibrates to a plausible plant value.

#include "PanelSimProcess.h"
#include "TestDatabase.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <modbus.h>
#include <set>
#include <sstream>

using orvex::test::PanelSimProcess;
using orvex::test::TestDatabase;

namespace {

// Splits a result row at each '|'. A trailing '|' adds no empty last field, because getline stops
// at the end of the stream, and an empty row gives an empty vector.
std::vector<std::string> split(const std::string& row)
{
    std::vector<std::string> fields;
    std::stringstream stream(row);
    for (std::string f; std::getline(stream, f, '|');)
        fields.push_back(f);
    return fields;
}

// SetUp checks the test database with ORVEX_REQUIRE_DATABASE, then runs the demo script, so every
// test starts with the script's rows in place.
class DemoSignalsTest : public ::testing::Test {
protected:
    TestDatabase db{"sim_signals"};
    void SetUp() override
    {
        ORVEX_REQUIRE_DATABASE(db);
        load();
    }
    // Runs the script's statements in order and fails the test if the script yields none. The
    // second test calls it again to show that a rerun adds nothing.
    void load()
    {
        const auto list = orvex::test::ScriptStatements(orvex::test::SourceDir() + "/db/demo-signals.sql");
        ASSERT_FALSE(list.empty());
        for (const auto& sql : list)
            db.Exec(sql);
    }
    // Column names of a table, taken from the first field of each "show fields" row. RecMoment is
    // left out so the set can be compared with signal names.
    std::set<std::string> columns(const std::string& table)
    {
        std::set<std::string> names;
        for (const auto& row : db.Rows("show fields from " + table))
            names.insert(split(row).at(0));
        names.erase("RecMoment");
        return names;
    }
};

// Names starting with "_" (write channels) or "KD" (coefficients) are not recorded. All the other
// names must equal the columns of both tables, with none extra and none missing.
TEST_F(DemoSignalsTest, RecordedSignalsAreTheColumnsOfTheFlotationTables)
{
    std::set<std::string> recorded;
    for (const auto& name : db.Rows("select SignalName from `signal`"))
        if (!name.starts_with("_") && !name.starts_with("KD"))
            recorded.insert(name);
    EXPECT_EQ(recorded, columns("paf_data"));
    EXPECT_EQ(recorded, columns("last_state"));
}

TEST_F(DemoSignalsTest, ChannelsAndCoefficientsAsTheServiceExpects)
{
    // Rows are keyed by SignalName, so a duplicate name would overwrite an earlier row and leave
    // the map smaller.
    std::map<std::string, std::vector<std::string>> rows;
    for (const auto& row : db.Rows("select * from `signal`")) {
        const auto fields = split(row);
        rows[fields.at(0)] = fields;
    }
    ASSERT_LE(rows.size(), 90u) << "the poll cycle reads at most 90 signals";
    // For each set-point, the "_" write channel with its name swapped in must equal the read row
    // field for field. Field 5 must be "1", the float flag.
    for (const auto* base : {"ZRRS1", "ZRRS2", "ZRRP1", "ZRRP2"}) {
        SCOPED_TRACE(base);
        ASSERT_TRUE(rows.count(base));
        EXPECT_EQ(rows[base][5], "1") << "set-points are floats";
        auto channel = rows.at(std::string("_") + base);
        channel[0] = base;
        EXPECT_EQ(channel, rows[base]) << "the write channel addresses the same registers";
    }
    // Fields follow the `signal` column order: name, DevNum, BlockNum, PropNum, Addr and then
    // three zeros. With BlockNum 29, Addr is PropNum + 29 * 256, for example 2 + 7424 = 7426 for
    // KDR1.
    struct Coefficient {
        const char* name;
        const char* dev;
        const char* prop;
        const char* addr;
    } coefficients[] = {
        {"KDR1", "1", "2", "7426"}, {"KDR2", "2", "2", "7426"}, {"KDP1", "1", "3", "7427"}, {"KDP2", "2", "3", "7427"}};
    for (const auto& c : coefficients) {
        for (const auto& name : {std::string(c.name), std::string("_") + c.name}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(rows.count(name));
            EXPECT_EQ(rows[name], (std::vector<std::string>{name, c.dev, "29", c.prop, c.addr, "0", "0", "0"}));
        }
    }
    // Every row, channels included, needs at least two paf_data calibration points, since
    // calibrate draws its line through the first and last.
    for (const auto& [name, fields] : rows)
        EXPECT_GE(std::stoll(*db.Scalar("select count(*) from kalibr where ObjectName='paf_data' and SignalName='" +
                                        name + "'")),
                  2)
            << name;

    // The counts must not change when the script runs a second time, so it must not duplicate
    // rows.
    const long long signalsBefore = db.Count("signal");
    const long long pointsBefore = db.Count("kalibr");
    load();
    EXPECT_EQ(db.Count("signal"), signalsBefore) << "loading again changes nothing";
    EXPECT_EQ(db.Count("kalibr"), pointsBefore);
}

// The signal page stores a row's Addr as PropNum + BlockNum * 256: a demo row that broke the
// rule would move to another register as soon as the operator ticked one of its boxes. No two
// signals of a slave share a register, except a write channel with its read-back.
TEST_F(DemoSignalsTest, AddressesFollowTheSignalPageRuleAndDoNotOverlap)
{
    std::map<std::pair<int, int>, std::string> owner; // (slave, register) -> signal
    for (const auto& row : db.Rows("select SignalName, DevNum, BlockNum, PropNum, Addr, Kind from `signal`")) {
        const auto f = split(row);
        const std::string& name = f.at(0);
        SCOPED_TRACE(name);
        const int addr = std::stoi(f.at(4));
        EXPECT_EQ(addr, std::stoi(f.at(3)) + std::stoi(f.at(2)) * 256);
        // Write channels skip the overlap check because they share their read-back's registers.
        if (name.starts_with("_"))
            continue;
        // A row with a non-zero Kind claims two registers, addr and addr + 1, and any other row
        // claims one.
        for (int r = addr; r < addr + (f.at(5) != "0" ? 2 : 1); ++r) {
            // emplace fails when the (slave, register) pair already has an owner, and it->second
            // then names that signal.
            const auto [it, fresh] = owner.emplace(std::pair{std::stoi(f.at(1)), r}, name);
            EXPECT_TRUE(fresh) << "register " << r << " also holds " << it->second;
        }
    }
}

// Linear through the first and last calibration point, enough for the two-point tables here.
double calibrate(double raw, const std::vector<std::pair<double, double>>& points)
{
    // points needs at least one entry, and the first and last AVal must differ. For example, with
    // (0, 0) and (1000, 100), a raw 500 gives 0 + 500 * 100 / 1000 = 50.
    const auto& [a0, f0] = points.front();
    const auto& [a1, f1] = points.back();
    return f0 + (raw - a0) * (f1 - f0) / (a1 - a0);
}

TEST_F(DemoSignalsTest, EverySignalReadsAPlausibleValueFromTheSimulator)
{
    // The simulator serves only the puf panel, and libmodbus opens its link as RTU at 19200 baud,
    // 8N1.
    PanelSimProcess sim({"--panels", "puf"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    modbus_t* ctx = modbus_new_rtu(sim.link("puf").c_str(), 19200, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0);

    // Engineering ranges the simulated plant stays in (lowest, highest), by signal name.
    const std::map<std::string, std::pair<double, double>> plausible{
        {"RVF", {500, 700}},  {"RGF", {80, 100}}, {"TRRS", {30, 50}},  {"TRRP", {15, 25}},
        {"F1R", {0, 0}},      {"F1A", {1, 1}},    {"F2R", {0, 1}},     {"F2A", {0, 1}},
        {"DSF", {1, 1}},      {"DPF", {1, 1}},    {"ZRRS", {40, 40}},  {"ZRRP", {20, 20}},
        {"RVOF", {600, 800}}, {"PVOF", {50, 70}}, {"KDR", {120, 120}}, {"KDP", {45, 45}},
    };
    for (const auto& row : db.Rows("select SignalName, DevNum, Addr, Kind from `signal`")) {
        const auto f = split(row);
        const std::string& name = f.at(0);
        if (name.starts_with("_"))
            continue;
        SCOPED_TRACE(name);
        const bool isFloat = f.at(3) != "0";
        uint16_t regs[2] = {};
        modbus_set_slave(ctx, std::stoi(f.at(1)));
        ASSERT_EQ(modbus_read_registers(ctx, std::stoi(f.at(2)), isFloat ? 2 : 1, regs), isFloat ? 2 : 1)
            << modbus_strerror(errno);
        // The first register is the float's high word, so {0x4220, 0x0000} gives 40.0f. An integer
        // signal uses the first register as read.
        const double raw = isFloat ? std::bit_cast<float>((uint32_t(regs[0]) << 16) | regs[1]) : regs[0];
        std::vector<std::pair<double, double>> points;
        // Ordered by AVal, so front() and back() hold the lowest and highest raw points.
        for (const auto& p : db.Rows("select AVal, FVal from kalibr where ObjectName='paf_data' and SignalName='" +
                                     name + "' order by AVal")) {
            const auto pf = split(p);
            points.emplace_back(std::stod(pf.at(0)), std::stod(pf.at(1)));
        }
        // Set-points are recorded as read; everything else through its calibration.
        const double value = name.starts_with("Z") ? raw : calibrate(raw, points);
        // A name matching several keys takes the longest one, so a longer prefix overrides a
        // shorter one.
        auto range = plausible.end();
        for (auto it = plausible.begin(); it != plausible.end(); ++it)
            if (name.starts_with(it->first) && (range == plausible.end() || it->first.size() > range->first.size()))
                range = it;
        ASSERT_NE(range, plausible.end()) << "no range for this signal";
        EXPECT_GE(value, range->second.first);
        EXPECT_LE(value, range->second.second);
    }
    modbus_close(ctx);
    modbus_free(ctx);
}

} // namespace
