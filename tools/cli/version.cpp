#include "cli/cli.h"

// CLI_GIT_DESCRIBE: the source tree's "git describe" at build time, "" without a git tree
// (written by cmake/tool_version.cmake at every build, rewritten only when it changes).
#include "tool_version.h"

std::string CLI_VersionText(const char* program) {
    std::string text = std::string(program) + " " + UPDATE_PROJECT_VERSION;
    if (CLI_GIT_DESCRIBE[0] != '\0') {
        text += std::string(" (git ") + CLI_GIT_DESCRIBE + ")";
    }
    return text;
}
