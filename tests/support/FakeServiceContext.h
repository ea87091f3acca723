#pragma once
// The service as a controller's poll thread sees it, recorded: queued statements (pushes can be
// refused, as by a full queue, or fail), select requests answered from a table, journal rows,
// ASCII links by name and a fake clock.

#include "FakeClock.h"
#include "ServiceContext.h"

#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <stdexcept>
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
    // RefusePushes(kEveryPush): the queue stays full.
    static constexpr int kEveryPush = INT_MAX;

    bool Push_MySQL_cmd(const std::string& statement) override
    {
        if (throwOnPush)
            throw std::runtime_error("queue broken");
        std::lock_guard lock(mutex_);
        if (refusePushes_ > 0 && statement.rfind(refusePrefix_, 0) == 0) {
            if (refusePushes_ != kEveryPush)
                --refusePushes_;
            refused_.push_back(statement);
            return false;
        }
        statements_.push_back(statement);
        return true;
    }
    bool Select_MySQL_value(const std::string& statement, SqlVariant& result) override
    {
        std::lock_guard lock(mutex_);
        selects_.push_back(statement);
        const auto it = answers_.find(statement);
        if (it == answers_.end())
            return false;
        result = it->second;
        return true;
    }
    bool Add_log_record(const std::string& text, const std::string& kind, int32_t section,
                        const std::string& object) override
    {
        std::lock_guard lock(mutex_);
        logs_.push_back({text, kind, section, object});
        return true;
    }
    bool DatabaseOpenedOnce() const override { return opened.load(); }
    TAsciiLink* FindAsciiLink(const std::string& name) override
    {
        std::lock_guard lock(mutex_);
        const auto it = links_.find(name);
        return it == links_.end() ? nullptr : it->second;
    }
    std::string ProgramFolder() const override { return "./"; }
    const Clock& GetClock() const override { return clock; }

    void AddLink(const std::string& name, TAsciiLink* link)
    {
        std::lock_guard lock(mutex_);
        links_[name] = link;
    }
    // The next count pushes that begin with prefix are refused (kEveryPush: all of them, 0: none).
    void RefusePushes(int count, const std::string& prefix = {})
    {
        std::lock_guard lock(mutex_);
        refusePushes_ = count;
        refusePrefix_ = prefix;
    }
    // The answer to a select of exactly this text; other selects go unanswered.
    void Answer(const std::string& statement, SqlVariant value)
    {
        std::lock_guard lock(mutex_);
        answers_[statement] = std::move(value);
    }
    std::vector<std::string> Statements() const
    {
        std::lock_guard lock(mutex_);
        return statements_;
    }
    std::vector<std::string> Refused() const
    {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    std::vector<std::string> Selects() const
    {
        std::lock_guard lock(mutex_);
        return selects_;
    }
    std::vector<LogRecord> Logs() const
    {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        statements_.clear();
        refused_.clear();
        selects_.clear();
        logs_.clear();
    }

    FakeClock clock{46007.4375}; // 16.12.2025 10:30:00
    std::atomic<bool> opened{true};
    // Every push raises an error, as a failure inside the queue would.
    std::atomic<bool> throwOnPush{false};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> statements_;
    std::vector<std::string> refused_;
    std::vector<std::string> selects_;
    std::map<std::string, SqlVariant> answers_;
    std::vector<LogRecord> logs_;
    std::map<std::string, TAsciiLink*> links_;
    int refusePushes_ = 0;
    std::string refusePrefix_;
};

} // namespace orvex::test
