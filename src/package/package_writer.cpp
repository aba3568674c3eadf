#include "package/package_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "package/crc.h"
#include "platform/sys_io.h"
#include "platform/unique_fd.h"

namespace {

bool Fail(std::string* error, const std::string& reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

bool CheckField(const std::string& value, size_t limit, const char* what, std::string* error) {
    if (value.find('$') != std::string::npos || value.find('\0') != std::string::npos) {
        return Fail(error, std::string(what) + " must not contain '$'");
    }
    if (value.size() > limit) {
        return Fail(error, std::string(what) + " is longer than " + std::to_string(limit) + " characters");
    }
    return true;
}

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
        if (image.strName.size() >= sizeof FILE_STRUCT_S{}.FileName || image.strName.find('\0') != std::string::npos) {
            return Fail(error, "image name '" + image.strName + "' does not fit 127 characters");
        }
        if (image.data.size() > UINT32_MAX) {
            return Fail(error, "image at position " + std::to_string(image.uiPosition) + " is larger than 4 GiB");
        }
        if (image.uiPosition >= UINT32_MAX / PKG_ENTRY_LEN) {
            return Fail(error, "image position " + std::to_string(image.uiPosition) + " is out of range");
        }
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
        if (!list.empty()) {
            list += '$';
        }
        list += board;
    }
    return list;
}

}  // namespace

PKG_IMAGE_S PKG_SlotImage(const DEVICE_PROFILE_S* profile, PROFILE_SLOT_E slot, std::vector<uint8_t> data,
                          uint32_t flashOffset) {
    PKG_IMAGE_S image;
    image.uiPosition = PKG_SlotPosition(profile, slot);
    image.strName = std::string(PKG_SlotName(slot)) + ".bin";
    image.data = std::move(data);
    image.uiFlashOffset = flashOffset;
    return image;
}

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

int PKG_Build(const PKG_DESC_S& desc, std::vector<uint8_t>* package, std::string* error) {
    if (!CheckDesc(desc, error)) {
        return -1;
    }
    uint32_t count = desc.uiMinCount;
    for (const PKG_IMAGE_S& image : desc.images) {
        count = std::max(count, image.uiPosition + 1);
    }
    if (count == 0) {
        Fail(error, "a package needs at least one table entry");
        return -1;
    }
    const std::string compat = JoinBoards(desc.boards);
    if (compat.size() >= PKG_COMPAT_LEN) {
        Fail(error, "compatibility list is longer than 1791 characters");
        return -1;
    }

    const uint64_t tableEnd = PKG_TABLE_OFFSET + uint64_t{count} * PKG_ENTRY_LEN;
    uint64_t size = std::max<uint64_t>(PKG_CRC_OFFSET, tableEnd);
    std::vector<const PKG_IMAGE_S*> order;
    for (const PKG_IMAGE_S& image : desc.images) {
        order.push_back(&image);
    }
    std::sort(order.begin(), order.end(),
              [](const PKG_IMAGE_S* a, const PKG_IMAGE_S* b) { return a->uiPosition < b->uiPosition; });
    for (const PKG_IMAGE_S* image : order) {
        size += image->data.size();
    }
    if (size > UINT32_MAX) {
        Fail(error, "package would be larger than 4 GiB: offsets are 32-bit");
        return -1;
    }

    std::vector<uint8_t>& out = *package;
    out.assign(static_cast<size_t>(size), 0);
    std::memcpy(out.data() + PKG_COMPAT_OFFSET, compat.data(), compat.size());
    PKG_PutLe32(out.data() + PKG_COUNT_OFFSET, count);
    uint64_t at = std::max<uint64_t>(PKG_CRC_OFFSET, tableEnd);
    for (const PKG_IMAGE_S* image : order) {
        FILE_STRUCT_S entry{};
        std::memcpy(entry.FileName, image->strName.data(), image->strName.size());
        entry.FileLength = static_cast<uint32_t>(image->data.size());
        entry.FileOffset = static_cast<uint32_t>(at);
        entry.FlashOffset = image->uiFlashOffset;
        PKG_EncodeEntry(entry, out.data() + PKG_TABLE_OFFSET + size_t{image->uiPosition} * PKG_ENTRY_LEN);
        if (!image->data.empty()) {
            std::memcpy(out.data() + at, image->data.data(), image->data.size());
        }
        at += image->data.size();
    }

    // The head lies outside the counted range, so it is written last.
    const uint32_t crc = FUNC_CountCrc(out.data() + PKG_CRC_OFFSET, out.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    const std::string crcSum =
        desc.bCrcSumOverride ? desc.strCrcSum : std::to_string(static_cast<int32_t>(crc));
    const std::string head = desc.strInner + "$" + desc.strNote + "$" + desc.strPub + "$" + crcSum;
    if (head.size() >= PKG_HEAD_LEN && !desc.bCrcSumOverride) {
        Fail(error, "version head is longer than 255 characters");
        return -1;
    }
    std::memcpy(out.data(), head.data(), std::min(head.size(), PKG_HEAD_LEN));
    return 0;
}

int PKG_WriteFile(const std::string& path, const PKG_DESC_S& desc, std::string* error) {
    std::vector<uint8_t> package;
    if (PKG_Build(desc, &package, error) != 0) {
        return -1;
    }
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        Fail(error, "cannot create " + path + ": " + std::strerror(errno));
        return -1;
    }
    const SYS_TRANSFER_S written = SYS_WriteFull(fd.get(), package.data(), package.size());
    if (!written.Whole(package.size())) {
        Fail(error, "cannot write " + path + ": " + std::strerror(written.error != 0 ? written.error : errno));
        return -1;
    }
    if (close(fd.release()) != 0) {
        Fail(error, "cannot write " + path + ": " + std::strerror(errno));
        return -1;
    }
    return 0;
}
