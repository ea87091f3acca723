/*
 * Wires the service core, the ASCII links and each line's frame ring together, and carries out
 * what the window's buttons and timers ask of the six controllers. The constructor registers every
 * link with the core and attaches it to its line's ring. CreateControllers then builds the
 * controllers through a factory, loads their settings and gives the flotation controller its ring.
 * Status updates, the status file and the frame dumps read the controllers through Units(). Both
 * shutdown paths spool the command queue, stop the running controllers in kStopOrder, wait a
 * bounded time, drain and spool what is left, then save settings.
 */
#include "ServiceMain.h"

#include "DateTime.h"
#include "DayLog.h"
#include "FileWrite.h"
#include "FrameText.h"
#include "LinkEndpoint.h"
#include "Pkn_ctrl.h"
#include "ProgramPaths.h"
#include "Puf_ctrl.h"
#include "Pug_ctrl.h"
#include "Puo_ctrl.h"
#include "UserNotifier.h"
#include "Utils.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvex {

namespace {

const char* const kStatusFileName = "ORVEX_Service.prom";
const char* const kSystemShutdownLine = "--> Завершение работы перед выгрузкой Windows <---";
const char* const kClosingLine = "--> Закрытие программы <---";
const char* const kClosedLine = "--> Программа закрыта <---";
// Order of the ordered shutdown: the flotation panel first.
constexpr int kStopOrder[UNIT_COUNT] = {UNIT_PUF, UNIT_PUO1, UNIT_PUO2, UNIT_PUO3, UNIT_PUG, UNIT_PKN};

} // namespace

std::string ServiceMain::UnitIniName(int unitIndex)
{
    // unitIndex must lie in 0..UNIT_COUNT-1, because kPlantUnits is indexed without a check.
    return kPlantUnits[static_cast<size_t>(unitIndex)].SettingsFile;
}

UnitSlot ServiceMain::MakeUnit(int unitIndex, const std::string& iniFileName, ServiceCore& core)
{
    // Every index other than PUF, PUG and PKN gets a TPUO_control, so the three PUO objects share
    // one class and differ only by their settings file.
    switch (unitIndex) {
    case UNIT_PUF:
        return std::make_unique<TPUF_control>(core, iniFileName);
    case UNIT_PUG:
        return std::make_unique<TPUG_control>(core, iniFileName);
    case UNIT_PKN:
        return std::make_unique<TPKN_control>(core, iniFileName);
    default:
        return std::make_unique<TPUO_control>(core, iniFileName);
    }
}

ServiceMain::ServiceMain(const Clock& clock, std::string databaseName, std::string programFolder, TEventFIFO& events)
    : Core(clock, std::move(databaseName), std::move(programFolder), events)
{
    const std::vector<std::string> names = links_.Names();
    for (size_t i = 0; i < names.size(); ++i) {
        TAsciiLink* link = links_.Find(names[i]);
        Core.RegisterAsciiLink(names[i], link);
        // The links come in object index order after the flotation panel.
        link->SetFrameRing(&Frames.Line(static_cast<int>(i) + 1));
    }
}

// Poll threads use the core and the links: end them before either goes. Each controller
// joins its own thread; an idle one has nothing to wait for.
ServiceMain::~ServiceMain()
{
    for (UnitController* unit : Core.Units())
        if (unit != nullptr)
            unit->StopRequested = true;
    // The controllers are released inside the destructor body, while Core and links_ are still
    // alive. Members are destroyed only after the body, and the poll threads joined here still use
    // both of them.
    for (int i = 0; i < UNIT_COUNT; ++i)
        Core.SetUnit(i, nullptr);
    // closeLogged_ is set only by OrderedShutdown, so the closed line always follows a closing
    // line. A forced shutdown, or no shutdown at all, leaves none.
    if (closeLogged_)
        LogCloseStep(kClosedLine);
}

void ServiceMain::PutStartEvent()
{
    PutEventTo(Core.Events(), "--> Запуск программы <---", EK_SYSTEM);
}

void ServiceMain::LogServiceStart()
{
    Core.Add_log_record("Запуск службы приема", "", 0, "");
}

void ServiceMain::CreateControllers(const UnitFactory& factory)
{
    for (int i = 0; i < UNIT_COUNT; ++i) {
        // The factory gets the program folder joined with the unit's settings name. Each
        // controller loads its settings before the next one is created.
        Core.SetUnit(i, factory(i, Core.ProgramFolder() + UnitIniName(i), Core));
        Core.Unit(i)->LoadIni();
    }
    // Flotation() can be null when the factory made another type at the PUF index; only then does
    // the flotation controller go without a frame ring.
    if (TPUF_control* flotation = Flotation())
        flotation->Frames = &Frames.Line(UNIT_PUF);
}

