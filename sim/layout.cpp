#include "layout.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "backend/sim_clock.h"
#include "env.h"
#include "flash_layout.h"
#include "platform/sys_process.h"
#include "update/run_from_memory.h"

namespace fs = std::filesystem;

namespace {

bool WriteFile(const fs::path& path, const std::string& content, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        std::fprintf(stderr, "devsim: cannot write %s\n", path.c_str());
        return false;
    }
    if (executable) {
        chmod(path.c_str(), 0755);
    }
    return true;
}

bool WriteErased(const fs::path& path, uint64_t size) {
    std::vector<char> block(128 * 1024, static_cast<char>(0xFF));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint64_t done = 0; done < size;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
        out.write(block.data(), static_cast<std::streamsize>(chunk));
        done += chunk;
    }
    out.close();
    return static_cast<bool>(out);
}

// Device programs: stand-ins that record what they were asked and never act on the host.
// They find the device root from their own path by the shell's own expansion: a command
// substitution or a dirname per call cost more than the work itself (an update calls killall
// a dozen times). A relative path still goes through cd and pwd.
#define SIM_ROOT_FROM_PATH(folder, up)                            \
    "case $0 in\n"                                                \
    "/*) root=${0%/*}; root=${root%" folder "} ;;\n"              \
    "*) root=$(cd \"$(dirname \"$0\")/" up "\" && pwd) ;;\n" \
    "esac\n"

const char kRecorder[] = "#!/bin/sh\n"
                         "# Simulated device program: records its words in the device's event log.\n"
                         SIM_ROOT_FROM_PATH("/bin", "..")
                         "echo \"${0##*/} $*\" >> \"$root/sim/events.log\"\n";

// loadtools FILE KIND and flash_tool w FILE: record the call and keep a copy of FILE as
// sim/loadtools/KIND.N or sim/flash_tool/NAME.N (NAME its base name, N from 1 per name), so
// a test can read the bytes handed over. sim/delay/NAME makes each call take its seconds and
// sim/fail/NAME the next calls fail, as for the flash tools.
const char kKeeper[] = R"SH(#!/bin/sh
# Simulated device program: records its words and keeps a copy of the file it is handed.
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(basename "$0")
echo "$tool $*" >> "$root/sim/events.log"
if [ -f "$root/sim/delay/$tool" ]; then
  "$root/bin/sleep" "$(cat "$root/sim/delay/$tool")"
fi
fail="$root/sim/fail/$tool"
if [ -f "$fail" ]; then
  count=$(cat "$fail")
  case "$count" in
  always) echo "$tool: injected failure" >&2; exit 1 ;;
  ''|*[!0-9]*|0) ;;
  *) echo $((count - 1)) > "$fail"; echo "$tool: injected failure" >&2; exit 1 ;;
  esac
fi
case "$tool" in
loadtools) file=$1; name=$2 ;;
*) [ "$1" = w ] || { echo "usage: flash_tool w FILE" >&2; exit 2; }; file=$2; name=$(basename "$2") ;;
esac
if [ ! -f "$file" ] || [ -z "$name" ]; then
  echo "$tool: cannot read ${file:-(no file)}" >&2
  exit 1
fi
mkdir -p "$root/sim/$tool"
n=1
while [ -e "$root/sim/$tool/$name.$n" ]; do n=$((n + 1)); done
cp "$file" "$root/sim/$tool/$name.$n"
)SH";

const char kSleep[] = "#!/bin/sh\n"
                      "# Simulated sleep: honours the device's speed-up factor.\n"
                      SIM_ROOT_FROM_PATH("/bin", "..") R"(echo "sleep $*" >> "$root/sim/events.log"
n=${UPDATE_SIM_SPEEDUP:-1}
case "$n" in ''|*[!0-9]*|0) n=1 ;; esac
secs=$(awk -v s="${1:-0}" -v n="$n" 'BEGIN { printf "%.3f", s / n }')
exec /bin/sleep "$secs"
)";

