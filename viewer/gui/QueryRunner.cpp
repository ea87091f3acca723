/*
 * Bridges a QueryWorker to the GUI thread. Each job's outcome and each connection message from the
 * worker is re-posted with a queued invokeMethod on this object, so the signals and the caller's
 * finished callback run on the GUI thread. pending_ counts jobs submitted but not yet delivered,
 * and busyChanged fires only when that count goes from 0 to 1 or back to 0.
 */
#include "QueryRunner.h"

#include <QMetaObject>

namespace orvex {

QueryRunner::QueryRunner(const std::string& databaseName, const ViewerLogin& login, QObject* parent)
    : QObject(parent),
      worker_(std::make_unique<QueryWorker>(databaseName, login))
{
    worker_->SetStatusListener([this](const std::string& text) {
        const QString shown = QString::fromStdString(text);
        QMetaObject::invokeMethod(
            this, [this, shown] { emit statusText(shown, true); }, Qt::QueuedConnection);
    });
}

QueryRunner::~QueryRunner()
{
    // The worker goes first: no outcome arrives for a runner that is gone.
    worker_.reset();
}

void QueryRunner::run(QueryWorker::Job job, Finished finished)
{
    // Only the first of several overlapping jobs announces busy.
    if (++pending_ == 1)
        emit busyChanged(true);
    worker_->Submit(std::move(job), [this, finished = std::move(finished)](const QueryWorker::Outcome& outcome) {
        QMetaObject::invokeMethod(
            this,
            [this, finished, outcome] {
                // The count drops before finished runs, so busy() already reads false inside the
                // last job's callback.
                if (--pending_ == 0)
                    emit busyChanged(false);
                if (outcome.Status == SqlStatus::Ok)
                    emit statusText(QString(), false);
                else
                    emit statusText(QString::fromStdString(outcome.Cancelled ? "Запрос отменен" : outcome.Error), true);
                finished(outcome);
            },
            Qt::QueuedConnection);
    });
}

void QueryRunner::cancel()
{
    worker_->Cancel();
}

} // namespace orvex
