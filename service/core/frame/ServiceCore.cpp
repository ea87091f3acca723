#include "ServiceCore.h"

#include "DayLog.h"
#include "ProgramPaths.h"
#include "Puf_ctrl.h"
#include "SignalSetLoader.h"
#include "UserNotifier.h"
#include "Utils.h"

#include <filesystem>
#include <system_error>

namespace orvex {

namespace {

constexpr int64_t kExceptionBeepGapMs = 1000;
constexpr double kAlarmLeftMean = 320, kAlarmLeftDeviation = 25;
constexpr double kAlarmTopMean = 200, kAlarmTopDeviation = 15;

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Without leading and trailing blanks and control characters.
bool IsBlankText(const std::string& text)
{
    for (const unsigned char c : text)
        if (c > ' ')
            return false;
    return true;
}

} // namespace

ServiceCore::ServiceCore(const Clock& clock, std::string databaseName, std::string programFolder, TEventFIFO& events)
    : clock_(clock),
      events_(events),
      programFolder_(WithSlash(std::move(programFolder))),
      work_(databaseName),
      test_(databaseName),
      spool_([this](const std::string& text) { PutCoreError(text); }),
      backFill_(spool_, work_, quarantine_, clock, [this](const std::string& text) { PutCoreError(text); }),
      housekeeping_(clock.TickMs()),
      lastExceptionBeepMs_(clock.TickMs()),
      random_(std::random_device{}())
{
    controlLog_.Reset(clock_.Now());
    if (!programFolder_.empty()) {
        SetProgramFolder(programFolder_);
        std::error_code ignored; // a missing LOG folder is made again by the first write
        std::filesystem::create_directories(programFolder_ + "LOG", ignored);
    }
    Settings.LoadSettings(MainSettingsPath());
    if (!programFolder_.empty()) {
        spool_.Open(programFolder_ + kSpoolFolder, int64_t{Settings.SpoolSizeMB} << 20);
        quarantine_.SetPath(StatementQuarantine::PathIn(programFolder_));
        lateHours_.Open(programFolder_ + kSpoolFolder + "/" + kLateHoursFile);
    }
    ExceptionSink = [this](const std::string* message) { AppException(message); };
}

// The poll threads push into the spool: they end before it closes (writing what it holds).
ServiceCore::~ServiceCore()
{
    for (auto& unit : Controllers)
        unit.reset();
    // What the last threads queued after the shutdown's writing goes to disk too.
    if (commands_.Count() > 0)
        spool_.TakeQueue(commands_, clock_.Now());
    spool_.Close();
}

// ---------------------------------------------------------------- queues

bool ServiceCore::Push_MySQL_cmd(const std::string& statement)
{
    if (spool_.Accept(statement, clock_.Now(), databaseDown_, commands_))
        return true;
    if (refusing_)
        ++refusalDropped_;
    return false;
}

bool ServiceCore::Push_MySQL_cmds(const std::vector<std::string>& statements)
{
    if (spool_.AcceptAll(statements, clock_.Now(), databaseDown_, commands_))
        return true;
    if (refusing_)
        refusalDropped_ += static_cast<int64_t>(statements.size());
    return false;
}

bool ServiceCore::Pop_MySQL_cmd(std::string& statement)
{
    SqlQueue::Entry entry;
    if (!commands_.Pop(entry)) {
        statement.clear();
        return false;
    }
    statement = std::move(entry.text);
    return true;
}

bool ServiceCore::Push_MySQL_select(SelectItemPtr item)
{
    return selects_.Push(std::move(item));
}

bool ServiceCore::Pop_MySQL_select(SelectItemPtr& item)
{
    return selects_.Pop(item);
}

bool ServiceCore::Select_MySQL_value(const std::string& statement, SqlVariant& result)
{
    try {
        auto item = std::make_shared<TMySQL_select_item>(statement);
        if (!Push_MySQL_select(item))
            return false;
        SqlVariant answer;
        if (!item->Wait(kSelectWaitMs, answer)) {
            // Gave up: the main thread must not answer into a caller that has left.
            selects_.Withdraw(item);
            return false;
        }
        result = std::move(answer);
        return true;
    } catch (const std::exception&) {
        PutCoreError("*** SELECT error: " + SqlQuote(statement));
        return false;
    }
}

bool ServiceCore::Add_log_record(const std::string& messageText, const std::string& messageKind, int32_t section,
                                 const std::string& objectName)
{
    if (messageText.empty())
        return false;
    try {
        const TDateTime now = clock_.Now();
        const int32_t npp = controlLog_.NextNpp(now);
        return Push_MySQL_cmd(ControlLog::BuildStatement(now, npp, messageText, messageKind, section, objectName));
    } catch (const std::exception&) {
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
    asciiLinks_[name] = link;
}

// ---------------------------------------------------------------- work timer

void ServiceCore::TimerMySQL_workTimer()
{
    if (Closing || !work_.Connected())
        return;
    try {
        // The queue holds what came before the spool began; the spool goes before the live ones.
        // A server that refuses writes is asked again only once its pause has passed.
        if (refusal_.Due(clock_.TickMs()) && RunQueuedStatements() && spool_.Active() && commands_.Count() == 0)
            BackFill();
        // Background work waits while the server refuses writes: it would only fail.
        const bool background = work_.Connected() && !refusal_.Active();
        const bool cleaned = background && housekeeping_.Tick(Settings, clock_, work_,
                                                              [this](const std::string& text) { PutCoreError(text); });
        // Background work, one statement a tick: the hourly ranges wait for the live statements,
        // the spool and the clean-up.
        if (background && !cleaned && work_.Connected() && commands_.Count() == 0 && !spool_.Active())
            KeepTrendHours();
    } catch (const std::exception&) {
        PutCoreError("Ошибка в TimerMySQL_workTimer");
        Notifier().Beep();
    }
    CheckWorkConnection();
}

bool ServiceCore::RunQueuedStatements()
{
    for (int done = 0; done < kStatementsPerTick; ++done) {
        SqlQueue::Entry entry;
        if (!commands_.Pop(entry))
            return true;
        if (IsBlankText(entry.text))
            return true; // dropped; ends this tick's batch
        if (!RunOneStatement(std::move(entry)))
            return false;
    }
    return true;
}

// False when the batch must end: the connection was lost (CheckWorkConnection takes over), the
// server refuses writes (the queue is in the spool now), or a rejected statement waits for its
// next run.
bool ServiceCore::RunOneStatement(SqlQueue::Entry entry)
{
    switch (work_.Execute(entry.text)) {
    case SqlStatus::Ok:
        ++ProcessedCommandCount;
        WriteAccepted();
        return true;
    case SqlStatus::ConnectionLost:
        // Run it again after the reconnect, but never let one statement hold the queue for good.
        if (++entry.lostConnectionRuns <= kMaxLostConnectionReruns ||
            !ToQuarantine(entry.text, work_.LastErrorCode(), work_.LastError()))
            commands_.PushFront(std::move(entry));
        return false;
    case SqlStatus::Failed:
        break;
    }
    const unsigned code = work_.LastErrorCode();
    if (code == SpoolBackFill::kDuplicateKey) {
        const StatementClass what = ClassifyStatement(entry.text);
        if (what.Kind == SpoolKind::MinuteInsert) {
            // The row is there (a restart within the minute, a clock set back): written.
            ++ProcessedCommandCount;
            DuplicateMinute(what.Table + " " + what.Minute, 1);
            WriteAccepted();
            return true;
        }
    }
    if (work_.LastErrorKind() == SqlErrorKind::Unavailable) {
        WriteRefused(code, work_.LastError());
        commands_.PushFront(std::move(entry));
        spool_.TakeQueue(commands_, clock_.Now()); // in order in the spool, live pushes behind it
        return false;
    }
    rejectedRuns_ = entry.text == rejectedText_ ? rejectedRuns_ + 1 : 1;
    rejectedText_ = entry.text;
    if (rejectedRuns_ >= kMaxRejectedRuns && ToQuarantine(entry.text, code, work_.LastError())) {
        rejectedText_.clear();
        rejectedRuns_ = 0;
        WriteAccepted(); // the server answers for the statement, not for writes
        return true;
    }
    commands_.PushFront(std::move(entry));
    return false;
}

// False when the quarantine file cannot take it now: the statement then waits as for a server
// that cannot take writes.
bool ServiceCore::ToQuarantine(const std::string& statement, unsigned code, const std::string& error)
{
    std::string failure;
    if (quarantine_.Keep(
            statement, code, error, clock_.Now(), [this](const std::string& text) { PutCoreError(text); }, failure))
        return true;
    WriteRefused(0, "карантин недоступен: " + failure);
    return false;
}

void ServiceCore::DuplicateMinute(const std::string& where, int count)
{
    std::string text = "*** Строка минуты уже была в базе данных (повторный INSERT): " + where;
    if (count > 1)
        text += ", и ещё таких строк: " + std::to_string(count - 1);
    PutCoreError(text);
}

void ServiceCore::WriteRefused(unsigned code, const std::string& error)
{
    if (refusal_.Refused(code, error, clock_.Now(), clock_.TickMs()))
        PutCoreError("*** Сервер базы данных не принимает запись (" + std::to_string(code) + ": " + error +
                     "): команды ждут по порядку, повтор с паузой до " +
                     std::to_string(WriteRefusal::kMaxPauseMs / 1000) + " с");
    refusing_ = true;
}

void ServiceCore::WriteAccepted()
{
    if (refusal_.Accepted())
        PutCoreError("--> Сервер базы данных снова принимает запись: повторов " + std::to_string(refusal_.Retries()) +
                     ", команд ждёт записи " + std::to_string(spool_.Depth() + commands_.Count()) + " <---");
    refusing_ = false;
}

// From now on pushes go to the spool, and what the queue holds goes there first (it is older).
void ServiceCore::DatabaseLost()
{
    databaseDown_ = true;
    spool_.TakeQueue(commands_, clock_.Now());
}

void ServiceCore::CheckWorkConnection()
{
    if (work_.Connected() || databaseDown_)
        return;
    PutCoreError("*** SQL connection lost: " + work_.LastError());
    DatabaseLost();
}

SpoolBackFill::Outcome ServiceCore::BackFill()
{
    const auto outcome = backFill_.RunChunk([this](const SpoolRecord& record, const StatementClass& what) {
        if (record.Kind == SpoolKind::MinuteInsert || record.Kind == SpoolKind::MinuteUpdate) {
            if (what.Table == "paf_data")
                lateHours_.Add(what.Minute);
            trendHours_.AddLate(what.Table, what.Minute);
        }
    });
    ProcessedCommandCount += outcome.Written;
    backFilled_ += outcome.Written;
    if (outcome.Duplicates > 0)
        DuplicateMinute(outcome.FirstDuplicate, outcome.Duplicates);
    if (outcome.Refused)
        WriteRefused(outcome.ErrorCode, outcome.Error);
    else if (outcome.Written > 0 || outcome.Quarantined > 0)
        WriteAccepted();
    if (outcome.Finished) {
        PutCoreError("--> Буфер SPOOL записан в базу данных, команд: " + std::to_string(backFilled_) + " <---");
        backFilled_ = 0;
    }
    return outcome;
}

void ServiceCore::KeepTrendHours()
{
    // A lost connection is seen by CheckWorkConnection, like every other.
    trendHours_.Tick(work_, clock_, Settings.DatabaseSize, [this](const std::string& text) { PutCoreError(text); });
}

int ServiceCore::SpoolLeftovers()
{
    if (commands_.Count() > 0)
        spool_.TakeQueue(commands_, clock_.Now());
    spool_.FlushNow();
    return commands_.Count();
}

void ServiceCore::RebuildLateHours()
{
    auto* puf = dynamic_cast<TPUF_control*>(Controllers[UNIT_PUF].get());
    if (Closing || !work_.Connected() || puf == nullptr || spool_.Active())
        return;
    lateHours_.RebuildNext(*puf, work_, clock_.TickMs());
}

int ServiceCore::DrainCommandQueue(int64_t maxMs)
{
    // On disk first: a kill while the server is written to loses nothing that was queued.
    SpoolLeftovers();
    if (!work_.Connected() || maxMs <= 0)
        return commands_.Count();
    const int64_t end = clock_.TickMs() + maxMs;
    const StatementDeadline deadline(work_, maxMs);
    try {
        // Threads still ending may wait for a select: answer those too.
        RunQueuedSelects();
        while (work_.Connected() && clock_.TickMs() < end && !deadline.Expired()) {
            if (commands_.Count() > 0) {
                if (!RunQueuedStatements() && refusal_.Active())
                    break; // without a spool: the queue waits
            } else if (spool_.Active()) {
                if (BackFill().Refused)
                    break; // what is left stays in the spool
            } else {
                break;
            }
            RunQueuedSelects();
        }
    } catch (const std::exception&) {
        PutCoreError("Ошибка в TimerMySQL_workTimer");
    }
    return commands_.Count();
}

// ---------------------------------------------------------------- select timer

void ServiceCore::TimerMySQL_selectTimer()
{
    if (Closing || !work_.Connected())
        return;
    try {
        RunQueuedSelects();
    } catch (const std::exception& error) {
        Escape(error.what());
    }
}

void ServiceCore::RunQueuedSelects()
{
    for (int done = 0; done < kSelectsPerTick; ++done) {
        SelectItemPtr item;
        if (!Pop_MySQL_select(item))
            return;
        if (item->Abandoned())
            continue;
        SqlResult result;
        if (work_.Select(item->SQL, result) != SqlStatus::Ok) {
            CheckWorkConnection();
            // The requester times out; the items behind wait for the next tick.
            Escape(work_.LastError());
            return;
        }
        const int column = result.ColumnIndex("Rez");
        if (column < 0) {
            Escape("Field 'Rez' not found");
            return;
        }
        item->Complete(result.Rows.empty() ? std::nullopt : result.Rows.front()[static_cast<size_t>(column)]);
    }
}

// ---------------------------------------------------------------- connect timer

void ServiceCore::SetWorkParams()
{
    SetConnectionParam(work_.Params, "HostName", Settings.HostName);
    SetConnectionParam(work_.Params, "User_Name", Settings.Login);
    SetConnectionParam(work_.Params, "Password", Settings.Password);
    work_.Tls = {Settings.TLS, Settings.TLSCA, Settings.TLSCert, Settings.TLSKey};
}

void ServiceCore::TimerMySQLConnectTimer()
{
    if (Closing)
        return;
    if (work_.Connected()) {
        // A cluster node that left the primary component answers every write with an error
        // while the connection stays up: leave it for a ready member.
        if (work_.ServerReady())
            return;
        // The check itself may find the connection gone: that is reported as any lost connection.
        PutCoreError((work_.Connected() ? "*** SQL server left: " : "*** SQL connection lost: ") + work_.LastError());
        work_.Close();
        DatabaseLost();
    }
    SetWorkParams();
    if (!work_.Open()) {
        DatabaseLost();
        return; // silent: the next tick tries again
    }
    if (!lastServer_.empty() && lastServer_ != work_.ServerInUse()) {
        PutCoreError("--> Соединение с базой данных перешло с сервера " + lastServer_ + " на сервер " +
                     work_.ServerInUse() + " <--");
    }
    lastServer_ = work_.ServerInUse();
    databaseDown_ = false;
    openedOnce_ = true;
    // Early pushes went to the spool: the work timer writes them back from now on.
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
    UnitController* puf = Controllers[UNIT_PUF].get();
    if (puf == nullptr) {
        Notifier().Beep();
        return;
    }
    bool ok = true;
    try {
        if (auto* loader = dynamic_cast<SignalSetLoader*>(puf); loader != nullptr && !loader->Loaded())
            ok = loader->LoadSignals(work_);
        SqlResult result;
        ok = ok && work_.Select("select count(*) Rez from last_state", result) == SqlStatus::Ok;
        const int column = result.ColumnIndex("Rez");
        ok = ok && column >= 0 && !result.Rows.empty() && result.Rows[0][static_cast<size_t>(column)];
        if (ok && std::stoll(*result.Rows[0][static_cast<size_t>(column)]) < 1)
            ok = work_.Execute("insert into last_state\r\n(RecMoment) VALUES( Now() )") == SqlStatus::Ok;
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        PutCoreError("Ошибка в TimerMySQLConnectTimer");
    CheckWorkConnection();
}

// ---------------------------------------------------------------- test connection

bool ServiceCore::ButMySQL_testClick(const std::string& hostName, const std::string& login, const std::string& password)
{
    test_.Close();
    test_.Params = work_.Params;
    test_.Tls = work_.Tls;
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
    if (!AppRunning)
        return;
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
    if (event.kind & EK_ALARM) {
        try {
            ShowAlarm(event);
        } catch (const std::exception& error) {
            Escape(error.what()); // the line is still written
        }
    }
    const std::string line = FormatEventLine(event);
    // A line that cannot be written is lost; the drain goes on.
    if (event.kind & EK_SYSTEM)
        WriteLogFile(line, "SYS_LOG", clock_);
    else if (Settings.SaveLogFlag)
        WriteLogFile(line, "LOG", clock_);
}

void ServiceCore::ShowAlarm(const TEventFIFO_Rec& event)
{
    if (Alarms == nullptr)
        return;
    if (event.kind & EK_OWN_WINDOW) {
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
    if (!exceptionBeeped_ || now - lastExceptionBeepMs_ > kExceptionBeepGapMs) {
        exceptionBeeped_ = true;
        lastExceptionBeepMs_ = now;
        Notifier().Beep();
    }
}

void TimerHourUpdateTimer(ServiceCore& core)
{
    auto* puf = dynamic_cast<TPUF_control*>(core.Controllers[UNIT_PUF].get());
    // While the server refuses writes the sums wait; a missed hour is built when it takes them
    // again (the hour has changed since the last run), late rows through the late hours.
    if (core.Closing || !core.WorkConnected() || puf == nullptr || core.Refusal().Active())
        return;
    puf->TimerHourUpdateTimer(core.WorkConnection());
    core.RebuildLateHours();
    core.CheckWorkConnection();
}

} // namespace orvex
