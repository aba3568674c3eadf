// fwpack's side of delta packages (docs/delta.md): the delta and apply commands, and what
// info and verify add for a delta.
#pragma once
#include <vector>

#include "cli/json.h"
#include "common/profile.h"
#include "package/package_file.h"
#include "package/package_lint.h"

int FWPACK_Delta(int argc, char** argv);
int FWPACK_Apply(int argc, char** argv);

// Whether the package is a delta (its body at the delta's position, whole or damaged).
bool FWPACK_IsDelta(PKG_PackageFile& package);
// info: the delta's section (from which version to which, and each piece: carried whole or
// a patch over which partition, with its sizes). Nothing for a full package.
void FWPACK_PrintDeltaText(PKG_PackageFile& package);
// The same as JSON; null for a full package.
CLI_JSON FWPACK_DeltaJson(PKG_PackageFile& package);
// verify: what a delta needs beyond a package's rules (a body that decodes, whole pieces
// that give their bytes, patches with sound frames, nothing at the positions a device reads,
// the board list that keeps older builds out), appended to findings. Nothing for a full package.
void FWPACK_JudgeDelta(PKG_PackageFile& package, const DEVICE_PROFILE_S* profile, std::vector<PKG_FINDING_S>* findings);
