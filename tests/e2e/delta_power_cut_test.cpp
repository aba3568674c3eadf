// Power cuts during a delta update: a device holding OLD (a bad block inside the program's
// image) loses its power at every flash request of the delta update in turn. After the device
// comes back, the same delta runs again: it completes when every partition it reads holds
// either OLD's image or NEW's, and is otherwise refused before anything is stopped or erased;
// the full package then brings the device to verified. Each shard prints its table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "support/packages.h"
#include "support/simulated_device.h"

namespace {

// Puts one recorded flash state onto fresh simulated devices and cuts the power of each at a
// different flash request. The fixture builds the packages and the delta, installs OLD once and
// keeps the resulting flash, which every later device starts from. An uncut run first counts the
// requests, which bounds the cuts to try. Each cut then goes through a fixed order: arm the cut,
// update, power on, snapshot, run the delta again, fall back to the full package if refused,
// verify. Rows collect the outcomes for the table printed at the end.
const std::vector<std::string> kSpeedup = {"UPDATE_SIM_SPEEDUP=50"};
// Only these partitions are recorded, restored and compared; a change in one left out would go
// unnoticed.
const std::vector<std::string> kNodes = {"mtd1", "mtd2", "mtd3", "mtd4", "mtd5", "mtd6", "mtd7"};
// Every device is created with the same bad block, because the recorded flash is laid out around
// it.
const std::vector<std::string> kCreate = {"--compact", "--bad-block", "mtd5:3"};

// Overwrites 16 bytes in every stride, starting a third of the way in: stride 20000 changes 6666
// to 6681, then 26666 to 26681. The bound keeps each run inside the buffer, so short input comes
// back unchanged. stride must not be 0, or the loop would not advance.
std::vector<uint8_t> Changed(std::vector<uint8_t> bytes, size_t stride, uint8_t with) {
    for (size_t i = stride / 3; i + 16 < bytes.size(); i += stride) {
        std::fill(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i) + 16, with);
    }
    return bytes;
}

using Flash = std::map<std::string, std::vector<uint8_t>>;

Flash ReadFlash(const SimulatedDevice& device) {
    Flash flash;
    for (const std::string& node : kNodes) {
        flash[node] = ReadBytes(device / ("dev/" + node));
    }
    return flash;
}

struct CutRow {
    int cut = 0;
    int cutStatus = 0;
    bool cutSeen = false;
    int deltaStatus = 0;        // the delta run again after the cut
    // Stays true when the delta completes, since only a refusal is checked for changes.
    bool deltaChangedNothing = true;
    int fullStatus = -1;        // the full package after a refused delta (-1: not needed)
    bool verified = false;
};

// shards is the step between cuts and shard the zero-based offset, from 0 to shards - 1.
struct Shard {
    int shards;
    int shard;
};
void PrintTo(const Shard& s, std::ostream* os) { *os << "shard " << s.shard; }

class DeltaPowerCut : public ::testing::TestWithParam<Shard> {
protected:
    // Declared before the paths below, whose initializers use it.
    TempDir work{"dp"};
    std::string oldDir = work / "old";
    std::string newDir = work / "new";
    std::string deltaDir = work / "delta";
    Flash installed;  // the flash of a device that holds OLD

    void SetUp() override {
        WriteTestPackage(oldDir, MakeTestImages(1));
        TestImages images = MakeTestImages(1);
        images.kernel = Changed(images.kernel, 20000, 0x5A);
        images.program = Changed(images.program, 40000, 0xA5);
        TestPackage options;
        options.pub = "B1A22P00";
        WriteTestPackage(newDir, images, options);
        std::filesystem::create_directories(deltaDir);
        const RunResult made = RunProgram({FWPACK_BIN, "delta", oldDir + "/Program.bin", newDir + "/Program.bin", "-o",
                                           deltaDir + "/Program.bin", "--level", "3"});
        // A fatal failure here keeps the test body from running on missing packages.
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        SimulatedDevice device(kCreate);
        const RunResult install = Update(device, oldDir);
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        installed = ReadFlash(device);
    }
    // A device that holds OLD: its flash as the install left it, its request count from 0.
    std::unique_ptr<SimulatedDevice> OldDevice() const {
        auto device = std::make_unique<SimulatedDevice>(kCreate);
        // Writing the node files directly spares an install for every cut.
        for (const auto& [node, bytes] : installed) {
            WriteBytes(*device / ("dev/" + node), bytes);
        }
        return device;
    }
    static RunResult Update(const SimulatedDevice& device, const std::string& dir) {
        return device.Update({"-local", dir, "all", "-wait"}, kSpeedup);
    }
    static int FlashRequests(const SimulatedDevice& device) {
        // Stays 0 when the text holds no number, which the test's check on total then catches.
        int count = 0;
        std::istringstream(ReadFileText(device / "sim/flash-requests")) >> count;
        return count;
    }
    bool Verified(const SimulatedDevice& device) const {
        return RunProgram({DEVSIM_BIN, "verify", device.path(), newDir + "/Program.bin"}).status == 0;
    }
    // Nothing stopped, erased or written since the events log held from bytes.
    static bool NothingDone(const SimulatedDevice& device, size_t from) {
        // from must be an earlier length of this same log; substr throws if it lies past the end.
        const std::string events = device.Events().substr(from);
        return events.find("killall") == std::string::npos && events.find("nandwrite") == std::string::npos &&
               events.find("flash_eraseall") == std::string::npos;
    }
};

