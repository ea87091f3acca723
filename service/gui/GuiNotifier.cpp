/*
 * Shows user messages as non-blocking Qt message boxes, and plays the beep, on request from any
 * thread. ShowMessage keys each request by caption and text and drops it if that key is already in
 * pending_. Otherwise it shows the box at once on the main thread or queues ShowOnMainThread
 * there. The box's destroyed signal removes the key from open_ and pending_, so the same message
 * can be shown again once its box is gone. pending_ is guarded by mutex_, while open_ is touched
 * only on the main thread.
 */
#include "GuiNotifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace orvex {

namespace {

QMessageBox::Icon IconOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Error:
        return QMessageBox::Critical;
    default:
        return QMessageBox::Information;
    }
}

bool OnMainThread()
{
    // Also false when no application object exists yet.
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

GuiNotifier::GuiNotifier(QObject* parent) : QObject(parent) {}

GuiNotifier::~GuiNotifier()
{
    auto boxes = std::move(open_);
    open_.clear();
    for (auto& [key, box] : boxes) {
        if (box) {
            // Disconnecting first keeps the destroyed handler from erasing keys while the boxes
            // are deleted here.
            box->disconnect(this);
            delete box.data();
        }
    }
}

void GuiNotifier::ShowMessage(const std::string& text, const std::string& caption, MessageKind kind)
{
    const std::string key = caption + '\n' + text;
    {
        std::lock_guard lock(mutex_);
        // The insert fails for a key already queued or open, so a repeat request shows nothing.
        if (!pending_.insert(key).second)
            return;
    }
    if (OnMainThread()) {
        ShowOnMainThread(key, text, caption, kind);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, key, text, caption, kind] { ShowOnMainThread(key, text, caption, kind); }, Qt::QueuedConnection);
}

void GuiNotifier::ShowOnMainThread(const std::string& key, const std::string& text, const std::string& caption,
                                   MessageKind kind)
{
    auto* box =
        new QMessageBox(IconOf(kind), QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
    // Closing the box deletes it, which fires the destroyed handler connected below.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    open_[key] = box;
    connect(box, &QObject::destroyed, this, [this, key] {
        open_.erase(key);
        std::lock_guard lock(mutex_);
        pending_.erase(key);
    });
    box->show();
}

void GuiNotifier::Beep()
{
    if (OnMainThread())
        QApplication::beep();
    else
        QMetaObject::invokeMethod(
            this, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

int GuiNotifier::OpenBoxCount() const
{
    return static_cast<int>(open_.size());
}

} // namespace orvex
