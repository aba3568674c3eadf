// Delta packages on the simulated device: a device that holds OLD (written around bad blocks
// inside its images) takes a delta to NEW over every transport and ends holding NEW; the rest of
// the run is the ordinary update of NEW. A device that holds another version, a damaged delta,
// and on a keyed device a delta or a rebuilt package without a trusted signature are refused
// before anything is stopped, erased or written, and the full package then works as always.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "package/crc.h"
#include "package/delta_format.h"
#include "package/package_format.h"
#include "package/signature.h"
#include "support/http_server.h"
#include "support/keys.h"
#include "support/packages.h"
#include "support/servers.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};
// Bad blocks inside the kernel's and the program's images, which the writer skipped.
const std::vector<std::string> kDevice = {"--compact", "--bad-block", "mtd4:0", "--bad-block", "mtd5:1"};

// Runs of 16 bytes changed every stride bytes.
std::vector<uint8_t> Changed(std::vector<uint8_t> bytes, size_t stride, uint8_t with) {
    for (size_t i = stride / 3; i + 16 < bytes.size(); i += stride) {
        std::fill(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i) + 16, with);
    }
    return bytes;
}

// NEW: the kernel and the program changed here and there, a new ActiveX image.
TestImages NewImages() {
    TestImages images = MakeTestImages(1);
    images.kernel = Changed(images.kernel, 20000, 0xA1);
    images.program = Changed(images.program, 30000, 0xB2);
    images.activex = PatternBytes(images.activex.size() + 999, 77);
    return images;
}

std::vector<std::vector<uint8_t>> Flash(const SimulatedDevice& device) {
    std::vector<std::vector<uint8_t>> nodes;
    for (int n = 1; n <= 7; ++n) {
        nodes.push_back(ReadBytes(device / ("dev/mtd" + std::to_string(n))));
    }
    return nodes;
}

// What the device did from an events.log length on: no program stopped, nothing erased or written.
::testing::AssertionResult NothingDoneSince(const SimulatedDevice& device, size_t from) {
    const std::string events = device.Events().substr(from);
    for (const char* what : {"killall", "flash_eraseall", "nandwrite", "ubiupdatevol"}) {
        if (events.find(what) != std::string::npos) {
            return ::testing::AssertionFailure() << what << " ran:\n" << events;
        }
    }
    return ::testing::AssertionSuccess();
}

class DeltaUpdate : public ::testing::Test {
protected:
    TempDir work{"dw"};
    TempDir keys{"ky"};
    TestKey release = WriteTestKey(keys.path(), "release", 1);
    TestKey other = WriteTestKey(keys.path(), "other", 2);

    std::string Write(const std::string& dir, const TestImages& images, TestPackage options) const {
        return WriteTestPackage(work / dir, images, options);
    }
    std::string Old(const std::string& key = "") const {
        TestPackage options;
        options.signKey = key;
        return Write("old", MakeTestImages(1), options);
    }
    std::string New(const std::string& key = "") const {
        TestPackage options;
        options.pub = "B1A22P00";
        options.inner = "5.22.00.0001";
        options.signKey = key;
        return Write("new", NewImages(), options);
    }
    // fwpack delta OLD NEW into DIR/Program.bin (a quick zstd level: the tests' images are
    // small, the update program that every delta carries whole is not).
    std::string Delta(const std::string& oldPackage, const std::string& newPackage, const std::string& dir,
                      const std::vector<std::string>& options = {}) const {
        fs::create_directories(dir);
        std::vector<std::string> argv = {FWPACK_BIN, "delta", oldPackage, newPackage, "-o", dir + "/Program.bin",
                                         "--level", "3"};
        argv.insert(argv.end(), options.begin(), options.end());
        const RunResult made = RunProgram(argv);
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        return dir + "/Program.bin";
    }
    static void Install(const SimulatedDevice& device, const std::string& package) {
        const RunResult installed =
            device.Update({"-local", fs::path(package).parent_path().string(), "all", "-wait"}, kFast);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    }
    static ::testing::AssertionResult Verified(const SimulatedDevice& device, const std::string& package) {
        const RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), package});
        if (verify.status != 0) {
            return ::testing::AssertionFailure() << verify.out << verify.err;
        }
        return ::testing::AssertionSuccess();
    }
};

