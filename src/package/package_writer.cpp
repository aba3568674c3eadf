#include "package/package_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "package/crc.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_mtd.h"
#include "platform/unique_fd.h"

namespace {

// Returns false so that a check can report and leave in one statement; a caller that wants no
// reason passes null.
bool Fail(std::string* error, const std::string& reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

// '$' separates the fields of the head and the boards of the list, and NUL ends the text, so
// either one inside a value would shift or cut what a reader finds.
bool CheckField(const std::string& value, size_t limit, const char* what, std::string* error) {
    if (value.find('$') != std::string::npos || value.find('\0') != std::string::npos) {
        return Fail(error, std::string(what) + " must not contain '$'");
    }
    if (value.size() > limit) {
        return Fail(error, std::string(what) + " is longer than " + std::to_string(limit) + " characters");
    }
    return true;
}

// Stops at the first problem and reports that one. PlanLayout and WriteTable rely on these checks:
// they add 1 to positions and copy names without testing them again.
bool CheckDesc(const PKG_DESC_S& desc, std::string* error) {
    if (!CheckField(desc.strInner, PKG_INNER_MAX, "inner version", error) ||
        !CheckField(desc.strNote, PKG_NOTE_MAX, "head note", error) ||
        !CheckField(desc.strPub, PKG_PUB_MAX, "public version", error)) {
        return false;
    }
    if (desc.bCrcSumOverride && desc.strCrcSum.find('\0') != std::string::npos) {
        return Fail(error, "crcSum text holds a NUL byte");
    }
    if (desc.boards.size() > PKG_COMPAT_MAX_ENTRIES) {
        return Fail(error, "more than 64 board types: the device never looks past the 64th");
    }
    for (const std::string& board : desc.boards) {
        if (board.empty()) {
            return Fail(error, "empty board type");
        }
        if (!CheckField(board, PKG_COMPAT_LEN, "board type", error)) {
            return false;
        }
    }
    for (size_t i = 0; i < desc.images.size(); ++i) {
        const PKG_IMAGE_S& image = desc.images[i];
        // The name must be shorter than the field, so that at least one zero byte remains behind
        // it to end it.
        if (image.strName.size() >= sizeof FILE_STRUCT_S{}.FileName || image.strName.find('\0') != std::string::npos) {
            return Fail(error, "image name '" + image.strName + "' does not fit 127 characters");
        }
        // Keeps uiPosition + 1 from wrapping to 0 in PlanLayout, and a table that reaches this
        // position within 32 bits.
        if (image.uiPosition >= UINT32_MAX / PKG_ENTRY_LEN) {
            return Fail(error, "image position " + std::to_string(image.uiPosition) + " is out of range");
        }
        // Two images at one position would overwrite each other's table entry, while both would
        // still take up space in the file.
        for (size_t j = 0; j < i; ++j) {
            if (desc.images[j].uiPosition == image.uiPosition) {
                return Fail(error, "two images at position " + std::to_string(image.uiPosition));
            }
        }
    }
    return true;
}

std::string JoinBoards(const std::vector<std::string>& boards) {
    std::string list;
    for (const std::string& board : boards) {
        // CheckDesc has refused empty boards, so an empty list here means the first board. "A" and
        // "B" give "A$B", with no separator at either end.
        if (!list.empty()) {
            list += '$';
        }
        list += board;
    }
    return list;
}

}  // namespace

// The position comes from the profile and the file name from the slot, so callers name a slot and
// never a table position. The bytes are moved in, not copied.
PKG_IMAGE_S PKG_SlotImage(const DEVICE_PROFILE_S* profile, PROFILE_SLOT_E slot, std::vector<uint8_t> data,
                          uint32_t flashOffset) {
    PKG_IMAGE_S image;
    image.uiPosition = PKG_SlotPosition(profile, slot);
    image.strName = std::string(PKG_SlotName(slot)) + ".bin";
    image.data = std::move(data);
    image.uiFlashOffset = flashOffset;
    return image;
}

// Unlike a slot's image, this one is named without an extension and keeps a flash offset of 0.
PKG_IMAGE_S PKG_UpdateToolImage(const DEVICE_PROFILE_S* profile, std::vector<uint8_t> data) {
    PKG_IMAGE_S image;
    image.uiPosition = PKG_UpdateToolPosition(profile);
    image.strName = "update";
    image.data = std::move(data);
    return image;
}

PKG_IMAGE_S PKG_CustomImage(const DEVICE_PROFILE_S* profile, std::vector<uint8_t> data) {
    PKG_IMAGE_S image;
    image.uiPosition = PKG_CustomPosition(profile);
    image.strName = "custom.zip";
    image.data = std::move(data);
    return image;
}

namespace {

// The package's bytes on their way to the sink: where they stand in the file, and the
// checksum of those from offset 4096 on.
class Stream {
public:
    // Keeps a reference to the sink, which must outlive the stream.
    explicit Stream(const PKG_SINK_S& sink) : sink_(sink) {}
    bool Append(const uint8_t* data, size_t length, std::string* error) {
        // Counts just the part of a piece at or past 4096. With offset_ at 4000 and 200 bytes to
        // append, skip is 96 and the last 104 bytes enter the checksum.
        if (offset_ + length > PKG_CRC_OFFSET) {
            const size_t skip = offset_ >= PKG_CRC_OFFSET ? 0 : static_cast<size_t>(PKG_CRC_OFFSET - offset_);
            crc_ = FUNC_CountCrc(data + skip, length - skip, crc_);
        }
        offset_ += length;
        return sink_.append(data, length, error);
    }
    bool Zeros(uint64_t length, std::string* error) {
        // One zeroed buffer of at most PKG_IO_CHUNK bytes serves for the whole run. For a length
        // of 0 it is empty, but then the loop does not start.
        const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(length, PKG_IO_CHUNK)), 0);
        for (uint64_t left = length; left > 0;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
            if (!Append(zeros.data(), chunk, error)) {
                return false;
            }
            left -= chunk;
        }
        return true;
    }
    uint32_t Crc() const { return crc_; }

private:
    const PKG_SINK_S& sink_;
    uint64_t offset_ = 0;
    uint32_t crc_ = PKG_CRC_INIT;
};

