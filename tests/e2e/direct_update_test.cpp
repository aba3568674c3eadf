// The debug mode ("-d"): one raw image written directly to its partition by the image
// writer's single-image mode, on a simulated device.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/servers.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

// Runs the update program with "-d" on a simulated device and judges it by what it leaves behind:
// partition contents, recorded events, log, progress values, exit status and output. An image
// reaches the run from the USB folder, from a local TFTP or FTP server, or through a scripted tftp
// that fails a set number of times. The parameterized suites at the end put the device in a named
// state with Prepare and fill paths into the expected messages with Placed. This speedup serves
// the runs whose timing does not matter; the retry tests pass a smaller one so that pauses stay
// measurable.
const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=1000"};

class Direct : public ::testing::Test {
protected:
    // A device tftp that fails its first `failures` calls, then copies `image` to its -l file.
    void FakeTftp(int failures, const std::string& image) const {
        // One line is appended per call, so the file is both the script's call counter and the
        // list of times TftpCalls reads.
        const std::string calls = device_ / "sim/tftp.calls";
        // The device's tftp is a link to the system's busybox: replace the link, never write through it.
        fs::remove(device_ / "bin/tftp");
        // The time is appended before the lines are counted, so a call counts itself. With
        // failures = 2 the first two calls see 1 and 2 lines and exit 1; the third sees 3, which
        // is greater than 2, and copies. The loop shifts through the arguments and keeps the word
        // after -l. The two paths stand unquoted in the script, so neither may contain a blank.
        WriteFileText(device_ / "bin/tftp",
                      "#!/bin/sh\n"
                      "date +%s.%N >> " + calls + "\n"
                      "[ $(wc -l < " + calls + ") -gt " + std::to_string(failures) + " ] || exit 1\n"
                      "while [ $# -gt 0 ]; do [ \"$1\" = -l ] && local=$2; shift; done\n"
                      "cp " + image + " \"$local\"\n");
        // Adds the owner's execute bit and keeps the other bits; without it the script could not
        // be started as a program.
        fs::permissions(device_ / "bin/tftp", fs::perms::owner_all, fs::perm_options::add);
    }
    std::vector<double> TftpCalls() const {
        std::vector<double> times;
        std::istringstream lines(ReadFileText(device_ / "sim/tftp.calls"));
        for (std::string line; std::getline(lines, line);) {
            // Seconds with a fraction, in call order. A double still resolves well below a
            // millisecond at this magnitude, which is enough for differences of 0.2 s.
            times.push_back(std::stod(line));
        }
        return times;
    }

    // Must stay declared before usb_: members are initialized in declaration order, and usb_ is
    // built from this device's path.
    SimulatedDevice device_;
    const std::string usb_ = device_ / "mnt/usb";
    // 300 * 1024 + 123 = 307323 bytes, the number written out in the expected nandwrite line and
    // in the GoodImage message. Prepare builds its image with the same size and pattern, so a
    // change here must be made there too.
    const std::vector<uint8_t> kernel_ = PatternBytes(300 * 1024 + 123, 3);
    const std::vector<uint8_t> program_ = PatternBytes(1024 * 1024 + 777, 4);
};

