// Power cuts: an update on the simulated device loses its power at every flash request in
// turn (the request half done, every process of the device killed at once); after the
// device comes back, the same update runs again and must end with the partitions right.
// Each case prints its table; the whole matrix is split into shards, one ctest entry each.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "support/bootenv_reader.h"
#include "support/packages.h"
#include "support/simulated_device.h"

namespace {

constexpr uint32_t kEraseBlock = 0x20000;
// The watch of the first process still allows 12 real seconds without progress.
const std::vector<std::string> kSpeedup = {"UPDATE_SIM_SPEEDUP=50"};
const std::vector<std::string> kNodes = {"mtd1", "mtd2", "mtd3", "mtd4", "mtd5", "mtd6", "mtd7"};

struct CutCase {
    const char* name;
    std::vector<std::string> createOptions;
    TestPackage package;
    std::vector<std::string> words;          // after "-local DIR"
    std::string input;                       // the operator's answer, where the update asks
    std::set<std::string> requestNodes;      // partitions the request may change
    std::vector<std::string> verifyKinds;    // devsim verify kinds; empty: none
    std::string erasedNode;                  // a partition the request leaves erased
    std::pair<std::string, uint32_t> badBlock;  // a factory bad block of the device
    int shards;
    int shard;
    uint32_t newLoaderEnvSize = 0x80000;     // the environment size the package's boot loader reads
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name << " shard " << c.shard; }

bool EnvCopyValid(const std::vector<uint8_t>& partition) {
    return BOOTENV_Read(partition, 0x20000).valid || BOOTENV_Read(partition, 0x80000).valid;
}

// What the boot loader in mtd1 makes of the environment after a cut: it reads a valid copy,
// finds none, or there is no whole boot loader (the cut fell inside its own write).
enum class LoaderView { ReadsACopy, FindsNone, NoLoader };

const char* Name(LoaderView view) {
    return view == LoaderView::ReadsACopy ? "yes" : view == LoaderView::FindsNone ? "NONE" : "no loader";
}

struct CutRow {
    int cut = 0;
    int cutStatus = 0;
    bool cutSeen = false;
    int validEnvCopies = 0;
    LoaderView loader = LoaderView::ReadsACopy;
    size_t outsideChanged = 0;
    size_t badBlockChanged = 0;
    int rerunStatus = 0;
    bool verified = false;
};

class PowerCut : public ::testing::TestWithParam<CutCase> {
protected:
    std::map<std::string, std::vector<uint8_t>> pristine_;
    std::vector<uint8_t> badBlockPattern_ = PatternBytes(kEraseBlock, 99);

    // A fresh device with the package in mnt/usb (kept across a power loss) and the
    // factory bad block holding bytes of its own, so any erase or write into it shows.
    std::unique_ptr<SimulatedDevice> NewDevice() const {
        const CutCase& c = GetParam();
        std::vector<std::string> options = c.createOptions;
        options.push_back("--bad-block");
        options.push_back(c.badBlock.first + ":" + std::to_string(c.badBlock.second));
        auto device = std::make_unique<SimulatedDevice>(options);
        std::vector<uint8_t> node = ReadBytes(*device / ("dev/" + c.badBlock.first));
        std::copy(badBlockPattern_.begin(), badBlockPattern_.end(),
                  node.begin() + static_cast<long>(c.badBlock.second * kEraseBlock));
        WriteBytes(*device / ("dev/" + c.badBlock.first), node);
        WriteTestPackage(*device / "mnt/usb", MakeTestImages(), c.package);
        return device;
    }

    RunResult RunUpdate(const SimulatedDevice& device) const {
        std::vector<std::string> argv = {DEVSIM_BIN, "run", device.path(), "--", UPDATE_BIN, "-local",
                                         device / "mnt/usb"};
        argv.insert(argv.end(), GetParam().words.begin(), GetParam().words.end());
        return RunProgram(argv, kSpeedup, GetParam().input);
    }