// The device's record of an update from the application's stop on (a download before it shows
// its own progress, which differs with the size), its root taken out so two devices compare. A
// package copied into RAM is named "/tmp/Program.bin", one that lies there "/tmp//Program.bin"
// (its folder as it stands before the name): one name.
std::string Record(const SimulatedDevice& device, size_t from) {
    std::string events = device.Events().substr(from);
    events = events.substr(std::min(events.find("killall daemon core"), events.size()));
    const std::string record = std::regex_replace(events, std::regex(device.path()), "ROOT");
    return std::regex_replace(record, std::regex("ROOT/tmp//"), "ROOT/tmp/");
}

struct Transport {
    const char* name;
    std::function<std::vector<std::string>(const std::string& served, std::unique_ptr<ServerProcess>* server)> start;
};
void PrintTo(const Transport& row, std::ostream* out) { *out << row.name; }

const Transport kTransports[] = {
    {"Local", [](const std::string& served, std::unique_ptr<ServerProcess>*) {
         return std::vector<std::string>{"-local", served};
     }},
    {"Http",
     [](const std::string& served, std::unique_ptr<ServerProcess>* server) {
         auto http = std::make_unique<HttpServer>("127.0.0.112", served);
         const std::string url = http->Url("/Program.bin");
         *server = std::move(http);
         return std::vector<std::string>{"-skydock", url};
     }},
    {"Tftp",
     [](const std::string& served, std::unique_ptr<ServerProcess>* server) {
         *server = std::make_unique<TftpServer>("127.0.0.110", served);
         return std::vector<std::string>{"-tftp", "127.0.0.110"};
     }},
    {"Ftp",
     [](const std::string& served, std::unique_ptr<ServerProcess>* server) {
         *server = std::make_unique<FtpServer>("127.0.0.111", served, "fw", "secret");
         return std::vector<std::string>{"-ftp", "127.0.0.111", "-u", "fw", "-p", "secret"};
     }},
};

class DeltaTransport : public DeltaUpdate, public ::testing::WithParamInterface<Transport> {};

TEST_P(DeltaTransport, RebuildsNewFromThePartitionsAndUpdatesAsFromNew) {
    const std::string oldPackage = Old();
    const std::string newPackage = New();
    const std::string served = work / "served";
    Delta(oldPackage, newPackage, served);
    std::unique_ptr<ServerProcess> server;
    std::vector<std::string> words = GetParam().start(served, &server);
    if (server) {
        ASSERT_TRUE(server->ready()) << server->Output();
    }
    words.insert(words.end(), {"all", "-wait"});

    SimulatedDevice device(kDevice);
    Install(device, oldPackage);
    const size_t before = device.Events().size();
    const RunResult r = device.Update(words, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Verified(device, newPackage));
    EXPECT_NE(r.out.find("delta package rebuilt into " + device / "tmp/Program.bin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 images patched"), std::string::npos) << r.out;  // the kernel and the program
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin.rebuild"));

    // From the rebuild on it is the update of NEW: the same device programs, in the same order,
    // on the same bytes, as the full package over the same transport brings about.
    SimulatedDevice full(kDevice);
    Install(full, oldPackage);
    fs::copy_file(newPackage, served + "/Program.bin", fs::copy_options::overwrite_existing);
    const size_t fullBefore = full.Events().size();
    const RunResult byFull = full.Update(words, kFast);
    ASSERT_EQ(byFull.status, 0) << byFull.out << byFull.err;
    EXPECT_EQ(Record(device, before), Record(full, fullBefore));
    EXPECT_TRUE(Flash(device) == Flash(full));
}

