/*
 * Writes a small script that logs its second argument, installs it as this process's shell, and
 * reads the log back line by line.
 */
#include "support/shell.h"

#include <sys/stat.h>

#include <sstream>

#include "platform/sys_process.h"
#include "support/files.h"

ScopedShell::ScopedShell(const std::string& directory, int status)
    : script_(directory + "/shell"), log_(directory + "/shell.log") {
    const std::string then = status == kRunLine ? "exec /bin/sh -c \"$2\"\n" : "exit " + std::to_string(status) + "\n";
    // The script counts on being called as "shell -c LINE": $1 is then -c and $2 the line.
    WriteFileText(script_, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> " + SYS_ShellQuote(log_) + "\n" + then);
    chmod(script_.c_str(), 0755);
    SYS_SetShell(script_.c_str());
}

ScopedShell::~ScopedShell() { SYS_SetShell("/bin/sh"); }

std::vector<std::string> ScopedShell::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(log_));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
