/*
 * Tests for WriteLogFile, which appends one line ending in CR LF to a file named
 * year_month_day.log. The file sits in a subfolder of the program folder, and the date comes from
 * the clock passed in. The fixture points the program folder at a fresh temporary folder before
 * each test and resets it afterwards. A FakeClock lets each test pick the moment of writing. The
 * tests cover file choice at midnight, parent folders that must be created, a file locked by
 * another holder, and a folder that cannot be made.
 */
#include "DateTime.h"
#include "DayLog.h"
#include "FakeClock.h"
#include "ProgramPaths.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

using namespace orvex;
using orvex::test::FakeClock;
using orvex::test::ReadFileBytes;
using orvex::test::TempFolder;
using orvex::test::WriteFileBytes;

class DayLog : public ::testing::Test {
protected:
    void SetUp() override { SetProgramFolder(dir.Path()); }
    void TearDown() override { SetProgramFolder(""); }

    TempFolder dir;
    // All tests start at 14 March 2025, 08:05:09, which makes the day file 2025_03_14.log.
    FakeClock clock{EncodeDateTime(2025, 3, 14, 8, 5, 9, 0)};
};

TEST_F(DayLog, AppendsCp1251LinesWithCrLfToTheDayFile)
{
    ASSERT_TRUE(WriteLogFile("Запуск службы приема", "SYS_LOG", clock));
    ASSERT_TRUE(WriteLogFile("second", "SYS_LOG", clock));
    // The expected bytes are the first line in code page 1251, as the test name says, then CR LF,
    // then the second line.
    EXPECT_EQ(ReadFileBytes(dir.File("SYS_LOG/2025_03_14.log")),
              "\xC7\xE0\xEF\xF3\xF1\xEA \xF1\xEB\xF3\xE6\xE1\xFB \xEF\xF0\xE8\xE5\xEC\xE0\r\nsecond\r\n");
}

TEST_F(DayLog, TheMomentOfWritingChoosesTheFile)
{
    // 23:59:59.900 plus 200 ms is 00:00:00.100 on 1 January 2026, so each write picks its file by
    // its own moment.
    clock.SetNow(EncodeDateTime(2025, 12, 31, 23, 59, 59, 900));
    ASSERT_TRUE(WriteLogFile("old day", "LOG", clock));
    clock.AdvanceMs(200);
    ASSERT_TRUE(WriteLogFile("new day", "LOG", clock));
    EXPECT_EQ(ReadFileBytes(dir.File("LOG/2025_12_31.log")), "old day\r\n");
    EXPECT_EQ(ReadFileBytes(dir.File("LOG/2026_01_01.log")), "new day\r\n");
}

TEST_F(DayLog, CreatesMissingParentFolders)
{
    ASSERT_TRUE(WriteLogFile("x", "GUARDLOG/deep", clock));
    EXPECT_EQ(ReadFileBytes(dir.File("GUARDLOG/deep/2025_03_14.log")), "x\r\n");
}

TEST_F(DayLog, ALockedFileCostsTheLineOnly)
{
    ASSERT_TRUE(WriteLogFile("first", "SYS_LOG", clock));
    const std::string path = dir.File("SYS_LOG/2025_03_14.log");
    const int holder = open(path.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    // Another descriptor holds an exclusive flock on the day file. The write in between returns
    // false and its line is lost, and writing resumes once the lock is released.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(WriteLogFile("lost", "SYS_LOG", clock));
    close(holder);
    EXPECT_TRUE(WriteLogFile("after", "SYS_LOG", clock));
    EXPECT_EQ(ReadFileBytes(path), "first\r\nafter\r\n");
}

TEST_F(DayLog, AFolderThatCannotBeMadeIsAFailureNotACrash)
{
    // A plain file stands where the LOG folder would go. The write must return false and leave
    // that file untouched.
    WriteFileBytes(dir.File("LOG"), "a file where the folder should be");
    EXPECT_FALSE(WriteLogFile("lost", "LOG", clock));
    EXPECT_EQ(ReadFileBytes(dir.File("LOG")), "a file where the folder should be");
}

TEST_F(DayLog, ProgramFolderRedirection)
{
    EXPECT_EQ(ProgramFolder(), dir.Path());
    EXPECT_EQ(ProgramPath(), dir.Path() + "test_daylog");
    SetProgramFolder("/some/where");
    // A trailing "/" is added to the folder given. An empty folder brings back the real
    // executable's path and folder, as read from /proc/self/exe.
    EXPECT_EQ(ProgramFolder(), "/some/where/");
    SetProgramFolder("");
    const std::string real = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(ProgramPath(), real);
    EXPECT_EQ(ProgramFolder(), real.substr(0, real.rfind('/') + 1));
}
