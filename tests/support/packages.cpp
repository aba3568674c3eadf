#include "support/packages.h"

#include <filesystem>
#include <stdexcept>

#include "common/profile.h"
#include "package/package_format.h"
#include "package/package_writer.h"
#include "package/signature.h"
#include "support/files.h"

TestImages MakeTestImages(uint32_t seed) {
    TestImages images;
    // Each image takes its own seed offset, so the five differ in pattern as well as length. This
    // one is 102417 bytes, 17 more than 50 pages of 2048.
    images.uboot = PatternBytes(100 * 1024 + 17, seed + 1);
    images.config = PatternBytes(64 * 1024 + 5, seed + 2);
    images.kernel = PatternBytes(300 * 1024 + 123, seed + 3);
    images.program = PatternBytes(1024 * 1024 + 777, seed + 4);
    images.activex = PatternBytes(200 * 1024 + 1, seed + 5);
    return images;
}

std::string WriteTestPackage(const std::string& dir, const TestImages& images, const TestPackage& options) {
    const DEVICE_PROFILE_S* profile = nullptr;
    if (COM_SelectDeviceProfileKey(8, &profile) != 0) {
        throw std::runtime_error("no profile 8");
    }
    PKG_DESC_S desc;
    desc.strInner = options.inner;
    desc.strPub = options.pub;
    desc.boards = options.boards;
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_UBOOT, images.uboot));
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_CONFIG, images.config));
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_KERNEL, images.kernel));
    if (!options.kernelName.empty()) {
        // back() is the kernel entry only at this point, so the renaming must stay ahead of the
        // next push_back.
        desc.images.back().strName = options.kernelName;
    }
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_PROGRAM, images.program));
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_ACTIVEX, images.activex));
    if (options.withUpdateTool) {
        // An empty updateTool means the program at UPDATE_BIN is read and packed instead.
        desc.images.push_back(
            PKG_UpdateToolImage(profile, options.updateTool.empty() ? ReadBytes(UPDATE_BIN) : options.updateTool));
    }
    if (!options.custom.empty()) {
        desc.images.push_back(PKG_CustomImage(profile, options.custom));
    }
    if (options.wrongCrc) {
        desc.bCrcSumOverride = true;
        desc.strCrcSum = "12345";
    }
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/Program.bin";
    std::string error;
    std::vector<uint8_t> bytes;
    if (PKG_Build(desc, &bytes, &error) != 0) {
        throw std::runtime_error("package: " + error);
    }
    if (!options.signKey.empty()) {
        PKG_SIGNING_KEY_T key = PKG_LoadSigningKey(options.signKey, &error);
        // The key is tested first, so a key that failed to load is never dereferenced.
        if (!key || PKG_SignBuffer(&bytes, *key, &error) != 0) {
            throw std::runtime_error("signing: " + error);
        }
    }
    WriteBytes(path, bytes);
    return path;
}

size_t PackageEntryOffset(const std::vector<uint8_t>& bytes, uint32_t position) {
    return PKG_DecodeEntry(bytes.data() + PKG_TABLE_OFFSET + size_t{position} * PKG_ENTRY_LEN).FileOffset;
}
