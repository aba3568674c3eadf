/*
 * Spawns a program with pipes on its three standard streams, feeds it the input, then polls both
 * outputs until they close or the deadline passes. After that the child is reaped, which yields
 * its status and peak memory. Failures to open the pipes or to spawn come back in err with status
 * left at -1.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

extern char** environ;

namespace {

// A pipe whose two ends close themselves.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    bool Open() {
        int ends[2];
        // Close-on-exec keeps the child from inheriting the pipe's original descriptors; the
        // copies that dup2 makes on 0, 1 and 2 lack the flag and survive.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read.reset(ends[0]);
        write.reset(ends[1]);
        return true;
    }
};

// The environment of this process with the entries of env put in place of their keys.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& env) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    for (const std::string& entry : env) {
        std::string key = entry.substr(0, entry.find('='));
        // The key is matched together with its equals sign, so an entry for PATH replaces PATH=...
        // but leaves a variable such as PATHS alone.
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(key + "=", 0) == 0; });
        environment.push_back(entry);
    }
    return environment;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input, std::chrono::milliseconds limit) {
    RunResult result;
    Pipe out, err, in;
    if (!out.Open() || !err.Open() || !in.Open()) {
        result.err = std::string("pipe failed: ") + std::strerror(errno);
        return result;
    }
    std::vector<std::string> environment = EnvironmentWith(env);
    std::vector<char*> envp, args;
    for (std::string& e : environment) {
        // These pointers reach into the strings of environment, which must stay unchanged until
        // the spawn.
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
    // itself, hence strerror(rc) below.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the write ends, or the reads below would never see end of
    // file.
    out.write.reset();
    err.write.reset();
    in.read.reset();
    if (rc != 0) {
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }
    if (!input.empty()) {
        ssize_t written = write(in.write.get(), input.data(), input.size());
        (void)written;
    }
    // Closing the write end gives the child end of file on its standard input, even when there was
    // no input.
    in.write.reset();

    // A program that hangs ends the wait at the deadline instead of the test lane's limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    UniqueFd* streams[2] = {&out.read, &err.read};
    std::string* texts[2] = {&result.out, &result.err};
    bool timedOut = false;
    char buffer[65536];
    while (*streams[0] || *streams[1]) {
        // The cast drops fractions, so less than one millisecond left counts as the deadline
        // reached.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // poll ignores an entry with a negative descriptor, so one stream can finish while the
        // other is still read.
        struct pollfd fds[2] = {{streams[0]->get(), POLLIN, 0}, {streams[1]->get(), POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with bytes still in the pipe, so it leads to a read as well;
            // the stream is closed only once read returns 0 or an error.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    streams[i]->reset();
                } else {
                    texts[i]->append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    struct rusage usage {};
    // The wait is repeated when a signal interrupts it. wait4 also fills in usage, where Linux
    // gives ru_maxrss in KiB.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peakKiB = usage.ru_maxrss;
    // A death by signal becomes 128 plus its number, as in a shell: SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (timedOut) {
        result.err += "\n[test support] program killed after " + std::to_string(limit.count()) + " ms: " + argv[0];
    }
    return result;
}
