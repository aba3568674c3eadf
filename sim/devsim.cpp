// devsim: a simulated recorder for trying the update tool on a host.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device_root.h"
#include "env.h"
#include "layout.h"
#include "run.h"
#include "verify.h"
#include "tools.h"
#include "watch.h"

#include "platform/sys_number.h"

namespace {

void Usage(FILE* out = stderr) {
    std::fputs(
        "usage: devsim create ROOT [options]\n"
        "       devsim run ROOT -- COMMAND [WORD...]\n"
        "       devsim verify ROOT PACKAGE [uboot|config|kernel|program|activex ...]\n"
        "       devsim env ROOT\n"
        "       devsim watch ROOT [--timeout SECONDS] [--interval MS]\n"
        "       devsim power-on ROOT   start again after a power cut (clears tmp/)\n"
        "       devsim tool NAME [WORD...]\n"
        "       devsim -h\n"
        "devsim SUBCOMMAND -h tells more about one subcommand.\n"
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
        "  --no-uboot-rev      leave proc/uboot_rev out\n"
        "  --flash nand|nor    the flash chip (nand: partitions mtd1..7; nor: also the whole chip mtd0)\n"
        "  --erase-size N      erase block size in bytes (128 KiB NAND, 64 KiB NOR)\n"
        "  --page-size N       write page size in bytes (2 KiB NAND, 1 NOR)\n"
        "  --bad-block mtdN:B  block B of mtdN is bad (repeatable)\n"
        "  --erase-fail mtdN:B erasing block B of mtdN fails (repeatable)\n"
        "  --read-fail mtdN:B  reading from block B of mtdN fails (repeatable)\n"
        "  --write-fail mtdN:B writing into block B of mtdN fails (repeatable)\n"
        "  --stuck-bit mtdN:OFFSET:MASK  these bits of the byte stay 0 after an erase\n"
        "  --no-badblock-query mtdN      the bad-block query of mtdN fails with EOPNOTSUPP\n"
        "  --unlock-fails      unlocking the chip mtd0 fails with EIO\n"
        "  --fail-tool NAME:N  device program NAME (nandwrite, nandwrite_mboot, ubiupdatevol)\n"
        "                      or loadtools, flash_tool fails its next N calls (N = always: every call)\n"
        "  --tool-delay NAME:S device program NAME takes S seconds of device time per call\n"
        "                      (divided by UPDATE_SIM_SPEEDUP like every sleep)\n"
        "  --no-nvram          leave dev/hal_nvram out\n"
        "  --nvram-fails       the nvram driver refuses to store items (EIO)\n"
        "  --nvram-line KEY:VALUE  a line of proc/nvram (repeatable)\n"
        "  --devcap FILE       the device capability file var/devcap/devcap.xml\n"
        "  --trusted-key FILE  a public key the device trusts (etc/update/keys/; repeatable):\n"
        "                      it then takes only packages signed by one of its keys\n"
        "  --ca FILE           a private CA for HTTPS downloads (etc/update/ca.pem)\n"
        "  --power-cut N       the power goes at the N-th flash request (erase or write)\n"
        "\n"
        "device programs (ROOT/usr/sbin/NAME starts devsim tool with its own path):\n"
        "  devsim tool nandwrite [-p|-o] [-m] -g OFFSET -l LENGTH DEVICE FILE\n"
        "  devsim tool nandwrite_mboot -g OFFSET -l LENGTH [-m] FILE\n"
        "  devsim tool ubiupdatevol VOLUME --skip OFFSET -s LENGTH FILE\n"
        "  devsim tool flashcp|flash_eraseall ...   the system busybox's flash applets (bin/busybox)\n",
        out);
}

// What one subcommand does, for "devsim SUBCOMMAND -h" (create: the whole usage, with its options).
bool SubcommandHelp(const std::string& subcommand) {
    static const struct {
        const char* name;
        const char* text;
    } kHelp[] = {
        {"run", "usage: devsim run ROOT -- COMMAND [WORD...]\n"
                "  runs COMMAND on the device: UPDATE_SYSROOT=ROOT, the device's bin/ first in PATH, its\n"
                "  own process space where the machine allows it; passes the exit status through\n"},
        {"verify", "usage: devsim verify ROOT PACKAGE [uboot|config|kernel|program|activex ...]\n"
                   "  compares what the partitions hold with the package's images (default: kernel,\n"
                   "  program, activex); one line per partition, exit 1 when one differs\n"},
        {"env", "usage: devsim env ROOT\n"
                "  both boot environment copies (dev/mtd2, dev/mtd7): the size each is sealed for,\n"
                "  whether its CRC-32 is valid, and its variables; exit 1 when a copy is not sealed.\n"
                "  fw_printenv -c ROOT/etc/fw_env.config reads the first copy,\n"
                "  fw_printenv -c ROOT/etc/fw_env.backenv.config the backup\n"},
        {"watch", "usage: devsim watch ROOT [--timeout SECONDS] [--interval MS]\n"
                  "  follows the next update on the device: a progress bar from tmp/update_rate.log,\n"
                  "  the download share while a download runs, the current step from the update log,\n"
                  "  then the result; exit 0 when the update succeeded, 1 when it failed or the\n"
                  "  timeout passed. Start it before or beside the update.\n"},
        {"tool", "usage: devsim tool NAME [WORD...]\n"
                 "  the device's flash programs on the emulated flash (run by the device's scripts):\n"
                 "  nandwrite, nandwrite_mboot, ubiupdatevol, flashcp, flash_eraseall\n"},
    };
    if (subcommand == "create") {
        Usage(stdout);
        return true;
    }
    for (const auto& help : kHelp) {
        if (subcommand == help.name) {
            std::fputs(help.text, stdout);
            return true;
        }
    }
    return false;
}

bool IsHelp(const char* word) { return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0; }

// "mtd6:2" (or "mtd0:OFFSET:MASK" with two numbers) -> a fault line for mtd6.
bool AddFault(const std::string& text, const std::string& kind, int numbers, SimOptions* options) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    if (static_cast<int>(fields.size()) != numbers + 1 || fields[0].rfind("mtd", 0) != 0) {
        return false;
    }
    std::string line = kind;
    for (int i = 1; i <= numbers; ++i) {
        uint32_t number = 0;
        if (!SYS_ParseNumber(fields[static_cast<size_t>(i)], &number)) {
            return false;
        }
        line += ' ';
        line += std::to_string(number);
    }
    options->faults.emplace_back(fields[0], line);
    return true;
}

