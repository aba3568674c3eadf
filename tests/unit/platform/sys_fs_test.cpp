// Opening a package path: only a regular file, and never a wait on a pipe or device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys_fs.h"
#include "support/files.h"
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

// Scratch names in a shared /tmp: what another user, an earlier run or a planted link left
// there is cleared or refused, never written through, never waited on.
namespace scratch {

constexpr uid_t kNobody = 65534;

bool IsRoot() { return geteuid() == 0; }

struct Stands {
    const char* name;
    // Puts something at path; false to skip the row (it needs root).
    bool (*plant)(const std::string& path, const std::string& dir);
    bool cleared;      // the name is free afterwards
    const char* what;  // the refusal's reason, for a row that is refused
};

bool Nothing(const std::string&, const std::string&) { return true; }
bool OthersFile(const std::string& path, const std::string&) {
    WriteFileText(path, "another user's");
    chmod(path.c_str(), 0666);
    return !IsRoot() || chown(path.c_str(), kNobody, kNobody) == 0;
}
bool LinkToElsewhere(const std::string& path, const std::string& dir) {
    WriteFileText(dir + "/target", "kept");
    return symlink((dir + "/target").c_str(), path.c_str()) == 0;
}
bool Fifo(const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0666) == 0; }
bool DeviceNode(const std::string& path, const std::string&) {
    return IsRoot() && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null
}
bool Folder(const std::string& path, const std::string&) { return std::filesystem::create_directory(path); }

const Stands kStands[] = {
    {"Nothing", Nothing, true, ""},
    {"AnotherUsersFile", OthersFile, true, ""},
    {"LinkToElsewhere", LinkToElsewhere, true, ""},
    {"Fifo", Fifo, false, "a FIFO stands at the name"},
    {"DeviceNode", DeviceNode, false, "a device node stands at the name"},
    {"Folder", Folder, false, "a folder stands at the name"},
};

void PrintTo(const Stands& row, std::ostream* out) { *out << row.name; }

class ScratchName : public ::testing::TestWithParam<Stands> {
protected:
    TempDir dir{"sc"};
    std::string path = dir / "Program.bin";

    void SetUp() override {
        if (!GetParam().plant(path, dir.path())) {
            GTEST_SKIP() << "planting " << GetParam().name << " needs root";
        }
    }
};

TEST_P(ScratchName, IsClearedOrRefusedNeverOpened) {
    const Stands& row = GetParam();
    std::string why;
    EXPECT_EQ(SYS_ClearScratchName(path, &why), row.cleared) << why;
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status) == 0, !row.cleared) << "a refused name is left as it was";
    EXPECT_EQ(why, row.what);
    if (row.plant == LinkToElsewhere) {
        EXPECT_EQ(ReadFileText(dir / "target"), "kept");
    }
}

