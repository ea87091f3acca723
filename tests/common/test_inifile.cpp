/*
 * Tests for IniFile. They cover how each typed reader treats a value and how section and key names
 * match in any letter case, including Cyrillic names stored in code page 1251. Outside a batch,
 * each write is saved to disk at once, leaving every other line as it was and writing CR LF line
 * ends. The tests also cover values that are refused, the file mode on creation and on later
 * saves, a failed save leaving the old file whole, nested update batches that save once, files
 * that cannot be read, and listings of sections and keys.
 */
#include "AsNobody.h"
#include "IniFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace orvex;
using orvex::test::AsNobody;
using orvex::test::kNobody;
using orvex::test::ModeOf;
using orvex::test::ReadFileBytes;
using orvex::test::TempFolder;
using orvex::test::WriteFileBytes;

TEST(IniFile, ReadRulesForEveryType)
{
    TempFolder dir;
    const std::string path = dir.File("unit.INI");
    WriteFileBytes(path, "[Values]\r\n"
                         "Dec=12\r\nNeg=-5\r\nHex=0x1F\r\nDollar=$ff\r\nJunk=12abc\r\nEmpty=\r\n"
                         "Point=1.5\r\nComma=2,25\r\nNan=nan\r\nInf=inf\r\nHexFloat=0x1p3\r\n"
                         "True=1\r\nTwo=2\r\nFalse=0\r\nWord=yes\r\n"
                         "Text=  some text  \r\nQuoted=\" padded \"\r\nEquals=a=b\r\n");
    const IniFile ini(path);
    // ReadInteger takes decimal, 0x and $ hex but no trailing junk. ReadFloat takes a point or a
    // comma as the decimal separator but refuses hex, nan and inf. ReadBool gives false for 0 and
    // true for any other number. Anything unparsable, empty or missing gives the default.
    const struct {
        const char* key;
        int32_t integer;
        double number;
        bool flag;
    } cases[] = {
        // key, ReadInteger(.., -1), ReadFloat(.., -1), ReadBool(.., true)
        {"Dec", 12, 12.0, true},  {"Neg", -5, -5.0, true},   {"Hex", 31, -1.0, true},      {"Dollar", 255, -1.0, true},
        {"Junk", -1, -1.0, true}, {"Empty", -1, -1.0, true}, {"Point", -1, 1.5, true},     {"Comma", -1, 2.25, true},
        {"Nan", -1, -1.0, true},  {"Inf", -1, -1.0, true},   {"HexFloat", -1, -1.0, true}, {"True", 1, 1.0, true},
        {"Two", 2, 2.0, true},    {"False", 0, 0.0, false},  {"Word", -1, -1.0, true},     {"Missing", -1, -1.0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.ReadInteger("Values", c.key, -1), c.integer) << c.key;
        EXPECT_EQ(ini.ReadFloat("Values", c.key, -1.0), c.number) << c.key;
        EXPECT_EQ(ini.ReadBool("Values", c.key, true), c.flag) << c.key;
    }
    // With the default false, the non-number "yes" reads false, so it is not taken as true.
    EXPECT_FALSE(ini.ReadBool("Values", "Word", false));
    // Unquoted values are trimmed, enclosing quotes are removed with the spaces inside kept, and a
    // value runs from the first '='.
    EXPECT_EQ(ini.ReadString("Values", "Text", "d"), "some text");
    EXPECT_EQ(ini.ReadString("Values", "Quoted", "d"), " padded ");
    EXPECT_EQ(ini.ReadString("Values", "Equals", "d"), "a=b");
    EXPECT_EQ(ini.ReadString("Values", "Empty", "d"), "");
    EXPECT_EQ(ini.ReadString("Values", "Missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("Other", "Dec", "d"), "d");
}

TEST(IniFile, SectionsAndKeysIgnoreLetterCase)
{
    TempFolder dir;
    const std::string path = dir.File("a.INI");
    // The Cyrillic section and key are stored in code page 1251 on disk but are asked for in UTF-8
    // with other letter case.
    WriteFileBytes(path, "[MySQL]\nHostName=db1\n[\xD1\xE8\xE3\xED\xE0\xEB]\n\xCA\xEB\xFE\xF7=7\n");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("mysql", "HOSTNAME", ""), "db1");
    EXPECT_TRUE(ini.ValueExists("MYSQL", "hostname"));
    EXPECT_EQ(ini.ReadInteger("СИГНАЛ", "ключ", 0), 7);
    ASSERT_TRUE(ini.WriteString("mYsQl", "hostNAME", "db2"));
    // The save keeps each name's own spelling and rewrites every line end as CR LF.
    EXPECT_EQ(ReadFileBytes(path), "[MySQL]\r\nHostName=db2\r\n[\xD1\xE8\xE3\xED\xE0\xEB]\r\n\xCA\xEB\xFE\xF7=7\r\n");
}

TEST(IniFile, WriteThroughKeepsEverythingElse)
{
    TempFolder dir;
    const std::string path = dir.File("b.INI");
    const std::string original =
        "; plant copy\r\n[main]\r\nPortName=COM5\r\nPortSpeed=57600\r\n\r\n[TPST_1]\r\nAddr=120\r\n";
    WriteFileBytes(path, original);
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("main", "PortSpeed", 19200));
    // A new key goes at the end of its section, before the blank line; a new section is added at
    // the end of the file.
    ASSERT_TRUE(ini.WriteInteger("main", "AverageLen", 60));
    ASSERT_TRUE(ini.WriteFloat("TPST_1_calibr", "AVal1", 0.5));
    EXPECT_EQ(ReadFileBytes(path), "; plant copy\r\n[main]\r\nPortName=COM5\r\nPortSpeed=19200\r\nAverageLen=60\r\n\r\n"
                                   "[TPST_1]\r\nAddr=120\r\n[TPST_1_calibr]\r\nAVal1=0.5\r\n");
    // Another reader sees the values at once.
    const IniFile other(path);
    EXPECT_EQ(other.ReadInteger("main", "AverageLen", 0), 60);
    EXPECT_EQ(other.ReadFloat("tpst_1_calibr", "aval1", 0), 0.5);
}