int Create(int argc, char** argv) {
    if (argc < 3) {
        Usage();
        return 2;
    }
    SimOptions options;
    std::error_code error;
    options.devsimPath = std::filesystem::read_symlink("/proc/self/exe", error).string();
    std::string text;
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
        } else if (word == "--flash") {
            ok = value(text) && (text == "nand" || text == "nor");
            options.flashType = text;
        } else if (word == "--erase-size") {
            ok = value(text) && SYS_ParseNumber(text, &options.eraseSize) && options.eraseSize != 0;
        } else if (word == "--page-size") {
            ok = value(text) && SYS_ParseNumber(text, &options.pageSize) && options.pageSize != 0;
        } else if (word == "--bad-block" || word == "--erase-fail" || word == "--read-fail" ||
                   word == "--write-fail" || word == "--stuck-bit") {
            const std::string kind = word == "--bad-block" ? "bad" : word == "--stuck-bit" ? "stuck" : word.substr(2);
            ok = value(text) && AddFault(text, kind, kind == "stuck" ? 2 : 1, &options);
        } else if (word == "--no-badblock-query") {
            ok = value(text);
            options.faults.emplace_back(text, "badblock-query EOPNOTSUPP");
        } else if (word == "--unlock-fails") {
            options.faults.emplace_back("mtd0", "unlock EIO");
        } else if (word == "--fail-tool") {
            ok = value(text);
            size_t colon = text.find(':');
            ok = ok && colon != std::string::npos && colon > 0 && colon + 1 < text.size();
            if (ok) {
                options.toolFailures.emplace_back(text.substr(0, colon), text.substr(colon + 1));
            }
        } else if (word == "--tool-delay") {
            ok = value(text);
            size_t colon = text.find(':');
            uint32_t seconds = 0;
            ok = ok && colon != std::string::npos && colon > 0 && SYS_ParseNumber(text.substr(colon + 1), &seconds);
            if (ok) {
                options.toolDelays.emplace_back(text.substr(0, colon), std::to_string(seconds));
            }
        } else if (word == "--no-nvram") {
            options.nvram = false;
        } else if (word == "--power-cut") {
            ok = value(text) && SYS_ParseNumber(text, &options.powerCut) && options.powerCut != 0;
        } else if (word == "--nvram-fails") {
            options.faults.emplace_back("hal_nvram", "set EIO");
        } else if (word == "--nvram-line") {
            ok = value(text) && text.find(':') != std::string::npos && text.find('\n') == std::string::npos;
            options.nvramLines.push_back(text);
        } else if (word == "--devcap") {
            ok = value(options.devcapFile);
        } else if (word == "--trusted-key") {
            ok = value(text);
            options.trustedKeys.push_back(text);
        } else if (word == "--ca") {
            ok = value(options.caFile);
        } else {
            std::fprintf(stderr, "devsim: unknown option %s\n", word.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "devsim: bad value for %s\n", word.c_str());
            return 2;
        }
    }
    return SIM_Create(argv[2], options);
}

