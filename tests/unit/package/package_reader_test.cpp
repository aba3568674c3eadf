#include "package/package_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "package/package_writer.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/package_fixture.h"
#include "support/run_program.h"

namespace {

class PackageReader : public PackageDir {
protected:
    // A file of length bytes whose count field holds count.
    std::string RawPackage(size_t length, uint32_t count, const std::string& name = "raw.bin") {
        std::string bytes(length, '\0');
        if (length >= PKG_COUNT_OFFSET + 4) {
            COM_PutLe32(reinterpret_cast<uint8_t*>(bytes.data()) + PKG_COUNT_OFFSET, count);
        }
        WriteFileText(Path(name), bytes);
        return Path(name);
    }

    PKG_FILE_TABLE_S Read(const std::string& path, std::string* console) {
        StdoutCapture out;
        PKG_FILE_TABLE_S table = UPDATE_ReadFileStruct(path.c_str());
        *console = out.Take();
        return table;
    }
};

TEST_F(PackageReader, RefusesWhatHasNoTable) {
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    };
    const std::string zero = RawPackage(8192, 0, "zero.bin");
    const std::string shortFile = RawPackage(1000, 0, "short.bin");
    const std::string huge = RawPackage(8192, 0xFFFFFFFFu, "huge.bin");
    const Case cases[] = {
        {"count 0", zero, "Read image file failed. BinFile:" + zero + "\n"},
        {"ends before the count", shortFile, "Read image file failed. BinFile:" + shortFile + "\n"},
        {"count beyond any memory", huge, "sub image count 4294967295\nmalloc pstFileStruct failed.\n"},
        {"missing", Path("none.bin"), "Get patifition failed. BinFile:" + Path("none.bin") + "\n"},
    };
    for (const Case& c : cases) {
        std::string console;
        EXPECT_FALSE(Read(c.path, &console)) << c.what;
        EXPECT_EQ(console, c.message) << c.what;
    }
}

TEST_F(PackageReader, TruncatedTableReadsMissingEntriesAsZero) {
    PKG_DESC_S desc;
    desc.strInner = "1";
    desc.strPub = "B1A20P02";
    desc.boards = {"NVR"};
    desc.images.push_back({0, "uboot", Bytes(10, 1), 0});
    desc.images.push_back({1, "second", Bytes(10, 2), 0});
    desc.uiMinCount = 11;
    std::vector<uint8_t> package;
    ASSERT_EQ(PKG_Build(desc, &package, nullptr), 0);
    // Cut the file inside the name of entry 2.
    package.resize(PKG_TABLE_OFFSET + 2 * PKG_ENTRY_LEN + 50);
    WriteFileText(Path("cut.bin"), std::string(package.begin(), package.end()));

    std::string console;
    const PKG_FILE_TABLE_S table = Read(Path("cut.bin"), &console);
    ASSERT_TRUE(table);
    EXPECT_EQ(console, "sub image count 11\n");
    EXPECT_EQ(table.uiCount, 11u);
    // The images themselves were cut off: their entries lie outside the file now.
    EXPECT_EQ(table.Entry(0).FileLength, 0u);
    EXPECT_EQ(table.pstFileStruct[1].FileLength, 10u);
    for (uint32_t position = 2; position < 12; ++position) {
        EXPECT_EQ(table.Entry(position).FileLength, 0u) << position;
    }
}

TEST_F(PackageReader, LargeCountInSmallFileKeepsOnlyWhatIsThere) {
    const std::string path = RawPackage(PKG_TABLE_OFFSET + 3 * PKG_ENTRY_LEN, UINT32_MAX / PKG_ENTRY_LEN);
    std::string console;
    const PKG_FILE_TABLE_S table = Read(path, &console);
    ASSERT_TRUE(table);
    EXPECT_EQ(table.uiHeld, 3u);
    EXPECT_EQ(table.Entry(1000000).FileLength, 0u);
}

