// What a pass needs before it may erase anything: every package entry it would read lies
// inside the package file and under its checksum, every image it would write fits its
// partition, and on NOR no two images of the pass overlap on the chip.
#pragma once
#include <cstdint>
#include <string>

#include "common/profile.h"
#include "update/packet.h"

// 0 when the pass (its uiPassMask as UPDATE_LoadPass leaves it) may go on; -1 after a
// message naming what is wrong. Reads only: nothing is erased, written or removed.
int UPDATE_CheckPass(const UPDATE_PASS_S* pass);
// 0 when every flash tool line the pass would run is one the command runner takes and
// every program it starts ("/tmp/busybox" and the device's nandwrite, ...) exists and may
// be executed; -1 after the writer's message. Called once the pass has put its
// "/tmp/busybox" in place, before the first partition is erased.
int UPDATE_CheckPassTools(const UPDATE_PASS_S* pass);

// What the whole request needs of the package, before anything is stopped, resealed or
// written: a table whose count leaves out none of the entries it holds, and at least one
// image of the requested kinds (a request that names no kind needs none). 0, or -1 with
// the line that says what is wrong in *why (not printed: a package that fails its checksum
// is refused for that first). Reads only.
int UPDATE_CheckRequest(const UPDATE_PASS_S* pass, std::string* why);
// Whether the package carries something a request of one kind (its mask bit) would write
// on the profile: an image in one of the kind's slots, or for the OEM kind the ActiveX image
// or the custom package. The rule of the check above, for the package tool too.
bool UPDATE_CarriesKind(const PKG_FILE_TABLE_S& table, const DEVICE_PROFILE_S* profile, uint32_t bit);
