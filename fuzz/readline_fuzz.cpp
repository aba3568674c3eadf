// The boot loader confirmation's line reader over outside terminal input: the kept text
// and the echo are compared with a reference written from the reader's rules.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/fuzz_support.h"
#include "update/job.h"

namespace {

struct Expected {
    std::string text;
    std::string echo;
};

Expected Reference(const uint8_t* data, size_t size) {
    Expected out;
    // Both flags outlast the characters in between and clear only on a swallowed A to D: ESC x [ A
    // keeps just "x", and ESC [ 5 A keeps just "5".
    bool escape = false;
    bool bracket = false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        // A line feed does not end the line; like other unhandled control bytes, it is dropped.
        // Input without a carriage return ends at its last byte.
        if (c == '\r') {
            break;
        }
        // On an empty answer a backspace echoes nothing, so the cursor never moves left of the
        // start.
        if (c == 8) {
            if (!out.text.empty()) {
                out.text.pop_back();
                out.echo += "\b \b";
            }
        } else if (c == 27) {
            escape = true;
        } else if (c == '[') {
            // A bracket is neither kept nor echoed, even with no ESC before it.
            bracket = bracket || escape;
        } else if (c >= 'A' && c <= 'D' && bracket) {
            escape = bracket = false;
        } else if (c >= 32 && c <= 126) {
            // One byte stays free for the terminator; characters past the limit are still echoed.
            if (out.text.size() < UPDATE_ANSWER_LEN - 1) {
                out.text.push_back(static_cast<char>(c));
            }
            out.echo.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int input = memfd_create("terminal", MFD_CLOEXEC);
    const int output = memfd_create("echo", MFD_CLOEXEC);
    FUZZ_CHECK(input >= 0 && output >= 0, "memfd_create");
    FUZZ_CHECK(write(input, data, size) == static_cast<ssize_t>(size), "memfd write");
    // The write left the offset at the end, where the reader would find no input.
    lseek(input, 0, SEEK_SET);
    const int savedIn = dup(STDIN_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);

    char buffer[UPDATE_ANSWER_LEN];
    // A nonzero fill, so that a missing terminator shows up in the strnlen check below.
    std::memset(buffer, 'X', sizeof buffer);
    const int result = FUNC_ReadLine(buffer);

    // Restored before the checks, so later runs get the original descriptors back.
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    std::string echo(static_cast<size_t>(lseek(output, 0, SEEK_END)), '\0');
    FUZZ_CHECK(pread(output, echo.data(), echo.size(), 0) == static_cast<ssize_t>(echo.size()), "echo read");
    close(input);
    close(output);

    FUZZ_CHECK(result == 0, "result");
    FUZZ_CHECK(strnlen(buffer, sizeof buffer) < sizeof buffer, "answer terminated");
    const Expected expected = Reference(data, size);
    FUZZ_CHECK(buffer == expected.text, "answer " + FUZZ_Show(buffer) + " expected " + FUZZ_Show(expected.text));
    FUZZ_CHECK(echo == expected.echo, "echo " + FUZZ_Show(echo) + " expected " + FUZZ_Show(expected.echo));
    return 0;
}
