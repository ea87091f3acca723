/*
 * Unit tests of TFlyAverage, a moving average over a ring of Size slots with a running sum. Add
 * stores a value and returns the new average, SetNewData followed by SetAccepted(true) adds a
 * pending value once, and SetSize and SetReadIndex refuse out-of-range input with an error message
 * that RecordingNotifier records.
 */
#include "Flyaverage.h"
#include "RecordingNotifier.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvex;
using orvex::test::RecordingNotifier;

namespace {

// Both texts are compared byte for byte with what the class reports, so editing either message
// needs the same edit here.
const std::string kSizeMessage = "Нельзя устанавливать размер среднего менше чем 2.";
const std::string kIndexMessage = "Индекс чтения должен быть в пределах от 0 до Size.";

} // namespace

TEST(FlyAverage, StartsEmptyWithSizeTen)
{
    const TFlyAverage average;
    EXPECT_EQ(average.Size(), 10);
    EXPECT_EQ(average.NewData(), 0);
    EXPECT_FALSE(average.Accepted());
    EXPECT_EQ(average.GetValCount(), 0);
    EXPECT_EQ(average.GetAverage(), 0);
    EXPECT_EQ(average.GetReadVal(), 0);
    EXPECT_EQ(average.CalcSKO(), 0);
}

TEST(FlyAverage, RingOfThree)
{
    TFlyAverage average;
    ASSERT_TRUE(average.SetSize(3));
    // Each row is the state after adding value: with three values held, each Add overwrites the
    // oldest slot, e.g. adding 4 replaces 1, so the sum goes 6 - 1 + 4 = 9, the average is 3 and
    // the write index moves from 0 to 1.
    const struct {
        double value;
        double average;
        double sum;
        int count;
        int writeIndex;
    } steps[] = {
        {1, 1, 1, 1, 1}, {2, 1.5, 3, 2, 2}, {3, 2, 6, 3, 0}, {4, 3, 9, 3, 1}, {5, 4, 12, 3, 2}, {-6, 1, 3, 3, 0},
    };
    for (const auto& s : steps) {
        EXPECT_DOUBLE_EQ(average.Add(s.value), s.average) << s.value;
        EXPECT_DOUBLE_EQ(average.GetAverage(), s.average);
        EXPECT_DOUBLE_EQ(average.GetTotalSum(), s.sum);
        EXPECT_EQ(average.GetValCount(), s.count);
        EXPECT_EQ(average.GetWriteIndex(), s.writeIndex);
    }
    // Reading goes by slot, not by age: slot 1 was last written by 5.
    ASSERT_TRUE(average.SetReadIndex(1));
    EXPECT_EQ(average.GetReadVal(), 5); // ring now 4, 5, -6
}

TEST(FlyAverage, SizeOneKeepsTheLastValue)
{
    TFlyAverage average;
    ASSERT_TRUE(average.SetSize(1));
    for (const double x : {5.0, -2.0, 7.5}) {
        EXPECT_EQ(average.Add(x), x);
        EXPECT_EQ(average.GetValCount(), 1);
        EXPECT_EQ(average.GetWriteIndex(), 0);
        EXPECT_EQ(average.GetTotalSum(), x);
    }
}

TEST(FlyAverage, AcceptedAddsEachNewDataOnce)
{
    TFlyAverage average;
    average.SetNewData(5);
    EXPECT_FALSE(average.Accepted());
    // The second SetAccepted(true) adds nothing: a pending value is taken once, until SetNewData
    // supplies another and clears Accepted.
    average.SetAccepted(true);
    average.SetAccepted(true);
    EXPECT_TRUE(average.Accepted());
    EXPECT_EQ(average.GetValCount(), 1);
    average.SetAccepted(false);
    EXPECT_TRUE(average.Accepted()); // setting false does nothing
    average.SetNewData(7);
    EXPECT_FALSE(average.Accepted());
    average.SetAccepted(true);
    EXPECT_EQ(average.GetValCount(), 2);
    EXPECT_DOUBLE_EQ(average.GetAverage(), 6);
}

TEST(FlyAverage, RefusedSizesKeepSizeAndContents)
{
    RecordingNotifier notifier;
    TFlyAverage average;
    ASSERT_TRUE(average.SetSize(4));
    average.Add(2);
    average.Add(4);
    // Zero, a negative, one above kMaxSize and the largest int32 are each refused with one
    // message, four in all.
    const int32_t refused[] = {0, -1, TFlyAverage::kMaxSize + 1, INT32_MAX};
    for (const int32_t n : refused) {
        EXPECT_FALSE(average.SetSize(n)) << n;
        EXPECT_EQ(average.Size(), 4);
        EXPECT_EQ(average.GetValCount(), 2);
        EXPECT_DOUBLE_EQ(average.GetAverage(), 3);
    }
    const auto messages = notifier.Messages();
    ASSERT_EQ(messages.size(), std::size(refused));
    for (const auto& m : messages) {
        EXPECT_EQ(m.text, kSizeMessage);
        EXPECT_EQ(m.caption, "Ошибка");
        EXPECT_EQ(m.kind, MessageKind::Error);
    }
}

