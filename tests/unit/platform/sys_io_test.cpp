// Whole transfers: every piece gathered, a signal's interruption retried, the end of a file
// and an error told apart.
#include "platform/sys_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

// Owns both ends, fds[0] for reading and fds[1] for writing. A test that closes an end itself must
// set it to -1, or the destructor closes that number again.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

// Returns void because ASSERT_EQ needs it; a failed assertion leaves just this function, not the
// test.
void WriteLater(int fd, std::string text, int afterMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// About 20 ms apart, 3 and then 4 bytes arrive. A single read would return the first 3, so the
// call must go on until it has 7.
TEST(ReadFull, GathersThePiecesOfASlowSource) {
    Pipe p;
    std::thread writer([&] {
        WriteLater(p.fds[1], "abc", 20);
        WriteLater(p.fds[1], "defg", 20);
    });
    // One byte more than is read, so the zero at the end terminates the string.
    char buffer[8] = {};
    const SYS_TRANSFER_S got = SYS_ReadFull(p.fds[0], buffer, 7);
    writer.join();
    EXPECT_TRUE(got.Whole(7));
    EXPECT_STREQ(buffer, "abcdefg");
}

void Ignore(int) {}

TEST(ReadFull, RetriesAReadThatASignalCutShort) {
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = Ignore;  // no SA_RESTART: the blocked read fails with EINTR
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    Pipe p;
    std::thread writer([&] { WriteLater(p.fds[1], "late", 300); });
    itimerval once{};
    // The interval stays zero, so the timer fires once, after 50 ms. The data comes at 300 ms,
    // which leaves the reader blocked when the signal arrives.
    once.it_value.tv_usec = 50000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &once, nullptr), 0);
    char buffer[5] = {};
    const SYS_TRANSFER_S got = SYS_ReadFull(p.fds[0], buffer, 4);
    writer.join();
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_TRUE(got.Whole(4)) << got.done << " bytes, error " << got.error;
    EXPECT_STREQ(buffer, "late");
}

TEST(ReadFull, TheEndOfTheFileIsNoError) {
    TempDir dir;
    const std::string path = dir.path() + "/five";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SYS_WriteFull(fd, "12345", 5).Whole(5));
    char buffer[16] = {};
    // From offset 1 of a 5 byte file 4 bytes remain: done is 4 and error stays 0.
    const SYS_TRANSFER_S at = SYS_ReadFullAt(fd, buffer, sizeof buffer, 1);
    EXPECT_EQ(at.done, 4u);
    EXPECT_EQ(at.error, 0);
    // The write left the offset at 5; without this the next read would start at the end.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    const SYS_TRANSFER_S got = SYS_ReadFull(fd, buffer, sizeof buffer);
    close(fd);
    EXPECT_EQ(got.done, 5u);
    EXPECT_EQ(got.error, 0);
    EXPECT_FALSE(got.Whole(sizeof buffer));
}

TEST(WriteFull, TellsTheError) {
    Pipe p;
    close(p.fds[0]);
    p.fds[0] = -1;
    // With its default action SIGPIPE would kill the test process before the write could return
    // EPIPE.
    const auto saved = std::signal(SIGPIPE, SIG_IGN);
    const SYS_TRANSFER_S put = SYS_WriteFull(p.fds[1], "x", 1);
    std::signal(SIGPIPE, saved);
    EXPECT_EQ(put.done, 0u);
    EXPECT_EQ(put.error, EPIPE);
    char c = 0;
    EXPECT_EQ(SYS_ReadFull(p.fds[1], &c, 1).error, EBADF);  // the write end cannot be read
}

}  // namespace