std::vector<std::string> ServiceMain::WriteFrameDumps()
{
    std::vector<std::string> written;
    for (int i = 0; i < LineRings::kLineCount; ++i) {
        FrameRing& ring = Frames.Line(i);
        if (!ring.TakeFailureDump())
            continue;
        // The first failure is what the morning wants; a flapping line must not fill the disk.
        const int64_t now = Core.GetClock().TickMs();
        std::optional<int64_t>& last = lastFrameDump_[static_cast<size_t>(i)];
        // With a gap of 900000 ms, suppose a dump was written at tick 1000000. A failure at tick
        // 1500000 is skipped (500000 < 900000), and one at 1900000 is written. The tick is
        // recorded before writing, so a failed write also starts the gap.
        if (last && now - *last < kFrameDumpGapMs)
            continue;
        last = now;
        const std::string folder = Core.ProgramFolder() + "SYS_LOG/";
        std::error_code ignored;
        // A folder that cannot be created is not reported here; it shows up as ReplaceFile's
        // failure event below.
        std::filesystem::create_directories(folder, ignored);
        // The stamp is to the second and the line name is appended, so two lines failing in the
        // same second still get separate files.
        const std::string name =
            FormatDateTime("yyyy_mm_dd_hh_nn_ss", Core.GetClock().Now()) + "_" + ring.Line() + ".frames";
        const std::vector<FrameRecord> records = ring.Snapshot();
        std::string error;
        if (ReplaceFile(folder + name, FrameFileText(ring.Line(), records), 0644, false, error)) {
            PutEventTo(
                Core.Events(),
                ("Линия " + ring.Line() + ": обмен нарушен, последние обмены записаны в SYS_LOG/" + name).c_str(),
                EK_SYSTEM);
            // Only files that were written are returned, with their full paths; failures appear
            // only as events.
            written.push_back(folder + name);
        } else {
            PutEventTo(Core.Events(), ("Линия " + ring.Line() + ": обмены не записаны: " + error).c_str(), EK_SYSTEM);
        }
    }
    return written;
}

UnitController* ServiceMain::Unit(int unitIndex) const
{
    return Core.Unit(unitIndex);
}

TPUF_control* ServiceMain::Flotation() const
{
    return Core.Flotation();
}

UnitArray ServiceMain::Units() const
{
    // Slots stay null for units not yet created, for example before CreateControllers.
    UnitArray units{};
    for (int i = 0; i < UNIT_COUNT; ++i)
        units[static_cast<size_t>(i)] = Unit(i);
    return units;
}

void ServiceMain::ToggleUnit(int unitIndex)
{
    UnitController* unit = Unit(unitIndex);
    if (unit == nullptr)
        return;
    // The Running flag alone decides between the two actions.
    if (unit->Running)
        unit->StopReceive();
    else
        unit->StartReceive();
}

void ServiceMain::TimerBackWorkTimer(const std::function<void()>& hideWindow)
{
    BackWork::Actions actions;
    // hideWindow is captured by reference. That holds only while Sequence invokes the actions
    // during this call.
    actions.Hide = [this, &hideWindow] {
        PutEventTo(Core.Events(), "## Скрытый режим ##", EK_SYSTEM);
        if (hideWindow)
            hideWindow();
    };
    actions.Toggle = [this](int unitIndex) { ToggleUnit(unitIndex); };
    // Sequence decides, from the work connection and the AutoHide and AutoStart settings, when to
    // hide the window and which unit to toggle.
    Sequence.TimerBackWorkTimer(Core.WorkConnected(), Core.Settings().AutoHide, Core.Settings().AutoStart, actions);
}

void ServiceMain::RunGuarded(const char* failureText, const std::function<void()>& step)
{
    // Only std::exception is caught; anything else propagates to the timer's caller.
    try {
        step();
    } catch (const std::exception&) {
        PutEventTo(Core.Events(), failureText, EK_SYSTEM);
        Notifier().Beep();
    }
}

