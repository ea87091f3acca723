/*
 * Keeps the process-wide notifier in an atomic pointer that starts at a do-nothing instance.
 * SetNotifier publishes with release ordering and maps null back to the silent one.
 */
#include "UserNotifier.h"

#include <atomic>

namespace orvex {

namespace {
class SilentNotifier final : public UserNotifier {
public:
    void ShowMessage(const std::string&, const std::string&, MessageKind) override {}
    void Beep() override {}
};

SilentNotifier silentNotifier;
std::atomic<UserNotifier*> installed{&silentNotifier};
} // namespace

UserNotifier& Notifier()
{
    return *installed.load(std::memory_order_acquire);
}

void SetNotifier(UserNotifier* notifier)
{
    installed.store(notifier ? notifier : &silentNotifier, std::memory_order_release);
}

} // namespace orvex
