/*
 * Converts between the service settings and the receive page's editable fields, and builds the
 * status lines shown under the page's grid. FormShow copies settings into a fresh ReceiveFields,
 * and ButMySQL_setClick copies the fields back, checks the retention size last and marks the page
 * changed. The text builders work only on the values handed to them and join their parts with ";
 * ".
 */
#include "ReceiveControl.h"

#include "ConfigBackups.h"
#include "DateTime.h"
#include "NumberText.h"
#include "ServiceSettings.h"
#include "Spool.h"
#include "WriteRefusal.h"

namespace orvex {

ReceiveFields FormShow(const ServiceSettings& settings)
{
    ReceiveFields fields;
    fields.HostName = settings.HostName;
    fields.Login = settings.Login;
    fields.AutoStart = settings.AutoStart;
    fields.AutoHide = settings.AutoHide;
    fields.AutoClean = settings.AutoCleanFlag;
    // The size is shown as decimal text, so ButMySQL_setClick must parse it back and may refuse
    // it.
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
    // Every other field is already in settings when the parse runs, so a bad size refuses only
    // DatabaseSize.
    int32_t days = 0;
    if (!TryTextToInt(fields.DatabaseSize, days)) {
        error = "'" + fields.DatabaseSize + "' is not a valid integer value";
        return false;
    }
    // Besides raising the value, the field itself is rewritten, so the window shows the size
    // actually kept.
    if (days < ServiceSettings::kMinDatabaseSize) {
        days = ServiceSettings::kMinDatabaseSize;
        fields.DatabaseSize = std::to_string(days);
    }
    settings.DatabaseSize = days;
    // Reached only when the size parsed, so a refused size never marks the page changed.
    PageChanged();
    return true;
}

std::string SpoolDepthText(int64_t records, TDateTime oldest)
{
    // A negative count is treated as empty, like zero.
    if (records <= 0)
        return "Буфер SPOOL: пуст";
    std::string text = "Буфер SPOOL: команд SQL " + std::to_string(records);
    // A zero moment counts as unknown and the date is left out.
    if (oldest > 0)
        text += ", самая старая от " + FormatDateTime("dd.mm.yyyy hh:nn:ss", oldest);
    return text;
}

std::string RefusalText(const WriteRefusal& refusal, int64_t quarantined, int64_t dropped)
{
    std::string text;
    if (refusal.Active())
        text = "Сервер БД не принимает запись с " + FormatDateTime("dd.mm.yyyy hh:nn:ss", refusal.Since()) +
               " (ошибка " + std::to_string(refusal.Code()) + ")";
    // "; " is added only after an earlier part: inactive, 3 quarantined and 0 dropped gives just
    // "в карантине команд SQL: 3".
    if (quarantined > 0)
        text += std::string(text.empty() ? "" : "; ") + "в карантине команд SQL: " + std::to_string(quarantined);
    if (dropped > 0)
        text += std::string(text.empty() ? "" : "; ") + "потеряно при отказе сервера: " + std::to_string(dropped);
    return text;
}

std::string SpoolLineText(const Spool& spool)
{
    std::string text = SpoolDepthText(spool.Depth(), spool.OldestMoment());
    // Off replaces the depth text entirely, but the dropped and damage counts below are still
    // appended to it.
    switch (spool.State()) {
    case SpoolState::RefusingDisk:
        text += "; диск не принимает запись";
        break;
    case SpoolState::CouldNotOpen:
        text += "; не открыт (папка недоступна или занята)";
        break;
    case SpoolState::Off:
        text = "Буфер SPOOL: выключен";
        break;
    case SpoolState::Ok:
        break;
    }
    if (spool.DroppedCount() > 0)
        text += "; удалено сверх размера: " + std::to_string(spool.DroppedCount());
    // Either count being non-zero prints both, so a zero may appear beside the other.
    if (spool.DamagedRecords() > 0 || spool.DamagedBytes() > 0)
        text += "; потеряно при повреждении: " + std::to_string(spool.DamagedRecords()) + " зап., " +
                std::to_string(spool.DamagedBytes()) + " байт";
    return text;
    return text;
}

std::string WorkServerText(const std::string& server)
{
    // An empty server name is read as no connection.
    return "Сервер БД: " + (server.empty() ? std::string("нет связи") : server);
}

} // namespace orvex