void ServiceMain::UpdateStatus(const StatusView& view)
{
    // The units and the time are taken once, so the image, the rows and the hint all see the same
    // second.
    const UnitArray units = Units();
    const TDateTime now = Core.GetClock().Now();
    RunGuarded("Ошибка в TimerUpdateTimer (2).", [&] {
        // Once TrayFailed is set, both the image and the hint stay untouched until the flag is
        // cleared again.
        if (TrayFailed || !view.SetTrayImage)
            return;
        if (!view.SetTrayImage(TrayImageIndex(units, now))) {
            PutEventTo(Core.Events(), "Ошибка обновления значка в панели задач", EK_SYSTEM);
            TrayFailed = true;
        }
    });
    ServiceStatus status;
    bool built = false;
    // built stays false when any controller is missing or the build throws. The hint step is then
    // skipped, so the tray never shows a partial status.
    RunGuarded("Ошибка в TimerUpdateTimer (7).", [&] {
        built = BuildServiceStatus(units, status);
        if (built && view.ShowRows)
            view.ShowRows(status);
    });
    if (!built)
        return;
    RunGuarded("Ошибка в TimerUpdateTimer (8).", [&] {
        // The refresh runs once a second and StatusHintDue is true only in seconds divisible by 5,
        // so the hint changes at most every five seconds.
        if (!StatusHintDue(now) || TrayFailed || !view.SetTrayHint)
            return;
        if (!view.SetTrayHint(status.Text)) {
            PutEventTo(Core.Events(), "Ошибка обновления значка в панели задач", EK_SYSTEM);
            TrayFailed = true;
        }
    });
}

int32_t ServiceMain::LinkQuery(int32_t code) const
{
    return orvex::LinkQuery(code, Units(), Core.Work().ProcessedCommandCount());
}

bool ServiceMain::SaveSettings()
{
    const bool saved = Core.Settings().SaveSettings(MainSettingsPath());
    if (!saved)
        PutEventTo(Core.Events(), "Ошибка в SaveSettings.", EK_SYSTEM);
    // Every existing controller is saved even when the main settings file failed.
    for (UnitController* unit : Core.Units())
        if (unit != nullptr)
            unit->SaveIni();
    return saved;
}

void ServiceMain::LogCloseStep(const std::string& text) const
{
    const TDateTime now = Core.GetClock().Now();
    WriteLogFile(std::to_string(SystemUptimeSeconds()) + " | " + FormatDateTime("dd.mm.yyyy | hh:nn:ss.zzz", now) +
                     " | " + text,
                 "SYS_LOG", Core.GetClock());
}

void ServiceMain::OrderedShutdown(const std::function<void(int ms)>& wait)
{
    // The closing flag is set before anything else, so the core sees the close while the units
    // stop.
    Core.SetClosing(true);
    LogCloseStep(kClosingLine);
    // The flag is set only after the closing line is written; the destructor then adds the closed
    // line.
    closeLogged_ = true;
    StopAndWrite(wait);
    SaveSettings();
}

// Stops the units, writes what they queued and spools what could not be written.
void ServiceMain::StopAndWrite(const std::function<void(int ms)>& wait)
{
    // The queue goes to disk (synced) before anything that may take long: the units' ends, a
    // server that hangs. A kill from here on loses nothing that was queued.
    Core.SpoolLeftovers();
    // Every running thread is asked at once, so that they end side by side; each StopReceive
    // then only waits for its own, in the order of the stop.
    std::vector<UnitController*> running;
    // kStopOrder puts PUF first and PKN last. Only controllers that exist and are running are
    // asked to stop.
    for (int index : kStopOrder) {
        UnitController* unit = Unit(index);
        if (unit != nullptr && unit->Running) {
            unit->StopRequested = true;
            running.push_back(unit);
        }
    }
    // Every stop flag is already set, so each StopReceive in turn finds its thread ending or
    // ended.
    for (UnitController* unit : running)
        unit->StopReceive();
    // The pause lets threads that outlasted their stop finish; none left, none needed.
    for (int waited = 0; AnyRunning() && waited < kShutdownWaitMs; waited += kDrainPollMs)
        wait(kDrainPollMs);
    DrainAtClose(wait);
    // The second spooling takes whatever the drain could not write, for example statements left
    // after the deadline or after the connection dropped. A nonzero count is logged.
    const int left = Core.SpoolLeftovers();
    if (left > 0)
        WriteLogFile("*** Не записано в базу данных команд SQL: " + std::to_string(left), "SYS_LOG", Core.GetClock());
}

bool ServiceMain::AnyRunning() const
{
    for (const UnitController* unit : Units())
        if (unit != nullptr && unit->Running)
            return true;
    return false;
}

// The stopped threads' last minute updates and end-of-thread journal rows are still queued, and
// a thread that is still ending may yet add its own: write them, within the bound.
int ServiceMain::DrainAtClose(const std::function<void(int ms)>& wait)
{
    // If the tick is 10000, the end is 15000, and at tick 14000 the drain gets a budget of 1000
    // ms. std::max clamps the budget to 0 once the end has passed.
    const int64_t end = Core.GetClock().TickMs() + kShutdownDrainMs;
    for (;;) {
        const int64_t now = Core.GetClock().TickMs();
        // running is sampled before the drain. When the last thread has ended, one more full drain
        // still runs and collects the rows it queued on its way out.
        const bool running = AnyRunning();
        const int left = Core.DrainCommandQueue(std::max<int64_t>(end - now, 0));
        // The loop stops when no thread runs, the deadline has passed, the work connection is gone
        // or the server refuses writes. Otherwise it pauses kDrainPollMs and drains again.
        if (!running || now >= end || !Core.WorkConnected() || Core.Work().Refusal().Active())
            return left;
        wait(kDrainPollMs);
    }
}

