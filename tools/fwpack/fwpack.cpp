// fwpack: makes, inspects, verifies and unpacks firmware packages for the recorder, on the
// same package code the update tool reads them with.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "loaded_package.h"

namespace {

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage:\n"
                 "  fwpack create OUT [--manifest FILE] [--inner V] [--pub V] [--board TYPE ...]\n"
                 "                [--image POSITION=FILE[:FLASHOFFSET] ...] [--update-tool FILE]\n"
                 "                [--custom FILE] [--profile KEY] [--note TEXT] [--sign-key PRIVATE.pem]\n"
                 "  fwpack sign PKG --key PRIVATE.pem [--out OUT]\n"
                 "  fwpack info PKG [--profile KEY] [--json]\n"
                 "  fwpack verify PKG [--profile KEY] [--strict] [--key PUBLIC.pem ...]\n"
                 "  fwpack extract PKG SLOT|POSITION OUT [--profile KEY]\n"
                 "  fwpack extract PKG --all DIR [--profile KEY]\n"
                 "fwpack COMMAND -h tells more about one command. The profile (default %u) gives\n"
                 "the table positions the device reads.\n",
                 static_cast<unsigned>(DEVICE_PROFILE_KEY));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return FWPACK_USAGE;
    }
    const std::string command = argv[1];
    struct Command {
        const char* name;
        int (*run)(int, char**);
    };
    constexpr Command kCommands[] = {
        {"create", FWPACK_Create}, {"info", FWPACK_Info}, {"verify", FWPACK_Verify}, {"extract", FWPACK_Extract},
        {"sign", FWPACK_Sign}};
    for (const Command& entry : kCommands) {
        if (command == entry.name) {
            return entry.run(argc - 2, argv + 2);
        }
    }
    if (command == "-h" || command == "--help" || command == "help") {
        Usage(stdout);
        return FWPACK_OK;
    }
    FWPACK_Error("unknown command '" + command + "'");
    Usage(stderr);
    return FWPACK_USAGE;
}