TEST(IniFile, TextsAreCodePage1251OnDisk)
{
    TempFolder dir;
    const std::string path = dir.File("c.INI");
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteString("main", "Caption", "ПУФ №1"));
    // Text is written in code page 1251 and read back as UTF-8.
    EXPECT_EQ(ReadFileBytes(path), "[main]\r\nCaption=\xCF\xD3\xD4 \xB9"
                                   "1\r\n");
    EXPECT_EQ(IniFile(path).ReadString("MAIN", "caption", ""), "ПУФ №1");
}

TEST(IniFile, LineBreaksInAValueAreRefused)
{
    TempFolder dir;
    const std::string path = dir.File("d.INI");
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteString("main", "Name", "one"));
    // A value holding CR or LF is refused as a whole, so no extra section can be slipped in and
    // the old value stays.
    EXPECT_FALSE(ini.WriteString("main", "Name", "two\r\n[evil]\r\nKey=1"));
    EXPECT_FALSE(ini.LastError().empty());
    EXPECT_FALSE(IniFile(path).SectionExists("evil"));
    EXPECT_EQ(IniFile(path).ReadString("main", "Name", ""), "one");
}

TEST(IniFile, FloatsReadBackExactlyToFifteenDigits)
{
    TempFolder dir;
    const std::string path = dir.File("e.INI");
    IniFile ini(path);
    const double values[] = {0.0, -0.25, 1.0 / 3.0, 1e-5, 1e20, 123456.789012345, -273.15};
    for (size_t i = 0; i < std::size(values); ++i)
        ASSERT_TRUE(ini.WriteFloat("f", "V" + std::to_string(i), values[i]));
    const IniFile back(path);
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_NEAR(back.ReadFloat("f", "V" + std::to_string(i), -1), values[i], std::fabs(values[i]) * 1e-14);
}

TEST(IniFile, ModeIsSetOnCreationAndKeptAcrossSaves)
{
    TempFolder dir;
    const std::string secret = dir.File("secret.INI");
    // The mode given is used when the file is created and set again on each save, undoing the
    // chmod to 0644. A file opened without a mode keeps its own, here 0640.
    IniFile ini(secret, 0600);
    ASSERT_TRUE(ini.WriteString("MySQL", "Password", "x"));
    EXPECT_EQ(ModeOf(secret), 0600u);
    chmod(secret.c_str(), 0644);
    ASSERT_TRUE(ini.WriteString("MySQL", "Password", "y"));
    EXPECT_EQ(ModeOf(secret), 0600u);

    const std::string plain = dir.File("plain.INI");
    WriteFileBytes(plain, "[a]\r\nb=1\r\n");
    chmod(plain.c_str(), 0640);
    IniFile other(plain);
    ASSERT_TRUE(other.WriteInteger("a", "b", 2));
    EXPECT_EQ(ModeOf(plain), 0640u);
}

TEST(IniFile, FailedSaveLeavesTheOldFileWhole)
{
    TempFolder dir;
    const std::string path = dir.File("f.INI");
    const std::string original = "[main]\r\nPortName=COM1\r\n";
    WriteFileBytes(path, original);
    IniFile ini(path);
    {
        // Files written are capped at 64 bytes, so this save fails like a full disk, also when run
        // as root.
        const orvex::test::FileSizeLimit diskFull(64);
        EXPECT_FALSE(ini.WriteString("main", "PortName", std::string(200, 'x')));
        EXPECT_FALSE(ini.LastError().empty());
    }
    EXPECT_EQ(ReadFileBytes(path), original);
    // The save went through a temporary file, and the failure must remove it: only f.INI may
    // remain.
    EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "f.INI"); // no temporary left
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    // The change is still pending and reaches the file with the next successful save.
    ASSERT_TRUE(ini.WriteString("main", "PortSpeed", "9600"));
    EXPECT_EQ(IniFile(path).ReadString("main", "PortName", ""), std::string(200, 'x'));
}

