// The flashcp and flash_eraseall applets of the update binary on the simulated flash.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/mtd_only_root.h"
#include "support/simulated_device.h"

namespace {

// Erase block sizes in bytes, 64 KiB for the NOR nodes and 128 KiB for the NAND nodes. The node
// sizes and the expected addresses below are worked out from them, so a changed value also changes
// the literal addresses in the expected output.
constexpr uint32_t kNorBlock = 0x10000;
constexpr uint32_t kNandBlock = 0x20000;

class FlashcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Flash that holds zeros shows which blocks the copy erased.
        root_.AddNode({0, "nor", 4 * kNorBlock, kNorBlock, 1, 0x00});
        file_ = PatternBytes(30000, 5);
        WriteBytes(root_ / "image.bin", file_);
    }
    RunResult Flashcp(const std::vector<std::string>& words) const {
        std::vector<std::string> command = {UPDATE_BIN, "flashcp"};
        command.insert(command.end(), words.begin(), words.end());
        return RunOnDevice(root_.path(), command);
    }
    MtdOnlyRoot root_;
    std::vector<uint8_t> file_;
};

TEST_F(FlashcpTest, CopiesARegionAtAFlashOffset) {
    // 131072 is 2 * 65536, the start of block 2, and 20000 bytes stay inside that block, so one
    // erase is enough.
    RunResult run = Flashcp({"-g", "256", "-l", "20000", "-o", "131072", root_ / "image.bin", root_.Node(0)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The totals are whole KiB: 20000 / 1024 gives 19. Progress is printed before each 8 KiB
    // chunk, at 0, 8 and 16 KiB, and 16 * 100 / 19 gives 84, so these lines end below 100%.
    EXPECT_EQ(run.out,
              "\rErasing block: 1/1 (100%) \n"
              "\rWriting kb: 0/19 (0%) \rWriting kb: 8/19 (42%) \rWriting kb: 16/19 (84%) \n"
              "\rVerifying kb: 0/19 (0%) \rVerifying kb: 8/19 (42%) \rVerifying kb: 16/19 (84%) \n");
    EXPECT_EQ(CountOf(root_.MtdLog(), "MEMERASE"), 1);
    const std::vector<uint8_t> flash = root_.ReadNode(0);
    EXPECT_EQ(Slice(flash, 131072, 20000), Slice(file_, 256, 20000));
    // The remaining 65536 - 20000 = 45536 bytes of the block were erased but not written, so they
    // read 0xFF. Blocks 0 and 1, checked next, must still hold the zeros they started with.
    EXPECT_EQ(Slice(flash, 131072 + 20000, kNorBlock - 20000), std::vector<uint8_t>(kNorBlock - 20000, 0xFF));
    EXPECT_EQ(Slice(flash, 0, 131072), std::vector<uint8_t>(131072, 0x00));
}

TEST_F(FlashcpTest, ErasesTheBlocksTheLengthCovers) {
    WriteBytes(root_ / "big.bin", PatternBytes(2 * kNorBlock, 6));
    // The two lengths stand on either side of a block boundary: 65536 bytes fill one block
    // exactly, and 65537 need a second block for a single byte.
    for (auto [length, blocks] : {std::pair{kNorBlock, 1}, std::pair{kNorBlock + 1, 2}}) {
        RunResult run = Flashcp({"-l", std::to_string(length), root_ / "big.bin", root_.Node(0)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("Erasing block: " + std::to_string(blocks) + "/" + std::to_string(blocks) + " (100%) \n"),
                  std::string::npos)
            << run.out;
    }
    // The log goes on across both runs of the loop, so the count is 1 + 2 = 3.
    EXPECT_EQ(CountOf(root_.MtdLog(), "MEMERASE"), 3);
}

struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> words;  // ROOT: the device root; OUTSIDE: a file beside it
    std::string err;                 // the one line on standard error
};

// Takes the parameter through WithParamInterface because FlashcpTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class FlashcpFailureTest : public FlashcpTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    void SetUp() override {
        FlashcpTest::SetUp();
        WriteBytes(outside_, std::vector<uint8_t>(kNorBlock, 0));
    }
    void TearDown() override { std::remove(outside_.c_str()); }
    // Replaces each mark until none is left, in the arguments and in the expected message alike,
    // so both name the same temporary paths. A value must not contain its own mark, or the search,
    // which starts from the front each time, would not end.
    std::string Substitute(std::string text) const {
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"ROOT", root_.path()},
                                          std::pair<std::string, std::string>{"OUTSIDE", outside_}}) {
            for (size_t at; (at = text.find(name)) != std::string::npos;) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }
    // Built from root_, which is ready by then because the base class is constructed first. The
    // file lies beside the root directory, not in it, which is why TearDown removes it by itself.
    const std::string outside_ = root_.path() + ".target";
};

