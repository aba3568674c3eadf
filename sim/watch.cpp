#include "watch.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cli/units.h"
#include "package/package_lint.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRateFailed = 101;
constexpr unsigned kBarWidth = 30;
// After the last progress value, the run is over once the entry has said so, or once
// nothing has moved for this long.
constexpr auto kQuietEnd = std::chrono::seconds(2);
// The entry's last words of a run.
constexpr const char* kClosingLines[] = {"Update success. System reboot now...", "Update failed. System reboot soon...",
                                         "load or update failed!"};

struct DeviceFiles {
    std::string rate;      // tmp/update_rate.log
    std::string download;  // tmp/download_stat.log
    std::string package;   // tmp/Program.bin, the download's destination
    std::string log;       // var/log/update.log
    std::string lock;      // tmp/update.lock, held by the update while it runs
    std::string events;    // sim/events.log, where a power cut is noted
    std::string runStatus; // sim/run-status, the exit status of the last devsim run
};

// How long the watch waits, once the update is gone, for devsim run's record of its status.
constexpr auto kStatusWait = std::chrono::seconds(1);

// How far back the download rate looks.
constexpr auto kRateWindow = std::chrono::seconds(5);

struct Snapshot {
    int rate = -1;                 // -1: no progress file
    int reached = 0;               // the last value below the failure mark, for the bar of a failed run
    bool rateIsNew = false;        // written since the watch started
    int downloadStat = -1;         // -1: no download status file
    unsigned downloadRate = 0;
    int64_t downloadBytes = -1;    // what the download wrote so far (-1: not known)
    double bytesPerSecond = 0;     // over the last seconds (0: not known yet)
    std::string step;              // the latest log line's message
    std::string failure;           // the first log line that reported a failure
    bool closing = false;          // the entry's closing line was seen
    bool direct = false;           // a direct single-image update (-d), which ends at 40
    bool written = false;          // its latest step was a write that went through
    bool started = false;          // the log grew since the watch started
    int running = -1;              // whether a process holds the update lock (-1: cannot tell)
    std::string powerCut;          // "power cut at flash request N", when the power went

    bool SameView(const Snapshot& other) const {
        return rate == other.rate && downloadStat == other.downloadStat && downloadRate == other.downloadRate &&
               step == other.step;
    }
};

std::string ReadText(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    *exists = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WrittenSince(const std::string& path, const timespec& since) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return false;
    }
    const timespec& m = status.st_mtim;
    return m.tv_sec > since.tv_sec || (m.tv_sec == since.tv_sec && m.tv_nsec >= since.tv_nsec);
}

// The message of a log line: what follows the "date time[module line]" prefix.
std::string Message(const std::string& line) {
    std::string text = line;
    const size_t close = text.find(']');
    if (text.size() > 19 && text[4] == '-' && text[10] == ' ' && close != std::string::npos) {
        text = text.substr(close + 1);
    }
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Whether the words of the start line ask for a direct update.
bool IsDirect(const std::string& start) {
    std::istringstream words(start);
    std::string word;
    while (words >> word) {
        if (word == "-d" || word == "-debug") {
            return true;
        }
    }
    return false;
}

// Whether a log line reports a failure: a word of it says so. The start line repeats the
// command line, and a path names folders (the device's own root among them) whose names
// may hold those letters: neither reports anything.
bool ReportsFailure(const std::string& message) {
    if (message.rfind("Start update process: ", 0) == 0) {
        return false;
    }
    std::istringstream words(message);
    std::string word;
    while (words >> word) {
        if (word.find('/') == std::string::npos &&
            (word.find("fail") != std::string::npos || word.find("err") != std::string::npos)) {
            return true;
        }
    }
    return false;
}

class LogFollower {
public:
    explicit LogFollower(const std::string& path) : path_(path) {
        struct stat status {};
        offset_ = stat(path.c_str(), &status) == 0 ? status.st_size : 0;
    }
    // Reads the lines added since the last call.
    void Update() {
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            return;
        }
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < offset_) {
            offset_ = 0;  // the log was started afresh
        }
        if (size == offset_) {
            return;
        }
        in.seekg(offset_);
        std::string chunk(static_cast<size_t>(size - offset_), '\0');
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        offset_ = size;
        started_ = true;
        pending_ += chunk;
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            const std::string message = Message(pending_.substr(0, end));
            pending_.erase(0, end + 1);
            if (message.empty()) {
                continue;
            }
            step_ = message;
            bool isClosing = false;
            for (const char* closing : kClosingLines) {
                isClosing = isClosing || message.rfind(closing, 0) == 0;
            }
            closing_ = closing_ || isClosing;
            // The writer's closing line of a write that went through.
            written_ = message == "Write flash over.";
            if (message.rfind("Start update process: ", 0) == 0) {
                direct_ = IsDirect(message);
            }
            if (failure_.empty() && !isClosing && ReportsFailure(message)) {
                failure_ = message;
            }
        }
        // A closing line is written without a line end.
        const std::string tail = Message(pending_);
        for (const char* closing : kClosingLines) {
            if (tail.rfind(closing, 0) == 0) {
                closing_ = true;
                step_ = tail;
            }
        }
    }
    bool started() const { return started_; }
    bool closing() const { return closing_; }
    // Whether the latest step was the writer's line for a write that went through.
    bool written() const { return written_; }
    // A direct single-image update (-d): it ends at progress 40, after its write.
    bool direct() const { return direct_; }
    const std::string& step() const { return step_; }
    // The first line that reported a failure: the cause, before the lines it led to.
    const std::string& failure() const { return failure_; }

