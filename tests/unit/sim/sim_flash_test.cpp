// The simulated device's flash: the rules a real MTD driver enforces.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/sys_mtd.h"
#include "platform/sys_nvram.h"
#include "platform/unique_fd.h"
#include "support/mtd_only_root.h"

namespace {

// A NAND block of 131072 bytes, which is 64 pages of 2048.
constexpr uint32_t kBlock = 0x20000;
constexpr uint32_t kPage = 2048;

class SimFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Filled with 0x00, so this flash counts as not erased: a test must erase before it can
        // write a page.
        root_.AddNode({1, "nand", 4 * kBlock, kBlock, kPage, 0x00});
        // Filled with 0x0F, a mix of set and cleared bits, so that a write can be seen to clear
        // some and set none.
        root_.AddNode({2, "nor", 4 * 0x10000, 0x10000, 1, 0x0F});
    }
    UniqueFd Open(unsigned index, int flags = O_RDWR) const { return UniqueFd(SYS_Open(root_.Node(index), flags)); }
    static int Erase(int fd, uint32_t start, uint32_t length) {
        erase_info_user request{start, length};
        return SYS_Ioctl(fd, MEMERASE, &request);
    }
    // Returns the number of bytes written, or -1 with errno from the seek or the write that
    // failed.
    static int WriteAt(int fd, off_t at, const std::vector<uint8_t>& data) {
        if (SYS_Lseek(fd, at, SEEK_SET) != at) {
            return -1;
        }
        return static_cast<int>(SYS_Write(fd, data.data(), data.size()));
    }
    static std::vector<uint8_t> ReadAt(int fd, off_t at, size_t length) {
        std::vector<uint8_t> data(length);
        (void)SYS_Lseek(fd, at, SEEK_SET);
        // Cuts the buffer to what was really read. A failed read gives an empty vector, so a
        // comparison fails instead of matching leftover zeros.
        data.resize(static_cast<size_t>(std::max<ssize_t>(0, SYS_Read(fd, data.data(), length))));
        return data;
    }

    MtdOnlyRoot root_;
    ScopedPlatformRoot sysroot_{root_.path()};
};

