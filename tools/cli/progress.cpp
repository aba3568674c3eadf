#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/units.h"

namespace {
CLI_Progress* g_current = nullptr;
}  // namespace

CLI_OPTION_S CLI_QuietOption() { return {"quiet", nullptr, "no progress, no line that only says it went well", 'q'}; }

CLI_Progress::CLI_Progress(const char* program, std::string what, uint64_t total, bool quiet)
    : prefix_(std::string(program) + ": " + what + ": "),
      total_(total),
      enabled_(!quiet && total >= kLeast && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      outer_(g_current) {
    g_current = this;
}

void CLI_Progress::AddToCurrent(uint64_t bytes) {
    if (g_current != nullptr) {
        g_current->Add(bytes);
    }
}

void CLI_Progress::PauseCurrent() {
    if (g_current != nullptr) {
        g_current->Pause();
    }
}

CLI_Progress::~CLI_Progress() {
    g_current = outer_;
    Pause();
}

void CLI_Progress::Pause() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void CLI_Progress::Add(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - drawn_ < std::chrono::milliseconds(100) && done_ < total_) {
        return;
    }
    drawn_ = now;
    Draw();
}

void CLI_Progress::Draw() {
    const double seconds = std::chrono::duration<double>(drawn_ - start_).count();
    std::string line = prefix_ + CLI_ByteSize(static_cast<double>(std::min(done_, total_))) + " of " +
                       CLI_ByteSize(static_cast<double>(total_));
    char share[32];
    const uint64_t percent = total_ == 0 || done_ >= total_ ? 100 : done_ * 100 / total_;
    std::snprintf(share, sizeof share, " (%u%%)", static_cast<unsigned>(percent));
    line += share;
    if (seconds > 0.05) {
        line += ", " + CLI_ByteSize(static_cast<double>(done_) / seconds) + "/s";
    }
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}
