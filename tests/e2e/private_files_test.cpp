// Files no one else can change. The recorder's /tmp is shared and world-writable (sticky),
// and other users' programs run beside the update: here a process of the user "nobody"
// tries, at the worst moment, to change the package, the update program or what the flash
// tools read, or has put its own file at a name the update is about to use. Nothing it
// writes may reach the flash or run, on a keyed device and on a keyless one, even when the
// update is started with a mask that lets everyone write (umask 000).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/package_format.h"
#include "platform/sys_process.h"
#include "support/keys.h"
#include "support/packages.h"
#include "support/servers.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};
constexpr uid_t kNobody = 65534;

// A shell line run as the user nobody.
std::string AsNobody(const std::string& line) {
    return "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + SYS_ShellQuote(line);
}

// Runs line as nobody from a device program and records whether it worked.
std::string Attempt(const SimulatedDevice& device, const std::string& what, const std::string& line) {
    return "if " + AsNobody(line) + " 2>/dev/null; then echo '" + what + " written' >> " + device / "sim/others.log" +
           "; else echo '" + what + " denied' >> " + device / "sim/others.log" + "; fi\n";
}

// Puts lines in front of what a device program does. The flash programs are started by
// devsim from their own path, so the wrapper hands that path on.
void Prepend(const SimulatedDevice& device, const std::string& program, const std::string& lines) {
    const std::string path = device / program;
    std::string text = ReadFileText(path);
    const size_t firstLine = text.find('\n') + 1;
    if (text.rfind("#!/bin/sh", 0) == 0) {
        text = text.substr(0, firstLine) + lines + text.substr(firstLine);
    } else {
        text = "#!/bin/sh\n" + lines + "exec " + SYS_ShellQuote(DEVSIM_BIN) + " tool \"$0\" \"$@\"\n";
    }
    fs::remove(path);  // a device program may be a link to the system's: never write through it
    WriteFileText(path, text);
    chmod(path.c_str(), 0755);
}

// The device as the recorder has it: its folders reachable by everyone, /tmp world-writable
// and sticky. Needs root (to act as nobody) and setpriv.
class SharedTmp : public ::testing::Test {
protected:
    SimulatedDevice device;
    TempDir keys{"ky"};
    TestKey release = WriteTestKey(keys.path(), "release", 1);
    TestImages images = MakeTestImages(5);

    void SetUp() override {
        if (geteuid() != 0 || RunProgram({"/bin/sh", "-c", "command -v setpriv"}).status != 0) {
            GTEST_SKIP() << "acting as another user needs root and setpriv";
        }
        chmod(device.path().c_str(), 0755);
        chmod((device / "tmp").c_str(), 01777);
        chmod((device / "sim").c_str(), 0755);
    }
    std::string Others() const { return ReadFileText(device / "sim/others.log"); }
    ::testing::AssertionResult Verified(const std::string& package) const {
        RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), package});
        if (verify.status != 0) {
            return ::testing::AssertionFailure() << verify.out << verify.err;
        }
        return ::testing::AssertionSuccess();
    }
    // The update, started with a mask that lets everyone write.
    RunResult UpdateWithOpenMask(const std::vector<std::string>& words) const {
        std::vector<std::string> command = {"sh", "-c", "umask 000; exec \"$0\" \"$@\"", UPDATE_BIN};
        command.insert(command.end(), words.begin(), words.end());
        return device.Run(command, kFast);
    }
};

// The races on a fetched package, each at the moment it hurts most.
struct Race {
    const char* name;
    const char* address;  // of the tftp server
    bool keyed;
    // Sets up what nobody does; the package's bytes are given for offsets.
    std::function<void(const SimulatedDevice&, const std::vector<uint8_t>&)> plant;
    bool refused;  // the update refuses the package (else it succeeds with the package's bytes)
};

// nobody overwrites the start of the images in the fetched package just before the flash
// tools read it.
void RewriteBeforeTheWrites(const SimulatedDevice& device, const std::vector<uint8_t>&) {
    Prepend(device, "usr/sbin/nandwrite",
            "stat -c '%n %a %U' " + device / "tmp/Program.bin" + " " + device / "tmp/busybox" + " >> " +
                device / "sim/modes.log" + " 2>&1\n" +
                Attempt(device, "package",
                        "dd if=/dev/zero of=" + device / "tmp/Program.bin" + " bs=4096 seek=2 count=16 conv=notrunc"));
}