private:
    std::string path_;
    std::streamoff offset_ = 0;
    std::string pending_;
    std::string step_;
    std::string failure_;
    bool started_ = false;
    bool closing_ = false;
    bool written_ = false;
    bool direct_ = false;
};

// Whether a process holds the update lock: the kernel's list of locks names the file's
// inode. Read only: taking the lock, even for a moment, could turn an update away.
int UpdateRuns(const std::string& lock) {
    struct stat status {};
    if (stat(lock.c_str(), &status) != 0) {
        return 0;
    }
    std::ifstream locks("/proc/locks");
    if (!locks) {
        return -1;
    }
    std::string inode(1, ':');  // appended: GCC 12 misreads ":" + std::string on 32-bit ARM
    inode += std::to_string(status.st_ino);
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1069 fe:00:10952739 0 EOF"
        std::istringstream words(line);
        std::string word;
        for (int field = 0; field < 6 && words >> word; ++field) {
        }
        if (line.find("FLOCK") != std::string::npos && word.size() > inode.size() && word.ends_with(inode)) {
            return 1;
        }
    }
    return 0;
}

// The power cut the device noted after the watch started, or "".
class PowerCutFollower {
public:
    explicit PowerCutFollower(const std::string& path) : path_(path) {
        struct stat status {};
        offset_ = stat(path.c_str(), &status) == 0 ? status.st_size : 0;
    }
    // Reads the whole lines added since the last call.
    const std::string& Update() {
        std::ifstream in(path_, std::ios::binary);
        if (!in || !cut_.empty()) {
            return cut_;
        }
        in.seekg(offset_);
        std::string line;
        while (std::getline(in, line) && !in.eof()) {
            offset_ += static_cast<std::streamoff>(line.size()) + 1;
            if (line.rfind("power cut at flash request ", 0) == 0) {
                cut_ = line;
            }
        }
        return cut_;
    }

private:
    std::string path_;
    std::streamoff offset_ = 0;
    std::string cut_;
};

Snapshot Take(const DeviceFiles& files, const timespec& since, const Snapshot& before, LogFollower* log,
              PowerCutFollower* power) {
    Snapshot snapshot;
    // Whether the update still runs is asked before anything it writes is read: what the
    // progress, download and log files hold then is all that an update that has gone will
    // ever write, so the snapshot that ends a watch pairs its last progress with its last line.
    snapshot.running = UpdateRuns(files.lock);
    bool exists = false;
    const std::string rate = ReadText(files.rate, &exists);
    if (exists && !rate.empty()) {
        snapshot.rate = std::atoi(rate.c_str());
        snapshot.rateIsNew = WrittenSince(files.rate, since);
    } else if (exists) {
        // Caught between the truncation and the write of a new value.
        snapshot.rate = before.rate;
        snapshot.rateIsNew = false;
    }
    snapshot.reached = snapshot.rate >= 0 && snapshot.rate <= 100 ? snapshot.rate : before.reached;
    const std::string download = ReadText(files.download, &exists);
    unsigned stat = 0;
    unsigned share = 0;
    if (exists && std::sscanf(download.c_str(), "Stat:%u,DownladRate:%u", &stat, &share) >= 1) {
        snapshot.downloadStat = static_cast<int>(stat);
        snapshot.downloadRate = share;
        struct stat status {};
        // Status 0 and 1: a download under way, into the package file.
        if (stat <= 1 && ::stat(files.package.c_str(), &status) == 0) {
            snapshot.downloadBytes = status.st_size;
        }
    } else if (exists && download.empty()) {
        // Caught between the truncation and the write of a new record: the download goes on
        // as last seen, its bytes counted anew.
        snapshot.downloadStat = before.downloadStat;
        snapshot.downloadRate = before.downloadRate;
        struct stat status {};
        if (before.downloadBytes >= 0 && ::stat(files.package.c_str(), &status) == 0) {
            snapshot.downloadBytes = status.st_size;
        }
    }
    log->Update();
    snapshot.step = log->step();
    snapshot.failure = log->failure();
    snapshot.closing = log->closing();
    snapshot.direct = log->direct();
    snapshot.written = log->written();
    snapshot.started = log->started();
    snapshot.powerCut = power->Update();
    return snapshot;
}