// The file made at the name is this program's own, whatever stood there: made exclusively
// (never another's file reopened), with no write permission for group or others, whatever
// the mode asked and the caller's mask.
TEST_P(ScratchName, CreatedFileIsOursAlone) {
    const Stands& row = GetParam();
    const mode_t mask = umask(0);
    std::string why;
    errno = 0;
    UniqueFd fd = SYS_CreateScratch(path.c_str(), O_RDWR, 0666, &why);
    umask(mask);
    ASSERT_EQ(fd.valid(), row.cleared) << why;
    if (!row.cleared) {
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(why, row.what);
        return;
    }
    struct stat status {};
    ASSERT_EQ(fstat(fd.get(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_TRUE(SYS_IsFileOfThisRun(path));
    EXPECT_TRUE(SYS_CheckOwnFile(fd.get(), path, SYS_ONE_NAME, &why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Planted, ScratchName, ::testing::ValuesIn(kStands),
                         [](const ::testing::TestParamInfo<Stands>& row) { return std::string(row.param.name); });

// What a program of the update made is used only when no one else can change it.
struct Owned {
    const char* name;
    bool (*make)(const std::string& path, const std::string& dir);
    SYS_NAMES_E names;
    bool own;
    const char* why;
};

bool Private(const std::string& path, const std::string&) {
    WriteFileText(path, "x");
    return chmod(path.c_str(), 0600) == 0;
}
bool OtherOwner(const std::string& path, const std::string& dir) {
    return Private(path, dir) && IsRoot() && chown(path.c_str(), kNobody, kNobody) == 0;
}
bool OthersWrite(const std::string& path, const std::string& dir) {
    return Private(path, dir) && chmod(path.c_str(), 0646) == 0;
}
bool GroupWrites(const std::string& path, const std::string& dir) {
    return Private(path, dir) && chmod(path.c_str(), 0620) == 0;
}
bool TwoNames(const std::string& path, const std::string& dir) {
    return Private(path, dir) && link(path.c_str(), (dir + "/second").c_str()) == 0;
}
// The file sits in a folder everyone may write into, without the sticky bit.
bool OpenFolder(const std::string& path, const std::string& dir) {
    return chmod(std::filesystem::path(path).parent_path().c_str(), 0777) == 0 && Private(path, dir);
}
bool StickyFolder(const std::string& path, const std::string& dir) {
    return chmod(std::filesystem::path(path).parent_path().c_str(), 01777) == 0 && Private(path, dir);
}

const Owned kOwned[] = {
    {"Private", Private, SYS_ONE_NAME, true, ""},
    {"OtherOwner", OtherOwner, SYS_ONE_NAME, false, "owned by user 65534"},
    {"OthersWrite", OthersWrite, SYS_ONE_NAME, false, "writable by others (mode 0646)"},
    {"GroupWrites", GroupWrites, SYS_ONE_NAME, false, "writable by others (mode 0620)"},
    {"TwoNames", TwoNames, SYS_ONE_NAME, false, "2 names (hard links)"},
    {"TwoNamesWhereAllowed", TwoNames, SYS_ANY_NAMES, true, ""},
    {"OpenFolder", OpenFolder, SYS_ONE_NAME, false, "its folder "},
    {"StickyFolder", StickyFolder, SYS_ONE_NAME, true, ""},
};

void PrintTo(const Owned& row, std::ostream* out) { *out << row.name; }

class OwnFile : public ::testing::TestWithParam<Owned> {};

TEST_P(OwnFile, OnlyAFileNoOneElseCanChangeIsTaken) {
    const Owned& row = GetParam();
    TempDir dir{"of"};
    const std::string folder = dir / "tmp";
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/Program.bin";
    if (!row.make(path, folder)) {
        GTEST_SKIP() << row.name << " needs root";
    }
    std::string why;
    UniqueFd fd = SYS_OpenOwnFile(path, row.names, &why);
    EXPECT_EQ(fd.valid(), row.own) << why;
    EXPECT_EQ(why.substr(0, std::string(row.why).size()), row.why);
    // Taking it for use: given its mode, noted as this run's; or left untouched.
    const bool adopted = SYS_AdoptProgramFile(path, 0700, &why);
    EXPECT_EQ(adopted, row.own && row.names == SYS_ONE_NAME);
    EXPECT_EQ(SYS_IsFileOfThisRun(path), adopted);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ((status.st_mode & 0700) == 0700, adopted);
}

INSTANTIATE_TEST_SUITE_P(Files, OwnFile, ::testing::ValuesIn(kOwned),
                         [](const ::testing::TestParamInfo<Owned>& row) { return std::string(row.param.name); });

TEST(OwnFile, ALinkIsNeverFollowed) {
    TempDir dir{"of"};
    Private(dir / "real", dir.path());
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    std::string why;
    EXPECT_FALSE(SYS_OpenOwnFile(dir / "link", SYS_ONE_NAME, &why).valid());
    EXPECT_EQ(why, "a symbolic link");
    EXPECT_FALSE(SYS_IsFileOfThisRun(dir / "real"));  // made by the test, not by a scratch call
}

// A scratch file written again and again is reopened while it is still this program's
// own; another user's file that took its place is never written, it is made anew.
TEST(ReopenScratch, TakesOnlyTheFileThisProgramMade) {
    TempDir dir{"rs"};
    const std::string path = dir / "download_stat.log";
    UniqueFd first = SYS_CreateScratch(path.c_str(), O_WRONLY, 0644);
    ASSERT_TRUE(first.valid());
    struct stat made {};
    ASSERT_EQ(fstat(first.get(), &made), 0);
    UniqueFd again = SYS_ReopenScratch(path.c_str(), O_WRONLY, 0644);
    struct stat reopened {};
    ASSERT_TRUE(again.valid());
    ASSERT_EQ(fstat(again.get(), &reopened), 0);
    EXPECT_EQ(reopened.st_ino, made.st_ino);
    if (!IsRoot()) {
        return;
    }
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    UniqueFd anew = SYS_ReopenScratch(path.c_str(), O_WRONLY, 0644);
    ASSERT_TRUE(anew.valid());
    struct stat status {};
    ASSERT_EQ(fstat(anew.get(), &status), 0);
    EXPECT_NE(status.st_ino, made.st_ino);
    EXPECT_EQ(status.st_uid, 0u);
}

TEST(RestrictNewFiles, NoOneElseMayWriteWhatTheProcessMakes) {
    const mode_t before = umask(0);
    SYS_RestrictNewFiles();
    const mode_t now = umask(before);
    EXPECT_EQ(now, 0022u);
}

}  // namespace scratch

namespace files {

// A whole file read up to a limit: all of a short file, the limit of a long one, an error
// for what cannot be read (a folder).
TEST(ReadAll, ReadsToTheEndOrTheLimit) {
    TempDir dir{"ra"};
    const std::string text(10000, 'x');
    WriteFileText(dir / "file", text);
    UniqueFd fd(open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    std::string read = "old";
    EXPECT_TRUE(SYS_ReadAll(fd.get(), 20000, &read));
    EXPECT_EQ(read, text);
    ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
    EXPECT_TRUE(SYS_ReadAll(fd.get(), 4097, &read));
    EXPECT_EQ(read, text.substr(0, 4097));
    UniqueFd folder(open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(SYS_ReadAll(folder.get(), 100, &read));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(read, "");
}

TEST(ListFolder, NamesEveryEntryButTheFolderItself) {
    TempDir dir{"lf"};
    WriteFileText(dir / "a.pem", "a");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink(dir / "nowhere", dir / "link");
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(SYS_ListFolder(dir.path(), &names, &why)) << why;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.pem", "link", "sub"}));
    names.clear();
    EXPECT_FALSE(SYS_ListFolder(dir / "missing", &names, &why));
    EXPECT_EQ(why, std::strerror(ENOENT));
    EXPECT_TRUE(names.empty());
}

// A folder goes with what it holds; a link in it goes, what it points at stays.
TEST(RemoveTree, RemovesAFolderButNeverFollowsALink) {
    TempDir dir{"rt"};
    WriteFileText(dir / "kept/file", "kept");
    WriteFileText(dir / "tree/deep/file", "x");
    std::filesystem::create_directory_symlink(dir / "kept", dir / "tree/link");
    EXPECT_TRUE(SYS_RemoveTree(dir / "tree"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    EXPECT_EQ(ReadFileText(dir / "kept/file"), "kept");
    EXPECT_TRUE(SYS_RemoveTree(dir / "tree"));  // nothing there: nothing to do
}

// The stream owns the descriptor from then on; a descriptor it cannot take is closed.
TEST(StreamOf, TakesTheDescriptor) {
    TempDir dir{"so"};
    UniqueFd fd(open((dir / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    const int number = fd.get();
    {
        UniqueFile file = SYS_StreamOf(std::move(fd), "w");
        ASSERT_TRUE(file);
        EXPECT_EQ(fileno(file.get()), number);
        EXPECT_EQ(std::fputs("text", file.get()), 1);
    }
    EXPECT_EQ(fcntl(number, F_GETFD), -1) << "closed with the stream";
    EXPECT_EQ(ReadFileText(dir / "file"), "text");
    UniqueFd readOnly(open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    const int other = readOnly.get();
    EXPECT_FALSE(SYS_StreamOf(std::move(readOnly), "w"));  // a stream the descriptor cannot give
    EXPECT_EQ(fcntl(other, F_GETFD), -1) << "closed all the same";
}

}  // namespace files
