// The frame monitor window over lines written by real links (the Modbus master against
// libmodbus, the ASCII link against a scripted panel): the live list, its pause, the filters by
// outcome and by signal, the text view with the ASCII checksum checked, the counters and the
// reply-time figures. With ORVEX_SCREENSHOT_DIR set it saves the window as the README's picture.

#include "Asciilink.h"
#include "FrameMonitorWindow.h"
#include "Modbusio.h"
#include "ModbusSlave.h"
#include "PtyLine.h"
#include "ScriptedPanel.h"
#include "ServiceApplication.h"
#include "TestMain.h"
#include "WindowPicture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <cmath>

using namespace orvex;
using test::ModbusSlave;
using test::PanelAnswer;
using test::PtyLine;
using test::ScriptedPanel;

namespace {

// With 200 registers, the read of register 350 below falls outside the slave's range.
constexpr int kRegisterCount = 200;
const char* const kSignals[] = {"RVF1", "RGF1", "TPF1", "LVF1"};

// The flotation line: a few cycles of four signals read as the controller reads them, values
// noted as it notes them, then one exchange of each fault.
void PollFlotation(FrameRing& ring, int cycles)
{
    PtyLine line;
    // The slave answers as unit 1 on the pty's master side, and the bus opens the pty's link side.
    ModbusSlave slave(line.MasterFd(), {1}, kRegisterCount);
    TModBUS bus;
    bus.SetFrameRing(&ring);
    bus.PortName = line.LinkPath();
    ASSERT_TRUE(bus.Connect(19200));
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (int s = 0; s < 4; ++s) {
            const auto reg = static_cast<uint16_t>(100 + s);
            // The raw value differs by signal and cycle: for signal 2 in cycle 3 it is 1000 + 74 +
            // 39 = 1113.
            const auto raw = static_cast<uint16_t>(1000 + 37 * s + 13 * cycle);
            slave.SetRegister(1, reg, raw);
            int32_t value = 0;
            ASSERT_TRUE(bus.ReadWord(reg, value));
            // The note carries the raw word and one tenth of it, so 1000 is noted as 100.
            const FrameValue note = FrameValue::Make(kSignals[s], value, value / 10.0);
            // The note is attached to the frame that the read just produced.
            ring.Annotate(bus.LastFrame(), {&note, 1});
        }
    }
    int32_t value = 0;
    // Four fault exchanges follow, in order: bad checksum, stray bytes, exception and no answer.
    // The window test expects them as the last four exchanges.
    slave.SetFaults({.wrongCrc = true});
    bus.ReadWord(100, value);
    slave.SetFaults({.noiseBytes = 2});
    bus.ReadWord(100, value);
    slave.SetFaults({});
    // 150 + 200 = 350 lies past the 200 registers, so the slave answers with exception 02.
    bus.ReadWord(150 + kRegisterCount, value); // exception 02
    slave.SetFaults({.silent = true});
    bus.ReadWord(100, value);
}

std::string Reply(const std::string& data)
{
    // The checksum covers "0000" and the data only, not the leading "/A" or the closing CR.
    return "/A0000" + data + TAsciiLink::CalcCRC("0000" + data) + "\r";
}

class FrameMonitorWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rings_ = new LineRings;
        PollFlotation(rings_->Line(0), 10);
        PtyLine line;
        int answered = 0;
        ScriptedPanel panel(line.MasterFd(), [&answered](const std::string&) {
            // Every third reply carries a wrong checksum.
            std::string reply = Reply("04D2");
            // Of the 6 exchanges, the third and the sixth are spoiled. Flipping the last checksum
            // character (the one before CR) between '0' and '1' always changes it.
            if (++answered % 3 == 0)
                reply[reply.size() - 2] = reply[reply.size() - 2] == '0' ? '1' : '0';
            return PanelAnswer{reply};
        });
        TAsciiLink link;
        link.SetFrameRing(&rings_->Line(1));
        link.SetPortName(line.LinkPath());
        link.SetActive(true);
        std::array<int32_t, 1> values{};
        for (int i = 0; i < 6; ++i) {
            link.GetIntArray(10, 1, values, false);
            // Each exchange is left to finish before the next query, so the ring holds 6 whole
            // exchanges.
            panel.WaitIdle();
        }
    }
    static void TearDownTestSuite() { delete rings_; }

    static LineRings* rings_;
};

LineRings* FrameMonitorWindowTest::rings_ = nullptr;

QString Cell(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    // An empty cell yields an empty string instead of a null dereference.
    return item ? item->text() : QString();
}

