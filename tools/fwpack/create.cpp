// fwpack create: a package from command-line options and/or a manifest file.
//
// A manifest holds one "key = value" per line, the keys being create's options without
// their "--": inner, pub, note, board, image, update-tool, custom, profile. Blank lines
// and lines starting with "#" are skipped; blanks around key and value are dropped.
// Relative file names are taken from the manifest's own directory, so a manifest kept in
// version control works from wherever the build runs.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "loaded_package.h"
#include "package/crc.h"
#include "package/package_writer.h"
#include "platform/sys_number.h"
#include "sign.h"

namespace {

const char kCreateUsage[] =
    "usage: fwpack create OUT [--manifest FILE] [--inner V] [--pub V] [--board TYPE ...]\n"
    "                [--image POSITION=FILE[:FLASHOFFSET] ...] [--update-tool FILE]\n"
    "                [--custom FILE] [--profile KEY] [--note TEXT] [--sign-key PRIVATE.pem]\n"
    "  POSITION is a table position or a slot of the profile: uboot, config, kernel,\n"
    "  program, activex, uboot_slave, kernel_slave, program_slave, tvconfig.\n"
    "  A manifest line \"key = value\" is the option --key VALUE; the command line's\n"
    "  options come after the manifest's lines (a later inner, pub, note or profile wins).\n"
    "  The same inputs always give the same bytes. What verify would warn about is\n"
    "  printed as a warning; what it would call an error refuses the package.\n"
    "  --sign-key signs the package as it is written (see fwpack sign).\n";

using Setting = std::pair<std::string, std::string>;  // option without "--", value

const std::vector<std::string> kKeys = {"inner", "pub", "note", "board", "image", "update-tool", "custom", "profile"};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string FromDir(const std::string& dir, const std::string& path) {
    return path.empty() || path[0] == '/' || dir.empty() ? path : dir + "/" + path;
}

bool ReadManifest(const std::string& path, std::vector<Setting>* settings, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read manifest " + path;
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            *error = where + "a line is \"key = value\"";
            return false;
        }
        const std::string key = Trim(text.substr(0, equals));
        std::string value = Trim(text.substr(equals + 1));
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
            *error = where + "unknown key '" + key + "'";
            return false;
        }
        if (value.empty()) {
            *error = where + key + " has no value";
            return false;
        }
        if (key == "update-tool" || key == "custom") {
            value = FromDir(dir, value);
        } else if (key == "image") {
            const size_t at = value.find('=');
            if (at != std::string::npos) {
                value = Trim(value.substr(0, at)) + "=" + FromDir(dir, Trim(value.substr(at + 1)));
            }
        }
        settings->emplace_back(key, value);
    }
    return true;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, sizeof FILE_STRUCT_S{}.FileName - 1);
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
    return FWPACK_ReadFile(file, &image->data, error);
}

// The package the settings describe, laid out in memory.
bool Build(const std::vector<Setting>& settings, std::vector<uint8_t>* bytes, const DEVICE_PROFILE_S** profile,
           std::string* error) {
    PKG_DESC_S desc;
    std::string profileKey = std::to_string(DEVICE_PROFILE_KEY);
    bool haveInner = false;
    bool havePub = false;
    for (const auto& [key, value] : settings) {
        if (key == "profile") {
            profileKey = value;
        }
    }
    if (!FWPACK_SelectProfile(profileKey, profile)) {
        *error = "no built-in profile '" + profileKey + "'";
        return false;
    }
    for (const auto& [key, value] : settings) {
        PKG_IMAGE_S image;
        if (key == "inner") {
            desc.strInner = value;
            haveInner = true;
        } else if (key == "pub") {
            desc.strPub = value;
            havePub = true;
        } else if (key == "note") {
            desc.strNote = value;
        } else if (key == "board") {
            desc.boards.push_back(value);
        } else if (key == "image") {
            if (!ParseImage(value, *profile, &image, error)) {
                return false;
            }
            desc.images.push_back(std::move(image));
        } else if (key == "update-tool" || key == "custom") {
            image = key == "custom" ? PKG_CustomImage(*profile, {}) : PKG_UpdateToolImage(*profile, {});
            if (!FWPACK_ReadFile(value, &image.data, error)) {
                return false;
            }
            image.strName = BaseName(value);
            desc.images.push_back(std::move(image));
        }
    }
    if (!haveInner || !havePub || desc.boards.empty()) {
        *error = "create needs an inner and a public version and at least one board";
        return false;
    }
    desc.uiMinCount = PKG_MinimumCount(*profile);
    return PKG_Build(desc, bytes, error) == 0;
}

