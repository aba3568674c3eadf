/*
 * Reads the small text files a simulated device keeps under its root and prints them to stdout as
 * a report, without changing the device. SIM_Status goes through the sections in a fixed order:
 * single values come through ReadLine, Shown or RootKind, while the folders of keys, faults and
 * tools become sorted lists that PrintList shows. A missing file or folder is no error: a default
 * text or "none" takes its place, and the result is still 0.
 */
#include "status.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/profile.h"
#include "flash_layout.h"
#include "package/package_lint.h"
#include "package/signature.h"

namespace fs = std::filesystem;

namespace {

// A small file's text, its line ends gone; false when it cannot be read.
bool ReadLine(const fs::path& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text->assign(std::istreambuf_iterator<char>(in), {});
    // Line ends go from the tail alone. Those between lines stay, since Entries splits a file at
    // them and SIM_Status turns the ones in the version into spaces.
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
        text->pop_back();
    }
    return true;
}

// "NAME: LINE; LINE" for each file of a folder of the simulator's own (sim/faults, ...), each
// line as said says it.
std::vector<std::string> Entries(const fs::path& folder, const std::function<std::string(const std::string&)>& said) {
    std::vector<std::string> entries;
    std::error_code error;
    std::vector<fs::path> files;
    // With an error code passed in, a folder that is missing yields an empty list instead of an
    // exception, and PrintList then says none.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the report the same from one call to the next.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string text;
        ReadLine(file, &text);
        std::string lines;
        std::istringstream in(text);
        // A file mtd6 with the lines "bad 2" and "stuck 100 1" becomes "mtd6: bad 2; stuck 100 1".
        // A file that cannot be read still gets its entry, with nothing after the colon.
        for (std::string line; std::getline(in, line);) {
            lines += (lines.empty() ? "" : "; ") + said(PKG_Printable(line));
        }
        entries.push_back(file.filename().string() + ": " + lines);
    }
    return entries;
}

void PrintList(const char* what, const std::vector<std::string>& entries) {
    if (entries.empty()) {
        std::printf("%s: none\n", what);
        return;
    }
    std::printf("%s:\n", what);
    for (const std::string& entry : entries) {
        std::printf("  %s\n", entry.c_str());
    }
}

// The text of a file under root, made printable, or absent when the file cannot be read. A file
// that is there but empty does not give absent.
std::string Shown(const fs::path& root, const char* file, const std::string& absent) {
    std::string text;
    return ReadLine(root / file, &text) ? PKG_Printable(text) : absent;
}

// The trusted keys, each with the id the device's log and fwpack show.
std::vector<std::string> Keys(const fs::path& root) {
    std::vector<std::string> keys;
    std::error_code error;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "etc/update/keys", error)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string pem;
        ReadLine(file, &pem);
        PKG_PUBLIC_KEY_S key;
        std::string why;
        // ReadLine took the final line end off, so one is put back before the PEM text is parsed.
        const bool parsed = PKG_ParsePublicKey(pem + "\n", &key, &why);
        // A file that does not parse stays in the list, with the reason in place of the key id, so
        // a broken key is seen beside the good ones.
        keys.push_back(file.filename().string() + (parsed ? " (key " + PKG_ShortKeyId(key.id) + ")" : " (" + why + ")"));
    }
    return keys;
}

// The kind of root file system proc/cmdline names.
std::string RootKind(const fs::path& root) {
    std::string line;
    if (!ReadLine(root / "proc/cmdline", &line)) {
        return "(no proc/cmdline)";
    }
    const size_t at = line.find("rootfstype=");
    // The 11 is the length of "rootfstype=". In "quiet rootfstype=ramfs ro" the name is found at 6
    // and the next space at 22, so 22 - 6 - 11 = 5 characters are taken: "ramfs". With no space
    // after it the length becomes huge and substr stops at the end of the line.
    return at == std::string::npos ? "(not named)" : line.substr(at + 11, line.find(' ', at) - at - 11);
}

}  // namespace

int SIM_Status(const std::string& rootText) {
    const fs::path root = rootText;
    const uint32_t key = SIM_DeviceProfileKey(rootText);
    std::string type;
    ReadLine(root / "sys/class/mtd/mtd1/type", &type);
    std::printf("device: %s\n", rootText.c_str());
    // Just the exact text "nor" gives NOR; any other type, or a type file that cannot be read, is
    // shown as NAND.
    std::printf("profile: %u (%s flash)\n", key, type == "nor" ? "NOR" : "NAND");
    std::printf("board: %s\n", Shown(root, "proc/board_type", "(no proc/board_type)").c_str());
    std::string version;
    if (ReadLine(root / "program/.version", &version)) {
        // The version file may hold several lines; they are joined with spaces to fit the one line
        // of the report.
        for (char& c : version) {
            c = c == '\n' ? ' ' : c;
        }
        std::printf("installed: %s\n", PKG_Printable(version).c_str());
    } else {
        std::printf("installed: (no program/.version)\n");
    }
    std::printf("boot loader revision: %s\n", Shown(root, "proc/uboot_rev", "(no proc/uboot_rev)").c_str());
    std::printf("root file system: %s\n", RootKind(root).c_str());
    std::error_code error;
    std::printf("nvram driver: %s\n", fs::exists(root / "dev/hal_nvram", error) ? "present" : "absent");
    PrintList("trusted keys", Keys(root));
    std::printf("private CA: %s\n", fs::exists(root / "etc/update/ca.pem", error) ? "etc/update/ca.pem" : "none");
    PrintList("faults", Entries(root / "sim/faults", [](const std::string& line) { return line; }));
    // The count is what is still to come, since the emulated tools write it back one lower at each
    // failure they inject.
    PrintList("failing tools", Entries(root / "sim/fail", [](const std::string& count) {
                  return count == "always" ? std::string("every call fails") : "its next " + count + " calls fail";
              }));
    PrintList("slow tools",
              Entries(root / "sim/delay", [](const std::string& seconds) { return seconds + " s per call"; }));
    std::string requests;
    ReadLine(root / "sim/flash-requests", &requests);
    // No request file, or an empty one, means that no flash request was counted yet.
    requests = requests.empty() ? "0" : requests;
    std::string cut;
    if (ReadLine(root / "sim/power-cut", &cut)) {
        std::printf("power cut: at flash request %s (%s so far)\n", PKG_Printable(cut).c_str(), requests.c_str());
    } else {
        std::printf("power cut: none (%s flash requests so far)\n", requests.c_str());
    }
    std::string rate;
    // The progress file lies in tmp/, which a power-on clears, so its absence is reported as no
    // update since the start.
    std::printf("progress: %s\n",
                ReadLine(root / "tmp/update_rate.log", &rate) ? PKG_Printable(rate).c_str() : "(no update since the start)");
    return 0;
}
