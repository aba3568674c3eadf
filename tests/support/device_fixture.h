// A simulated device for the customisation steps run in this process: the platform layer
// points at it, its bin/ comes first in PATH (loadtools and flash_tool keep what they are
// handed), every shell line is recorded in sim/shell.log, and the update log is open.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sys_log.h"
#include "platform/sys_process.h"
#include "support/mtd_only_root.h"
#include "support/shell.h"
#include "support/simulated_device.h"

class DeviceTest : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& createOptions = {"--compact"}) {
        device_ = std::make_unique<SimulatedDevice>(createOptions);
        sysroot_ = std::make_unique<ScopedPlatformRoot>(device_->path());
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (Root("bin") + ":" + oldPath_).c_str(), 1);
        shell_ = std::make_unique<ScopedShell>(Root("sim"), ScopedShell::kRunLine);
        ASSERT_TRUE(SYS_LogOpen(Root("var/log/update.log")));
    }
    void SetUp() override { Start(); }
    void TearDown() override {
        SYS_LogClose();
        shell_.reset();
        setenv("PATH", oldPath_.c_str(), 1);
        sysroot_.reset();
        device_.reset();
    }

    std::string Root(const std::string& relative) const { return *device_ / relative; }
    // Shell lines run so far, ROOT standing for the device root. Quotes are left out: which
    // words need them is the quoting helper's business, tested with it.
    std::vector<std::string> ShellLines() const { return Lines(ReadFileText(shell_->log())); }
    // Log lines as "module: message", without date and time.
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        for (const std::string& line : Lines(ReadFileText(Root("var/log/update.log")))) {
            const size_t open = line.find('[');
            const size_t blank = line.find(' ', open);
            const size_t close = line.find(']', blank);
            messages.push_back(line.substr(open + 1, blank - open - 1) + ": " + line.substr(close + 1));
        }
        return messages;
    }
    std::vector<std::string> Lines(const std::string& text) const {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            for (size_t at; (at = line.find(device_->path())) != std::string::npos;) {
                line.replace(at, device_->path().size(), "ROOT");
            }
            std::erase(line, '\'');
            lines.push_back(line);
        }
        return lines;
    }

    std::unique_ptr<SimulatedDevice> device_;
    std::unique_ptr<ScopedPlatformRoot> sysroot_;
    std::string oldPath_;
    std::unique_ptr<ScopedShell> shell_;
};