TEST_P(DeltaPowerCut, EveryCutPointEndsVerified) {
    const Shard& s = GetParam();
    std::unique_ptr<SimulatedDevice> baseline = OldDevice();
    const RunResult first = Update(*baseline, deltaDir);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_TRUE(Verified(*baseline));
    const int total = FlashRequests(*baseline);
    ASSERT_GT(total, 0);

    std::vector<CutRow> rows;
    // Requests count from 1. With 4 shards and a total of 10, shard 0 cuts at 1, 5, 9 and shard 1
    // at 2, 6, 10, so together the shards take each request once.
    for (int cut = 1 + s.shard; cut <= total; cut += s.shards) {
        std::unique_ptr<SimulatedDevice> device = OldDevice();
        WriteFileText(*device / "sim/power-cut", std::to_string(cut) + "\n");
        CutRow row;
        row.cut = cut;
        const RunResult cutRun = Update(*device, deltaDir);
        row.cutStatus = cutRun.status;
        // The newline ends the number, so cut 1 does not match a line for request 12.
        row.cutSeen = device->Events().find("power cut at flash request " + std::to_string(cut) + "\n") !=
                      std::string::npos;
        EXPECT_EQ(RunProgram({DEVSIM_BIN, "power-on", device->path()}).status, 0);

        // Taken after the cut, not from OLD, because the interrupted run may already have changed
        // partitions.
        const Flash afterCut = ReadFlash(*device);
        const size_t eventsBefore = device->Events().size();
        const RunResult again = Update(*device, deltaDir);
        row.deltaStatus = again.status;
        if (again.status != 0) {
            // Both checks are needed: stopping a program, or erasing a block that is already
            // blank, shows in the log but not in the flash bytes.
            row.deltaChangedNothing = ReadFlash(*device) == afterCut && NothingDone(*device, eventsBefore);
            EXPECT_NE(again.out.find("is not that version's; the full package updates this device\n"),
                      std::string::npos)
                << "cut " << cut << ": " << again.out;
            const RunResult full = Update(*device, newDir);
            row.fullStatus = full.status;
        }
        row.verified = Verified(*device);
        rows.push_back(row);

        EXPECT_TRUE(row.cutSeen) << "cut " << cut << ": " << cutRun.out << cutRun.err;
        // 137 is the shell's status for a process killed by signal 9.
        EXPECT_EQ(row.cutStatus, 128 + 9) << "cut " << cut;
        // 255 is the one refusal accepted; the 252 of a damaged delta would fail here.
        EXPECT_TRUE(row.deltaStatus == 0 || row.deltaStatus == 255) << "cut " << cut << ": " << again.out;
        EXPECT_TRUE(row.deltaChangedNothing) << "cut " << cut << ": the refused delta changed the device";
        EXPECT_TRUE(row.fullStatus == -1 || row.fullStatus == 0) << "cut " << cut;
        EXPECT_TRUE(row.verified) << "cut " << cut;
    }

    int completed = 0;
    std::printf("delta power cut (requests %d, shard %d of %d)\n", total, s.shard + 1, s.shards);
    std::printf("  cut  status  delta again  changed  full  verified\n");
    for (const CutRow& row : rows) {
        // The temporary string behind c_str() lives until the printf call ends.
        std::printf("  %3d  %6d  %11s  %7s  %4s  %8s\n", row.cut, row.cutStatus,
                    row.deltaStatus == 0 ? "completes" : "refused", row.deltaChangedNothing ? "no" : "YES",
                    row.fullStatus == -1 ? "-" : std::to_string(row.fullStatus).c_str(), row.verified ? "yes" : "NO");
        completed += row.deltaStatus == 0 ? 1 : 0;
    }
    std::printf("  cut points %zu: the delta completes again at %d, is refused before any erase at %zu\n", rows.size(),
                completed, rows.size() - static_cast<size_t>(completed));
}

// The first number must be the same in all shards and the second must cover 0 to 3, or some cuts
// are never tried.
INSTANTIATE_TEST_SUITE_P(Matrix, DeltaPowerCut, ::testing::Values(Shard{4, 0}, Shard{4, 1}, Shard{4, 2}, Shard{4, 3}),
                         [](const ::testing::TestParamInfo<Shard>& test) {
                             // Gives names such as 1_of_4, since test names allow only letters,
                             // digits and underscores.
                             return std::to_string(test.param.shard + 1) + "_of_" + std::to_string(test.param.shards);
                         });

}  // namespace
