// Signed packages on the simulated device: a device without keys takes signed and unsigned
// packages alike; a device with trusted keys takes only packages signed by one of them, over
// every transport and through the relaunch of the package's own program, and refuses every
// other package before anything of it runs, the application stops, or the flash changes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "package/package_format.h"
#include "support/devroot.h"
#include "support/http_server.h"
#include "support/keys.h"
#include "support/packages.h"
#include "support/servers.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};

// Every flash partition of the device, byte for byte (the boot environment copies included).
std::vector<std::vector<uint8_t>> Flash(const DevRoot& device) {
    std::vector<std::vector<uint8_t>> nodes;
    for (int n = 1; n <= 7; ++n) {
        nodes.push_back(ReadBytes(device / ("dev/mtd" + std::to_string(n))));
    }
    return nodes;
}

size_t EntryOffset(const std::vector<uint8_t>& bytes, uint32_t position) {
    return PKG_DecodeEntry(bytes.data() + PKG_TABLE_OFFSET + position * PKG_ENTRY_LEN).FileOffset;
}

class SignedUpdate : public ::testing::Test {
protected:
    DevRoot device;
    TempDir keys{"ky"};
    TestKey release = WriteTestKey(keys.path(), "release", 1);
    TestKey other = WriteTestKey(keys.path(), "other", 2);
    TestImages images = MakeTestImages();
    std::string packageDir = device / "tmp/pkg";

    std::string Write(const std::string& dir, const TestKey* key, std::vector<uint8_t> custom = {}) {
        TestPackage options;
        if (key != nullptr) {
            options.signKey = key->privatePem;
        }
        options.custom = std::move(custom);
        return WriteTestPackage(dir, images, options);
    }
    ::testing::AssertionResult Verified() const {
        RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), packageDir + "/Program.bin"});
        if (verify.status != 0) {
            return ::testing::AssertionFailure() << verify.out << verify.err;
        }
        return ::testing::AssertionSuccess();
    }
    std::string Log() const { return ReadFileText(device / "var/log/update.log"); }
};

TEST_F(SignedUpdate, KeylessDeviceTakesASignedPackageAsAnUnsignedOne) {
    Write(packageDir, &release);
    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Verified());
    EXPECT_EQ(Log().find("signed"), std::string::npos) << Log();
}

TEST_F(SignedUpdate, KeyedDeviceTakesItsPackageThroughTheRelaunch) {
    TrustKey(device.path(), release);
    Write(packageDir, &release);
    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Verified());
    // The installed tool checked it, then the package's own program, with its own keys.
    EXPECT_EQ(CountOf(Log(), "is signed by trusted key 3160d38e08a4a323"), 2) << Log();
    EXPECT_NE(Log().find("-loop"), std::string::npos);
}

TEST_F(SignedUpdate, EitherOfTwoTrustedKeys) {
    TrustKey(device.path(), release, "release.pem");
    TrustKey(device.path(), other, "backup.pem");
    for (const TestKey* key : {&release, &other}) {
        Write(packageDir, key);
        RunResult r = device.Update({"-local", packageDir, "all", "-check"}, kFast);
        EXPECT_EQ(r.status, 0) << key->privatePem << r.out << r.err;
    }
}

// Over each transport, the signed package is taken and an unsigned one refused with the
// application still running (without keys it would be stopped before the download).
struct Transport {
    const char* name;
    std::function<std::vector<std::string>(const std::string& served, std::unique_ptr<ServerProcess>* server)> start;
};

const Transport kTransports[] = {
    {"Tftp",
     [](const std::string& served, std::unique_ptr<ServerProcess>* server) {
         *server = std::make_unique<TftpServer>("127.0.0.90", served);
         return std::vector<std::string>{"-tftp", "127.0.0.90"};
     }},
    {"Ftp",
     [](const std::string& served, std::unique_ptr<ServerProcess>* server) {
         *server = std::make_unique<FtpServer>("127.0.0.91", served, "fw", "secret");
         return std::vector<std::string>{"-ftp", "127.0.0.91", "-u", "fw", "-p", "secret"};
     }},
    {"Http",
     [](const std::string& served, std::unique_ptr<ServerProcess>* server) {
         auto http = std::make_unique<HttpServer>("127.0.0.92", served);
         const std::string url = http->Url("/Program.bin");
         *server = std::move(http);
         return std::vector<std::string>{"-skydock", url};
     }},
};

void PrintTo(const Transport& row, std::ostream* out) { *out << row.name; }

class SignedTransport : public SignedUpdate, public ::testing::WithParamInterface<Transport> {
protected:
    TempDir served{"sv"};
};