TEST_F(FrameMonitorWindowTest, ListsEveryExchangeWithItsOutcomeValuesAndFigures)
{
    FrameMonitorWindow window(*rings_);
    // 44 exchanges, each shown as a request row and a reply row, give 88 rows.
    const int exchanges = 10 * 4 + 4;
    ASSERT_EQ(window.Held().size(), static_cast<size_t>(exchanges));
    EXPECT_EQ(window.GridFrames->rowCount(), 2 * exchanges);
    // A request row, then its reply row with the time, outcome and values.
    EXPECT_EQ(Cell(window.GridFrames, 0, FrameMonitorWindow::ColDirection), "→");
    // The bytes read as unit 1, function 03, register 0x0064 (100), count 1, followed by the CRC.
    EXPECT_EQ(Cell(window.GridFrames, 0, FrameMonitorWindow::ColBytes), "01 03 00 64 00 01 C5 D5");
    EXPECT_EQ(Cell(window.GridFrames, 1, FrameMonitorWindow::ColDirection), "←");
    EXPECT_EQ(Cell(window.GridFrames, 1, FrameMonitorWindow::ColOutcome), "хорошо");
    EXPECT_EQ(Cell(window.GridFrames, 1, FrameMonitorWindow::ColValues), "RVF1 1000 = 100");
    const int last = window.GridFrames->rowCount() - 1;
    // The last row is the reply row of the silent exchange, which has no reply time.
    EXPECT_EQ(Cell(window.GridFrames, last, FrameMonitorWindow::ColOutcome), "нет ответа");
    EXPECT_EQ(Cell(window.GridFrames, last, FrameMonitorWindow::ColReplyMs), "—");
    // Two rows above the end is the reply row of the exception exchange, which precedes the silent
    // one.
    EXPECT_EQ(Cell(window.GridFrames, last - 2, FrameMonitorWindow::ColOutcome),
              "исключение 02 (Illegal data address)");

    const FrameStats& stats = window.Stats();
    EXPECT_EQ(stats.counts[static_cast<size_t>(FrameOutcome::Good)], 40u);
    EXPECT_EQ(stats.counts[static_cast<size_t>(FrameOutcome::BadChecksum)], 1u);
    EXPECT_EQ(stats.counts[static_cast<size_t>(FrameOutcome::StrayBytes)], 1u);
    // Every exchange except the silent one has a reply time: 44 − 1 = 43.
    EXPECT_EQ(stats.timed, static_cast<uint64_t>(exchanges - 1));
    EXPECT_LE(stats.minUs, stats.medianUs);
    EXPECT_LE(stats.medianUs, stats.p99Us);
    EXPECT_LE(stats.p99Us, stats.maxUs);
    EXPECT_TRUE(window.LabelCounts->text().contains("хорошо: 40"));
    EXPECT_TRUE(window.LabelTimes->text().contains("медиана"));

    // Filters: one outcome; one signal (ignoring case).
    window.ComboOutcome->setCurrentIndex(1 + static_cast<int>(FrameOutcome::Exception));
    EXPECT_EQ(window.GridFrames->rowCount(), 2);
    window.ComboOutcome->setCurrentIndex(0);
    window.EditSignal->setText("tpf1");
    // TPF1 is read once per cycle, so 10 exchanges make 20 rows.
    EXPECT_EQ(window.GridFrames->rowCount(), 2 * 10);
    EXPECT_TRUE(Cell(window.GridFrames, 1, FrameMonitorWindow::ColValues).startsWith("TPF1 "));
    window.EditSignal->clear();
    EXPECT_EQ(window.GridFrames->rowCount(), 2 * exchanges);
}

TEST_F(FrameMonitorWindowTest, PauseHoldsTheListAndTheLiveExchangesFollowAfterIt)
{
    FrameMonitorWindow window(*rings_);
    const int rows = window.GridFrames->rowCount();
    FrameRing& ring = rings_->Line(0);
    FrameRecord record;
    record.outcome = FrameOutcome::ShortReply;
    window.CheckPause->setChecked(true);
    ring.Push(record);
    // While paused, a refresh leaves the list as it was, even though the ring has a new record.
    window.Refresh();
    EXPECT_EQ(window.GridFrames->rowCount(), rows);
    // Unpausing adds the held record at once, as a request row and a reply row.
    window.CheckPause->setChecked(false); // catches up at once
    EXPECT_EQ(window.GridFrames->rowCount(), rows + 2);
    EXPECT_EQ(Cell(window.GridFrames, rows + 1, FrameMonitorWindow::ColOutcome), "короткий ответ");
}

TEST_F(FrameMonitorWindowTest, TheAsciiLineAsTextShowsItsChecksumChecked)
{
    FrameMonitorWindow window(*rings_);
    window.ComboLine->setCurrentIndex(1);
    window.ComboView->setCurrentIndex(1);
    ASSERT_EQ(window.GridFrames->rowCount(), 12);
    const QString request = Cell(window.GridFrames, 0, FrameMonitorWindow::ColBytes);
    // 000A is the register 10 asked for, written in hex.
    EXPECT_TRUE(request.startsWith("/01RW000A01")) << request.toStdString();
    EXPECT_TRUE(request.contains("верна")) << request.toStdString();
    EXPECT_TRUE(Cell(window.GridFrames, 1, FrameMonitorWindow::ColBytes).contains("<CR>  [КС "));
    // Row 5 is the reply of the third exchange, the first one with a spoiled checksum.
    const QString spoiled = Cell(window.GridFrames, 5, FrameMonitorWindow::ColBytes);
    EXPECT_TRUE(spoiled.contains("должна")) << spoiled.toStdString();
    EXPECT_EQ(Cell(window.GridFrames, 5, FrameMonitorWindow::ColOutcome), "ошибка контрольной суммы");

    // The pictures are saved only when screenshots are wanted, once for each line in its own view.
    if (test::PicturesWanted()) {
        window.ComboLine->setCurrentIndex(0);
        window.ComboView->setCurrentIndex(0);
        window.show();
        ASSERT_TRUE(test::SaveWindowPicture(window, "service-frame-monitor"));
        window.ComboLine->setCurrentIndex(1);
        window.ComboView->setCurrentIndex(1);
        ASSERT_TRUE(test::SaveWindowPicture(window, "service-frame-monitor-ascii"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before any test builds a widget.
    orvex::ServiceApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return orvex::test::RunAllTests();
}
