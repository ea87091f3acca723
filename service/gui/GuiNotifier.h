#pragma once
// Message boxes and the beep for the core, on the GUI: asked for on any thread, shown on the
// main thread without waiting (a poll thread never waits for an operator). The same box asked
// for again while it is still open or queued is shown once.

#include "UserNotifier.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <mutex>
#include <set>
#include <string>

class QMessageBox;

namespace orvex {

class GuiNotifier : public QObject, public UserNotifier {
    Q_OBJECT
public:
    explicit GuiNotifier(QObject* parent = nullptr);
    ~GuiNotifier() override;

    void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) override;
    void Beep() override;

    // Boxes currently open (main thread).
    int OpenBoxCount() const;

private:
    void ShowOnMainThread(const std::string& key, const std::string& text, const std::string& caption,
                          MessageKind kind);

    mutable std::mutex mutex_;
    std::set<std::string> pending_;                     // queued or open, by caption and text
    std::map<std::string, QPointer<QMessageBox>> open_; // main thread
};

} // namespace orvex
