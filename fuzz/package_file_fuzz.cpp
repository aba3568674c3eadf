// The package reader over a whole file: the sub-image table (count, entries, entries cut
// by the end of the file, entry bounds), the head split and its crcSum, the
// compatibility walk, and the package checksum. Each result is compared with a plain
// reference computed here from the bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/crc.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/version.h"
#include "support/fuzz_support.h"

namespace {

uint32_t Le32At(const uint8_t* data, size_t size, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t byte = offset + i < size ? data[offset + i] : 0;
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return value;
}

// A text field: up to its first NUL, at most the field's bytes, as far as the file goes.
std::string Field(const uint8_t* data, size_t size, size_t offset, size_t length) {
    std::string text;
    for (size_t i = offset; i < size && i < offset + length && data[i] != 0; ++i) {
        text.push_back(static_cast<char>(data[i]));
    }
    return text;
}

std::vector<std::string> SplitDollar(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '$') {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

uint32_t ReferenceCrcSum(const std::string& text) {
    // The C library's reading of a signed decimal, clamped to 32 bits.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    value = std::clamp<long long>(value, INT32_MIN, INT32_MAX);
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

bool ReferenceCompatible(const std::string& list, const std::string& board) {
    unsigned examined = 0;
    for (const std::string& entry : SplitDollar(list)) {
        if (entry.empty()) {
            continue;  // "$$" names no board
        }
        if (++examined > PKG_COMPAT_MAX_ENTRIES) {
            return false;
        }
        const std::string cut = entry.substr(0, PKG_BOARD_MATCH_LEN);
        const std::string boardCut = board.substr(0, PKG_BOARD_MATCH_LEN);
        if (cut == boardCut) {
            return true;
        }
    }
    return false;
}

bool SameEntry(const FILE_STRUCT_S& a, const FILE_STRUCT_S& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file lives in memory; the reader opens it by name like any package.
    const int fd = memfd_create("package", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create");
    FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size), "memfd write");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    // Sub-image table.
    const uint32_t count = Le32At(data, size, PKG_COUNT_OFFSET);
    PKG_FILE_TABLE_S table = UPDATE_ReadFileStruct(path.c_str());
    const bool expectTable = size > PKG_COUNT_OFFSET && count != 0 && count <= UINT32_MAX / PKG_ENTRY_LEN;
    FUZZ_CHECK(static_cast<bool>(table) == expectTable, "table read " + std::to_string(count));
    if (table) {
        FUZZ_CHECK(table.uiCount == count, "count");
        FUZZ_CHECK(table.ullFileSize == size, "file size");
        std::vector<uint32_t> positions;
        for (uint32_t p = 0; p < 20; ++p) {
            positions.push_back(p);
        }
        for (uint32_t p : {count - 1, count, count + 1, UINT32_MAX}) {
            positions.push_back(p);
        }
        for (uint32_t position : positions) {
            FILE_STRUCT_S expected{};
            const uint64_t at = PKG_TABLE_OFFSET + uint64_t{position} * PKG_ENTRY_LEN;
            if (position < count && at < size) {
                uint8_t raw[PKG_ENTRY_LEN] = {};
                std::memcpy(raw, data + at, static_cast<size_t>(std::min<uint64_t>(PKG_ENTRY_LEN, size - at)));
                std::memcpy(expected.FileName, raw, sizeof expected.FileName - 1);
                expected.FileLength = Le32At(raw, sizeof raw, 128);
                expected.FileOffset = Le32At(raw, sizeof raw, 132);
                expected.FlashOffset = Le32At(raw, sizeof raw, 136);
                expected.uiSpare = Le32At(raw, sizeof raw, 140);
                if (uint64_t{expected.FileOffset} + expected.FileLength > size) {
                    expected = FILE_STRUCT_S{};  // bytes past the end: read as absent
                }
            }
            const FILE_STRUCT_S got = table.Entry(position);
            FUZZ_CHECK(SameEntry(got, expected), "entry " + std::to_string(position));
            FUZZ_CHECK(PKG_EntryName(got).size() < sizeof got.FileName, "entry name terminated");
        }
    }

    // Head split and crcSum.
    const std::string head = Field(data, size, 0, PKG_HEAD_LEN);
    FUZZ_CHECK(PKG_HeadText(data, size) == head, "head text " + FUZZ_Show(head));
    const std::vector<std::string> parts = SplitDollar(head);
    const PKG_HEAD_FIELDS_S fields = PKG_SplitHead(head);
    const size_t limits[] = {PKG_INNER_MAX, PKG_NOTE_MAX, PKG_PUB_MAX, PKG_CRCSUM_MAX};
    const std::string* got[] = {&fields.strInner, &fields.strNote, &fields.strPub, &fields.strCrcSum};
    const unsigned present = head.empty() ? 0 : static_cast<unsigned>(std::min<size_t>(parts.size(), 4));
    FUZZ_CHECK(fields.uiFields == present, "head fields of " + FUZZ_Show(head));
    for (unsigned i = 0; i < 4; ++i) {
        const std::string expected = i < present ? parts[i].substr(0, limits[i]) : std::string();
        FUZZ_CHECK(*got[i] == expected, "head field " + std::to_string(i) + " of " + FUZZ_Show(head));
    }
    const uint32_t crcSum = PKG_ParseCrcSum(fields.strCrcSum);
    FUZZ_CHECK(crcSum == ReferenceCrcSum(fields.strCrcSum), "crcSum " + FUZZ_Show(fields.strCrcSum));

    // Compatibility walk, with the head's second field as the board type.
    const std::string compat = Field(data, size, PKG_COMPAT_OFFSET, PKG_COMPAT_LEN);
    FUZZ_CHECK(PKG_CompatText(data, size) == compat, "compatibility text");
    std::string list = compat;
    const bool compatible = UPDATE_CheckBoardCompatible(list.data(), fields.strNote.c_str()) == 0;
    FUZZ_CHECK(compatible == ReferenceCompatible(compat, fields.strNote),
               "board " + FUZZ_Show(fields.strNote) + " in " + FUZZ_Show(compat));

    // Package checksum: the file's count against the byte-at-a-time table, and the
    // buffer routine cut at an arbitrary point against the same.
    uint32_t counted = 0x12345678u;
    FUZZ_CHECK(FUNC_CountFileCrc(fd, &counted) == 0, "count file crc");
    const uint8_t* covered = data + std::min(size, PKG_CRC_OFFSET);
    const size_t coveredSize = size - std::min(size, PKG_CRC_OFFSET);
    const uint32_t reference = PKG_CountCrcBytewise(covered, coveredSize, PKG_CRC_INIT);
    FUZZ_CHECK(counted == reference, "file checksum");
    FUZZ_CHECK((UPDATE_CheckCrc(crcSum, path.c_str()) == 0) == (crcSum == reference), "checksum test");
    const size_t cut = size == 0 ? 0 : data[0] * size / 256;
    const uint32_t first = FUNC_CountCrc(data, cut, PKG_CRC_INIT);
    FUZZ_CHECK(FUNC_CountCrc(data + cut, size - cut, first) == PKG_CountCrcBytewise(data, size, PKG_CRC_INIT),
               "checksum in two pieces, cut at " + std::to_string(cut));
    FUZZ_CHECK(PKG_CountCrcTables(data, size, 0) == PKG_CountCrcBytewise(data, size, 0), "table checksum");
    close(fd);
    return 0;
}
