/*
 * Turns a delta package into the full package it describes and makes the same UPDATE_PACKAGE_S
 * name the result, so the steps after it need not tell the two apart. UseDelta drives the work:
 * recognise the delta, test its checksum, decode its records, rebuild from the partitions, then
 * read and check the rebuilt file. A Delta carries the open descriptor, the table entry and the
 * decoded records between these steps. The order matters, as each step relies on what the one
 * before has checked or filled in, and the first failure ends the run.
 */
#include "update/delta_update.h"

#include <fcntl.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/profile.h"
#include "common/result.h"
#include "flash/partition_read.h"
#include "package/delta_format.h"
#include "package/delta_rebuild.h"
#include "package/entry_place.h"
#include "package/package_reader.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "update/authentic.h"
#include "update/run_services.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// Where the full package is rebuilt before it takes the package's name.
constexpr char kScratch[] = "/tmp/Program.bin.rebuild";

// fd and entry are set by IsDelta, records by ReadRecords. The offset and length in entry come
// from the package and are not checked against the file size until ReadRecords does so.
struct Delta {
    UniqueFd fd;
    FILE_STRUCT_S entry{};
    PKG_DELTA_S records;
};

// The package's entry at position 16 holds a delta body: false for every full package.
bool IsDelta(const UPDATE_PACKAGE_S& package, Delta* delta) {
    // The entry test comes first, so a package without such an entry is not opened here.
    delta->entry = package.table.RawEntry(PKG_DELTA_POSITION);
    if (!PKG_IsDeltaEntry(delta->entry)) {
        return false;
    }
    delta->fd = PKG_OpenPackage(package.localPath.data());
    char magic[8] = {};
    const uint64_t at = delta->entry.FileOffset;
    // A file that cannot be opened, or that yields fewer than 8 bytes at the offset, counts as no
    // delta. UseDelta then returns 0 and leaves the package as it is.
    return delta->fd && SYS_ReadFullAt(delta->fd.get(), magic, sizeof magic, at).Whole(sizeof magic) &&
           std::memcmp(magic, PKG_DELTA_MAGIC, sizeof magic) == 0;
}

int Damaged(const UPDATE_PACKAGE_S& package, const std::string& why) {
    LOG_BOTH("delta package %s refused: it is damaged: %s\n", SYS_LogText(package.localPath.data()).c_str(),
             SYS_LogText(why).c_str());
    // A package marked handedOver keeps its files; the returned code is the same either way.
    if (!package.handedOver) {
        UPDATE_CleanAll();
    }
    return COM_ERR_CHECKSUM;
}

// The delta's own checksum, whatever the request: a damaged delta can rebuild nothing.
int TestChecksum(const UPDATE_PACKAGE_S& package, const Delta& delta) {
    char head[PKG_HEAD_LEN] = {};
    const SYS_TRANSFER_S got = SYS_ReadFullAt(delta.fd.get(), head, sizeof head, 0);
    // The buffer has no room for a terminator after a full head, so the length read goes with it.
    // After a read error that length is 0 and no partly read head is parsed.
    const PKG_HEAD_FIELDS_S fields =
        PKG_SplitHead(PKG_HeadText(reinterpret_cast<const uint8_t*>(head), got.error == 0 ? got.done : 0));
    if (UPDATE_CheckCrc(PKG_ParseCrcSum(fields.strCrcSum), package.localPath.data()) == 0) {
        return 0;
    }
    return package.handedOver ? UPDATE_SayChecksumFailed() : UPDATE_ChecksumFailed();
}

int ReadRecords(const UPDATE_PACKAGE_S& package, Delta* delta) {
    const FILE_STRUCT_S& entry = delta->entry;
    // Must come before the reads below, which take their position and limit from this entry.
    if (const PKG_ENTRY_PLACE_E place = PKG_CheckEntryPlace(entry, package.table.ullFileSize);
        place != PKG_ENTRY_INSIDE) {
        return Damaged(package, "its body " + std::string(PKG_EntryPlaceText(place)));
    }
    std::vector<uint8_t> header(PKG_DELTA_HEADER_LEN);
    uint32_t count = 0;
    // Preset for the length and read tests, which give no reason of their own; the decoding calls
    // receive the same string to put theirs in.
    std::string why = "its body is cut short";
    if (entry.FileLength < header.size() ||
        !SYS_ReadFullAt(delta->fd.get(), header.data(), header.size(), entry.FileOffset).Whole(header.size()) ||
        !PKG_DeltaPieceCount(header.data(), header.size(), &count, &why)) {
        return Damaged(package, why);
    }
    // The fixed header tells how many piece records follow. With a count of 3 the buffer grows to
    // the header plus three records, and the second read starts at FileOffset again, because
    // PKG_DecodeDelta takes header and records as one block.
    header.resize(PKG_DELTA_HEADER_LEN + size_t{count} * PKG_DELTA_PIECE_LEN);
    // The length is tested before the read, so bytes beyond the entry's end are not taken for
    // records.
    if (entry.FileLength < header.size() ||
        !SYS_ReadFullAt(delta->fd.get(), header.data(), header.size(), entry.FileOffset).Whole(header.size()) ||
        !PKG_DecodeDelta(header.data(), header.size(), entry.FileLength, &delta->records, &why)) {
        return Damaged(package, why);
    }
    return 0;
}

