// The device's capability file as XML from bytes: FUNC_GetXmlLanguage either refuses it and
// leaves its outputs alone, or gives a default language that is in the support set; the
// configuration information written from the result is well formed and says the same.
// Input: the file's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "custom/language.h"
#include "support/fuzz_support.h"

namespace {

std::string Root() { return FUZZ_ScratchDir() + "/root"; }

std::string SupportLine(const uint32_t support[LANG_SET_WORDS]) {
    char line[80];
    std::snprintf(line, sizeof line, "SUPPORT_LANGUAGE:%x,%x,%x,%x\r\n", support[0], support[1], support[2],
                  support[3]);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    FUZZ_MakeDirs(Root() + "/var/devcap");
    FUZZ_MakeDirs(Root() + "/var/log");
    FUZZ_SetSysroot(Root());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    FUZZ_WriteFile(Root() + "/var/devcap/devcap.xml", xml);
    uint32_t support[LANG_SET_WORDS] = {0xA5A5A5A5U, 0xA5A5A5A5U, 0xA5A5A5A5U, 0xA5A5A5A5U};
    uint8_t defaultId = 0xA5;
    const int result = FUNC_GetXmlLanguage(support, &defaultId);
    FUZZ_CHECK(result == 0 || result == -1, "result " + std::to_string(result));
    if (result != 0) {
        FUZZ_CHECK(defaultId == 0xA5 && std::all_of(support, support + LANG_SET_WORDS,
                                                    [](uint32_t word) { return word == 0xA5A5A5A5U; }),
                   "a refused file changed the outputs: " + FUZZ_Show(xml));
        return 0;
    }
    FUZZ_CHECK(defaultId <= LANG_MAX_ID && FUNC_IsLangSupported(support, defaultId) == 1,
               "default " + std::to_string(defaultId) + " outside the support set of " + FUZZ_Show(xml));

    // The configuration information: the frame, the default's code when it has one, the set.
    const std::string text = CUSTOM_FormatCfgInfo(support, defaultId);
    std::string expected = "@@\r\nE_CONFIG_VER:1.00\r\n";
    const char* code = FUNC_GetLangCode(defaultId);
    if (code != nullptr && *code != '\0') {
        expected += std::string("DEFAULT_LANGUAGE:") + code + "\r\n";
    }
    expected += SupportLine(support) + "$$\r\n";  // the default is in the set: never all zero
    FUZZ_CHECK(text == expected, "configuration " + FUZZ_Show(text) + ", expected " + FUZZ_Show(expected));
    return 0;
}
