#include "bootenv/env_decision.h"

#include <cstring>

#include "bootenv/env_text.h"
#include "device/identity.h"
#include "common/version_texts.h"
#include "platform/sys_log.h"

static constexpr char LOG_MODULE[] = "update_nvram";

namespace {
// The one device family whose boot loaders changed the environment size.
constexpr const char* kPlatforms[] = {"ZRQTW724M118K06", "YPLSW724M102K14"};
constexpr size_t kPlatformLength = 15;
// Boards of that family whose boot loader reads either size.
constexpr const char* kExcludedBoards[] = {"HLM-C730-P12@32-D", "HLM-C730-P12@64-D"};
constexpr size_t kBoardLength = 19;
}  // namespace

int UPDATE_NeedUpdateEnv() {
    char ubootVersion[ID_TEXT_LEN] = {};
    char boardType[ID_TEXT_LEN] = {};
    (void)FUNC_GetUbootVersion(ubootVersion);
    (void)FUNC_GetBoardType(boardType);

    const char* inner = COM_LocalInnerVersion();
    bool platform = false;
    for (const char* id : kPlatforms) {
        platform = platform || std::strncmp(inner, id, kPlatformLength) == 0;
    }
    if (!platform) {
        return 0;
    }
    for (const char* board : kExcludedBoards) {
        if (std::strncmp(boardType, board, kBoardLength) == 0) {
            return 0;
        }
    }
    const char* pub = COM_ImagePubVersion();
    const int a = ENV_CompareField(pub, 3, "22");
    if (a < 0 || (a == 0 && ENV_CompareField(pub, 6, "15") < 0)) {
        // The package brings a boot loader with the 512 KiB environment.
        LOG_BOTH("Image need to update env\n");
        return 1;
    }
    // The package brings the 128 KiB environment; boot loaders from revision 58 on read it.
    if (ENV_CompareField(ubootVersion, 2, "58") >= 0) {
        return 0;
    }
    LOG_BOTH("Local need to update env\n");
    return 1;
}
