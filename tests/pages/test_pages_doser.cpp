// The doser coefficient page's read and write against the flotation controller's own poll
// thread with a libmodbus slave as the panel. The page waits on a fake clock so that a 7-second
// time-out costs about three and a half real seconds; the poll thread runs in real time.

#include "DoserPanel.h"
#include "Eventlog.h"
#include "FakeServiceContext.h"
#include "ModbusSlave.h"
#include "Puf_ctrl.h"
#include "RecordingNotifier.h"

#include "WaitFor.h"
#include "PufSignalSets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace orvex;
using namespace orvex::test;
using namespace std::chrono_literals;

namespace {

LoadedSignalSet CoefficientSet(const char* lastReadName = "KDP2")
{
    const std::pair<const char*, uint16_t> defs[] = {{"RVF1", 50},  {"KDR1", 40},       {"KDR2", 42},
                                                     {"KDP1", 44},  {lastReadName, 46}, {"_KDR1", 40},
                                                     {"_KDR2", 42}, {"_KDP1", 44},      {"_KDP2", 46}};
    std::vector<TestSignal> signals;
    for (const auto& [name, address] : defs)
        signals.push_back({name, address, 1, 1, 1});
    return MakeSignalSet(signals);
}

class Doser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(slave.Ready());
        puf.SetPortName(slave.Path());
        context.Answer("select count(*) Rez from control_vector", "0");
    }
    void TearDown() override { puf.StopReceive(); }

    void Start(LoadedSignalSet set = CoefficientSet())
    {
        puf.SetSignalSet(std::move(set));
        ASSERT_TRUE(puf.StartReceive());
        ASSERT_TRUE(WaitFor([&] { return puf.Running.load(); }));
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& m : notifier.Messages())
            texts.push_back(m.caption + ": " + m.text);
        return texts;
    }

    // Journal rows of the doser page (the controller journals its sections too).
    std::vector<FakeServiceContext::LogRecord> DoserLog()
    {
        std::vector<FakeServiceContext::LogRecord> rows;
        for (const auto& row : context.Logs())
            if (row.kind == "Настройка дозаторов")
                rows.push_back(row);
        return rows;
    }

    // Elapsed seconds of the page's wait, on its own clock.
    double WaitedSeconds() const { return (pageClock.TickMs() - startTick) / 1000.0; }

    ModbusSlave slave;
    FakeServiceContext context;
    RecordingNotifier notifier;
    TPUF_control puf{context, "puf.INI"};
    FakeClock pageClock;
    const int64_t startTick = pageClock.TickMs();
    std::atomic<bool> closing{false};
    std::function<void()> duringWait;
    int questions = 0;
    bool answerYes = true;
    DoserPanel panel{pageClock, closing,
                     DoserPanel::Hooks{[this](int ms) {
                                           pageClock.AdvanceMs(ms);
                                           // a copy: the hook may replace itself
                                           if (auto hook = duringWait)
                                               hook();
                                           std::this_thread::sleep_for(50ms);
                                       },
                                       [this](const std::string& question) {
                                           ++questions;
                                           EXPECT_EQ(question, "Вы действительно хотите изменить коэффициенты\r\n"
                                                               "производительности дозаторов?");
                                           return answerYes;
                                       }}};
    DoserPanel::Cells cells{"120", "130", "45.5", "50"};
};

TEST_F(Doser, ReadFillsTheCellsFromThePanel)
{
    slave.SetFloat(40, 120);
    slave.SetFloat(42, 1234.5f);
    slave.SetFloat(44, 45.5f);
    slave.SetFloat(46, 0);
    Start();
    DoserPanel::Cells shown;
    ASSERT_TRUE(panel.But_KD_ReadClick(&puf, shown));
    EXPECT_EQ(shown, (DoserPanel::Cells{"120.00", "1 234.50", "45.50", "0.00"}));
    EXPECT_EQ(Texts(), std::vector<std::string>{"Отчет: Текущие коэффициенты прочитаны."});
    EXPECT_FALSE(puf.ReadKD);
}

TEST_F(Doser, MissingCoefficientReadsAsMinusOne)
{
    slave.SetFloat(40, 7);
    Start(CoefficientSet("KDX9"));
    DoserPanel::Cells shown;
    ASSERT_TRUE(panel.But_KD_ReadClick(&puf, shown));
    EXPECT_EQ(shown[0], "7.00");
    EXPECT_EQ(shown[3], "-1.00");
}

TEST_F(Doser, ReadRefusedWithoutControllerOrWhileStoppedAndSetsNoFlag)
{
    DoserPanel::Cells shown{"a", "b", "c", "d"};
    EXPECT_FALSE(panel.But_KD_ReadClick(nullptr, shown));
    EXPECT_FALSE(panel.But_KD_ReadClick(&puf, shown));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Ошибка: Сейчас невозможно прочитать коэффициенты.",
                                                 "Ошибка: Контроль ПУФ остановлен."}));
    EXPECT_FALSE(puf.ReadKD);
    EXPECT_EQ(WaitedSeconds(), 0);
    EXPECT_EQ(shown[0], "a");
}