TEST_P(SignedTransport, SignedTakenUnsignedRefusedWithTheApplicationRunning) {
    TrustKey(device.path(), release);
    Write(served.path(), nullptr);
    std::unique_ptr<ServerProcess> server;
    std::vector<std::string> words = GetParam().start(served.path(), &server);
    ASSERT_TRUE(server->ready()) << server->Output();
    words.insert(words.end(), {"all", "-wait"});

    const auto before = Flash(device);
    RunResult refused = device.Update(words, kFast);
    EXPECT_EQ(refused.status, 252) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("refused: it is not signed"), std::string::npos) << refused.out;
    EXPECT_EQ(device.Events().find("killall"), std::string::npos) << device.Events();
    EXPECT_TRUE(Flash(device) == before);
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));

    Write(served.path(), &release);
    RunResult taken = device.Update(words, kFast);
    ASSERT_EQ(taken.status, 0) << taken.out << taken.err;
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), served / "Program.bin"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(device.Events().find("killall daemon core"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Transports, SignedTransport, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<Transport>& row) { return std::string(row.param.name); });

// Each refusal: the package is not signed by a trusted key or its bytes changed after
// signing. Nothing is erased or written, the environment is the same, the application
// keeps running, and no program of the package runs.
struct Refusal {
    const char* name;
    const char* key;  // "release", "other" or "" (unsigned)
    std::function<size_t(const std::vector<uint8_t>&)> tamper;  // byte to change; nullptr: none
    std::vector<std::string> extra;
    const char* message;
};

const Refusal kRefusals[] = {
    {"Unsigned", "", nullptr, {}, "refused: it is not signed"},
    {"OtherKey", "other", nullptr, {}, "refused: it is signed by a key this device does not trust: "},
    {"ForcedUnsigned", "", nullptr, {"-force"}, "refused: it is not signed"},
    {"Head", "release", [](const std::vector<uint8_t>&) -> size_t { return 2; }, {}, "does not match its signature"},
    {"BoardList", "release", [](const std::vector<uint8_t>&) -> size_t { return PKG_COMPAT_OFFSET + 3; }, {},
     "does not match its signature"},
    {"Table", "release", [](const std::vector<uint8_t>&) -> size_t { return PKG_TABLE_OFFSET + 4 * 144 + 128; }, {},
     "does not match its signature"},
    {"Kernel", "release", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 3) + 7; }, {},
     "does not match its signature"},
    {"Program", "release", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 4) + 99; }, {},
     "does not match its signature"},
    {"ActiveX", "release", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 5); }, {},
     "does not match its signature"},
    {"UpdateProgram", "release", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 8) + 1000; }, {},
     "does not match its signature"},
    {"CustomArchive", "release", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 10) + 1; }, {},
     "does not match its signature"},
    {"SignatureBlock", "release", [](const std::vector<uint8_t>& b) { return b.size() - 5; }, {},
     "does not match its signature"},
    {"ForcedKernel", "release", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 3) + 7; }, {"-force"},
     "does not match its signature"},
    // The one field the signature leaves out: the checksum test refuses it, still first.
    {"CrcSum", "release", [](const std::vector<uint8_t>& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), 256).rfind('$') + 1; },
     {}, "update check crc failed."},
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

