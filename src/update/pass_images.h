// One pass of images written here: the checksum, the update tool, the custom package,
// then each image of the pass in its partition and the slave board.
#pragma once
#include "update/packet.h"

// Whether the pass goes to the package's update program: a pass of the update kind whose
// package carries one.
bool UPDATE_PassHandsOver(const UPDATE_PASS_S* pass);
// Carries the pass out here, or hands it to the package's update program (self_update.h).
[[nodiscard]] int UPDATE_LoadPassImages(UPDATE_PASS_S* pass, UPDATE_LINK_S* link);