// The partition a patch reads, as the refusal names it.
std::string SourceName(uint32_t slot) {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    const char* name = PKG_SlotName(static_cast<PROFILE_SLOT_E>(slot));
    // The slot number comes from the delta, so it is compared with PROFILE_SLOT_BUTT before it
    // indexes astSlot. A slot with neither a name nor a device reads "? image on no partition".
    const char* device = slot < PROFILE_SLOT_BUTT ? profile->astSlot[slot].pszDevice : nullptr;
    return std::string(name != nullptr ? name : "?") + " image on " + (device != nullptr ? device : "no partition");
}

int Refused(const UPDATE_PACKAGE_S& package, const Delta& delta, const PKG_DELTA_REPORT_S& report) {
    const std::string path = SYS_LogText(package.localPath.data());
    const PKG_DELTA_S& records = delta.records;
    const std::string needs = SYS_LogText(records.strFromPub) + " (" + SYS_LogText(records.strFromInner) + ")";
    // Looked up before the switch, so report.piece has to be a valid index for whichever result
    // arrives, not only for the two that name the partition.
    const uint32_t slot = records.pieces[report.piece].uiSourceSlot;
    switch (report.eResult) {
    case PKG_DELTA_SOURCE_DIFFERS:
        LOG_BOTH("delta package %s refused: it needs version %s installed, and the %s is not that version's; the "
                 "full package updates this device\n",
                 path.c_str(), needs.c_str(), SourceName(slot).c_str());
        return COM_ERR;
    case PKG_DELTA_SOURCE_UNREADABLE:
        LOG_BOTH("delta package %s refused: it needs version %s installed, and the %s cannot be read: %s\n",
                 path.c_str(), needs.c_str(), SourceName(slot).c_str(), SYS_LogText(report.strReason).c_str());
        return COM_ERR;
    // Both count as a fault of the delta itself and give the checksum code through Damaged; the
    // other results return COM_ERR and leave the files in place.
    case PKG_DELTA_DAMAGED:
    case PKG_DELTA_READ_FAILED:
        return Damaged(package, report.strReason);
    case PKG_DELTA_WRITE_FAILED:
        LOG_BOTH("delta package %s refused: the package it rebuilds (%llu bytes) does not fit /tmp\n", path.c_str(),
                 static_cast<unsigned long long>(records.ullNewSize));
        return COM_ERR;
    // PKG_DELTA_DONE does not arrive here, since Rebuild deals with it before calling.
    case PKG_DELTA_NO_LIBRARY:
    case PKG_DELTA_DONE:
        break;
    }
    LOG_BOTH("delta package %s refused: %s\n", path.c_str(), SYS_LogText(report.strReason).c_str());
    return COM_ERR;
}

