// devsim: a simulated recorder for trying the update tool on a host.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "layout.h"
#include "run.h"

namespace {

void Usage() {
    std::fputs(
        "usage: devsim create ROOT [options]\n"
        "       devsim run ROOT -- COMMAND [WORD...]\n"
        "\n"
        "create options:\n"
        "  --board TYPE        board type in proc/board_type\n"
        "  --pub V             installed public version (PUB:)\n"
        "  --new V             installed new public version (NEW:)\n"
        "  --inner V           installed inner version (INN:)\n"
        "  --build-date D T    build date and time (BUILD:)\n"
        "  --uboot-rev R       boot loader revision in proc/uboot_rev\n"
        "  --rootfs KIND       root file system named in proc/cmdline (ramfs, jffs2, yaffs2, squashfs)\n"
        "  --compact           small kernel, program and config partitions\n"
        "  --no-version-file   leave program/.version out\n"
        "  --no-board-type     leave proc/board_type out\n"
        "  --no-uboot-rev      leave proc/uboot_rev out\n",
        stderr);
}

int Create(int argc, char** argv) {
    if (argc < 3) {
        Usage();
        return 2;
    }
    SimOptions options;
    for (int i = 3; i < argc; ++i) {
        std::string word = argv[i];
        auto value = [&](std::string& field) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "devsim: %s needs a value\n", word.c_str());
                return false;
            }
            field = argv[++i];
            return true;
        };
        bool ok = true;
        if (word == "--board") {
            ok = value(options.boardType);
        } else if (word == "--pub") {
            ok = value(options.pubVersion);
        } else if (word == "--new") {
            ok = value(options.newVersion);
        } else if (word == "--inner") {
            ok = value(options.innerVersion);
        } else if (word == "--build-date") {
            ok = value(options.buildDate) && value(options.buildTime);
        } else if (word == "--uboot-rev") {
            ok = value(options.ubootRevision);
        } else if (word == "--rootfs") {
            ok = value(options.rootfs);
        } else if (word == "--compact") {
            options.compact = true;
        } else if (word == "--no-version-file") {
            options.versionFile = false;
        } else if (word == "--no-board-type") {
            options.boardTypeFile = false;
        } else if (word == "--no-uboot-rev") {
            options.ubootRevFile = false;
        } else {
            std::fprintf(stderr, "devsim: unknown option %s\n", word.c_str());
            ok = false;
        }
        if (!ok) {
            return 2;
        }
    }
    return SIM_Create(argv[2], options);
}

int Run(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        Usage();
        return 2;
    }
    return SIM_Run(argv[2], std::vector<std::string>(argv + 4, argv + argc));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "create") == 0) {
        return Create(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0) {
        return Run(argc, argv);
    }
    Usage();
    return 2;
}
