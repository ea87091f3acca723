#include "WorkPipeline.h"

#include "PlantUnits.h"
#include "Puf_ctrl.h"
#include "UserNotifier.h"
#include "Utils.h"

namespace orvex {

namespace {

// Without leading and trailing blanks and control characters.
bool IsBlankText(const std::string& text)
{
    for (const unsigned char c : text)
        if (c > ' ')
            return false;
    return true;
}

} // namespace

WorkPipeline::WorkPipeline(const Clock& clock, std::string databaseName, const ServiceSettings& settings,
                           TEventFIFO& events, std::function<void(const std::string&)> escape)
    : clock_(clock),
      settings_(settings),
      events_(events),
      escape_(std::move(escape)),
      work_(std::move(databaseName)),
      spool_([this](const std::string& text) { PutError(text); }),
      backFill_(spool_, work_, quarantine_, clock, [this](const std::string& text) { PutError(text); }),
      housekeeping_(clock.TickMs())
{
}

// The poll threads push into the spool: they end before it closes (writing what it holds).
WorkPipeline::~WorkPipeline()
{
    // What the last threads queued after the shutdown's writing goes to disk too.
    if (commands_.Count() > 0)
        spool_.TakeQueue(commands_, clock_.Now());
    spool_.Close();
}

void WorkPipeline::OpenFiles(const std::string& programFolder)
{
    spool_.Open(programFolder + kSpoolFolder, int64_t{settings_.SpoolSizeMB} << 20);
    quarantine_.SetPath(StatementQuarantine::PathIn(programFolder));
    lateHours_.Open(programFolder + kSpoolFolder + "/" + kLateHoursFile);
}

// ---------------------------------------------------------------- queues

bool WorkPipeline::Push_MySQL_cmd(const std::string& statement)
{
    if (spool_.Accept(statement, clock_.Now(), databaseDown_, commands_))
        return true;
    if (refusing_)
        ++refusalDropped_;
    return false;
}

bool WorkPipeline::Push_MySQL_cmds(const std::vector<std::string>& statements)
{
    if (spool_.AcceptAll(statements, clock_.Now(), databaseDown_, commands_))
        return true;
    if (refusing_)
        refusalDropped_ += static_cast<int64_t>(statements.size());
    return false;
}

bool WorkPipeline::Pop_MySQL_cmd(std::string& statement)
{
    SqlQueue::Entry entry;
    if (!commands_.Pop(entry)) {
        statement.clear();
        return false;
    }
    statement = std::move(entry.text);
    return true;
}

bool WorkPipeline::Push_MySQL_select(SelectItemPtr item)
{
    return selects_.Push(std::move(item));
}

bool WorkPipeline::Pop_MySQL_select(SelectItemPtr& item)
{
    return selects_.Pop(item);
}

bool WorkPipeline::SelectValue(const std::string& statement, SqlVariant& result)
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
        PutError("*** SELECT error: " + SqlQuote(statement));
        return false;
    }
}

// ---------------------------------------------------------------- connect

void WorkPipeline::SetWorkParams()
{
    SetConnectionParam(work_.Params, "HostName", settings_.HostName);
    SetConnectionParam(work_.Params, "User_Name", settings_.Login);
    SetConnectionParam(work_.Params, "Password", settings_.Password);
    work_.Tls = {settings_.TLS, settings_.TLSCA, settings_.TLSCert, settings_.TLSKey};
}

bool WorkPipeline::Connect()
{
    if (work_.Connected()) {
        // A cluster node that left the primary component answers every write with an error
        // while the connection stays up: leave it for a ready member.
        if (work_.ServerReady())
            return false;
        // The check itself may find the connection gone: that is reported as any lost connection.
        PutError((work_.Connected() ? "*** SQL server left: " : "*** SQL connection lost: ") + work_.LastError());
        work_.Close();
        DatabaseLost();
    }
    SetWorkParams();
    if (!work_.Open()) {
        DatabaseLost();
        return false; // silent: the next tick tries again
    }
    if (!lastServer_.empty() && lastServer_ != work_.ServerInUse()) {
        PutError("--> Соединение с базой данных перешло с сервера " + lastServer_ + " на сервер " +
                 work_.ServerInUse() + " <--");
    }
    lastServer_ = work_.ServerInUse();
    // Early pushes went to the spool: the work ticks write them back from now on.
    databaseDown_ = false;
    openedOnce_ = true;
    return true;
}

// ---------------------------------------------------------------- work tick

void WorkPipeline::WorkTick()
{
    if (!work_.Connected())
        return;
    try {
        // The queue holds what came before the spool began; the spool goes before the live ones.
        // A server that refuses writes is asked again only once its pause has passed.
        if (refusal_.Due(clock_.TickMs()) && RunQueuedStatements() && spool_.Active() && commands_.Count() == 0)
            BackFill();
        // Background work waits while the server refuses writes: it would only fail.
        const bool background = work_.Connected() && !refusal_.Active();
        const bool cleaned = background && housekeeping_.Tick(settings_, clock_, work_,
                                                              [this](const std::string& text) { PutError(text); });
        // Background work, one statement a tick: the hourly ranges wait for the live statements,
        // the spool and the clean-up.
        if (background && !cleaned && work_.Connected() && commands_.Count() == 0 && !spool_.Active())
            KeepTrendHours();
    } catch (const std::exception&) {
        PutError("Ошибка в TimerMySQL_workTimer");
        Notifier().Beep();
    }
    CheckWorkConnection();
}

