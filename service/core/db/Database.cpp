/*
 * Wraps a MariaDB Connector/C handle. For each entry in the server list, Open creates a handle,
 * applies Configure's time-out, charset, sql_mode and TLS options, connects through ConnectTo, and
 * keeps the first server that passes ServerReady. Execute and Select send through Send and read
 * what comes back; every failure goes through Fail, which closes the connection when the error
 * means the server is gone. The open handle's socket is kept under a mutex so that Interrupt,
 * called from another thread, can shut it down; StatementDeadline does this from a timer thread.
 */
#include "Database.h"

#include <mysql.h>
#include <errmsg.h>
#include <mysqld_error.h>

#include "ServerList.h"

#include <optional>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>

namespace orvex {

namespace {

enum class TlsMode { Off, Required, VerifyCa, VerifyFull };

// The comparison ignores case, and empty text counts as off. Any other text gives nullopt, so
// Configure refuses to open instead of picking a mode.
std::optional<TlsMode> ParseTlsMode(const std::string& text)
{
    if (text.empty() || strcasecmp(text.c_str(), "off") == 0)
        return TlsMode::Off;
    if (strcasecmp(text.c_str(), "required") == 0)
        return TlsMode::Required;
    if (strcasecmp(text.c_str(), "verify-ca") == 0)
        return TlsMode::VerifyCa;
    if (strcasecmp(text.c_str(), "verify-full") == 0)
        return TlsMode::VerifyFull;
    return std::nullopt;
}

// A server is a cluster node when wsrep is on (servers built with Galera show its status
// variables also when it is off).
constexpr const char* kClusterOnQuery = "SHOW GLOBAL VARIABLES LIKE 'wsrep_on'";
constexpr const char* kClusterStateQuery =
    "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_ready', 'wsrep_local_state_comment')";

} // namespace

// The search is linear and ignores case; if two columns share a name, the first wins.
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

Database::~Database()
{
    Close();
}

// The prefix must start the line, so a line whose value merely contains "name=" is not picked.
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
    // Besides the client errors above, these server errors for a shutdown or a killed connection
    // also count as a lost connection.
    case 1053: // ER_SERVER_SHUTDOWN
    case 1927: // ER_CONNECTION_KILLED
        return true;
    default:
        return false;
    }
}

bool Database::Configure(MYSQL* handle)
{
    const unsigned connectTimeout = kConnectTimeoutSeconds;
    const unsigned ioTimeout = kReadWriteTimeoutSeconds;
    // Automatic reconnect stays off, so a lost connection shows up as an error that Fail turns
    // into a closed handle.
    const my_bool noReconnect = 0;
    // The session must keep backslash escapes: every quoted text relies on them.
    const char* init = "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode, 'NO_BACKSLASH_ESCAPES', '')";
    if (mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout) != 0 ||
        mysql_optionsv(handle, MYSQL_OPT_READ_TIMEOUT, &ioTimeout) != 0 ||
        mysql_optionsv(handle, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout) != 0 ||
        mysql_optionsv(handle, MYSQL_OPT_RECONNECT, &noReconnect) != 0 ||
        mysql_optionsv(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4") != 0 ||
        mysql_optionsv(handle, MYSQL_INIT_COMMAND, init) != 0) {
        lastError_ = "cannot set the connection options";
        lastErrorCode_ = CR_UNKNOWN_ERROR;
        return false;
    }
    // An unknown mode fails Open before any server is tried.
    const auto tls = ParseTlsMode(Tls.Mode);
    if (!tls) {
        lastError_ = "unknown TLS setting \"" + Tls.Mode + "\" (off, required, verify-ca, verify-full)";
        lastErrorCode_ = CR_UNKNOWN_ERROR;
        return false;
    }
    if (*tls == TlsMode::Off)
        return true;
    const std::string& ca = Tls.CA;
    const std::string& cert = Tls.Cert;
    const std::string& key = Tls.Key;
    // verify-ca and verify-full need a CA to check the server against, while required encrypts
    // without one.
    if (*tls != TlsMode::Required && ca.empty()) {
        lastError_ = "TLS " + Tls.Mode + " needs TLSCA, the authority the server's certificate comes from";
        lastErrorCode_ = CR_UNKNOWN_ERROR;
        return false;
    }
    // A client certificate and key go together; having exactly one of them set is refused.
    if (cert.empty() != key.empty()) {
        lastError_ = "a client certificate needs both TLSCert and TLSKey";
        lastErrorCode_ = CR_UNKNOWN_ERROR;
        return false;
    }
    // Enforce: a server that offers no TLS fails the connect instead of going on in plain text.
    const my_bool enforce = 1;
    // Only verify-full checks that the certificate names the host.
    const my_bool verifyName = *tls == TlsMode::VerifyFull ? 1 : 0;
    bool ok = mysql_optionsv(handle, MYSQL_OPT_SSL_ENFORCE, &enforce) == 0 &&
              mysql_optionsv(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verifyName) == 0;
    // With a CA the connector checks the server's chain against it (verify-ca and verify-full).
    if (ok && *tls != TlsMode::Required)
        ok = mysql_optionsv(handle, MYSQL_OPT_SSL_CA, ca.c_str()) == 0;
    if (ok && !cert.empty())
        ok = mysql_optionsv(handle, MYSQL_OPT_SSL_CERT, cert.c_str()) == 0 &&
             mysql_optionsv(handle, MYSQL_OPT_SSL_KEY, key.c_str()) == 0;
    if (!ok) {
        lastError_ = "cannot set the TLS options";
        lastErrorCode_ = CR_UNKNOWN_ERROR;
    }
    return ok;
}

