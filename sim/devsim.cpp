// devsim: a simulated recorder for trying the update tool on a host.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/progress.h"
#include "device_root.h"
#include "env.h"
#include "layout.h"
#include "run.h"
#include "status.h"
#include "tools.h"
#include "verify.h"
#include "watch.h"

#include "common/profile.h"
#include "platform/sys_number.h"

namespace {

// Turns a devsim command line into one call of a SIM_ function. main hands the device's flash
// programs straight to SIM_Tool and sends everything else through RunSubcommand, which parses the
// general command line and looks its first operand up in a table of handlers. Each handler parses
// its own words again with its own CLI_COMMAND_S, returns at once on any status but CLI_PARSED,
// and passes checked operands on. create also runs each given option through kCreateOptions, which
// fills a SimOptions before anything is laid out. The handlers share only constant tables, so what
// one call learns reaches the next function through arguments alone.
constexpr char kProgram[] = "devsim";

// The closing true is set here, in kRun and in kTool, the commands whose operands hold another
// command's words. RunSubcommand and Tool count those operands back from the end of argv, so they
// must be its unbroken tail, dashes included.
const CLI_COMMAND_S kDevsim = {
    kProgram,
    nullptr,
    "SUBCOMMAND [OPTION...] [ARG...]\n",
    "subcommands:\n"
    "  create ROOT [options]          lay out a simulated device under ROOT\n"
    "  run ROOT -- COMMAND [WORD...]  run a command on the device\n"
    "  verify ROOT PACKAGE [KIND...]  compare the partitions with the package\n"
    "  env ROOT [NAME...]             the boot environment copies, or one variable\n"
    "  setenv ROOT NAME [VALUE]       sets (or removes) a variable in both copies\n"
    "  status ROOT                    the device's profile, versions, keys, faults\n"
    "  watch ROOT                     follow the next update on the device\n"
    "  power-on ROOT                  start again after a power cut (clears tmp/)\n"
    "  tool NAME [WORD...]            a device program on the emulated flash\n"
    "devsim SUBCOMMAND --help tells more about one subcommand. man devsim tells all.\n",
    {},
    true,
};

// An option name here and its entry in kCreateOptions are matched letter for letter, so a renamed
// or added option has to change in both places.
const CLI_COMMAND_S kCreate = {
    kProgram,
    "create",
    "ROOT [options]\n",
    "  lays out a simulated device under ROOT, a new or empty folder: by default one\n"
    "  of profile 8 (NAND), with --profile one of any profile fwpack can target; a\n"
    "  folder that already holds something (a device made earlier) only with --force\n",
    {
        {"force", nullptr, "lay the device out afresh over an earlier one (what create made\n"
                           "goes first; other files, such as a package under mnt/, stay)"},
        {"profile", "KEY", "the device profile whose flash nodes and partitions are laid out\n"
                           "(0..8, default 8; 5, a disk-based one, is no flash)"},
        {"board", "TYPE", "board type in proc/board_type"},
        {"pub", "V", "installed public version (PUB:)"},
        {"new", "V", "installed new public version (NEW:)"},
        {"inner", "V", "installed inner version (INN:)"},
        {"build-date", "'DATE TIME'", "build date and time (BUILD:), one word: --build-date='2026-11-02 10:11:12'"},
        {"uboot-rev", "R", "boot loader revision in proc/uboot_rev"},
        {"rootfs", "KIND", "root file system named in proc/cmdline (ramfs, jffs2, yaffs2, squashfs)"},
        {"compact", nullptr, "small kernel, program and config partitions"},
        {"no-version-file", nullptr, "leave program/.version out"},
        {"no-board-type", nullptr, "leave proc/board_type out"},
        {"no-uboot-rev", nullptr, "leave proc/uboot_rev out"},
        {"flash", "nand|nor", "the flash chip (nand: partitions mtd1..7; nor: also the whole chip mtd0)"},
        {"erase-size", "N", "erase block size in bytes (128 KiB NAND, 64 KiB NOR)"},
        {"page-size", "N", "write page size in bytes (2 KiB NAND, 1 NOR)"},
        {"bad-block", "mtdN:B", "block B of mtdN is bad (repeatable)"},
        {"erase-fail", "mtdN:B", "erasing block B of mtdN fails (repeatable)"},
        {"read-fail", "mtdN:B", "reading from block B of mtdN fails (repeatable)"},
        {"write-fail", "mtdN:B", "writing into block B of mtdN fails (repeatable)"},
        {"stuck-bit", "mtdN:OFFSET:MASK", "these bits of the byte stay 0 after an erase"},
        {"no-badblock-query", "mtdN", "the bad-block query of mtdN fails with EOPNOTSUPP"},
        {"unlock-fails", nullptr, "unlocking the chip mtd0 fails with EIO"},
        {"fail-tool", "NAME:N", "device program NAME (nandwrite, nandwrite_mboot, ubiupdatevol,\n"
                                "loadtools, flash_tool) fails its next N calls (always: every call)"},
        {"tool-delay", "NAME:S", "device program NAME takes S seconds of device time per call\n"
                                 "(divided by UPDATE_SIM_SPEEDUP like every sleep)"},
        {"no-nvram", nullptr, "leave dev/hal_nvram out"},
        {"nvram-fails", nullptr, "the nvram driver refuses to store items (EIO)"},
        {"nvram-line", "KEY:VALUE", "a line of proc/nvram (repeatable)"},
        {"devcap", "FILE", "the device capability file var/devcap/devcap.xml"},
        {"trusted-key", "FILE", "a public key the device trusts (etc/update/keys/; repeatable):\n"
                                "it then takes only packages signed by one of its keys"},
        {"ca", "FILE", "a private CA for HTTPS downloads (etc/update/ca.pem)"},
        {"power-cut", "N", "the power goes at the N-th flash request (erase or write)"},
        CLI_QuietOption(),
    },
};

// The "--" has to reach Run as the second operand: Run looks for it there and refuses the command
// line without it.
const CLI_COMMAND_S kRun = {
    kProgram,
    "run",
    "ROOT -- COMMAND [WORD...]\n",
    "  runs COMMAND on the device: UPDATE_SYSROOT=ROOT, the device's bin/ first in\n"
    "  PATH, its own process space where the machine allows it; passes the exit\n"
    "  status through\n",
    {},
    true,
};

// The kinds in the usage line are plain text. Verify checks the words against SIM_VerifyKinds(),
// so a new kind needs both changed.
const CLI_COMMAND_S kVerify = {
    kProgram,
    "verify",
    "ROOT PACKAGE [uboot|config|kernel|program|activex ...] [--json]\n",
    "  compares what the partitions hold with the package's images (default: kernel,\n"
    "  program, activex), one line per partition: a kind the package carries no\n"
    "  image of is skipped and said so, a file that is no package or a damaged one\n"
    "  is said so and nothing compared; exit 1 when a partition differs or nothing\n"
    "  was compared\n",
    {{"json", nullptr, "the verdicts as one JSON document"}, CLI_QuietOption()},
};

// The last value of the no-name entry is its short form, -n. Env asks for it by the long name,
// while its error message speaks of -n.
const CLI_COMMAND_S kEnv = {
    kProgram,
    "env",
    "ROOT [NAME...] [--json]\n",
    "  both boot environment copies (dev/mtd2, dev/mtd7): the size each is sealed\n"
    "  for, whether its CRC-32 is valid, and its variables; exit 1 when a copy is\n"
    "  not sealed. With NAMEs, NAME=VALUE of each from the copy the boot loader\n"
    "  takes (the first sealed one), as fw_printenv NAME prints it; exit 1 when one\n"
    "  is not defined.\n"
    "  fw_printenv -c ROOT/etc/fw_env.config reads the first copy,\n"
    "  fw_printenv -c ROOT/etc/fw_env.backenv.config the backup\n",
    {{"json", nullptr, "the copies (or the variables asked for) as one JSON document"},
     {"no-name", nullptr, "the value of one NAME alone, as fw_printenv -n NAME", 'n'}},
};

const CLI_COMMAND_S kSetenv = {
    kProgram,
    "setenv",
    "ROOT NAME [VALUE]\n",
    "  sets NAME to VALUE (without VALUE: removes it) as the boot loader's setenv\n"
    "  and saveenv do, as fw_setenv does: in the variables of the copy the boot\n"
    "  loader takes (the first sealed one), written to both copies sealed for that\n"
    "  copy's size\n",
    {},
};

const CLI_COMMAND_S kStatus = {
    kProgram,
    "status",
    "ROOT\n",
    "  what the device is as it stands: its profile, board, installed versions, boot\n"
    "  loader revision, root file system, trusted keys, and every fault, failing or\n"
    "  slow program and power cut it was given\n",
    {},
};

// A further option taking a number needs its own branch in Watch, which stores the value of any
// name other than "timeout" as the interval.
const CLI_COMMAND_S kWatch = {
    kProgram,
    "watch",
    "ROOT [--timeout SECONDS] [--interval MS]\n",
    "  follows the next update on the device: a progress bar from\n"
    "  tmp/update_rate.log, the download's share, bytes, rate and time left while a\n"
    "  download runs, the current step from the update log, then the result, when\n"
    "  the update ends whatever ended it (a power cut, a signal: said so); exit 0\n"
    "  when the update succeeded, 1 when it failed, ended without a result or the\n"
    "  timeout passed. Start it before or beside the update.\n",
    {{"timeout", "SECONDS", "give up after this long (default: wait as long as it takes)"},
     CLI_QuietOption(),
     {"interval", "MS", "how often the device's files are read (default 100)"}},
};

const CLI_COMMAND_S kPowerOn = {
    kProgram,
    "power-on",
    "ROOT\n",
    "  starts the device again as after a power loss: tmp/ is emptied, a power cut\n"
    "  that has not come is dropped, and the start is recorded in sim/reboot.log\n",
    {CLI_QuietOption()},
};

// The programs listed are help text only: Tool passes NAME on without comparing it with them.
const CLI_COMMAND_S kTool = {
    kProgram,
    "tool",
    "NAME [WORD...]\n",
    "  the device's flash programs on the emulated flash (ROOT/usr/sbin/NAME starts\n"
    "  devsim tool with its own path; the device is the one that path names):\n"
    "    devsim tool nandwrite [-p|-o] [-m] -g OFFSET -l LENGTH DEVICE FILE\n"
    "    devsim tool nandwrite_mboot -g OFFSET -l LENGTH [-m] FILE\n"
    "    devsim tool ubiupdatevol VOLUME --skip OFFSET -s LENGTH FILE\n"
    "    devsim tool flashcp|flash_eraseall ...   the system busybox's flash applets\n",
    {},
    true,
};

// Parses a subcommand's words and checks the operand count; CLI_PARSED or the exit status.
int Parse(const CLI_COMMAND_S& command, int argc, char** argv, size_t least, size_t most, CLI_ARGS_S* args) {
    // Operands are counted only after a clean parse, and any other status goes back unchanged.
    // Callers therefore need a single test against CLI_PARSED.
    const int status = CLI_Parse(command, argc, argv, args);
    return status == CLI_PARSED ? CLI_CheckOperands(command, *args, least, most) : status;
}

// "mtd6:2" (or "mtd0:OFFSET:MASK" with two numbers) -> a fault line for mtd6. Whether the
// device has that node and block is judged with the layout (SIM_CheckLayout).
bool AddFault(const std::string& option, const std::string& text, const std::string& kind, int numbers,
              SimOptions* options) {
    // Splits at every colon and keeps empty parts: "mtd0:16:3" gives "mtd0", "16" and "3", while
    // "mtd6:" gives "mtd6" and an empty string that is left to the number parser.
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        // On the last part colon is npos, and the huge length that results is cut by substr to
        // what remains of the text.
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    uint32_t node = 0;
    // The order matters: the count is settled before the fields are indexed, and the "mtd" prefix
    // before substr(3), which throws on a shorter string. Rebuilding the name from the number
    // admits only its plain spelling, so "mtd06" is refused even if the parser reads 06 as 6.
    if (static_cast<int>(fields.size()) != numbers + 1 || fields[0].rfind("mtd", 0) != 0 ||
        !SYS_ParseNumber(fields[0].substr(3), &node) || fields[0] != "mtd" + std::to_string(node)) {
        return false;
    }
    // The fault line is the kind followed by its numbers in decimal: "mtd6:2" with kind "bad"
    // becomes "bad 2", and "mtd0:16:3" with kind "stuck" becomes "stuck 16 3".
    std::string line = kind;
    for (int i = 1; i <= numbers; ++i) {
        uint32_t number = 0;
        if (!SYS_ParseNumber(fields[static_cast<size_t>(i)], &number)) {
            return false;
        }
        line += ' ';
        line += std::to_string(number);
    }
    // Stored only once every number has parsed, so a refused value adds no fault. The third string
    // keeps the option as the user gave it, such as "--bad-block mtd6:2".
    options->faults.push_back({fields[0], line, "--" + option + " " + text});
    return true;
}

// NAME:VALUE with both parts present.
bool SplitPair(const std::string& text, std::string* name, std::string* value) {
    // Only the first colon divides: "a:b:c" gives "a" and "b:c". A colon at either end means an
    // empty part and is refused, with both outputs left untouched.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return false;
    }
    *name = text.substr(0, colon);
    *value = text.substr(colon + 1);
    return true;
}