bool WorkPipeline::RunQueuedStatements()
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
bool WorkPipeline::RunOneStatement(SqlQueue::Entry entry)
{
    switch (work_.Execute(entry.text)) {
    case SqlStatus::Ok:
        ++processed_;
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
            ++processed_;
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
bool WorkPipeline::ToQuarantine(const std::string& statement, unsigned code, const std::string& error)
{
    std::string failure;
    if (quarantine_.Keep(
            statement, code, error, clock_.Now(), [this](const std::string& text) { PutError(text); }, failure))
        return true;
    WriteRefused(0, "карантин недоступен: " + failure);
    return false;
}

void WorkPipeline::DuplicateMinute(const std::string& where, int count)
{
    std::string text = "*** Строка минуты уже была в базе данных (повторный INSERT): " + where;
    if (count > 1)
        text += ", и ещё таких строк: " + std::to_string(count - 1);
    PutError(text);
}

void WorkPipeline::WriteRefused(unsigned code, const std::string& error)
{
    if (refusal_.Refused(code, error, clock_.Now(), clock_.TickMs()))
        PutError("*** Сервер базы данных не принимает запись (" + std::to_string(code) + ": " + error +
                 "): команды ждут по порядку, повтор с паузой до " + std::to_string(WriteRefusal::kMaxPauseMs / 1000) +
                 " с");
    refusing_ = true;
}

void WorkPipeline::WriteAccepted()
{
    if (refusal_.Accepted())
        PutError("--> Сервер базы данных снова принимает запись: повторов " + std::to_string(refusal_.Retries()) +
                 ", команд ждёт записи " + std::to_string(spool_.Depth() + commands_.Count()) + " <---");
    refusing_ = false;
}

// From now on pushes go to the spool, and what the queue holds goes there first (it is older).
void WorkPipeline::DatabaseLost()
{
    databaseDown_ = true;
    spool_.TakeQueue(commands_, clock_.Now());
}

void WorkPipeline::CheckWorkConnection()
{
    if (work_.Connected() || databaseDown_)
        return;
    PutError("*** SQL connection lost: " + work_.LastError());
    DatabaseLost();
}

SpoolBackFill::Outcome WorkPipeline::BackFill()
{
    const auto outcome = backFill_.RunChunk([this](const SpoolRecord& record, const StatementClass& what) {
        if (record.Kind == SpoolKind::MinuteInsert || record.Kind == SpoolKind::MinuteUpdate) {
            if (what.Table == kPlantUnits[UNIT_PUF].Table)
                lateHours_.Add(what.Minute);
            trendHours_.AddLate(what.Table, what.Minute);
        }
    });
    processed_ += outcome.Written;
    backFilled_ += outcome.Written;
    if (outcome.Duplicates > 0)
        DuplicateMinute(outcome.FirstDuplicate, outcome.Duplicates);
    if (outcome.Refused)
        WriteRefused(outcome.ErrorCode, outcome.Error);
    else if (outcome.Written > 0 || outcome.Quarantined > 0)
        WriteAccepted();
    if (outcome.Finished) {
        PutError("--> Буфер SPOOL записан в базу данных, команд: " + std::to_string(backFilled_) + " <---");
        backFilled_ = 0;
    }
    return outcome;
}

void WorkPipeline::KeepTrendHours()
{
    // A lost connection is seen by CheckWorkConnection, like every other.
    trendHours_.Tick(work_, clock_, settings_.DatabaseSize, [this](const std::string& text) { PutError(text); });
}

int WorkPipeline::SpoolLeftovers()
{
    if (commands_.Count() > 0)
        spool_.TakeQueue(commands_, clock_.Now());
    spool_.FlushNow();
    return commands_.Count();
}

void WorkPipeline::RebuildLateHours(TPUF_control& flotation)
{
    if (!work_.Connected() || spool_.Active())
        return;
    lateHours_.RebuildNext(flotation, work_, clock_.TickMs());
}

int WorkPipeline::DrainCommandQueue(int64_t maxMs)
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
        PutError("Ошибка в TimerMySQL_workTimer");
    }
    return commands_.Count();
}

// ---------------------------------------------------------------- select tick

void WorkPipeline::SelectTick()
{
    if (!work_.Connected())
        return;
    try {
        RunQueuedSelects();
    } catch (const std::exception& error) {
        escape_(error.what());
    }
}

void WorkPipeline::RunQueuedSelects()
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
            escape_(work_.LastError());
            return;
        }
        const int column = result.ColumnIndex("Rez");
        if (column < 0) {
            escape_("Field 'Rez' not found");
            return;
        }
        item->Complete(result.Rows.empty() ? std::nullopt : result.Rows.front()[static_cast<size_t>(column)]);
    }
}

// ---------------------------------------------------------------- hour tick

void WorkPipeline::HourTick(TPUF_control& flotation)
{
    // While the server refuses writes the sums wait; a missed hour is built when it takes them
    // again (the hour has changed since the last run), late rows through the late hours.
    if (!work_.Connected() || refusal_.Active())
        return;
    flotation.TimerHourUpdateTimer(work_);
    RebuildLateHours(flotation);
    CheckWorkConnection();
}

void WorkPipeline::PutError(const std::string& text)
{
    PutEventTo(events_, text.c_str(), EK_SYSTEM);
}

} // namespace orvex