bool Database::ConnectTo(MYSQL* handle, const ServerAddress& server)
{
    const std::string user = Param("User_Name");
    const std::string password = Param("Password");
    const std::string database = Param("Database");
    // No CLIENT_MULTI_STATEMENTS: one statement per call.
    if (mysql_real_connect(handle, server.Host.c_str(), user.c_str(), password.c_str(), database.c_str(), server.Port,
                           nullptr, 0) == nullptr) {
        lastError_ = server.Text + ": " + mysql_error(handle);
        lastErrorCode_ = mysql_errno(handle);
        return false;
    }
    // Never trust a link in plain text that was asked to be encrypted.
    if (const auto tls = ParseTlsMode(Tls.Mode); tls != TlsMode::Off && mysql_get_ssl_cipher(handle) == nullptr) {
        lastError_ = server.Text + ": the server offers no TLS";
        lastErrorCode_ = CR_SSL_CONNECTION_ERROR;
        return false;
    }
    return true;
}

bool Database::Open()
{
    // Closing first means a failed Open leaves no connection and an empty ServerInUse.
    Close();
    std::string listError;
    const auto servers = ParseServerList(Param("HostName"), listError);
    if (!servers) {
        lastError_ = listError;
        lastErrorCode_ = CR_UNKNOWN_HOST;
        return false;
    }
    std::string errors;
    for (const auto& server : *servers) {
        MYSQL* handle = mysql_init(nullptr);
        if (handle == nullptr) {
            lastError_ = "out of memory";
            lastErrorCode_ = CR_OUT_OF_MEMORY;
            return false;
        }
        if (!Configure(handle)) {
            mysql_close(handle);
            return false; // the same for every server
        }
        if (ConnectTo(handle, server)) {
            // handle_ and serverInUse_ are set before ServerReady, because its queries run through
            // Select on handle_.
            handle_ = handle;
            serverInUse_ = server.Text;
            if (ServerReady()) {
                lastError_.clear();
                lastErrorCode_ = 0;
                return true;
            }
            Close(); // answers, but is no ready cluster member: try the next
        } else {
            mysql_close(handle);
        }
        // Reasons are collected per server and joined with "; ". lastErrorCode_ keeps the last
        // server's number.
        errors += (errors.empty() ? "" : "; ") + lastError_;
    }
    // Every server's reason, the last one's number.
    lastError_ = errors;
    return false;
}

bool Database::ServerReady()
{
    const std::string server = serverInUse_; // a lost connection clears it
    SqlResult on, state;
    if (Select(kClusterOnQuery, on) != SqlStatus::Ok) {
        lastError_ = server + ": " + lastError_;
        return false;
    }
    // Column 1 holds the variable's value. No row, a NULL, or anything other than ON means wsrep
    // is off, and the server counts as ready.
    if (on.Rows.empty() || on.Rows[0].size() < 2 || !on.Rows[0][1] || strcasecmp(on.Rows[0][1]->c_str(), "ON") != 0)
        return true;
    if (Select(kClusterStateQuery, state) != SqlStatus::Ok) {
        lastError_ = server + ": " + lastError_;
        return false;
    }
    // With these defaults, a server whose status rows are missing counts as not ready.
    std::string ready = "OFF", comment = "unknown";
    for (const auto& row : state.Rows) {
        if (row.size() < 2 || !row[0] || !row[1])
            continue;
        if (strcasecmp(row[0]->c_str(), "wsrep_ready") == 0)
            ready = *row[1];
        else if (strcasecmp(row[0]->c_str(), "wsrep_local_state_comment") == 0)
            comment = *row[1];
    }
    if (strcasecmp(ready.c_str(), "ON") == 0 && comment == "Synced")
        return true;
    lastError_ = serverInUse_ + ": not a ready cluster member (wsrep_ready " + ready + ", " + comment + ")";
    lastErrorCode_ = ER_UNKNOWN_COM_ERROR;
    return false;
}