// A number that must not be 0.
bool TakeNonZero(const std::string& value, uint32_t* number) { return SYS_ParseNumber(value, number) && *number != 0; }

// The accepted names come from SIM_FaultyTools(), but the hints of fail-tool and tool-delay in
// kCreateOptions spell them out by hand and have to follow a change of that list.
bool IsFaultyTool(const std::string& name) {
    const std::vector<std::string>& tools = SIM_FaultyTools();
    return std::find(tools.begin(), tools.end(), name) != tools.end();
}

// NAME:N of --fail-tool: a device program that can fail, and a count or "always".
bool TakeToolFailure(const std::string& value, SimOptions* options) {
    std::string name;
    std::string count;
    uint32_t number = 0;
    // The word "always" skips the number check, so number stays 0 in that case and must not be
    // used. A count of 0 is refused.
    if (!SplitPair(value, &name, &count) || !IsFaultyTool(name) ||
        (count != "always" && !TakeNonZero(count, &number))) {
        return false;
    }
    // A count is stored in decimal however it was written, and "always" is stored as the word
    // itself.
    options->toolFailures.emplace_back(name, count == "always" ? count : std::to_string(number));
    return true;
}

// NAME:S of --tool-delay.
bool TakeToolDelay(const std::string& value, SimOptions* options) {
    std::string name;
    std::string text;
    uint32_t seconds = 0;
    // Unlike the count of --fail-tool, 0 seconds is accepted here.
    if (!SplitPair(value, &name, &text) || !IsFaultyTool(name) || !SYS_ParseNumber(text, &seconds)) {
        return false;
    }
    options->toolDelays.emplace_back(name, std::to_string(seconds));
    return true;
}

