// The version grammar and comparison over two outside texts (the package's public
// version and the installed one), split at the first NUL byte of the input.
#include <cstring>
#include <string>

#include "package/version.h"
#include "support/fuzz_support.h"

namespace {

void CheckParsed(const std::string& text, const VER_INFO_S& info, int valid) {
    FUZZ_CHECK(valid == 0 || valid == 1, "parse result");
    FUZZ_CHECK(strnlen(info.acVerType, sizeof info.acVerType) < sizeof info.acVerType, "type terminated");
    FUZZ_CHECK(strnlen(info.acVerValue, sizeof info.acVerValue) < sizeof info.acVerValue, "value terminated");
    FUZZ_CHECK(info.iCPart == 0 || info.iCPart == 1, "C-mark");
    if (valid == 1) {
        FUZZ_CHECK(std::strchr("DATCBREF", text[0]) != nullptr && !text.empty(), "stage letter of " + FUZZ_Show(text));
    }
}

bool EndsInT(const std::string& text) { return !text.empty() && text.back() == 'T'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> fields = FUZZ_Fields(data, size, 2);
    // The second text ends at the next NUL too, as the C strings do.
    const std::string image = fields[0];
    const std::string board = fields.size() > 1 ? std::string(fields[1].c_str()) : std::string();

    VER_INFO_S imageInfo;
    VER_INFO_S boardInfo;
    const int imageValid = VER_Parse(image.c_str(), &imageInfo);
    const int boardValid = VER_Parse(board.c_str(), &boardInfo);
    CheckParsed(image, imageInfo, imageValid);
    CheckParsed(board, boardInfo, boardValid);
    // Parsing is a function of the text alone.
    VER_INFO_S again;
    FUZZ_CHECK(VER_Parse(image.c_str(), &again) == imageValid && std::memcmp(&again, &imageInfo, sizeof again) == 0,
               "parse twice");

    const int result = VER_Compare(image.c_str(), board.c_str());
    FUZZ_CHECK(result >= -1 && result <= 1, "compare result");
    if (EndsInT(image) || EndsInT(board)) {
        FUZZ_CHECK(result == 1, "a version ending in T always updates");
    } else if (imageValid == 0 || boardValid == 0) {
        FUZZ_CHECK(result == 0, "an invalid text is never newer");
    } else {
        FUZZ_CHECK(VER_Compare(image.c_str(), image.c_str()) == 0, "a version equals itself: " + FUZZ_Show(image));
        const int reverse = VER_Compare(board.c_str(), image.c_str());
        // Of two versions of one type, at most one is newer.
        FUZZ_CHECK(!(result == 1 && reverse == 1), "both newer: " + FUZZ_Show(image) + " " + FUZZ_Show(board));
    }
    FUZZ_CHECK(VER_Compare(nullptr, board.c_str()) == -1 && VER_Compare(image.c_str(), nullptr) == -1, "absent");
    return 0;
}
