// The reboot signal of a host build on a simulated device: recorded with its time instead of
// sent, as devsim records a start after a power cut.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/sys_process.h"
#include "support/platform_root.h"
#include "support/simulated_device.h"

namespace {

TEST(Reboot, SimulatedDeviceRecordsTheSignal) {
    SimulatedDevice device;
    ScopedPlatformRoot root(device.path());
    EXPECT_EQ(SYS_SignalInit(15), 0);
    // With a time a person reads beside the device's log, as its log lines write it.
    const std::string log = ReadFileText(device / "sim/reboot.log");
    EXPECT_TRUE(std::regex_match(log, std::regex("signal 15 to process 1 at 20[0-9]{2}-[01][0-9]-[0-3][0-9] "
                                                 "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n")))
        << log;
    // A start after a power cut says when, too.
    ASSERT_EQ(RunProgram({DEVSIM_BIN, "power-on", device.path()}).status, 0);
    const std::string started = ReadFileText(device / "sim/reboot.log").substr(log.size());
    EXPECT_TRUE(std::regex_match(started, std::regex("power on after 0 flash requests at 20[0-9]{2}-[01][0-9]-[0-3][0-9] "
                                                     "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n")))
        << started;
}

}  // namespace