// 'DATE TIME' of --build-date: two words in one value.
bool TakeBuildDate(const std::string& value, SimOptions* options) {
    const size_t blank = value.find(' ');
    // Exactly one blank with text on both sides passes, and no newline anywhere. The test for npos
    // has to come before blank + 1 is used, which would wrap to 0. For '2026-11-02 10:11:12' the
    // blank is at 10, so the date is the first 10 characters and the time starts at 11.
    if (blank == 0 || blank == std::string::npos || value.find_first_of(" \n", blank + 1) != std::string::npos ||
        blank + 1 == value.size() || value.find('\n') != std::string::npos) {
        return false;
    }
    options->buildDate = value.substr(0, blank);
    options->buildTime = value.substr(blank + 1);
    return true;
}

// The value is stored before it is judged, as several entries of kCreateOptions do too. A refused
// value thus stays in the options, which Create then drops without using them.
bool TakeRootKind(const std::string& value, SimOptions* options) {
    options->rootfs = value;
    return value == "ramfs" || value == "jffs2" || value == "yaffs2" || value == "squashfs";
}

// Each option of create, and how it goes into the device's options: false when its value is
// not one it takes.
struct CreateOption {
    const char* name;
    // A plain function pointer, so a lambda in the table can't capture anything: all it works on
    // comes in through the two parameters. This also lets the table be constexpr.
    bool (*take)(const std::string& value, SimOptions* options);
    const char* hint = nullptr;  // what a good value looks like, for the message on a bad one
};

