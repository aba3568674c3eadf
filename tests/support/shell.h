// The one scope that gives FUNC_System a shell of the test's own: a recorder that appends
// every line it is handed to a log, one a line, and then ends with a fixed status or runs
// the line with /bin/sh. The system's shell is back when the scope ends, however the test
// ends (a failed ASSERT returns early).
#pragma once
#include <string>
#include <vector>

class ScopedShell {
public:
    // For status: the recorder runs the line instead of ending with a status of its own.
    static constexpr int kRunLine = -1;

    // The recorder is DIRECTORY/shell, its log DIRECTORY/shell.log.
    explicit ScopedShell(const std::string& directory, int status = 0);
    ~ScopedShell();
    ScopedShell(const ScopedShell&) = delete;
    ScopedShell& operator=(const ScopedShell&) = delete;

    // The lines handed to the shell so far, in order.
    std::vector<std::string> Lines() const;
    const std::string& log() const { return log_; }

private:
    std::string script_;
    std::string log_;
};