INSTANTIATE_TEST_SUITE_P(Transports, DeltaTransport, ::testing::ValuesIn(kTransports),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DeltaUpdate, DeviceHoldingAnotherVersionRefusesBeforeAnythingIsStopped) {
    TestImages otherImages = MakeTestImages(1);
    otherImages.program = Changed(otherImages.program, 4096, 0x55);
    TestPackage otherOptions;
    otherOptions.pub = "B1A21P05";
    const std::string otherPackage = Write("other", otherImages, otherOptions);
    const std::string newPackage = New();
    const std::string served = work / "served";
    Delta(Old(), newPackage, served);

    SimulatedDevice device(kDevice);
    Install(device, otherPackage);
    const auto flash = Flash(device);
    const size_t before = device.Events().size();
    const RunResult refused = device.Update({"-local", served, "all", "-wait"}, kFast);
    EXPECT_EQ(refused.status, 255) << refused.out << refused.err;
    EXPECT_EQ(CountOf(refused.out, "refused"), 1) << refused.out;
    EXPECT_NE(refused.out.find("delta package " + served + "/Program.bin refused: it needs version B1A21P00 "
                               "(5.21.00.0001) installed, and the program image on /dev/mtd5 is not that "
                               "version's; the full package updates this device\n"),
              std::string::npos)
        << refused.out;
    EXPECT_TRUE(NothingDoneSince(device, before));
    EXPECT_TRUE(Flash(device) == flash);
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin.rebuild"));

    const RunResult byFull = device.Update({"-local", fs::path(newPackage).parent_path().string(), "all", "-wait"},
                                           kFast);
    ASSERT_EQ(byFull.status, 0) << byFull.out << byFull.err;
    EXPECT_TRUE(Verified(device, newPackage));
}

// A byte of the delta changed, with or without its checksum written again.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> apply;
    bool checksumFixed;
    const char* message;
};
void PrintTo(const Damage& row, std::ostream* out) { *out << row.name; }

uint64_t BodyOffset(const std::vector<uint8_t>& delta) {
    return PKG_DecodeEntry(delta.data() + PKG_TABLE_OFFSET + PKG_DELTA_POSITION * PKG_ENTRY_LEN).FileOffset;
}

const Damage kDamages[] = {
    {"ByteInAFrame", [](std::vector<uint8_t>* d) { (*d)[d->size() - 100] ^= 0x10; }, false, "update check crc failed.\n"},
    {"ByteInAFrameChecksumWritten", [](std::vector<uint8_t>* d) { (*d)[d->size() - 100] ^= 0x10; }, true,
     "refused: it is damaged: piece "},
    {"PieceLength", [](std::vector<uint8_t>* d) { (*d)[BodyOffset(*d) + PKG_DELTA_HEADER_LEN + 16] ^= 1; }, true,
     "refused: it is damaged: piece 1 does not follow the piece before it in the rebuilt package\n"},
    {"LaterFormat", [](std::vector<uint8_t>* d) { (*d)[BodyOffset(*d) + 8] = 9; }, true,
     "refused: it is damaged: it is a delta of format 9, which this program does not know\n"},
};

class DeltaDamaged : public DeltaUpdate, public ::testing::WithParamInterface<Damage> {};

TEST_P(DeltaDamaged, IsRefusedBeforeAnythingIsStopped) {
    const std::string served = work / "served";
    const std::string delta = Delta(Old(), New(), served);
    std::vector<uint8_t> bytes = ReadBytes(delta);
    GetParam().apply(&bytes);
    if (GetParam().checksumFixed) {
        uint32_t crc = 0xFFFFFFFF;
        crc = FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, crc);
        ASSERT_TRUE(PKG_RewriteCrcSum(bytes.data(), crc));
    }
    WriteBytes(delta, bytes);

    SimulatedDevice device(kDevice);
    Install(device, Old());
    const auto flash = Flash(device);
    const size_t before = device.Events().size();
    const RunResult refused = device.Update({"-local", served, "all", "-wait"}, kFast);
    EXPECT_EQ(refused.status, 252) << refused.out << refused.err;
    EXPECT_NE(refused.out.find(GetParam().message), std::string::npos) << refused.out;
    EXPECT_TRUE(NothingDoneSince(device, before));
    EXPECT_TRUE(Flash(device) == flash);
}

