#pragma once
// orvex-settings' commands on the service's quarantine file (statements the server rejected).

#include <string>

namespace orvex {

// "quarantine FOLDER": every kept statement with when and why, on standard output. 0, or 1 when
// the file cannot be read.
int ListQuarantine(const std::string& folder);
// "resend FOLDER [DATABASE]": sends every kept statement again with the main settings' server
// and login (database "orvex" unless given); what fails again stays in the file with its new
// error. 0 when all went, 1 when some stay or the server cannot be reached.
int ResendQuarantine(const std::string& folder, const std::string& databaseName);

} // namespace orvex
