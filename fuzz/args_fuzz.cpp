// The command line parser over an outside argument vector (the input's NUL-separated
// fields), the parameter text it encodes for a relaunch, the server address check, and
// the logged start of a run (which must never show the password).
// The address check is compared with a reference written from its rule: four groups of
// one to three digits between three dots.
#include <cstring>
#include <string>
#include <vector>

#include "common/profile.h"
#include "common/update_para.h"
#include "platform/sys_log.h"
#include "support/fuzz_support.h"
#include "update/args.h"
#include "update/entry.h"
#include "update/relaunch.h"

namespace {

template <size_t N>
void CheckTerminated(const char (&field)[N], const char* what) {
    FUZZ_CHECK(strnlen(field, N) < N, what);
}

bool ReferenceAddress(const std::string& text) {
    std::vector<std::string> groups(1);
    for (char c : text) {
        if (c == '.') {
            groups.emplace_back();
        } else if (c >= '0' && c <= '9') {
            groups.back().push_back(c);
        } else {
            return false;
        }
    }
    if (groups.size() != 4) {
        return false;
    }
    for (const std::string& group : groups) {
        if (group.empty() || group.size() > 3) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    const DEVICE_PROFILE_S* profile = nullptr;
    UPDATE_SelectDeviceProfile(&profile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = FUZZ_Fields(data, size, 40);
    words.insert(words.begin(), "update");
    FUZZ_ARGV_S args(words);

    UPDATE_PARA_S request{};
    char unrecognised[COM_WORDS_LEN] = {};
    const int result = UPDATE_ParseArgs(args.argc(), args.argv.data(), &request, unrecognised);
    FUZZ_CHECK(result == 0 || result == -1, "parse result");
    CheckTerminated(request.szRemote, "server terminated");
    CheckTerminated(request.szUser, "user terminated");
    CheckTerminated(request.szPassword, "password terminated");
    CheckTerminated(request.szPath, "path terminated");
    CheckTerminated(request.szCloudUrl, "url terminated");
    CheckTerminated(unrecognised, "unrecognised words terminated");
    FUZZ_CHECK(request.usRebootFlag <= 1 && request.usForceFlag <= 1 && request.usCheckFlag <= 1 &&
                   request.usDebugFlag <= 1 && request.usPathFlag <= 1 && request.usFixFlag <= 1 &&
                   request.usFixValue <= 1,
               "flags are 0 or 1");
    FUZZ_CHECK(request.usTransType == TRANS_TYPE_TFTP || request.usTransType == TRANS_TYPE_FTP ||
                   request.usTransType == TRANS_TYPE_LOCAL || request.usTransType == TRANS_TYPE_CLOUD,
               "transfer kind set by a word");
    FUZZ_CHECK((request.usUpdateType & 0x10) == 0, "the boot logo is never asked for");
    if (unrecognised[0] != '\0') {
        FUZZ_CHECK(result == -1, "an unrecognised word fails the parse");
    }

    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_EncodePara(&request, unrecognised, text);
    CheckTerminated(text, "parameter text terminated");

    FUZZ_CHECK((FUNC_CheckIpAddr(request.szRemote) == 0) == ReferenceAddress(request.szRemote),
               "address check of " + FUZZ_Show(request.szRemote));
    const std::string log = FUZZ_ScratchDir() + "/update.log";
    FUZZ_RemoveTree(log);
    FUZZ_CHECK(SYS_LogOpen(log), "log opens");
    (void)UPDATE_CheckRemoteAddr(&request);
    UPDATE_LogStart(args.argc(), args.argv.data(), &request);
    SYS_LogClose();

    // A password never reaches the log. Checked for a password with a '#', which no
    // fixed text of these lines holds, that no other word of the line contains.
    const std::string password = request.szPassword;
    bool elsewhere = false;
    for (size_t i = 1; i < static_cast<size_t>(args.argc()); ++i) {
        const bool isValue = std::strcmp(args.argv[i - 1], "-p") == 0 || std::strcmp(args.argv[i - 1], "-password") == 0;
        // The log shows each word with its control characters escaped ("\x1c#b" holds "c#b").
        elsewhere = elsewhere || (!isValue && (std::strstr(args.argv[i], password.c_str()) != nullptr ||
                                               SYS_LogText(args.argv[i]).find(password) != std::string::npos));
    }
    // The logged line joins the words with blanks and shows the mask in place of the value, so a
    // password with a blank or a '*' can be spelled by neighbouring words and the mask: not judged.
    const bool spellable = password.find_first_of(" *") != std::string::npos;
    if (password.find('#') != std::string::npos && !elsewhere && !spellable) {
        FUZZ_CHECK(FUZZ_ReadFile(log).find(password) == std::string::npos,
                   "password " + FUZZ_Show(password) + " in the log");
    }
    return 0;
}