// The session is ending: a step that fails must not keep the others from running, but leaves
// its reason in the day log.
void ServiceMain::ForcedShutdown(const std::function<void(int ms)>& wait)
{
    const auto step = [this](const char* name, const std::function<void()>& run) {
        try {
            run();
        } catch (const std::exception& error) {
            WriteLogFile(std::string("*** ") + name + ": " + error.what(), "SYS_LOG", Core.GetClock());
        }
    };
    // The journal row goes first while the database may still take it. The SYS_LOG line that
    // follows is written outside any guard.
    step("Add_log_record",
         [this] { Core.Add_log_record("...Завершение работы перед выгрузкой Windows...", "", 0, ""); });
    WriteLogFile(kSystemShutdownLine, "SYS_LOG", Core.GetClock());
    Core.SetClosing(true);
    step("StopAndWrite", [&] { StopAndWrite(wait); });
    // Settings are saved even when StopAndWrite threw.
    step("SaveSettings", [this] { SaveSettings(); });
}

std::string ServiceMain::StatusFilePath() const
{
    return Core.ProgramFolder() + kStatusFileName;
}

std::string ServiceMain::StatusFileText() const
{
    std::string text;
    // Each of the three metrics gets its HELP and TYPE lines once, then one labelled line per
    // existing unit, such as orvex_service_unit_running{unit="<label>"} 1 for a running unit.
    const std::pair<const char*, const char*> unitMetrics[] = {
        {"orvex_service_unit_running", "1 while the unit's poll thread runs."},
        {"orvex_service_unit_cycle_counter", "Poll cycles since the unit's thread started."},
        {"orvex_service_unit_error_count", "Exchange failures since the unit's thread started."},
    };
    for (size_t m = 0; m < std::size(unitMetrics); ++m) {
        AppendMetric(text, unitMetrics[m].first, unitMetrics[m].second, "gauge");
        for (int i = 0; i < UNIT_COUNT; ++i) {
            const UnitController* unit = Unit(i);
            if (unit == nullptr)
                continue;
            const int64_t value = m == 0   ? (unit->Running ? 1 : 0)
                                  : m == 1 ? unit->CycleCounter.load()
                                           : unit->ErrorCount.load();
            text += std::string(unitMetrics[m].first) + "{unit=\"" + kPlantUnits[static_cast<size_t>(i)].Label +
                    "\"} " + std::to_string(value) + "\n";
        }
    }
    AppendValueMetric(text, "orvex_service_command_queue_length", "SQL statements waiting in the command queue.",
                      "gauge", Core.Work().CommandQueueCount());
    AppendValueMetric(text, "orvex_service_command_queue_refused_total", "Statements the full command queue refused.",
                      "counter", Core.Work().RefusedPushCount());
    AppendValueMetric(text, "orvex_service_processed_command_count", "Statements executed since start.", "counter",
                      Core.Work().ProcessedCommandCount());
    AppendValueMetric(text, "orvex_service_events_refused_total", "Events the full event queue refused.", "counter",
                      Core.Events().RefusedCount());
    AppendValueMetric(text, "orvex_service_database_connected", "1 while the work connection is open.", "gauge",
                      Core.WorkConnected() ? 1 : 0);
    AppendValueMetric(text, "orvex_service_late_hours_pending",
                      "Hours whose minute rows came late and whose hourly sums are still to be built again.", "gauge",
                      static_cast<int64_t>(Core.Work().LateHoursPending()));
    // An empty server name yields only the HELP and TYPE lines, with no value line.
    text += DatabaseServerMetric(Core.Work().WorkServer());
    text += SpoolMetrics(Core.Work().StatementSpool(), Core.GetClock().Now());
    text += RefusalMetrics(Core.Work().Refusal(), Core.Work().QuarantinedCount(), Core.Work().RefusalDroppedCount(),
                           Core.GetClock().Now());
    return text;
}

bool ServiceMain::WriteStatusFile() const
{
    // Once a second: no sync to disk, but never a half file for a collector to read.
    std::string error;
    // The error text is discarded; the caller sees only whether the file was replaced.
    return ReplaceFile(StatusFilePath(), StatusFileText(), 0644, false, error);
}

} // namespace orvex
