// Test helpers for flash work: a small device root with hand-made MTD nodes, and a
// scope that points the platform layer at a device root.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/devroot.h"

struct MtdNodeSpec {
    unsigned index;
    std::string type;  // "nor" or "nand"
    uint32_t size;
    uint32_t eraseSize;
    uint32_t pageSize;
    uint8_t fill = 0xFF;  // what the node holds at the start
    long offset = -1;     // >= 0: a slice of the chip mtd0 at this offset
};

// A device root holding only what MTD nodes need; removed at the end of the test.
class MtdRoot {
public:
    MtdRoot();
    ~MtdRoot();
    MtdRoot(const MtdRoot&) = delete;
    MtdRoot& operator=(const MtdRoot&) = delete;

    const std::string& path() const { return root_; }
    std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }
    std::string Node(unsigned index) const { return root_ + "/dev/mtd" + std::to_string(index); }

    void AddNode(const MtdNodeSpec& node) const;
    void SetFaults(unsigned index, const std::string& lines) const;
    std::vector<uint8_t> ReadNode(unsigned index) const;
    std::string MtdLog() const { return ReadFileText(root_ + "/sim/mtd.log"); }
    // Runs a command on this device: devsim run ROOT -- COMMAND...
    RunResult Run(const std::vector<std::string>& command) const;

private:
    std::string root_;
};

// Sets UPDATE_SYSROOT for the platform layer of this process; restores it at the end.
class ScopedSysroot {
public:
    explicit ScopedSysroot(const std::string& root);
    ~ScopedSysroot();
    ScopedSysroot(const ScopedSysroot&) = delete;
    ScopedSysroot& operator=(const ScopedSysroot&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

