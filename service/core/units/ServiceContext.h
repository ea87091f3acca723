#pragma once
// What a poll thread may use of the rest of the service: the SQL command queue, the select
// queue, the journal writer and the serial links the main window owns. Events go through
// PutEvent / PutErrorEvent (Eventlog.h). The service core implements it; tests may fake it.

#include "Clock.h"
#include "SqlValue.h"

#include <cstdint>
#include <string>

namespace orvex {

class TAsciiLink;

class ServiceContext {
public:
    virtual ~ServiceContext() = default;

    // Queues one statement for the main thread. False when the queue refuses it (full).
    virtual bool Push_MySQL_cmd(const std::string& statement) = 0;
    // Asks the main thread for field "Rez" of the first row of statement; waits at most 3500 ms.
    // True when answered; on false, result is left as it was.
    virtual bool Select_MySQL_value(const std::string& statement, SqlVariant& result) = 0;
    // Queues one control_log row. True when the statement was queued.
    virtual bool Add_log_record(const std::string& messageText, const std::string& messageKind, int32_t section,
                                const std::string& objectName) = 0;
    // "The database connection is connected": true from the first successful opening on, so
    // that an outage never stops the poll threads' counters.
    virtual bool DatabaseOpenedOnce() const = 0;
    // The ASCII link of the main window with this name ("AsciiLink_PUO1" ...), or nullptr.
    virtual TAsciiLink* FindAsciiLink(const std::string& name) = 0;
    // The program folder with a trailing "/".
    virtual std::string ProgramFolder() const = 0;
    virtual const Clock& GetClock() const = 0;
};

} // namespace orvex
