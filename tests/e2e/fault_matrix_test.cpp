// Faults during a local "all" update on the simulated device, one row each: what goes
// wrong, the message and exit status the operator sees, and what the flash holds after.
// Every partition starts with the "old firmware" (a pattern of its own), so a partition
// that was erased, written or left alone can be told apart.
//
//   mtd4 kernel   16 blocks   the update erases it, then writes 3 blocks
//   mtd5 program  32 blocks   erases it, then writes 9 blocks
//   mtd6 ActiveX  16 blocks   erases it, then writes 2 blocks
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <memory>

#include "common/profile.h"
#include "package/package_format.h"
#include "platform/unique_fd.h"
#include "support/http_server.h"
#include "support/packages.h"
#include "support/scoped_mount.h"
#include "support/servers.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlock = 0x20000;
constexpr uint32_t kKeep = 0xFFFFFFFF;  // PatchKernelEntry: the field stays as written
const std::vector<std::string> kSpeedup = {"UPDATE_SIM_SPEEDUP=50"};

enum class Holds { Old, Image, Erased, ErasedBlocks, Written };

struct NodeState {
    const char* node;
    Holds holds;
    uint32_t blocks = 0;  // ErasedBlocks: this many blocks erased from the start, the rest old
};

// What is asked for; {} is the local "all" update of the package on the USB stick.
struct FaultRequest {
    std::vector<std::string> words = {"all"};  // after "-local DIR"
    const char* packageDir = "mnt/usb";        // DIR below the device root
    std::vector<std::string> neverRun;         // events the device must not record
};

