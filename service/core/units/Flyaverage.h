#pragma once
// Moving average of the last Size values of one quantity: a ring of Size slots and a running
// sum, so an addition costs the same whatever the length. Not thread-safe: each instance is
// fed and reset by one poll thread.

#include <cstdint>
#include <memory>
#include <string>

namespace orvex {

class TFlyAverage {
public:
    static constexpr int32_t kDefaultSize = 10;
    // A day of one-second cycles; longer rings are refused like sizes below 1.
    static constexpr int32_t kMaxSize = 86400;

    explicit TFlyAverage(std::string name = {});

    const std::string& Name() const { return name_; }

    int32_t Size() const { return size_; }
    // Sizes below 1 or above kMaxSize are refused with an error box; the current size keeps
    // the average as it is. false when refused.
    bool SetSize(int32_t n);

    void Reset();

    double NewData() const { return newData_; }
    void SetNewData(double x);
    bool Accepted() const { return accepted_; }
    // true adds NewData once; setting it again, or setting false, does nothing.
    void SetAccepted(bool flag);

    // Takes x into the ring and returns the new average. An infinite or NaN x is not taken:
    // the average stays as it is.
    double Add(double x);

    double GetAverage() const { return average_; }
    double GetTotalSum() const { return totalSum_; }
    int32_t GetValCount() const { return valCount_; }
    int32_t GetWriteIndex() const { return writeIndex_; }
    int32_t ReadIndex() const { return readIndex_; }
    // Indexes outside 0..Size-1 are refused with an error box. false when refused.
    bool SetReadIndex(int32_t i);
    double GetReadVal() const;

    // Sample standard deviation of the values in the ring; 0 with fewer than 6 values.
    double CalcSKO() const;

private:
    std::string name_;
    int32_t size_ = kDefaultSize;
    double newData_ = 0.0;
    bool accepted_ = false;
    std::unique_ptr<double[]> ring_;
    int32_t writeIndex_ = 0;
    int32_t readIndex_ = 0;
    int32_t valCount_ = 0;
    double average_ = 0.0;
    double totalSum_ = 0.0;
};

} // namespace orvex