// The longest crcSum text: "-2147483648".
constexpr size_t kCrcSumMax = 11;

// Where everything of the package goes, known before a byte is written, so that a long
// package is not streamed only to be refused.
struct Layout {
    uint32_t count = 0;
    std::string compat;
    uint64_t tableEnd = 0;
    uint64_t dataStart = 0;
    std::vector<const PKG_IMAGE_S*> order;  // the images in position order
    std::vector<uint32_t> offsets;          // and where each lies in the file
};

// Fills the layout from a description that CheckDesc has accepted. The order list points into
// desc.images, so the description must stay alive and unchanged until the images are written.
// Offsets follow from adding up the lengths in position order, without gaps, and offsets[i]
// belongs to order[i].
bool PlanLayout(const PKG_DESC_S& desc, Layout* layout, std::string* error) {
    layout->count = desc.uiMinCount;
    for (const PKG_IMAGE_S& image : desc.images) {
        layout->count = std::max(layout->count, image.uiPosition + 1);
    }
    if (layout->count == 0) {
        return Fail(error, "a package needs at least one table entry");
    }
    layout->compat = JoinBoards(desc.boards);
    if (layout->compat.size() >= PKG_COMPAT_LEN) {
        return Fail(error, "compatibility list is longer than 1791 characters");
    }
    // The 3 stands for the separators between the four head fields. The checksum is not known yet,
    // so its longest text is assumed: 244 + 11 = 255 characters still fit with a closing zero
    // byte, 245 + 11 = 256 do not. A crcSum text supplied by the caller is exempt from this check.
    const size_t headFields = desc.strInner.size() + desc.strNote.size() + desc.strPub.size() + 3;
    if (!desc.bCrcSumOverride && headFields + kCrcSumMax >= PKG_HEAD_LEN) {
        return Fail(error, "version head is longer than 255 characters");
    }
    layout->tableEnd = PKG_TABLE_OFFSET + uint64_t{layout->count} * PKG_ENTRY_LEN;
    layout->dataStart = std::max<uint64_t>(PKG_CRC_OFFSET, layout->tableEnd);
    for (const PKG_IMAGE_S& image : desc.images) {
        layout->order.push_back(&image);
    }
    std::sort(layout->order.begin(), layout->order.end(),
              [](const PKG_IMAGE_S* a, const PKG_IMAGE_S* b) { return a->uiPosition < b->uiPosition; });
    uint64_t size = layout->dataStart;
    for (const PKG_IMAGE_S* image : layout->order) {
        if (image->Length() > UINT32_MAX) {
            return Fail(error, "image at position " + std::to_string(image->uiPosition) + " is larger than 4 GiB");
        }
        // The cap just keeps the cast in range. An offset that was really capped belongs to a
        // package that the size test after the loop refuses.
        layout->offsets.push_back(static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
        size += image->Length();
    }
    if (size > UINT32_MAX) {
        return Fail(error, "package would be larger than 4 GiB: offsets are 32-bit");
    }
    return true;
}

// Head (written last, once the checksum is known), compatibility list, count.
bool WriteFront(const Layout& layout, Stream* out, std::string* error) {
    std::vector<uint8_t> front(PKG_TABLE_OFFSET, 0);
    std::memcpy(front.data() + PKG_COMPAT_OFFSET, layout.compat.data(), layout.compat.size());
    COM_PutLe32(front.data() + PKG_COUNT_OFFSET, layout.count);
    return out->Append(front.data(), front.size(), error);
}

// The table, a window of entries at a time (a count in the millions is mostly zeros), then
// the zeros up to the first image.
bool WriteTable(const Layout& layout, Stream* out, std::string* error) {
    constexpr uint32_t kWindow = PKG_IO_CHUNK / PKG_ENTRY_LEN;
    const uint32_t count = layout.count;
    std::vector<uint8_t> window;
    size_t next = 0;  // the first image not yet in the table
    // The step is capped by what is left, so first ends exactly at count and cannot wrap for a
    // very large one.
    for (uint32_t first = 0; first < count; first += std::min(kWindow, count - first)) {
        const uint32_t entries = std::min(kWindow, count - first);
        window.assign(size_t{entries} * PKG_ENTRY_LEN, 0);
        // The images are sorted by position, so next moves forward once over all windows. An image
        // at position kWindow + 3 waits for the second window and lands in its entry 3; positions
        // without an image stay zero.
        for (; next < layout.order.size() && layout.order[next]->uiPosition < first + entries; ++next) {
            const PKG_IMAGE_S& image = *layout.order[next];
            FILE_STRUCT_S entry{};
            std::memcpy(entry.FileName, image.strName.data(), image.strName.size());
            entry.FileLength = static_cast<uint32_t>(image.Length());
            entry.FileOffset = layout.offsets[next];
            entry.FlashOffset = image.uiFlashOffset;
            PKG_EncodeEntry(entry, window.data() + size_t{image.uiPosition - first} * PKG_ENTRY_LEN);
        }
        if (!out->Append(window.data(), window.size(), error)) {
            return false;
        }
    }
    // Nothing is written here when the table reaches past 4096. A table that ends at 3872 is
    // followed by 224 zeros, so that the images start at 4096.
    return out->Zeros(layout.dataStart - layout.tableEnd, error);
}

// The images in position order, each a chunk at a time.
bool WriteImages(const Layout& layout, Stream* out, std::string* error) {
    std::vector<uint8_t> buffer;
    for (const PKG_IMAGE_S* image : layout.order) {
        // An image without a read function is held in memory and goes out in one piece.
        if (!image->read) {
            if (!image->data.empty() && !out->Append(image->data.data(), image->data.size(), error)) {
                return false;
            }
            continue;
        }
        buffer.resize(static_cast<size_t>(std::min<uint64_t>(PKG_IO_CHUNK, std::max<uint64_t>(image->ullLength, 1))));
        // An image of 600 KiB takes three rounds: 256, 256 and 88 KiB. The read function is called
        // in order and must deliver each chunk whole.
        for (uint64_t left = image->ullLength; left > 0;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            if (!image->read(buffer.data(), chunk, error) || !out->Append(buffer.data(), chunk, error)) {
                return false;
            }
            left -= chunk;
        }
    }
    return true;
}

// The head lies outside the counted range, so it is written last.
bool PutHead(const PKG_DESC_S& desc, const PKG_SINK_S& sink, uint32_t crc, std::string* error) {
    // The checksum is written as a signed number, so 0xFFFFFFFF becomes "-1".
    const std::string crcSum = desc.bCrcSumOverride ? desc.strCrcSum : std::to_string(static_cast<int32_t>(crc));
    const std::string head = desc.strInner + "$" + desc.strNote + "$" + desc.strPub + "$" + crcSum;
    std::vector<uint8_t> headBytes(PKG_HEAD_LEN, 0);
    // A crcSum text supplied by the caller may make the head longer than 256 bytes; the rest is
    // then cut off, and no zero byte ends the head.
    std::memcpy(headBytes.data(), head.data(), std::min(head.size(), PKG_HEAD_LEN));
    return sink.putHead(headBytes.data(), headBytes.size(), error);
}

}  // namespace

