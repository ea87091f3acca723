#pragma once
// A plant-unit controller without a panel: starting and stopping only flip Running, and every
// call is written to a journal shared by all units of a test, so the order across units shows.

#include "UnitController.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::test {

class UnitJournal {
public:
    void Add(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class RecordingUnit final : public UnitController {
public:
    RecordingUnit(std::string name, std::string iniFileName, UnitJournal& journal)
        : UnitController(std::move(iniFileName)),
          name_(std::move(name)),
          journal_(journal)
    {
    }

    void LoadIni() override { journal_.Add("load " + name_); }
    void SaveIni() override { journal_.Add("save " + name_); }
    bool StartReceive() override
    {
        journal_.Add("start " + name_);
        CycleCounter = 0;
        Running = true;
        return true;
    }
    bool StopReceive() override
    {
        journal_.Add("stop " + name_);
        if (!EndsLate)
            Running = false;
        return !Running;
    }
    std::string PortName() const override { return port_; }
    void SetPortName(const std::string& name) override { port_ = name; }
    int32_t PortSpeed() const override { return speed_; }
    void SetPortSpeed(int32_t speed) override { speed_ = speed; }
    int32_t AverageLen() const override { return 60; }
    bool SetAverageLen(int32_t) override { return false; }

    // The thread outlasts its stop: Running stays until the test clears it.
    bool EndsLate = false;

private:
    std::string name_;
    UnitJournal& journal_;
    std::string port_ = "COM1";
    int32_t speed_ = 19200;
};

// Names the units by object index as the journal shows them.
inline const char* const kUnitNames[] = {"PUF", "PUO1", "PUO2", "PUO3", "PUG", "PKN"};

} // namespace orvex::test
