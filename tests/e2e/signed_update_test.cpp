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
#include "support/http_server.h"
#include "support/keys.h"
#include "support/packages.h"
#include "support/servers.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};

// Every flash partition of the device, byte for byte (the boot environment copies included).
std::vector<std::vector<uint8_t>> Flash(const SimulatedDevice& device) {
    // The result holds mtd1 at index 0 through mtd7 at index 6, read when called, so a test takes
    // one snapshot before the update and compares it with a second one. The tests write
    // EXPECT_TRUE(a == b) because EXPECT_EQ would print the bytes of both sides when they differ.
    std::vector<std::vector<uint8_t>> nodes;
    for (int n = 1; n <= 7; ++n) {
        nodes.push_back(ReadBytes(device / ("dev/mtd" + std::to_string(n))));
    }
    return nodes;
}

class SignedUpdate : public ::testing::Test {
protected:
    // The order of these members matters: they are built from top to bottom, and their
    // initializers read earlier ones. The two keys need the folder in keys, and packageDir needs
    // the device's path.
    SimulatedDevice device;
    TempDir keys{"ky"};
    // The relaunch test looks for one fixed key id in the log, so this key has to come out the
    // same in each run; another number here would change that id.
    TestKey release = WriteTestKey(keys.path(), "release", 1);
    TestKey other = WriteTestKey(keys.path(), "other", 2);
    TestImages images = MakeTestImages();
    // This folder is under the device's tmp, so the package is used where it stands. The test of a
    // package on a stick writes to mnt/usb instead and expects a move to tmp first.
    std::string packageDir = device / "tmp/pkg";

    // Writes a package into dir and returns its path, which the tampering tests use to read it
    // back and change it. A null key leaves signKey at its default, which gives an unsigned
    // package; an empty custom is the normal case of a package without a custom archive.
    std::string Write(const std::string& dir, const TestKey* key, std::vector<uint8_t> custom = {}) {
        TestPackage options;
        if (key != nullptr) {
            options.signKey = key->privatePem;
        }
        options.custom = std::move(custom);
        return WriteTestPackage(dir, images, options);
    }
    ::testing::AssertionResult Verified() const {
        // Compares the device with the package in packageDir, so it only suits tests that wrote
        // their package there; a test that serves it from another folder runs the same command
        // itself. The tool's output goes into the failure, where EXPECT_TRUE shows it.
        RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), packageDir + "/Program.bin"});
        if (verify.status != 0) {
            return ::testing::AssertionFailure() << verify.out << verify.err;
        }
        return ::testing::AssertionSuccess();
    }
    std::string Log() const { return ReadFileText(device / "var/log/update.log"); }
};

// No key is trusted here, so the signature must make no difference: the update succeeds and the
// flash matches the package.
TEST_F(SignedUpdate, KeylessDeviceTakesASignedPackageAsAnUnsignedOne) {
    Write(packageDir, &release);
    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Verified());
    // The bare word is searched for, which also matches "unsigned", so the log of a keyless device
    // may not remark on signatures in either way.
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
    // The word "-loop" marks a relaunched run, so finding it in the log shows that the second
    // signature check came from the package's own program and not from a repeated check by the
    // first one.
    EXPECT_NE(Log().find("-loop"), std::string::npos);
}

// Both keys stay trusted on one device while the package is replaced at the same path, signed
// first by one key and then by the other. A check that tried only the first key file it found
// would fail one of the two passes.
TEST_F(SignedUpdate, EitherOfTwoTrustedKeys) {
    TrustKey(device.path(), release, "release.pem");
    // The two keys need different file names to stand side by side, and both names must end in
    // ".pem", since the device does not take key files named otherwise.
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
    // Starts the server for the folder and returns the words that make the update fetch from it.
    // The server is handed over through the pointer because it has to outlive this call: the
    // caller keeps it until its last update has run.
    std::function<std::vector<std::string>(const std::string& served, std::unique_ptr<ServerProcess>* server)> start;
};