// The power goes at the armed request: part of it is done and the process is killed (here,
// outside devsim run, only the process itself). Run in a child that the cut ends.
int RunUntilThePowerGoes(const std::function<void()>& requests) {
    // The child's memory is lost with it, but the flash, the request count and the logs are files
    // under the root, so the parent can inspect them afterwards.
    pid_t child = fork();
    if (child == 0) {
        requests();
        // _exit skips destructors and exit handlers, so the child cannot clean up what the parent
        // still uses. The parent then gets -1 instead of SIGKILL.
        _exit(0);  // the power never went
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST_F(SimFlashTest, PowerCutLeavesTheRequestHalfDone) {
    // Request 1 erases the NAND node, request 2 writes five pages: two land.
    WriteFileText(root_ / "sim/power-cut", "2\n");
    // Half of five pages is two and a half, and NAND takes whole pages, so pages 0 and 1 hold 0x5A
    // and pages 2 to 4 keep the 0xFF of the erase.
    EXPECT_EQ(RunUntilThePowerGoes([&] {
                  UniqueFd nand = Open(1);
                  Erase(nand.get(), 0, 4 * kBlock);
                  WriteAt(nand.get(), 0, std::vector<uint8_t>(5 * kPage, 0x5A));
              }),
              SIGKILL);
    UniqueFd nand = Open(1);
    EXPECT_EQ(ReadAt(nand.get(), 0, 2 * kPage), std::vector<uint8_t>(2 * kPage, 0x5A));
    EXPECT_EQ(ReadAt(nand.get(), 2 * kPage, 3 * kPage), std::vector<uint8_t>(3 * kPage, 0xFF));
    EXPECT_NE(ReadFileText(root_ / "sim/events.log").find("power cut at flash request 2\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root_ / "sim/power-cut")) << "a cut comes once";

    // An erase of four blocks cut short: two blocks and half of the third are erased.
    WriteFileText(root_ / "sim/power-cut", "3\n");
    // Filling the node's file directly is no flash request. The count runs on from the first
    // child, so the erase below is request 3.
    WriteBytes(root_.Node(1), std::vector<uint8_t>(4 * kBlock, 0x00));
    EXPECT_EQ(RunUntilThePowerGoes([&] {
                  UniqueFd again = Open(1);
                  Erase(again.get(), 0, 4 * kBlock);
              }),
              SIGKILL);
    const std::vector<uint8_t> after = root_.ReadNode(1);
    // The total and the check of the front part belong together: 327680 erased bytes in all, and
    // they are the first 327680, so nothing behind them was touched.
    const size_t erased = static_cast<size_t>(std::count(after.begin(), after.end(), 0xFF));
    EXPECT_EQ(erased, 2 * kBlock + kBlock / 2);
    EXPECT_TRUE(std::all_of(after.begin(), after.begin() + 2 * kBlock + kBlock / 2, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(ReadFileText(root_ / "sim/flash-requests"), "3\n");
}

TEST_F(SimFlashTest, GeometryComesFromTheDeviceRoot) {
    UniqueFd nand = Open(1);
    UniqueFd nor = Open(2);
    mtd_info_user info{};
    ASSERT_EQ(SYS_Ioctl(nand.get(), MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, MTD_NANDFLASH);
    EXPECT_EQ(info.size, 4 * kBlock);
    EXPECT_EQ(info.erasesize, kBlock);
    EXPECT_EQ(info.writesize, kPage);
    ASSERT_EQ(SYS_Ioctl(nor.get(), MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.erasesize, 0x10000U);
    struct stat status {};
    // The node must look like a character device to its callers, although a file holds its bytes.
    ASSERT_EQ(SYS_Fstat(nand.get(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

TEST_F(SimFlashTest, AFileOutsideTheDeviceIsNoFlash) {
    char path[] = "/tmp/sfXXXXXX";
    int raw = mkstemp(path);
    ASSERT_GE(raw, 0);
    close(raw);
    // Opened through the same SYS_Open as a node, so the refusal comes from where the file lies
    // and not from how it was opened.
    UniqueFd file(SYS_Open(path, O_RDWR));
    mtd_info_user info{};
    errno = 0;
    EXPECT_EQ(SYS_Ioctl(file.get(), MEMGETINFO, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    struct stat status {};
    ASSERT_EQ(SYS_Fstat(file.get(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    unlink(path);
}

// A directory or a FIFO where the device's node should be is no flash either, even with
// the node's geometry in sys/class/mtd: the kernel refuses the size request on it.
TEST_F(SimFlashTest, ANodeThatIsNoRegularFileIsNoFlash) {
    std::filesystem::remove(root_.Node(1));
    std::filesystem::create_directory(root_.Node(1));
    std::filesystem::remove(root_.Node(2));
    ASSERT_EQ(mkfifo(root_.Node(2).c_str(), 0644), 0);
    for (unsigned index : {1U, 2U}) {
        // Without O_NONBLOCK the open of a FIFO that has no writer would wait, and a directory can
        // be opened for reading only.
        UniqueFd node(SYS_Open(root_.Node(index), O_RDONLY | O_NONBLOCK));
        ASSERT_TRUE(node) << index << ": " << std::strerror(errno);
        mtd_info_user info{};
        errno = 0;
        EXPECT_EQ(SYS_Ioctl(node.get(), MEMGETINFO, &info), -1) << index;
        EXPECT_EQ(errno, ENOTTY) << index;
        struct stat status {};
        ASSERT_EQ(SYS_Fstat(node.get(), &status), 0);
        EXPECT_FALSE(S_ISCHR(status.st_mode)) << index;
    }
}

// One erase request in bytes and the errno it must give. The name becomes part of the test's name,
// so it must be unique and made of letters and digits.
struct EraseCase {
    const char* name;
    uint32_t start;
    uint32_t length;
    int error;  // 0: erased
};

// SimFlashTest already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SimFlashEraseTest : public SimFlashTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(SimFlashEraseTest, ErasesWholeBlocksOnly) {
    const EraseCase& row = GetParam();
    UniqueFd nand = Open(1);
    errno = 0;
    int result = Erase(nand.get(), row.start, row.length);
    const std::vector<uint8_t> flash = root_.ReadNode(1);
    if (row.error != 0) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, row.error);
        // A refused request must leave the flash untouched, including the blocks that were within
        // range.
        EXPECT_EQ(flash, std::vector<uint8_t>(4 * kBlock, 0x00));
        return;
    }
    ASSERT_EQ(result, 0);
    // Looks at the first byte of each page, 256 samples over the four blocks.
    for (uint32_t at = 0; at < flash.size(); at += kPage) {
        bool inside = at >= row.start && at < row.start + row.length;
        EXPECT_EQ(flash[at], inside ? 0xFF : 0x00) << "offset " << at;
    }
}

// BeyondTheEnd starts inside the flash but needs blocks 3 and 4 where the last is 3.
// UnalignedLength is a single byte over one block.
INSTANTIATE_TEST_SUITE_P(Requests, SimFlashEraseTest,
                         ::testing::Values(EraseCase{"OneBlock", kBlock, kBlock, 0},
                                           EraseCase{"TwoBlocksAtTheEnd", 2 * kBlock, 2 * kBlock, 0},
                                           EraseCase{"UnalignedStart", kBlock + kPage, kBlock, EINVAL},
                                           EraseCase{"UnalignedLength", 0, kBlock + 1, EINVAL},
                                           EraseCase{"BeyondTheEnd", 3 * kBlock, 2 * kBlock, EINVAL}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SimFlashTest, NorWritesOnlyClearBits) {
    UniqueFd nor = Open(2);
    // A NOR write ands the new byte into the old: 0x0F and 0xF3 leave 0x03, and 0xFF changes
    // nothing. The call still reports both bytes as written.
    EXPECT_EQ(WriteAt(nor.get(), 5, {0xF3, 0xFF}), 2);
    EXPECT_EQ(ReadAt(nor.get(), 4, 4), (std::vector<uint8_t>{0x0F, 0x03, 0x0F, 0x0F}));
    ASSERT_EQ(Erase(nor.get(), 0, 0x10000), 0);
    // After the erase the old byte is 0xFF, so the same 0xF3 is now stored as given.
    EXPECT_EQ(WriteAt(nor.get(), 5, {0xF3}), 1);
    EXPECT_EQ(ReadAt(nor.get(), 4, 3), (std::vector<uint8_t>{0xFF, 0xF3, 0xFF}));
}

TEST_F(SimFlashTest, NandPagesAreWrittenOnceAfterAnErase) {
    UniqueFd nand = Open(1);
    const std::vector<uint8_t> page(kPage, 0x5A);
    errno = 0;
    EXPECT_EQ(WriteAt(nand.get(), 0, page), -1) << "flash that was not erased";
    EXPECT_EQ(errno, EIO);
    ASSERT_EQ(Erase(nand.get(), 0, kBlock), 0);
    // Page 1 is written while page 0 is still empty; the erase of block 0 made both ready.
    EXPECT_EQ(WriteAt(nand.get(), kPage, page), static_cast<int>(kPage));
    EXPECT_EQ(ReadAt(nand.get(), kPage, kPage), page);
    errno = 0;
    EXPECT_EQ(WriteAt(nand.get(), kPage, page), -1) << "the same page twice";
    EXPECT_EQ(errno, EIO);
    errno = 0;
    // Offset 4097 lies in the erased block, so only the alignment can be at fault, and the error
    // is EINVAL where a used page gives EIO.
    EXPECT_EQ(WriteAt(nand.get(), 2 * kPage + 1, page), -1) << "not on a page boundary";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(SYS_Lseek(nand.get(), 4 * kBlock + 1, SEEK_SET), -1);
}

TEST_F(SimFlashTest, FaultsTheSimulatorWasToldAbout) {
    // Block numbers for the first two faults; the third takes a byte offset and a mask of bits
    // that stay 0.
    root_.SetFaults(1, "bad 2\nerase-fail 3\nstuck 0x10 0x81\n");
    UniqueFd nand = Open(1);
    for (uint32_t block = 0; block < 4; ++block) {
        loff_t offset = block * kBlock;
        EXPECT_EQ(SYS_Ioctl(nand.get(), MEMGETBADBLOCK, &offset), block == 2 ? 1 : 0) << "block " << block;
    }
    EXPECT_EQ(Erase(nand.get(), 2 * kBlock, kBlock), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Erase(nand.get(), 3 * kBlock, kBlock), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_EQ(Erase(nand.get(), 0, kBlock), 0);
    // An erased byte with mask 0x81 stuck reads 0xFF without those bits, 0x7E, and its neighbours
    // at 0x0F and 0x11 are normal.
    EXPECT_EQ(ReadAt(nand.get(), 0x0F, 3), (std::vector<uint8_t>{0xFF, 0x7E, 0xFF}));

    // Here the fault names the errno that the request has to fail with.
    root_.SetFaults(2, "badblock-query EOPNOTSUPP\nunlock EIO\n");
    UniqueFd nor = Open(2);
    loff_t offset = 0;
    EXPECT_EQ(SYS_Ioctl(nor.get(), MEMGETBADBLOCK, &offset), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    erase_info_user region{0, 4 * 0x10000};
    EXPECT_EQ(SYS_Ioctl(nor.get(), MEMUNLOCK, &region), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(CountOf(root_.MtdLog(), "mtd2 MEMUNLOCK 0x00000000+0x40000 -> EIO"), 1);
}

TEST_F(SimFlashTest, TheWholeChipKeepsItsBytesInThePartitions) {
    MtdOnlyRoot chip;
    chip.AddNode({0, "nor", 0, 0x10000, 1});
    chip.AddNode({1, "nor", 0x10000, 0x10000, 1, 0x00, 0});
    chip.AddNode({2, "nor", 0x20000, 0x10000, 1, 0x00, 0x10000});
    WriteFileText(chip / "sys/class/mtd/mtd0/size", "196608\n");
    ScopedPlatformRoot sysroot(chip.path());
    UniqueFd whole(SYS_Open(chip.Node(0), O_RDWR));
    ASSERT_EQ(Erase(whole.get(), 0x10000, 0x10000), 0);
    EXPECT_EQ(WriteAt(whole.get(), 0x10000 + 10, {0x12, 0x34}), 2);
    const std::vector<uint8_t> second = chip.ReadNode(2);
    EXPECT_EQ(second[9], 0xFF);
    EXPECT_EQ(second[10], 0x12);
    EXPECT_EQ(second[11], 0x34);
    EXPECT_EQ(second[0x10000], 0x00);
    EXPECT_EQ(chip.ReadNode(1), std::vector<uint8_t>(0x10000, 0x00));
}

TEST_F(SimFlashTest, FaultsOfAPartitionApplyToTheWholeChip) {
    // chip mtd0: | mtd1 block 0 | mtd2 block 0 | mtd2 block 1 |
    MtdOnlyRoot chip;
    chip.AddNode({0, "nor", 0, 0x10000, 1});
    chip.AddNode({1, "nor", 0x10000, 0x10000, 1, 0xFF, 0});
    chip.AddNode({2, "nor", 0x20000, 0x10000, 1, 0xFF, 0x10000});
    WriteFileText(chip / "sys/class/mtd/mtd0/size", "196608\n");
    chip.SetFaults(2, "write-fail 1\nerase-fail 0\nstuck 0x10004 0x01\n");
    ScopedPlatformRoot sysroot(chip.path());
    UniqueFd whole(SYS_Open(chip.Node(0), O_RDWR));
    EXPECT_EQ(WriteAt(whole.get(), 0x10000 + 4, {0x12}), 1) << "block 0 of mtd2 takes writes";
    errno = 0;
    EXPECT_EQ(WriteAt(whole.get(), 0x20000 + 4, {0x12}), -1) << "block 1 of mtd2 does not";
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Erase(whole.get(), 0x10000, 0x10000), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_EQ(Erase(whole.get(), 0x20000, 0x10000), 0);
    EXPECT_EQ(ReadAt(whole.get(), 0x20004, 1), (std::vector<uint8_t>{0xFE}));
    EXPECT_EQ(ReadAt(whole.get(), 0x04, 1), (std::vector<uint8_t>{0xFF})) << "mtd1 has no faults";
    EXPECT_EQ(CountOf(chip.MtdLog(), "mtd0 write 0x00020004+0x1 (write fails) -> EIO"), 1) << chip.MtdLog();
}

TEST_F(SimFlashTest, TheNvramDriverRecordsItems) {
    // An empty file takes the place of the driver's node, and the item set through it shows up in
    // sim/nvram.log as key=value.
    WriteFileText(root_ / "dev/hal_nvram", "");
    UniqueFd driver(SYS_Open(root_ / "dev/hal_nvram", O_RDWR));
    NVRAM_ITEM_S item{};
    std::strcpy(item.szKey, "sync_mmap");
    std::strcpy(item.szValue, "1");
    EXPECT_EQ(SYS_Ioctl(driver.get(), HAL_NVRAM_IOC_SET, &item), 0);
    EXPECT_EQ(ReadFileText(root_ / "sim/nvram.log"), "sync_mmap=1\n");
}

}  // namespace