// nobody puts a script of its own in the place of the package's update program during the
// application's stop, after any check of the package and before its program is unpacked.
void RewriteTheProgramWhileTheApplicationStops(const SimulatedDevice& device, const std::vector<uint8_t>& bytes) {
    WriteFileText(device / "sim/evil", "#!/bin/sh\ntouch " + device / "sim/pwned" + "\nexit 0\n");
    chmod((device / "sim/evil").c_str(), 0644);
    Prepend(device, "bin/killall",
            "if [ -e " + device / "tmp/Program.bin" + " ]; then\n" +
                Attempt(device, "program",
                        "dd if=" + device / "sim/evil" + " of=" + device / "tmp/Program.bin" + " bs=1 seek=" +
                            std::to_string(PackageEntryOffset(bytes, 8)) + " conv=notrunc") +
                "fi\n");
}

// nobody wins the race for the package's name: its own file stands there when the applet
// writes the package, and it rewrites it before the flash tools read it.
void PlantBeforeTheFetch(const SimulatedDevice& device, const std::vector<uint8_t>& bytes) {
    Prepend(device, "bin/tftp",
            AsNobody("umask 000; : > " + device / "tmp/Program.bin") + "\n");
    RewriteBeforeTheWrites(device, bytes);
}

const Race kRaces[] = {
    {"KeylessRewriteBeforeTheWrites", "127.0.0.110", false, RewriteBeforeTheWrites, false},
    {"KeyedRewriteBeforeTheWrites", "127.0.0.111", true, RewriteBeforeTheWrites, false},
    {"KeylessProgramReplacedWhileTheApplicationStops", "127.0.0.112", false, RewriteTheProgramWhileTheApplicationStops, false},
    {"KeyedProgramReplacedWhileTheApplicationStops", "127.0.0.113", true, RewriteTheProgramWhileTheApplicationStops, false},
    {"KeylessFilePlantedBeforeTheFetch", "127.0.0.114", false, PlantBeforeTheFetch, true},
    {"KeyedFilePlantedBeforeTheFetch", "127.0.0.115", true, PlantBeforeTheFetch, true},
};

void PrintTo(const Race& row, std::ostream* out) { *out << row.name; }

class FetchedPackageRace : public SharedTmp, public ::testing::WithParamInterface<Race> {
protected:
    TempDir served{"sv"};
};