struct FaultRow {
    const char* name;
    std::vector<std::string> createOptions;
    // Changes the device or the package before the run; may mount (kept until the row ends).
    std::function<void(const SimulatedDevice&, std::vector<std::unique_ptr<ScopedMount>>*)> prepare;
    int status;
    std::vector<std::string> messages;  // each printed by the run
    std::vector<NodeState> flash;
    bool rebootRecorded;
    FaultRequest request;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class Fault : public ::testing::TestWithParam<FaultRow> {
protected:
    SimulatedDevice device{[this] {
        std::vector<std::string> options = {"--compact"};
        options.insert(options.end(), GetParam().createOptions.begin(), GetParam().createOptions.end());
        return options;
    }()};
    TestImages images = MakeTestImages();
    std::map<std::string, std::vector<uint8_t>> old_;

    void SetUp() override {
        for (const char* node : {"mtd3", "mtd4", "mtd5", "mtd6"}) {
            const size_t size = ReadBytes(device / (std::string("dev/") + node)).size();
            old_[node] = PatternBytes(size, static_cast<uint32_t>(node[3]));
            WriteBytes(device / (std::string("dev/") + node), old_[node]);
        }
        WriteTestPackage(device / "mnt/usb", images);
    }

    ::testing::AssertionResult Check(const NodeState& state) const {
        const std::vector<uint8_t> flash = ReadBytes(device / (std::string("dev/") + state.node));
        const std::vector<uint8_t>& old = old_.at(state.node);
        const std::vector<uint8_t>& image = std::string(state.node) == "mtd4"   ? images.kernel
                                            : std::string(state.node) == "mtd5" ? images.program
                                                                                : images.activex;
        auto erased = [&](size_t from, size_t to) {
            return std::all_of(flash.begin() + static_cast<long>(from), flash.begin() + static_cast<long>(to),
                               [](uint8_t b) { return b == 0xFF; });
        };
        switch (state.holds) {
        case Holds::Old:
            return flash == old ? ::testing::AssertionSuccess()
                                : ::testing::AssertionFailure() << state.node << " is not the old firmware";
        case Holds::Image:
            return std::equal(image.begin(), image.end(), flash.begin()) && erased(image.size(), flash.size())
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << state.node << " does not hold its image";
        case Holds::Erased:
            return erased(0, flash.size()) ? ::testing::AssertionSuccess()
                                           : ::testing::AssertionFailure() << state.node << " is not erased";
        case Holds::ErasedBlocks: {
            const size_t end = static_cast<size_t>(state.blocks) * kBlock;
            return erased(0, end) && std::equal(old.begin() + static_cast<long>(end), old.end(),
                                                flash.begin() + static_cast<long>(end))
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure()
                             << state.node << " is not erased in its first " << state.blocks << " blocks only";
        }
        case Holds::Written:
            // Erased, then written in part: neither the old firmware nor the whole image.
            return flash != old ? ::testing::AssertionSuccess()
                                : ::testing::AssertionFailure() << state.node << " was not touched";
        }
        return ::testing::AssertionFailure();
    }
};

TEST_P(Fault, IsReportedAndLeavesFlashAsExpected) {
    const FaultRow& row = GetParam();
    std::vector<std::unique_ptr<ScopedMount>> mounts;
    if (row.prepare) {
        row.prepare(device, &mounts);
    }
    for (const auto& mounted : mounts) {
        if (!mounted->mounted()) {
            GTEST_SKIP() << row.name << " skipped: cannot mount a tmpfs here (" << mounted->error() << ")";
        }
    }
    std::vector<std::string> command = {DEVSIM_BIN, "run", device.path(), "--", UPDATE_BIN, "-local",
                                        device / row.request.packageDir};
    command.insert(command.end(), row.request.words.begin(), row.request.words.end());
    RunResult r = RunProgram(command, kSpeedup);
    const std::string printed = r.out + r.err;
    EXPECT_EQ(r.status, row.status) << printed;
    for (const std::string& message : row.messages) {
        EXPECT_NE(printed.find(message), std::string::npos) << "missing: " << message << "\n" << printed;
    }
    if (row.status != 0) {
        EXPECT_EQ(printed.find("update all success!"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Update success."), std::string::npos) << printed;
        // 100 is a finished update for whoever watches the progress file.
        const std::vector<int> progress = device.Progress();
        EXPECT_EQ(std::find(progress.begin(), progress.end(), 100), progress.end()) << ReadFileText(device / "sim/events.log");
        // The update record names a version that was installed.
        EXPECT_FALSE(fs::exists(device / "var/runtime/log/update_record.log"));
    }
    const std::string events = ReadFileText(device / "sim/events.log");
    for (const std::string& event : row.request.neverRun) {
        EXPECT_EQ(events.find(event), std::string::npos) << event << " recorded:\n" << events;
    }
    for (const NodeState& state : row.flash) {
        EXPECT_TRUE(Check(state));
    }
    EXPECT_EQ(!ReadFileText(device / "sim/reboot.log").empty(), row.rebootRecorded);
}

const std::vector<NodeState> kAllWritten = {{"mtd3", Holds::Old}, {"mtd4", Holds::Image}, {"mtd5", Holds::Image},
                                            {"mtd6", Holds::Image}};
const std::vector<NodeState> kNothingWritten = {{"mtd3", Holds::Old}, {"mtd4", Holds::Old}, {"mtd5", Holds::Old},
                                                {"mtd6", Holds::Old}};

auto Truncate(uintmax_t size) {
    return [size](const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>*) {
        fs::resize_file(device / "mnt/usb/Program.bin", size);
    };
}

// The device's application stop (killall, after the package was checked) takes the
// package away, as a person pulling the USB stick would.
void RemovePackageWhenTheAppStops(const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>*) {
    WriteFileText(device / "bin/killall",
                  "#!/bin/sh\nrm -f '" + device / "mnt/usb/Program.bin" + "'\necho \"killall $*\" >> '" +
                      device / "sim/events.log" + "'\n");
    fs::permissions(device / "bin/killall", fs::perms::owner_all, fs::perm_options::add);
}

void RelaunchedProgramKillsItself(const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>*) {
    TestPackage package;
    const std::string script = "#!/bin/sh\nkill -9 $$\n";
    package.updateTool.assign(script.begin(), script.end());
    WriteTestPackage(device / "mnt/usb", MakeTestImages(), package);
}

void SmallTmp(const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>* mounts) {
    mounts->push_back(std::make_unique<ScopedMount>(device / "tmp", "size=2m"));
}

void ProgressFileIsAFolder(const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>*) {
    fs::create_directories(device / "tmp/update_rate.log");
}

void LogFolderReadOnly(const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>* mounts) {
    fs::remove_all(device / "var/log");
    mounts->push_back(std::make_unique<ScopedMount>(device / "var/log", "ro,size=64k"));
}

// The kernel's table entry (below offset 4096, outside the checksum: the package still
// passes it) gets another offset or length.
auto PatchKernelEntry(uint32_t offset, uint32_t length) {
    return [offset, length](const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>*) {
        const std::string package = device / "mnt/usb/Program.bin";
        std::vector<uint8_t> bytes = ReadBytes(package);
        const DEVICE_PROFILE_S* profile = nullptr;
        ASSERT_EQ(COM_SelectDeviceProfileKey(8, &profile), 0);
        uint8_t* entry = bytes.data() + PKG_TABLE_OFFSET + size_t{PKG_SlotPosition(profile, PROFILE_SLOT_KERNEL)} * PKG_ENTRY_LEN;
        if (offset != kKeep) {
            COM_PutLe32(entry + 132, offset);
        }
        if (length != kKeep) {
            COM_PutLe32(entry + 128, length);
        }
        WriteBytes(package, bytes);
    };
}

// A device program the pass would run is missing, or left without its execute bits.
auto SpoilProgram(const char* program, bool remove) {
    return [program, remove](const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>*) {
        if (remove) {
            fs::remove(device / program);
        } else {
            fs::permissions(device / program, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
    };
}

// The table's count (below offset 4096, outside the checksum: the package still passes it)
// gets another value.
auto PatchCount(uint32_t count) {
    return [count](const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>*) {
        const std::string package = device / "mnt/usb/Program.bin";
        std::vector<uint8_t> bytes = ReadBytes(package);
        COM_PutLe32(bytes.data() + PKG_COUNT_OFFSET, count);
        WriteBytes(package, bytes);
    };
}

// The package in RAM, in a folder whose name has a blank.
void PackageInRamFolderWithBlank(const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>*) {
    WriteTestPackage(device / "tmp/a b", MakeTestImages());
}

// A package in a RAM folder whose own name holds "Program.bin", beside another package in
// the folder above: the package named is the one installed, not the one the folder's name
// would point at when cut at its first "Program.bin".
void PackageInAFolderNamedAfterIt(const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>* mounts) {
    mounts->push_back(std::make_unique<ScopedMount>(device / "mnt/ram", "size=32m"));
    if (mounts->back()->mounted()) {
        WriteTestPackage(device / "mnt/ram/Program.bin.d", MakeTestImages());
        WriteTestPackage(device / "mnt/ram", MakeTestImages(2));
    }
}

// The program partition's node is read-only (a read-only bind mount over it): its erase
// would fail after the kernel was written.
void ProgramNodeReadOnly(const SimulatedDevice& device, std::vector<std::unique_ptr<ScopedMount>>* mounts) {
    mounts->push_back(std::make_unique<ScopedMount>(ScopedMount::ReadOnly(device / "dev/mtd5")));
}

// Rows of this table held exactly by tests of their own (tests/e2e/whole_request_test.cpp):
//   check of u-boot on the family that reseals: both environment copies unchanged
//                                                 Reseal.OnlyForAGoodPackageAndNeverForACheck/*check*
//   check over ftp: the application is not stopped  CheckOnly.DoesNotStopTheApplication
//   a later pass fails: the progress never shows 100, no update record
//                                                 Progress.AFailingSecondPassNeverShowsOneHundredNorARecord
//   100 only at the very end of a request of two passes  Progress.TwoPassesReachOneHundredOnceAtTheEnd
//   the watch counts the relaunched program's progress (a pass longer than the watch limit)
//                                                 RelaunchWatch.CountsTheRelaunchedProgramsProgress
// and every failing row here checks that no progress value of 100 was published.
INSTANTIATE_TEST_SUITE_P(
    Rows, Fault,
    ::testing::Values(
        FaultRow{"EraseFailsOnProgramBlock2",
                 {"--erase-fail", "mtd5:2"},
                 nullptr,
                 1,
                 {"Erase flash failed.", "update All.bin failed! ulRet=1", "err:1!", "Update failed. System reboot soon..."},
                 {{"mtd3", Holds::Old}, {"mtd4", Holds::Image}, {"mtd5", Holds::ErasedBlocks, 2}, {"mtd6", Holds::Old}},
                 true, {}},
        // A failed ActiveX or config write lets the pass go on to its later steps, but the
        // update has failed: no success line, no 100, no record.
        FaultRow{"ActiveXEraseFailsOnBlock3",
                 {"--erase-fail", "mtd6:3"},
                 nullptr,
                 1,
                 {"Erase flash failed.", "update All.bin failed! ulRet=1", "err:1!", "Update failed. System reboot soon..."},
                 {{"mtd3", Holds::Old}, {"mtd4", Holds::Image}, {"mtd5", Holds::Image}, {"mtd6", Holds::ErasedBlocks, 3}},
                 true, {}},
        FaultRow{"ActiveXWriteFailsOnBlock1",
                 {"--write-fail", "mtd6:1"},
                 nullptr,
                 255,
                 {"NAND flash write final failed.", "update All.bin failed! ulRet=-1", "err:-1!"},
                 {{"mtd3", Holds::Old}, {"mtd4", Holds::Image}, {"mtd5", Holds::Image}, {"mtd6", Holds::Written}},
                 true, {}},
        FaultRow{"ConfigEraseFails",
                 {"--rootfs", "jffs2", "--erase-fail", "mtd3:0"},
                 nullptr,
                 1,
                 {"remount config mtd as read-only", "Erase flash failed.", "update Config.bin failed! ulRet=1", "err:1!"},
                 kNothingWritten,
                 true, {{"config"}, "mnt/usb", {}}},
        // Every node the pass erases takes its tools' requests, known before the first erase:
        // a NAND driver without the bad-block query (flash_eraseall needs it), a node that
        // cannot be opened for writing.
        FaultRow{"ProgramNodeWithoutBadBlockQuery",
                 {"--no-badblock-query", "mtd5"},
                 nullptr,
                 255,
                 {"flash_eraseall: ", "/dev/mtd5 answers no bad-block query, which its erase needs on NAND "
                                      "(Operation not supported), nothing erased or written"},
                 kNothingWritten,
                 true, {{"all"}, "mnt/usb", {"flash_eraseall", "nandwrite "}}},
        FaultRow{"ProgramNodeReadOnly", {}, ProgramNodeReadOnly, 255,
                 {"/dev/mtd5 cannot be opened for writing (Read-only file system), nothing erased or written"},
                 kNothingWritten, true, {{"all"}, "mnt/usb", {"flash_eraseall", "nandwrite "}}},
        FaultRow{"WriteFailsOnce", {"--fail-tool", "nandwrite:1"}, nullptr, 0,
                 {"NAND flash write failed[0].", "update all success!"}, kAllWritten, true, {}},
        FaultRow{"WriteFailsFiveTimes", {"--fail-tool", "nandwrite:5"}, nullptr, 0,
                 {"NAND flash write failed[4].", "update all success!"}, kAllWritten, true, {}},
        FaultRow{"WriteFailsAlways",
                 {"--fail-tool", "nandwrite:always"},
                 nullptr,
                 255,
                 {"NAND flash write failed[9].", "NAND flash write final failed.", "update All.bin failed! ulRet=-1",
                  "err:-1!"},
                 {{"mtd3", Holds::Old}, {"mtd4", Holds::Erased}, {"mtd5", Holds::Old}, {"mtd6", Holds::Old}},
                 true, {}},
        // Good when the partition was erased and queried, failing when written.
        FaultRow{"BadBlockGrowsInTheProgramPartition",
                 {"--write-fail", "mtd5:4"},
                 nullptr,
                 255,
                 {"nandwrite: write at 0x00080000 failed", "NAND flash write final failed.",
                  "update All.bin failed! ulRet=-1"},
                 {{"mtd3", Holds::Old}, {"mtd4", Holds::Image}, {"mtd5", Holds::Written}, {"mtd6", Holds::Old}},
                 true, {}},
        FaultRow{"PackageCutAt100Bytes", {}, Truncate(100), 255,
                 {"Read image file failed. BinFile:", "update failed! please try again!", "err:-1!"}, kNothingWritten,
                 true, {}},
        // The table is cut away with the rest: refused for its checksum before any pass.
        FaultRow{"PackageCutAt2050Bytes", {}, Truncate(2050), 252, {"update check crc failed.", "err:-4!"},
                 kNothingWritten, true, {}},
        FaultRow{"PackageCutInsideTheProgramImage", {}, Truncate(1000000), 252,
                 {"update check crc failed.", "update All.bin failed! ulRet=-4"}, kNothingWritten, true, {}},
        FaultRow{"PackageRemovedWhileTheUpdateRuns", {}, RemovePackageWhenTheAppStops, 252,
                 {"update check crc failed.", "err:-4!"}, kNothingWritten, true, {}},
        FaultRow{"RelaunchedProgramKilledBySignal", {}, RelaunchedProgramKillsItself, 137,
                 {"Launch update cmd (", ") failed", "update All.bin failed! ulRet=137", "err:137!"}, kNothingWritten,
                 true, {}},
        // The move into RAM cannot copy the program: the device reboots before anything is done.
        FaultRow{"TmpFull", {}, SmallTmp, 255, {"No space left on device"}, kNothingWritten, true, {}},
        // Neither stops the update: the progress file and the log are reports, not the work.
        FaultRow{"ProgressFileNotWritable", {}, ProgressFileIsAFolder, 0, {"update all success!"}, kAllWritten, true, {}},
        FaultRow{"LogFolderReadOnly", {}, LogFolderReadOnly, 0, {"Open log file ", "update all success!"}, kAllWritten,
                 true, {}},
        // A kernel entry that keeps its name but lost its bytes: the partition keeps what it holds.
        FaultRow{"KernelImageOfLengthZero", {}, PatchKernelEntry(kKeep, 0), 0,
                 {"the package carries no image for ", "/dev/mtd4: it keeps what it holds"},
                 {{"mtd3", Holds::Old}, {"mtd4", Holds::Old}, {"mtd5", Holds::Image}, {"mtd6", Holds::Image}},
                 true, {{"all"}, "mnt/usb", {"/dev/mtd4"}}},
        // A damaged table is refused before the first erase.
        FaultRow{"KernelEntryOutsideTheFile", {}, PatchKernelEntry(kKeep, 0x7FFFFFFF), 255, {"is damaged: entry "},
                 kNothingWritten, true, {{"all"}, "mnt/usb", {"flash_eraseall", "nandwrite"}}},
        FaultRow{"KernelEntryBelowOffset4096", {}, PatchKernelEntry(100, kKeep), 255, {"is damaged: entry "},
                 kNothingWritten, true, {{"all"}, "mnt/usb", {"flash_eraseall", "nandwrite"}}},
        // A cut count hides the images behind it: the table is damaged, refused before anything
        // is stopped; so is a request none of whose images the package carries.
        FaultRow{"TableCountCutToOne", {}, PatchCount(1), 255,
                 {"is damaged: its table count 1 leaves out entry 2 (offset ", "); nothing erased or written"},
                 kNothingWritten, true, {{"all"}, "mnt/usb", {"killall daemon", "flash_eraseall", "nandwrite"}}},
        FaultRow{"TableCountCutBeforeTheUpdateTool", {}, PatchCount(6), 255, {"leaves out entry 8 ("},
                 kNothingWritten, true, {{"all"}, "mnt/usb", {"killall daemon", "flash_eraseall", "nandwrite"}}},
        FaultRow{"NoneOfTheRequestedImages", {}, PatchKernelEntry(kKeep, 0), 255,
                 {"carries none of the requested images: nothing erased or written"}, kNothingWritten, true,
                 {{"uImage"}, "mnt/usb", {"killall daemon", "flash_eraseall", "nandwrite"}}},
        FaultRow{"NoneOfTheRequestedImagesChecked", {}, PatchKernelEntry(kKeep, 0), 255,
                 {"carries none of the requested images: nothing erased or written"}, kNothingWritten, false,
                 {{"uImage", "-check"}, "mnt/usb", {"killall daemon", "flash_eraseall", "nandwrite"}}},
        // A check changes nothing: no flash, no application stopped, no reboot.
        FaultRow{"CheckOnly", {}, nullptr, 0, {}, kNothingWritten, false,
                 {{"all", "-check"}, "mnt/usb", {"killall", "flash_eraseall", "nandwrite"}}},
        // The flash tools cannot take the path: the package is copied whole to /tmp/Program.bin.
        // Every program of the pass is known to run before the first erase.
        FaultRow{"NandwriteMissing", {}, SpoilProgram("usr/sbin/nandwrite", true), 255,
                 {"/usr/sbin/nandwrite cannot be run (No such file or directory), nothing erased or written"},
                 kNothingWritten, true, {{"all"}, "mnt/usb", {"flash_eraseall", "nandwrite "}}},
        FaultRow{"NandwriteNotExecutable", {}, SpoilProgram("usr/sbin/nandwrite", false), 255,
                 {"/usr/sbin/nandwrite cannot be run (Permission denied), nothing erased or written"},
                 kNothingWritten, true, {{"all"}, "mnt/usb", {"flash_eraseall", "nandwrite "}}},
        FaultRow{"PackageInAFolderNamedAfterIt", {}, PackageInAFolderNamedAfterIt, 0, {"update all success!"},
                 kAllWritten, true, {{"all"}, "mnt/ram/Program.bin.d", {}}},
        FaultRow{"PackageInRamFolderWithBlank", {}, PackageInRamFolderWithBlank, 0,
                 {"update relocate ", "a b/Program.bin -> ", "update all success!"}, kAllWritten, true,
                 {{"all"}, "tmp/a b", {}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The tftp server goes away while the package is on its way: the fetch gives up after its
// attempts (each waits for the dead server, so no speed-up) and nothing is written. The
// served package is a pipe that holds its first 64 KiB and is never closed: the server
// sends those and then has nothing more to send, however fast the transfer runs; once
// they have arrived, the server is killed.
TEST(FaultOverTftp, ServerGoneInTheMiddleOfTheTransfer) {
    constexpr size_t kSent = 0x10000;  // what a pipe holds without a reader
    SimulatedDevice device;
    TempDir served("tf");
    const TestImages images = MakeTestImages();
    const std::vector<uint8_t> package = ReadBytes(WriteTestPackage(served.path(), images));
    ASSERT_GT(package.size(), 2 * kSent);
    const std::string pipe = served / "Program.bin";
    ASSERT_TRUE(fs::remove(pipe));
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0) << std::strerror(errno);
    // Open for reading and writing, so the open waits for nobody and the server's reads
    // never see an end; the whole first part lies in the pipe before the server opens it.
    UniqueFd feed(open(pipe.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(feed.valid()) << std::strerror(errno);
    ASSERT_EQ(write(feed.get(), package.data(), kSent), static_cast<ssize_t>(kSent)) << std::strerror(errno);
    auto server = std::make_unique<TftpServer>("127.0.0.60", served.path());
    ASSERT_TRUE(server->ready()) << server->Output();
    const std::vector<uint8_t> kernelBefore = ReadBytes(device / "dev/mtd4");
    std::thread stopper([&] {
        for (int wait = 0; wait < 30000; ++wait) {
            std::error_code error;
            if (fs::file_size(device / "tmp/Program.bin", error) >= kSent && !error) {
                break;
            }
            usleep(1000);
        }
        server->Vanish();
    });
    RunResult r = device.Update({"-tftp", "127.0.0.60", "all", "-wait"});
    stopper.join();
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("compare version failed."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("update all success!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Begin write flash"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(device / "dev/mtd4"), kernelBefore);
    std::printf("tftp server gone mid-transfer: status %d\n", r.status);
}

}  // namespace

namespace {

// The HTTP server goes away while the package is on its way (it holds the rest back after
// 1 MiB, then its whole process group is killed): the download fails, nothing is written.
TEST(FaultOverHttp, ServerGoneInTheMiddleOfTheTransfer) {
    SimulatedDevice device;
    TempDir served("hf");
    WriteTestPackage(served.path(), MakeTestImages());
    auto server = std::make_unique<HttpServer>("127.0.0.63", served.path(), HttpBehaviour{.stallAfter = 1024 * 1024});
    ASSERT_TRUE(server->ready()) << server->Output();
    const std::vector<uint8_t> kernelBefore = ReadBytes(device / "dev/mtd4");
    std::thread stopper([&] {
        for (int wait = 0; wait < 30000; ++wait) {
            std::error_code error;
            if (fs::file_size(device / "tmp/Program.bin", error) >= 1024 * 1024 && !error) {
                break;
            }
            usleep(1000);
        }
        server->Vanish();
    });
    RunResult r = device.Update({"-skydock", server->Url("/Program.bin"), "all", "-wait"}, kSpeedup);
    stopper.join();
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Fail to call curl_easy_perform"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Download failed err is[4]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("update all success!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Begin write flash"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(device / "dev/mtd4"), kernelBefore);
    const std::vector<int> progress = device.Progress();
    EXPECT_EQ(std::find(progress.begin(), progress.end(), 100), progress.end());
    std::printf("HTTP server gone mid-transfer: status %d\n", r.status);
}

}  // namespace
