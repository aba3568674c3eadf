// Counting the running updaters, as the single-instance rule does.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/devroot.h"
#include "support/sysroot.h"
#include "update/single_instance.h"

namespace {

// pidof matches a program by its base name: a second update started as ./update or
// /usr/bin/update must count the first one too.
TEST(CountPid, CountsByTheBaseNameWhateverPathStartedIt) {
    DevRoot device;
    ScopedSysroot sysroot(device.path());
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

}  // namespace
