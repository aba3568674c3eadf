/*
 * Builds a zip archive in memory in one pass over the entries. Each entry's local header and data
 * go straight to the output, while its directory record collects in a second buffer that is
 * appended after the last entry. The end record then says where that directory starts and how long
 * it is.
 */
#include "support/zip_builder.h"

#include <zlib.h>

namespace {
// Low byte first, as zip wants it: 0x031E is written as 1E 03.
void Put16(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
void PutText(std::vector<uint8_t>* out, const std::string& text) { out->insert(out->end(), text.begin(), text.end()); }
}  // namespace

std::vector<uint8_t> MakeZip(const std::vector<ZipEntry>& entries) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> central;
    for (const ZipEntry& entry : entries) {
        // Taken before the local header is written, since the directory record must point at the
        // header's first byte.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        const uint32_t size = static_cast<uint32_t>(entry.data.size());
        Put32(&out, 0x04034b50);
        Put16(&out, 10);  // version needed
        Put16(&out, 0);   // flags
        Put16(&out, 0);   // stored
        Put16(&out, 0);   // time
        Put16(&out, 0x21);  // date 1980-01-01
        Put32(&out, crc);
        // Compressed and uncompressed size are equal because the data are stored as they are.
        Put32(&out, size);
        Put32(&out, size);
        Put16(&out, static_cast<uint32_t>(entry.name.size()));
        Put16(&out, 0);
        PutText(&out, entry.name);
        PutText(&out, entry.data);

        Put32(&central, 0x02014b50);
        Put16(&central, 0x031E);  // made by unix, 3.0
        Put16(&central, 10);
        Put16(&central, 0);
        Put16(&central, 0);
        Put16(&central, 0);
        Put16(&central, 0x21);
        Put32(&central, crc);
        Put32(&central, size);
        Put32(&central, size);
        Put16(&central, static_cast<uint32_t>(entry.name.size()));
        Put16(&central, 0);  // extra
        Put16(&central, 0);  // comment
        Put16(&central, 0);  // disk
        Put16(&central, 0);  // internal attributes
        // The unix mode sits in the upper half: 0100644 is 0x81A4, so the field becomes
        // 0x81A40000.
        Put32(&central, entry.mode << 16);
        Put32(&central, offset);
        PutText(&central, entry.name);
    }
    // Must be read before the directory is appended, or it would give the directory's end.
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(&out, 0x06054b50);
    Put16(&out, 0);
    Put16(&out, 0);
    Put16(&out, static_cast<uint32_t>(entries.size()));
    Put16(&out, static_cast<uint32_t>(entries.size()));
    Put32(&out, static_cast<uint32_t>(central.size()));
    Put32(&out, centralOffset);
    Put16(&out, 0);
    return out;
}
