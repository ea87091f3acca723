#pragma once
// What a server's answer means for the statement that got it. One place decides, so that the
// live path, the back-fill and the connect timer agree.

namespace orvex {

enum class SqlErrorKind {
    ConnectionLost, // the connection is gone: reconnect, keep the statement
    Unavailable,    // the server cannot take writes now (read-only, full, denied, locks, a cluster
                    // node not ready): keep the statement in order and try again later
    Rejected,       // the statement itself is wrong (syntax, unknown column, bad value)
};

// The kind of a client or server error number (never 0).
SqlErrorKind ClassifySqlError(unsigned errorCode);

} // namespace orvex