TEST_P(FetchedPackageRace, NothingOfAnotherUserReachesTheFlashOrRuns) {
    const Race& row = GetParam();
    TestPackage options;
    if (row.keyed) {
        TrustKey(device.path(), release);
        options.signKey = release.privatePem;
    }
    const std::string package = WriteTestPackage(served.path(), images, options);
    row.plant(device, ReadBytes(package));
    TftpServer server(row.address, served.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    const std::vector<uint8_t> flashBefore = ReadBytes(device / "dev/mtd5");

    RunResult r = UpdateWithOpenMask({"-tftp", row.address, "all", "-wait"});
    EXPECT_FALSE(fs::exists(device / "sim/pwned")) << "another user's program ran as root";
    if (row.refused) {
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("fetched package " + device / "tmp/Program.bin" + " refused: owned by user 65534"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(ReadBytes(device / "dev/mtd5") == flashBefore) << "the program partition changed";
        EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
        return;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Verified(package));
    EXPECT_EQ(Others().find("written"), std::string::npos) << Others();
    EXPECT_NE(Others().find("denied"), std::string::npos) << "nobody never tried";
    // What the flash tools read and run was root's alone: the package 0600, the program
    // writable by root alone (the launch line adds x for all).
    const std::string modes = ReadFileText(device / "sim/modes.log");
    if (!modes.empty()) {
        EXPECT_NE(modes.find(device / "tmp/Program.bin 600 root"), std::string::npos) << modes;
        const bool program = modes.find(device / "tmp/busybox 700 root") != std::string::npos ||
                             modes.find(device / "tmp/busybox 711 root") != std::string::npos;
        EXPECT_TRUE(program) << modes;
    }
}

INSTANTIATE_TEST_SUITE_P(Races, FetchedPackageRace, ::testing::ValuesIn(kRaces),
                         [](const ::testing::TestParamInfo<Race>& row) { return std::string(row.param.name); });

// A package given by its path on a keyed device: it is used where it lies only when no one
// else can change it; otherwise it is copied first, the copy being its check, and what
// nobody writes into it afterwards never reaches the flash.
struct Place {
    const char* name;
    void (*prepare)(const std::string& folder, const std::string& package);
    bool copied;
};

void RootsAlone(const std::string&, const std::string& package) { chmod(package.c_str(), 0600); }
void AnotherOwner(const std::string& folder, const std::string& package) {
    ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(package.c_str(), kNobody, kNobody), 0);
}
void WritableByAll(const std::string&, const std::string& package) { chmod(package.c_str(), 0666); }
void InAFolderAllMayWrite(const std::string& folder, const std::string& package) {
    chmod(folder.c_str(), 0777);
    chmod(package.c_str(), 0644);
}

const Place kPlaces[] = {
    {"RootsAloneIsUsedInPlace", RootsAlone, false},
    {"AnotherOwnersIsCopied", AnotherOwner, true},
    {"WritableByAllIsCopied", WritableByAll, true},
    {"InAFolderAllMayWriteIsCopied", InAFolderAllMayWrite, true},
};

void PrintTo(const Place& row, std::ostream* out) { *out << row.name; }

class KeyedLocalPackage : public SharedTmp, public ::testing::WithParamInterface<Place> {};

TEST_P(KeyedLocalPackage, IsUsedWhereNoOneElseCanChangeIt) {
    const Place& row = GetParam();
    TrustKey(device.path(), release);
    TestPackage options;
    options.signKey = release.privatePem;
    const std::string folder = device / "tmp/pkg";
    const std::string package = WriteTestPackage(folder, images, options);
    const std::string original = device / "sim/original.bin";
    fs::copy_file(package, original);
    row.prepare(folder, package);
    Prepend(device, "usr/sbin/nandwrite",
            Attempt(device, "package", "dd if=/dev/zero of=" + package + " bs=4096 seek=2 count=16 conv=notrunc"));

    RunResult r = UpdateWithOpenMask({"-local", folder, "all", "-wait"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Verified(original));
    const bool relocated = r.out.find("update relocate " + package + " -> " + device / "tmp/Program.bin") !=
                           std::string::npos;
    EXPECT_EQ(relocated, row.copied) << r.out;
    EXPECT_NE(Others().find("package"), std::string::npos) << "nobody never tried";
}

INSTANTIATE_TEST_SUITE_P(Places, KeyedLocalPackage, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Place>& row) { return std::string(row.param.name); });

// A package without an update program: the flash applets run from /tmp/busybox, which this
// run makes itself. What lies at /tmp/busybox or /tmp/update beforehand is never run.
class ForeignProgram : public SharedTmp, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignProgram, IsNeverRun) {
    TestPackage options;
    options.withUpdateTool = false;
    const std::string folder = device / "mnt/usb";
    const std::string package = WriteTestPackage(folder, images, options);
    const std::string planted = device / GetParam();
    WriteFileText(planted, "#!/bin/sh\necho \"$*\" >> " + device / "sim/pwned" + "\nexit 0\n");
    chmod(planted.c_str(), 0755);

    RunResult r = UpdateWithOpenMask({"-local", folder, "all", "-wait"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(device / "sim/pwned")) << ReadFileText(device / "sim/pwned");
    EXPECT_TRUE(Verified(package));
    EXPECT_EQ(ReadFileText(device / "tmp/busybox"), ReadFileText(UPDATE_BIN));
}

INSTANTIATE_TEST_SUITE_P(Names, ForeignProgram, ::testing::Values("tmp/busybox", "tmp/update"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             return fs::path(row.param).filename().string();
                         });

}  // namespace