int PKG_Write(const PKG_DESC_S& desc, const PKG_SINK_S& sink, uint32_t* crc, std::string* error) {
    Layout layout;
    if (!CheckDesc(desc, error) || !PlanLayout(desc, &layout, error)) {
        return -1;
    }
    Stream out(sink);
    if (!WriteFront(layout, &out, error) || !WriteTable(layout, &out, error) || !WriteImages(layout, &out, error) ||
        !PutHead(desc, sink, out.Crc(), error)) {
        return -1;
    }
    if (crc != nullptr) {
        *crc = out.Crc();
    }
    return 0;
}

int PKG_Build(const PKG_DESC_S& desc, std::vector<uint8_t>* package, std::string* error) {
    std::vector<uint8_t> bytes;
    PKG_SINK_S sink;
    sink.append = [&bytes](const uint8_t* data, size_t length, std::string*) {
        bytes.insert(bytes.end(), data, data + length);
        return true;
    };
    sink.putHead = [&bytes](const uint8_t* head, size_t length, std::string*) {
        // Overwrites bytes that are already there: WriteFront has appended more than 256 by the
        // time the head comes.
        std::memcpy(bytes.data(), head, length);
        return true;
    };
    if (PKG_Write(desc, sink, nullptr, error) != 0) {
        return -1;
    }
    *package = std::move(bytes);
    return 0;
}

int PKG_WriteFile(const std::string& path, const PKG_DESC_S& desc, std::string* error) {
    std::vector<uint8_t> package;
    if (PKG_Build(desc, &package, error) != 0) {
        return -1;
    }
    UniqueFd fd(SYS_Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!fd) {
        Fail(error, "cannot create " + path + ": " + std::strerror(errno));
        return -1;
    }
    if (const SYS_TRANSFER_S written = SYS_WriteFull(fd.get(), package.data(), package.size());
        !written.Whole(package.size())) {
        Fail(error, "cannot write " + path + ": " + std::strerror(written.Cause()));
        return -1;
    }
    if (SYS_Close(fd.release()) != 0) {
        Fail(error, "cannot write " + path + ": " + std::strerror(errno));
        return -1;
    }
    return 0;
}
