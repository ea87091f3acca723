/*
 * Holds the service's core state and the handlers the shell's timers call. The constructor sets up
 * the program folder, loads the settings and has the work pipeline open its files, giving the
 * pipeline Escape as its error path. The database timers forward to the pipeline and do nothing
 * once closing_ is set; the connect timer goes on to the signal table editor and
 * FirstConnectionSetup after Connect() returns true. TimerGetLogTimer drains the event queue into
 * alarm windows and day log files, and escaping errors end in ExceptionSink, by default
 * AppException.
 */
#include "ServiceCore.h"

#include "DayLog.h"
#include "ProgramPaths.h"
#include "UserNotifier.h"
#include "Utils.h"

#include <filesystem>
#include <system_error>

namespace orvex {

namespace {

constexpr int64_t kExceptionBeepGapMs = 1000;
constexpr double kAlarmLeftMean = 320, kAlarmLeftDeviation = 25;
constexpr double kAlarmTopMean = 200, kAlarmTopDeviation = 15;

// "/srv/app" becomes "/srv/app/"; an empty folder stays empty, which the constructor reads as no
// folder.
std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

// Members start in declaration order, so settings_ exists before work_ takes a reference to it;
// the settings themselves are loaded later in the body.
ServiceCore::ServiceCore(const Clock& clock, std::string databaseName, std::string programFolder, TEventFIFO& events)
    : clock_(clock),
      events_(events),
      programFolder_(WithSlash(std::move(programFolder))),
      test_(databaseName),
      work_(clock, databaseName, settings_, events, [this](const std::string& message) { Escape(message); }),
      lastExceptionBeepMs_(clock.TickMs()),
      random_(std::random_device{}())
{
    controlLog_.Reset(clock_.Now());
    if (!programFolder_.empty()) {
        SetProgramFolder(programFolder_);
        std::error_code ignored; // a missing LOG folder is made again by the first write
        std::filesystem::create_directories(programFolder_ + "LOG", ignored);
    }
    // Loaded even without a program folder; work_ reads them at its ticks, so loading after its
    // construction is enough.
    settings_.LoadSettings(MainSettingsPath());
    if (!programFolder_.empty())
        work_.OpenFiles(programFolder_);
    // Set last, so callers may replace it; Escape falls back to AppException if it is emptied.
    ExceptionSink = [this](const std::string* message) { AppException(message); };
}

// The poll threads push into the pipeline: they end before it goes (spooling what it holds).
ServiceCore::~ServiceCore()
{
    // The controllers end one by one in slot order inside the body, before any member is
    // destroyed.
    for (auto& unit : units_)
        unit.reset();
}

// ---------------------------------------------------------------- controller slots

UnitController* ServiceCore::Unit(int unitIndex) const
{
    // An out-of-range index gives nullptr here, while SetUnit's at() throws std::out_of_range.
    if (unitIndex < 0 || unitIndex >= UNIT_COUNT)
        return nullptr;
    return units_[static_cast<size_t>(unitIndex)].get();
}

std::array<UnitController*, UNIT_COUNT> ServiceCore::Units() const
{
    std::array<UnitController*, UNIT_COUNT> units{};
    for (int i = 0; i < UNIT_COUNT; ++i)
        units[static_cast<size_t>(i)] = Unit(i);
    return units;
}

void ServiceCore::SetUnit(int unitIndex, UnitSlot slot)
{
    auto& unit = units_.at(static_cast<size_t>(unitIndex));
    if (unitIndex == UNIT_PUF) {
        // Cleared before the move so these pointers never point at the controller the assignment
        // destroys; the Flotation and Loader of other slots are ignored.
        flotation_ = nullptr;
        loader_ = nullptr;
    }
    unit = std::move(slot.Controller);
    if (unitIndex == UNIT_PUF) {
        flotation_ = slot.Flotation;
        loader_ = slot.Loader;
    }
}

// ---------------------------------------------------------------- queues

bool ServiceCore::Add_log_record(const std::string& messageText, const std::string& messageKind, int32_t section,
                                 const std::string& objectName)
{
    // An empty text is refused before a sequence number is taken.
    if (messageText.empty())
        return false;
    try {
        const TDateTime now = clock_.Now();
        const int32_t npp = controlLog_.NextNpp(now);
        return Push_MySQL_cmd(ControlLog::BuildStatement(now, npp, messageText, messageKind, section, objectName));
    } catch (const std::exception&) {
        // Only std::exception is caught; the failure becomes a system event and a false return.
        PutCoreError("*** Ошибка добавления записи в журнал. ***");
        return false;
    }
}

TAsciiLink* ServiceCore::FindAsciiLink(const std::string& name)
{
    const auto found = asciiLinks_.find(name);
    return found == asciiLinks_.end() ? nullptr : found->second;
}

void ServiceCore::RegisterAsciiLink(const std::string& name, TAsciiLink* link)
{
    // A repeated name replaces the earlier pointer.
    asciiLinks_[name] = link;
}

// ---------------------------------------------------------------- timers

void ServiceCore::TimerMySQL_workTimer()
{
    if (closing_)
        return;
    work_.WorkTick();
}

void ServiceCore::TimerMySQL_selectTimer()
{
    if (closing_)
        return;
    work_.SelectTick();
}

void ServiceCore::TimerHourUpdateTimer()
{
    if (closing_ || flotation_ == nullptr)
        return;
    work_.HourTick(*flotation_);
}

// ---------------------------------------------------------------- connect timer

void ServiceCore::TimerMySQLConnectTimer()
{
    // When Connect() returns false the whole setup is skipped until a later tick.
    if (closing_ || !work_.Connect())
        return;
    try {
        if (OpenSignalTableEditor && !OpenSignalTableEditor())
            Notifier().Beep();
    } catch (const std::exception&) {
        Notifier().Beep();
    }
    FirstConnectionSetup();
}

void ServiceCore::FirstConnectionSetup()
{
    // Without the PUF controller everything below, CheckWorkConnection included, is skipped with a
    // beep.
    if (Unit(UNIT_PUF) == nullptr) {
        Notifier().Beep();
        return;
    }
    Database& work = work_.Connection();
    bool ok = true;
    try {
        // Signals are loaded only once; a failed load leaves ok false, and the && chain then skips
        // the select.
        if (loader_ != nullptr && !loader_->Loaded())
            ok = loader_->LoadSignals(work);
        SqlResult result;
        ok = ok && work.Select("select count(*) Rez from last_state", result) == SqlStatus::Ok;
        const int column = result.ColumnIndex("Rez");
        // Requires a "Rez" column, at least one row and a non-null cell before the cell is
        // dereferenced.
        ok = ok && column >= 0 && !result.Rows.empty() && result.Rows[0][static_cast<size_t>(column)];
        // stoll may throw on a non-numeric cell, which is caught below; a count of 0 inserts one
        // row so last_state holds a row afterwards.
        if (ok && std::stoll(*result.Rows[0][static_cast<size_t>(column)]) < 1)
            ok = work.Execute("insert into last_state\r\n(RecMoment) VALUES( Now() )") == SqlStatus::Ok;
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        PutCoreError("Ошибка в TimerMySQLConnectTimer");
    // Runs whether or not the setup succeeded.
    work_.CheckWorkConnection();
}

// ---------------------------------------------------------------- test connection

bool ServiceCore::ButMySQL_testClick(const std::string& hostName, const std::string& login, const std::string& password)
{
    // Closed before and after, so the test connection is not left open; it starts from the work
    // connection's parameters and TLS and overrides only host, user and password.
    test_.Close();
    test_.Params = work_.Connection().Params;
    test_.Tls = work_.Connection().Tls;
    SetConnectionParam(test_.Params, "HostName", hostName);
    SetConnectionParam(test_.Params, "User_Name", login);
    SetConnectionParam(test_.Params, "Password", password);
    const bool ok = test_.Open();
    test_.Close();
    Notifier().ShowMessage(ok ? "Тестовое соединение установлено успешно." : "Соединение установить не удалось.",
                           "Отчет", MessageKind::Information);
    return ok;
}

// ---------------------------------------------------------------- event drain

void ServiceCore::TimerGetLogTimer()
{
    if (!appRunning_)
        return;
    // Ten Get attempts per tick, and an empty queue just spends them, so at most 10 events are
    // handled per 250 ms tick and a backlog waits for later ticks.
    for (int i = 0; i < kEventsPerDrainTick; ++i) {
        TEventFIFO_Rec event;
        if (!events_.Get(event))
            continue;
        try {
            HandleEvent(event);
        } catch (const std::exception& error) {
            Escape(error.what()); // costs this event only; the drain goes on
        }
    }
}

void ServiceCore::HandleEvent(const TEventFIFO_Rec& event)
{
    // kind is a bit set: an alarm event is shown and is also logged below.
    if (event.kind & EK_ALARM) {
        try {
            ShowAlarm(event);
        } catch (const std::exception& error) {
            Escape(error.what()); // the line is still written
        }
    }
    // System events always go to SYS_LOG; other events reach LOG only while SaveLogFlag is set.
    const std::string line = FormatEventLine(event);
    // A line that cannot be written is lost; the drain goes on.
    if (event.kind & EK_SYSTEM)
        WriteLogFile(line, "SYS_LOG", clock_);
    else if (settings_.SaveLogFlag)
        WriteLogFile(line, "LOG", clock_);
}

void ServiceCore::ShowAlarm(const TEventFIFO_Rec& event)
{
    if (Alarms == nullptr)
        return;
    if (event.kind & EK_OWN_WINDOW) {
        // A new window lands at a random spot, about 320 ± 25 from the left and 200 ± 15 from the
        // top, so successive windows do not sit exactly on top of each other.
        std::normal_distribution<double> left(kAlarmLeftMean, kAlarmLeftDeviation);
        std::normal_distribution<double> top(kAlarmTopMean, kAlarmTopDeviation);
        Alarms->ShowInNewWindow(event, static_cast<int>(left(random_)), static_cast<int>(top(random_)));
    } else {
        Alarms->ShowInSharedWindow(event);
    }
}

// ---------------------------------------------------------------- errors

void ServiceCore::PutCoreError(const std::string& text)
{
    // Core errors are EK_SYSTEM, so they reach SYS_LOG regardless of SaveLogFlag.
    PutEventTo(events_, text.c_str(), EK_SYSTEM);
}

void ServiceCore::Escape(const std::string& message)
{
    if (ExceptionSink)
        ExceptionSink(&message);
    else
        AppException(&message);
}

void ServiceCore::AppException(const std::string* message)
{
    if (message == nullptr) {
        PutCoreError("!!! Неизвестная ошибка !!!");
        return;
    }
    PutCoreError("*** Ошибка: " + *message);
    const int64_t now = clock_.TickMs();
    // The first exception beeps whatever the clock says; later ones beep only more than 1000 ms
    // after the last beep: exceptions at 0, 400 and 1200 ms beep at 0 and 1200.
    if (!exceptionBeeped_ || now - lastExceptionBeepMs_ > kExceptionBeepGapMs) {
        exceptionBeeped_ = true;
        lastExceptionBeepMs_ = now;
        Notifier().Beep();
    }
}

} // namespace orvex