// A package of exactly 4096 bytes covers no byte: its checksum is the initial value,
// which the head must give as -1.
TEST_F(PackageReader, EmptyCoveredRangeHasChecksumMinusOne) {
    const std::string path = RawPackage(4096, 1);
    EXPECT_EQ(UPDATE_CheckCrc(PKG_ParseCrcSum("-1"), path.c_str()), 0);
    EXPECT_EQ(UPDATE_CheckCrc(PKG_ParseCrcSum("4294967295"), path.c_str()), -1);
    EXPECT_EQ(UPDATE_CheckCrc(0xFFFFFFFFu, Path("none.bin").c_str()), -1);
}

TEST_F(PackageReader, FwpackRoundTrip) {
    const DEVICE_PROFILE_S* profile = UPDATE_FindProfile(8)->pstProfile;
    const std::vector<uint8_t> kernel = Bytes(300000, 3);
    const std::vector<uint8_t> program = Bytes(70001, 4);
    WriteFileText(Path("kernel.img"), std::string(kernel.begin(), kernel.end()));
    WriteFileText(Path("program.img"), std::string(program.begin(), program.end()));
    WriteFileText(Path("update"), "#!/bin/sh\n");
    const RunResult created =
        RunProgram({FWPACK_BIN, "create", Path("Program.bin"), "--inner", "5.20.02", "--pub", "B1A20P02", "--board",
                    "NVR-N8-NAND", "--image", "kernel=" + Path("kernel.img"), "--image",
                    "program=" + Path("program.img") + ":0x1EC0000", "--update-tool", Path("update")});
    ASSERT_EQ(created.status, 0) << created.err;

    std::string console;
    const PKG_FILE_TABLE_S table = Read(Path("Program.bin"), &console);
    ASSERT_TRUE(table);
    EXPECT_EQ(table.uiCount, PKG_MinimumCount(profile));
    const FILE_STRUCT_S kernelEntry = table.Entry(PKG_SlotPosition(profile, PROFILE_SLOT_KERNEL));
    const FILE_STRUCT_S programEntry = table.Entry(PKG_SlotPosition(profile, PROFILE_SLOT_PROGRAM));
    EXPECT_EQ(PKG_EntryName(kernelEntry), "kernel.img");
    EXPECT_EQ(kernelEntry.FileLength, kernel.size());
    EXPECT_EQ(programEntry.FileLength, program.size());
    EXPECT_EQ(programEntry.FlashOffset, 0x1EC0000u);
    EXPECT_EQ(table.Entry(PKG_UpdateToolPosition(profile)).FileLength, 10u);
    EXPECT_EQ(table.Entry(PKG_CustomPosition(profile)).FileLength, 0u);
    const std::string file = ReadFileText(Path("Program.bin"));
    EXPECT_EQ(file.substr(programEntry.FileOffset, programEntry.FileLength),
              std::string(program.begin(), program.end()));

    const PKG_HEAD_FIELDS_S head = PKG_SplitHead(PKG_HeadText(reinterpret_cast<const uint8_t*>(file.data()), 256));
    EXPECT_EQ(head.strPub, "B1A20P02");
    EXPECT_EQ(UPDATE_CheckCrc(PKG_ParseCrcSum(head.strCrcSum), Path("Program.bin").c_str()), 0);
    EXPECT_EQ(RunProgram({FWPACK_BIN, "verify", Path("Program.bin")}).status, 0);

    // One flipped byte in the covered range: both the device and the tool refuse it.
    std::string corrupt = file;
    corrupt[kernelEntry.FileOffset + 1000] ^= 0x01;
    WriteFileText(Path("Program.bin"), corrupt);
    EXPECT_EQ(UPDATE_CheckCrc(PKG_ParseCrcSum(head.strCrcSum), Path("Program.bin").c_str()), -1);
    const RunResult verified = RunProgram({FWPACK_BIN, "verify", Path("Program.bin")});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.out.find("error: checksum mismatch"), std::string::npos) << verified.out;
}

}  // namespace