// Each row uses a loopback address of its own, so the servers of different rows do not meet on one
// address.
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
         // The pointer keeps its own type until the URL has been read, because after the move into
         // *server it is null and the caller sees only a ServerProcess.
         auto http = std::make_unique<HttpServer>("127.0.0.92", served);
         const std::string url = http->Url("/Program.bin");
         *server = std::move(http);
         return std::vector<std::string>{"-skydock", url};
     }},
};

// GoogleTest finds this by the type of the parameter and uses it in its messages; without it a
// struct like this would be printed as raw bytes.
void PrintTo(const Transport& row, std::ostream* out) { *out << row.name; }

// WithParamInterface adds only GetParam(). TestWithParam would bring in ::testing::Test a second
// time, next to the one that SignedUpdate already derives from.
class SignedTransport : public SignedUpdate, public ::testing::WithParamInterface<Transport> {
protected:
    // As a member of the fixture this folder outlives the server, which is local to the test body
    // and so is gone before the folder is removed.
    TempDir served{"sv"};
};

// One server serves both halves: the unsigned package is replaced in the served folder by the
// signed one, and the same words run again. Only the signature differs between the run that is
// refused and the one that is taken.
TEST_P(SignedTransport, SignedTakenUnsignedRefusedWithTheApplicationRunning) {
    TrustKey(device.path(), release);
    Write(served.path(), nullptr);
    std::unique_ptr<ServerProcess> server;
    std::vector<std::string> words = GetParam().start(served.path(), &server);
    ASSERT_TRUE(server->ready()) << server->Output();
    words.insert(words.end(), {"all", "-wait"});

    const auto before = Flash(device);
    RunResult refused = device.Update(words, kFast);
    // Status 252 is what these tests expect for a package refused by its content or signature; an
    // older version gives 254, and no package, or one that is no regular file, gives 255.
    EXPECT_EQ(refused.status, 252) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("refused: it is not signed"), std::string::npos) << refused.out;
    EXPECT_EQ(device.Events().find("killall"), std::string::npos) << device.Events();
    EXPECT_TRUE(Flash(device) == before);
    // The download has to reach tmp before it can be checked, so its absence here shows that a
    // refused package is removed again.
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));

    Write(served.path(), &release);
    RunResult taken = device.Update(words, kFast);
    ASSERT_EQ(taken.status, 0) << taken.out << taken.err;
    // Verified() reads packageDir, which this test never fills, so the served file is compared
    // instead.
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), served / "Program.bin"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    // The same event was ruled out after the refused run, so it must come from this one. It also
    // proves that the recorder would have shown an earlier stop.
    EXPECT_NE(device.Events().find("killall daemon core"), std::string::npos);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Transports, SignedTransport, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<Transport>& row) { return std::string(row.param.name); });

// Each refusal: the package is not signed by a trusted key or its bytes changed after
// signing. Nothing is erased or written, the environment is the same, the application
// keeps running, and no program of the package runs.
struct Refusal {
    const char* name;
    // The key is given as a word because this table exists before any fixture does; the test body
    // turns it into the fixture's key, or into a null pointer for "".
    const char* key;  // "release", "other" or "" (unsigned)
    // Gets the whole package, because the place of an entry's data has to be looked up in the
    // package itself. With nullptr the function is empty and tests as false, so the package stays
    // as it was written.
    std::function<size_t(const std::vector<uint8_t>&)> tamper;  // byte to change; nullptr: none
    std::vector<std::string> extra;
    const char* message;
};

