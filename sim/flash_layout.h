// The flash of a simulated device: its MTD nodes, their partitions and geometry, from the
// device profile the device is made for (its slots name the nodes, its partition table gives
// each one's name, size and place on the chip), as devsim create lays them out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SimOptions;

struct SimNode {
    std::string name;       // "mtd4"
    std::string partition;  // "kernel", as the profile's partition table names it
    uint64_t size = 0;
    uint64_t offset = 0;    // its place on the whole chip (NOR)
};

struct SimFlash {
    uint32_t profileKey = 0;
    bool nor = false;        // a whole chip mtd0 whose slices the nodes are
    uint32_t eraseSize = 0;
    uint32_t pageSize = 0;
    uint64_t chipSize = 0;   // NOR: the size of mtd0
    bool chipHasGaps = false;  // NOR: parts of the chip no node covers (they live in mtd0's own file)
    std::vector<SimNode> nodes;  // the partitions, in node order
    std::string envNode;     // the boot environment's node ("mtd2"; "" when the profile has none)
    std::string backenvNode; // the backup copy's ("mtd7")
};

// The flash the options describe (--profile, --flash, --compact, --erase-size, --page-size):
// false with *why set when the profile keeps images on what is no MTD flash (a disk), or
// names a node its partition table gives no partition for. Reads nothing, changes nothing.
bool SIM_FlashLayout(const SimOptions& options, SimFlash* flash, std::string* why);

// The key of the profile the device under root was made for (sim/profile), or the one devsim
// was built for when the device does not say.
uint32_t SIM_DeviceProfileKey(const std::string& root);