TEST(FlyAverage, SameSizeKeepsTheAverageAndANewSizeEmptiesIt)
{
    RecordingNotifier notifier;
    TFlyAverage average;
    average.Add(1);
    average.Add(2);
    // The size already in force keeps both values; a different size, here kMaxSize, empties the
    // ring.
    EXPECT_TRUE(average.SetSize(10));
    EXPECT_EQ(average.GetValCount(), 2);
    average.SetNewData(9);
    EXPECT_TRUE(average.SetSize(TFlyAverage::kMaxSize));
    EXPECT_EQ(average.GetValCount(), 0);
    EXPECT_EQ(average.GetTotalSum(), 0);
    EXPECT_EQ(average.NewData(), 9); // Reset keeps NewData
    EXPECT_TRUE(notifier.Messages().empty());
}

TEST(FlyAverage, ResetEmptiesTheRing)
{
    TFlyAverage average;
    average.Add(3);
    average.SetNewData(4);
    average.SetAccepted(true);
    ASSERT_TRUE(average.SetReadIndex(1));
    average.Reset();
    EXPECT_FALSE(average.Accepted());
    EXPECT_EQ(average.GetValCount(), 0);
    EXPECT_EQ(average.GetWriteIndex(), 0);
    EXPECT_EQ(average.ReadIndex(), 0);
    EXPECT_EQ(average.GetAverage(), 0);
    EXPECT_EQ(average.GetReadVal(), 0);
    EXPECT_EQ(average.Add(8), 8);
}

TEST(FlyAverage, ReadIndexBounds)
{
    RecordingNotifier notifier;
    TFlyAverage average;
    // With ten slots, indices 0 to 9 are accepted; 10 and -1 are refused, and the index keeps its
    // last accepted value.
    EXPECT_TRUE(average.SetReadIndex(9));
    EXPECT_FALSE(average.SetReadIndex(10));
    EXPECT_FALSE(average.SetReadIndex(-1));
    EXPECT_EQ(average.ReadIndex(), 9);
    const auto messages = notifier.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, kIndexMessage);
    EXPECT_EQ(messages[0].caption, "Ошибка");
}

TEST(FlyAverage, SampleDeviation)
{
    const struct {
        int count;
        double sko;
    } cases[] = {
        {5, 0.0},
        {6, std::sqrt(3.5)},
        {10, std::sqrt(55.0 / 6.0)},
    };
    // Five values give 0. Six or more give the sample deviation with divisor n - 1: for 1..6 the
    // squared deviations from 3.5 add to 17.5, and 17.5 / 5 = 3.5; for 1..10 they add to 82.5, and
    // 82.5 / 9 = 55 / 6.
    for (const auto& c : cases) {
        TFlyAverage average;
        for (int i = 1; i <= c.count; ++i)
            average.Add(i);
        EXPECT_DOUBLE_EQ(average.CalcSKO(), c.sko) << c.count;
    }
}

TEST(FlyAverage, RunningSumIsNotRebuilt)
{
    // A huge value that leaves the ring leaves its rounding error in the sum.
    TFlyAverage average;
    // Doubles near 1e17 are 16 apart, so the 1 added beside 1e17 is lost to rounding; once 1e17
    // leaves the two-slot ring the sum is not the true 2.
    ASSERT_TRUE(average.SetSize(2));
    average.Add(1e17);
    average.Add(1);
    average.Add(1);
    average.Add(1);
    EXPECT_NE(average.GetTotalSum(), 2.0);
}

TEST(FlyAverage, NonFiniteValuesAreNotTaken)
{
    // Both infinities and NaN are ignored by Add, which returns the unchanged average 2, and by
    // SetAccepted; Add(4) then averages only 2 and 4.
    for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        TFlyAverage average;
        ASSERT_TRUE(average.SetSize(3));
        average.Add(2);
        EXPECT_EQ(average.Add(bad), 2.0) << bad;
        average.SetNewData(bad);
        average.SetAccepted(true);
        EXPECT_EQ(average.GetValCount(), 1) << bad;
        EXPECT_EQ(average.Add(4), 3.0) << bad;
        EXPECT_EQ(average.GetTotalSum(), 6.0) << bad;
    }
}
