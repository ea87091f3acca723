#include "ReceiveControl.h"

#include "DateTime.h"
#include "NumberText.h"
#include "ServiceSettings.h"

namespace orvex {

ReceiveFields FormShow(const ServiceSettings& settings)
{
    ReceiveFields fields;
    fields.HostName = settings.HostName;
    fields.Login = settings.Login;
    fields.AutoStart = settings.AutoStart;
    fields.AutoHide = settings.AutoHide;
    fields.AutoClean = settings.AutoCleanFlag;
    fields.DatabaseSize = std::to_string(settings.DatabaseSize);
    return fields;
}

bool ButMySQL_setClick(ReceiveFields& fields, ServiceSettings& settings, std::string& error)
{
    settings.HostName = fields.HostName;
    settings.Login = fields.Login;
    if (fields.PasswordEdited)
        settings.Password = fields.Password;
    settings.AutoStart = fields.AutoStart;
    settings.AutoHide = fields.AutoHide;
    settings.AutoCleanFlag = fields.AutoClean;
    int32_t days = 0;
    if (!TryTextToInt(fields.DatabaseSize, days)) {
        error = "'" + fields.DatabaseSize + "' is not a valid integer value";
        return false;
    }
    if (days < ServiceSettings::kMinDatabaseSize) {
        days = ServiceSettings::kMinDatabaseSize;
        fields.DatabaseSize = std::to_string(days);
    }
    settings.DatabaseSize = days;
    return true;
}

std::string SpoolDepthText(int64_t records, TDateTime oldest)
{
    if (records <= 0)
        return "Буфер SPOOL: пуст";
    std::string text = "Буфер SPOOL: команд SQL " + std::to_string(records);
    if (oldest > 0)
        text += ", самая старая от " + FormatDateTime("dd.mm.yyyy hh:nn:ss", oldest);
    return text;
}

std::string WorkServerText(const std::string& server)
{
    return "Сервер БД: " + (server.empty() ? std::string("нет связи") : server);
}

} // namespace orvex
