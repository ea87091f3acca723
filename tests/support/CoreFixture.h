#pragma once
// A service core on a fresh database of the private server, with a fake clock, its own event
// queue and a recording notifier.

#include "FakeClock.h"
#include "RecordingNotifier.h"
#include "ServiceCore.h"
#include "SignalSetLoader.h"
#include "DatabaseSuite.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvex::test {

// The least a flotation controller needs for the first connection: a signal-set hook.
class MinimalFlotation final : public UnitController, public SignalSetLoader {
public:
    MinimalFlotation() : UnitController("puf.INI") {}
    void LoadIni() override {}
    void SaveIni() override {}
    bool StartReceive() override { return false; }
    bool StopReceive() override { return true; }
    std::string PortName() const override { return "COM1"; }
    void SetPortName(const std::string&) override {}
    int32_t PortSpeed() const override { return 9600; }
    void SetPortSpeed(int32_t) override {}
    int32_t AverageLen() const override { return 1; }
    bool SetAverageLen(int32_t) override { return true; }

    bool Loaded() const override { return loaded; }
    bool LoadSignals(Database& work) override
    {
        ++loadCalls;
        SqlResult fields;
        loaded =
            loadSucceeds && work.Select("show fields from paf_data", fields) == SqlStatus::Ok && !fields.Rows.empty();
        return loaded;
    }

    bool loaded = false;
    bool loadSucceeds = true;
    int loadCalls = 0;
};

// An account of the test's own on the private server that may read the test database but write
// to none of its tables until AllowWrites: a server that refuses the service's writes (1142),
// as a revoked grant or a read-only maintenance does. Dropped at the end.
class WriteDeniedAccount {
public:
    explicit WriteDeniedAccount(TestDatabase& db) : db_(db), name_("orvex_denied_" + std::to_string(::getpid()))
    {
        db_.Exec("DROP USER IF EXISTS " + Account());
        db_.Exec("CREATE USER " + Account() + " IDENTIFIED BY '" + Password() + "'");
        db_.Exec("GRANT SELECT ON `" + db_.Name() + "`.* TO " + Account());
    }
    ~WriteDeniedAccount() { db_.Exec("DROP USER IF EXISTS " + Account()); }
    WriteDeniedAccount(const WriteDeniedAccount&) = delete;
    WriteDeniedAccount& operator=(const WriteDeniedAccount&) = delete;

    const std::string& Name() const { return name_; }
    static std::string Password() { return "denied-pass"; }
    // Table grants take effect at the account's next statement, on open connections too.
    void AllowWrites(const std::vector<std::string>& tables)
    {
        for (const auto& table : tables)
            db_.Exec("GRANT INSERT, UPDATE, DELETE ON `" + db_.Name() + "`.`" + table + "` TO " + Account());
    }

private:
    std::string Account() const { return "'" + name_ + "'@'%'"; }

    TestDatabase& db_;
    std::string name_;
};

// Uptime the fixture's event queue stamps on every event.
constexpr uint32_t kFixtureUptime = 3600;

class CoreFixture : public DatabaseSuite<CoreFixture> {
public:
    static constexpr const char* kDatabasePrefix = "db_core";

protected:
    void SetUp() override
    {
        DatabaseSuite::SetUp();
        if (!Ready())
            return;
        folder_ = MakeTempFolder();
        ASSERT_FALSE(folder_.empty());
        core_ = std::make_unique<ServiceCore>(clock_, db_->Name(), folder_, events_);
        core_->MutableSettings().HostName = TestDatabase::Host();
        core_->MutableSettings().Login = TestDatabase::User();
        core_->MutableSettings().Password = TestDatabase::Password();
        auto flotation = std::make_unique<MinimalFlotation>();
        flotation_ = flotation.get();
        core_->SetUnit(UNIT_PUF, std::move(flotation));
    }

    void TearDown() override
    {
        core_.reset();
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    void Connect()
    {
        core_->TimerMySQLConnectTimer();
        ASSERT_TRUE(core_->WorkConnected());
    }

    // The core logs in with the account from its next connect on.
    void LogInAs(const WriteDeniedAccount& account)
    {
        core_->MutableSettings().Login = account.Name();
        core_->MutableSettings().Password = WriteDeniedAccount::Password();
    }

    // Makes the core's server unreachable (a closed port) until Reachable().
    void Unreachable() { core_->MutableSettings().HostName = "127.0.0.1:1"; }
    void Reachable() { core_->MutableSettings().HostName = TestDatabase::Host(); }

    // Takes every event out of the core's queue.
    std::vector<TEventFIFO_Rec> TakeEvents()
    {
        std::vector<TEventFIFO_Rec> out;
        TEventFIFO_Rec event;
        while (events_.Get(event))
            out.push_back(event);
        return out;
    }

    FakeClock clock_{45000.5};
    TEventFIFO events_{kEventFIFOCapacity, clock_, [] { return kFixtureUptime; }};
    RecordingNotifier notifier_;
    std::string folder_;
    std::unique_ptr<ServiceCore> core_;
    MinimalFlotation* flotation_ = nullptr;
};

} // namespace orvex::test
