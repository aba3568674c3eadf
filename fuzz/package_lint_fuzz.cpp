// The package lint of "fwpack verify" over a whole file, on every profile: a file that is
// not a package gets a reason and no lint; a package gets findings that are single
// printable lines, with the table faults counted exactly (the first ten named, the rest
// summed up), a count of 0 and a checksum mismatch reported exactly when they are there.
// Input: the package file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/profile.h"
#include "package/crc.h"
#include "package/entry_place.h"
#include "package/package_format.h"
#include "package/package_lint.h"
#include "support/fuzz_support.h"

namespace {

bool PrintableLine(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool Has(const std::vector<PKG_FINDING_S>& findings, const std::string& start) {
    return std::any_of(findings.begin(), findings.end(),
                       [&](const PKG_FINDING_S& finding) { return finding.strText.rfind(start, 0) == 0; });
}

// Table faults of one entry, from the entry place rules and the profile's positions.
unsigned EntryFaults(const FILE_STRUCT_S& entry, uint32_t position, uint64_t fileSize,
                     const DEVICE_PROFILE_S* profile) {
    unsigned faults = 0;
    if (entry.FileLength != 0 &&
        (uint64_t{entry.FileOffset} + entry.FileLength > fileSize || entry.FileOffset < PKG_CRC_OFFSET)) {
        ++faults;
    }
    const char* role = PKG_PositionRole(profile, position);
    if (entry.FileLength != 0 && role == nullptr) {
        ++faults;
    }
    if (entry.FileLength == 0 && entry.FileName[0] != '\0' && role != nullptr &&
        position != PKG_UpdateToolPosition(profile) && position != PKG_CustomPosition(profile)) {
        ++faults;
    }
    return faults;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so a read past the end is seen by the address sanitizer.
    const std::vector<uint8_t> bytes(data, data + size);
    PKG_VIEW_S view;
    view.pHead = bytes.data();
    view.headLength = std::min(bytes.size(), PKG_CRC_OFFSET);
    view.ullFileSize = bytes.size();
    const std::string reason = PKG_NotPackageReason(view);
    if (!reason.empty()) {
        FUZZ_CHECK(PrintableLine(reason), "reason " + FUZZ_Show(reason));
        return 0;
    }
    FUZZ_CHECK(size >= PKG_CRC_OFFSET, "a file of " + std::to_string(size) + " bytes taken as a package");

    // The view as the package tool builds it.
    view.uiCount = COM_GetLe32(bytes.data() + PKG_COUNT_OFFSET);
    std::vector<FILE_STRUCT_S> entries;
    const uint32_t inFile = PKG_EntriesInFile(view.uiCount, bytes.size());
    for (uint32_t i = 0; i < inFile; ++i) {
        uint8_t raw[PKG_ENTRY_LEN] = {};
        const size_t at = PKG_TABLE_OFFSET + size_t{i} * PKG_ENTRY_LEN;
        std::memcpy(raw, bytes.data() + at, std::min(PKG_ENTRY_LEN, bytes.size() - at));
        entries.push_back(PKG_DecodeEntry(raw));
    }
    view.uiEntries = inFile;
    view.entry = [&entries](uint32_t position) { return entries.at(position); };
    view.bCrcCounted = true;
    view.uiCrcCounted = FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    const uint32_t stored = PKG_ParseCrcSum(PKG_SplitHead(PKG_HeadText(bytes.data(), bytes.size())).strCrcSum);

    for (uint32_t key = 0; key < 9; ++key) {
        const DEVICE_PROFILE_S* profile = nullptr;
        FUZZ_CHECK(COM_SelectDeviceProfileKey(key, &profile) == 0, "no profile " + std::to_string(key));
        const std::vector<PKG_FINDING_S> findings = PKG_Lint(view, profile);
        unsigned named = 0;
        unsigned summed = 0;
        for (const PKG_FINDING_S& finding : findings) {
            FUZZ_CHECK(finding.eSeverity == PKG_SEVERITY_ERROR || finding.eSeverity == PKG_SEVERITY_WARNING,
                       "severity " + std::to_string(finding.eSeverity));
            FUZZ_CHECK(PrintableLine(finding.strText), "finding " + FUZZ_Show(finding.strText));
            if (finding.strText.rfind("entry ", 0) == 0 && finding.eSeverity == PKG_SEVERITY_ERROR) {
                ++named;
            }
            // "N more entries with the faults above" (a board name may hold those words too).
            if (const size_t more = finding.strText.find(" more entries with the faults above");
                more != std::string::npos && more > 0 &&
                finding.strText.find_first_not_of("0123456789") == more) {
                summed = static_cast<unsigned>(std::stoul(finding.strText.substr(0, more)));
            }
        }
        unsigned faults = 0;
        for (uint32_t i = 0; i < inFile; ++i) {
            faults += EntryFaults(entries[i], i, bytes.size(), profile);
        }
        FUZZ_CHECK(named == std::min(faults, 10U) && summed == (faults > 10 ? faults - 10 : 0),
                   "profile " + std::to_string(key) + ": " + std::to_string(faults) + " table faults, " +
                       std::to_string(named) + " named and " + std::to_string(summed) + " summed up");
        FUZZ_CHECK(Has(findings, "count is 0") == (view.uiCount == 0), "count 0 finding wrong");
        FUZZ_CHECK(Has(findings, "checksum mismatch") == (stored != view.uiCrcCounted),
                   "checksum finding wrong (stored " + std::to_string(stored) + ", counted " +
                       std::to_string(view.uiCrcCounted) + ")");
    }
    return 0;
}