TEST_F(Direct, LocalKernelIsWrittenInSingleImageMode) {
    WriteBytes(usb_ + "/uImage", kernel_);
    RunResult r = device_.Update({"-local", usb_, "uImage", "-d"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HoldsImage(device_, "mtd4", kernel_));
    EXPECT_TRUE(HoldsImage(device_, "mtd5", {}));
    const std::string events = device_.Events();
    // The system's busybox erases; no /tmp/busybox is involved in this mode.
    EXPECT_NE(events.find("busybox flash_eraseall " + (device_ / "dev/mtd4")), std::string::npos) << events;
    // The -m path is the file in the USB folder itself: an image from a folder without blanks is
    // written from where it lies. The -l value is the image's exact length, not rounded up.
    EXPECT_NE(events.find("nandwrite -p " + (device_ / "dev/mtd4") + " -g 0 -l 307323 -m " + usb_ + "/uImage"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("killall daemon core"), std::string::npos);
    // Comparing the whole list fixes the order as well and rules out further values: a successful
    // direct update stops at 40 and never publishes 100.
    EXPECT_EQ(device_.Progress(), (std::vector<int>{5, 10, 40}));
    EXPECT_TRUE(r.out.ends_with("Update success. System reboot now...")) << r.out;
    EXPECT_FALSE(fs::exists(device_ / "tmp/busybox"));
}

TEST_F(Direct, AllSelectsTheKernelOnly) {
    WriteBytes(usb_ + "/uImage", kernel_);
    // The program image is there to be picked up, so the empty mtd5 below shows that "all" passed
    // it over, not that the file was missing.
    WriteBytes(usb_ + "/program.img", program_);
    RunResult r = device_.Update({"-local", usb_, "all", "-d", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HoldsImage(device_, "mtd4", kernel_));
    EXPECT_TRUE(HoldsImage(device_, "mtd5", {}));
}

// The flash tools split their line at blanks: such a folder's image is copied to /tmp first.
TEST_F(Direct, FolderWithABlankIsCopiedFirst) {
    WriteBytes(usb_ + "/fw 2024/uImage", kernel_);
    RunResult r = device_.Update({"-local", usb_ + "/fw 2024", "uImage", "-d", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HoldsImage(device_, "mtd4", kernel_));
    EXPECT_TRUE(ReadBytes(device_ / "tmp/uImage") == kernel_);
}

TEST_F(Direct, TftpProgramFromAPath) {
    TempDir served("td");
    // The server's root is the parent of img, so the file is found only if the folder given with
    // -path becomes part of the requested name.
    WriteBytes(served / "img/program.img", program_);
    TftpServer server("127.0.0.75", served.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device_.Update({"-tftp", "127.0.0.75", "program", "-path", "/img", "-d", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(ReadBytes(device_ / "tmp/program.img") == program_);
    EXPECT_TRUE(HoldsImage(device_, "mtd5", program_));
    EXPECT_TRUE(HoldsImage(device_, "mtd4", {}));
    const std::string log = ReadFileText(device_ / "var/log/update.log");
    EXPECT_NE(log.find("loading cmd: tftp -g -r /img/program.img -l " + (device_ / "tmp/program.img") +
                       " 127.0.0.75 -b 8192\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("loading done!\n"), std::string::npos);
}

TEST_F(Direct, FtpKernelWithAccount) {
    TempDir served("fd");
    WriteBytes(served / "uImage", kernel_);
    // The blank and the single quotes would split or end a carelessly quoted argument, so a
    // completed fetch shows that the password arrived whole.
    const std::string password = "s3cret 'pw'";
    FtpServer server("127.0.0.78", served.path(), "installer", password);
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r =
        device_.Update({"-ftp", "127.0.0.78", "-u", "installer", "-p", password, "uImage", "-d", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HoldsImage(device_, "mtd4", kernel_));
    const std::string log = ReadFileText(device_ / "var/log/update.log");
    EXPECT_NE(log.find("loading cmd: ftpget -u installer -p '******' 127.0.0.78 " + (device_ / "tmp/uImage") +
                       " uImage\n"),
              std::string::npos)
        << log;
    // Searches for the part before the blank and the quotes, so a leak is found however the rest
    // might have been quoted, and in the whole log, not just in the command line checked above.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(Direct, FetchThatFailsTwiceGoesOnAfterTwoPauses) {
    WriteBytes(device_ / "srv/program.img", program_);
    FakeTftp(2, device_ / "srv/program.img");
    // A pause of one second is a quarter of a second here.
    RunResult r = device_.Update({"-tftp", "127.0.0.76", "program", "-d", "-wait"}, {"UPDATE_SIM_SPEEDUP=4"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<double> calls = TftpCalls();
    // Has to be an ASSERT: the lines below index three entries.
    ASSERT_EQ(calls.size(), 3U);
    // One second at speedup 4 is 0.25 s; the bound of 0.2 leaves some slack. There is no upper
    // bound, since a busy machine may stretch the gap.
    EXPECT_GE(calls[1] - calls[0], 0.2);
    EXPECT_GE(calls[2] - calls[1], 0.2);
    EXPECT_TRUE(HoldsImage(device_, "mtd5", program_));
}

// The pause follows every failed fetch, the last one too: the reboot line (its first
// "sleep" here only notes the time) starts a pause after the third attempt.
TEST_F(Direct, EveryFailedFetchIsFollowedByItsPause) {
    // With failures = 3 the three expected calls see 1, 2 and 3 lines, none greater than 3, so the
    // copy is never reached and the image path need not exist.
    FakeTftp(3, "/nonexistent");
    const std::string sleeps = device_ / "sim/sleep.calls";
    // Removed before the new file is written, as in FakeTftp, so that a link here is replaced and
    // its target stays untouched.
    fs::remove(device_ / "bin/sleep");
    WriteFileText(device_ / "bin/sleep", "#!/bin/sh\ndate +%s.%N >> " + sleeps + "\n");
    fs::permissions(device_ / "bin/sleep", fs::perms::owner_all, fs::perm_options::add);
    RunResult r = device_.Update({"-tftp", "127.0.0.76", "program", "-d"}, {"UPDATE_SIM_SPEEDUP=4"});
    ASSERT_EQ(r.status, 255) << r.out << r.err;
    const std::vector<double> calls = TftpCalls();
    ASSERT_EQ(calls.size(), 3U);
    // Later sleeps append further lines; only the first one marks where the reboot line starts.
    const std::string firstSleep = ReadFileText(sleeps).substr(0, ReadFileText(sleeps).find('\n'));
    ASSERT_FALSE(firstSleep.empty()) << r.out;
    EXPECT_GE(calls[1] - calls[0], 0.2);
    EXPECT_GE(calls[2] - calls[1], 0.2);
    EXPECT_GE(std::stod(firstSleep) - calls[2], 0.2);
}

// Puts the device in the state a case names before the run: "" leaves an empty image
// folder, the other words say what is there or what is missing.
void Prepare(const SimulatedDevice& device, const std::string& usb, const std::string& what) {
    const std::vector<uint8_t> image = PatternBytes(300 * 1024 + 123, 3);
    // Made for every word, so that with "" the image is what is missing, not its folder. A word no
    // branch below knows also ends up as this empty folder, so a new state needs its own branch.
    fs::create_directories(usb);
    if (what == "empty") {
        WriteBytes(usb + "/uImage", {});
    } else if (what == "directory") {
        fs::create_directories(usb + "/uImage");
    } else if (what == "image") {
        WriteBytes(usb + "/uImage", image);
    } else if (what == "too-big") {
        // 3 MiB for the 2 MiB kernel partition: nandwrite would run out of room after the erase.
        WriteBytes(usb + "/uImage", PatternBytes(3 * 1024 * 1024, 5));
    } else if (what == "no-nandwrite" || what == "nandwrite-not-executable" || what == "no-busybox") {
        WriteBytes(usb + "/uImage", image);
        const std::string program = device / (what == "no-busybox" ? "bin/busybox" : "usr/sbin/nandwrite");
        if (what == "nandwrite-not-executable") {
            // Replaces the whole mode with 0644. The program still exists but nobody may execute
            // it, which gives "Permission denied" where the removed file gives "No such file or
            // directory".
            fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
        } else {
            fs::remove(program);
        }
    } else if (what == "fifo-node" || what == "directory-node") {
        WriteBytes(usb + "/uImage", image);
        // The node has to go first: mkfifo fails on a path that already exists.
        fs::remove(device / "dev/mtd4");
        if (what == "fifo-node") {
            // ASSERT macros return from the function they stand in without a value, so Prepare has
            // to stay void.
            ASSERT_EQ(mkfifo((device / "dev/mtd4").c_str(), 0644), 0);
        } else {
            fs::create_directories(device / "dev/mtd4");
        }
    }
}

// "{usb}" and "{root}" in a case's words and messages stand for the image folder and the
// device root.
std::string Placed(std::string text, const SimulatedDevice& device, const std::string& usb) {
    // The first pair is spelled out because the list's element type is deduced from it; the second
    // can then be plain braces.
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"{usb}", usb}, {"{root}", device.path()}}) {
        // Searches from the start again after each replacement, until the token is gone. A value
        // must therefore never contain its own token, or the loop would not end.
        for (size_t at; (at = text.find(token)) != std::string::npos;) {
            text.replace(at, token.size(), value);
        }
    }
    return text;
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> words;
    const char* prepare;  // a word of Prepare, or "failing-tftp"
    // The complete text directly before "load or update failed!", with its line end; the test
    // appends that last line itself.
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase; failures then show the case's name instead of raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Takes its parameter through WithParamInterface, not TestWithParam, because Direct already
// derives from ::testing::Test.
class DirectRefusal : public Direct, public ::testing::WithParamInterface<RefusalCase> {};

// Nothing is erased, the run says why and ends with the reboot line.
TEST_P(DirectRefusal, ErasesNothing) {
    const RefusalCase& c = GetParam();
    // Handled here and not in Prepare because it needs the fixture's FakeTftp. The conversion to
    // std::string makes this a comparison of text, not of pointers.
    if (std::string(c.prepare) == "failing-tftp") {
        FakeTftp(3, "/nonexistent");
    } else {
        Prepare(device_, usb_, c.prepare);
    }
    std::vector<std::string> words;
    for (const std::string& word : c.words) {
        words.push_back(Placed(word, device_, usb_));
    }
    RunResult r = device_.Update(words, kFast);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    // The added line end lets a match on the very first line count too. Only a line that starts
    // with these words is refused: FolderNameWithALineEnd prints them mid-line, after an escaped
    // line end, and passes.
    EXPECT_EQ(("\n" + r.out).find("\nupdate all success!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Placed(c.message, device_, usb_) + "load or update failed!\n"), std::string::npos) << r.out;
    const std::string events = device_.Events();
    EXPECT_EQ(events.find("flash_eraseall"), std::string::npos) << events;
    EXPECT_EQ(events.find("nandwrite"), std::string::npos) << events;
    EXPECT_NE(events.find("reboot"), std::string::npos) << events;
    EXPECT_FALSE(fs::exists(device_ / "tmp/update_rate.log"));  // cleaned before the reboot line
    // The node cases replace mtd4 by a FIFO or a folder: opening a FIFO without a writer would
    // block, and a folder has no bytes to compare.
    if (fs::is_regular_file(device_ / "dev/mtd4")) {
        EXPECT_TRUE(HoldsImage(device_, "mtd4", {}));
    }
}

// Shared by the cases where the program is gone. They wrap the text before it in std::string
// because two character arrays cannot be joined with +.
const char kNotRun[] = " cannot be run (No such file or directory), nothing erased or written\n";

// The sizes in the messages follow from Prepare: 3 * 1024 * 1024 = 3145728 bytes of image against
// 2 * 1024 * 1024 = 2097152 bytes of partition. Each name becomes part of a test name, so it must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectRefusal,
    ::testing::Values(
        RefusalCase{"Config", {"-local", "{usb}", "config", "-d"}, "",
                    "not support this type, please check you param!\n"},
        RefusalCase{"TvConfig", {"-local", "{usb}", "tvconfig", "-d"}, "",
                    "not support this type, please check you param!\n"},
        RefusalCase{"MissingImage", {"-local", "{usb}", "uImage", "-d"}, "",
                    "image file {usb}/uImage can not be read: No such file or directory\n"},
        RefusalCase{"EmptyImage", {"-local", "{usb}", "uImage", "-d"}, "empty", "image file {usb}/uImage is empty\n"},
        RefusalCase{"ImageIsAFolder", {"-local", "{usb}", "uImage", "-d"}, "directory",
                    "image file {usb}/uImage is not a regular file\n"},
        RefusalCase{"FetchFailsThreeTimes", {"-tftp", "127.0.0.77", "uImage", "-d"}, "failing-tftp",
                    "load image file failed! please try again!\n"},
        // The folder is outside text: a line end in it never starts a line of its own.
        RefusalCase{"FolderNameWithALineEnd", {"-local", "{usb}/x\nupdate all success!", "uImage", "-d"}, "",
                    "image file {usb}/x\\nupdate all success!/uImage can not be read: No such file or directory\n"},
        RefusalCase{"ImageLargerThanThePartition", {"-local", "{usb}", "uImage", "-d"}, "too-big",
                    "image of 3145728 bytes does not fit {root}/dev/mtd4 (2097152 bytes in good blocks): nothing "
                    "erased or written\n"},
        RefusalCase{"NandwriteMissing", {"-local", "{usb}", "uImage", "-d"}, "no-nandwrite",
                    std::string("nandwrite program {root}/usr/sbin/nandwrite") + kNotRun},
        RefusalCase{"NandwriteNotExecutable", {"-local", "{usb}", "uImage", "-d"}, "nandwrite-not-executable",
                    "nandwrite program {root}/usr/sbin/nandwrite cannot be run (Permission denied), nothing erased "
                    "or written\n"},
        RefusalCase{"SystemBusyboxMissing", {"-local", "{usb}", "uImage", "-d"}, "no-busybox",
                    std::string("flash_eraseall program {root}/bin/busybox") + kNotRun},
        RefusalCase{"FlashNodeIsAFifo", {"-local", "{usb}", "uImage", "-d"}, "fifo-node",
                    "{root}/dev/mtd4 is not a flash device: nothing erased or written\n"},
        RefusalCase{"FlashNodeIsAFolder", {"-local", "{usb}", "uImage", "-d"}, "directory-node",
                    "{root}/dev/mtd4 is not a flash device: nothing erased or written\n"}),
    [](const auto& test) { return std::string(test.param.name); });

struct CheckCase {
    const char* name;
    const char* prepare;  // a word of Prepare
    int status;
    std::string message;  // the run's verdict
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class DirectCheck : public Direct, public ::testing::WithParamInterface<CheckCase> {};

// "-d -check" judges the image as the update would and changes nothing: the application
// keeps running, no progress is published, no partition is touched, the device is never
// rebooted, whatever the verdict.
TEST_P(DirectCheck, ChangesNothing) {
    const CheckCase& c = GetParam();
    Prepare(device_, usb_, c.prepare);
    // Fills the partition to its full size with a pattern. On a blank partition an erase would go
    // unnoticed; here a single changed byte fails the comparison at the end.
    const std::vector<uint8_t> old = PatternBytes(ReadBytes(device_ / "dev/mtd4").size(), 9);
    WriteBytes(device_ / "dev/mtd4", old);
    RunResult r = device_.Update({"-local", usb_, "uImage", "-d", "-check"}, kFast);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Looks for the message anywhere in the output, so a case may give only part of it, as
    // MissingImage does without the closing failure line.
    EXPECT_NE(r.out.find(Placed(c.message, device_, usb_)), std::string::npos) << r.out;
    const std::string events = device_.Events();
    for (const char* never : {"killall", "flash_eraseall", "nandwrite", "reboot"}) {
        EXPECT_EQ(events.find(never), std::string::npos) << never << " recorded:\n" << events;
    }
    EXPECT_EQ(device_.Reboots(), 0);
    EXPECT_EQ(device_.Progress(), std::vector<int>{});
    EXPECT_TRUE(ReadBytes(device_ / "dev/mtd4") == old);
}

// Only GoodImage ends with 0. The others expect the same 255 and the same reasons as their
// counterparts in DirectRefusal, so the check and the real run have to agree.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectCheck,
    ::testing::Values(CheckCase{"GoodImage", "image", 0,
                                "image file {usb}/uImage (307323 bytes) fits {root}/dev/mtd4: checked, nothing erased "
                                "or written\n"},
                      CheckCase{"ImageLargerThanThePartition", "too-big", 255,
                                "image of 3145728 bytes does not fit {root}/dev/mtd4 (2097152 bytes in good blocks): "
                                "nothing erased or written\nload or update failed!\n"},
                      CheckCase{"NandwriteMissing", "no-nandwrite", 255,
                                std::string("nandwrite program {root}/usr/sbin/nandwrite") + kNotRun +
                                    "load or update failed!\n"},
                      CheckCase{"MissingImage", "", 255,
                                "image file {usb}/uImage can not be read: No such file or directory\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