    static int FlashRequests(const SimulatedDevice& device) {
        int count = 0;
        std::istringstream(ReadFileText(device / "sim/flash-requests")) >> count;
        return count;
    }

    size_t OutsideChanged(const SimulatedDevice& device) const {
        const CutCase& c = GetParam();
        size_t changed = 0;
        for (const std::string& node : kNodes) {
            if (c.requestNodes.count(node) != 0) {
                continue;
            }
            const std::vector<uint8_t> now = ReadBytes(device / ("dev/" + node));
            const std::vector<uint8_t>& before = pristine_.at(node);
            for (size_t i = 0; i < std::min(now.size(), before.size()); ++i) {
                changed += now[i] != before[i] ? 1 : 0;
            }
            changed += now.size() > before.size() ? now.size() - before.size() : before.size() - now.size();
        }
        return changed;
    }

    size_t BadBlockChanged(const SimulatedDevice& device) const {
        const CutCase& c = GetParam();
        const std::vector<uint8_t> node = ReadBytes(device / ("dev/" + c.badBlock.first));
        size_t changed = 0;
        for (size_t i = 0; i < kEraseBlock; ++i) {
            changed += node[c.badBlock.second * kEraseBlock + i] != badBlockPattern_[i] ? 1 : 0;
        }
        return changed;
    }

    // The old boot loader (as the device was made) reads the 512 KiB environment; the
    // package's reads the size its public version gives.
    LoaderView Loader(const SimulatedDevice& device) const {
        const std::vector<uint8_t> mtd1 = ReadBytes(device / "dev/mtd1");
        uint32_t size = 0;
        if (mtd1 == pristine_.at("mtd1")) {
            size = 0x80000;
        } else {
            const std::vector<uint8_t> image = MakeTestImages().uboot;
            // The package's boot loader is smaller than a block: whole when the first block holds it.
            const bool whole = mtd1.size() >= image.size() && std::equal(image.begin(), image.end(), mtd1.begin());
            if (!whole) {
                return LoaderView::NoLoader;
            }
            size = GetParam().newLoaderEnvSize;
        }
        for (const char* node : {"mtd2", "mtd7"}) {
            if (BOOTENV_Read(ReadBytes(device / (std::string("dev/") + node)), size).valid) {
                return LoaderView::ReadsACopy;
            }
        }
        return LoaderView::FindsNone;
    }