int Env(int argc, char** argv) {
    std::string root;
    if (argc != 3) {
        SubcommandHelp("env");
        return 2;
    }
    if (!SIM_DeviceRoot(argv[2], &root)) {
        return SIM_EXIT_NOT_A_DEVICE;
    }
    return SIM_Env(root);
}

int Watch(int argc, char** argv) {
    SimWatchOptions options;
    for (int i = 3; i + 1 < argc; i += 2) {
        uint32_t* target = nullptr;
        uint32_t value = 0;
        if (std::strcmp(argv[i], "--timeout") == 0) {
            target = &options.timeoutSeconds;
        } else if (std::strcmp(argv[i], "--interval") == 0) {
            target = &options.intervalMs;
        }
        if (target == nullptr || !SYS_ParseNumber(argv[i + 1], &value) || (target == &options.intervalMs && value == 0)) {
            std::fprintf(stderr, "devsim: bad option %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
        *target = value;
    }
    if (argc < 3 || argc % 2 == 0) {
        SubcommandHelp("watch");
        return 2;
    }
    std::string root;
    if (!SIM_DeviceRoot(argv[2], &root)) {
        return SIM_EXIT_NOT_A_DEVICE;
    }
    return SIM_Watch(root, options);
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
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc >= 3 && IsHelp(argv[2]) && SubcommandHelp(argv[1])) {
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "env") == 0) {
        return Env(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "watch") == 0) {
        return Watch(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "create") == 0) {
        return Create(argc, argv);
    }
    if (argc >= 4 && std::strcmp(argv[1], "verify") == 0) {
        std::string root;
        if (!SIM_DeviceRoot(argv[2], &root)) {
            return SIM_EXIT_NOT_A_DEVICE;
        }
        return SIM_Verify(root, argv[3], std::vector<std::string>(argv + 4, argv + argc));
    }
    if (argc == 3 && std::strcmp(argv[1], "power-on") == 0) {
        return SIM_PowerOn(argv[2]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0) {
        return Run(argc, argv);
    }
    if (argc >= 3 && std::strcmp(argv[1], "tool") == 0) {
        return SIM_Tool(argc - 2, argv + 2);
    }
    Usage();
    return 2;
}