// The two parameters of every entry: the option's value, the options it goes into.
using Value = const std::string&;
using Into = SimOptions*;

// Names are unique, so the order of entries has no effect. An entry that assigns keeps the value
// it was last called with, and one that pushes collects a value from each call, which is what
// makes an option repeatable.
constexpr CreateOption kCreateOptions[] = {
    {"force", [](Value, Into o) { o->force = true; return true; }},
    {"quiet", [](Value, Into) { return true; }},
    {"board", [](Value v, Into o) { o->boardType = v; return true; }},
    {"pub", [](Value v, Into o) { o->pubVersion = v; return true; }},
    {"new", [](Value v, Into o) { o->newVersion = v; return true; }},
    {"inner", [](Value v, Into o) { o->innerVersion = v; return true; }},
    {"build-date", TakeBuildDate, "one word of date and time: --build-date='2026-11-02 10:11:12'"},
    {"uboot-rev", [](Value v, Into o) { o->ubootRevision = v; return true; }},
    {"profile",
     [](Value v, Into o) {
         // The number has to be parsed first, because both lookups read the key it just stored. A
         // profile known by key but without a partition table is refused, since there would be
         // nothing to lay out.
         return SYS_ParseNumber(v, &o->profileKey) && UPDATE_FindProfile(o->profileKey) != nullptr &&
                UPDATE_FindPartTable(o->profileKey) != nullptr;
     },
     "a built-in profile: 0 to 8"},
    {"rootfs", TakeRootKind, "ramfs, jffs2, yaffs2 or squashfs"},
    {"compact", [](Value, Into o) { o->compact = true; return true; }},
    {"no-version-file", [](Value, Into o) { o->versionFile = false; return true; }},
    {"no-board-type", [](Value, Into o) { o->boardTypeFile = false; return true; }},
    {"no-uboot-rev", [](Value, Into o) { o->ubootRevFile = false; return true; }},
    {"flash",
     [](Value v, Into o) {
         o->flashType = v;
         return v == "nand" || v == "nor";
     }},
    {"erase-size", [](Value v, Into o) { return TakeNonZero(v, &o->eraseSize); }},
    {"page-size", [](Value v, Into o) { return TakeNonZero(v, &o->pageSize); }, "a power of two"},
    {"bad-block", [](Value v, Into o) { return AddFault("bad-block", v, "bad", 1, o); }, "mtdN:BLOCK"},
    {"erase-fail", [](Value v, Into o) { return AddFault("erase-fail", v, "erase-fail", 1, o); }, "mtdN:BLOCK"},
    {"read-fail", [](Value v, Into o) { return AddFault("read-fail", v, "read-fail", 1, o); }, "mtdN:BLOCK"},
    {"write-fail", [](Value v, Into o) { return AddFault("write-fail", v, "write-fail", 1, o); }, "mtdN:BLOCK"},
    {"stuck-bit", [](Value v, Into o) { return AddFault("stuck-bit", v, "stuck", 2, o); }},
    {"no-badblock-query",
     [](Value v, Into o) {
         // The fault is added before the name is checked. When the check fails, Create gives up
         // the whole set of options, so the entry goes no further.
         uint32_t node = 0;
         o->faults.push_back({v, "badblock-query EOPNOTSUPP", "--no-badblock-query " + v});
         // The prefix test guards substr(3) against a short value, and the comparison with the
         // rebuilt name refuses trailing text or other spellings of the number.
         return v.rfind("mtd", 0) == 0 && SYS_ParseNumber(v.substr(3), &node) && v == "mtd" + std::to_string(node);
     }},
    {"unlock-fails",
     [](Value, Into o) {
         // Recorded for mtd0 whatever --flash says: the options may come in any order, so only the
         // finished set can tell whether the device has that node.
         o->faults.push_back({"mtd0", "unlock EIO", "--unlock-fails"});
         return true;
     }},
    {"fail-tool", TakeToolFailure,
     "NAME:N, NAME one of nandwrite, nandwrite_mboot, ubiupdatevol, loadtools, flash_tool; N a count or always"},
    {"tool-delay", TakeToolDelay,
     "NAME:S, NAME one of nandwrite, nandwrite_mboot, ubiupdatevol, loadtools, flash_tool; S seconds"},
    {"no-nvram", [](Value, Into o) { o->nvram = false; return true; }},
    {"nvram-fails",
     [](Value, Into o) {
         // The driver's faults travel in the same list as those of the flash nodes, under the name
         // hal_nvram in place of an mtdN.
         o->faults.push_back({"hal_nvram", "set EIO", "--nvram-fails"});
         return true;
     }},
    {"nvram-line",
     [](Value v, Into o) {
         o->nvramLines.push_back(v);
         // The colon parts key from value. A newline is refused because it would turn one given
         // line into two.
         return v.find(':') != std::string::npos && v.find('\n') == std::string::npos;
     }},
    {"devcap", [](Value v, Into o) { o->devcapFile = v; return true; }},
    {"trusted-key", [](Value v, Into o) { o->trustedKeys.push_back(v); return true; }},
    {"ca", [](Value v, Into o) { o->caFile = v; return true; }},
    {"power-cut", [](Value v, Into o) { return TakeNonZero(v, &o->powerCut); }},
};

