#include "flash/run_cmd.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/sys_log.h"
#include "platform/sys_process.h"

static constexpr char LOG_MODULE[] = "update";

namespace {
struct WordBlock {
    char words[RUNCMD_WORDS_MAX][RUNCMD_WORD_LEN];
    char* argv[RUNCMD_WORDS_MAX + 1];
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

int FUNC_RunCmd(const char* line) {
    const size_t length = std::strlen(line);
    if (length >= static_cast<size_t>(RUNCMD_LINE_MAX)) {
        LOG_BOTH("Invalid argument: cmd len %d\n", static_cast<int>(length));
        return -1;
    }
    std::unique_ptr<WordBlock> block(new (std::nothrow) WordBlock{});
    if (!block) {
        return errno != 0 ? errno : ENOMEM;
    }
    char work[RUNCMD_LINE_MAX] = {};
    std::memcpy(work, line, length);

    int count = 0;
    for (size_t at = 0; at < length;) {
        while (at < length && IsBlank(work[at])) {
            ++at;
        }
        if (at == length) {
            break;
        }
        size_t end = at;
        while (end < length && !IsBlank(work[end])) {
            ++end;
        }
        const size_t wordLength = end - at;
        if (count == RUNCMD_WORDS_MAX || wordLength >= static_cast<size_t>(RUNCMD_WORD_LEN)) {
            LOG_BOTH("Invalid argument: arg num %d arg len %d\n", count, static_cast<int>(wordLength));
            return -1;
        }
        std::memcpy(block->words[count], work + at, wordLength);
        block->argv[count] = block->words[count];
        ++count;
        at = end;
    }
    block->argv[count] = nullptr;
    if (count == 0) {
        // Nothing to start: an empty line is not a program.
        LOG_BOTH("Invalid argument: arg num %d arg len %d\n", 0, 0);
        return -1;
    }
    return FUNC_ExecArgv(block->argv);
}

int FUNC_ExecArgv(char* const argv[]) {
    int startError = 0;
    pid_t pid = SYS_SpawnDirect(argv, &startError);
    if (pid < 0) {
        LOG_BOTH("Failed to vfork %s\n", std::strerror(errno));
        return static_cast<int>(pid);
    }
    if (startError != 0) {
        LOG_BOTH("Failed to exe cmd %s\n", std::strerror(startError));
    }
    for (;;) {
        int status = 0;
        if (SYS_WaitChild(pid, &status) != pid) {
            LOG_BOTH("Failed to waitpid %s\n", std::strerror(errno));
            return -1;
        }
        if (WIFSIGNALED(status)) {
            LOG_BOTH("%d killed by signal %d\n", static_cast<int>(pid), WTERMSIG(status));
            return -1;
        }
        if (WIFSTOPPED(status)) {
            LOG_BOTH("%d stopped by signal %d\n", static_cast<int>(pid), WSTOPSIG(status));
        } else if (WIFCONTINUED(status)) {
            LOG_BOTH("%d continued by signal\n", static_cast<int>(pid));
        } else if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
    }
}
