// fwpack diff: what two packages hold differently, as git diff --stat tells files apart: the
// versions and the note of the head, the board list, each image by position (its size and
// its SHA-256), and the signature.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "cli/units.h"
#include "commands.h"
#include "fwpack/digest.h"
#include "package/entry_place.h"
#include "package/package_format.h"
#include "sign.h"

namespace {

const CLI_COMMAND_S& DiffCommand() {
    static const CLI_COMMAND_S command = {
        FWPACK_PROGRAM,
        "diff",
        "A B [--profile KEY] [--exit-code]\n",
        "  what two packages hold differently: the versions and the note, the board\n"
        "  list, each image by position (its size and its SHA-256) and the signature;\n"
        "  one line per difference, then how many images differ\n",
        {FWPACK_ProfileOption(), {"exit-code", nullptr, "exit 1 when the packages differ (as git diff)"},
         CLI_QuietOption()},
    };
    return command;
}

struct Side {
    std::string name;
    PKG_PackageFile package;
};

bool InFile(PKG_PackageFile& package, uint32_t position, FILE_STRUCT_S* entry) {
    *entry = package.Entry(position);
    return position < package.EntriesInFile() && entry->FileLength != 0 &&
           PKG_CheckEntryPlace(*entry, package.Size()) == PKG_ENTRY_INSIDE;
}

// One line per head field that differs.
unsigned DiffHead(Side& a, Side& b) {
    const PKG_HEAD_FIELDS_S x = a.package.Head();
    const PKG_HEAD_FIELDS_S y = b.package.Head();
    unsigned differences = 0;
    for (const auto& [what, left, right] : {std::tuple<const char*, std::string, std::string>{"inner version", x.strInner, y.strInner},
                                            {"note", x.strNote, y.strNote},
                                            {"public version", x.strPub, y.strPub}}) {
        if (left != right) {
            std::printf("%s: %s -> %s\n", what, PKG_Printable(left).c_str(), PKG_Printable(right).c_str());
            ++differences;
        }
    }
    return differences;
}

// The board types only one of them names, or their order when that alone differs.
unsigned DiffBoards(Side& a, Side& b) {
    const std::vector<std::string> x = a.package.Boards();
    const std::vector<std::string> y = b.package.Boards();
    if (x == y) {
        return 0;
    }
    // (Built by appending: GCC 12 reports a false -Wrestrict overlap for "x" + std::string on
    // 32-bit ARM.)
    std::string line;
    const auto note = [&line](char sign, const std::string& board) {
        line += line.empty() ? "" : ", ";
        line += sign;
        line += PKG_Printable(board);
    };
    for (const std::string& board : x) {
        if (std::find(y.begin(), y.end(), board) == y.end()) {
            note('-', board);
        }
    }
    for (const std::string& board : y) {
        if (std::find(x.begin(), x.end(), board) == x.end()) {
            note('+', board);
        }
    }
    std::printf("boards: %s\n", line.empty() ? "the same, in another order" : line.c_str());
    return 1;
}

// An image as a diff line shows it.
std::string Label(uint32_t position, const DEVICE_PROFILE_S* profile) {
    const char* role = PKG_PositionRole(profile, position);
    char text[48];
    std::snprintf(text, sizeof text, "%3" PRIu32 " %-14s |", position, role != nullptr ? role : "-");
    return text;
}

struct ImageTally {
    unsigned differ = 0;
    unsigned same = 0;
};

// One image position: what differs, or nothing when both hold the same bytes where they
// would be written.
int DiffImage(Side& a, Side& b, uint32_t position, const DEVICE_PROFILE_S* profile, ImageTally* tally) {
    FILE_STRUCT_S x{};
    FILE_STRUCT_S y{};
    const bool inA = InFile(a.package, position, &x);
    const bool inB = InFile(b.package, position, &y);
    if (!inA && !inB) {
        return CLI_OK;
    }
    const std::string label = Label(position, profile);
    if (!inA || !inB) {
        std::printf("%s %s, %s\n", label.c_str(), inA ? "only in A" : "only in B",
                    CLI_ByteCount(inA ? x.FileLength : y.FileLength).c_str());
        ++tally->differ;
        return CLI_OK;
    }
    std::string left;
    std::string right;
    std::string error;
    if (!FWPACK_EntryDigest(a.package, x, &left, &error) || !FWPACK_EntryDigest(b.package, y, &right, &error)) {
        return FWPACK_Error(error);
    }
    std::string what;
    if (x.FileLength != y.FileLength) {
        what = std::to_string(x.FileLength) + " -> " + std::to_string(y.FileLength) + " bytes";
    } else if (left != right) {
        what = std::to_string(x.FileLength) + " bytes, other bytes";
    }
    if (left != right) {
        what += ", sha256 " + left.substr(0, 12) + " -> " + right.substr(0, 12);
    }
    if (x.FlashOffset != y.FlashOffset) {
        char offsets[64];
        std::snprintf(offsets, sizeof offsets, "flash offset 0x%" PRIX32 " -> 0x%" PRIX32, x.FlashOffset,
                      y.FlashOffset);
        what += (what.empty() ? "" : ", ") + std::string(offsets);
    }
    if (what.empty()) {
        ++tally->same;
    } else {
        std::printf("%s %s\n", label.c_str(), what.c_str());
        ++tally->differ;
    }
    return CLI_OK;
}

}  // namespace