// One option of create into the device's options; false when its value is not one it takes,
// with what a good one looks like in *hint when the table says.
bool TakeCreateOption(const std::string& option, const std::string& value, SimOptions* options, std::string* hint) {
    for (const CreateOption& entry : kCreateOptions) {
        // The hint is filled in before the value is judged, so that it is there when the value is
        // refused. An entry without one gives an empty string, which Create leaves out of its
        // message.
        if (option == entry.name) {
            *hint = entry.hint != nullptr ? entry.hint : "";
            return entry.take(value, options);
        }
    }
    // A name without an entry counts as taken: an option added to kCreate alone is accepted and
    // has no effect.
    return true;
}

int Create(int argc, char** argv) {
    CLI_ARGS_S args;
    const int status = Parse(kCreate, argc, argv, 1, 1, &args);
    if (status != CLI_PARSED) {
        return status;
    }
    SimOptions options;
    std::error_code error;
    // The link names the running program itself, where argv[0] may be a bare word found through
    // PATH. With the error argument a failure does not throw, and devsimPath is then empty.
    options.devsimPath = std::filesystem::read_symlink("/proc/self/exe", error).string();
    // All values are judged before SIM_Create is called, so a bad one ends in a usage error with
    // no device begun. For example, --page-size=0 gives "bad value '0' for --page-size (a power of
    // two)".
    for (const auto& [option, value] : args.given) {
        std::string hint;
        if (!TakeCreateOption(option, value, &options, &hint)) {
            return CLI_UsageError(kCreate, "bad value '" + value + "' for --" + option +
                                               (hint.empty() ? "" : " (" + hint + ")"));
        }
    }
    // ROOT does not go through SIM_DeviceRoot as in the handlers below: it usually is no device
    // yet.
    return SIM_Create(args.operands[0], options);
}

