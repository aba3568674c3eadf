// The command runner's splitter over an outside line. The line is put behind the path
// of the word printer, so whatever the input says, only that program can start; the
// words it receives are compared with a reference split at runs of blanks and tabs, and
// a line the runner must refuse (too long, too many words, a word too long) must start
// nothing at all.
#include <cstring>
#include <string>
#include <vector>

#include "flash/run_cmd.h"
#include "support/fuzz_support.h"

namespace {

std::string LogPath() { return FUZZ_ScratchDir() + "/runs"; }

std::vector<std::string> ReferenceSplit(const std::string& line) {
    std::vector<std::string> words;
    std::string current;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!current.empty()) {
                words.push_back(current);
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        words.push_back(current);
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    setenv("WORDECHO_LOG", LogPath().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600) {
        return 0;  // every longer line is refused for its length alone
    }
    std::string rest(reinterpret_cast<const char*>(data), size);
    rest.resize(std::strlen(rest.c_str()));  // the runner gets a C string
    const std::string line = std::string(FUZZ_WordEcho()) + " " + rest;
    FUZZ_RemoveTree(LogPath());

    const int result = FUNC_RunCmd(line.c_str());
    const std::vector<FUZZ_RUN_S> runs = FUZZ_ReadRuns(LogPath());

    const std::vector<std::string> words = ReferenceSplit(line);
    bool refused = line.size() >= static_cast<size_t>(RUNCMD_LINE_MAX) || words.size() > RUNCMD_WORDS_MAX;
    for (const std::string& word : words) {
        refused = refused || word.size() >= static_cast<size_t>(RUNCMD_WORD_LEN);
    }
    if (refused) {
        FUZZ_CHECK(result == -1 && runs.empty(), "a refused line started" + FUZZ_ShowRuns(runs));
        return 0;
    }
    FUZZ_CHECK(result == 0, "result " + std::to_string(result) + " for " + FUZZ_Show(line));
    FUZZ_RUN_S expected{words[0], std::vector<std::string>(words.begin() + 1, words.end())};
    FUZZ_CHECK(runs.size() == 1 && runs[0] == expected,
               "words of " + FUZZ_Show(line) + ":" + FUZZ_ShowRuns(runs) + "\nexpected" + FUZZ_ShowRuns({expected}));
    return 0;
}