int FWPACK_Diff(int argc, char** argv) {
    const CLI_COMMAND_S& command = DiffCommand();
    CLI_ARGS_S args;
    const DEVICE_PROFILE_S* profile = nullptr;
    uint32_t key = 0;
    int status = CLI_Parse(command, argc, argv, &args);
    if (status == CLI_PARSED) {
        status = CLI_CheckOperands(command, args, 2, 2);
    }
    if (status == CLI_PARSED) {
        status = FWPACK_SelectProfile(command, args, &profile, &key);
    }
    if (status != CLI_PARSED) {
        return status;
    }
    if (args.operands[0] == "-" && args.operands[1] == "-") {
        return CLI_UsageError(command, "only one of the packages can be standard input");
    }
    Side a{args.operands[0], {}};
    Side b{args.operands[1], {}};
    std::string error;
    if (!FWPACK_OpenPackage(a.name, &a.package, &error) || !FWPACK_OpenPackage(b.name, &b.package, &error)) {
        return FWPACK_Error(error);
    }
    unsigned differences = DiffHead(a, b) + DiffBoards(a, b);
    ImageTally tally;
    const uint32_t entries = std::max(a.package.EntriesInFile(), b.package.EntriesInFile());
    for (uint32_t position = 0; position < entries; ++position) {
        if (position == PKG_SIGNATURE_POSITION) {
            continue;  // the signature is told below
        }
        if (DiffImage(a, b, position, profile, &tally) != CLI_OK) {
            return CLI_FAILED;
        }
    }
    const std::string left = FWPACK_SignatureText(FWPACK_CheckSignature(a.package.Path(), {}));
    const std::string right = FWPACK_SignatureText(FWPACK_CheckSignature(b.package.Path(), {}));
    if (left != right) {
        std::printf("signature: %s -> %s\n", left.c_str(), right.c_str());
        ++differences;
    }
    if (!a.package.ReadError().empty() || !b.package.ReadError().empty()) {
        return FWPACK_Error(!a.package.ReadError().empty() ? a.package.ReadError() : b.package.ReadError());
    }
    differences += tally.differ;
    if (!args.Has("quiet")) {
        std::printf("%u image%s differ%s, %u the same\n", tally.differ, tally.differ == 1 ? "" : "s",
                    tally.differ == 1 ? "s" : "", tally.same);
    }
    return differences != 0 && args.Has("exit-code") ? CLI_FAILED : CLI_OK;
}
