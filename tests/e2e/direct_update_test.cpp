// The debug mode ("-d"): one raw image written directly to its partition by the image
// writer's single-image mode, on a simulated device.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/devroot.h"
#include "support/servers.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=1000"};

class Direct : public ::testing::Test {
protected:
    // A device tftp that fails its first `failures` calls, then copies `image` to its -l file.
    void FakeTftp(int failures, const std::string& image) const {
        const std::string calls = device_ / "sim/tftp.calls";
        // The device's tftp is a link to the system's busybox: replace the link, never write through it.
        fs::remove(device_ / "bin/tftp");
        WriteFileText(device_ / "bin/tftp",
                      "#!/bin/sh\n"
                      "date +%s.%N >> " + calls + "\n"
                      "[ $(wc -l < " + calls + ") -gt " + std::to_string(failures) + " ] || exit 1\n"
                      "while [ $# -gt 0 ]; do [ \"$1\" = -l ] && local=$2; shift; done\n"
                      "cp " + image + " \"$local\"\n");
        fs::permissions(device_ / "bin/tftp", fs::perms::owner_all, fs::perm_options::add);
    }
    std::vector<double> TftpCalls() const {
        std::vector<double> times;
        std::istringstream lines(ReadFileText(device_ / "sim/tftp.calls"));
        for (std::string line; std::getline(lines, line);) {
            times.push_back(std::stod(line));
        }
        return times;
    }

    DevRoot device_;
    const std::string usb_ = device_ / "mnt/usb";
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
    EXPECT_NE(events.find("nandwrite -p " + (device_ / "dev/mtd4") + " -g 0 -l 307323 -m " + usb_ + "/uImage"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("killall daemon core"), std::string::npos);
    EXPECT_EQ(device_.Progress(), (std::vector<int>{5, 10, 40}));
    EXPECT_TRUE(r.out.ends_with("Update success. System reboot now...")) << r.out;
    EXPECT_FALSE(fs::exists(device_ / "tmp/busybox"));
}

TEST_F(Direct, AllSelectsTheKernelOnly) {
    WriteBytes(usb_ + "/uImage", kernel_);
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
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(Direct, FetchThatFailsTwiceGoesOnAfterTwoPauses) {
    WriteBytes(device_ / "srv/program.img", program_);
    FakeTftp(2, device_ / "srv/program.img");
    // A pause of one second is a quarter of a second here.
    RunResult r = device_.Update({"-tftp", "127.0.0.76", "program", "-d", "-wait"}, {"UPDATE_SIM_SPEEDUP=4"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<double> calls = TftpCalls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_GE(calls[1] - calls[0], 0.2);
    EXPECT_GE(calls[2] - calls[1], 0.2);
    EXPECT_TRUE(HoldsImage(device_, "mtd5", program_));
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> words;  // "{usb}" stands for the image folder
    const char* prepare;             // "" | "empty" | "directory" | "failing-tftp"
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DirectRefusal : public Direct, public ::testing::WithParamInterface<RefusalCase> {};

// Nothing is erased, the run says why and ends with the reboot line.
TEST_P(DirectRefusal, ErasesNothing) {
    const RefusalCase& c = GetParam();
    const std::string prepare = c.prepare;
    if (prepare == "empty") {
        WriteBytes(usb_ + "/uImage", {});
    } else if (prepare == "directory") {
        fs::create_directories(usb_ + "/uImage");
    } else if (prepare == "failing-tftp") {
        FakeTftp(3, "/nonexistent");
    } else {
        fs::create_directories(usb_);
    }
    std::vector<std::string> words = c.words;
    for (std::string& word : words) {
        if (word == "{usb}") {
            word = usb_;
        }
    }
    RunResult r = device_.Update(words, kFast);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    std::string message = c.message;
    if (size_t at = message.find("{usb}"); at != std::string::npos) {
        message.replace(at, 5, usb_);
    }
    EXPECT_NE(r.out.find(message + "load or update failed!\n"), std::string::npos) << r.out;
    const std::string events = device_.Events();
    EXPECT_EQ(events.find("flash_eraseall"), std::string::npos) << events;
    EXPECT_EQ(events.find("nandwrite"), std::string::npos) << events;
    EXPECT_NE(events.find("reboot"), std::string::npos) << events;
    EXPECT_FALSE(fs::exists(device_ / "tmp/update_rate.log"));  // cleaned before the reboot line
}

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
                    "load image file failed! please try again!\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
