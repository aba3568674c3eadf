// Opening a package path: only a regular file, and never a wait on a pipe or device.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/sys_fs.h"
#include "support/devroot.h"
#include "support/temp_dir.h"

namespace {

TEST(OpenRegularFile, OnlyARegularFileIsOpenedAndNothingWaits) {
    TempDir dir{"rf"};
    WriteFileText(dir / "file", "x");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);  // no writer: a plain open would wait for ever
    std::filesystem::create_directory(dir / "dir");
    struct Case {
        std::string path;
        bool opened;
        bool notRegular;
        int error;
    };
    for (const Case& c : {Case{dir / "file", true, false, 0}, Case{dir / "fifo", false, true, EINVAL},
                          Case{dir / "dir", false, true, EISDIR}, Case{"/dev/null", false, true, EINVAL},
                          Case{dir / "missing", false, false, ENOENT}}) {
        bool notRegular = true;
        errno = 0;
        UniqueFd fd = SYS_OpenRegularFile(c.path.c_str(), &notRegular);
        EXPECT_EQ(fd.valid(), c.opened) << c.path;
        EXPECT_EQ(notRegular, c.notRegular) << c.path;
        if (!c.opened) {
            EXPECT_EQ(errno, c.error) << c.path;
        }
    }
}

}  // namespace
