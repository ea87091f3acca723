/*
 * Keeps a moving average over a fixed ring of slots. Add stores a finite value in the next slot
 * and keeps a running sum, so the average never needs a full pass over the ring. SetNewData stages
 * a value and SetAccepted commits it once. SetSize and Reset reallocate a zeroed ring and clear
 * every counter.
 */
#include "Flyaverage.h"

#include "UserNotifier.h"

#include <cmath>

namespace orvex {

namespace {

constexpr const char* kErrorCaption = "Ошибка";
constexpr const char* kSizeMessage = "Нельзя устанавливать размер среднего менше чем 2.";
constexpr const char* kReadIndexMessage = "Индекс чтения должен быть в пределах от 0 до Size.";
constexpr int32_t kMinValuesForSko = 6;

} // namespace

TFlyAverage::TFlyAverage(std::string name) : name_(std::move(name))
{
    Reset();
}

bool TFlyAverage::SetSize(int32_t n)
{
    // Setting the current size again returns true without a reset, so the collected values
    // survive.
    if (n == size_)
        return true;
    // A ring longer than a day of cycles can only come from a broken setting; allocating it
    // would exhaust memory at every start.
    if (n < 1 || n > kMaxSize) {
        Notifier().ShowMessage(kSizeMessage, kErrorCaption, MessageKind::Error);
        return false;
    }
    size_ = n;
    Reset();
    return true;
}

void TFlyAverage::Reset()
{
    ring_ = std::make_unique<double[]>(static_cast<size_t>(size_)); // zero-filled
    accepted_ = false;
    valCount_ = 0;
    writeIndex_ = 0;
    readIndex_ = 0;
    average_ = 0.0;
    totalSum_ = 0.0;
}

void TFlyAverage::SetNewData(double x)
{
    newData_ = x;
    accepted_ = false;
}

void TFlyAverage::SetAccepted(bool flag)
{
    if (!flag || accepted_)
        return;
    Add(newData_);
    accepted_ = true;
}

double TFlyAverage::Add(double x)
{
    if (!ring_)
        return 0.0;
    // One infinity or NaN would spoil the running sum for good.
    if (!std::isfinite(x))
        return average_;
    // The first value fills slot 0; with a size of 1 the write index stays at 0.
    if (valCount_ == 0) {
        average_ = x;
        totalSum_ = x;
        valCount_ = 1;
        ring_[0] = x;
        writeIndex_ = size_ == 1 ? 0 : 1;
        return x;
    }
    if (valCount_ < size_) {
        ring_[writeIndex_] = x;
        totalSum_ += x;
        ++valCount_;
    } else {
        // Once the ring is full, the slot about to be overwritten holds the oldest value. For
        // example, size 3 holding 1, 2, 3 (sum 6): adding 4 replaces the 1, giving sum 9 and
        // average 3.
        totalSum_ -= ring_[writeIndex_];
        ring_[writeIndex_] = x;
        totalSum_ += x;
    }
    if (++writeIndex_ >= size_)
        writeIndex_ = 0;
    average_ = totalSum_ / valCount_;
    return average_;
}

bool TFlyAverage::SetReadIndex(int32_t i)
{
    if (i == readIndex_)
        return true;
    if (i < 0 || i >= size_) {
        Notifier().ShowMessage(kReadIndexMessage, kErrorCaption, MessageKind::Error);
        return false;
    }
    readIndex_ = i;
    return true;
}

double TFlyAverage::GetReadVal() const
{
    // readIndex_ addresses a slot directly, not an age counted back from writeIndex_.
    return ring_ ? ring_[readIndex_] : 0.0;
}

double TFlyAverage::CalcSKO() const
{
    if (valCount_ < kMinValuesForSko)
        return 0.0;
    double sum = 0.0;
    // Slots fill from 0 in order until the ring is full, so the first valCount_ slots are exactly
    // the stored values.
    for (int32_t i = 0; i < valCount_; ++i)
        sum += ring_[i];
    const double mean = sum / valCount_;
    double squares = 0.0;
    for (int32_t i = 0; i < valCount_; ++i)
        squares += (ring_[i] - mean) * (ring_[i] - mean);
    return std::sqrt(std::fabs(squares / (valCount_ - 1)));
}

} // namespace orvex
