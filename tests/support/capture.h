// What the code under test prints on standard output, through gtest's capture. A capture
// runs from construction (or Start) until Take; one that is still running when the object
// goes (a failed assertion returned early) is ended then, so no later test starts inside it.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>

class StdoutCapture {
public:
    StdoutCapture() { Start(); }
    ~StdoutCapture() {
        if (running_) {
            (void)testing::internal::GetCapturedStdout();
        }
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Starts again after a Take.
    void Start() {
        if (!running_) {
            testing::internal::CaptureStdout();
            running_ = true;
        }
    }
    // Ends the capture and returns what was printed since it started.
    std::string Take() {
        running_ = false;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool running_ = false;
};

// What action prints on standard output.
template <typename Action>
std::string CapturedStdout(Action&& action) {
    StdoutCapture capture;
    std::forward<Action>(action)();
    return capture.Take();
}
