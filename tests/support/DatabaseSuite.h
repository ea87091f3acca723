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

template <typename Suite, Between between = Between::Clear> class DatabaseSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { db_ = std::make_unique<TestDatabase>(Suite::kDatabasePrefix); }
    static void TearDownTestSuite() { db_.reset(); }

    void SetUp() override
    {
        ORVEX_REQUIRE_DATABASE(*db_);
        ASSERT_TRUE(between == Between::Rebuild ? db_->Reset() : db_->Clear()) << db_->Error();
    }

    // Whether the test goes on after the database part of SetUp().
    bool Ready() const { return !IsSkipped() && !HasFatalFailure(); }

    static inline std::unique_ptr<TestDatabase> db_;
};

} // namespace orvex::test
