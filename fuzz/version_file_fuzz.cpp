// The installed version file: the reader of the file (line pieces of 127 characters
// through the C library) against the reader of the same bytes as one text, and the
// build-date suffix. Every buffer stays terminated within its size.
#include <cstring>
#include <string>

#include "device/identity.h"
#include "support/fuzz_support.h"

namespace {

// strnlen stops at size, so a buffer without a NUL gives size itself and fails the check without a
// read past its end.
void CheckTerminated(const char* buffer, size_t size, const char* what) {
    FUZZ_CHECK(strnlen(buffer, size) < size, what);
}

}  // namespace

// libFuzzer calls this once before the inputs. The directory has to exist before the first input
// writes .version into it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    FUZZ_MakeDirs(FUZZ_ScratchDir() + "/root/program");
    FUZZ_SetSysroot(FUZZ_ScratchDir() + "/root");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FUZZ_WriteFile(FUZZ_ScratchDir() + "/root/program/.version", text);

    ID_VERSION_S fromFile;
    FUZZ_CHECK(ID_ReadInstalledVersion(&fromFile) == 0, "version file opens");
    // fromFile is passed in without initial values, so the reader has to fill each compared field,
    // even for an empty file. fromText starts from these defaults, so a label the text lacks must
    // leave the file reader with the same ones.
    ID_VERSION_S fromText = ID_VERSION_S{"Unknown", "Unknown", "Unknown", "", ""};
    ID_ParseVersionText(text, &fromText);
    // These checks come before the strcmp calls below, which would run off an unterminated buffer.
    CheckTerminated(fromFile.szPub, sizeof fromFile.szPub, "public version terminated");
    CheckTerminated(fromFile.szNewPub, sizeof fromFile.szNewPub, "new version terminated");
    CheckTerminated(fromFile.szInner, sizeof fromFile.szInner, "inner version terminated");
    CheckTerminated(fromFile.szBuildDate, sizeof fromFile.szBuildDate, "date terminated");
    CheckTerminated(fromFile.szBuildTime, sizeof fromFile.szBuildTime, "time terminated");
    FUZZ_CHECK(std::strcmp(fromFile.szPub, fromText.szPub) == 0, "PUB: " + FUZZ_Show(fromFile.szPub) + " vs " +
                                                                    FUZZ_Show(fromText.szPub));
    FUZZ_CHECK(std::strcmp(fromFile.szNewPub, fromText.szNewPub) == 0, "NEW:");
    FUZZ_CHECK(std::strcmp(fromFile.szInner, fromText.szInner) == 0, "INN:");
    FUZZ_CHECK(std::strcmp(fromFile.szBuildDate, fromText.szBuildDate) == 0, "BUILD: date");
    FUZZ_CHECK(std::strcmp(fromFile.szBuildTime, fromText.szBuildTime) == 0, "BUILD: time");
    // A value is one word: it holds no white space.
    for (const char* value : {fromFile.szPub, fromFile.szNewPub, fromFile.szInner}) {
        FUZZ_CHECK(std::strpbrk(value, " \t\n\v\f\r") == nullptr, "one word: " + FUZZ_Show(value));
    }

    char version[ID_TEXT_LEN];
    // The whole array is copied, not just the string, so szNewPub has to hold at least ID_TEXT_LEN
    // bytes.
    std::memcpy(version, fromFile.szNewPub, sizeof version);
    const size_t before = std::strlen(version);
    FUNC_AppendBuildDate(fromFile.szBuildDate, version);
    CheckTerminated(version, sizeof version, "version with date terminated");
    FUZZ_CHECK(std::strncmp(version, fromFile.szNewPub, before) == 0, "the suffix only appends");
    // Only an upper bound: a 5-character version may grow to 14, and a shorter suffix or none
    // passes too.
    FUZZ_CHECK(std::strlen(version) <= before + 9, "suffix of at most 9 characters");
    return 0;
}
