// Counting the running updaters, as the single-instance rule does.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/platform_root.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "update/single_instance.h"

namespace {

// pidof matches a program by its base name: a second update started as ./update or
// /usr/bin/update must count the first one too.
TEST(CountPid, CountsByTheBaseNameWhateverPathStartedIt) {
    TempDir device{"dv"};
    std::filesystem::create_directories(device / "bin");
    std::filesystem::create_directories(device / "tmp");
    ScopedPlatformRoot sysroot(device.path());
    const std::string name = "cnt" + std::to_string(getpid());
    const std::string program = device / ("bin/" + name);
    std::filesystem::copy_file("/bin/sleep", program);
    chmod(program.c_str(), 0755);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    for (int wait = 0; wait < 200 && FUNC_CountPid(program.c_str()) != 1; ++wait) {
        usleep(10000);
    }
    for (const std::string& path : {program, "./" + name, "/usr/bin/" + name, name}) {
        EXPECT_EQ(FUNC_CountPid(path.c_str()), 1) << path;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// The update lock, whatever stands at its name beforehand: taken by the update alone, in a
// file no one else can open, and never lent to the programs the update starts.
class UpdateLock : public ::testing::Test {
protected:
    TempDir device{"dv"};
    ScopedPlatformRoot sysroot{device.path()};
    std::string lock = device / "tmp/update.lock";

    void SetUp() override {
        std::filesystem::create_directories(device / "tmp");
        unsetenv("UPDATE_LOCK_FD");
    }
    void TearDown() override { unsetenv("UPDATE_LOCK_FD"); }

    // The lock held by another open file of this process, as another update would hold it.
    UniqueFd HoldElsewhere() {
        UniqueFd other(open(lock.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(other.valid()) << std::strerror(errno);
        EXPECT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
        return other;
    }
};

struct Planted {
    const char* name;
    std::function<void(const std::string& lock)> plant;
};

void PrintTo(const Planted& row, std::ostream* os) { *os << row.name; }

class LockName : public UpdateLock, public ::testing::WithParamInterface<Planted> {};

// Something else at the name never keeps updates out: it is replaced by a lock file of the
// update's own (mode 0600, one name), and a link's target is left alone.
TEST_P(LockName, IsRepairedAndTaken) {
    GetParam().plant(lock);
    const std::string target = device / "tmp/target";
    EXPECT_EQ(UPDATE_HoldUpdateLock(), UPDATE_LOCK_HELD);
    struct stat status {};
    ASSERT_EQ(lstat(lock.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_nlink, 1u);
    if (std::filesystem::exists(target)) {
        EXPECT_EQ(ReadFileText(target), "keep");
    }
    // The lock is held: another open file of the name cannot take it.
    UniqueFd other(open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other.valid());
    EXPECT_NE(flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Update, LockName,
    ::testing::Values(
        Planted{"Nothing", [](const std::string&) {}},
        Planted{"Fifo", [](const std::string& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
        Planted{"Folder",
                [](const std::string& lock) {
                    std::filesystem::create_directories(lock + "/inner");
                    WriteFileText(lock + "/inner/file", "x");
                }},
        Planted{"LinkElsewhere",
                [](const std::string& lock) {
                    const std::string target = std::filesystem::path(lock).parent_path() / "target";
                    WriteFileText(target, "keep");
                    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
                }},
        Planted{"FileOfAnotherUser",
                [](const std::string& lock) {
                    WriteFileText(lock, "");
                    chmod(lock.c_str(), 0600);
                    if (chown(lock.c_str(), 65534, 65534) != 0) {
                        GTEST_SKIP() << "cannot give a file away here";
                    }
                }},
        // Any user who can open a file for reading can lock it.
        Planted{"FileOthersCanRead", [](const std::string& lock) {
                    WriteFileText(lock, "");
                    chmod(lock.c_str(), 0644);
                }},
        Planted{"SecondName", [](const std::string& lock) {
                    WriteFileText(lock, "");
                    chmod(lock.c_str(), 0600);
                    ASSERT_EQ(link(lock.c_str(), (lock + ".other").c_str()), 0);
                }}),
    [](const auto& test) { return std::string(test.param.name); });

// A file of another user, locked by that user, is no update: it never freezes updates.
TEST_F(UpdateLock, AFileAnotherUserHoldsLockedIsNoUpdate) {
    WriteFileText(lock, "");
    chmod(lock.c_str(), 0644);
    UniqueFd theirs = HoldElsewhere();
    if (chown(lock.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "cannot give a file away here";
    }
    EXPECT_EQ(UPDATE_HoldUpdateLock(), UPDATE_LOCK_HELD);
}

TEST_F(UpdateLock, AnotherUpdateHoldingItIsBusy) {
    WriteFileText(lock, "");
    chmod(lock.c_str(), 0600);
    UniqueFd other = HoldElsewhere();
    EXPECT_EQ(UPDATE_HoldUpdateLock(), UPDATE_LOCK_BUSY);
    ASSERT_EQ(flock(other.get(), LOCK_UN), 0);
    EXPECT_EQ(UPDATE_HoldUpdateLock(), UPDATE_LOCK_HELD);
}

// The descriptor handed to a relaunched copy is taken only when the variable is a plain
// number and the descriptor is the lock file itself.
TEST_F(UpdateLock, AHandedDescriptorIsTakenOnlyWhenItIsTheLockItself) {
    WriteFileText(lock, "");
    chmod(lock.c_str(), 0600);
    UniqueFd held = HoldElsewhere();
    UniqueFd beside(open((device / "tmp/beside").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(beside.valid());
    struct Case {
        std::string value;
        UPDATE_LOCK_E expected;
    };
    const std::string fd = std::to_string(held.get());
    for (const Case& c : {Case{fd + "x", UPDATE_LOCK_BUSY}, Case{" " + fd, UPDATE_LOCK_BUSY},
                          Case{"+" + fd, UPDATE_LOCK_BUSY}, Case{std::to_string(beside.get()), UPDATE_LOCK_BUSY},
                          Case{fd, UPDATE_LOCK_HELD}}) {
        setenv("UPDATE_LOCK_FD", c.value.c_str(), 1);
        EXPECT_EQ(UPDATE_HoldUpdateLock(), c.expected) << "UPDATE_LOCK_FD=" << c.value;
    }
}

// Held close-on-exec: only the move into RAM and the relaunched copy are handed it.
TEST_F(UpdateLock, IsLentOnlyWhenAskedFor) {
    ASSERT_EQ(UPDATE_HoldUpdateLock(), UPDATE_LOCK_HELD);
    const int fd = std::atoi(std::getenv("UPDATE_LOCK_FD"));
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    UPDATE_ShareUpdateLock(true);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    UPDATE_ShareUpdateLock(false);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

// A name that cannot be made into a lock file (here a mount point in its place) stops the
// update with a line that says why.
TEST_F(UpdateLock, ALockThatCannotBeTakenSaysWhy) {
    ScopedMount busy(lock, "size=64k,mode=0755");
    if (!busy.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << busy.error();
    }
    StdoutCapture out;
    EXPECT_EQ(UPDATE_HoldUpdateLock(), UPDATE_LOCK_FAILED);
    EXPECT_NE(out.Take().find("update lock " + lock + " cannot be taken: "), std::string::npos);
}

}  // namespace