TEST_F(Doser, SecondPressDuringTheWaitIsRefused)
{
    // Slow replies: the first read is surely still under way when the second press comes.
    ModbusSlave::Faults slow;
    slow.delayMs = 150;
    slave.SetFaults(slow);
    Start();
    DoserPanel::Cells first;
    DoserPanel::Cells second{"x", "x", "x", "x"};
    bool secondResult = true;
    duringWait = [&] {
        duringWait = nullptr;
        secondResult = panel.But_KD_ReadClick(&puf, second);
    };
    EXPECT_TRUE(panel.But_KD_ReadClick(&puf, first));
    EXPECT_FALSE(secondResult);
    EXPECT_EQ(second[0], "x");
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"Ошибка: Команда уже выполняется.", "Отчет: Текущие коэффициенты прочитаны."}));
}

TEST_F(Doser, ControllerThatNeverTakesTheRequestTimesOutAndClearsTheFlag)
{
    // running, but its signal set never loaded: it does not cycle
    ASSERT_TRUE(puf.StartReceive());
    ASSERT_TRUE(WaitFor([&] { return puf.Running.load(); }));
    DoserPanel::Cells shown{"a", "b", "c", "d"};
    EXPECT_FALSE(panel.But_KD_ReadClick(&puf, shown));
    EXPECT_GE(WaitedSeconds(), 7.0);
    EXPECT_LT(WaitedSeconds(), 7.2);
    EXPECT_FALSE(puf.ReadKD);
    EXPECT_EQ(shown[0], "a");
    EXPECT_EQ(Texts(), std::vector<std::string>{"Ошибка: Невозможно выполнить команду."});
}

TEST_F(Doser, SilentPanelTimesOutAndTheNextReadIsPossible)
{
    // Every read of a silent panel takes its full time-out, so a cycle over a dozen signals
    // outlasts the page's 7 seconds before it reaches the coefficients.
    LoadedSignalSet set;
    for (int i = 0; i < 12; ++i) {
        TSignalSet s;
        s.SignalName = "S" + std::to_string(i);
        s.DevNum = 1;
        s.Addr = static_cast<uint16_t>(100 + i);
        set.names.push_back(s.SignalName);
        set.signals.push_back(s);
    }
    LoadedSignalSet coefficients = CoefficientSet();
    set.names.insert(set.names.end(), coefficients.names.begin(), coefficients.names.end());
    set.signals.insert(set.signals.end(), coefficients.signals.begin(), coefficients.signals.end());
    slave.SetSilent(true);
    Start(std::move(set));
    DoserPanel::Cells shown{"a", "b", "c", "d"};
    EXPECT_FALSE(panel.But_KD_ReadClick(&puf, shown));
    EXPECT_GE(WaitedSeconds(), 7.0);
    EXPECT_FALSE(puf.ReadKD);
    EXPECT_EQ(shown[0], "a");
    EXPECT_EQ(Texts(), std::vector<std::string>{"Ошибка: Невозможно выполнить команду."});

    // the panel answers again: the next attempt goes through
    slave.SetSilent(false);
    slave.SetFloat(40, 3);
    notifier.Clear();
    ASSERT_TRUE(panel.But_KD_ReadClick(&puf, shown));
    EXPECT_EQ(shown[0], "3.00");
}

TEST_F(Doser, WriteToAStoppedControllerTimesOutWithoutJournal)
{
    puf.SetSignalSet(CoefficientSet());
    EXPECT_FALSE(panel.But_KD_WriteClick(&puf, cells, context));
    EXPECT_GE(WaitedSeconds(), 7.0);
    EXPECT_FALSE(puf.WriteKD);
    EXPECT_TRUE(context.Logs().empty());
    EXPECT_EQ(Texts(), std::vector<std::string>{"Ошибка: Невозможно выполнить команду."});
    // the values were stored for the poll thread before the wait
    EXPECT_EQ(puf.GetValue("HARD_WR", "_KDP1"), 45.5);
}

TEST_F(Doser, SuccessfulWriteReachesThePanelAndTheJournal)
{
    Start();
    cells[1] = " 130,0 ";
    ASSERT_TRUE(panel.But_KD_WriteClick(&puf, cells, context));
    EXPECT_EQ(slave.Float(40), 120.0f);
    EXPECT_EQ(slave.Float(42), 130.0f);
    EXPECT_EQ(slave.Float(44), 45.5f);
    EXPECT_EQ(slave.Float(46), 50.0f);
    const auto log = DoserLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "KDR1=120.00, KDR2=130.00, KDP1=45.50, KDP2=50.00, ");
    EXPECT_EQ(log[0].kind, "Настройка дозаторов");
    EXPECT_EQ(log[0].section, 0);
    EXPECT_EQ(log[0].object, "puf_data");
    EXPECT_EQ(Texts(), std::vector<std::string>{"Отчет: Новые коэффициенты записаны."});
    EXPECT_EQ(questions, 1);
}

