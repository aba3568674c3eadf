// A pass handed to the update program inside the package: it is unpacked to /tmp/busybox
// and relaunched with the pass's words.
#pragma once
#include "update/packet.h"

[[nodiscard]] int UPDATE_RunSelfUpdate(UPDATE_PASS_S* pass, UPDATE_LINK_S* link);
// Makes szLinkName a second name (a hard link) of szBinName: 0, or -1 after saying why.
[[nodiscard]] int FUNC_CreateHardLink(const UPDATE_LINK_S* link);
