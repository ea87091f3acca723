#pragma once
// Base of a test suite whose tests share one fresh database on the private test server, named
// after Suite::kDatabasePrefix. Each test starts on an emptied database (Between::Clear) or a
// rebuilt one (Between::Rebuild); without a marked test server every test is skipped, with one
// that cannot be used every test fails.
// A suite that extends SetUp() calls DatabaseSuite::SetUp() first and stops unless Ready().

#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvex::test {

enum class Between { Clear, Rebuild };

// The suite's own database, made once for all its tests, for a suite that also runs without one
// (db_->Available() tells).
template <typename Suite, typename Base = ::testing::Test> class SuiteDatabase : public Base {
protected:
    static void SetUpTestSuite() { db_ = std::make_unique<TestDatabase>(Suite::kDatabasePrefix); }
    static void TearDownTestSuite() { db_.reset(); }

    static inline std::unique_ptr<TestDatabase> db_;
};

// Base: a fixture of the test program whose SetUp() runs after the database part.
template <typename Suite, Between between = Between::Clear, typename Base = ::testing::Test> class DatabaseSuite
    : public SuiteDatabase<Suite, Base> {
protected:
    using SuiteDatabase<Suite, Base>::db_;

    void SetUp() override
    {
        ORVEX_REQUIRE_DATABASE(*db_);
        ASSERT_TRUE(between == Between::Rebuild ? db_->Reset() : db_->Clear()) << db_->Error();
        Base::SetUp();
    }

    // Whether the test goes on after the database part of SetUp().
    bool Ready() const { return !::testing::Test::IsSkipped() && !::testing::Test::HasFatalFailure(); }
};

} // namespace orvex::test
