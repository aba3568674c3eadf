// flashcp's options over an outside argument vector. A usage error ends the applet with
// exit status 1; here that exit comes back to the harness (FUZZ_CatchExit), so both
// outcomes are checked: the usage line for -h, an unknown option or
// an option without its value, and otherwise the numbers each option's last value gives,
// read with their base, and the operands in their order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flash/flash_applets.h"
#include "support/fuzz_support.h"

namespace {

struct Reference {
    bool usage = false;
    bool simple = true;  // false: option clusters or "--"; only the outcome is compared then
    uint32_t values[3] = {0, 0, 0};
    std::vector<std::string> operands;
};

Reference Expect(const std::vector<std::string>& words) {
    Reference out;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.size() < 2 || word[0] != '-') {
            out.operands.push_back(word);
            continue;
        }
        if (word == "--" || word.size() != 2) {
            out.simple = false;
            return out;
        }
        const char* letters = "glo";
        const char* found = std::strchr(letters, word[1]);
        if (found == nullptr || word[1] == '\0') {
            out.usage = true;
            return out;
        }
        if (i + 1 >= words.size()) {
            out.usage = true;  // the option has no value
            return out;
        }
        out.values[found - letters] = static_cast<uint32_t>(std::strtoul(words[i + 1].c_str(), nullptr, 0));
        ++i;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = FUZZ_Fields(data, size, 12);
    words.insert(words.begin(), "flashcp");
    FUZZ_ARGV_S args(words);
    const Reference expected = Expect(args.words);

    // The usage line goes to a stream of our own; sanitizer reports still reach fd 2.
    FILE* savedErr = stderr;
    FILE* quiet = std::fopen("/dev/null", "w");
    stderr = quiet;
    uint32_t values[3] = {7, 7, 7};
    int first = -1;
    int status = -1;
    const bool usage = FUZZ_CatchExit(
        [&] { first = FLASHCP_ParseOptions(args.argc(), args.argv.data(), &values[0], &values[1], &values[2]); },
        &status);
    stderr = savedErr;
    std::fclose(quiet);

    if (usage) {
        FUZZ_CHECK(status == 1, "usage exit status");
    }
    if (!expected.simple) {
        return 0;
    }
    FUZZ_CHECK(usage == expected.usage, std::string("usage expected ") + (expected.usage ? "yes" : "no"));
    if (usage) {
        return 0;
    }
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(values[i] == expected.values[i], "value of option " + std::to_string(i));
    }
    FUZZ_CHECK(first >= 1 && first <= args.argc(), "first operand index");
    std::vector<std::string> operands;
    for (int i = first; i < args.argc(); ++i) {
        operands.push_back(args.argv[static_cast<size_t>(i)]);
    }
    FUZZ_CHECK(operands == expected.operands, "operands in their order");
    return 0;
}
