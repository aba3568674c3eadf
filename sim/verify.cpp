/*
 * Checks a simulated device's flash against an update package, byte by byte. SIM_Verify points the
 * process at the device root, picks the device profile and opens the package, then runs VerifyKind
 * for each wanted kind. VerifyKind takes the slot's entry from the package table, loads that image
 * into memory and has CheckPartition compare it with the slot's partition. Results go out as text
 * lines one by one, or are gathered into a single JSON document printed at the end.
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
#include "common/profile.h"
#include "package/entry_place.h"
#include "package/package_file.h"
#include "package/package_format.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

namespace {

struct Kind {
    const char* name;
    // Indexes the profile's astSlot, which gives both the package entry and the device node.
    PROFILE_SLOT_E slot;
};

constexpr Kind kKinds[] = {{"uboot", PROFILE_SLOT_UBOOT},
                           {"config", PROFILE_SLOT_CONFIG},
                           {"kernel", PROFILE_SLOT_KERNEL},
                           {"program", PROFILE_SLOT_PROGRAM},
                           {"activex", PROFILE_SLOT_ACTIVEX}};

// A short read counts as failure. A FileLength of 0 succeeds with an empty image, and
// CheckPartition then accepts only a partition whose good blocks are fully erased.
bool ReadImage(const std::string& package, const FILE_STRUCT_S& entry, std::vector<uint8_t>* image) {
    UniqueFd fd(open(package.c_str(), O_RDONLY | O_CLOEXEC));
    image->assign(entry.FileLength, 0);
    return fd && pread(fd.get(), image->data(), image->size(), entry.FileOffset) == static_cast<ssize_t>(image->size());
}

// The partition's good blocks in order must hold the image, then erased bytes to the end.
bool CheckPartition(const std::string& node, const std::vector<uint8_t>& image, std::string* why) {
    UniqueFd fd(SYS_Open(node, O_RDONLY));
    mtd_info_user info{};
    // An erase size of 0 would keep the block loop from ever advancing.
    if (!fd || SYS_Ioctl(fd.get(), MEMGETINFO, &info) != 0 || info.erasesize == 0) {
        *why = "not a flash partition";
        return false;
    }
    std::vector<uint8_t> block(info.erasesize);
    // Counts image bytes, apart from the partition offset: a bad block moves only the offset. With
    // 128 KiB blocks and the second one bad, image byte 131072 is looked for at partition byte
    // 262144.
    size_t at = 0;
    for (uint32_t offset = 0; offset < info.size; offset += info.erasesize) {
        loff_t position = offset;
        // Only a positive answer marks a block bad; on an error the block is read and compared
        // like a good one.
        if (SYS_Ioctl(fd.get(), MEMGETBADBLOCK, &position) > 0) {
            continue;
        }
        if (SYS_Lseek(fd.get(), offset, SEEK_SET) != offset ||
            SYS_Read(fd.get(), block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            *why = "cannot read at " + std::to_string(offset);
            return false;
        }
        for (size_t i = 0; i < block.size(); ++i, ++at) {
            const uint8_t expected = at < image.size() ? image[at] : 0xFF;
            if (block[i] != expected) {
                *why = "differs at partition byte " + std::to_string(offset + i) + " (image byte " +
                       std::to_string(at) + ")";
                return false;
            }
        }
    }
    // Reached only when every good block matched, so at is now the total size of the good blocks.
    if (at < image.size()) {
        *why = "the image does not fit in the good blocks";
        return false;
    }
    return true;
}

// Returns null for an unknown name; the names in kKinds are distinct, so at most one entry
// matches.
const Kind* FindKind(const std::string& name) {
    const Kind* found = nullptr;
    for (const Kind& kind : kKinds) {
        if (name == kind.name) {
            found = &kind;
        }
    }
    return found;
}

// Whether the slot's partition holds the package's image: a line of text, or an item of
// partitions (JSON) when given.
bool VerifyKind(PKG_PackageFile& file, const std::string& package, const PROFILE_SLOT_S& slot, const char* kind,
                CLI_JSON* partitions) {
    // An entry past the end of the file reads as absent, as the job reads it.
    FILE_STRUCT_S entry = file.Entry(slot.uiFileIndex);
    if (PKG_CheckEntryPlace(entry, file.Size()) == PKG_ENTRY_OUTSIDE_FILE) {
        entry = FILE_STRUCT_S{};
    }
    std::vector<uint8_t> image;
    std::string why;
    // The partition is not opened when the image could not be read.
    const bool ok = ReadImage(package, entry, &image) && CheckPartition(SYS_Path(slot.pszDevice), image, &why);
    if (partitions != nullptr) {
        CLI_JSON item = CLI_JSON::object();
        item["device"] = slot.pszDevice;
        item["kind"] = kind;
        item["ok"] = ok;
        item["length"] = image.size();
        item["problem"] = ok ? CLI_JSON(nullptr) : CLI_JSON(CLI_JsonText(why));
        partitions->push_back(item);
    } else {
        // The temporary string behind c_str() lives until printf has returned.
        std::printf("%s %s: %s\n", slot.pszDevice, kind,
                    ok ? ("ok (" + std::to_string(image.size()) + " bytes)").c_str() : why.c_str());
    }
    return ok;
}

}  // namespace

std::vector<std::string> SIM_VerifyKinds() {
    std::vector<std::string> names;
    for (const Kind& kind : kKinds) {
        names.emplace_back(kind.name);
    }
    return names;
}

int SIM_Verify(const std::string& rootText, const std::string& package, const std::vector<std::string>& kinds,
               bool json) {
    std::error_code error;
    const std::string root = std::filesystem::absolute(rootText, error).string();
    // Set before SYS_ReloadRoot and the profile selection, so that both work on this device's
    // root. The change lasts for the whole process.
    setenv("UPDATE_SYSROOT", root.c_str(), 1);
    SYS_ReloadRoot();
    const DEVICE_PROFILE_S* profile = nullptr;
    UPDATE_SelectDeviceProfile(&profile);
    // The package's table as the update job takes it, read without the job's log lines.
    PKG_PackageFile file;
    std::string why;
    if (!file.Open(package, &why) || file.Count() == 0) {
        std::fprintf(stderr, "devsim: %s is not a readable package: %s\n", package.c_str(),
                     why.empty() ? "its count is 0" : why.c_str());
        return 1;
    }
    // The boot loader and config partitions are checked only when named.
    const std::vector<std::string> wanted = kinds.empty() ? std::vector<std::string>{"kernel", "program", "activex"}
                                                          : kinds;
    int result = 0;
    CLI_JSON partitions = CLI_JSON::array();
    for (const std::string& name : wanted) {
        const Kind* kind = FindKind(name);
        if (kind == nullptr) {
            std::fprintf(stderr, "devsim: unknown kind %s\n", name.c_str());
            // Ends the run at once, with a status distinct from a mismatch; in JSON mode no
            // document is printed, even if earlier kinds were checked.
            return 2;
        }
        if (!VerifyKind(file, package, profile->astSlot[kind->slot], kind->name, json ? &partitions : nullptr)) {
            // A mismatch does not stop the loop, so the remaining kinds are still reported.
            result = 1;
        }
    }
    if (json) {
        CLI_JSON document = CLI_JsonDocument();
        document["root"] = CLI_JsonText(root);
        document["package"] = CLI_JsonText(package);
        document["ok"] = result == 0;
        document["partitions"] = partitions;
        CLI_PrintJson(document);
    }
    return result;
}