// M:SS, or H:MM:SS from an hour on.
std::string Duration(double seconds) {
    const unsigned long total = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
    }
    return text;
}

// The download's bytes, their rate and the time left: the share in the status file is of
// the whole, so the bytes it stands for give the whole's size.
std::string DownloadFigures(const Snapshot& s) {
    if (s.downloadBytes < 0) {
        return {};
    }
    std::string text = "  " + CLI_ByteSize(static_cast<double>(s.downloadBytes));
    // A finished download has no rate any more.
    if (s.bytesPerSecond > 0 && s.downloadRate < 100) {
        text += "  " + CLI_ByteSize(s.bytesPerSecond) + "/s";
        if (s.downloadRate > 0 && s.downloadRate < 100) {
            const double total = static_cast<double>(s.downloadBytes) * 100.0 / s.downloadRate;
            text += "  " + Duration((total - static_cast<double>(s.downloadBytes)) / s.bytesPerSecond) + " left";
        }
    }
    return text;
}

std::string Bar(const Snapshot& s) {
    const int percent = s.rate == kRateFailed ? s.reached : s.rate < 0 ? 0 : s.rate > 100 ? 100 : s.rate;
    const unsigned filled = static_cast<unsigned>(percent) * kBarWidth / 100;
    std::string line(1, '[');
    line.append(filled, '#').append(kBarWidth - filled, '.').push_back(']');
    char number[16];
    if (s.rate == kRateFailed) {
        std::snprintf(number, sizeof number, " FAIL");
    } else if (s.rate < 0) {
        std::snprintf(number, sizeof number, "   --");
    } else {
        std::snprintf(number, sizeof number, " %3d%%", percent);
    }
    line += number;
    if (s.downloadStat >= 0) {
        line += "  download " + std::to_string(s.downloadRate) + "%";
        if (s.downloadStat != 0 && s.downloadStat != 1) {
            line += " (status " + std::to_string(s.downloadStat) + ")";
        }
        line += DownloadFigures(s);
    }
    if (!s.step.empty()) {
        line += "  " + PKG_Printable(s.step);
    }
    return line;
}