INSTANTIATE_TEST_SUITE_P(Deltas, DeltaDamaged, ::testing::ValuesIn(kDamages),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DeltaUpdate, CheckOnlyRebuildsAndJudgesButChangesNothing) {
    const std::string served = work / "served";
    Delta(Old(), New(), served);
    SimulatedDevice device(kDevice);
    Install(device, Old());
    const auto flash = Flash(device);
    const size_t before = device.Events().size();
    const RunResult checked = device.Update({"-local", served, "all", "-check"}, kFast);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("delta package rebuilt"), std::string::npos) << checked.out;
    EXPECT_TRUE(NothingDoneSince(device, before));
    EXPECT_TRUE(Flash(device) == flash);
    EXPECT_EQ(device.Reboots(), 0);
}

// A keyed device: the delta is checked like any package before anything of it is used, and the
// package it rebuilds must carry a trusted signature of its own.
struct KeyedCase {
    const char* name;
    const char* newKey;   // "release", "other" or "" (unsigned)
    const char* deltaKey;
    int status;
    const char* message;
};
void PrintTo(const KeyedCase& row, std::ostream* out) { *out << row.name; }

class DeltaKeyed : public DeltaUpdate, public ::testing::WithParamInterface<KeyedCase> {
protected:
    std::string Key(const std::string& name) const {
        return name == "release" ? release.privatePem : name == "other" ? other.privatePem : "";
    }
};

TEST_P(DeltaKeyed, TakesOnlyTrustedBytes) {
    const KeyedCase& c = GetParam();
    const std::string oldPackage = Old(release.privatePem);
    const std::string newPackage = New(Key(c.newKey));
    const std::string served = work / "served";
    std::vector<std::string> options;
    if (*c.deltaKey != '\0') {
        options = {"--sign-key", Key(c.deltaKey)};
    }
    Delta(oldPackage, newPackage, served, options);
    SimulatedDevice device(kDevice);
    TrustKey(device.path(), release);
    Install(device, oldPackage);
    const auto flash = Flash(device);
    const size_t before = device.Events().size();
    const RunResult r = device.Update({"-local", served, "all", "-wait"}, kFast);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.status == 0) {
        EXPECT_TRUE(Verified(device, newPackage));
    } else {
        EXPECT_TRUE(NothingDoneSince(device, before));
        EXPECT_TRUE(Flash(device) == flash);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeltaKeyed,
    ::testing::Values(
        KeyedCase{"AllSigned", "release", "release", 0, "is signed by trusted key 3160d38e08a4a323"},
        KeyedCase{"RebuiltPackageUnsigned", "", "release", 252,
                  "tmp/Program.bin refused: it is not signed, and this device takes only packages signed by its keys"},
        KeyedCase{"RebuiltPackageByAnotherKey", "other", "release", 252,
                  "tmp/Program.bin refused: it is signed by a key this device does not trust"},
        KeyedCase{"DeltaUnsigned", "release", "", 252,
                  "Program.bin refused: it is not signed, and this device takes only packages signed by its keys"}),
    [](const auto& test) { return std::string(test.param.name); });

// Words this tool does not know hand the request to the package's own program: the program of
// the rebuilt NEW, run on NEW.
TEST_F(DeltaUpdate, RelaunchRunsTheProgramOfTheRebuiltPackage) {
    const std::string launched = work / "launched.words";
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + launched + "\nexit 0\n";
    TestPackage newOptions;
    newOptions.pub = "B1A22P00";
    newOptions.updateTool.assign(script.begin(), script.end());
    const std::string newPackage = Write("new", NewImages(), newOptions);
    const std::string served = work / "served";
    Delta(Old(), newPackage, served);
    SimulatedDevice device(kDevice);
    Install(device, Old());
    const RunResult r = device.Update({"-local", served, "-web", "-wait"}, kFast);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFileText(launched), "update\n-local\n" + device / "tmp/" + "\n-w\n-web\n-loop\n");
    EXPECT_TRUE(ReadBytes(device / "tmp/Program.bin") == ReadBytes(newPackage));
    EXPECT_EQ(ReadFileText(device / "tmp/busybox"), script);
}

}  // namespace