// The device's flash tools: files whose first line names devsim as their interpreter, so the
// kernel starts devsim itself with the file's path (devsim tool ROOT/usr/sbin/NAME WORD...),
// no shell in between. They are the device's own files: changing one (its mode, its text)
// changes nothing outside the device. A devsim path that a first line cannot carry (blanks, or
// longer than the kernel reads) gets the shell form.
std::string FlashTool(const std::string& devsim, const std::string& name) {
    static constexpr size_t kFirstLineMax = 255;  // what the kernel reads of a "#!" line
    const std::string direct = "#!" + devsim + " tool\n";
    const std::string about = "# Simulated device program: devsim emulates the device's " + name +
                              " on the device's flash.\n";
    if (!devsim.empty() && devsim.front() == '/' && direct.size() <= kFirstLineMax &&
        devsim.find_first_of(" \t\n") == std::string::npos) {
        return direct + about;
    }
    return "#!/bin/sh\n" + about +
           SIM_ROOT_FROM_PATH("/usr/sbin", "../..")
           "UPDATE_SYSROOT=\"$root\" exec " + SYS_ShellQuote(devsim) + " tool " + name + " \"$@\"\n";
}

// The system's busybox: its flash applets work on the emulated flash, the rest is the
// host's busybox.
std::string SystemBusybox(const std::string& devsim) {
    return "#!/bin/sh\n"
           "# Simulated system busybox: flashcp and flash_eraseall on the emulated flash.\n"
           "case \"$1\" in\n"
           "flashcp|flash_eraseall)\n"
           SIM_ROOT_FROM_PATH("/bin", "..")
           "  UPDATE_SYSROOT=\"$root\" exec " + SYS_ShellQuote(devsim) + " tool \"$@\" ;;\n"
           "esac\n"
           "exec /bin/busybox \"$@\"\n";
}

bool WriteGeometry(const fs::path& sys, const std::string& type, uint64_t size, uint32_t eraseSize, uint32_t pageSize,
                   const std::string& name) {
    return WriteFile(sys / "type", type + "\n") && WriteFile(sys / "size", std::to_string(size) + "\n") &&
           WriteFile(sys / "erasesize", std::to_string(eraseSize) + "\n") &&
           WriteFile(sys / "writesize", std::to_string(pageSize) + "\n") && WriteFile(sys / "name", name + "\n");
}

std::string ProcMtdLine(const std::string& node, uint64_t size, uint32_t eraseSize, const std::string& name) {
    char line[128];
    std::snprintf(line, sizeof line, "%s: %08llx %08x \"%s\"\n", node.c_str(), static_cast<unsigned long long>(size),
                  eraseSize, name.c_str());
    return line;
}

std::string NvramText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// A file an option names, read whole; false after saying why not.
bool ReadInput(const std::string& option, const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int code = errno;
        std::fprintf(stderr, "devsim: %s %s: %s\n", option.c_str(), path.c_str(), std::strerror(code));
        return false;
    }
    *text = std::string(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        std::fprintf(stderr, "devsim: %s %s: cannot be read\n", option.c_str(), path.c_str());
        return false;
    }
    return true;
}

// The capability file: a copy of the one given, or one without language settings.
std::string DefaultDevcap() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevCap>\n"
           "  <Language Default=\"English\">English,Chinese</Language>\n</DevCap>\n";
}

}  // namespace

const std::vector<std::string>& SIM_FaultyTools() {
    static const std::vector<std::string> tools = {"nandwrite", "nandwrite_mboot", "ubiupdatevol", "loadtools",
                                                   "flash_tool"};
    return tools;
}

