/*
 * Builds a device root by hand from plain files: each MTD node is a data file under dev plus one
 * small text file per property under sys/class/mtd. AddNode hands over to the free AddMtdNode,
 * which works on other roots as well.
 */
#include "support/mtd_only_root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

MtdOnlyRoot::MtdOnlyRoot() {
    fs::create_directories(root_ + "/dev");
    fs::create_directories(root_ + "/sim");
    fs::create_directories(root_ + "/sys/class/mtd");
}

void MtdOnlyRoot::AddNode(const MtdNodeSpec& node) const { AddMtdNode(root_, node); }

void AddMtdNode(const std::string& root, const MtdNodeSpec& node) {
    const std::string name = "mtd" + std::to_string(node.index);
    const std::string sys = root + "/sys/class/mtd/" + name;
    WriteFileText(sys + "/type", node.type + "\n");
    WriteFileText(sys + "/size", std::to_string(node.size) + "\n");
    WriteFileText(sys + "/erasesize", std::to_string(node.eraseSize) + "\n");
    WriteFileText(sys + "/writesize", std::to_string(node.pageSize) + "\n");
    // A node without an offset gets no such file at all.
    if (node.offset >= 0) {
        WriteFileText(sys + "/offset", std::to_string(node.offset) + "\n");
    }
    // The data file has the node's full size from the start, each byte set to fill.
    WriteBytes(root + "/dev/" + name, std::vector<uint8_t>(node.size, node.fill));
}

// Replaces the node's earlier fault lines rather than adding to them.
void MtdOnlyRoot::SetFaults(unsigned index, const std::string& lines) const {
    WriteFileText(root_ + "/sim/faults/mtd" + std::to_string(index), lines);
}

std::vector<uint8_t> MtdOnlyRoot::ReadNode(unsigned index) const { return ReadBytes(Node(index)); }
