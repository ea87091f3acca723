#include "SqlErrors.h"

#include "Database.h"

namespace orvex {

SqlErrorKind ClassifySqlError(unsigned errorCode)
{
    if (Database::IsConnectionLoss(errorCode))
        return SqlErrorKind::ConnectionLost;
    switch (errorCode) {
    case 1021: // ER_DISK_FULL
    case 1037: // ER_OUTOFMEMORY
    case 1038: // ER_OUT_OF_SORTMEMORY
    case 1040: // ER_CON_COUNT_ERROR
    case 1041: // ER_OUT_OF_RESOURCES
    case 1044: // ER_DBACCESS_DENIED_ERROR
    case 1045: // ER_ACCESS_DENIED_ERROR
    case 1047: // ER_UNKNOWN_COM_ERROR: WSREP has not yet prepared node
    case 1114: // ER_RECORD_FILE_FULL
    case 1135: // ER_CANT_CREATE_THREAD
    case 1142: // ER_TABLEACCESS_DENIED_ERROR
    case 1143: // ER_COLUMNACCESS_DENIED_ERROR
    case 1180: // ER_ERROR_DURING_COMMIT
    case 1203: // ER_TOO_MANY_USER_CONNECTIONS
    case 1205: // ER_LOCK_WAIT_TIMEOUT
    case 1206: // ER_LOCK_TABLE_FULL
    case 1213: // ER_LOCK_DEADLOCK (also a cluster's certification conflict)
    case 1223: // ER_CANT_UPDATE_WITH_READLOCK
    case 1227: // ER_SPECIFIC_ACCESS_DENIED_ERROR
    case 1290: // ER_OPTION_PREVENTS_STATEMENT (read_only)
    case 1836: // ER_READ_ONLY_MODE
    case 1792: // ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION
    case 4031: // ER_CLIENT_INTERACTION_TIMEOUT
        return SqlErrorKind::Unavailable;
    default:
        return SqlErrorKind::Rejected;
    }
}

} // namespace orvex