class SignedRefusal : public SignedUpdate, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SignedRefusal, NothingRunsStopsOrChanges) {
    const Refusal& row = GetParam();
    TrustKey(device.path(), release);
    const TestKey* key = std::string(row.key) == "release" ? &release : std::string(row.key) == "other" ? &other : nullptr;
    const std::string path = Write(packageDir, key, PatternBytes(3000, 9));
    if (row.tamper) {
        std::vector<uint8_t> bytes = ReadBytes(path);
        bytes[row.tamper(bytes)] ^= 0x20;
        WriteBytes(path, bytes);
    }
    const auto before = Flash(device);
    std::vector<std::string> words = {"-local", packageDir, "all", "-wait"};
    words.insert(words.end(), row.extra.begin(), row.extra.end());
    RunResult r = device.Update(words, kFast);
    EXPECT_EQ(r.status, 252) << r.out << r.err;
    EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
    EXPECT_TRUE(Flash(device) == before) << "the flash changed";
    EXPECT_EQ(device.Events().find("killall"), std::string::npos) << device.Events();
    EXPECT_FALSE(fs::exists(device / "tmp/busybox"));
    EXPECT_EQ(Log().find("Launch update cmd"), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(device / "tmp/custom.zip"));
    // Nothing changed, so nothing reboots: the recorder goes on recording.
    EXPECT_EQ(device.Reboots(), 0);
    EXPECT_NE(r.out.find("Update failed: nothing was stopped or written, no reboot.\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Packages, SignedRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

TEST_F(SignedUpdate, AnEntryAddedWhereAProfileReadsIsRefused) {
    TrustKey(device.path(), release);
    const std::string path = Write(packageDir, &release);
    std::vector<uint8_t> bytes = ReadBytes(path);
    FILE_STRUCT_S added{};
    added.FileLength = 4096;
    added.FileOffset = static_cast<uint32_t>(EntryOffset(bytes, 4));
    PKG_EncodeEntry(added, bytes.data() + PKG_TABLE_OFFSET + 11 * PKG_ENTRY_LEN);  // slave boot loader of profile 3
    WriteBytes(path, bytes);
    const auto before = Flash(device);
    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    EXPECT_EQ(r.status, 252) << r.out;
    EXPECT_NE(r.out.find("does not match its signature"), std::string::npos) << r.out;
    EXPECT_TRUE(Flash(device) == before);
}

TEST_F(SignedUpdate, PackageOnAStickIsCheckedAsItsCopyInRam) {
    TrustKey(device.path(), release);
    const std::string usb = device / "mnt/usb";
    Write(usb, &release);
    RunResult r = device.Update({"-local", usb, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string copy = device / "tmp/Program.bin";
    const size_t moved = r.out.find("update relocate " + usb + "/Program.bin -> " + copy);
    const size_t checked = r.out.find("package " + copy + " is signed by trusted key");
    EXPECT_NE(moved, std::string::npos) << r.out;
    EXPECT_NE(checked, std::string::npos) << r.out;
    EXPECT_LT(moved, checked);
    EXPECT_EQ(r.out.find("package " + usb + "/Program.bin is signed"), std::string::npos) << r.out;
}

TEST_F(SignedUpdate, KeyedDeviceRefusesTheDirectImageUpdate) {
    TrustKey(device.path(), release);
    fs::create_directories(device / "mnt/usb");
    WriteBytes(device / "mnt/usb/uImage", images.kernel);
    const auto before = Flash(device);
    RunResult r = device.Update({"-local", device / "mnt/usb", "uImage", "-d", "-wait"}, kFast);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("direct image update refused: this device takes only signed packages"), std::string::npos)
        << r.out;
    EXPECT_TRUE(Flash(device) == before);
    EXPECT_EQ(device.Events().find("killall"), std::string::npos) << device.Events();
}

TEST_F(SignedUpdate, RelaunchForUnknownWordsRunsNoUnsignedProgram) {
    TrustKey(device.path(), release);
    Write(packageDir, nullptr);
    RunResult r = device.Update({"-local", packageDir, "all", "-newword", "-wait"}, kFast);
    EXPECT_EQ(r.status, 252) << r.out;
    EXPECT_NE(r.out.find("refused: it is not signed"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(device / "tmp/busybox"));
}

// A failed run on a keyed device that stopped nothing and wrote nothing ends with its own
// status and reboots nothing, whatever failed; a keyless device reboots as it always did.
struct Failure {
    const char* name;
    bool keyed;
    const char* why;  // "unsigned", "older", "missing"
    int status;
    int reboots;
};

const Failure kFailures[] = {
    {"KeyedUnsigned", true, "unsigned", 252, 0},
    {"KeyedOlderVersion", true, "older", 254, 0},
    {"KeyedNoPackage", true, "missing", 255, 0},
    {"KeylessOlderVersion", false, "older", 254, 3},
    {"KeylessNoPackage", false, "missing", 255, 3},
};

void PrintTo(const Failure& row, std::ostream* out) { *out << row.name; }

class FailedRun : public SignedUpdate, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedRun, RebootsOnlyAKeylessDevice) {
    const Failure& row = GetParam();
    if (row.keyed) {
        TrustKey(device.path(), release);
    }
    const std::string why = row.why;
    TestPackage options;
    options.signKey = why == "unsigned" ? "" : release.privatePem;
    if (why == "older") {
        options.pub = "B1A19P00";  // older than the installed B1A20P01
    }
    if (why != "missing") {
        WriteTestPackage(packageDir, images, options);
    }
    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_EQ(device.Reboots(), row.reboots) << r.out;
    const bool rebootLine = r.out.find("Update failed. System reboot soon...") != std::string::npos;
    EXPECT_EQ(rebootLine, row.reboots != 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, FailedRun, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& row) { return std::string(row.param.name); });

}  // namespace
