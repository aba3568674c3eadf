/*
 * Runs programs as child processes and builds, drives and inspects simulated devices on top of
 * that, with the file helpers both need. RunProgram is the base: the DevRoot constructor uses it
 * to create a device tree, and Update goes through Run, which wraps the command for devsim. What a
 * device did is then read back from the log files under its root rather than from memory.
 */
#include "support/devroot.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input) {
    // Starts with status -1, which remains the answer if no program could be started.
    RunResult result;
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; the copies that dup2 makes on
    // 0, 1 and 2 lose that flag and survive the exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    // An entry replaces the inherited variable of the same name, and a later entry replaces an
    // earlier one. Matching on the key plus '=' means that PATH=/x removes PATH=... but leaves
    // PATHEXT=... alone.
    for (const std::string& entry : env) {
        std::string key = entry.substr(0, entry.find('='));
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(key + "=", 0) == 0; });
        environment.push_back(entry);
    }
    // These arrays point into the strings of environment and argv, so they are filled only once
    // environment is complete; a later push_back could move the strings and leave the pointers
    // dangling.
    std::vector<char*> envp, args;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a usable path. It returns the error
    // number itself, which is why strerror gets rc and not errno.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its copies of the child's ends: while it held a write end open, the
    // reads below would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        close(inPipe[1]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }
    if (!input.empty()) {
        ssize_t written = write(inPipe[1], input.data(), input.size());
        (void)written;
    }
    // Closing the write end gives the child end of file on its standard input, also when there was
    // no input.
    close(inPipe[1]);
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    // Both streams are drained in turn as data arrives, so a child that fills one pipe is not
    // blocked while the parent waits on the other. The loop ends when both have reached end of
    // file.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up still leads to a read, because data may be left in the pipe; only a read
            // of 0 or an error closes the stream.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the finished stream stays in the array
                    // without waking the loop.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention for signals: exit code 3 gives 3, death by SIGKILL (9) gives
    // 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A file that cannot be opened reads as an empty text, so callers can't tell it from an empty
// file.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

DevRoot::DevRoot(const std::vector<std::string>& createOptions) {
    char templ[] = "/tmp/dvXXXXXX";
    if (mkdtemp(templ) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = templ;
    std::vector<std::string> argv = {DEVSIM_BIN, "create", root_};
    argv.insert(argv.end(), createOptions.begin(), createOptions.end());
    RunResult created = RunProgram(argv);
    if (created.status != 0) {
        throw std::runtime_error("devsim create failed: " + created.err);
    }
}

DevRoot::~DevRoot() {
    // Setting KEEP_DEVROOT to any value, even an empty one, leaves the tree in place for
    // inspection.
    if (std::getenv("KEEP_DEVROOT") == nullptr) {
        // The error_code overload reports failures without throwing, as a destructor must not let
        // an exception out.
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
}

RunResult DevRoot::Run(const std::vector<std::string>& command, const std::vector<std::string>& env) const {
    std::vector<std::string> argv = {DEVSIM_BIN, "run", root_, "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return RunProgram(argv, env);
}

RunResult DevRoot::Update(const std::vector<std::string>& words, const std::vector<std::string>& env) const {
    std::vector<std::string> command = {UPDATE_BIN};
    command.insert(command.end(), words.begin(), words.end());
    return Run(command, env);
}

// Takes the number after the 9 characters of "progress ", so "progress 40" gives 40; other event
// lines are skipped. std::stoi throws if no number follows.
std::vector<int> DevRoot::Progress() const {
    std::vector<int> values;
    std::istringstream events(Events());
    for (std::string line; std::getline(events, line);) {
        if (line.rfind("progress ", 0) == 0) {
            values.push_back(std::stoi(line.substr(9)));
        }
    }
    return values;
}

// Counts line ends, so a last line without its newline is not included, and a log that does not
// exist gives 0.
int DevRoot::Reboots() const {
    const std::string log = ReadFileText(root_ + "/sim/reboot.log");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

namespace fs = std::filesystem;

// Matches don't overlap, as each search resumes behind the last match: "aa" occurs once in "aaa".
// needle must not be empty, or the position would never advance.
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    // Opening at the end makes tellg the file's size; the position then goes back to 0 for the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A linear congruential generator whose 32-bit arithmetic wraps, so a size and seed give the same
// bytes everywhere, and a shorter result is a prefix of a longer one with that seed. The top byte
// of the state is used because the low bits of such generators repeat quickly. Seed 0 starts at
// state 1, which steps to 1015568748 and yields 60 as the first byte.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761U + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}
