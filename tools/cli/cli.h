// The command-line conventions of the host tools (fwpack, devsim): each command's options
// in one table, parsed by getopt_long ("--opt=value" and "--opt value", "--" ends the
// options, options and operands in any order), -h/--help and --version on every command,
// the usage printed from the table, and the exit statuses 0 done, 1 the work failed, 2 a
// wrong command line, where a wrong word is named in one line (with the valid names when
// it comes from a fixed set) rather than answered with the whole usage.
#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

inline constexpr int CLI_OK = 0;
inline constexpr int CLI_FAILED = 1;
inline constexpr int CLI_USAGE = 2;

// One option of a command.
struct CLI_OPTION_S {
    const char* name;       // the long name without "--"
    const char* value;      // the value's name in the usage ("FILE"); nullptr: a flag
    const char* help;       // what it does, for the usage (may hold line ends)
    char shortName = 0;     // 0: none
};

struct CLI_COMMAND_S {
    const char* program;      // "fwpack"
    const char* name;         // "create"; nullptr for the program's own words
    const char* synopsis;     // what follows "usage: PROGRAM NAME", one or more lines
    const char* description;  // text printed after the synopsis (may be nullptr)
    std::vector<CLI_OPTION_S> options;
    // Operands end the options: the words after the first operand belong to it (a
    // subcommand and its words, a command to run).
    bool operandsEndOptions = false;
};

// The words of a command line after parsing.
struct CLI_ARGS_S {
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> given;  // option name and value, in order

    bool Has(const std::string& name) const;
    // The last value given for an option, or fallback.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    // Every value given for an option, in order.
    std::vector<std::string> Values(const std::string& name) const;
};

// Parses argv[1..argc) for the command. CLI_PARSED when the words were taken; otherwise the
// exit status to end with: CLI_OK after printing the usage (-h, --help) or the version
// (--version), CLI_USAGE after naming a wrong word on standard error.
inline constexpr int CLI_PARSED = -1;
int CLI_Parse(const CLI_COMMAND_S& command, int argc, char** argv, CLI_ARGS_S* args);

// The command's usage, built from its table.
void CLI_PrintUsage(const CLI_COMMAND_S& command, FILE* out);
// "PROGRAM: MESSAGE (see PROGRAM NAME --help)" on standard error; returns CLI_USAGE.
int CLI_UsageError(const CLI_COMMAND_S& command, const std::string& message);
// CLI_PARSED when the operand count lies within [least, most], else a usage error.
int CLI_CheckOperands(const CLI_COMMAND_S& command, const CLI_ARGS_S& args, size_t least, size_t most);
// "PROGRAM: MESSAGE" on standard error; returns CLI_FAILED.
int CLI_Fail(const char* program, const std::string& message);

// The end of a run: what was written to standard output reached it, or the run failed
// ("PROGRAM: cannot write standard output: REASON", CLI_FAILED in place of a status 0). A
// view that did not arrive is no success (fwpack info PKG >/dev/full).
int CLI_Finish(const char* program, int status);

// "unknown WHAT 'WORD' (A, B, C)": a word from a fixed set and the set.
std::string CLI_UnknownName(const std::string& what, const std::string& word, const std::vector<std::string>& valid);

// "PROGRAM VERSION", with the source tree's "git describe" when the build had one:
// "fwpack 2.01 (git e1337a9-dirty)".
std::string CLI_VersionText(const char* program);
