#pragma once
// Turns SIGTERM, SIGHUP and SIGINT (the system's shutdown or log-off here) and the session
// manager's end-of-session request into one signal on the main thread. The signal handler only
// writes to a self-pipe.

#include <QObject>

class QSocketNotifier;

namespace orvex {

class ShutdownWatch : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one watch per process.
    explicit ShutdownWatch(QObject* parent = nullptr);
    ~ShutdownWatch() override;

signals:
    void shutdownRequested();

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace orvex
