/*
 * Checks the pure ASCII-frame helpers on fixed inputs, with no port or clock. It covers hex field
 * formatting, the byte-sum checksum and command-line assembly. It also covers reply validation and
 * the decoding of words, longs and bits.
 */
#include "AsciiFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace orvex::asciiframe;

TEST(AsciiFrame, HexFieldsPadAndWrapNegatives)
{
    EXPECT_EQ(Hex2(1), "01");
    EXPECT_EQ(Hex2(0x2B), "2B");
    // The widths are minimums: a value wider than the field is printed in full, never truncated.
    EXPECT_EQ(Hex2(0x123), "123");
    EXPECT_EQ(Hex4(120), "0078");
    EXPECT_EQ(Hex4(0x12345), "12345");
    EXPECT_EQ(Hex8(0xABC), "00000ABC");
    // Negatives print as their 32-bit two's complement, so even Hex4 gives eight digits.
    EXPECT_EQ(Hex4(-1), "FFFFFFFF");
    EXPECT_EQ(Hex8(-2), "FFFFFFFE");
}

TEST(AsciiFrame, ChecksumIsByteSumModulo256)
{
    EXPECT_EQ(CalcCRC("01RW000001"), "2B"); // 555 = 0x22B
    // No bytes sum to 0, which still prints as two digits.
    EXPECT_EQ(CalcCRC(""), "00");
    // Bytes above 127 count as unsigned.
    EXPECT_EQ(CalcCRC("\xFF\x01"), "00");
}

TEST(AsciiFrame, CommandLines)
{
    const std::array<int32_t, 2> words{0x1234, 65535};
    const std::array<int32_t, 2> longs{7, -1};
    const std::array<bool, 3> bits{true, false, true};
    // "RW", then the address as four hex digits (120 = 0078), then the count as two (16 = 10).
    EXPECT_EQ(ReadWordsCommand(120, 16), "RW007810");
    // Long commands use the RNL prefix; address 62 is 003E.
    EXPECT_EQ(ReadLongsCommand(62, 1), "RNL003E01");
    EXPECT_EQ(ReadBitsCommand(3, 1), "RB000301");
    // Writes put the count after the address and then each value in its own field: 02, 1234, FFFF.
    EXPECT_EQ(WriteWordsCommand(10, words), "SW000A021234FFFF");
    EXPECT_EQ(WriteLongsCommand(62, longs), "SNL003E0200000007FFFFFFFF");
    // Bits follow the count 03 as one character each, 1 or 0.
    EXPECT_EQ(WriteBitsCommand(5, bits), "SB000503101");
}

// A reply line of "/A" + four characters + data + checksum over the four and the data.
static std::string Reply(const std::string& four, const std::string& data)
{
    return "/A" + four + data + CalcCRC(four + data);
}

TEST(AsciiFrame, ReplyValidation)
{
    struct Case {
        std::string line;
        ReplyCheck check;
        std::string data; // the data part when valid
    };
    // The valid checksum for data 1234. The bad cases reuse it so that only the part under test is
    // wrong.
    const std::string goodCrc = CalcCRC("0000"
                                        "1234");
    std::string lowered = Reply("0000", "ABCD");
    const std::vector<Case> cases{
        {Reply("0000", "00FF"), ReplyCheck::Ok, "00FF"},
        {Reply("01RW", ""), ReplyCheck::Ok, ""},
        // Exactly STX1 plus four: the checksum is the last two of the four.
        {"/Aab" + CalcCRC("ab"), ReplyCheck::Ok, ""},
        {"/Aab", ReplyCheck::TooShort, ""},
        {"", ReplyCheck::TooShort, ""},
        {"/B0000"
         "1234" +
             goodCrc,
         ReplyCheck::NoStx1, ""},
        {"xA0000"
         "1234" +
             goodCrc,
         ReplyCheck::NoStx1, ""},
        {"/A0000"
         "1235" +
             goodCrc,
         ReplyCheck::BadCrc, ""},
        {"/A0000"
         "1234",
         ReplyCheck::BadCrc, ""},
    };
    // CheckReply strips the line to its data on Ok and leaves it untouched on every failure.
    for (const auto& c : cases) {
        std::string answer = c.line;
        EXPECT_EQ(CheckReply("/A", answer), c.check) << c.line;
        EXPECT_EQ(answer, c.check == ReplyCheck::Ok ? c.data : c.line) << c.line;
    }
}