// The full package, rebuilt beside the delta and then given the package's name.
int Rebuild(UPDATE_PACKAGE_S& package, const Delta& delta) {
    // The delta may itself lie at /tmp/Program.bin and is read while the output grows, so the
    // output needs a name of its own until it is complete.
    const std::string scratch = SYS_Path(kScratch);
    const std::string target = SYS_Path("/tmp/Program.bin");
    PKG_DELTA_REPORT_S report;
    {
        // The enclosing block closes the output before the rename below.
        UniqueFd out = SYS_CreateScratch(scratch.c_str(), O_WRONLY | O_TRUNC, 0600);
        if (!out) {
            LOG_BOTH("delta package %s refused: cannot make %s: %s\n", SYS_LogText(package.localPath.data()).c_str(),
                     scratch.c_str(), std::strerror(errno));
            return COM_ERR;
        }
        const uint32_t flashType = COM_CurrentProfile()->uiFlashType;
        // Hands the rebuild the bytes a partition holds now; this only reads the flash.
        const PKG_DELTA_SOURCE_F source = [flashType](uint32_t slot, uint32_t flashOffset, uint64_t length,
                                                      std::vector<uint8_t>* bytes, std::string* why) {
            return FLASH_ReadBackImage(static_cast<PROFILE_SLOT_E>(slot), flashType, flashOffset, length, bytes, why);
        };
        report = PKG_RebuildDelta(delta.fd.get(), delta.entry.FileOffset, delta.records, source, out.get());
    }
    // The rename is tried only after a complete rebuild, and it replaces the target in one step:
    // the name never stands for a half-written package.
    if (report.eResult != PKG_DELTA_DONE || SYS_Rename(scratch, target) != 0) {
        // Saved at once because the unlink may overwrite errno. It has meaning only when the
        // rename failed, which is the case when the result is still PKG_DELTA_DONE.
        const int error = errno;
        (void)SYS_Unlink(scratch);
        if (report.eResult == PKG_DELTA_DONE) {
            LOG_BOTH("delta package %s refused: cannot rename %s: %s\n", SYS_LogText(package.localPath.data()).c_str(),
                     scratch.c_str(), std::strerror(error));
            return COM_ERR;
        }
        return Refused(package, delta, report);
    }
    LOG_BOTH("delta package rebuilt into %s: %llu bytes, %u images patched, %u already new, %u pieces whole\n",
             target.c_str(), static_cast<unsigned long long>(delta.records.ullNewSize), report.uiPatched,
             report.uiHeld, report.uiWhole);
    // From here the paths name the rebuilt file, while package.table still describes the delta
    // until UseDelta reads it again.
    std::snprintf(package.localPath.data(), package.localPath.size(), "%s", target.c_str());
    package.remoteName = package.localPath;
    package.relocated = true;  // this run's own copy in /tmp
    return 0;
}

// The rebuilt package's head and compatibility list, as the fetch read the delta's.
int ReadHead(UPDATE_PACKAGE_S& package, char* compat) {
    UniqueFd fd = PKG_OpenPackage(package.localPath.data());
    package.head.fill('\0');
    // The extra byte stays zero and ends the text even when the list fills its whole length.
    // Clearing both buffers first also keeps the delta's values from surviving a failed read.
    std::memset(compat, 0, PKG_COMPAT_LEN + 1);
    if (!fd || !SYS_ReadFullAt(fd.get(), package.head.data(), PKG_HEAD_LEN, 0).Whole(PKG_HEAD_LEN) ||
        !SYS_ReadFullAt(fd.get(), compat, PKG_COMPAT_LEN, PKG_HEAD_LEN).Whole(PKG_COMPAT_LEN)) {
        LOG_BOTH("Read version file failed!\n");
        return COM_ERR;
    }
    LOG_ONLY("read head:%s, compatlist: %s\n", SYS_LogText(package.head.data()).c_str(), SYS_LogText(compat).c_str());
    return 0;
}

int UseDelta(UPDATE_PACKAGE_S& package, char* compat) {
    Delta delta;
    if (!IsDelta(package, &delta)) {
        return 0;
    }
    LOG_BOTH("package %s is a delta package\n", SYS_LogText(package.localPath.data()).c_str());
    // The checksum goes first, so a delta altered on its way is refused before its records are
    // decoded or a partition is read.
    int result = TestChecksum(package, delta);
    if (result == 0) {
        result = ReadRecords(package, &delta);
    }
    if (result == 0) {
        result = Rebuild(package, delta);
    }
    if (result != 0) {
        return result;
    }
    // If the delta lay at /tmp/Program.bin, the rename took its name but this descriptor still
    // held its space; closing it gives that space back.
    delta.fd.reset();
    if (compat != nullptr && (result = ReadHead(package, compat)) != 0) {
        return result;
    }
    if ((result = UPDATE_ReadPackageTable(package)) != 0) {
        return result;
    }
    // Without compat the head was not read again, so the sum parsed here may not be the rebuilt
    // package's. The call below then passes checkCrc as false and the sum is not compared.
    const PKG_HEAD_FIELDS_S fields = PKG_SplitHead(package.head.data());
    // The rebuilt bytes must pass the signature check themselves. A checkFlag of 1 makes forUse
    // false, which leaves out the ownership question.
    return UPDATE_CheckAuthentic(package.localPath.data(), PKG_ParseCrcSum(fields.strCrcSum),
                                 compat != nullptr && !UPDATE_SkipsChecksum(package.forceFlag), package.checkFlag != 1);
}

}  // namespace

int UPDATE_UseDeltaPackage(UPDATE_PACKAGE_S& package, char* compat) { return UseDelta(package, compat); }

// The null compat is what drops both the second head read and the checksum comparison.
int UPDATE_UseDelta(UPDATE_PACKAGE_S& package) { return UseDelta(package, nullptr); }