int Env(int argc, char** argv) {
    CLI_ARGS_S args;
    const int status = Parse(kEnv, argc, argv, 1, SIZE_MAX, &args);
    if (status != CLI_PARSED) {
        return status;
    }
    std::string root;
    // SIM_DeviceRoot has already printed why the root was refused, so only the exit status is left
    // to return.
    if (!SIM_DeviceRoot(args.operands[0], &root)) {
        return SIM_EXIT_NOT_A_DEVICE;
    }
    // Parse made sure of at least one operand, so begin() + 1 is valid. With ROOT alone the list
    // is empty, which asks for the whole copies.
    const std::vector<std::string> names(args.operands.begin() + 1, args.operands.end());
    // A bare value has no name beside it, so it can stand for one variable only. No NAME at all is
    // refused as well.
    if (args.Has("no-name") && names.size() != 1) {
        return CLI_UsageError(kEnv, "-n prints the value of one NAME");
    }
    return SIM_Env(root, names, args.Has("json"), args.Has("no-name"));
}

int Setenv(int argc, char** argv) {
    CLI_ARGS_S args;
    const int status = Parse(kSetenv, argc, argv, 2, 3, &args);
    if (status != CLI_PARSED) {
        return status;
    }
    std::string root;
    if (!SIM_DeviceRoot(args.operands[0], &root)) {
        return SIM_EXIT_NOT_A_DEVICE;
    }
    // A null pointer means that no VALUE was given, which removes the variable. A VALUE given as
    // an empty string still arrives as a pointer, so the two cases stay apart.
    return SIM_SetEnv(root, args.operands[1], args.operands.size() == 3 ? &args.operands[2] : nullptr);
}