void Database::Remember(MYSQL* handle)
{
    std::lock_guard lock(socketMutex_);
    // The stored socket is -1 when closing; otherwise it is the handle's current socket, refreshed
    // before each statement.
    socket_ = handle == nullptr ? -1 : static_cast<int>(mysql_get_socket(handle));
}

void Database::Interrupt()
{
    std::lock_guard lock(socketMutex_);
    // shutdown is used rather than close, so the descriptor stays owned by the handle. The blocked
    // read or write then returns an error that Fail treats as a lost connection.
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
    serverInUse_.clear();
}

SqlStatus Database::Fail()
{
    // The error text and code are read before Close releases the handle.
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
    // A missing handle is reported as a lost connection, so callers treat it like a dropped
    // server.
    if (handle_ == nullptr) {
        lastError_ = "not connected";
        lastErrorCode_ = CR_SERVER_GONE_ERROR;
        return SqlStatus::ConnectionLost;
    }
    // The socket is stored before the query, so Interrupt can reach a statement that blocks.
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
    // The result is reset first, so a failed select leaves it empty.
    result = SqlResult{};
    if (const SqlStatus sent = Send(sql); sent != SqlStatus::Ok)
        return sent;
    MYSQL_RES* rows = mysql_store_result(handle_);
    if (rows == nullptr) {
        if (mysql_field_count(handle_) != 0)
            return Fail();
        return Succeed(); // a statement without result set
    }
    const unsigned fieldCount = mysql_num_fields(rows);
    const MYSQL_FIELD* fields = mysql_fetch_fields(rows);
    for (unsigned i = 0; i < fieldCount; ++i)
        result.Columns.emplace_back(fields[i].name);
    while (MYSQL_ROW row = mysql_fetch_row(rows)) {
        const unsigned long* lengths = mysql_fetch_lengths(rows);
        auto& out = result.Rows.emplace_back();
        out.reserve(fieldCount);
        // The lengths keep fields with embedded zero bytes whole, and a null pointer stands for
        // SQL NULL.
        for (unsigned i = 0; i < fieldCount; ++i) {
            if (row[i] == nullptr)
                out.emplace_back(std::nullopt);
            else
                out.emplace_back(std::string(row[i], lengths[i]));
        }
    }
    // mysql_fetch_row returns null both after the last row and on an error, so the error number is
    // checked after the loop.
    const bool fetchFailed = mysql_errno(handle_) != 0;
    mysql_free_result(rows);
    if (fetchFailed)
        return Fail();
    return Succeed();
}

StatementDeadline::StatementDeadline(Database& database, int64_t maxMs) : database_(database)
{
    // A negative bound becomes 0. The deadline is then already due, so the thread interrupts at
    // once unless done_ was set first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(maxMs, 0));
    timer_ = std::thread([this, until] {
        std::unique_lock lock(mutex_);
        // The wait returns true only when done_ was set before the deadline; the predicate guards
        // against spurious wake-ups.
        if (wake_.wait_until(lock, until, [this] { return done_; }))
            return;
        expired_ = true;
        // This runs with mutex_ held. The destructor must take that lock to set done_ and then
        // joins, so no Interrupt runs after the object is gone.
        database_.Interrupt();
    });
}

StatementDeadline::~StatementDeadline()
{
    {
        std::lock_guard lock(mutex_);
        // done_ is set under the lock, so the timer thread either sees it before the deadline or
        // has already interrupted.
        done_ = true;
    }
    wake_.notify_all();
    // Joining here keeps the thread from touching database_ or this object after destruction.
    timer_.join();
}

bool StatementDeadline::Expired() const
{
    // The flag is read under the lock because the timer thread writes it.
    std::lock_guard lock(mutex_);
    return expired_;
}

} // namespace orvex
