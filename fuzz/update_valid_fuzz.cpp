// The check whether a package may be applied, over an outside head, compatibility list,
// installed version file and board type (the input's first four NUL-separated fields;
// the fifth's first byte holds the force flag). The board type is read through
// /proc/board_type like on the device, so every run starts one "cat".
#include <cstring>
#include <string>
#include <vector>

#include "device/identity.h"
#include "package/package_format.h"
#include "common/version_texts.h"
#include "package/version.h"
#include "support/fuzz_support.h"

namespace {

std::string Root() { return FUZZ_ScratchDir() + "/root"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    FUZZ_MakeDirs(Root() + "/program");
    FUZZ_MakeDirs(Root() + "/proc");
    FUZZ_SetSysroot(Root());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> fields = FUZZ_Fields(data, size, 5);
    auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    const uint16_t force = !field(4).empty() && (field(4)[0] & 1) ? 1 : 0;
    FUZZ_WriteFile(Root() + "/program/.version", field(2));
    const std::string boardLine = field(3);
    FUZZ_WriteFile(Root() + "/proc/board_type", boardLine);

    // The job's buffers: a 257-byte head and a 1793-byte list, both zero-filled.
    std::vector<char> head(PKG_HEAD_LEN + 1, '\0');
    std::vector<char> compat(PKG_COMPAT_LEN + 1, '\0');
    std::memcpy(head.data(), field(0).data(), std::min(field(0).size(), PKG_HEAD_LEN));
    std::memcpy(compat.data(), field(1).data(), std::min(field(1).size(), PKG_COMPAT_LEN));
    const std::string headText = head.data();
    const std::string compatText = compat.data();
    const PKG_HEAD_FIELDS_S split = PKG_SplitHead(headText);

    ID_VERSION_S installed;
    FUZZ_CHECK(ID_ReadInstalledVersion(&installed) == 0, "version file");
    char board[ID_TEXT_LEN] = {};
    (void)FUNC_GetBoardType(board);
    std::string list = compatText;
    const bool compatible = UPDATE_CheckBoardCompatible(list.data(), board) == 0;

    uint32_t crc = 0xdeadbeefu;
    const int result = UPDATE_CheckUpdateValid(force, head.data(), compat.data(), &crc);
    FUZZ_CHECK(result == 0 || result == -2 || result == -3, "result " + std::to_string(result));
    FUZZ_CHECK(crc == PKG_ParseCrcSum(split.strCrcSum), "crcSum");
    FUZZ_CHECK(std::string(head.data()) == headText.substr(0, headText.find('$')),
               "the head reads as its first field, split in place: " + FUZZ_Show(head.data()));
    FUZZ_CHECK(std::string(COM_ImagePubVersion()) == split.strPub.substr(0, COM_VERSION_TEXT_MAX), "public version kept");
    FUZZ_CHECK(std::string(COM_LocalInnerVersion()) == std::string(installed.szInner), "installed inner version kept");
    if (!compatible) {
        FUZZ_CHECK(result == -3, "an unlisted board is refused: " + FUZZ_Show(board));
    } else if (force == 1) {
        FUZZ_CHECK(result == 0, "a forced update of a listed board goes on");
    } else {
        const bool newer = VER_Compare(split.strPub.c_str(), installed.szPub) == 1;
        FUZZ_CHECK(result == (newer ? 0 : -2), "version decision");
    }
    return 0;
}
