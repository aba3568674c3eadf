// fwpack: makes, inspects and verifies firmware packages for the recorder, on the same
// package code the update tool reads them with.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/profile.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/package_writer.h"
#include "platform/sys_number.h"
#include "platform/unique_fd.h"

namespace {

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage:\n"
                 "  fwpack create OUT --inner V --pub V --board TYPE [--board TYPE ...]\n"
                 "                [--image POSITION=FILE[:FLASHOFFSET] ...] [--update-tool FILE]\n"
                 "                [--custom FILE] [--profile KEY] [--note TEXT]\n"
                 "  fwpack info PKG [--profile KEY]\n"
                 "  fwpack verify PKG\n"
                 "POSITION is a table position or a slot of the profile: uboot, config, kernel,\n"
                 "program, activex, uboot_slave, kernel_slave, program_slave, tvconfig.\n"
                 "The profile (default %u) gives the positions and the smallest count.\n",
                 static_cast<unsigned>(DEVICE_PROFILE_KEY));
}

int Error(const std::string& message) {
    std::fprintf(stderr, "fwpack: %s\n", message.c_str());
    return 1;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    const std::string text = buffer.str();
    data->assign(text.begin(), text.end());
    return true;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, sizeof FILE_STRUCT_S{}.FileName - 1);
}

bool SelectProfile(const std::string& key, const DEVICE_PROFILE_S** profile) {
    uint64_t value = 0;
    return SYS_ParseNumber(key, UINT32_MAX, &value) &&
           UPDATE_SelectDeviceProfileKey(static_cast<uint32_t>(value), profile) == 0;
}

// POSITION=FILE[:FLASHOFFSET]; a trailing ":N" is the flash offset when N is a number.
bool ParseImage(const std::string& text, const DEVICE_PROFILE_S* profile, PKG_IMAGE_S* image, std::string* error) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
        *error = "--image wants POSITION=FILE[:FLASHOFFSET], not '" + text + "'";
        return false;
    }
    const std::string position = text.substr(0, equals);
    std::string file = text.substr(equals + 1);
    uint64_t number = 0;
    PROFILE_SLOT_E slot;
    if (PKG_SlotFromName(position, &slot)) {
        if (profile->astSlot[slot].pszDevice == nullptr) {
            *error = "the profile has no " + position + " slot";
            return false;
        }
        image->uiPosition = PKG_SlotPosition(profile, slot);
    } else if (SYS_ParseNumber(position, UINT32_MAX / PKG_ENTRY_LEN - 1, &number)) {
        image->uiPosition = static_cast<uint32_t>(number);
    } else {
        *error = "unknown image position '" + position + "'";
        return false;
    }
    const size_t colon = file.rfind(':');
    if (colon != std::string::npos && SYS_ParseNumber(file.substr(colon + 1), UINT32_MAX, &number)) {
        image->uiFlashOffset = static_cast<uint32_t>(number);
        file.resize(colon);
    }
    image->strName = BaseName(file);
    return ReadWholeFile(file, &image->data, error);
}

int Create(int argc, char** argv) {
    if (argc < 1 || argv[0][0] == '-') {
        Usage(stderr);
        return 2;
    }
    const std::string out = argv[0];
    PKG_DESC_S desc;
    const DEVICE_PROFILE_S* profile = nullptr;
    std::string profileKey = std::to_string(DEVICE_PROFILE_KEY);
    std::vector<std::string> imageSpecs;
    std::string updateTool;
    std::string custom;
    bool haveInner = false;
    bool havePub = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return Error("option " + option + " wants a value");
        }
        const std::string value = argv[++i];
        if (option == "--inner") {
            desc.strInner = value;
            haveInner = true;
        } else if (option == "--pub") {
            desc.strPub = value;
            havePub = true;
        } else if (option == "--note") {
            desc.strNote = value;
        } else if (option == "--board") {
            desc.boards.push_back(value);
        } else if (option == "--image") {
            imageSpecs.push_back(value);
        } else if (option == "--update-tool") {
            updateTool = value;
        } else if (option == "--custom") {
            custom = value;
        } else if (option == "--profile") {
            profileKey = value;
        } else {
            return Error("unknown option " + option);
        }
    }
    if (!haveInner || !havePub || desc.boards.empty()) {
        return Error("create needs --inner, --pub and at least one --board");
    }
    if (!SelectProfile(profileKey, &profile)) {
        return Error("no built-in profile '" + profileKey + "'");
    }
    std::string error;
    for (const std::string& text : imageSpecs) {
        PKG_IMAGE_S image;
        if (!ParseImage(text, profile, &image, &error)) {
            return Error(error);
        }
        desc.images.push_back(std::move(image));
    }
    auto addFile = [&](const std::string& path, PKG_IMAGE_S image) {
        if (!ReadWholeFile(path, &image.data, &error)) {
            return false;
        }
        image.strName = BaseName(path);
        desc.images.push_back(std::move(image));
        return true;
    };
    if (!updateTool.empty() && !addFile(updateTool, PKG_UpdateToolImage(profile, {}))) {
        return Error(error);
    }
    if (!custom.empty() && !addFile(custom, PKG_CustomImage(profile, {}))) {
        return Error(error);
    }
    desc.uiMinCount = PKG_MinimumCount(profile);
    if (PKG_WriteFile(out, desc, &error) != 0) {
        return Error(error);
    }
    std::printf("%s: %zu image(s), profile %s\n", out.c_str(), desc.images.size(), profileKey.c_str());
    return 0;
}

