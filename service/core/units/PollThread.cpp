/*
 * Runs a unit's poll thread and paces its cycles. Start hands a heap Job to a new joinable pthread
 * with a small stack, and ThreadMain takes ownership of that Job. alive_ counts the bodies that
 * have not returned yet, and threads_ keeps the handles until they are joined. The main thread
 * stops a run with WaitForEnd, which looks at Alive through waiter_ and joins once the count
 * reaches zero, or with Join, which blocks. Inside the body, Pace measures the cycle with the
 * injected clock and sleeps through waiter_ for PauseLength.
 */
#include "PollThread.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

namespace orvex {

namespace {

// Sleeps to a deadline, so that the overshoot of one slice never adds to the next.
void RealWait(std::chrono::microseconds time, const std::atomic<bool>* stop)
{
    using namespace std::chrono;
    // With no stop flag the whole time is slept in one call; Wait always takes this path.
    if (stop == nullptr) {
        std::this_thread::sleep_for(time);
        return;
    }
    // The deadline is fixed once, and each slice sleeps until min(end, now + 200 ms), so a stop
    // set mid-wait is seen within one slice. For example, a 500 ms wait has slices ending at +200,
    // +400 and +500.
    const auto end = steady_clock::now() + time;
    for (auto now = steady_clock::now(); now < end && !*stop; now = steady_clock::now()) {
        std::this_thread::sleep_until(std::min(end, now + milliseconds(PollThread::kPauseSliceMs)));
    }
}

} // namespace

struct PollThread::Job {
    PollThread* frame;
    std::function<void()> body;
};

PollThread::PollThread(const Clock& clock, const PollTiming& timing) : clock_(clock), timing_(timing), waiter_(RealWait)
{
}

PollThread::~PollThread()
{
    Join();
}

void PollThread::SetWaiter(Waiter waiter)
{
    // An empty waiter brings back the real sleep, so waiter_ is never empty when it is called.
    waiter_ = waiter ? std::move(waiter) : Waiter(RealWait);
}

bool PollThread::Start(std::function<void()> body)
{
    // Joining ended threads first keeps threads_ from growing over repeated restarts.
    ReapFinished();
    auto job = std::make_unique<Job>(Job{this, std::move(body)});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackBytes);
    // The count is raised before the thread exists, so Alive is already true when Start returns;
    // otherwise a WaitForEnd called at once could see zero. The count is undone when creation
    // fails.
    ++alive_;
    pthread_t thread{};
    const int rc = pthread_create(&thread, &attr, &PollThread::ThreadMain, job.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        --alive_;
        return false;
    }
    // The Job is released only after success; on failure the unique_ptr still frees it.
    job.release(); // the thread owns it now
    std::lock_guard lock(threadsMutex_);
    threads_.push_back(thread);
    return true;
}

void* PollThread::ThreadMain(void* job)
{
    // Ownership here frees the Job, and with it the body's captures, when the thread returns.
    const std::unique_ptr<Job> own(static_cast<Job*>(job));
    // Sleeps end when due: the default timer slack (50 us) would lengthen every frame gap and
    // pause by a varying amount, and the cycle's period with them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    own->body();
    // The count drops only after the body has returned, through a frame that must still exist; the
    // destructor's Join guarantees that.
    --own->frame->alive_;
    return nullptr;
}

bool PollThread::WaitForEnd()
{
    // The wait looks at most ceil(stopWaitMs / stopPollMs) times, e.g. 5000 and 100 give 50 looks;
    // stopPollMs must be above zero for the loop to advance.
    for (int64_t waited = 0; waited < timing_.stopWaitMs; waited += timing_.stopPollMs) {
        Wait(std::chrono::milliseconds(timing_.stopPollMs));
        if (!Alive()) {
            Join(); // every body has returned: the threads are only leaving
            return true;
        }
    }
    return false;
}

bool PollThread::ReapFinished()
{
    std::lock_guard lock(threadsMutex_);
    // pthread_tryjoin_np returns 0 only for a thread that has ended, and joins it; running threads
    // stay in the list.
    std::erase_if(threads_, [](pthread_t thread) { return pthread_tryjoin_np(thread, nullptr) == 0; });
    return threads_.empty();
}

void PollThread::Join()
{
    // The mutex stays held through the joins, so Start cannot add a handle until every listed
    // thread has ended.
    std::lock_guard lock(threadsMutex_);
    for (pthread_t thread : threads_) {
        pthread_join(thread, nullptr);
    }
    threads_.clear();
}

std::chrono::microseconds PollThread::PauseLength(std::chrono::microseconds elapsed) const
{
    using std::chrono::milliseconds;
    const milliseconds period(timing_.periodMs);
    // With a 1000 ms period: elapsed 300 ms gives 700 ms; elapsed 990 ms with minPauseMs 50 gives
    // 50 ms; elapsed 1200 ms gives longCyclePauseMs.
    if (elapsed >= period) {
        return milliseconds(timing_.longCyclePauseMs);
    }
    return std::max<std::chrono::microseconds>(period - elapsed, milliseconds(timing_.minPauseMs));
}

void PollThread::Pace(int64_t cycleStart, const std::atomic<bool>& stop) const
{
    // Both ticks come from the same clock in microseconds, so their difference is the cycle's
    // length.
    const std::chrono::microseconds elapsed(clock_.TickUs() - cycleStart);
    waiter_(PauseLength(elapsed), &stop);
}

void PollThread::RaiseThreadPriority()
{
    const id_t tid = static_cast<id_t>(gettid());
    // Asks for the highest priority, nice -20, first; that only works when the process may raise
    // priority freely.
    if (setpriority(PRIO_PROCESS, tid, -20) == 0) {
        return;
    }
    rlimit limit{};
    // An unreadable or unlimited RLIMIT_NICE leaves the thread as it is.
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return;
    }
    // RLIMIT_NICE maps to a nice floor of 20 - rlim_cur; e.g. rlim_cur 25 allows -5.
    const int lowest = 20 - static_cast<int>(limit.rlim_cur);
    // getpriority may validly return -1, so errno is cleared and checked to tell an error from
    // that value.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    // Only ever lowers the nice value, never lowers the thread's priority.
    if (errno == 0 && lowest < current) {
        setpriority(PRIO_PROCESS, tid, lowest);
    }
}

} // namespace orvex
