/*
 * Compares the images in a firmware package with what the flash partitions of a simulated device
 * hold, and reports a verdict per partition as text or JSON. SIM_Verify points the platform layer
 * at the device's root, picks the device's profile and has PackageProblem refuse a file that is no
 * package or is damaged. For each kind asked for, the profile's slot then gives both the flash
 * node and the index of the package entry; CheckPartition compares the two and Verdicts gathers
 * the results. The root must be set before a device path is resolved or opened. Neither the flash
 * nor the package is written.
 */
#include "verify.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <mtd/mtd-user.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cli/json.h"
#include "flash_layout.h"
#include "cli/units.h"
#include "common/profile.h"
#include "package/entry_place.h"
#include "package/package_lint.h"
#include "package/package_file.h"
#include "package/package_format.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

namespace {

// Ties a partition name that a caller may give to the profile slot that holds its flash node and
// its package entry index.
struct Kind {
    const char* name;
    PROFILE_SLOT_E slot;
};

// SIM_VerifyKinds lists the names in this order, and FindKind looks them up here, so a new kind
// needs a row in this table and nothing else to be accepted by name.
constexpr Kind kKinds[] = {{"uboot", PROFILE_SLOT_UBOOT},
                           {"config", PROFILE_SLOT_CONFIG},
                           {"kernel", PROFILE_SLOT_KERNEL},
                           {"program", PROFILE_SLOT_PROGRAM},
                           {"activex", PROFILE_SLOT_ACTIVEX}};

// The kinds an update of "all" writes.
const std::vector<std::string> kAllKinds = {"kernel", "program", "activex"};

// The entry of kKinds with exactly this name, or null. The pointer is into the constant table, so
// it stays valid.
const Kind* FindKind(const std::string& name) {
    for (const Kind& kind : kKinds) {
        if (name == kind.name) {
            return &kind;
        }
    }
    return nullptr;
}

// The partition's good blocks in order must hold the image, then erased bytes to the end.
// The image is read from the package a block at a time, beside the partition's block.
bool CheckPartition(const std::string& node, PKG_PackageFile& package, const FILE_STRUCT_S& entry, std::string* why) {
    UniqueFd fd(SYS_Open(node, O_RDONLY));
    // The tests run in this order so that the flash is asked for its geometry only once it is
    // open. An erase size of 0 has to be refused, as the loop below steps by it and would not move
    // on.
    mtd_info_user info{};
    if (!fd || SYS_Ioctl(fd.get(), MEMGETINFO, &info) != 0 || info.erasesize == 0) {
        *why = "not a flash partition";
        return false;
    }
    std::vector<uint8_t> block(info.erasesize);
    std::vector<uint8_t> image(info.erasesize);
    // Moves on by a whole block for each good block and not at all for a bad one, while offset
    // counts both. Image and partition positions thus drift apart by one erase block per bad block
    // passed.
    uint64_t at = 0;  // image bytes compared so far
    for (uint32_t offset = 0; offset < info.size; offset += info.erasesize) {
        loff_t position = offset;
        // Above 0 means a bad block, which the emulated nandwrite passes over as well. A query
        // that fails is not taken as bad: the block is read and compared like a good one.
        if (SYS_Ioctl(fd.get(), MEMGETBADBLOCK, &position) > 0) {
            continue;
        }
        if (SYS_Lseek(fd.get(), offset, SEEK_SET) != offset ||
            SYS_Read(fd.get(), block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            *why = "cannot read at " + std::to_string(offset);
            return false;
        }
        // With 131072-byte blocks and an image of 200000 bytes, the first good block takes 131072
        // bytes from the image, the second 68928, and later ones 0.
        const size_t fromImage = at < entry.FileLength ? static_cast<size_t>(std::min<uint64_t>(
                                                             block.size(), entry.FileLength - at))
                                                       : 0;
        // The buffer is used again for each block, so what lies past the image's part is set to
        // 0xFF, the value of erased flash. In the example above that is the last 62144 bytes of
        // the second block, which also covers the padding of the last page written.
        std::fill(image.begin() + static_cast<long>(fromImage), image.end(), 0xFF);
        if (fromImage > 0 && !package.Read(entry.FileOffset + at, image.data(), fromImage, why)) {
            return false;
        }
        // Stops at the first difference. The image byte number goes on counting past the image's
        // end, so a number of FileLength or more points at flash that was expected to be erased.
        for (size_t i = 0; i < block.size(); ++i) {
            if (block[i] != image[i]) {
                *why = "differs at partition byte " + std::to_string(offset + i) + " (image byte " +
                       std::to_string(at + i) + ")";
                return false;
            }
        }
        at += block.size();
    }
    // Reached when the good blocks ran out first and what they hold matched: three good blocks of
    // 131072 bytes cover 393216, too few for an image of 400000.
    if (at < entry.FileLength) {
        *why = "the image does not fit in the good blocks";
        return false;
    }
    return true;
}

// What a verify run learns: a verdict per partition compared, the kinds it skipped.
struct Verdicts {
    // As JSON the verdicts are collected and printed by SIM_Verify at the end; as text each is
    // printed at once.
    bool json = false;
    bool quiet = false;  // only the partitions that differ
    CLI_JSON partitions = CLI_JSON::array();
    CLI_JSON skipped = CLI_JSON::array();
    unsigned compared = 0;
    // Starts true and turns false for good at the first partition that differs. It is still true
    // when nothing was compared, so it has to be read together with compared.
    bool ok = true;

    // Takes why into account only when holds is false, since the caller passes the same string for
    // each partition and it may carry the reason of an earlier one. In JSON quiet has no effect:
    // partitions that match are listed too, with a null problem.
    void Compared(const char* device, const char* kind, uint32_t length, bool holds, const std::string& why) {
        ++compared;
        ok = ok && holds;
        if (json) {
            CLI_JSON item = CLI_JSON::object();
            item["device"] = device;
            item["kind"] = kind;
            item["ok"] = holds;
            item["length"] = length;
            item["problem"] = holds ? CLI_JSON(nullptr) : CLI_JSON(CLI_JsonText(why));
            partitions.push_back(item);
        } else if (!holds || !quiet) {
            std::printf("%s %s: %s\n", device, kind, holds ? ("ok: " + CLI_ByteCount(length)).c_str() : why.c_str());
        }
    }
    // A skipped kind changes neither compared nor ok, so it cannot make a run succeed or fail by
    // itself.
    void Skipped(const char* device, const char* kind, const std::string& why) {
        if (json) {
            skipped.push_back({{"device", device}, {"kind", kind}, {"reason", why}});
        } else if (!quiet) {
            std::printf("%s %s: skipped: %s\n", device, kind, why.c_str());
        }
    }
};

// Why the file is no package the device would apply as it stands, or "": not a package at
// all, or damaged (the checksum of other bytes, a table that leaves out or points past what
// the file holds). What else the package tool says of it (fwpack verify) does not stop a
// comparison.
std::string PackageProblem(PKG_PackageFile& file, const DEVICE_PROFILE_S* profile, std::string* readError) {
    // The checks go from coarse to fine, and the first one that fails gives the reason. The result
    // "" has two meanings: no problem found, or, with readError set, a file that could not be read
    // through; the caller must look at both.
    const std::string reason = file.NotPackageReason();
    if (!reason.empty()) {
        return "not a firmware package: " + reason;
    }
    if (file.Count() == 0) {
        return "not a firmware package: its table count is 0";
    }
    uint32_t crc = 0;
    if (!file.CountCrc(&crc, readError)) {
        return "";
    }
    const uint32_t stored = PKG_ParseCrcSum(file.Head().strCrcSum);
    if (stored != crc) {
        return "damaged: checksum mismatch: stored " + PKG_Hex32(stored) + ", counted " + PKG_Hex32(crc);
    }
    // The records the count leaves out, as the first bytes of the file hold them.
    std::vector<FILE_STRUCT_S> past;
    const std::span<const uint8_t> front = file.Front();
    // Looks at the positions from the stated count up to the minimum the profile asks for. With a
    // count of 3 and a minimum of 5, these are positions 3 and 4; when the count reaches the
    // minimum, past stays empty.
    for (uint64_t position = file.Count(); position < PKG_MinimumCount(profile); ++position) {
        const uint64_t at = PKG_TABLE_OFFSET + position * PKG_ENTRY_LEN;
        // A record is decoded only if it lies wholly within the front bytes at hand; the first
        // that does not ends the search.
        if (at + PKG_ENTRY_LEN > front.size()) {
            break;
        }
        past.push_back(PKG_DecodeEntry(front.data() + at));
    }
    const uint32_t cut = PKG_FindCutEntry(file.Count(), past.data(), static_cast<uint32_t>(past.size()), file.Size());
    if (cut != PKG_NO_POSITION) {
        return "damaged: its table count " + std::to_string(file.Count()) + " leaves out entry " + std::to_string(cut);
    }
    // An entry may be absent, or lie inside the file; any other place is damage. Both bounds are
    // needed: the first keeps to entries the file holds, the second to those the profile asks for.
    for (uint32_t position = 0; position < file.EntriesInFile() && position < PKG_MinimumCount(profile); ++position) {
        const PKG_ENTRY_PLACE_E place = PKG_CheckEntryPlace(file.Entry(position), file.Size());
        if (place != PKG_ENTRY_ABSENT && place != PKG_ENTRY_INSIDE) {
            return "damaged: entry " + std::to_string(position) + " " + PKG_EntryPlaceText(place);
        }
    }
    return "";
}

}  // namespace

// The names SIM_Verify accepts in kinds.
std::vector<std::string> SIM_VerifyKinds() {
    std::vector<std::string> names;
    for (const Kind& kind : kKinds) {
        names.emplace_back(kind.name);
    }
    return names;
}

// Returns 0 when at least one partition was compared and each one compared holds its image,
// otherwise 1. Each name in kinds must be one from SIM_VerifyKinds, because the entry found for it
// is used without a test for null.
int SIM_Verify(const std::string& rootText, const std::string& package, const std::vector<std::string>& kinds,
               bool json, bool quiet) {
    std::error_code error;
    const std::string root = std::filesystem::absolute(rootText, error).string();
    // The variable has to be set before the reload, as in the emulated tools, so that SYS_Path and
    // SYS_Open below lead to this device and not to a root set earlier.
    setenv("UPDATE_SYSROOT", root.c_str(), 1);
    SYS_ReloadRoot();
    const DEVICE_PROFILE_S* profile = nullptr;
    COM_SelectDeviceProfileKey(SIM_DeviceProfileKey(root), &profile);
    PKG_PackageFile file;
    std::string why;
    if (!file.Open(package, &why)) {
        std::fprintf(stderr, "devsim: %s\n", why.c_str());
        return 1;
    }
    CLI_JSON document = CLI_JsonDocument();
    document["root"] = CLI_JsonText(root);
    document["package"] = CLI_JsonText(package);
    const std::string problem = PackageProblem(file, profile, &why);
    // An empty problem with a reason in why is a read failure and not a verdict on the package, so
    // it goes to stderr even when JSON was asked for.
    if (problem.empty() && !why.empty()) {
        std::fprintf(stderr, "devsim: %s\n", why.c_str());
        return 1;
    }
    if (!problem.empty()) {
        if (json) {
            // A refusal has the same keys as a full result, with empty lists, so a reader of the
            // JSON needs no second form.
            document["ok"] = false;
            document["refused"] = CLI_JsonText(problem);
            document["partitions"] = CLI_JSON::array();
            document["skipped"] = CLI_JSON::array();
            CLI_PrintJson(document);
        } else {
            std::fprintf(stderr, "devsim: %s: %s; nothing compared\n", package.c_str(), problem.c_str());
        }
        return 1;
    }
    Verdicts verdicts;
    verdicts.json = json;
    verdicts.quiet = quiet;
    // With no kinds given, uboot and config are left out; they are compared only when named.
    for (const std::string& name : kinds.empty() ? kAllKinds : kinds) {
        const Kind* kind = FindKind(name);
        const PROFILE_SLOT_S& slot = profile->astSlot[kind->slot];
        const FILE_STRUCT_S entry = file.Entry(slot.uiFileIndex);
        if (slot.pszDevice == nullptr) {
            continue;  // the device has no such partition
        }
        // A length of 0 marks an image the package does not carry, which is a skip and not a
        // difference.
        if (entry.FileLength == 0) {
            verdicts.Skipped(slot.pszDevice, kind->name, "the package carries no " + name + " image");
            continue;
        }
        const bool holds = CheckPartition(SYS_Path(slot.pszDevice), file, entry, &why);
        verdicts.Compared(slot.pszDevice, kind->name, entry.FileLength, holds, why);
    }
    // If each kind was skipped, verdicts.ok is still true; the count turns that into a failure, so
    // a package with nothing to compare does not pass as verified.
    const bool ok = verdicts.ok && verdicts.compared > 0;
    if (json) {
        document["ok"] = ok;
        document["refused"] = nullptr;
        document["partitions"] = verdicts.partitions;
        document["skipped"] = verdicts.skipped;
        CLI_PrintJson(document);
    } else if (verdicts.compared == 0) {
        std::fprintf(stderr, "devsim: %s carries none of the images asked for: nothing compared\n", package.c_str());
    }
    return ok ? 0 : 1;
}
