// Lays out a simulated device under a directory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A fault of the emulated flash (or of the nvram driver) as create writes it.
struct SimFault {
    std::string node;    // "mtd6", "mtd0", "hal_nvram"
    std::string line;    // "bad 2", "stuck 100 1", "badblock-query EOPNOTSUPP"
    std::string option;  // "--bad-block mtd6:2", as given
};

struct SimOptions {
    std::string boardType = "NVR-N8-NAND";
    std::string pubVersion = "B1A20P01";
    std::string newVersion = "V5.20.01";
    std::string innerVersion = "5.20.01.0001";
    std::string buildDate = "2026-11-02";
    std::string buildTime = "10:11:12";
    std::string ubootRevision = "58";
    std::string rootfs = "ramfs";  // root file system kind named in proc/cmdline
    bool compact = false;          // small kernel/program/config partitions for quick tests
    bool versionFile = true;
    bool boardTypeFile = true;
    bool ubootRevFile = true;

    // The device profile the device is made for: its slots name the flash nodes, its
    // partition table gives their sizes (and on NOR their places on the chip).
    uint32_t profileKey = DEVICE_PROFILE_KEY;
    // Flash of the device: "" the profile's, "nand" (separate partitions) or "nor" (a whole
    // chip dev/mtd0 whose slices are the partitions).
    std::string flashType;
    uint32_t eraseSize = 0;  // 0: the profile's (128 KiB on NAND profile 8); 64 KiB for --flash nor
    uint32_t pageSize = 0;   // 0: 2 KiB on NAND, 1 on NOR
    // Fault lines of the emulated flash, per node ("mtd6" -> "bad 2"), see sim_flash.h, each
    // with the option that asked for it, so that one the device cannot have is named.
    std::vector<SimFault> faults;
    // Device programs that fail the given number of times ("always": every time).
    std::vector<std::pair<std::string, std::string>> toolFailures;
    // Device programs that take this many seconds of device time per call.
    std::vector<std::pair<std::string, std::string>> toolDelays;
    bool nvram = true;  // dev/hal_nvram present
    std::vector<std::string> nvramLines;  // KEY:VALUE lines of proc/nvram
    std::string devcapFile;               // copied to var/devcap/devcap.xml ("": a default one)
    std::vector<std::string> trustedKeys;  // public key PEM files copied to etc/update/keys/
    std::string caFile;                    // copied to etc/update/ca.pem (a private CA for HTTPS)
    uint32_t powerCut = 0;  // the flash request the power goes at (0: never)
    std::string devsimPath;  // this program, run by the device's flash tools
    bool force = false;      // lay the device out over a folder that already holds something
};

// The device programs whose calls can be made to fail or to take time (--fail-tool,
// --tool-delay).
const std::vector<std::string>& SIM_FaultyTools();
// Whether the options describe a device that can be laid out: a geometry that divides the
// partitions, faults of nodes and blocks the device has. false with *why set (the option
// named). Reads nothing, changes nothing.
bool SIM_CheckLayout(const SimOptions& options, std::string* why);
// Creates the device in a new or empty folder (any folder with force); returns 0, or prints
// the reason to stderr and returns 1 (2 for a root whose program path would be too long).
// Everything the device needs (the options checked, the files they name read) is at hand
// before anything is written under root: a refused request leaves root as it was. Over an
// earlier device (force), what the earlier device was made of goes first (its flash, its
// faults, its records, its tmp/); other files, such as a package under mnt/, stay.
int SIM_Create(const std::string& root, const SimOptions& options);
// A power loss leaves the device's RAM empty: clears tmp/, drops a cut that has not come,
// and records the start in sim/reboot.log (the flash requests go on being counted). 0, or 1 with the reason on stderr.
int SIM_PowerOn(const std::string& root);
// A boot environment copy of the given size with a valid CRC-32 (exposed for tests).
std::vector<uint8_t> SIM_MakeEnvironment(uint32_t size, const std::vector<std::string>& variables);