namespace taken {

// Something that is neither a file nor a link stands at a name the update is about to make:
// the step is refused at once, the thing left alone, never opened and waited on.
struct Taken {
    const char* name;
    const char* at;        // relative to the device root
    bool device;           // a device node (root only) instead of a FIFO
    bool cloud;            // an HTTP request (to nowhere) instead of a local package
    const char* line;      // what the run says, after the path
    bool succeeds;         // the run goes on without that file
};

const Taken kTaken[] = {
    {"FifoAtTheUpdateProgram", "tmp/busybox", false, false, ": a FIFO stands at the name", false},
    {"DeviceAtTheUpdateProgram", "tmp/busybox", true, false, ": a device node stands at the name", false},
    {"FifoAtTheDownload", "tmp/Program.bin", false, true, ": a FIFO stands at the name", false},
    {"DeviceAtTheDownload", "tmp/Program.bin", true, true, ": a device node stands at the name", false},
    {"FifoAtTheDownloadStatus", "tmp/download_stat.log", false, true, "", false},
    {"FifoAtTheCustomPackage", "tmp/custom.zip", false, false, ": a FIFO stands at the name", false},
    {"FifoAtTheRamCopy", "tmp/memupdate", false, false, ": a FIFO stands at the name", false},
    // Counted before the log opens: nothing is said, the run goes on uncounted (the lock
    // keeps it single).
    {"FifoAtTheProcessCount", "tmp/psResult", false, false, "", true},
};

void PrintTo(const Taken& row, std::ostream* out) { *out << row.name; }

class ScratchNameTaken : public ::testing::TestWithParam<Taken> {};

TEST_P(ScratchNameTaken, IsRefusedAtOnce) {
    const Taken& row = GetParam();
    SimulatedDevice device;
    const std::string at = device / row.at;
    if (row.device) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "a device node needs root";
        }
        ASSERT_EQ(mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
    } else {
        ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);  // no writer and no reader: an open would wait
    }
    TestPackage options;
    options.custom = PatternBytes(3000, 4);  // not a zip: it never gets that far
    WriteTestPackage(device / "tmp/pkg", MakeTestImages(), options);
    std::vector<std::string> words = {"timeout", "60", UPDATE_BIN};
    if (row.cloud) {
        words.insert(words.end(), {"-skydock", "http://127.0.0.116:1/Program.bin", "all", "-wait"});
    } else {
        words.insert(words.end(), {"-local", device / "tmp/pkg", row.succeeds ? "-check" : "-wait", "all"});
    }
    RunResult r = device.Run(words, kFast);
    EXPECT_NE(r.status, 124) << "the update waited on " << row.at;
    EXPECT_EQ(r.status == 0, row.succeeds) << r.out << r.err;
    const std::string said = r.out + ReadFileText(device / "var/log/update.log");
    if (*row.line != '\0') {
        EXPECT_NE(said.find("cannot make " + at + row.line), std::string::npos) << said;
    }
    struct stat status {};
    ASSERT_EQ(lstat(at.c_str(), &status), 0) << "it was removed";
    EXPECT_EQ(S_ISFIFO(status.st_mode), !row.device);
}

INSTANTIATE_TEST_SUITE_P(Names, ScratchNameTaken, ::testing::ValuesIn(kTaken),
                         [](const ::testing::TestParamInfo<Taken>& row) { return std::string(row.param.name); });

}  // namespace taken

namespace copies {

// The copies a program of the update makes in /tmp (cp for the copy in RAM and for the
// flash applets' /tmp/busybox) run only when no one else can change them: here cp leaves
// one writable by everyone, as with the mask of another user.
class OpenCopy : public ::testing::TestWithParam<const char*> {};

TEST_P(OpenCopy, IsNeverRun) {
    SimulatedDevice device;
    const std::string name = GetParam();
    fs::remove(device / "bin/cp");
    WriteFileText(device / "bin/cp", "#!/bin/sh\n/bin/cp \"$@\" || exit\ncase $3 in */" + name +
                                         ") chmod 666 \"$3\";; esac\n");
    chmod((device / "bin/cp").c_str(), 0755);
    TestPackage options;
    options.withUpdateTool = false;  // the flash applets then run from the tool's own copy
    WriteTestPackage(device / "tmp/pkg", MakeTestImages(), options);
    const std::vector<uint8_t> before = ReadBytes(device / "dev/mtd5");
    RunResult r = device.Update({"-local", device / "tmp/pkg", "all", "-wait"}, kFast);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("copy " + device / ("tmp/" + name) + " refused: writable by others (mode 0666)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ReadBytes(device / "dev/mtd5") == before);
    EXPECT_EQ(device.Events().find("flash_eraseall"), std::string::npos) << device.Events();
}

// The direct image update's download in /tmp is taken only as root's alone too.
TEST(OpenCopy, AFetchedImageOthersCanWriteIsNeverWritten) {
    SimulatedDevice device;
    WriteBytes(device / "sim/program.img", PatternBytes(300 * 1024, 8));
    // tftp -g -r REMOTE -l LOCAL SERVER -b SIZE: the image arrives writable by everyone.
    fs::remove(device / "bin/tftp");  // a link to the system's busybox: never written through
    WriteFileText(device / "bin/tftp", "#!/bin/sh\ncp " + device / "sim/program.img" + " \"$5\" && chmod 666 \"$5\"\n");
    chmod((device / "bin/tftp").c_str(), 0755);
    const std::vector<uint8_t> before = ReadBytes(device / "dev/mtd5");
    RunResult r = device.Update({"-tftp", "127.0.0.127", "program", "-d", "-wait"}, kFast);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("fetched image " + device / "tmp/program.img" + " refused: writable by others (mode 0666)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ReadBytes(device / "dev/mtd5") == before);
    EXPECT_FALSE(fs::exists(device / "tmp/program.img"));
}

INSTANTIATE_TEST_SUITE_P(Copies, OpenCopy, ::testing::Values("memupdate", "busybox"),
                         [](const ::testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

}  // namespace copies
