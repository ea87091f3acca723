#pragma once
// A fake process table, a fake link and a recording day log for the watchdog core.

#include "GuardLog.h"
#include "ServiceLink.h"
#include "ServiceProcesses.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::test {

class FakeProcesses final : public ServiceProcesses {
public:
    int running = 1;
    bool startSucceeds = true;
    bool throwOnCount = false;
    int starts = 0;
    int kills = 0;
    std::vector<std::string> paths;

    int CountProcesses(const std::string& path) override
    {
        if (throwOnCount)
            throw std::runtime_error("process table unreadable");
        paths.push_back(path);
        return running;
    }
    bool StartService(const std::string&) override
    {
        ++starts;
        if (startSucceeds)
            ++running;
        return startSucceeds;
    }
    bool KillServiceProcess(const std::string&) override
    {
        if (running <= 0)
            return false;
        ++kills;
        --running;
        return true;
    }
    void ReapServices() override {}
};

// Answers each code with its value; a code without a value gets no answer. From code
// lostFromCode on the endpoint is not found (gone, or someone else's). whileAsked runs in every
// query, before the answer (a query that hangs).
class FakeLink final : public ServiceLink {
public:
    bool found = true;
    std::map<int32_t, int32_t> values;
    bool silent = false;
    int32_t throwOnCode = 0;
    int32_t lostFromCode = 0;
    std::function<void()> whileAsked;
    std::vector<int32_t> asked;

    void SetUnits(int32_t value)
    {
        for (int32_t code = 110; code <= 160; code += 10)
            values[code] = value;
    }

    bool FindLinkWindow() override { return found; }
    LinkAnswer QueryLinkCounter(int32_t code) override
    {
        asked.push_back(code);
        if (whileAsked)
            whileAsked();
        if (code == throwOnCode)
            throw std::runtime_error("link broke");
        if (lostFromCode != 0 && code >= lostFromCode)
            return {LinkResult::NotFound, 0};
        const auto it = values.find(code);
        if (silent || it == values.end())
            return {LinkResult::NoAnswer, 0};
        return {LinkResult::Answered, it->second};
    }
};

class RecordingGuardLog final : public GuardLog {
public:
    std::vector<std::string> lines;
    void WriteGuardLog(const std::string& text) override { lines.push_back(text); }
};

} // namespace orvex::test
