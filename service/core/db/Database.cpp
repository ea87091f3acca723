#include "Database.h"

#include <mysql.h>
#include <errmsg.h>

#include <strings.h>
#include <sys/socket.h>

#include <chrono>

namespace orvex {

namespace {

// Host text "name" or "name:port".
void SplitHost(const std::string& host, std::string& name, unsigned& port)
{
    name = host;
    port = 0;
    const auto colon = host.rfind(':');
    if (colon == std::string::npos || host.find(':') != colon)
        return;  // no port, or an IPv6 address without one
    const std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return;
    const unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535)
        return;
    name = host.substr(0, colon);
    port = static_cast<unsigned>(value);
}

} // namespace

int SqlResult::ColumnIndex(const std::string& name) const
{
    for (size_t i = 0; i < Columns.size(); ++i)
        if (strcasecmp(Columns[i].c_str(), name.c_str()) == 0)
            return static_cast<int>(i);
    return -1;
}

Database::Database(const std::string& databaseName)
    : Params{"DriverName=MySQL", "HostName=127.0.0.1", "Database=" + databaseName, "User_Name=root", "Password="}
{
}

Database::~Database() { Close(); }

std::string Database::Param(const std::string& name) const
{
    const std::string prefix = name + "=";
    for (const auto& line : Params)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return {};
}

bool Database::IsConnectionLoss(unsigned errorCode)
{
    switch (errorCode) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_COMMANDS_OUT_OF_SYNC:
    case 1053:  // ER_SERVER_SHUTDOWN
    case 1927:  // ER_CONNECTION_KILLED
        return true;
    default:
        return false;
    }
}

bool Database::Configure(MYSQL* handle)
{
    const unsigned connectTimeout = kConnectTimeoutSeconds;
    const unsigned ioTimeout = kReadWriteTimeoutSeconds;
    const my_bool noReconnect = 0;
    // The session must keep backslash escapes: every quoted text relies on them.
    const char* init = "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode, 'NO_BACKSLASH_ESCAPES', '')";
    return mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout) == 0 &&
           mysql_optionsv(handle, MYSQL_OPT_READ_TIMEOUT, &ioTimeout) == 0 &&
           mysql_optionsv(handle, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout) == 0 &&
           mysql_optionsv(handle, MYSQL_OPT_RECONNECT, &noReconnect) == 0 &&
           mysql_optionsv(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0 &&
           mysql_optionsv(handle, MYSQL_INIT_COMMAND, init) == 0;
}

bool Database::Open()
{
    Close();
    MYSQL* handle = mysql_init(nullptr);
    if (handle == nullptr) {
        lastError_ = "out of memory";
        lastErrorCode_ = CR_OUT_OF_MEMORY;
        return false;
    }
    std::string host;
    unsigned port = 0;
    SplitHost(Param("HostName"), host, port);
    const std::string user = Param("User_Name");
    const std::string password = Param("Password");
    const std::string database = Param("Database");
    // No CLIENT_MULTI_STATEMENTS: one statement per call.
    if (!Configure(handle) ||
        mysql_real_connect(handle, host.c_str(), user.c_str(), password.c_str(), database.c_str(), port,
                           nullptr, 0) == nullptr) {
        lastError_ = mysql_error(handle);
        lastErrorCode_ = mysql_errno(handle);
        mysql_close(handle);
        return false;
    }
    handle_ = handle;
    lastError_.clear();
    lastErrorCode_ = 0;
    return true;
}

void Database::Remember(MYSQL* handle)
{
    std::lock_guard lock(socketMutex_);
    socket_ = handle == nullptr ? -1 : static_cast<int>(mysql_get_socket(handle));
}

void Database::Interrupt()
{
    std::lock_guard lock(socketMutex_);
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

void Database::Close()
{
    // The socket is forgotten before it closes: Interrupt never touches a reused descriptor.
    Remember(nullptr);
    if (handle_ != nullptr) {
        mysql_close(handle_);
        handle_ = nullptr;
    }
}

SqlStatus Database::Fail()
{
    lastError_ = mysql_error(handle_);
    lastErrorCode_ = mysql_errno(handle_);
    if (IsConnectionLoss(lastErrorCode_)) {
        // The handle never recovers by itself: drop it so the connect timer opens a new one.
        Close();
        return SqlStatus::ConnectionLost;
    }
    return SqlStatus::Failed;
}

SqlStatus Database::Send(const std::string& sql)
{
    if (handle_ == nullptr) {
        lastError_ = "not connected";
        lastErrorCode_ = CR_SERVER_GONE_ERROR;
        return SqlStatus::ConnectionLost;
    }
    Remember(handle_);
    if (mysql_real_query(handle_, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        return Fail();
    return SqlStatus::Ok;
}

SqlStatus Database::Succeed()
{
    lastError_.clear();
    lastErrorCode_ = 0;
    return SqlStatus::Ok;
}

SqlStatus Database::Execute(const std::string& sql)
{
    if (const SqlStatus sent = Send(sql); sent != SqlStatus::Ok)
        return sent;
    // A statement that unexpectedly yields rows: read them so the connection stays in step.
    if (MYSQL_RES* rows = mysql_store_result(handle_))
        mysql_free_result(rows);
    else if (mysql_field_count(handle_) != 0)
        return Fail();
    return Succeed();
}

SqlStatus Database::Select(const std::string& sql, SqlResult& result)
{
    result = SqlResult{};
    if (const SqlStatus sent = Send(sql); sent != SqlStatus::Ok)
        return sent;
    MYSQL_RES* rows = mysql_store_result(handle_);
    if (rows == nullptr) {
        if (mysql_field_count(handle_) != 0)
            return Fail();
        return Succeed();  // a statement without result set
    }
    const unsigned fieldCount = mysql_num_fields(rows);
    const MYSQL_FIELD* fields = mysql_fetch_fields(rows);
    for (unsigned i = 0; i < fieldCount; ++i)
        result.Columns.emplace_back(fields[i].name);
    while (MYSQL_ROW row = mysql_fetch_row(rows)) {
        const unsigned long* lengths = mysql_fetch_lengths(rows);
        auto& out = result.Rows.emplace_back();
        out.reserve(fieldCount);
        for (unsigned i = 0; i < fieldCount; ++i) {
            if (row[i] == nullptr)
                out.emplace_back(std::nullopt);
            else
                out.emplace_back(std::string(row[i], lengths[i]));
        }
    }
    const bool fetchFailed = mysql_errno(handle_) != 0;
    mysql_free_result(rows);
    if (fetchFailed)
        return Fail();
    return Succeed();
}

StatementDeadline::StatementDeadline(Database& database, int64_t maxMs) : database_(database)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(maxMs, 0));
    timer_ = std::thread([this, until] {
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, until, [this] { return done_; }))
            return;
        expired_ = true;
        database_.Interrupt();
    });
}

StatementDeadline::~StatementDeadline()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    timer_.join();
}

bool StatementDeadline::Expired() const
{
    std::lock_guard lock(mutex_);
    return expired_;
}

} // namespace orvex
