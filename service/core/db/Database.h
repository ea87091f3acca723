#pragma once
// One MySQL connection on MariaDB Connector/C, used by the main thread only. Parameters are
// kept as "name=value" lines (HostName, Database, User_Name, Password) so SetConnectionParam
// can edit them before opening; the TLS settings are a member of their own (a parameter line's
// name could be found inside another line's value). HostName is one server or a
// comma-separated list (ServerList.h): the connection goes to the first that answers and, in a
// Galera cluster, is a ready member (wsrep_ready ON and Synced).
// Tls.Mode: "off" (or empty), "required" (encrypted, server not checked), "verify-ca" (its
// certificate must come from Tls.CA), "verify-full" (and name the host connected to). Tls.Cert
// and Tls.Key give an optional client certificate. A server without TLS when TLS is asked for is an
// error, never a plain-text fall-back.

#include "SqlErrors.h"
#include "SqlValue.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct st_mysql;

namespace orvex {

struct ServerAddress;

// The [MySQL] TLS, TLSCA, TLSCert and TLSKey settings.
struct TlsOptions {
    std::string Mode;
    std::string CA;
    std::string Cert;
    std::string Key;
};

enum class SqlStatus {
    Ok,
    Failed,         // the server refused the statement; the connection is fine (LastErrorKind
                    // tells a server that cannot write now from a wrong statement)
    ConnectionLost, // the connection is gone (2002, 2006, 2013 ...); it is now closed
};

// Rows of a select, every field as text or nullopt for NULL.
struct SqlResult {
    std::vector<std::string> Columns;
    std::vector<std::vector<SqlVariant>> Rows;

    // Index of the column (case-insensitive), or -1.
    int ColumnIndex(const std::string& name) const;
};

class Database {
public:
    static constexpr unsigned kConnectTimeoutSeconds = 5;
    static constexpr unsigned kReadWriteTimeoutSeconds = 30;

    explicit Database(const std::string& databaseName);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // "name=value" lines; edit with SetConnectionParam before Open.
    std::vector<std::string> Params;
    // Value of the first line "name=...", or empty.
    std::string Param(const std::string& name) const;
    // Encryption of the link; set before Open.
    TlsOptions Tls;

    // Opens with Params (utf8mb4, time-outs, sql_mode without NO_BACKSLASH_ESCAPES, one
    // statement per call). False with LastError() when it fails. An open connection is closed first.
    bool Open();
    void Close();
    bool Connected() const { return handle_ != nullptr; }
    // The list entry the open connection goes to ("db2:3306"), or empty when closed.
    const std::string& ServerInUse() const { return serverInUse_; }
    // On the open connection: false when the server is a cluster node that is not a ready,
    // Synced member of the primary component (or the check itself failed: LastError()). A
    // server without the cluster's status variables is ready.
    bool ServerReady();

    // Runs a statement without result set, unchanged and not prepared.
    SqlStatus Execute(const std::string& sql);
    // Runs a select and fetches every row.
    SqlStatus Select(const std::string& sql, SqlResult& result);

    // Text and client/server error number of the last failure (never contains the password).
    // Both are cleared by a statement that succeeds.
    const std::string& LastError() const { return lastError_; }
    unsigned LastErrorCode() const { return lastErrorCode_; }
    // The kind of the last failure (meaningful after Failed or ConnectionLost).
    SqlErrorKind LastErrorKind() const { return ClassifySqlError(lastErrorCode_); }

    // Any thread: shuts the open connection's socket down, so that a statement blocked on a
    // server that does not answer returns at once as a lost connection (and closes the handle).
    // Nothing when no connection is open.
    void Interrupt();

    // True for the client errors that mean the server is gone.
    static bool IsConnectionLoss(unsigned errorCode);

private:
    SqlStatus Fail();
    SqlStatus Succeed();
    void Remember(st_mysql* handle);
    // Sends sql on the open connection; the caller then reads what it yields.
    SqlStatus Send(const std::string& sql);
    bool Configure(st_mysql* handle);
    // Connects handle to one server; false with LastError() set.
    bool ConnectTo(st_mysql* handle, const ServerAddress& server);

    st_mysql* handle_ = nullptr;
    std::mutex socketMutex_; // the socket Interrupt may shut down: -1 once the handle closes
    int socket_ = -1;
    std::string serverInUse_;
    std::string lastError_;
    unsigned lastErrorCode_ = 0;
};

// Main thread: a bound on the statements run while it lives. Once maxMs have passed (real
// time), the connection is interrupted (Database::Interrupt): the statement under way fails as
// a lost connection and no later one runs. For the shutdown, where a hung server must not hold
// the queue past its bound.
class StatementDeadline {
public:
    StatementDeadline(Database& database, int64_t maxMs);
    ~StatementDeadline();
    StatementDeadline(const StatementDeadline&) = delete;
    StatementDeadline& operator=(const StatementDeadline&) = delete;
    // True when the bound cut the connection.
    bool Expired() const;

private:
    Database& database_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool expired_ = false;
    std::thread timer_;
};

} // namespace orvex
