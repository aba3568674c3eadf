// Boot loader updates: the relaunched program asks the operator on the terminal, and on
// the platform family the boot environment is resealed before any image is written.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "support/bootenv_reader.h"
#include "support/packages.h"
#include "support/simulated_device.h"

namespace {


// Runs boot loader updates under a pseudo-terminal, types an answer at the confirmation prompt and
// checks what reached the flash. RunOnTerminal plays the operator and collects the output; the
// Answer tests vary the keys, and the BootEnvironment tests confirm with y and compare the
// environment partitions with a copy read before the run. StartsWith compares only the length of
// the image, since a partition may be longer. The size test comes first so that std::equal cannot
// read past a shorter flash.
bool StartsWith(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image) {
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

// Runs argv with a pseudo-terminal as its terminal; types keys once the prompt shows.
RunResult RunOnTerminal(const std::vector<std::string>& argv, const std::string& keys) {
    RunResult result;
    int master = -1;
    // The child gets the terminal as its standard input, output and error, so both output streams
    // arrive mixed in result.out. result.err is filled only when the fork itself fails.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        result.err = std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        // Set in the child alone, so the environment of the test process stays as it is.
        setenv("UPDATE_SIM_SPEEDUP", "20", 1);
        std::vector<char*> args;
        for (const std::string& word : argv) {
            args.push_back(const_cast<char*>(word.c_str()));
        }
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path. The pointers in args refer to the
        // caller's strings, which live until the new program replaces this one.
        execv(args[0], args.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffered output that the
        // child inherited from the test process.
        _exit(127);
    }
    // The prompt stays in the collected output, so without this flag the keys would be typed again
    // after each later read.
    bool typed = false;
    char buffer[4096];
    for (;;) {
        struct pollfd fd = {master, POLLIN, 0};
        // The minute counts from the last output, not from the start, so a long run that keeps
        // printing is not cut off.
        int ready = poll(&fd, 1, 60000);
        if (ready <= 0) {
            break;  // a hung run fails the test below
        }
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO: the terminal's last user has gone
        }
        result.out.append(buffer, static_cast<size_t>(n));
        // Searches everything read so far, because one read may end in the middle of the prompt.
        if (!typed && result.out.find("please confirm (y/n):") != std::string::npos) {
            typed = true;
            // The prompt comes before the terminal is switched to raw mode, which flushes
            // pending input: type only once the switch has happened, as a person would.
            for (int wait = 0; wait < 2000; ++wait) {
                struct termios mode {};
                if (tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) == 0) {
                    break;
                }
                // At most 2000 waits of 5 ms, about 10 seconds; after that the keys are typed
                // whatever the mode.
                usleep(5000);
            }
            ssize_t written = write(master, keys.data(), keys.size());
            (void)written;
        }
    }
    // Closed before waiting: a child still using the terminal then gets a hangup signal, which by
    // default ends it, so that waitpid does not wait for a hung run.
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported the way a shell does it, for example 128 + 9 = 137 for
    // SIGKILL, so it cannot pass for success.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

struct AnswerCase {
    const char* name;
    // The bytes as typed. Enter is \r, since raw mode does not turn it into a newline.
    std::string keys;
    bool confirms;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, DecidesTheBootLoaderWrite) {
    SimulatedDevice device;
    const TestImages images = MakeTestImages();
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, images);
    RunResult r = RunOnTerminal({DEVSIM_BIN, "run", device.path(), "--", UPDATE_BIN, "-local", dir, "u-boot", "-wait"},
                                GetParam().keys);
    // Asked once, by the relaunched program only: the first run carries the update bit.
    size_t first = r.out.find("warning: it will be a risk to update u-boot!");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("warning: it will be a risk to update u-boot!", first + 1), std::string::npos);
    EXPECT_NE(r.out.find("\r\nplease make sure the device will not be powered off or rebooted while updating!"),
              std::string::npos);
    if (GetParam().confirms) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(StartsWith(ReadBytes(device / "dev/mtd1"), images.uboot));
        EXPECT_NE(r.out.find("update uboot success!"), std::string::npos) << r.out;
    } else {
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("user quit updating u-boot.bin!"), std::string::npos) << r.out;
        EXPECT_FALSE(StartsWith(ReadBytes(device / "dev/mtd1"), images.uboot));
    }
    EXPECT_EQ(ReadFileText(device / "sim/events.log").find("nandwrite_mboot") != std::string::npos,
              GetParam().confirms);
}

// Only a lower-case y or yes confirms. In "y\bes" the backspace takes back the y, which leaves
// "es" and declines; in "y\x1b[Aes" the three bytes of the arrow key are dropped, which leaves
// "yes" and confirms.
INSTANTIATE_TEST_SUITE_P(Keys, Answer,
                         ::testing::Values(AnswerCase{"y", "y\r", true}, AnswerCase{"yes", "yes\r", true},
                                           AnswerCase{"capital_Y", "Y\r", false},
                                           AnswerCase{"empty", "\r", false},
                                           AnswerCase{"backspace_gives_es", "y\bes\r", false},
                                           AnswerCase{"arrow_key_dropped", "y\x1b[Aes\r", true},
                                           AnswerCase{"no", "n\r", false}),
                         [](const ::testing::TestParamInfo<AnswerCase>& test) { return std::string(test.param.name); });