int Status(int argc, char** argv) {
    CLI_ARGS_S args;
    const int status = Parse(kStatus, argc, argv, 1, 1, &args);
    if (status != CLI_PARSED) {
        return status;
    }
    std::string root;
    if (!SIM_DeviceRoot(args.operands[0], &root)) {
        return SIM_EXIT_NOT_A_DEVICE;
    }
    return SIM_Status(root);
}

int Watch(int argc, char** argv) {
    CLI_ARGS_S args;
    const int status = Parse(kWatch, argc, argv, 1, 1, &args);
    if (status != CLI_PARSED) {
        return status;
    }
    // An option that was not given keeps the default that SimWatchOptions sets.
    SimWatchOptions options;
    for (const auto& [option, value] : args.given) {
        uint32_t number = 0;
        // quiet carries no number and has to be dealt with before the parsing below, which would
        // otherwise judge its value.
        if (option == "quiet") {
            options.quiet = true;
            continue;
        }
        // 0 is refused for the interval but passes as a timeout.
        if (!SYS_ParseNumber(value, &number) || (option == "interval" && number == 0)) {
            return CLI_UsageError(kWatch, "bad value '" + value + "' for --" + option);
        }
        (option == "timeout" ? options.timeoutSeconds : options.intervalMs) = number;
    }
    std::string root;
    if (!SIM_DeviceRoot(args.operands[0], &root)) {
        return SIM_EXIT_NOT_A_DEVICE;
    }
    return SIM_Watch(root, options);
}

int Verify(int argc, char** argv) {
    CLI_ARGS_S args;
    const int status = Parse(kVerify, argc, argv, 2, SIZE_MAX, &args);
    if (status != CLI_PARSED) {
        return status;
    }
    const std::vector<std::string> kinds(args.operands.begin() + 2, args.operands.end());
    // The kinds are checked before the root, so a mistyped kind is a usage error even when ROOT is
    // no device. The message is built from the same list the check uses.
    const std::vector<std::string> valid = SIM_VerifyKinds();
    for (const std::string& kind : kinds) {
        if (std::find(valid.begin(), valid.end(), kind) == valid.end()) {
            return CLI_UsageError(kVerify, CLI_UnknownName("kind", kind, valid));
        }
    }
    std::string root;
    if (!SIM_DeviceRoot(args.operands[0], &root)) {
        return SIM_EXIT_NOT_A_DEVICE;
    }
    // An empty list of kinds is passed on as it is: the default set named in the help is not
    // filled in here.
    return SIM_Verify(root, args.operands[1], kinds, args.Has("json"), args.Has("quiet"));
}