// Each tampered row picks one byte in a different part of the package: "Table" takes the byte 4 *
// 144 + 128 = 704 past the table's start, and "SignatureBlock" the fifth byte from the end.
// "CrcSum" takes the first character after the last "$" of the 256-byte head. The forced rows show
// that "-force" does not get past the signature.
const Refusal kRefusals[] = {
    {"Unsigned", "", nullptr, {}, "refused: it is not signed"},
    {"OtherKey", "other", nullptr, {}, "refused: it is signed by a key this device does not trust: "},
    {"ForcedUnsigned", "", nullptr, {"-force"}, "refused: it is not signed"},
    {"Head", "release", [](const std::vector<uint8_t>&) -> size_t { return 2; }, {}, "does not match its signature"},
    {"BoardList", "release", [](const std::vector<uint8_t>&) -> size_t { return PKG_COMPAT_OFFSET + 3; }, {},
     "does not match its signature"},
    {"Table", "release", [](const std::vector<uint8_t>&) -> size_t { return PKG_TABLE_OFFSET + 4 * 144 + 128; }, {},
     "does not match its signature"},
    {"Kernel", "release", [](const std::vector<uint8_t>& b) { return PackageEntryOffset(b, 3) + 7; }, {},
     "does not match its signature"},
    {"Program", "release", [](const std::vector<uint8_t>& b) { return PackageEntryOffset(b, 4) + 99; }, {},
     "does not match its signature"},
    {"ActiveX", "release", [](const std::vector<uint8_t>& b) { return PackageEntryOffset(b, 5); }, {},
     "does not match its signature"},
    {"UpdateProgram", "release", [](const std::vector<uint8_t>& b) { return PackageEntryOffset(b, 8) + 1000; }, {},
     "does not match its signature"},
    {"CustomArchive", "release", [](const std::vector<uint8_t>& b) { return PackageEntryOffset(b, 10) + 1; }, {},
     "does not match its signature"},
    {"SignatureBlock", "release", [](const std::vector<uint8_t>& b) { return b.size() - 5; }, {},
     "does not match its signature"},
    {"ForcedKernel", "release", [](const std::vector<uint8_t>& b) { return PackageEntryOffset(b, 3) + 7; }, {"-force"},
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
    // The custom archive is there for the "CustomArchive" row, which needs data in entry 10 to
    // change, and it gives the later look for tmp/custom.zip something to find if it were
    // unpacked.
    const std::string path = Write(packageDir, key, PatternBytes(3000, 9));
    if (row.tamper) {
        std::vector<uint8_t> bytes = ReadBytes(path);
        // Flipping one bit changes the byte whatever its value was, and the file keeps its length.
        // In the checksum text a digit stops being one: '1' (0x31) becomes 0x11.
        bytes[row.tamper(bytes)] ^= 0x20;
        WriteBytes(path, bytes);
    }
    // Taken after the package is changed and before the update starts, so a difference later can
    // only come from the update.
    const auto before = Flash(device);
    std::vector<std::string> words = {"-local", packageDir, "all", "-wait"};
    words.insert(words.end(), row.extra.begin(), row.extra.end());
    RunResult r = device.Update(words, kFast);
    EXPECT_EQ(r.status, 252) << r.out << r.err;
    EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
    EXPECT_TRUE(Flash(device) == before) << "the flash changed";
    EXPECT_EQ(device.Events().find("killall"), std::string::npos) << device.Events();
    // The package's own program is relaunched as tmp/busybox, so no such file, together with no
    // launch line in the log, shows that it was neither put in place nor started.
    EXPECT_FALSE(fs::exists(device / "tmp/busybox"));
    EXPECT_EQ(Log().find("Launch update cmd"), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(device / "tmp/custom.zip"));
    // Nothing changed, so nothing reboots: the recorder goes on recording.
    EXPECT_EQ(device.Reboots(), 0);
    EXPECT_NE(r.out.find("Update failed: nothing was stopped or written, no reboot.\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Packages, SignedRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

// Here the signed data of the entries stays untouched and only the table gains a row. A check that
// covered just the entries present at signing would let this pass.
TEST_F(SignedUpdate, AnEntryAddedWhereAProfileReadsIsRefused) {
    TrustKey(device.path(), release);
    const std::string path = Write(packageDir, &release);
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Starts with all fields zero, so only the length and the offset set below describe the new
    // entry.
    FILE_STRUCT_S added{};
    added.FileLength = 4096;
    // Points at the data of entry 4, so the added entry names bytes that really are in the package
    // and cannot be turned down for reaching past its end.
    added.FileOffset = static_cast<uint32_t>(PackageEntryOffset(bytes, 4));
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
    // Both positions are in the same output, so comparing them gives the order of the two steps:
    // first the move to RAM, then the check of the copy. The tests against npos are needed because
    // npos is the largest value and a line not found could pass the comparison.
    const size_t moved = r.out.find("update relocate " + usb + "/Program.bin -> " + copy);
    const size_t checked = r.out.find("package " + copy + " is signed by trusted key");
    EXPECT_NE(moved, std::string::npos) << r.out;
    EXPECT_NE(checked, std::string::npos) << r.out;
    EXPECT_LT(moved, checked);
    // The file on the stick must not be reported as checked, since the bytes that count are those
    // of the copy that is then installed.
    EXPECT_EQ(r.out.find("package " + usb + "/Program.bin is signed"), std::string::npos) << r.out;
}

TEST_F(SignedUpdate, KeyedDeviceRefusesTheDirectImageUpdate) {
    TrustKey(device.path(), release);
    fs::create_directories(device / "mnt/usb");
    // A bare image, not a package, so there is no place in it for a signature; a keyed device has
    // to refuse this way of updating as a whole.
    WriteBytes(device / "mnt/usb/uImage", images.kernel);
    const auto before = Flash(device);
    RunResult r = device.Update({"-local", device / "mnt/usb", "uImage", "-d", "-wait"}, kFast);
    // The status is 255 and not 252, because the request itself is turned down and no package was
    // examined.
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("direct image update refused: this device takes only signed packages"), std::string::npos)
        << r.out;
    EXPECT_TRUE(Flash(device) == before);
    EXPECT_EQ(device.Events().find("killall"), std::string::npos) << device.Events();
}

TEST_F(SignedUpdate, RelaunchForUnknownWordsRunsNoUnsignedProgram) {
    TrustKey(device.path(), release);
    Write(packageDir, nullptr);
    // A word the installed tool does not know makes it hand over to the package's own program. The
    // signature has to be checked before that step, or an unsigned package could run its code just
    // by an odd word on the command line.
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
    // The exact count that device.Reboots() must report, not a yes or no; the keyless rows expect
    // 3.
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
    // Held as a std::string so that the comparisons below compare text; two const char pointers
    // would be compared by address.
    const std::string why = row.why;
    TestPackage options;
    // The "older" rows are signed with the trusted key, so on a keyed device the version is the
    // only thing left to fail.
    options.signKey = why == "unsigned" ? "" : release.privatePem;
    if (why == "older") {
        options.pub = "B1A19P00";  // older than the installed B1A20P01
    }
    // For "missing" nothing is written, and the update is pointed at a folder without a package.
    if (why != "missing") {
        WriteTestPackage(packageDir, images, options);
    }
    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_EQ(device.Reboots(), row.reboots) << r.out;
    const bool rebootLine = r.out.find("Update failed. System reboot soon...") != std::string::npos;
    // The announcement and the reboot go together: the line must appear exactly when the row
    // expects reboots.
    EXPECT_EQ(rebootLine, row.reboots != 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, FailedRun, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& row) { return std::string(row.param.name); });

// The key folder in any form keeps the device keyed: one that gives no usable key makes
// every package refused, with the reason, and nothing of the folder is waited on.
struct KeyFolder {
    const char* name;
    // Builds one form of the key folder at the given path. These functions return void, which the
    // ASSERT in NoUsableKeyFile needs; a failed ASSERT leaves only that function, and the test
    // body goes on.
    void (*make)(const std::string& folder);
    const char* reason;
};

void FolderIsAFile(const std::string& folder) { WriteFileText(folder, "not a folder"); }
void DanglingLink(const std::string& folder) {
    // The parent has to exist before a link can be made in it. The target, named like the folder
    // with ".gone" added, is never created.
    fs::create_directories(fs::path(folder).parent_path());
    fs::create_symlink(folder + ".gone", folder);
}
void EmptyFolder(const std::string& folder) { fs::create_directories(folder); }
// Files that are no key, each of a kind that must not stop or hang the check.
void NoUsableKeyFile(const std::string& folder) {
    fs::create_directories(folder);
    WriteFileText(folder + "/release.PEM", "upper case");
    WriteFileText(folder + "/release.pub", "other name");
    WriteFileText(folder + "/garbage.pem", "no key");
    // 70 * 1024 = 71680 bytes, above the limit of 64 KiB = 65536 that the log names for a key
    // file.
    WriteFileText(folder + "/large.pem", std::string(70 * 1024, 'k'));
    // Opening a FIFO for reading normally waits until a writer comes, and none ever does here, so
    // a check that simply opened each file would hang.
    ASSERT_EQ(mkfifo((folder + "/fifo.pem").c_str(), 0644), 0);
    // Reading /dev/zero never reaches an end, and the name ends in ".pem", so only a look at the
    // kind of file behind the link keeps the check from reading on.
    fs::create_symlink("/dev/zero", folder + "/zero.pem");
}

// Each reason is the text that follows the folder's path in the refusal. The last one counts 6
// files, the six that NoUsableKeyFile makes, so a file added there changes this number as well.
const KeyFolder kKeyFolders[] = {
    {"FolderIsAFile", FolderIsAFile, "gives none (it is not a folder)"},
    {"DanglingLink", DanglingLink, "gives none (it is a link to nothing)"},
    {"EmptyFolder", EmptyFolder, "holds no key file"},
    {"NoUsableKeyFile", NoUsableKeyFile, "holds 6 file(s), none of them a usable key"},
};

void PrintTo(const KeyFolder& row, std::ostream* out) { *out << row.name; }

class KeyFolderWithoutKey : public SignedUpdate, public ::testing::WithParamInterface<KeyFolder> {};

TEST_P(KeyFolderWithoutKey, RefusesEveryPackageAndSaysWhy) {
    const std::string folder = device / "etc/update/keys";
    GetParam().make(folder);
    Write(packageDir, &release);
    const auto before = Flash(device);
    // Run under timeout, so an update that waits on one of the files is ended after 60 seconds and
    // fails on its status instead of holding up the tests.
    RunResult r = device.Run({"timeout", "60", UPDATE_BIN, "-local", packageDir, "all", "-wait"}, kFast);
    EXPECT_EQ(r.status, 252) << r.out;
    EXPECT_NE(r.out.find("refused: this device trusts no usable key: the key folder " + folder + " " +
                         GetParam().reason),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(Flash(device) == before);
    EXPECT_EQ(device.Events().find("killall"), std::string::npos) << device.Events();
    EXPECT_EQ(device.Reboots(), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, KeyFolderWithoutKey, ::testing::ValuesIn(kKeyFolders),
                         [](const ::testing::TestParamInfo<KeyFolder>& row) { return std::string(row.param.name); });

TEST_F(SignedUpdate, EveryFileOfTheKeyFolderNotTakenIsNamed) {
    const std::string folder = device / "etc/update/keys";
    NoUsableKeyFile(folder);
    // The usable key is added beside the six others. The update must pass because of it, and still
    // name each file it left out.
    TrustKey(device.path(), release);
    Write(packageDir, &release);
    RunResult r = device.Run({"timeout", "60", UPDATE_BIN, "-local", packageDir, "all", "-check"}, kFast);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string log = Log();
    for (const char* line : {"key file not taken: %/fifo.pem: not a regular file\n",
                             "key file not taken: %/large.pem: larger than 64 KiB\n",
                             "key file not taken: %/release.PEM: not named *.pem\n",
                             "key file not taken: %/release.pub: not named *.pem\n",
                             "key file not taken: %/zero.pem: not a regular file\n",
                             "trusted key %/garbage.pem: no PEM key cannot be used\n"}) {
        // The '%' stands for the key folder, whose path is known only once the device exists. Each
        // line must contain one, because replace() throws when find() returns npos.
        std::string expected = line;
        expected.replace(expected.find('%'), 1, folder);
        EXPECT_NE(log.find(expected), std::string::npos) << expected << log;
    }
}

// A package on a stick that is no file (a FIFO) is refused at once, as on a keyless device.
TEST_F(SignedUpdate, ALocalPackageThatIsNoFileIsRefusedAtOnce) {
    TrustKey(device.path(), release);
    const std::string usb = device / "mnt/usb";
    fs::create_directories(usb);
    // No writer ever opens this FIFO, so a plain open for reading would wait; the timeout below
    // turns that into a failure.
    ASSERT_EQ(mkfifo((usb + "/Program.bin").c_str(), 0644), 0);
    RunResult r = device.Run({"timeout", "60", UPDATE_BIN, "-local", usb, "all", "-wait"}, kFast);
    // A file of the wrong kind is refused before its signature matters, hence 255 and not the 252
    // of a refused package.
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find(usb + "/Program.bin is not a regular file\n"), std::string::npos) << r.out;
    EXPECT_EQ(device.Reboots(), 0);
}

// The head's bytes after its third "$" lie outside the signature: a keyed device takes them
// only in their one form, so one signed package is one file; fwpack verify agrees.
struct HeadForm {
    const char* name;
    std::string (*change)(const std::string& crcSum);  // the new text, same value
};

// For a checksum text of "123" the rows give "0123", " 123" and "123" followed by a zero byte and
// "x"; "-123" becomes "-0123", with the zero after the sign. The zero byte is added as a
// std::string of length 1, because a string literal would end at it.
const HeadForm kHeadForms[] = {
    {"LeadingZero", [](const std::string& text) { return text[0] == '-' ? "-0" + text.substr(1) : "0" + text; }},
    {"LeadingBlank", [](const std::string& text) { return " " + text; }},
    {"BytesAfterItsEnd", [](const std::string& text) { return text + std::string(1, '\0') + "x"; }},
};

void PrintTo(const HeadForm& row, std::ostream* out) { *out << row.name; }

class HeadOutOfItsForm : public SignedUpdate, public ::testing::WithParamInterface<HeadForm> {};

TEST_P(HeadOutOfItsForm, IsRefused) {
    TrustKey(device.path(), release);
    const std::string path = Write(packageDir, &release);
    std::vector<uint8_t> bytes = ReadBytes(path);
    // The head is text within the first 256 bytes; strnlen stops at its first zero byte and never
    // reads past those 256.
    const std::string head(reinterpret_cast<const char*>(bytes.data()), strnlen(reinterpret_cast<const char*>(bytes.data()), 256));
    // The first character after the last "$", where the checksum text starts; all before it is
    // copied unchanged.
    const size_t window = head.rfind('$') + 1;
    const std::string changed = head.substr(0, window) + GetParam().change(head.substr(window));
    // Below 256 at least one zero byte is left after the text, and the copy cannot run into what
    // follows the head.
    ASSERT_LT(changed.size(), 256u);
    // The whole head is cleared first, so nothing of the old text can remain behind the new one
    // and be the cause of the refusal.
    std::fill(bytes.begin(), bytes.begin() + 256, uint8_t{0});
    std::copy(changed.begin(), changed.end(), bytes.begin());
    WriteBytes(path, bytes);

    RunResult verify = RunProgram({FWPACK_BIN, "verify", path, "--key", release.publicPem});
    EXPECT_EQ(verify.status, 1) << verify.out << verify.err;
    const auto before = Flash(device);
    // The empty string stands for a run without "-force" and is not passed on, since it would
    // reach the update as a word of its own. The flash is compared with the one snapshot from
    // before both runs.
    for (const char* force : {"", "-force"}) {
        std::vector<std::string> words = {"-local", packageDir, "all", "-wait"};
        if (*force != '\0') {
            words.push_back(force);
        }
        RunResult r = device.Update(words, kFast);
        EXPECT_EQ(r.status, 252) << force << r.out;
        EXPECT_NE(r.out.find("refused: its head is not in its one form"), std::string::npos) << r.out;
        EXPECT_TRUE(Flash(device) == before);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, HeadOutOfItsForm, ::testing::ValuesIn(kHeadForms),
                         [](const ::testing::TestParamInfo<HeadForm>& row) { return std::string(row.param.name); });

// The counterpart of the refusals above: the same command accepts the package when its head is
// left alone, so it is the changed head that makes it fail there.
TEST_F(SignedUpdate, FwpackVerifyTakesTheHeadInItsOneForm) {
    const std::string path = Write(packageDir, &release);
    RunResult verify = RunProgram({FWPACK_BIN, "verify", path, "--key", release.publicPem});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

}  // namespace
