// A bare device root for readers of /proc and the version file: UPDATE_SYSROOT points at
// a scratch directory for the test's duration.
#pragma once
#include "support/files.h"
#include "support/package_fixture.h"
#include "support/platform_root.h"

class ScratchRootTest : public PackageDir {
protected:
    ScopedPlatformRoot sysroot_{dir_};

    void Put(const std::string& devicePath, const std::string& text) { WriteFileText(dir_ + devicePath, text); }
};
