// The shell lines built from outside words: the quoting helper, the device path helper
// under a device root of any name, the tftp and ftp applet lines, the relaunch line with
// the parameter text the command line parser encodes, the process count and the /proc
// reader. Each line is run by /bin/sh with every program it names replaced by the word
// printer (the only entries of PATH, and the device's /tmp/busybox): the words must come
// back exactly, nothing else may run, the shell may report nothing, and no file may
// appear that the line does not name. A line a builder refuses must run nothing.
//
// Input: NUL-separated fields: root name, server, user, password, remote name, package
// directory, then the words of a command line. Every run starts several processes, so
// the lane gives this harness short inputs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/profile.h"
#include "common/update_para.h"
#include "device/identity.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "support/fuzz_support.h"
#include "transfer/load_remote.h"
#include "update/args.h"
#include "update/relaunch.h"
#include "update/single_instance.h"

namespace {

const std::string& Scratch() { return FUZZ_ScratchDir(); }
std::string LogPath() { return Scratch() + "/runs"; }
std::string OutputPath() { return Scratch() + "/shell.out"; }

const char* const kPrograms[] = {"words", "mkdir", "tftp", "ftpget", "chmod", "pidof", "cat"};

template <size_t N>
std::string Cut(const std::string& text) {
    return text.substr(0, std::min(text.size(), N - 1));
}

// Runs one builder with the shell's error stream caught; returns the runs it caused. The
// builder must not check anything itself: a failure message would be caught too.
template <typename Build>
std::vector<FUZZ_RUN_S> Caught(Build build, std::string* output) {
    FUZZ_RemoveTree(LogPath());
    std::fflush(nullptr);
    // Only the error stream: the program's own console lines go to standard output.
    const int savedErr = dup(STDERR_FILENO);
    const int caught = open(OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(caught, STDERR_FILENO);
    close(caught);
    build();
    std::fflush(nullptr);
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    *output = FUZZ_ReadFile(OutputPath());
    return FUZZ_ReadRuns(LogPath());
}

// Every file below the device root and the working folder, as relative names.
std::set<std::string> Files(const std::string& root) {
    std::set<std::string> names;
    std::error_code error;
    for (const std::string& top : {root, Scratch() + "/work"}) {
        for (auto it = std::filesystem::recursive_directory_iterator(top, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_directory()) {
                names.insert(it->path().string());
            }
        }
    }
    return names;
}

void Expect(const std::string& what, const std::vector<FUZZ_RUN_S>& runs, const std::vector<FUZZ_RUN_S>& expected,
            const std::string& output) {
    FUZZ_CHECK(runs == expected, what + " ran" + FUZZ_ShowRuns(runs) + "\nexpected" + FUZZ_ShowRuns(expected));
    FUZZ_CHECK(output.empty(), what + ": the shell said " + FUZZ_Show(output));
}

std::vector<std::string> SplitAtSpaces(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            words.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

const char* ImageWord(uint32_t mask) {
    switch (mask) {
    case 0x1: return "uImage";
    case 0x2: return "program";
    case 0x4: return "uboot";
    case 0x8: return "config";
    case 0x20: return "activex";
    case 0x100: return "slaveuboot";
    case 0x200: return "slavekernel";
    case 0x400: return "slaveprogram";
    case 0xa3: return "all";
    default: return nullptr;
    }
}

uint32_t ImageMask(const char* word) {
    for (uint32_t mask : {0x1u, 0x2u, 0x4u, 0x8u, 0x20u, 0x100u, 0x200u, 0x400u, 0xa3u}) {
        if (std::strcmp(ImageWord(mask), word) == 0) {
            return mask;
        }
    }
    return 0;
}

bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    size_t at = 0;
    for (const std::string& word : whole) {
        if (at < part.size() && part[at] == word) {
            ++at;
        }
    }
    return at == part.size();
}

// The relaunch: the parameter text of a parsed request, run through the launch line, and
// the relaunched program's own parse of the words it received.
void CheckRelaunch(const std::string& root, const std::string& directory, const std::vector<std::string>& line) {
    std::vector<std::string> words = line;
    words.insert(words.begin(), "update");
    FUZZ_ARGV_S args(words);
    UPDATE_PARA_S request{};
    char unrecognised[COM_WORDS_LEN] = {};
    (void)UPDATE_ParseArgs(args.argc(), args.argv.data(), &request, unrecognised);
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_EncodePara(&request, unrecognised, text);

    std::vector<std::string> encoded;
    size_t length = 0;
    auto add = [&](const std::string& word, size_t shown) {
        encoded.push_back(word);
        length += shown;
    };
    if (const char* image = ImageWord(request.usUpdateType & ~0x40u)) {
        add(image, std::strlen(image) + 1);
    }
    if (request.usForceFlag == 1) {
        add("-f", 3);
    }
    if (request.usRebootFlag == 0) {
        add("-w", 3);
    }
    if (request.usCheckFlag == 1) {
        add("-check", 7);  // a check-only request stays one after the relaunch
    }
    for (const std::string& word : SplitAtSpaces(unrecognised)) {
        add(word, SYS_ShellQuote(word).size() + 1);
    }

    const std::string dir = Cut<UPDATE_TEXT_LEN>(directory);
    std::string output;
    int result = 99;
    const auto runs = Caught([&] { result = UPDATE_LaunchUpdate(dir.c_str(), text); }, &output);
    const std::string busybox = root + "/tmp/busybox";
    if (result == -1 && runs.empty()) {
        return;  // refused: too long to run whole
    }
    FUZZ_CHECK(result == 0, "launch result " + std::to_string(result));
    FUZZ_CHECK(runs.size() == 2 && runs[0] == (FUZZ_RUN_S{"chmod", {"+x", busybox}}) && runs[1].program == busybox,
               "launch ran" + FUZZ_ShowRuns(runs));
    FUZZ_CHECK(output.empty(), "launch: the shell said " + FUZZ_Show(output));
    const std::vector<std::string>& got = runs[1].words;
    FUZZ_CHECK(got.size() >= 4 && got[0] == "update" && got[1] == "-local" && got[2] == dir && got.back() == "-loop",
               "launch words" + FUZZ_ShowRuns(runs));
    const std::vector<std::string> middle(got.begin() + 3, got.end() - 1);
    if (length <= UPDATE_TEXT_LEN - 1) {
        FUZZ_CHECK(middle == encoded, "parameter words" + FUZZ_ShowRuns(runs) + "\nexpected" +
                                          FUZZ_ShowRuns({FUZZ_RUN_S{"", encoded}}));
    } else {
        FUZZ_CHECK(IsSubsequence(middle, encoded), "parameter words out of order" + FUZZ_ShowRuns(runs));
    }

    // The relaunched program reads its request back from these words.
    for (const std::string& word : line) {
        if (word.find(' ') != std::string::npos || word.size() != std::strlen(word.c_str())) {
            return;  // the unrecognised-word text splits such a word at its blanks
        }
    }
    std::vector<std::string> relaunchedWords = got;
    FUZZ_ARGV_S relaunched(relaunchedWords);
    UPDATE_PARA_S again{};
    char again_unrecognised[COM_WORDS_LEN] = {};
    const int parsed = UPDATE_ParseArgs(relaunched.argc(), relaunched.argv.data(), &again, again_unrecognised);
    FUZZ_CHECK(again.usTransType == TRANS_TYPE_LOCAL && dir.compare(0, 511, again.szPath) == 0, "relaunch: local kind");
    FUZZ_CHECK(again.usRebootFlag == request.usRebootFlag, "relaunch: reboot flag");
    FUZZ_CHECK(again.usForceFlag == request.usForceFlag, "relaunch: force flag");
    const char* image = ImageWord(request.usUpdateType & ~0x40u);
    if (length <= UPDATE_TEXT_LEN - 1) {
        FUZZ_CHECK(again.usUpdateType == (image != nullptr ? ImageMask(image) & COM_CurrentProfile()->uiImageMask : 0),
                   "relaunch: image kinds " + std::to_string(again.usUpdateType));
        // An empty word leaves only its blank in the text: the relaunch never sees it.
        FUZZ_CHECK((parsed == -1) == !SplitAtSpaces(unrecognised).empty(),
                   "relaunch: unrecognised words stay unrecognised");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    const DEVICE_PROFILE_S* profile = nullptr;
    UPDATE_SelectDeviceProfile(&profile);
    FUZZ_MakeDirs(Scratch() + "/bin");
    FUZZ_MakeDirs(Scratch() + "/work");
    for (const char* name : kPrograms) {
        (void)symlink(FUZZ_WordEcho(), (Scratch() + "/bin/" + name).c_str());
    }
    setenv("PATH", (Scratch() + "/bin").c_str(), 1);
    setenv("WORDECHO_LOG", LogPath().c_str(), 1);
    if (chdir((Scratch() + "/work").c_str()) != 0) {
        FUZZ_Fail(__FILE__, __LINE__, "chdir");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1200) {
        return 0;
    }
    std::vector<std::string> fields = FUZZ_Fields(data, size, 16);
    fields.resize(std::max<size_t>(fields.size(), 6));
    // The root is a folder of the fuzzer's naming inside the scratch folder.
    std::string rootName = fields[0].substr(0, 40);
    if (rootName.empty() || rootName == "." || rootName == ".." || rootName.find('/') != std::string::npos) {
        rootName = "r";
    }
    const std::string root = Scratch() + "/roots/" + rootName;
    FUZZ_RemoveTree(Scratch() + "/roots");
    FUZZ_MakeDirs(root + "/tmp");
    FUZZ_MakeDirs(root + "/var/log");
    FUZZ_CHECK(symlink(FUZZ_WordEcho(), (root + "/tmp/busybox").c_str()) == 0, "busybox link");
    FUZZ_SetSysroot(root);
    const std::set<std::string> before = Files(root);
    auto checkFiles = [&](const std::string& what, const std::set<std::string>& allowed) {
        for (const std::string& file : Files(root)) {
            FUZZ_CHECK(before.count(file) != 0 || allowed.count(file) != 0, what + " made the file " + FUZZ_Show(file));
        }
    };

    const std::string server = Cut<32>(fields[1]);
    const std::string user = Cut<32>(fields[2]);
    const std::string password = Cut<32>(fields[3]);
    const std::string remote = Cut<UPDATE_TEXT_LEN>(fields[4]);
    std::string output;

    // The quoting helper: any words, one program.
    {
        std::string line = "words";
        std::vector<std::string> expected;
        for (size_t i = 1; i < 6; ++i) {
            line += ' ';
            line += SYS_ShellQuote(fields[i]);
            expected.push_back(fields[i]);
        }
        int status = -1;
        const auto runs = Caught([&] { status = FUNC_System(line); }, &output);
        Expect("quoted words", runs, {FUZZ_RUN_S{"words", expected}}, output);
        FUZZ_CHECK(status == 0, "quoted line status " + std::to_string(status));
        checkFiles("quoted words", {});
    }

    // The applet lines of tftp and ftp.
    const std::string tmp = root + "/tmp";
    const std::string package = root + "/tmp/Program.bin";
    const std::string log = root + "/var/log/update.log";
    for (uint16_t kind : {TRANS_TYPE_TFTP, TRANS_TYPE_FTP}) {
        char command[XFER_CMD_LEN] = {};
        const int built = UPDATE_BuildLoadCmd(kind, server.c_str(), user.c_str(), password.c_str(), remote.c_str(),
                                              nullptr, command);
        const auto runs = Caught([&] { if (built == 0) (void)FUNC_System(command); }, &output);
        std::vector<FUZZ_RUN_S> expected;
        if (built == 0) {
            expected.push_back({"mkdir", {"-p", tmp}});
            if (kind == TRANS_TYPE_TFTP) {
                expected.push_back({"tftp", {"-g", "-r", remote, "-l", package, server, "-b", "8192"}});
            } else {
                expected.push_back({"ftpget", {"-u", user, "-p", password, server, package, remote}});
            }
        }
        Expect(kind == TRANS_TYPE_TFTP ? "tftp line" : "ftp line", runs, expected, output);
        checkFiles("applet line", {log});
    }

    // The process count (the name is the one the program was started by).
    {
        int count = 0;
        const std::string name = fields[1];
        // pidof is asked for the base name, which is what it matches however the program was
        // started ("./update", "/usr/bin/update"); a name ending in "/" is taken whole.
        const std::string given(name.c_str());
        const size_t slash = given.rfind('/');
        const std::string counted = slash != std::string::npos && slash + 1 < given.size() ? given.substr(slash + 1) : given;
        const auto runs = Caught([&] { count = FUNC_CountPid(name.c_str()); }, &output);
        // The word printer prints nothing, so the count cannot be read back.
        FUZZ_CHECK(count == -1, "count " + std::to_string(count));
        // A name too long for the pid command is refused: then nothing runs.
        Expect("pid count", runs,
               runs.empty() ? std::vector<FUZZ_RUN_S>{}
                            : std::vector<FUZZ_RUN_S>{{"pidof", {counted}}, {"cat", {root + "/tmp/psResult"}}},
               output);
        checkFiles("pid count", {root + "/tmp/psResult", log});
    }

    // A /proc reader through the device path helper.
    {
        char board[ID_TEXT_LEN] = {};
        const auto runs = Caught([&] { (void)FUNC_GetBoardType(board); }, &output);
        Expect("board type", runs, {{"cat", {root + "/proc/board_type"}}}, output);
        FUZZ_CHECK(std::strcmp(board, "Unknown") == 0, "board type without output");
    }

    // The relaunch.
    CheckRelaunch(root, fields[5], std::vector<std::string>(fields.begin() + 6, fields.end()));
    checkFiles("relaunch", {root + "/tmp/psResult", log});

    FUZZ_SetSysroot("");
    return 0;
}
