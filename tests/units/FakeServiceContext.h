/*
 * Stands in for the service behind a controller. Each push, select and journal row is recorded
 * under one mutex so that tests can read the records from another thread. A select is answered
 * only when its exact text was given to Answer earlier, and RefusePushes makes every push fail
 * without being recorded until it is turned off. Clear empties the records but keeps the answers
 * and the refusal. No link is ever found.
 */
#pragma once
// A service context that records what a controller hands to the service: statements, select
// requests and journal rows. Selects are answered from a table; pushes can be refused.

#include "FakeClock.h"
#include "ServiceContext.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::test {

class FakeServiceContext final : public ServiceContext {
public:
    struct LogRecord {
        std::string text;
        std::string kind;
        int32_t section;
        std::string object;
    };

    // A refused push is not recorded, so Statements() shows only the statements that were
    // accepted.
    bool Push_MySQL_cmd(const std::string& statement) override
    {
        std::lock_guard lock(mutex_);
        if (refusePushes_)
            return false;
        statements_.push_back(statement);
        return true;
    }
    // The select is recorded even when no answer matches; in that case it returns false and leaves
    // result as it was.
    bool Select_MySQL_value(const std::string& statement, SqlVariant& result) override
    {
        std::lock_guard lock(mutex_);
        selects_.push_back(statement);
        auto it = answers_.find(statement);
        if (it == answers_.end())
            return false;
        result = it->second;
        return true;
    }
    bool Add_log_record(const std::string& text, const std::string& kind, int32_t section,
                        const std::string& object) override
    {
        std::lock_guard lock(mutex_);
        log_.push_back({text, kind, section, object});
        return true;
    }
    bool DatabaseOpenedOnce() const override { return true; }
    TAsciiLink* FindAsciiLink(const std::string&) override { return nullptr; }
    std::string ProgramFolder() const override { return "./"; }
    const Clock& GetClock() const override { return clock; }

    // Answering the same statement text again replaces the earlier value.
    void Answer(const std::string& statement, SqlVariant value)
    {
        std::lock_guard lock(mutex_);
        answers_[statement] = std::move(value);
    }
    void RefusePushes(bool refuse)
    {
        std::lock_guard lock(mutex_);
        refusePushes_ = refuse;
    }
    // Returns a copy, so the caller can inspect it while other threads keep pushing.
    std::vector<std::string> Statements()
    {
        std::lock_guard lock(mutex_);
        return statements_;
    }
    std::vector<std::string> Selects()
    {
        std::lock_guard lock(mutex_);
        return selects_;
    }
    std::vector<LogRecord> Log()
    {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // The answers and the refusal setting survive, so one setup can serve several steps of a test.
    void Clear()
    {
        std::lock_guard lock(mutex_);
        statements_.clear();
        selects_.clear();
        log_.clear();
    }

    // A fixed starting time makes any output that depends on the clock the same on every run.
    FakeClock clock{46007.4375}; // 16.12.2025 10:30:00

private:
    std::mutex mutex_;
    bool refusePushes_ = false;
    std::vector<std::string> statements_;
    std::vector<std::string> selects_;
    std::map<std::string, SqlVariant> answers_;
    std::vector<LogRecord> log_;
};

} // namespace orvex::test
