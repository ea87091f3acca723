#pragma once
// The window's side of the query thread: runs core jobs on the worker and hands their outcome
// back on the GUI thread; tells the window when it is busy and what the connection does.

#include "QueryWorker.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace orvex {

class QueryRunner : public QObject {
    Q_OBJECT
public:
    using Finished = std::function<void(const QueryWorker::Outcome& outcome)>;

    QueryRunner(const std::string& databaseName, const ViewerLogin& login, QObject* parent = nullptr);
    ~QueryRunner() override;

    // job runs on the worker thread; finished then runs on the GUI thread.
    void run(QueryWorker::Job job, Finished finished);
    void cancel();
    bool busy() const { return pending_ > 0; }

signals:
    void busyChanged(bool busy);
    // A connection message (lost, retrying, back); empty when a job ended well.
    void statusText(const QString& text, bool problem);

private:
    std::unique_ptr<QueryWorker> worker_;
    int pending_ = 0;
};

} // namespace orvex
