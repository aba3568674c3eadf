/*
 * Turns one command line into an argument vector, starts the program and waits for its end. The
 * check and the run both go through SplitLine, so a line that passes the check is not refused for
 * its form when it runs. Quotes and backslashes are ordinary characters here, because no shell
 * reads the line. Callers that already hold separate words can enter at FUNC_ExecArgv and skip the
 * splitting limits.
 */
#include "flash/run_cmd.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_process.h"

static constexpr char LOG_MODULE[] = "update";

namespace {
// argv points into words of the same object, so a filled block must not be copied and must outlive
// the run. The extra argv slot holds the closing nullptr when all 30 words are used.
struct WordBlock {
    char words[RUNCMD_WORDS_MAX][RUNCMD_WORD_LEN];
    char* argv[RUNCMD_WORDS_MAX + 1];
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

namespace {

// Splits the line as the runner does: 0 with the words in block, or -1 after the
// runner's refusal message.
int SplitLine(const char* line, WordBlock* block) {
    const size_t length = std::strlen(line);
    if (length >= static_cast<size_t>(RUNCMD_LINE_MAX)) {
        LOG_BOTH("Invalid argument: cmd len %d\n", static_cast<int>(length));
        return -1;
    }
    int count = 0;
    for (size_t at = 0; at < length;) {
        while (at < length && IsBlank(line[at])) {
            ++at;
        }
        // Blanks at the end of the line stop here, so they don't count as an empty word.
        if (at == length) {
            break;
        }
        size_t end = at;
        while (end < length && !IsBlank(line[end])) {
            ++end;
        }
        const size_t wordLength = end - at;
        // Checked before the copy: a 31st word or one of 64 characters is refused, while 63
        // characters still leave room for the terminator.
        if (count == RUNCMD_WORDS_MAX || wordLength >= static_cast<size_t>(RUNCMD_WORD_LEN)) {
            LOG_BOTH("Invalid argument: arg num %d arg len %d\n", count, static_cast<int>(wordLength));
            return -1;
        }
        // No terminator is copied; it comes from the callers' zero-filled block.
        std::memcpy(block->words[count], line + at, wordLength);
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
    return 0;
}

}  // namespace

int FLASH_CheckCmd(const char* line) {
    std::unique_ptr<WordBlock> block(new (std::nothrow) WordBlock{});
    if (!block) {
        return -1;
    }
    return SplitLine(line, block.get());
}

bool FLASH_IsRunnable(const char* program) {
    struct stat info {};
    if (SYS_Stat(program, &info) != 0) {
        return false;
    }
    // Directories usually carry execute permission too, so the permission test alone would let
    // them through.
    if (!S_ISREG(info.st_mode)) {
        errno = EACCES;  // what starting it would say
        return false;
    }
    return SYS_MayExecute(program);
}

// Uses SplitLine's own blank test and length limit: "a b" would come back from the split as two
// arguments.
bool FLASH_IsCmdWord(const char* word) {
    const size_t length = std::strlen(word);
    if (length == 0 || length >= static_cast<size_t>(RUNCMD_WORD_LEN)) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (IsBlank(word[i])) {
            return false;
        }
    }
    return true;
}

int FUNC_RunCmd(const char* line) {
    std::unique_ptr<WordBlock> block(new (std::nothrow) WordBlock{});
    if (!block) {
        return errno != 0 ? errno : ENOMEM;
    }
    if (SplitLine(line, block.get()) != 0) {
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
    // Only logged: the child exists even when its program did not start, so it must still be
    // waited for, and its status becomes the result.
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
        // A stopped or continued child has not ended, so these reports lead to another wait.
        if (WIFSTOPPED(status)) {
            LOG_BOTH("%d stopped by signal %d\n", static_cast<int>(pid), WSTOPSIG(status));
        } else if (WIFCONTINUED(status)) {
            LOG_BOTH("%d continued by signal\n", static_cast<int>(pid));
        } else if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
    }
}