// The linter's view of a package just built in memory.
struct BuiltView {
    std::vector<FILE_STRUCT_S> entries;
    PKG_VIEW_S view;
};
BuiltView ViewOf(const std::vector<uint8_t>& bytes) {
    BuiltView built;
    const uint32_t count = PKG_GetLe32(bytes.data() + PKG_COUNT_OFFSET);
    for (uint32_t i = 0; i < count; ++i) {
        built.entries.push_back(PKG_DecodeEntry(bytes.data() + PKG_TABLE_OFFSET + size_t{i} * PKG_ENTRY_LEN));
    }
    built.view.pHead = bytes.data();
    built.view.headLength = PKG_CRC_OFFSET;
    built.view.ullFileSize = bytes.size();
    built.view.uiCount = count;
    built.view.pstEntries = built.entries.data();
    built.view.uiEntries = count;
    built.view.bCrcCounted = true;
    built.view.uiCrcCounted = FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    return built;
}

}  // namespace

int FWPACK_Create(int argc, char** argv) {
    CommandWords words;
    std::string error;
    const std::vector<std::string> valueOptions = {"--manifest", "--inner",  "--pub",    "--note",
                                                   "--board",    "--image",  "--update-tool", "--custom",
                                                   "--profile",  "--sign-key"};
    if (!FWPACK_SplitWords(argc, argv, valueOptions, {}, &words, &error)) {
        FWPACK_Error(error);
        std::fputs(kCreateUsage, stderr);
        return FWPACK_USAGE;
    }
    if (words.help) {
        std::fputs(kCreateUsage, stdout);
        return FWPACK_OK;
    }
    if (words.positional.size() != 1) {
        std::fputs(kCreateUsage, stderr);
        return FWPACK_USAGE;
    }
    const std::string out = words.positional[0];
    std::vector<Setting> settings;
    for (const auto& [option, value] : words.options) {
        if (option == "--manifest" && !ReadManifest(value, &settings, &error)) {
            return FWPACK_Error(error);
        }
    }
    for (const auto& [option, value] : words.options) {
        if (option != "--manifest" && option != "--sign-key") {
            settings.emplace_back(option.substr(2), value);
        }
    }
    std::vector<uint8_t> bytes;
    const DEVICE_PROFILE_S* profile = nullptr;
    if (!Build(settings, &bytes, &profile, &error)) {
        return FWPACK_Error(error);
    }
    const std::string signKey = words.Value("--sign-key", "");
    if (!signKey.empty() && !FWPACK_SignBytes(&bytes, signKey, &error)) {
        return FWPACK_Error(out + " not written: " + error);
    }
    const BuiltView built = ViewOf(bytes);
    unsigned errors = 0;
    for (const PKG_FINDING_S& finding : PKG_Lint(built.view, profile)) {
        const bool isError = finding.eSeverity == PKG_SEVERITY_ERROR;
        errors += isError ? 1 : 0;
        std::fprintf(stderr, "fwpack: %s: %s\n", isError ? "error" : "warning", finding.strText.c_str());
    }
    if (errors > 0) {
        return FWPACK_Error(out + " not written: the device would refuse or misapply it");
    }
    if (!FWPACK_WriteFile(out, bytes, 0, bytes.size(), &error)) {
        return FWPACK_Error(error);
    }
    std::printf("%s: %" PRIu32 " entries, %zu bytes, checksum 0x%08" PRIX32 "\n", out.c_str(), built.view.uiCount,
                bytes.size(), built.view.uiCrcCounted);
    return FWPACK_OK;
}
