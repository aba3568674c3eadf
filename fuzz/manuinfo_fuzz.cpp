// The manufacturing file of an OEM custom package, adapted for the device: every line is
// copied byte for byte, except the identity lines, which take the device's own line from
// /proc/nvram where it holds one. Compared with a model written from those rules; the
// device's nvram is a fixed file (it is the device's, not outside input). Input: the file.
#include <pthread.h>
#include <signal.h>

#include <string>
#include <string_view>

#include "custom/manuinfo.h"
#include "support/fuzz_support.h"

namespace {

std::string Root() { return FUZZ_ScratchDir() + "/root"; }

// The device holds two of the three identity lines.
constexpr char kNvram[] =
    "HW_VERSION:B\n"
    "DEVICE_SERIAL_NUMBER:210235C1234567890\n"
    "MAC_ADDRESS:48:ea:63:01:02:03\n";

std::string NvramLine(std::string_view key) {
    if (key == "DEVICE_SERIAL_NUMBER") {
        return "DEVICE_SERIAL_NUMBER:210235C1234567890\n";
    }
    if (key == "MAC_ADDRESS") {
        return "MAC_ADDRESS:48:ea:63:01:02:03\n";
    }
    return {};
}

std::string Model(const std::string& file) {
    static constexpr std::string_view kKeys[] = {"DEVICE_SERIAL_NUMBER", "MAC_ADDRESS", "BOARD_SERIAL_NUMBER"};
    std::string out;
    size_t at = 0;
    while (at < file.size()) {
        // A line, its end kept, in pieces of at most 511 bytes.
        size_t length = 0;
        while (at + length < file.size() && length < 511) {
            if (file[at + length++] == '\n') {
                break;
            }
        }
        const std::string piece = file.substr(at, length);
        at += length;
        std::string_view key(piece);
        key.remove_prefix(std::min(key.find_first_not_of(':'), key.size()));
        key = key.substr(0, key.find(':'));
        std::string line = piece;
        for (std::string_view identity : kKeys) {
            if (key.substr(0, identity.size()) == identity) {
                if (const std::string device = NvramLine(identity); !device.empty()) {
                    line = device;
                }
                break;
            }
        }
        out += line;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    FUZZ_MakeDirs(Root() + "/proc");
    FUZZ_MakeDirs(Root() + "/tmp/oem");
    FUZZ_MakeDirs(Root() + "/var/log");
    FUZZ_WriteFile(Root() + "/proc/nvram", kNvram);
    FUZZ_SetSysroot(Root());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    const std::string source = Root() + "/tmp/oem/manuinfo.txt";
    const std::string adapted = Root() + "/tmp/oem/manuinfoTmp.txt";
    FUZZ_WriteFile(source, file);
    FUZZ_WriteFile(adapted, "left from an earlier run\n");
    // libFuzzer's timer signal would cut the read of the nvram pipe short (EINTR): the device
    // program has no signal handler, so there a read is never interrupted. Held back meanwhile.
    sigset_t alarm;
    sigset_t saved;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &saved);
    const int result = UPDATE_AdaptManuInfo(source.c_str(), adapted.c_str());
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    FUZZ_CHECK(result == 0, "adaptation failed");
    const std::string got = FUZZ_ReadFile(adapted);
    const std::string expected = Model(file);
    FUZZ_CHECK(got == expected, "adapted " + FUZZ_Show(file) + " into " + FUZZ_Show(got) + ", expected " +
                                    FUZZ_Show(expected));
    FUZZ_CHECK(FUZZ_ReadFile(source) == file, "the source changed");
    return 0;
}