// What a package holds, read from its first bytes and its table.
struct Package {
    std::string path;
    uint64_t size = 0;
    std::vector<uint8_t> head;  // the first 2052 bytes (fewer when the file is shorter)
    uint32_t count = 0;
    std::vector<FILE_STRUCT_S> entries;  // the entries inside the file
    bool crcCounted = false;
    uint32_t crcCounted32 = 0;
};

bool LoadPackage(const std::string& path, Package* package, std::string* error) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd || fstat(fd.get(), &status) != 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = path + " is not a regular file";
        return false;
    }
    package->path = path;
    package->size = static_cast<uint64_t>(status.st_size);
    if (package->size < PKG_TABLE_OFFSET) {
        *error = path + " is too short for a package (" + std::to_string(package->size) + " bytes, at least " +
                 std::to_string(PKG_TABLE_OFFSET) + " needed)";
        return false;
    }
    package->head.assign(PKG_TABLE_OFFSET, 0);
    if (pread(fd.get(), package->head.data(), PKG_TABLE_OFFSET, 0) != static_cast<ssize_t>(PKG_TABLE_OFFSET)) {
        *error = "cannot read " + path;
        return false;
    }
    package->count = PKG_GetLe32(package->head.data() + PKG_COUNT_OFFSET);
    const uint32_t inFile = PKG_EntriesInFile(package->count, package->size);
    std::vector<uint8_t> table(size_t{inFile} * PKG_ENTRY_LEN, 0);
    if (!table.empty() && pread(fd.get(), table.data(), table.size(), PKG_TABLE_OFFSET) < 0) {
        *error = "cannot read the table of " + path;
        return false;
    }
    for (uint32_t i = 0; i < inFile; ++i) {
        package->entries.push_back(PKG_DecodeEntry(table.data() + size_t{i} * PKG_ENTRY_LEN));
    }
    package->crcCounted = FUNC_CountFileCrc(fd.get(), &package->crcCounted32) == 0;
    if (!package->crcCounted) {
        *error = "cannot read " + path + " to count its checksum";
        return false;
    }
    return true;
}

