/*
 * Hands doser coefficient requests to the flotation poll thread and waits for them. A click checks
 * its preconditions, then sets ReadKD or WriteKD. WaitForController polls that flag every
 * kWaitStepMs until the poll thread clears it, the wait ends or the service closes. Finish turns
 * the result into success or an error and always leaves the flag clear. Reads fill the cells from
 * HARD_RD values. Writes parse every cell, set HARD_WR values and need KDWriteConfirmed before the
 * write is journaled.
 */
#include "DoserPanel.h"

#include "DateTime.h"
#include "NumberText.h"
#include "Puf_ctrl.h"
#include "ServiceContext.h"
#include "UserNotifier.h"

namespace orvex {

namespace {

constexpr std::array<const char*, 4> kReadNames{"KDR1", "KDR2", "KDP1", "KDP2"};
constexpr std::array<const char*, 4> kWriteNames{"_KDR1", "_KDR2", "_KDP1", "_KDP2"};
constexpr const char* kCannotRun = "Невозможно выполнить команду.";

void ShowError(const char* text)
{
    Notifier().ShowMessage(text, "Ошибка", MessageKind::Error);
}

void ShowReport(const char* text)
{
    Notifier().ShowMessage(text, "Отчет", MessageKind::Information);
}

// The cells show "1 200.00"; what the page shows must be writable again.
std::string WithoutGroupSpaces(std::string text)
{
    // kPattern groups thousands with spaces; without removing them, a read-back value like "1
    // 200.00" would fail to parse on write.
    std::erase(text, ' ');
    return text;
}

} // namespace

DoserPanel::DoserPanel(const Clock& clock, const std::atomic<bool>& closing, Hooks hooks)
    : clock_(clock),
      closing_(closing),
      hooks_(std::move(hooks))
{
}

DoserPanel::WaitResult DoserPanel::WaitForController(std::atomic<bool>& request)
{
    const int64_t start = clock_.TickMs();
    // Elapsed whole seconds are compared, so the wait ends once 7000 ms have passed. Without a
    // pause hook, the loop polls without sleeping.
    while ((clock_.TickMs() - start) / 1000 < kWaitSeconds) {
        if (hooks_.pause)
            hooks_.pause(kWaitStepMs);
        // Closing is checked before the flag, so shutdown wins even when the request has just
        // finished.
        if (closing_.load())
            return WaitResult::Closing;
        if (!request.load())
            return WaitResult::Done;
    }
    return request.load() ? WaitResult::TimedOut : WaitResult::Done;
}

// False when the request did not complete; the flag is clear afterwards either way.
bool DoserPanel::Finish(WaitResult result, std::atomic<bool>& request)
{
    if (result == WaitResult::Done)
        return true;
    // The flag is cleared on timeout or shutdown too, so a later click is not refused as a command
    // still running.
    request = false;
    // Only a timeout is shown; a wait cut short by closing ends silently.
    if (result == WaitResult::TimedOut)
        ShowError(kCannotRun);
    return false;
}

bool DoserPanel::But_KD_ReadClick(TPUF_control* flotation, Cells& cells)
{
    if (!flotation) {
        ShowError("Сейчас невозможно прочитать коэффициенты.");
        return false;
    }
    if (flotation->ReadKD.load()) {
        ShowError("Команда уже выполняется.");
        return false;
    }
    if (!flotation->Running.load()) {
        ShowError("Контроль ПУФ остановлен.");
        return false;
    }
    flotation->ReadKD = true;
    if (!Finish(WaitForController(flotation->ReadKD), flotation->ReadKD))
        return false;
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = FormatFloat(kPattern, flotation->GetValue("HARD_RD", kReadNames[i]));
    ShowReport("Текущие коэффициенты прочитаны.");
    return true;
}

std::string DoserPanel::JournalText(const std::array<double, 4>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += std::string(kReadNames[i]) + "=" + FormatFloat(kPattern, values[i]) + ", ";
    return text;
}

bool DoserPanel::But_KD_WriteClick(TPUF_control* flotation, const Cells& cells, ServiceContext& journal)
{
    // The operator is asked first, before flotation or the cells are checked.
    if (!hooks_.ask || !hooks_.ask("Вы действительно хотите изменить коэффициенты\r\nпроизводительности дозаторов?"))
        return false;
    if (!flotation) {
        ShowError("Сейчас невозможно изменить коэффициенты.");
        return false;
    }
    if (flotation->WriteKD.load()) {
        ShowError("Выполнение предыдущей команды не завершено.");
        return false;
    }
    std::array<double, 4> values{};
    for (size_t i = 0; i < cells.size(); ++i) {
        // Every cell is parsed before any value is set, so one bad cell leaves the panel's HARD_WR
        // values untouched.
        if (!TryTextToDouble(WithoutGroupSpaces(cells[i]), values[i])) {
            ShowError("Один или несколько коэффициентов указаны неправильно.");
            return false;
        }
    }
    for (size_t i = 0; i < values.size(); ++i)
        flotation->SetValue("HARD_WR", kWriteNames[i], values[i]);
    // The confirmation is cleared before the request is raised, so a confirmation left from an
    // earlier write cannot count for this one.
    flotation->KDWriteConfirmed = false;
    flotation->WriteKD = true;
    if (!Finish(WaitForController(flotation->WriteKD), flotation->WriteKD))
        return false;
    // The poll thread clears the flag also when the panel did not take the values.
    if (!flotation->KDWriteConfirmed.load()) {
        ShowError(kCannotRun);
        return false;
    }
    journal.Add_log_record(JournalText(values), "Настройка дозаторов", 0, "puf_data");
    ShowReport("Новые коэффициенты записаны.");
    return true;
}

} // namespace orvex