// The page may store coefficients the moment the controller is started, before its thread has
// opened the port: the thread's start must not replace them by zeros that then go to the panel.
TEST_F(Doser, WriteClickedAsThePollThreadStartsSendsTheCellsValues)
{
    puf.SetSignalSet(CoefficientSet());
    ASSERT_TRUE(puf.StartReceive());
    ASSERT_TRUE(panel.But_KD_WriteClick(&puf, cells, context));
    EXPECT_EQ(slave.Float(40), 120.0f);
    EXPECT_EQ(slave.Float(42), 130.0f);
    EXPECT_EQ(slave.Float(44), 45.5f);
    EXPECT_EQ(slave.Float(46), 50.0f);
}

TEST_F(Doser, WriteThePanelDoesNotAnswerIsNoSuccess)
{
    // reads answered, the write of one coefficient goes to an address nobody answers
    LoadedSignalSet set = CoefficientSet();
    set.signals[7].DevNum = 7;
    ASSERT_EQ(set.names[7], "_KDP1");
    Start(set);
    EXPECT_FALSE(panel.But_KD_WriteClick(&puf, cells, context));
    EXPECT_FALSE(puf.WriteKD);
    EXPECT_TRUE(DoserLog().empty());
    EXPECT_EQ(Texts(), std::vector<std::string>{"Ошибка: Невозможно выполнить команду."});
}

// A coefficient a 32-bit float cannot hold would reach the panel as infinity: the write fails
// as one the panel did not take, with an event naming the value.
TEST_F(Doser, CoefficientBeyondTheFloatRangeIsNotWritten)
{
    Start();
    TEventFIFO_Rec event;
    while (EventFIFO().Get(event)) {
    }
    cells[2] = "1e39";
    EXPECT_FALSE(panel.But_KD_WriteClick(&puf, cells, context));
    EXPECT_EQ(slave.Writes(44), 0);
    EXPECT_EQ(slave.Float(42), 130.0f);
    EXPECT_TRUE(DoserLog().empty());
    EXPECT_EQ(Texts(), std::vector<std::string>{"Ошибка: Невозможно выполнить команду."});
    bool named = false;
    while (EventFIFO().Get(event))
        named = named || event.text == "Значение 1E39 для _KDP1 вне диапазона панели: не записано.";
    EXPECT_TRUE(named);
}

TEST_F(Doser, WriteRefusals)
{
    answerYes = false;
    EXPECT_FALSE(panel.But_KD_WriteClick(&puf, cells, context));
    EXPECT_TRUE(Texts().empty());
    answerYes = true;
    EXPECT_FALSE(panel.But_KD_WriteClick(nullptr, cells, context));

    puf.SetSignalSet(CoefficientSet());
    for (const char* bad : {"12a", "", "nan", "1e999", "--1"}) {
        cells[2] = bad;
        EXPECT_FALSE(panel.But_KD_WriteClick(&puf, cells, context)) << bad;
    }
    EXPECT_EQ(puf.GetValue("HARD_WR", "_KDR1"), 0);
    EXPECT_FALSE(puf.WriteKD);

    puf.WriteKD = true;
    cells[2] = "1";
    EXPECT_FALSE(panel.But_KD_WriteClick(&puf, cells, context));
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[0], "Ошибка: Сейчас невозможно изменить коэффициенты.");
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(texts[i], "Ошибка: Один или несколько коэффициентов указаны неправильно.");
    EXPECT_EQ(texts[6], "Ошибка: Выполнение предыдущей команды не завершено.");
    EXPECT_EQ(WaitedSeconds(), 0);
    EXPECT_TRUE(context.Logs().empty());
}

TEST_F(Doser, ClosingServiceEndsTheWaitAtOnce)
{
    puf.SetSignalSet(CoefficientSet());
    duringWait = [&] { closing = true; };
    EXPECT_FALSE(panel.But_KD_WriteClick(&puf, cells, context));
    EXPECT_LT(WaitedSeconds(), 0.5);
    EXPECT_FALSE(puf.WriteKD);
    EXPECT_TRUE(Texts().empty());
    EXPECT_TRUE(context.Logs().empty());
}

TEST(DoserJournal, TextOfAWrite)
{
    EXPECT_EQ(DoserPanel::JournalText({120, 130, 45.5, 50}), "KDR1=120.00, KDR2=130.00, KDP1=45.50, KDP2=50.00, ");
    EXPECT_EQ(DoserPanel::JournalText({1234567, -1, 0.25, 0}), "KDR1=1 234 567.00, KDR2=-1.00, KDP1=0.25, KDP2=0.00, ");
}

} // namespace