TEST(AsciiFrame, LowerCaseChecksumIsRefused)
{
    // "0000DEAD" sums to 0x1CE: checksum "CE"; as "ce" it must not match.
    const std::string data = "0000DEAD";
    ASSERT_EQ(CalcCRC(data), "CE");
    std::string answer = "/A" + data + "ce";
    EXPECT_EQ(CheckReply("/A", answer), ReplyCheck::BadCrc);
    EXPECT_STREQ(ReplyCheckText(ReplyCheck::BadCrc), "CRC check error.");
    EXPECT_STREQ(ReplyCheckText(ReplyCheck::TooShort), "Answer too short.");
    EXPECT_STREQ(ReplyCheckText(ReplyCheck::NoStx1), "STX1 is missing in answer.");
}

TEST(AsciiFrame, DecodeWordsAndLongs)
{
    std::array<int32_t, 3> values{};
    // Hex digits are taken in either case: abcd gives 0xABCD.
    EXPECT_EQ(DecodeInts("FFFF0001abcd", 3, false, values), DecodeResult::Ok);
    EXPECT_EQ(values, (std::array<int32_t, 3>{65535, 1, 0xABCD}));

    std::array<int32_t, 2> longs{};
    // Longs are eight digits read as a signed 32-bit value, so FFFFFFFF is -1.
    EXPECT_EQ(DecodeInts("FFFFFFFF7FFFFFFF", 2, true, longs), DecodeResult::Ok);
    EXPECT_EQ(longs, (std::array<int32_t, 2>{-1, 0x7FFFFFFF}));

    // Extra data after the groups is ignored.
    std::array<int32_t, 1> one{};
    EXPECT_EQ(DecodeInts("00100020", 1, false, one), DecodeResult::Ok);
    EXPECT_EQ(one[0], 16);
}

TEST(AsciiFrame, DecodeFailuresKeepWhatWasConverted)
{
    std::array<int32_t, 3> values{-7, -7, -7};
    // Eight digits cannot fill three four-digit groups, so the length is refused before any value
    // is written.
    EXPECT_EQ(DecodeInts("00010002", 3, false, values), DecodeResult::TooShort);
    EXPECT_EQ(values, (std::array<int32_t, 3>{-7, -7, -7}));
    // The first group converts before G stops the second, and that first value stays in the array.
    EXPECT_EQ(DecodeInts("00010G020003", 3, false, values), DecodeResult::NotHex);
    EXPECT_EQ(values, (std::array<int32_t, 3>{1, -7, -7}));
    // Leading spaces, signs and inner spaces are all refused as non-hex.
    for (const char* bad : {" 123", "-001", "+001", "12 3"}) {
        std::array<int32_t, 1> v{};
        EXPECT_EQ(DecodeInts(bad, 1, false, v), DecodeResult::NotHex) << bad;
    }
    // More values asked for than the array holds is refused, never written past.
    std::array<int32_t, 1> small{};
    EXPECT_EQ(DecodeInts("0001000200030004", 4, false, small), DecodeResult::TooShort);
}

TEST(AsciiFrame, DecodeBits)
{
    std::array<bool, 4> bits{};
    // Any character other than 1 reads as false, and the x after the four bits is never looked at.
    EXPECT_TRUE(DecodeBits("1021x", 4, bits));
    EXPECT_EQ(bits, (std::array<bool, 4>{true, false, false, true}));
    // Fewer characters than bits fails and leaves the array as it was.
    EXPECT_FALSE(DecodeBits("101", 4, bits));
    EXPECT_EQ(bits, (std::array<bool, 4>{true, false, false, true}));
}
