// A bare device root for readers of /proc and the version file: UPDATE_SYSROOT points at
// a scratch directory for the test's duration.
#pragma once
#include <cstdlib>

#include "package_fixture.h"
#include "platform/sys_path.h"
#include "support/devroot.h"

class DeviceRootTest : public PackageDir {
protected:
    void SetUp() override {
        PackageDir::SetUp();
        setenv("UPDATE_SYSROOT", dir_.c_str(), 1);
        SYS_ReloadRoot();
    }
    void TearDown() override {
        unsetenv("UPDATE_SYSROOT");
        SYS_ReloadRoot();
        PackageDir::TearDown();
    }
    void Put(const std::string& devicePath, const std::string& text) { WriteFileText(dir_ + devicePath, text); }
};