TEST_P(FlashcpFailureTest, EndsWithOneMessageAndStatusOne) {
    std::vector<std::string> words;
    for (const std::string& word : GetParam().words) {
        words.push_back(Substitute(word));
    }
    RunResult run = Flashcp(words);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, Substitute(GetParam().err));
}

const char kUsage[] = "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n";

// The last case gives -g without -l: past byte 256 the file has only 30000 - 256 = 29744 bytes,
// and the expected result is a short read, not a shorter copy.
INSTANTIATE_TEST_SUITE_P(
    Failures, FlashcpFailureTest,
    ::testing::Values(
        FailureCase{"Help", {"-h", "ROOT/image.bin", "ROOT/dev/mtd0"}, kUsage},
        FailureCase{"VerboseIsNotAnOption", {"-v", "ROOT/image.bin", "ROOT/dev/mtd0"}, kUsage},
        FailureCase{"OffsetWithoutValue", {"ROOT/image.bin", "ROOT/dev/mtd0", "-g"}, kUsage},
        FailureCase{"OneOperand", {"ROOT/image.bin"}, "update: flashcp needs a source file and a MTD device\n"},
        FailureCase{"MissingFile",
                    {"ROOT/none.bin", "ROOT/dev/mtd0"},
                    "update: can't open 'ROOT/none.bin' (error No such file or directory)\n"},
        FailureCase{"RegularFileOutsideTheDevice",
                    {"ROOT/image.bin", "OUTSIDE"},
                    "update: OUTSIDE is not a MTD flash device\n"},
        FailureCase{"WholeFileFromAnOffset", {"-g", "256", "ROOT/image.bin", "ROOT/dev/mtd0"}, "update: short read\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FlashcpTest, AVerifyMismatchNamesItsChunk) {
    // A bit that an erase cannot set, under a byte of the second chunk that needs it.
    const uint32_t at = 131072 + 9000;
    // File byte 256 goes to flash address 131072, so file byte 9256 goes to 140072, the address of
    // the stuck bit. The value 0xFF needs every bit set, which that cell cannot give.
    file_[256 + 9000] = 0xFF;
    WriteBytes(root_ / "image.bin", file_);
    root_.SetFaults(0, "stuck " + std::to_string(at) + " 0x01\n");
    RunResult run = Flashcp({"-g", "256", "-l", "20000", "-o", "0x20000", root_ / "image.bin", root_.Node(0)});
    EXPECT_EQ(run.status, 1);
    // The address counts from the start of the copied range and names the chunk, not the byte:
    // 9000 lies between 8192 and 16383, so the chunk starts at 0x2000.
    EXPECT_EQ(run.err, "update: verification mismatch at 0x2000\n");
}

class FlashEraseallTest : public ::testing::Test {
protected:
    RunResult Eraseall(const std::string& device) const {
        return RunOnDevice(root_.path(), {UPDATE_BIN, "flash_eraseall", device});
    }
    MtdOnlyRoot root_;
};

TEST_F(FlashEraseallTest, SkipsABadBlock) {
    root_.AddNode({6, "nand", 4 * kNandBlock, kNandBlock, 2048, 0x00});
    root_.SetFaults(6, "bad 2\n");
    RunResult run = Eraseall(root_.Node(6));
    ASSERT_EQ(run.status, 0) << run.err;
    // Addresses are hexadecimal and the percentage is the share of blocks passed: block 1 starts
    // at 0x20000 and stands for 25%. The skip message takes the place of the line for 50%, and the
    // closing line gives the device's end, 0x80000.
    EXPECT_EQ(run.out,
              "\rErasing 128 Kibyte @ 0 -  0% complete.\rErasing 128 Kibyte @ 20000 - 25% complete."
              "update: \nSkipping bad block at 0x00040000\n"
              "\rErasing 128 Kibyte @ 60000 - 75% complete.\rErasing 128 Kibyte @ 80000 - 100% complete.\n");
    const std::vector<uint8_t> flash = root_.ReadNode(6);
    for (uint32_t block = 0; block < 4; ++block) {
        EXPECT_EQ(flash[block * kNandBlock + 100], block == 2 ? 0x00 : 0xFF) << "block " << block;
    }
    // The simulator records the bad block's answer, not the good blocks'.
    const std::string requests = root_.MtdLog();
    EXPECT_EQ(CountOf(requests, "MEMGETBADBLOCK"), 1) << requests;
    EXPECT_EQ(CountOf(requests, "mtd6 MEMGETBADBLOCK 0x00040000 -> 1\n"), 1) << requests;
}

TEST_F(FlashEraseallTest, WithoutABadBlockQuery) {
    root_.AddNode({1, "nor", 4 * kNorBlock, kNorBlock, 1, 0x00});
    root_.AddNode({2, "nand", 4 * kNandBlock, kNandBlock, 2048, 0x00});
    root_.SetFaults(1, "badblock-query EOPNOTSUPP\n");
    root_.SetFaults(2, "badblock-query EOPNOTSUPP\n");

    RunResult nor = Eraseall(root_.Node(1));
    EXPECT_EQ(nor.status, 0) << nor.err;
    EXPECT_EQ(root_.ReadNode(1), std::vector<uint8_t>(4 * kNorBlock, 0xFF));
    // Four blocks but a single query: after the first unsupported answer on NOR the applet erases
    // without asking again. On NAND the same answer has to stop it before the first erase.
    EXPECT_EQ(CountOf(root_.MtdLog(), "mtd1 MEMGETBADBLOCK"), 1);

    RunResult nand = Eraseall(root_.Node(2));
    EXPECT_EQ(nand.status, 1);
    EXPECT_EQ(nand.err, "update: bad block check not available\n");
    EXPECT_EQ(CountOf(root_.MtdLog(), "mtd2 MEMERASE"), 0);
}

TEST_F(FlashEraseallTest, RefusesWhatIsNoFlashDevice) {
    WriteFileText(root_ / "plain", "data");
    RunResult plain = Eraseall(root_ / "plain");
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "update: " + (root_ / "plain") + ": not a char device\n");

    // The last erase request reaches beyond the end of the device.
    root_.AddNode({3, "nand", 3 * kNandBlock + kNandBlock / 2, kNandBlock, 2048, 0x00});
    // Three and a half blocks end at 0x70000. The fourth request would cover 0x60000 to 0x80000,
    // so it is refused with EINVAL, and the applet must report that instead of success.
    RunResult partial = Eraseall(root_.Node(3));
    EXPECT_EQ(partial.status, 1);
    EXPECT_EQ(partial.err, "update: ioctl 0x40084d02 failed (error Invalid argument)\n");
    EXPECT_EQ(CountOf(root_.MtdLog(), "mtd3 MEMERASE 0x00060000+0x20000 -> EINVAL"), 1);
}

}  // namespace
