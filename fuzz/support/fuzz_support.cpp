#include "support/fuzz_support.h"

#include <fcntl.h>
#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys_path.h"

void FUZZ_Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "\n==fuzz check failed== %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string FUZZ_Show(std::string_view text) {
    std::string shown;
    for (const char raw : text) {
        const auto c = static_cast<unsigned char>(raw);
        if (c >= 32 && c <= 126 && c != '\\') {
            shown.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return "\"" + shown + "\"";
}

std::vector<std::string> FUZZ_Fields(const uint8_t* data, size_t size, size_t maxFields) {
    std::vector<std::string> fields;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && fields.size() + 1 < maxFields) {
            fields.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    fields.push_back(current);
    return fields;
}

FUZZ_ARGV_S::FUZZ_ARGV_S(std::vector<std::string> list) : words(std::move(list)) {
    for (std::string& word : words) {
        // A word of argv ends at its first NUL, as the kernel would hand it over.
        word.resize(std::strlen(word.c_str()));
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
}

void FUZZ_QuietStdout() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

namespace {
jmp_buf g_exitJump;
bool g_catchExit = false;
int g_exitStatus = 0;
}  // namespace

extern "C" void __real_exit(int status);
extern "C" void __wrap_exit(int status) {
    if (g_catchExit) {
        g_catchExit = false;
        g_exitStatus = status;
        longjmp(g_exitJump, 1);
    }
    __real_exit(status);
}

bool FUZZ_CatchExit(const std::function<void()>& body, int* status) {
    if (setjmp(g_exitJump) != 0) {
        *status = g_exitStatus;
        return true;
    }
    g_catchExit = true;
    body();
    g_catchExit = false;
    return false;
}

namespace {
std::string g_scratch;
void RemoveScratch() {
    if (!g_scratch.empty()) {
        std::error_code error;
        std::filesystem::remove_all(g_scratch, error);
    }
}
}  // namespace

const std::string& FUZZ_ScratchDir() {
    if (g_scratch.empty()) {
        char templ[] = "/tmp/fzXXXXXX";
        if (mkdtemp(templ) == nullptr) {
            FUZZ_Fail(__FILE__, __LINE__, "mkdtemp failed");
        }
        g_scratch = templ;
        std::atexit(RemoveScratch);
    }
    return g_scratch;
}

void FUZZ_SetSysroot(const std::string& root) {
    if (root.empty()) {
        unsetenv("UPDATE_SYSROOT");
    } else {
        setenv("UPDATE_SYSROOT", root.c_str(), 1);
    }
    SYS_ReloadRoot();
}

void FUZZ_WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string FUZZ_ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void FUZZ_MakeDirs(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
}

void FUZZ_RemoveTree(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

std::vector<FUZZ_RUN_S> FUZZ_ReadRuns(const std::string& logPath) {
    // Record: the word count in decimal, then argv[0] and each word, each ended by a NUL.
    const std::string text = FUZZ_ReadFile(logPath);
    std::vector<FUZZ_RUN_S> runs;
    size_t at = 0;
    auto next = [&](std::string* word) {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos) {
            return false;
        }
        *word = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string count;
    while (at < text.size() && next(&count)) {
        FUZZ_RUN_S run;
        if (!next(&run.program)) {
            break;
        }
        const unsigned long words = std::strtoul(count.c_str(), nullptr, 10);
        for (unsigned long i = 0; i < words; ++i) {
            std::string word;
            if (!next(&word)) {
                break;
            }
            run.words.push_back(word);
        }
        runs.push_back(run);
    }
    return runs;
}

std::string FUZZ_ShowRuns(const std::vector<FUZZ_RUN_S>& runs) {
    std::string shown;
    for (const FUZZ_RUN_S& run : runs) {
        shown += "\n  ";
        shown += FUZZ_Show(run.program);
        for (const std::string& word : run.words) {
            shown += ' ';
            shown += FUZZ_Show(word);
        }
    }
    return shown.empty() ? " (nothing ran)" : shown;
}

const char* FUZZ_WordEcho() {
#ifdef FUZZ_WORDECHO_BIN
    return FUZZ_WORDECHO_BIN;
#else
    return "wordecho";
#endif
}
