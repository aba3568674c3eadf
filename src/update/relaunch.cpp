#include "update/relaunch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/image_type.h"
#include "common/progress.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "update/args.h"
#include "update/single_instance.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

bool g_relaunchedRun = false;

}  // namespace

void UPDATE_AppendWhole(char* text, std::string_view piece) {
    const size_t used = strnlen(text, UPDATE_TEXT_LEN);
    if (used + piece.size() > UPDATE_TEXT_LEN - 1) {
        return;
    }
    std::memcpy(text + used, piece.data(), piece.size());
    text[used + piece.size()] = '\0';
}

void UPDATE_AppendImageWord(uint32_t mask, int strict, char* text) {
    const char* word = UPDATE_WrittenImageWord(mask);
    if (word == nullptr && !strict) {
        word = "all";
    }
    if (word != nullptr) {
        UPDATE_AppendWhole(text, std::string(word) + " ");
    }
}

void UPDATE_AppendFlagWords(uint16_t force, uint16_t reboot, char* text) {
    if (force == 1) {
        UPDATE_AppendWhole(text, " -f");
    }
    UPDATE_AppendWhole(text, reboot == 1 ? " -r" : " -w");
}

void UPDATE_EncodePara(const UPDATE_PARA_S* request, const char* words, char* text) {
    UPDATE_AppendImageWord(request->usUpdateType & ~IMAGE_MASK_UPDATE, UPDATE_WORD_STRICT, text);
    if (request->usForceFlag == 1) {
        UPDATE_AppendWhole(text, "-f ");
    }
    if (request->usRebootFlag == 0) {
        UPDATE_AppendWhole(text, "-w ");
    }
    // A check-only request stays check-only in the program that takes it over.
    if (request->usCheckFlag == 1) {
        UPDATE_AppendWhole(text, "-check ");
    }
    // The words go into a shell line: each one that holds a character the shell acts on is
    // quoted, so none of them can change what the shell runs. Single spaces separate them.
    std::string_view rest(words);
    while (!rest.empty()) {
        const size_t end = rest.find(' ');
        std::string_view word = rest.substr(0, end);
        if (!word.empty()) {
            UPDATE_AppendWhole(text, SYS_ShellQuote(word) + " ");
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
}

int UPDATE_LaunchUpdate(const char* directory, const char* text) {
    const std::string busybox = SYS_ShellPath("/tmp/busybox");
    const std::string command = "chmod +x " + busybox + "; " + busybox + " update -local " +
                                SYS_ShellQuote(directory) + " " + text + " -loop";
    // The shown copy: its outside words may hold control characters.
    char shown[UPDATE_TEXT_LEN] = {};
    const std::string logged = SYS_LogText(command);
    std::snprintf(shown, sizeof shown, "%s", logged.c_str());
    if (command.size() > UPDATE_TEXT_LEN - 1) {
        // A cut line could lose "-loop" and relaunch without end: never run it.
        LOG_BOTH("Launch update cmd (%s) failed\n", shown);
        return -1;
    }
    LOG_ONLY("%s\n", shown);
    LOG_BOTH("Launch update cmd (%s)\n", shown);
    COM_SetLaunchedRunning(true);
    UPDATE_ShareUpdateLock(true);  // the relaunched copy goes on holding it
    const int result = FUNC_System(command);
    UPDATE_ShareUpdateLock(false);
    COM_SetLaunchedRunning(false);
    if (result != 0) {
        LOG_BOTH("Launch update cmd (%s) failed\n", shown);
    }
    return result;
}

void UPDATE_NoteRelaunchedRun(int argc, char** argv) {
    g_relaunchedRun = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-loop") == 0) {
            g_relaunchedRun = true;
        }
    }
}

bool UPDATE_IsRelaunchedRun() { return g_relaunchedRun; }