TEST(IniFile, UpdateBatchSavesOnceAtTheOutermostEnd)
{
    TempFolder dir;
    const std::string path = dir.File("g.INI");
    IniFile ini(path);
    // Batches nest. The inner EndUpdate returns true without saving, and only the outermost one
    // writes to disk.
    ini.BeginUpdate();
    ini.BeginUpdate();
    ASSERT_TRUE(ini.WriteInteger("s", "a", 1));
    ASSERT_TRUE(ini.EndUpdate());
    ASSERT_TRUE(ini.WriteInteger("s", "b", 2));
    EXPECT_FALSE(IniFile(path).ValueExists("s", "a")); // not yet on disk
    ASSERT_TRUE(ini.EndUpdate());
    const IniFile back(path);
    EXPECT_EQ(back.ReadInteger("s", "a", 0), 1);
    EXPECT_EQ(back.ReadInteger("s", "b", 0), 2);
}

TEST(IniFile, MissingFileIsEmptyAndUnreadableFileIsReported)
{
    TempFolder dir;
    // A file that does not exist is no error; every read gives its default.
    const IniFile missing(dir.File("none.INI"));
    EXPECT_TRUE(missing.LastError().empty());
    EXPECT_EQ(missing.ReadInteger("main", "PortSpeed", 57600), 57600);

    // A folder path records a read error and refuses writes, and the folder stays in place.
    IniFile folder(dir.Path()); // a folder cannot be read as a file
    EXPECT_FALSE(folder.LastError().empty());
    EXPECT_FALSE(folder.WriteInteger("main", "PortSpeed", 1));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path()));
}

// As root the file's owner is nobody and the check runs as nobody: root reads every file.
TEST(IniFile, AFileThatCannotBeReadIsNeverReplaced)
{
    // The file is write-only (0200). check returns 1 if the read worked, 2 if the write was
    // accepted, and 0 when the read failed and the write was refused.
    const bool root = geteuid() == 0;
    TempFolder dir("orvex-test", root);
    const std::string path = dir.File("locked.INI");
    WriteFileBytes(path, "[main]\r\nPortName=COM3\r\n");
    chmod(path.c_str(), 0200);
    const auto check = [&path] {
        IniFile ini(path);
        if (ini.LastError().empty())
            return 1;
        return ini.WriteInteger("main", "PortSpeed", 9600) ? 2 : 0;
    };
    if (root) {
        // nobody may write the file and the folder, so only the rule keeps the file in place
        ASSERT_EQ(chown(dir.Path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(AsNobody(check), 0);
    } else {
        EXPECT_EQ(check(), 0);
    }
    // The file is made readable again only to compare its bytes.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadFileBytes(path), "[main]\r\nPortName=COM3\r\n");
}

TEST(IniFile, OddLinesDoNotConfuseTheReader)
{
    IniFile ini("/nonexistent/never-saved.INI");
    // Names and values are trimmed, and "=novalue" is a key with an empty name. "[broken" is no
    // section, so the lines after it stay in sec, and reads see the first Key there.
    ini.SetText("junk line\n[ sec ]\n=novalue\nKey = spaced value \n[broken\nKey=after\n[sec]\nKey=second\n");
    EXPECT_EQ(ini.ReadString("sec", "Key", ""), "spaced value");
    EXPECT_EQ(ini.ReadString("sec", "", "d"), "novalue");
    EXPECT_FALSE(ini.SectionExists("broken"));
}

TEST(IniFile, ListsSectionsAndKeysInFileOrderOnce)
{
    TempFolder dir;
    const std::string path = dir.File("unit.INI");
    // A key before any section, a line without '=', the repeated PORTNAME and the second [MAIN]
    // are each left out of the lists below. The empty section is still listed.
    WriteFileBytes(path, "stray=1\r\n[main]\r\nPortName=COM1\r\nnot a key\r\nPORTNAME=COM2\r\nSpeed=9600\r\n"
                         "[RVF1_calibr]\r\nSize=1\r\n[MAIN]\r\nLate=1\r\n"
                         "[\xCF\xF3\xF4]\r\n\xCA\xEB\xFE\xF7=1\r\n[empty]\r\n"); // [Пуф] Ключ=1 in code page 1251
    const IniFile ini(path);
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"main", "RVF1_calibr", "Пуф", "empty"}));
    // The readers see the first section of a name and the first key of a name in it.
    EXPECT_EQ(ini.KeyNames("MAIN"), (std::vector<std::string>{"PortName", "Speed"}));
    EXPECT_EQ(ini.KeyNames("пуф"), (std::vector<std::string>{"Ключ"}));
    EXPECT_TRUE(ini.KeyNames("empty").empty());
    EXPECT_TRUE(ini.KeyNames("missing").empty());
}