unsigned TerminalColumns() {
    winsize size {};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void Show(std::string line, bool terminal) {
    if (terminal) {
        const unsigned columns = TerminalColumns();
        if (line.size() >= columns) {
            line.resize(columns - 1);
        }
        std::printf("\r%s\033[K", line.c_str());
    } else {
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
}

// The exit status devsim run recorded for the run that ended after since, or "".
std::string RunStatus(const std::string& path, const timespec& since) {
    bool exists = false;
    const std::string text = WrittenSince(path, since) ? ReadText(path, &exists) : "";
    return text.substr(0, text.find('\n'));
}

// The last lines of a watch: the verdict, and the exit status.
int Verdict(const Snapshot& now, const std::string& runStatus) {
    if (now.rateIsNew && now.rate == 100) {
        std::printf("update succeeded\n");
        return 0;
    }
    if (now.rateIsNew && now.rate == kRateFailed) {
        std::printf("update failed: %s\n", PKG_Printable(now.failure.empty() ? now.step : now.failure).c_str());
        return 1;
    }
    if (now.powerCut.empty() && !now.failure.empty()) {
        std::printf("update failed: %s\n", PKG_Printable(now.failure).c_str());
        return 1;
    }
    // A direct update ends at 40, after its write: it succeeded when it ended of itself with
    // status 0 (or, its status unknown, right after a write that went through).
    const bool cleanEnd = runStatus.empty() ? now.written : runStatus == "exit status 0";
    if (now.powerCut.empty() && now.direct && cleanEnd) {
        std::printf("update succeeded\n");
        return 0;
    }
    const std::string how = " (progress " + std::to_string(now.reached) + "%" +
                            (runStatus.empty() ? "" : ", devsim run: " + runStatus) + ")";
    if (!now.powerCut.empty()) {
        std::printf("update ended by a %s%s\n", now.powerCut.c_str(), how.c_str());
    } else {
        std::printf("update ended without a result: its processes are gone%s\n", how.c_str());
    }
    return 1;
}

}  // namespace

int SIM_Watch(const std::string& root, const SimWatchOptions& options) {
    const DeviceFiles files = {root + "/tmp/update_rate.log", root + "/tmp/download_stat.log",
                               root + "/tmp/Program.bin",     root + "/var/log/update.log",
                               root + "/tmp/update.lock",     root + "/sim/events.log",
                               root + "/sim/run-status"};
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    timespec since {};
    clock_gettime(CLOCK_REALTIME, &since);
    const Clock::time_point start = Clock::now();
    LogFollower log(files.log);
    PowerCutFollower power(files.events);
    Snapshot shown;
    std::string shownLine;
    bool anyShown = false;
    bool sawRunning = false;
    Clock::time_point lastChange = start;
    Clock::time_point gone{};  // when the update was first seen gone
    // The download's bytes seen over the rate's window.
    std::deque<std::pair<Clock::time_point, int64_t>> samples;
    for (;;) {
        Snapshot now = Take(files, since, shown, &log, &power);
        const Clock::time_point t = Clock::now();
        if (now.downloadBytes < 0 || (!samples.empty() && now.downloadBytes < samples.back().second)) {
            samples.clear();
        }
        if (now.downloadBytes >= 0) {
            samples.emplace_back(t, now.downloadBytes);
            while (samples.size() > 2 && t - samples[1].first >= kRateWindow) {
                samples.pop_front();
            }
            const double seconds = std::chrono::duration<double>(t - samples.front().first).count();
            if (seconds > 0 && now.downloadBytes > samples.front().second) {
                now.bytesPerSecond = static_cast<double>(now.downloadBytes - samples.front().second) / seconds;
            }
        }
        // A terminal's line follows every change; a log gets a line when the progress, the
        // download's share or the step changed.
        const std::string line = Bar(now);
        if (now.started && (!anyShown || !now.SameView(shown) || (terminal && line != shownLine))) {
            if (!options.quiet) {
                Show(line, terminal);
            }
            if (!anyShown || !now.SameView(shown)) {
                lastChange = t;
            }
            shown = now;
            shownLine = line;
            anyShown = true;
        }
        sawRunning = sawRunning || (now.started && now.running == 1);
        const bool finalRate = now.rateIsNew && (now.rate == 100 || now.rate == kRateFailed);
        // The update is over when no process holds its lock any more: by its own end, a
        // power cut, or a kill. (An update seen only after its end is known by what it left.)
        const bool evidence = finalRate || now.closing || (now.direct && now.written) || !now.failure.empty() ||
                              !now.powerCut.empty();
        const bool over = now.started && now.running == 0 && (sawRunning || evidence);
        if (over && gone == Clock::time_point{}) {
            gone = t;
        }
        const std::string runStatus = over ? RunStatus(files.runStatus, since) : "";
        const bool settled = over && (finalRate || !runStatus.empty() || t - gone >= kStatusWait);
        if ((now.started && finalRate && (now.closing || t - lastChange >= kQuietEnd)) || settled) {
            if (terminal && !options.quiet) {
                std::printf("\n");
            }
            return Verdict(now, runStatus);
        }
        if (options.timeoutSeconds != 0 && t - start >= std::chrono::seconds(options.timeoutSeconds)) {
            if (terminal && anyShown && !options.quiet) {
                std::printf("\n");
            }
            std::fflush(stdout);
            std::fprintf(stderr, "devsim: no update finished on %s within %u s\n", root.c_str(),
                         options.timeoutSeconds);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options.intervalMs));
    }
}