int Run(int argc, char** argv) {
    CLI_ARGS_S args;
    // Only one operand is demanded here although three are needed, so that a missing "--" or a
    // missing command gets its own message below.
    const int status = Parse(kRun, argc, argv, 1, SIZE_MAX, &args);
    if (status != CLI_PARSED) {
        return status;
    }
    // The count is tested first, so operands[1] exists when it is read. For "run dev ls" it is
    // "ls", and the message shows where the "--" belongs.
    if (args.operands.size() < 2 || args.operands[1] != "--") {
        return CLI_UsageError(kRun, "the command follows \"--\": devsim run ROOT -- COMMAND");
    }
    if (args.operands.size() < 3) {
        return CLI_UsageError(kRun, "no command after \"--\": devsim run ROOT -- COMMAND");
    }
    // For "run dev -- ls -l" the operands are dev, --, ls and -l, and the command passed on is ls
    // -l. ROOT goes on as typed.
    return SIM_Run(args.operands[0], std::vector<std::string>(args.operands.begin() + 2, args.operands.end()));
}

int PowerOn(int argc, char** argv) {
    CLI_ARGS_S args;
    const int status = Parse(kPowerOn, argc, argv, 1, 1, &args);
    if (status != CLI_PARSED) {
        return status;
    }
    std::string root;
    if (!SIM_DeviceRoot(args.operands[0], &root)) {
        return SIM_EXIT_NOT_A_DEVICE;
    }
    return SIM_PowerOn(root);
}

int Tool(int argc, char** argv) {
    CLI_ARGS_S args;
    const int status = Parse(kTool, argc, argv, 1, SIZE_MAX, &args);
    if (status != CLI_PARSED) {
        return status;
    }
    // The index of NAME in argv. With the words tool, nandwrite, -p and FILE, argc is 4 and there
    // are 3 operands, so first is 1. SIM_Tool then gets NAME as its argv[0], the same shape as in
    // the direct call from main.
    const int first = argc - static_cast<int>(args.operands.size());
    return SIM_Tool(argc - first, argv + first);
}

}  // namespace

namespace {

int RunSubcommand(int argc, char** argv) {
    CLI_ARGS_S args;
    const int parsed = CLI_Parse(kDevsim, argc, argv, &args);
    if (parsed != CLI_PARSED) {
        return parsed;
    }
    // Has to come before the lookup, which reads operands[0].
    if (args.operands.empty()) {
        return CLI_UsageError(kDevsim, "missing subcommand");
    }
    struct Subcommand {
        const char* name;
        int (*run)(int, char**);
    };
    constexpr Subcommand kSubcommands[] = {{"create", Create}, {"run", Run},         {"verify", Verify},
                                           {"env", Env},       {"setenv", Setenv},   {"status", Status},
                                           {"watch", Watch},   {"power-on", PowerOn}, {"tool", Tool}};
    // For "devsim watch dev --timeout 5" argc is 5 and the operands are the last 4 words, so first
    // is 1. Watch then gets 4 words with "watch" as its argv[0], in the place where a program
    // finds its own name.
    const int first = argc - static_cast<int>(args.operands.size());
    std::vector<std::string> names;
    for (const Subcommand& subcommand : kSubcommands) {
        if (args.operands[0] == subcommand.name) {
            return subcommand.run(argc - first, argv + first);
        }
        // Names are gathered while searching, so when no entry matches, the list is complete for
        // the message below.
        names.emplace_back(subcommand.name);
    }
    return CLI_UsageError(kDevsim, CLI_UnknownName("subcommand", args.operands[0], names));
}

}  // namespace

// Only a NAME that does not begin with a dash takes the short way, so "devsim tool --help" still
// reaches the parser and its help. The test of argc comes first because argv[2] is read after it.
int main(int argc, char** argv) {
    // The device's flash programs run this for every write: straight to the tool.
    if (argc >= 3 && std::strcmp(argv[1], "tool") == 0 && argv[2][0] != '-') {
        // Neither the option parser nor CLI_Finish runs on this path: the program's words arrive
        // as given, and the result of SIM_Tool is the exit status.
        return SIM_Tool(argc - 2, argv + 2);
    }
    // The subcommand runs to its end before CLI_Finish is entered, since its status is the
    // argument.
    return CLI_Finish(kProgram, RunSubcommand(argc, argv));
}
