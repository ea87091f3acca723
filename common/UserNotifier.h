#pragma once
// Message boxes and the beep that core code asks for. The GUI implements them (queued to the
// main thread, never waited for); tests record them; without a GUI they are only counted.

#include <string>

namespace orvex {

enum class MessageKind { Information, Warning, Error };

class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    // Shows text in a modal box with the given caption ("Ошибка", "Отчет", "Внимание").
    // Must not block the calling thread when called off the main thread.
    virtual void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) = 0;
    // The default beep.
    virtual void Beep() = 0;
};

// The process-wide notifier. Until one is installed, a silent one is used.
UserNotifier& Notifier();
// Installs notifier (not owned); nullptr restores the silent one. Set it before threads start.
void SetNotifier(UserNotifier* notifier);

} // namespace orvex
