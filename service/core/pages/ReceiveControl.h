#pragma once
// The receive control page's settings fields without the window: filled from the settings
// each time the window is shown, taken back by "Принять изменения".

#include "Clock.h"

#include <cstdint>
#include <string>

namespace orvex {

class Spool;
struct ServiceSettings;

struct ReceiveFields {
    std::string HostName;
    std::string Login;
    // Never filled from the settings (the password is not shown); taken only when edited.
    std::string Password;
    bool PasswordEdited = false;
    bool AutoClean = false;
    std::string DatabaseSize;
    bool AutoHide = false;
    bool AutoStart = false;
};

// FormShow: the fields from settings; the password field empty and unedited.
ReceiveFields FormShow(const ServiceSettings& settings);

// ButMySQL_setClick: takes the fields into settings. The password changes only when its field
// was edited, so accepting other settings never wipes it. A size below 60 days becomes 60 (and
// the field shows "60"). False with error when the size is not an integer: the other fields
// have then been taken and DatabaseSize keeps its value.
bool ButMySQL_setClick(ReceiveFields& fields, ServiceSettings& settings, std::string& error);

// The spool's line under the status grid: "Буфер SPOOL: пуст" or the records it holds and
// when the oldest was pushed.
std::string SpoolDepthText(int64_t records, TDateTime oldest);
// That line with what is wrong with the spool, when anything is: a disk that refuses writes, a
// folder that could not be opened, records lost past the cap or to damage.
std::string SpoolLineText(const Spool& spool);

class WriteRefusal;
// The server's line under it: empty while it takes writes and nothing was quarantined or
// dropped; otherwise since when and with which error it refuses, statements quarantined and
// statements dropped since start.
std::string RefusalText(const WriteRefusal& refusal, int64_t quarantined, int64_t dropped);
// The server line beside it: "Сервер БД: db2:3306", or "Сервер БД: нет связи" while closed.
std::string WorkServerText(const std::string& server);

} // namespace orvex