TEST(Answer, ClosedInputDeclines) {
    SimulatedDevice device;
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, MakeTestImages());
    RunResult r = device.Update({"-local", dir, "u-boot", "-wait"}, {"UPDATE_SIM_SPEEDUP=20"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("user quit updating u-boot.bin!"), std::string::npos) << r.out;
}

TEST(BootEnvironment, PlatformDeviceIsResealedForTheNewBootLoader) {
    SimulatedDevice device({"--compact", "--inner", "ZRQTW724M118K06.0001", "--uboot-rev", "U-57"});
    const std::string dir = device / "tmp/pkg";
    TestPackage package;
    package.pub = "B1A22P15";  // brings the boot loader with the 128 KiB environment
    const TestImages images = MakeTestImages();
    WriteTestPackage(dir, images, package);
    const std::vector<uint8_t> before = ReadBytes(device / "dev/mtd2");
    RunResult r = RunOnTerminal({DEVSIM_BIN, "run", device.path(), "--", UPDATE_BIN, "-local", dir, "u-boot", "-wait"},
                                "y\r");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Local need to update env"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nsuccess to update envcrc bakenvcrc. "), std::string::npos) << r.out;
    for (const char* node : {"dev/mtd2", "dev/mtd7"}) {
        const std::vector<uint8_t> copy = ReadBytes(device / node);
        BootEnvCopy env = BOOTENV_Read(copy, 0x20000);
        EXPECT_TRUE(env.valid) << node;
        EXPECT_EQ(env.variables, BOOTENV_Read(before, 0x80000).variables) << node;
    }
    EXPECT_TRUE(StartsWith(ReadBytes(device / "dev/mtd1"), images.uboot));
}

// A device of the family that reseals, with a package whose boot loader reads the 128 KiB
// environment in ROOT/tmp/pkg; the u-boot update of it, confirmed.
class Resealing : public ::testing::Test {
protected:
    void SetUp() override {
        TestPackage package;
        package.pub = "B1A22P15";
        WriteTestPackage(device / "tmp/pkg", MakeTestImages(), package);
    }
    RunResult UpdateBootLoader() const {
        return RunOnTerminal(
            {DEVSIM_BIN, "run", device.path(), "--", UPDATE_BIN, "-local", device / "tmp/pkg", "u-boot", "-wait"},
            "y\r");
    }
    SimulatedDevice device{{"--compact", "--inner", "ZRQTW724M118K06.0001", "--uboot-rev", "U-57"}};
};

// Only the run that writes the boot loader (the package's own update program here) reseals,
// and each copy once: the backup before the boot loader is written, the primary after it.
TEST_F(Resealing, OnceAroundTheBootLoaderWrite) {
    RunResult r = UpdateBootLoader();
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> erases;
    std::istringstream log(ReadFileText(device / "sim/mtd.log"));
    for (std::string line; std::getline(log, line);) {
        for (const char* node : {"mtd1 ", "mtd2 ", "mtd7 "}) {
            // Each copy is one erase request; the boot loader's partition is erased block by block.
            if (line.find(node) != std::string::npos && line.find("MEMERASE") != std::string::npos &&
                (erases.empty() || erases.back() != node || std::string(node) != "mtd1 ")) {
                erases.push_back(node);
            }
        }
    }
    EXPECT_EQ(erases, (std::vector<std::string>{"mtd7 ", "mtd1 ", "mtd2 "})) << ReadFileText(device / "sim/mtd.log");
}

// Neither copy sound (a byte flipped in each): nothing is sealed, the copies stay as they
// are (the boot loader uses its built-in environment) and the update fails before any write.
TEST_F(Resealing, NeverWhenNeitherCopyIsSound) {
    std::map<std::string, std::vector<uint8_t>> before;
    for (const char* node : {"dev/mtd1", "dev/mtd2", "dev/mtd7"}) {
        std::vector<uint8_t> bytes = ReadBytes(device / node);
        if (std::string(node) != "dev/mtd1") {
            bytes[100] ^= 0xFF;
            WriteBytes(device / node, bytes);
        }
        before[node] = bytes;
    }
    RunResult r = UpdateBootLoader();
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("neither Env nor BakEnv has a valid CRC: nothing resealed, the boot loader uses its built-in "
                         "environment"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("failed to update back env iRet -1."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("update uboot success!"), std::string::npos) << r.out;
    for (const auto& [node, bytes] : before) {
        EXPECT_EQ(ReadBytes(device / node), bytes) << node;
    }
    EXPECT_NE(ReadFileText(device / "var/log/update.log").find("neither Env nor BakEnv has a valid CRC"),
              std::string::npos);
}

TEST(BootEnvironment, OtherDevicesAreLeftAlone) {
    SimulatedDevice device;
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, MakeTestImages());
    const std::vector<uint8_t> before = ReadBytes(device / "dev/mtd2");
    RunResult r = RunOnTerminal({DEVSIM_BIN, "run", device.path(), "--", UPDATE_BIN, "-local", dir, "u-boot", "-wait"},
                                "y\r");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nno need to update envcrc bakenvcrc. "), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(device / "dev/mtd2"), before);
}

}  // namespace
