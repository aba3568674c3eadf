// Re-sealing both environment copies of a simulated device, as devsim lays them out: the
// boot loader's reader takes both afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootenv/env_store.h"
#include "common/version_texts.h"
#include "support/bootenv_reader.h"
#include "support/capture.h"
#include "support/platform_root.h"
#include "support/simulated_device.h"

namespace {

constexpr uint32_t kSmall = 0x20000;
constexpr uint32_t kLarge = 0x80000;

TEST(EnvStoreOnDevice, TheBootLoaderAcceptsBothCopiesAfterTheReseal) {
    SimulatedDevice device;
    ScopedPlatformRoot sysroot(device.path());
    const std::vector<std::string> before = BOOTENV_Read(ReadBytes(device / "dev/mtd2"), kLarge).variables;
    ASSERT_TRUE(BOOTENV_Read(ReadBytes(device / "dev/mtd7"), kLarge).valid);
    COM_SetVersions("ZRQTW724M118K06", "V5.22.15");
    StdoutCapture out;
    EXPECT_EQ(UPDATE_UpdateEnvCrc(), 0);
    (void)out.Take();
    COM_SetVersions("", "");
    for (const char* node : {"dev/mtd2", "dev/mtd7"}) {
        const BootEnvCopy copy = BOOTENV_Read(ReadBytes(device / node), kSmall);
        EXPECT_TRUE(copy.valid) << node;
        EXPECT_EQ(copy.variables, before) << node;
        EXPECT_FALSE(copy.variables.empty());
    }
}

}  // namespace
