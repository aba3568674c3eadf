// fwpack: makes, inspects, verifies and unpacks firmware packages for the recorder, on the
// same package code the update tool reads them with.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "delta.h"
#include "platform/sys_number.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
};
// Run matches these by exact name and hands the names, in this order, to CLI_UnknownName when none
// fits. A new command needs an entry here and a line in the help text below.
constexpr Command kCommands[] = {{"create", FWPACK_Create}, {"sign", FWPACK_Sign},       {"info", FWPACK_Info},
                                 {"verify", FWPACK_Verify}, {"extract", FWPACK_Extract}, {"delta", FWPACK_Delta},
                                 {"apply", FWPACK_Apply}, {"diff", FWPACK_Diff}, {"profiles", FWPACK_Profiles}};

const CLI_COMMAND_S kFwpack = {
    FWPACK_PROGRAM,
    nullptr,
    "COMMAND [OPTION...] [ARG...]\n",
    "commands:\n"
    "  create OUT ...     a package from images, options and a manifest\n"
    "  sign PKG ...       signs a package with an Ed25519 key\n"
    "  info PKG           the head, the boards, the table and the checksum (--json)\n"
    "  verify PKG         judges the package as the device would (--json, --key)\n"
    "  extract PKG ...    writes images out byte for byte\n"
    "  delta OLD NEW ...  a delta package: what a device holding OLD downloads\n"
    "  apply OLD DELTA .. rebuilds NEW from OLD and a delta, byte for byte\n"
    "  diff A B           what two packages hold differently\n"
    "  profiles           the device profiles: partitions, sizes, kinds\n"
    "fwpack COMMAND --help tells more about one command. man fwpack tells all.\n",
    {},
    true,
};

}  // namespace

namespace {

int Run(int argc, char** argv) {
    CLI_ARGS_S args;
    const int parsed = CLI_Parse(kFwpack, argc, argv, &args);
    // Any other value is already the exit status, so it goes straight back to main.
    if (parsed != CLI_PARSED) {
        return parsed;
    }
    if (args.operands.empty()) {
        return CLI_UsageError(kFwpack, "missing command");
    }
    const std::string command = args.operands[0];
    std::vector<std::string> names;
    for (const Command& entry : kCommands) {
        if (command == entry.name) {
            // The command's words start at its own name, as a program's argv does.
            const int first = argc - static_cast<int>(args.operands.size());
            // For "fwpack info a.pkg", argc is 3 and operands holds 2 words, so first is 1 and the
            // command gets argc 2 with "info" as its argv[0]. This holds as long as operands
            // covers every word from the command's name to the end.
            return entry.run(argc - first, argv + first);
        }
        // Names gather only while nothing matches, so the list is complete once the loop falls
        // through to the error.
        names.emplace_back(entry.name);
    }
    return CLI_UsageError(kFwpack, CLI_UnknownName("command", command, names));
}

}  // namespace

int main(int argc, char** argv) { return CLI_Finish(FWPACK_PROGRAM, Run(argc, argv)); }
