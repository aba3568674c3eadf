#include "support/packages.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "flash/profile.h"
#include "package/package_writer.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

std::vector<uint8_t> ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TestImages MakeTestImages(uint32_t seed) {
    TestImages images;
    images.uboot = Pattern(100 * 1024 + 17, seed + 1);
    images.config = Pattern(64 * 1024 + 5, seed + 2);
    images.kernel = Pattern(300 * 1024 + 123, seed + 3);
    images.program = Pattern(1024 * 1024 + 777, seed + 4);
    images.activex = Pattern(200 * 1024 + 1, seed + 5);
    return images;
}

std::string WriteTestPackage(const std::string& dir, const TestImages& images, const TestPackage& options) {
    const DEVICE_PROFILE_S* profile = nullptr;
    if (UPDATE_SelectDeviceProfileKey(8, &profile) != 0) {
        throw std::runtime_error("no profile 8");
    }
    PKG_DESC_S desc;
    desc.strInner = options.inner;
    desc.strPub = options.pub;
    desc.boards = options.boards;
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_UBOOT, images.uboot));
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_CONFIG, images.config));
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_KERNEL, images.kernel));
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_PROGRAM, images.program));
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_ACTIVEX, images.activex));
    if (options.withUpdateTool) {
        desc.images.push_back(PKG_UpdateToolImage(profile, ReadBinary(UPDATE_BIN)));
    }
    if (options.wrongCrc) {
        desc.bCrcSumOverride = true;
        desc.strCrcSum = "12345";
    }
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/Program.bin";
    std::string error;
    if (PKG_WriteFile(path, desc, &error) != 0) {
        throw std::runtime_error("package: " + error);
    }
    return path;
}