// Texts from a package may hold anything: show control and non-ASCII bytes as \xNN.
std::string Printable(std::string_view text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

bool EntryInside(const FILE_STRUCT_S& entry, uint64_t size) {
    return uint64_t{entry.FileOffset} + entry.FileLength <= size;
}

// Problems that make the device refuse or misread the package.
std::vector<std::string> Problems(const Package& package) {
    std::vector<std::string> problems;
    const PKG_HEAD_FIELDS_S fields = PKG_SplitHead(PKG_HeadText(package.head.data(), package.head.size()));
    const uint32_t stored = PKG_ParseCrcSum(fields.strCrcSum);
    if (package.count == 0) {
        problems.push_back("count is 0: the device refuses the package");
    } else if (PKG_TABLE_OFFSET + uint64_t{package.count} * PKG_ENTRY_LEN > package.size) {
        problems.push_back("the table of " + std::to_string(package.count) + " entries runs past the end of the file");
    }
    constexpr size_t kListed = 10;
    size_t outside = 0;
    for (size_t i = 0; i < package.entries.size(); ++i) {
        const FILE_STRUCT_S& entry = package.entries[i];
        if (!EntryInside(entry, package.size) && ++outside <= kListed) {
            problems.push_back("entry " + std::to_string(i) + " (" + Printable(PKG_EntryName(entry)) +
                               ") runs past the end of the file");
        }
    }
    if (outside > kListed) {
        problems.push_back(std::to_string(outside - kListed) + " more entries run past the end of the file");
    }
    if (fields.uiFields < 4) {
        problems.push_back("the head has no crcSum field");
    }
    if (stored != package.crcCounted32) {
        char text[96];
        std::snprintf(text, sizeof text, "checksum mismatch: stored 0x%08" PRIX32 ", counted 0x%08" PRIX32, stored,
                      package.crcCounted32);
        problems.emplace_back(text);
    }
    return problems;
}

int Info(int argc, char** argv) {
    if (argc != 1 && !(argc == 3 && std::strcmp(argv[1], "--profile") == 0)) {
        Usage(stderr);
        return 2;
    }
    const DEVICE_PROFILE_S* profile = nullptr;
    const std::string profileKey = argc == 3 ? argv[2] : std::to_string(DEVICE_PROFILE_KEY);
    if (!SelectProfile(profileKey, &profile)) {
        return Error("no built-in profile '" + profileKey + "'");
    }
    Package package;
    std::string error;
    if (!LoadPackage(argv[0], &package, &error)) {
        return Error(error);
    }
    const std::string_view headText = PKG_HeadText(package.head.data(), package.head.size());
    const PKG_HEAD_FIELDS_S fields = PKG_SplitHead(headText);
    const uint32_t stored = PKG_ParseCrcSum(fields.strCrcSum);
    std::printf("package: %s (%" PRIu64 " bytes)\n", package.path.c_str(), package.size);
    std::printf("head: %s%s\n", Printable(headText).c_str(),
                headText.size() == PKG_HEAD_LEN ? " (no NUL byte)" : "");
    std::printf("  inner version:  %s\n", Printable(fields.strInner).c_str());
    std::printf("  note:           %s\n", Printable(fields.strNote).c_str());
    std::printf("  public version: %s\n", Printable(fields.strPub).c_str());
    std::printf("  crcSum:         %s (0x%08" PRIX32 ")%s\n", Printable(fields.strCrcSum).c_str(), stored,
                fields.uiFields < 4 ? " (field missing)" : "");

    std::string compat(PKG_CompatText(package.head.data(), package.head.size()));
    std::vector<std::string> boards;
    for (size_t start = 0; start <= compat.size();) {
        const size_t end = std::min(compat.find('$', start), compat.size());
        if (end > start) {
            boards.push_back(compat.substr(start, end - start));
        }
        start = end + 1;
    }
    std::printf("compatibility list: %zu board type(s)\n", boards.size());
    for (size_t i = 0; i < boards.size(); ++i) {
        const char* note = i >= PKG_COMPAT_MAX_ENTRIES             ? " (past the 64th: never examined)"
                           : boards[i].size() > PKG_BOARD_MATCH_LEN ? " (matched on its first 19 characters)"
                                                                    : "";
        std::printf("  %s%s\n", Printable(boards[i]).c_str(), note);
    }

    std::printf("count: %" PRIu32 " (profile %s reads positions below %" PRIu32 ")\n", package.count,
                profileKey.c_str(), PKG_MinimumCount(profile));
    std::printf("  %3s  %-24s %10s %10s %10s  %s\n", "pos", "name", "length", "offset", "flash", "role");
    constexpr size_t kShown = 1024;
    for (size_t i = 0; i < package.entries.size() && i < kShown; ++i) {
        const FILE_STRUCT_S& entry = package.entries[i];
        const char* role = PKG_PositionRole(profile, static_cast<uint32_t>(i));
        std::printf("  %3zu  %-24s %10" PRIu32 " 0x%08" PRIX32 " 0x%08" PRIX32 "  %s%s\n", i,
                    Printable(PKG_EntryName(entry)).c_str(), entry.FileLength, entry.FileOffset, entry.FlashOffset,
                    role != nullptr ? role : "-", EntryInside(entry, package.size) ? "" : " (outside the file)");
    }
    if (package.entries.size() > kShown) {
        std::printf("  ... %zu more entries\n", package.entries.size() - kShown);
    }
    if (package.entries.size() < package.count) {
        std::printf("  %" PRIu32 " entries lie past the end of the file\n",
                    package.count - static_cast<uint32_t>(package.entries.size()));
    }
    std::printf("checksum: stored 0x%08" PRIX32 ", counted 0x%08" PRIX32 " (%s)\n", stored, package.crcCounted32,
                stored == package.crcCounted32 ? "match" : "MISMATCH");
    return 0;
}

int Verify(int argc, char** argv) {
    if (argc != 1) {
        Usage(stderr);
        return 2;
    }
    Package package;
    std::string error;
    if (!LoadPackage(argv[0], &package, &error)) {
        return Error(error);
    }
    const std::vector<std::string> problems = Problems(package);
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "fwpack: %s: %s\n", package.path.c_str(), problem.c_str());
    }
    if (!problems.empty()) {
        return 1;
    }
    std::printf("%s: OK (checksum 0x%08" PRIX32 ", %" PRIu32 " entries)\n", package.path.c_str(),
                package.crcCounted32, package.count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "create") {
        return Create(argc - 2, argv + 2);
    }
    if (command == "info") {
        return Info(argc - 2, argv + 2);
    }
    if (command == "verify") {
        return Verify(argc - 2, argv + 2);
    }
    if (command == "-h" || command == "--help" || command == "help") {
        Usage(stdout);
        return 0;
    }
    Usage(stderr);
    return 2;
}
