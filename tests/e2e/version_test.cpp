// The informational requests on a simulated device: the installed versions as the
// device's version file, board and boot loader give them.
#include <gtest/gtest.h>

#include "support/simulated_device.h"

namespace {

TEST(VersionRequest, FullReportFromTheDevice) {
    SimulatedDevice device({"--compact", "--board", "NVR-N8-NAND", "--pub", "B1A20P01", "--new", "V5.20.01", "--inner",
                            "5.20.01.0001", "--build-date", "2026-11-02 10:11:12", "--uboot-rev", "58"});
    const RunResult result = device.Update({"-v"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Current version: B1A20P01\n"
              "New Pub version: V5.20.01.261102\n"
              "Inerversion: 5.20.01.0001\n"
              "Board type: NVR-N8-NAND\n"
              "Uboot version: 58\n"
              "Build date: 2026-11-02 10:11:12\n");
}

TEST(VersionRequest, InnerVersionOnly) {
    SimulatedDevice device({"--compact", "--inner", "5.20.01.0042"});
    const RunResult result = device.Update({"-i"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Inerversion: 5.20.01.0042\n");
}

TEST(VersionRequest, DeviceWithoutVersionFile) {
    SimulatedDevice device({"--compact", "--no-version-file"});
    const RunResult result = device.Update({"-i"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "open version file error\nInerversion: Unknown\n");
}

}  // namespace
