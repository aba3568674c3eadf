// Test helpers for flash work: a small device root with hand-made MTD nodes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/platform_root.h"  // what tests of these roots point the platform layer with
#include "support/temp_dir.h"

struct MtdNodeSpec {
    unsigned index;
    std::string type;  // "nor" or "nand"
    uint32_t size;
    uint32_t eraseSize;
    uint32_t pageSize;
    uint8_t fill = 0xFF;  // what the node holds at the start
    long offset = -1;     // >= 0: a slice of the chip mtd0 at this offset
};

// Adds a hand-made MTD node (dev/mtdN and its geometry) to the device root at root.
void AddMtdNode(const std::string& root, const MtdNodeSpec& node);

// A device root holding only what MTD nodes need; removed at the end of the test.
class MtdOnlyRoot {
public:
    MtdOnlyRoot();
    MtdOnlyRoot(const MtdOnlyRoot&) = delete;
    MtdOnlyRoot& operator=(const MtdOnlyRoot&) = delete;

    const std::string& path() const { return root_; }
    std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }
    std::string Node(unsigned index) const { return root_ + "/dev/mtd" + std::to_string(index); }

    void AddNode(const MtdNodeSpec& node) const;
    void SetFaults(unsigned index, const std::string& lines) const;
    std::vector<uint8_t> ReadNode(unsigned index) const;
    std::string MtdLog() const { return ReadFileText(root_ + "/sim/mtd.log"); }

private:
    TempDir dir_{"dv"};
    std::string root_ = dir_.path();
};