    bool Verified(const SimulatedDevice& device, std::string* why) const {
        const CutCase& c = GetParam();
        if (!c.verifyKinds.empty()) {
            std::vector<std::string> argv = {DEVSIM_BIN, "verify", device.path(), device / "mnt/usb/Program.bin"};
            argv.insert(argv.end(), c.verifyKinds.begin(), c.verifyKinds.end());
            RunResult r = RunProgram(argv);
            if (r.status != 0) {
                *why = r.out + r.err;
                return false;
            }
        }
        if (!c.erasedNode.empty()) {
            const std::vector<uint8_t> node = ReadBytes(device / ("dev/" + c.erasedNode));
            for (size_t i = 0; i < node.size(); ++i) {
                const bool inBadBlock = c.badBlock.first == c.erasedNode && i / kEraseBlock == c.badBlock.second;
                if (!inBadBlock && node[i] != 0xFF) {
                    *why = c.erasedNode + " is not erased";
                    return false;
                }
            }
        }
        // Both copies valid again, each with the variables the device had.
        const std::vector<std::string> variables = BOOTENV_Read(pristine_.at("mtd2"), 0x80000).variables;
        for (const char* node : {"mtd2", "mtd7"}) {
            const std::vector<uint8_t> copy = ReadBytes(device / (std::string("dev/") + node));
            const BootEnvCopy small = BOOTENV_Read(copy, 0x20000);
            const BootEnvCopy large = BOOTENV_Read(copy, 0x80000);
            if (!(small.valid && small.variables == variables) && !(large.valid && large.variables == variables)) {
                *why = std::string(node) + " holds no valid environment with the device's variables";
                return false;
            }
        }
        return true;
    }
};

TEST_P(PowerCut, EveryCutPointEndsVerifiedAfterTheUpdateRunsAgain) {
    const CutCase& c = GetParam();
    // The run without a cut counts the requests and is itself an update that must verify.
    std::unique_ptr<SimulatedDevice> baseline = NewDevice();
    for (const std::string& node : kNodes) {
        pristine_[node] = ReadBytes(*baseline / ("dev/" + node));
    }
    RunResult first = RunUpdate(*baseline);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::string why;
    ASSERT_TRUE(Verified(*baseline, &why)) << why;
    ASSERT_EQ(OutsideChanged(*baseline), 0u);
    const int total = FlashRequests(*baseline);
    ASSERT_GT(total, 0);

    std::vector<CutRow> rows;
    for (int cut = 1 + c.shard; cut <= total; cut += c.shards) {
        std::unique_ptr<SimulatedDevice> device = NewDevice();
        WriteFileText(*device / "sim/power-cut", std::to_string(cut) + "\n");
        CutRow row;
        row.cut = cut;
        RunResult cutRun = RunUpdate(*device);
        row.cutStatus = cutRun.status;
        row.cutSeen = device->Events().find("power cut at flash request " + std::to_string(cut) + "\n") !=
                      std::string::npos;
        for (const char* node : {"mtd2", "mtd7"}) {
            row.validEnvCopies += EnvCopyValid(ReadBytes(*device / (std::string("dev/") + node))) ? 1 : 0;
        }
        row.loader = Loader(*device);
        row.outsideChanged = OutsideChanged(*device);
        row.badBlockChanged = BadBlockChanged(*device);

        RunResult on = RunProgram({DEVSIM_BIN, "power-on", device->path()});
        EXPECT_EQ(on.status, 0) << on.err;
        RunResult again = RunUpdate(*device);
        row.rerunStatus = again.status;
        row.verified = again.status == 0 && Verified(*device, &why) && Loader(*device) == LoaderView::ReadsACopy;
        row.outsideChanged += OutsideChanged(*device);
        row.badBlockChanged += BadBlockChanged(*device);
        rows.push_back(row);

        EXPECT_TRUE(row.cutSeen) << "cut " << cut << ": " << cutRun.out << cutRun.err;
        EXPECT_EQ(row.cutStatus, 128 + 9) << "cut " << cut;
        EXPECT_TRUE(row.verified) << "cut " << cut << ": " << why << "\n" << again.out << again.err;
        EXPECT_EQ(row.outsideChanged, 0u) << "cut " << cut;
        EXPECT_EQ(row.badBlockChanged, 0u) << "cut " << cut;
        EXPECT_GE(row.validEnvCopies, 1) << "cut " << cut << " left no valid boot environment";
        // Wherever the boot loader write is not itself cut, the loader in flash reads a copy.
        EXPECT_NE(row.loader, LoaderView::FindsNone) << "cut " << cut << ": the boot loader in mtd1 finds no copy";
    }

    int verified = 0;
    int noEnv = 0;
    size_t outside = 0;
    size_t bad = 0;
    std::printf("power cut %s (requests %d, shard %d of %d)\n", c.name, total, c.shard + 1, c.shards);
    std::printf("  cut  status  env copies  loader reads  re-run  verified  outside  bad block\n");
    for (const CutRow& row : rows) {
        std::printf("  %3d  %6d  %10d  %12s  %6d  %8s  %7zu  %9zu\n", row.cut, row.cutStatus, row.validEnvCopies,
                    Name(row.loader), row.rerunStatus, row.verified ? "yes" : "NO", row.outsideChanged,
                    row.badBlockChanged);
        verified += row.verified ? 1 : 0;
        noEnv += row.validEnvCopies == 0 ? 1 : 0;
        outside += row.outsideChanged;
        bad += row.badBlockChanged;
    }
    std::printf("  cut points %zu, re-runs verified %d, bytes changed outside %zu, bad block bytes changed %zu, "
                "cuts with no valid environment %d\n",
                rows.size(), verified, outside, bad, noEnv);
}

// Where devsim run cannot give the device a process space of its own (here: no
// CAP_SYS_ADMIN), the cut kills the run's process group and nothing outside it.
TEST(PowerCutWithoutProcessSpace, EndsTheRunsProcessGroupOnly) {
    if (access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/unshare", X_OK) != 0 ||
        RunProgram({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "true"}).status != 0) {
        GTEST_SKIP() << "power cut without process space skipped: needs setpriv and a PID namespace for the test";
    }
    SimulatedDevice device({"--compact", "--power-cut", "20"});
    WriteTestPackage(device / "mnt/usb", MakeTestImages());
    // In a process space of the test's own (pidof must not see the updates of the tests
    // running beside it), a shell starts a bystander, then devsim run without CAP_SYS_ADMIN
    // (so devsim cannot make a process space of its own), then reports what is left.
    const std::string script = R"(sleep 60 & bystander=$!
/usr/bin/setpriv --bounding-set=-sys_admin "$1" run "$2" -- "$3" -local "$2/mnt/usb" all
status=$?
read kind group < "$2/sim/device-run"
sleep 0.3
left=$(ps -e -o pgid=,stat= | awk -v g="$group" '$1 == g && $2 !~ /Z/' | wc -l)
alive=no; kill -0 "$bystander" && alive=yes
kill "$bystander"
echo "status=$status kind=$kind left=$left bystander=$alive"
)";
    RunResult r = RunProgram({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c", script, "sh",
                              DEVSIM_BIN, device.path(), UPDATE_BIN},
                             kSpeedup);
    EXPECT_NE(r.out.find("status=137 kind=group left=0 bystander=yes\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(device.Events().find("power cut at flash request 20\n"), std::string::npos);
    ASSERT_EQ(RunProgram({DEVSIM_BIN, "power-on", device.path()}).status, 0);
    RunResult again = RunProgram({DEVSIM_BIN, "run", device.path(), "--", UPDATE_BIN, "-local", device / "mnt/usb", "all"},
                                 kSpeedup);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(RunProgram({DEVSIM_BIN, "verify", device.path(), device / "mnt/usb/Program.bin"}).status, 0);
}

TestPackage ResealingPackage() {
    TestPackage package;
    package.pub = "B1A22P15";  // brings the boot loader with the 128 KiB environment
    return package;
}

std::vector<CutCase> Cases() {
    std::vector<CutCase> cases;
    constexpr int kAllShards = 4;
    for (int shard = 0; shard < kAllShards; ++shard) {
        cases.push_back({"all", {"--compact"}, {}, {"all"}, "", {"mtd4", "mtd5", "mtd6"},
                         {"kernel", "program", "activex"}, "", {"mtd5", 3}, kAllShards, shard});
    }
    // The platform family's boot loader: the environment is resealed before the write.
    // At every cut point the boot loader then in mtd1 reads a valid copy (one copy is
    // resealed before the boot loader is written, the other after it).
    cases.push_back({"uboot", {"--compact", "--inner", "ZRQTW724M118K06.0001", "--uboot-rev", "U-57"},
                     ResealingPackage(), {"u-boot"}, "y\r", {"mtd1", "mtd2", "mtd7"}, {"uboot"}, "", {"mtd1", 5}, 1,
                     0, 0x20000});
    // On a jffs2 root the configuration partition is erased, never written.
    cases.push_back({"config", {"--compact", "--rootfs", "jffs2"}, {}, {"config"}, "", {"mtd3"}, {}, "mtd3",
                     {"mtd3", 6}, 1, 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, PowerCut, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CutCase>& test) {
                             return std::string(test.param.name) + "_" + std::to_string(test.param.shard + 1) +
                                    "_of_" + std::to_string(test.param.shards);
                         });

}  // namespace
