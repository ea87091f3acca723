#pragma once
// The service as a poll thread sees it, recorded: queued statements, journal rows, links by
// name and a fake clock. Pushes can be refused to play a full queue.

#include "FakeClock.h"
#include "ServiceContext.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::test {

class FakeContext final : public ServiceContext {
public:
    struct LogRecord {
        std::string text;
        std::string kind;
        int32_t section;
        std::string object;
    };

    bool Push_MySQL_cmd(const std::string& statement) override
    {
        if (throwOnPush) {
            throw std::runtime_error("queue broken");
        }
        std::lock_guard lock(mutex_);
        if (refusePushes_ > 0 && statement.rfind(refusePrefix_, 0) == 0) {
            --refusePushes_;
            refused_.push_back(statement);
            return false;
        }
        statements_.push_back(statement);
        return true;
    }
    bool Select_MySQL_value(const std::string&, SqlVariant&) override { return false; }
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
        auto it = links_.find(name);
        return it == links_.end() ? nullptr : it->second;
    }
    std::string ProgramFolder() const override { return "./"; }
    const Clock& GetClock() const override { return clock; }

    void AddLink(const std::string& name, TAsciiLink* link)
    {
        std::lock_guard lock(mutex_);
        links_[name] = link;
    }
    // The next count pushes that begin with prefix are refused, as by a full queue.
    void RefusePushes(int count, const std::string& prefix = {})
    {
        std::lock_guard lock(mutex_);
        refusePushes_ = count;
        refusePrefix_ = prefix;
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
        logs_.clear();
    }

    FakeClock clock;
    std::atomic<bool> opened{true};
    // Every push raises an error, as a failure inside the queue would.
    std::atomic<bool> throwOnPush{false};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> statements_;
    std::vector<std::string> refused_;
    std::vector<LogRecord> logs_;
    std::map<std::string, TAsciiLink*> links_;
    int refusePushes_ = 0;
    std::string refusePrefix_;
};

} // namespace orvex::test