std::vector<uint8_t> SIM_MakeEnvironment(uint32_t size, const std::vector<std::string>& variables) {
    std::vector<uint8_t> env(size, 0);
    size_t at = 4;
    for (const std::string& variable : variables) {
        if (at + variable.size() + 2 > size) {
            break;
        }
        std::copy(variable.begin(), variable.end(), env.begin() + static_cast<long>(at));
        at += variable.size() + 1;
    }
    uint32_t crc = static_cast<uint32_t>(crc32(0L, env.data() + 4, size - 4));
    for (int i = 0; i < 4; ++i) {
        env[static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return env;
}

namespace {

struct NodeSize {
    std::string name;  // "mtd4"
    uint64_t size;
};

// The flash nodes of a layout: the whole chip mtd0 on NOR, then the partitions.
std::vector<NodeSize> FlashNodes(const SimFlash& flash) {
    std::vector<NodeSize> nodes;
    if (flash.nor) {
        nodes.push_back({"mtd0", flash.chipSize});
    }
    for (const SimNode& node : flash.nodes) {
        nodes.push_back({node.name, node.size});
    }
    return nodes;
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The erase block against every partition, the page against the erase block.
bool CheckGeometry(const SimFlash& flash, std::string* why) {
    const uint32_t eraseSize = flash.eraseSize;
    const uint32_t pageSize = flash.pageSize;
    for (const NodeSize& node : FlashNodes(flash)) {
        if (node.size % eraseSize != 0) {
            *why = "bad value '" + std::to_string(eraseSize) + "' for --erase-size: " + node.name + " (" +
                   std::to_string(node.size) + " bytes) is not a whole number of such blocks";
            return false;
        }
    }
    if (!IsPowerOfTwo(pageSize) || pageSize > eraseSize || eraseSize % pageSize != 0) {
        *why = "bad value '" + std::to_string(pageSize) + "' for --page-size: a power of two that divides the " +
               std::to_string(eraseSize) + "-byte erase block";
        return false;
    }
    return true;
}

// A fault's node among the device's nodes, and the block or byte it names within that node.
bool CheckFault(const SimFault& fault, const SimFlash& flash, std::string* why) {
    if (fault.node == "hal_nvram") {
        return true;
    }
    const std::vector<NodeSize> nodes = FlashNodes(flash);
    const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const NodeSize& n) { return n.name == fault.node; });
    if (node == nodes.end()) {
        *why = fault.option + ": the device has no " + fault.node + " (its flash nodes are " + nodes.front().name +
               " to " + nodes.back().name + (fault.node == "mtd0" ? "; the whole chip mtd0 is --flash nor's)" : ")");
        return false;
    }
    std::istringstream words(fault.line);
    std::string kind;
    unsigned long long number = 0;
    if (!(words >> kind >> number)) {
        return true;  // a fault of the whole node
    }
    const uint64_t blocks = node->size / flash.eraseSize;
    if (kind == "stuck" && number >= node->size) {
        *why = fault.option + ": " + fault.node + " has bytes 0 to " + std::to_string(node->size - 1);
        return false;
    }
    if (kind != "stuck" && number >= blocks) {
        *why = fault.option + ": " + fault.node + " has blocks 0 to " + std::to_string(blocks - 1);
        return false;
    }
    return true;
}

}  // namespace

bool SIM_CheckLayout(const SimOptions& options, std::string* why) {
    SimFlash flash;
    if (!SIM_FlashLayout(options, &flash, why) || !CheckGeometry(flash, why)) {
        return false;
    }
    for (const SimFault& fault : options.faults) {
        if (!CheckFault(fault, flash, why)) {
            return false;
        }
    }
    return true;
}

namespace {

// What the steps of a new device share; each step answers devsim's exit status (0: go on).
struct NewDevice {
    NewDevice(const std::string& text, const SimOptions& chosen) : rootText(text), options(chosen) {}

    const std::string& rootText;
    const SimOptions& options;
    fs::path root;
    SimFlash flash;  // the nodes, from the profile
    std::string procMtd = "dev:    size   erasesize  name\n";
    // What the files the options name hold, read before anything is written.
    std::string devcap;
    std::string ca;
    std::vector<std::pair<std::string, std::string>> keys;  // file name under etc/update/keys, PEM text
};

// Every file the options name, read (and a key checked) before ROOT is touched.
int ReadInputs(NewDevice& device) {
    const SimOptions& options = device.options;
    std::string why;
    if (!SIM_CheckLayout(options, &why) || !SIM_FlashLayout(options, &device.flash, &why)) {
        std::fprintf(stderr, "devsim: %s (see devsim create --help)\n", why.c_str());
        return 2;
    }
    device.devcap = DefaultDevcap();
    if (!options.devcapFile.empty() && !ReadInput("--devcap", options.devcapFile, &device.devcap)) {
        return 1;
    }
    if (!options.caFile.empty() && !ReadInput("--ca", options.caFile, &device.ca)) {
        return 1;
    }
    // Each key under its own file name (a number in front when two share one). A private key
    // is refused: it has no place on a device.
    for (size_t i = 0; i < options.trustedKeys.size(); ++i) {
        const std::string& key = options.trustedKeys[i];
        std::string pem;
        if (!ReadInput("--trusted-key", key, &pem)) {
            return 1;
        }
        if (pem.find("-----BEGIN PUBLIC KEY-----") == std::string::npos) {
            std::fprintf(stderr, "devsim: --trusted-key %s: no PEM public key (openssl pkey -in KEY -pubout)\n",
                         key.c_str());
            return 1;
        }
        std::string name = fs::path(key).filename().string();
        if (fs::path(name).extension() != ".pem") {
            name += ".pem";
        }
        for (const auto& taken : device.keys) {
            if (taken.first == name) {
                name = std::to_string(i) + "-" + name;
            }
        }
        device.keys.emplace_back(name, pem);
    }
    return 0;
}

int CheckRoot(NewDevice& device) {
    const std::string& rootText = device.rootText;
    std::error_code error;
    fs::path root = fs::absolute(rootText, error);
    if (error) {
        std::fprintf(stderr, "devsim: bad root %s\n", rootText.c_str());
        return 1;
    }
    // The tool reads its own path into a text of UPDATE_EXE_PATH_LEN bytes and refuses a
    // longer one: on a device whose root is too long every update would fail later.
    const fs::path resolved = fs::weakly_canonical(root, error);
    const std::string programPath = (error ? root : resolved).string() + "/tmp/memupdate";
    if (programPath.size() > UPDATE_EXE_PATH_LEN - 1) {
        std::fprintf(stderr,
                     "devsim: root %s is too long: the update tool's program path %s would have %zu characters "
                     "(at most %zu); use a short root such as $(mktemp -d /tmp/dvXXXXXX)\n",
                     rootText.c_str(), programPath.c_str(), programPath.size(), UPDATE_EXE_PATH_LEN - 1);
        return 2;
    }
    // Made again over an earlier device, the flash is erased and the device's files are
    // rewritten: only when asked for, and never into a folder that holds something else.
    if (!device.options.force && fs::is_directory(root, error) && !fs::is_empty(root, error)) {
        if (fs::is_directory(root / "dev", error) && fs::is_directory(root / "sim", error)) {
            std::fprintf(stderr,
                         "devsim: %s already holds a simulated device: --force lays it out afresh (the flash "
                         "erased, files such as a package under mnt/ kept)\n",
                         rootText.c_str());
        } else {
            std::fprintf(stderr, "devsim: %s is not empty: a device is laid out in a new or empty folder (--force: "
                                 "over what it holds)\n",
                         rootText.c_str());
        }
        return 1;
    }
    device.root = root;
    return 0;
}

// What create makes under ROOT: over an earlier device these go first, so that nothing of
// it (its flash, faults, delays, keys, records, tmp/) outlives it. Everything else stays.
constexpr const char* kDeviceEntries[] = {"bin", "dev", "etc", "proc", "program", "sim", "sys", "tmp", "usr", "var"};

// Whether the folder holds a device that create made.
bool HoldsDevice(const fs::path& root) {
    std::error_code error;
    return fs::is_directory(root / "dev", error) && fs::is_directory(root / "sim", error) &&
           fs::is_directory(root / "sys/class/mtd", error);
}

int ClearOldDevice(NewDevice& device) {
    if (!device.options.force || !HoldsDevice(device.root)) {
        return 0;
    }
    for (const char* entry : kDeviceEntries) {
        std::error_code error;
        fs::remove_all(device.root / entry, error);
        if (error) {
            std::fprintf(stderr, "devsim: cannot remove %s: %s\n", (device.root / entry).c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    return 0;
}

int MakeFolders(NewDevice& device) {
    std::error_code error;
    fs::create_directories(device.root, error);
    for (const char* dir : {"dev", "proc/rmc", "program", "var/log", "var/runtime/log", "var/devcap", "tmp", "bin",
                            "usr/sbin", "sim", "sys/class/mtd"}) {
        fs::create_directories(device.root / dir, error);
        if (error) {
            std::fprintf(stderr, "devsim: cannot create %s: %s\n", (device.root / dir).c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    return 0;
}

// The MTD nodes, erased, with their geometry (and on NOR the whole chip, mtd0).
int LayOutFlash(NewDevice& device) {
    const fs::path& root = device.root;
    const SimFlash& flash = device.flash;
    const std::string type = flash.nor ? "nor" : "nand";
    if (flash.nor) {
        // The whole chip: its bytes live in the partitions' files, and where no partition lies,
        // in its own.
        if (!(flash.chipHasGaps ? WriteErased(root / "dev/mtd0", flash.chipSize) : WriteFile(root / "dev/mtd0", "")) ||
            !WriteGeometry(root / "sys/class/mtd/mtd0", type, flash.chipSize, flash.eraseSize, flash.pageSize, "chip")) {
            return 1;
        }
        device.procMtd += ProcMtdLine("mtd0", flash.chipSize, flash.eraseSize, "chip");
    }
    for (const SimNode& node : flash.nodes) {
        if (!WriteErased(root / "dev" / node.name, node.size)) {
            std::fprintf(stderr, "devsim: cannot write %s\n", (root / "dev" / node.name).c_str());
            return 1;
        }
        const fs::path sys = root / "sys/class/mtd" / node.name;
        if (!WriteGeometry(sys, type, node.size, flash.eraseSize, flash.pageSize, node.partition) ||
            (flash.nor && !WriteFile(sys / "offset", std::to_string(node.offset) + "\n"))) {
            return 1;
        }
        device.procMtd += ProcMtdLine(node.name, node.size, flash.eraseSize, node.partition);
    }
    return 0;
}

// Both boot environment copies, sealed for the 512 KiB environment (128 KiB where the
// partition is smaller; a partition that holds neither stays erased).
int WriteEnvironments(NewDevice& device) {
    const std::vector<std::string> variables = {"bootdelay=1", "baudrate=115200",
                                                "bootargs=console=ttyAMA0,115200 mem=256M",
                                                "bootcmd=nand read 0x82000000 0xD40000 0x800000;bootm"};
    uint32_t written = 0;
    for (const std::string& name : {device.flash.envNode, device.flash.backenvNode}) {
        const auto node = std::find_if(device.flash.nodes.begin(), device.flash.nodes.end(),
                                       [&](const SimNode& n) { return n.name == name; });
        if (name.empty() || node == device.flash.nodes.end() || node->size < 0x20000) {
            continue;
        }
        const uint32_t size = node->size >= 0x80000 ? 0x80000 : 0x20000;
        const std::vector<uint8_t> env = SIM_MakeEnvironment(size, variables);
        std::ofstream out(device.root / "dev" / name, std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(env.data()), static_cast<std::streamsize>(env.size()));
        if (!out) {
            std::fprintf(stderr, "devsim: cannot write the environment to %s\n", name.c_str());
            return 1;
        }
        written = size;
    }
    // The boot loader tools' configuration names the copies the device's own code uses.
    if (device.flash.envNode != "mtd2" || device.flash.backenvNode != "mtd7" || written == 0) {
        return 0;
    }
    return SIM_WriteEnvConfig(device.root.string(), written, device.flash.eraseSize) ? 0 : 1;
}

// The device's trust: its public keys (etc/update/keys/) and a private CA.
bool InstallTrust(const NewDevice& device) {
    bool ok = true;
    for (const auto& [name, pem] : device.keys) {
        ok = ok && WriteFile(device.root / "etc/update/keys" / name, pem);
    }
    if (!device.options.caFile.empty()) {
        ok = ok && WriteFile(device.root / "etc/update/ca.pem", device.ca);
    }
    return ok;
}

// What the device's software reads of its system: /proc, the identity files, the
// capability file, the trusted keys.
int WriteSystemFiles(NewDevice& device) {
    const fs::path& root = device.root;
    const SimOptions& options = device.options;
    bool ok = WriteFile(root / "proc/mtd", device.procMtd) &&
              WriteFile(root / "proc/cmdline",
                        "console=ttyAMA0,115200 mem=256M root=/dev/mtdblock5 rootfstype=" + options.rootfs + "\n") &&
              WriteFile(root / "proc/nvram", NvramText(options.nvramLines)) && WriteFile(root / "proc/rmc/test", "") &&
              (!options.nvram || WriteFile(root / "dev/hal_nvram", "")) && WriteFile(root / "dev/ubi0_0", "") &&
              WriteFile(root / "var/devcap/devcap.xml", device.devcap) && InstallTrust(device) &&
              WriteFile(root / "sim/events.log", "");
    if (ok && options.boardTypeFile) {
        ok = WriteFile(root / "proc/board_type", options.boardType + "\n");
    }
    if (ok && options.ubootRevFile) {
        ok = WriteFile(root / "proc/uboot_rev", options.ubootRevision + "\n");
    }
    if (ok && options.versionFile) {
        ok = WriteFile(root / "program/.version", "PUB:" + options.pubVersion + "\nNEW:" + options.newVersion +
                                                      "\nINN:" + options.innerVersion + "\nBUILD:" +
                                                      options.buildDate + " " + options.buildTime + "\n");
    }
    return ok ? 0 : 1;
}

// The device's own programs: stand-ins that record what they were asked, the flash tools.
int InstallPrograms(NewDevice& device) {
    const fs::path& root = device.root;
    bool ok = true;
    for (const char* program : {"killall", "reboot", "mount", "umount"}) {
        ok = ok && WriteFile(root / "bin" / program, kRecorder, true);
    }
    for (const char* program : {"loadtools", "flash_tool"}) {
        ok = ok && WriteFile(root / "bin" / program, kKeeper, true);
    }
    ok = ok && WriteFile(root / "bin/sleep", kSleep, true);
    std::string devsim = device.options.devsimPath;
    if (devsim.empty()) {
        std::error_code error;
        devsim = fs::read_symlink("/proc/self/exe", error).string();
    }
    ok = ok && WriteFile(root / "bin/busybox", SystemBusybox(devsim), true);
    for (const char* tool : {"nandwrite", "nandwrite_mboot", "ubiupdatevol"}) {
        ok = ok && WriteFile(root / "usr/sbin" / tool, FlashTool(devsim, tool), true);
    }
    return ok ? 0 : 1;
}

// The simulator's own files: faults, failing and slow tools, a power cut.
int WriteSimulation(NewDevice& device) {
    const fs::path& root = device.root;
    const SimOptions& options = device.options;
    bool ok = true;
    std::map<std::string, std::string> faults;
    for (const SimFault& fault : options.faults) {
        faults[fault.node] += fault.line + "\n";
    }
    for (const auto& [node, text] : faults) {
        ok = ok && WriteFile(root / "sim/faults" / node, text);
    }
    for (const auto& [tool, count] : options.toolFailures) {
        ok = ok && WriteFile(root / "sim/fail" / tool, count + "\n");
    }
    for (const auto& [tool, seconds] : options.toolDelays) {
        ok = ok && WriteFile(root / "sim/delay" / tool, seconds + "\n");
    }
    ok = ok && WriteFile(root / "sim/profile", std::to_string(device.flash.profileKey) + "\n");
    if (ok && options.powerCut != 0) {
        ok = WriteFile(root / "sim/power-cut", std::to_string(options.powerCut) + "\n");
    }
    return ok ? 0 : 1;
}

// tftp, ftpget and unzip are the system's busybox applets, started by a script of the device's
// own: a test that replaces the device's tool writes into the device, never through a
// link into the host's busybox.
int InstallApplets(NewDevice& device) {
    bool ok = true;
    std::error_code error;
    for (const char* applet : {"tftp", "ftpget", "unzip"}) {
        fs::remove(device.root / "bin" / applet, error);
        if (fs::exists("/bin/busybox")) {
            ok = ok && WriteFile(device.root / "bin" / applet,
                                 std::string("#!/bin/sh\nexec /bin/busybox ") + applet + " \"$@\"\n", true);
        }
    }
    return ok ? 0 : 1;
}

}  // namespace

int SIM_Create(const std::string& rootText, const SimOptions& options) {
    NewDevice device(rootText, options);
    for (int (*step)(NewDevice&) : {CheckRoot, ReadInputs, ClearOldDevice, MakeFolders, LayOutFlash,
                                    WriteEnvironments, WriteSystemFiles, InstallPrograms, WriteSimulation,
                                    InstallApplets}) {
        if (const int status = step(device); status != 0) {
            return status;
        }
    }
    return 0;
}

int SIM_PowerOn(const std::string& rootText) {
    const fs::path root = rootText;
    if (!fs::is_directory(root / "dev") || !fs::is_directory(root / "sim")) {
        std::fprintf(stderr, "devsim: %s is not a simulated device\n", rootText.c_str());
        return 1;
    }
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "tmp", error)) {
        fs::remove_all(entry.path(), error);
        if (error) {
            std::fprintf(stderr, "devsim: cannot clear %s: %s\n", entry.path().c_str(), error.message().c_str());
            return 1;
        }
    }
    std::string requests;
    std::ifstream(root / "sim/flash-requests") >> requests;
    fs::remove(root / "sim/power-cut", error);
    std::ofstream log(root / "sim/reboot.log", std::ios::app);
    log << "power on after " << (requests.empty() ? "0" : requests) << " flash requests at "
        << simdev::LocalTimeText() << "\n";
    return log ? 0 : 1;
}
