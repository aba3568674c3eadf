#include "cli/cli.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/progress.h"

namespace {

// Value codes of getopt_long for the table's options: their index above this.
constexpr int kOptionBase = 0x100;
constexpr int kHelp = 0x80;
constexpr int kVersion = 0x81;

std::string CommandName(const CLI_COMMAND_S& command) {
    return command.name == nullptr ? command.program : std::string(command.program) + " " + command.name;
}

// "--name=VALUE" as the usage shows an option.
// (Built by appending: GCC 12 reports a false -Wrestrict overlap for "x" + std::string on
// 32-bit ARM.)
std::string OptionWords(const CLI_OPTION_S& option) {
    std::string words = "    ";
    if (option.shortName != 0) {
        words = "-";
        words += option.shortName;
        words += ", ";
    }
    words += "--";
    words += option.name;
    if (option.value != nullptr) {
        words += "=";
        words += option.value;
    }
    return words;
}

// The usage fits an 80-column terminal: no line is longer than this.
constexpr size_t kWidth = 79;

// The words of a text (line ends are blanks); with groups, a bracketed part of a synopsis
// ("[--board TYPE ...]") is one word.
std::vector<std::string> Words(const std::string& text, bool groups) {
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    for (char c : text) {
        if ((c == ' ' || c == '\n') && depth == 0) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
            continue;
        }
        if (groups) {
            depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        }
        word += c == '\n' ? ' ' : c;
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// text as lines of at most kWidth characters, broken between words: the first line goes on
// from column first (the caller has put that much in front of it), the others start with
// indent. A word longer than a line keeps its own line.
std::string Wrap(const std::string& text, size_t first, const std::string& indent, bool groups = false) {
    std::string wrapped;
    size_t column = first;
    bool lineEmpty = true;
    for (const std::string& word : Words(text, groups)) {
        if (!lineEmpty && column + 1 + word.size() > kWidth) {
            wrapped += "\n" + indent;
            column = indent.size();
            lineEmpty = true;
        }
        if (!lineEmpty) {
            wrapped += ' ';
            ++column;
        }
        wrapped += word;
        column += word.size();
        lineEmpty = false;
    }
    return wrapped;
}

void PrintOption(FILE* out, const std::string& words, const char* help) {
    constexpr size_t kColumn = 26;
    std::string line = "  " + words;
    line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ') : "\n" + std::string(kColumn, ' ');
    std::fprintf(out, "%s%s\n", line.c_str(), Wrap(help, kColumn, std::string(kColumn, ' ')).c_str());
}

}  // namespace

bool CLI_ARGS_S::Has(const std::string& name) const {
    return std::any_of(given.begin(), given.end(), [&](const auto& option) { return option.first == name; });
}

std::string CLI_ARGS_S::Value(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& [option, text] : given) {
        if (option == name) {
            value = text;
        }
    }
    return value;
}

std::vector<std::string> CLI_ARGS_S::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [option, text] : given) {
        if (option == name) {
            values.push_back(text);
        }
    }
    return values;
}

void CLI_PrintUsage(const CLI_COMMAND_S& command, FILE* out) {
    // A synopsis line is a form of the command; one that starts with a blank goes on with the
    // line before it. Each form is wrapped, lined up under its first word.
    std::vector<std::string> forms;
    std::string line;
    for (const char* c = command.synopsis;; ++c) {
        if (*c == '\n' || *c == '\0') {
            if (!line.empty() && line.front() == ' ' && !forms.empty()) {
                forms.back() += line;
            } else if (!line.empty()) {
                forms.push_back(line);
            }
            line.clear();
            if (*c == '\0') {
                break;
            }
        } else {
            line += *c;
        }
    }
    for (size_t i = 0; i < forms.size(); ++i) {
        const std::string lead = std::string(i == 0 ? "usage: " : "       ") + CommandName(command) + " ";
        std::fprintf(out, "%s%s\n", lead.c_str(), Wrap(forms[i], lead.size(), std::string(lead.size(), ' '), true).c_str());
    }
    if (command.description != nullptr) {
        std::fputs(command.description, out);
    }
    std::fputs("options:\n", out);
    for (const CLI_OPTION_S& option : command.options) {
        PrintOption(out, OptionWords(option), option.help);
    }
    PrintOption(out, "-h, --help", "show this help and exit");
    PrintOption(out, "    --version", "show the version and exit");
}

int CLI_UsageError(const CLI_COMMAND_S& command, const std::string& message) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", command.program, message.c_str(), CommandName(command).c_str());
    return CLI_USAGE;
}

int CLI_Fail(const char* program, const std::string& message) {
    CLI_Progress::PauseCurrent();
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return CLI_FAILED;
}

int CLI_Finish(const char* program, int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int code = errno;
    if (flushed && std::ferror(stdout) == 0) {
        return status;
    }
    std::fprintf(stderr, "%s: cannot write standard output%s%s\n", program, code != 0 ? ": " : "",
                 code != 0 ? std::strerror(code) : "");
    return status == CLI_OK ? CLI_FAILED : status;
}

int CLI_CheckOperands(const CLI_COMMAND_S& command, const CLI_ARGS_S& args, size_t least, size_t most) {
    if (args.operands.size() < least) {
        return CLI_UsageError(command, "missing operand");
    }
    if (args.operands.size() > most) {
        return CLI_UsageError(command, "unexpected operand '" + args.operands[most] + "'");
    }
    return CLI_PARSED;
}

std::string CLI_UnknownName(const std::string& what, const std::string& word, const std::vector<std::string>& valid) {
    std::string message = "unknown " + what + " '" + word + "' (";
    for (size_t i = 0; i < valid.size(); ++i) {
        message += (i == 0 ? "" : ", ") + valid[i];
    }
    return message + ")";
}

namespace {

// getopt_long's table of the command's options, with --help and --version, and the short
// options' text.
std::vector<option> OptionTable(const CLI_COMMAND_S& command, std::string* shortOptions) {
    std::vector<option> table;
    // "+": stop at the first operand; ":": a missing value is told apart from an unknown option.
    *shortOptions = command.operandsEndOptions ? "+:h" : ":h";
    for (size_t i = 0; i < command.options.size(); ++i) {
        const CLI_OPTION_S& entry = command.options[i];
        const int code = kOptionBase + static_cast<int>(i);
        table.push_back({entry.name, entry.value != nullptr ? required_argument : no_argument, nullptr, code});
        if (entry.shortName != 0) {
            *shortOptions += entry.shortName;
            *shortOptions += entry.value != nullptr ? ":" : "";
        }
    }
    table.push_back({"help", no_argument, nullptr, kHelp});
    table.push_back({"version", no_argument, nullptr, kVersion});
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// The usage error of a word getopt refused (code ':' or '?'). A long option that was
// refused is the word before optind (short ones: optopt).
int Refused(const CLI_COMMAND_S& command, int code, int argc, char** argv) {
    const std::string word = optind >= 1 && optind - 1 < argc ? argv[optind - 1] : "";
    const std::string shown = word.substr(0, word.find('='));
    const bool longWord = word.rfind("--", 0) == 0;
    if (code == ':') {
        return CLI_UsageError(command, "option " + (longWord ? shown : std::string("-") + static_cast<char>(optopt)) +
                                           " wants a value");
    }
    if (!longWord) {
        return CLI_UsageError(command, std::string("unknown option -") + static_cast<char>(optopt));
    }
    for (const CLI_OPTION_S& entry : command.options) {
        if (entry.value == nullptr && word.find('=') != std::string::npos &&
            std::string(entry.name).rfind(shown.substr(2), 0) == 0) {
            return CLI_UsageError(command, "option --" + std::string(entry.name) + " takes no value");
        }
    }
    return CLI_UsageError(command, "unknown option " + shown);
}

// The option getopt answered with code, and its value.
void TakeOption(const CLI_COMMAND_S& command, int code, CLI_ARGS_S* args) {
    size_t index = 0;
    if (code >= kOptionBase) {
        index = static_cast<size_t>(code - kOptionBase);
    } else {
        for (; index < command.options.size() && command.options[index].shortName != code; ++index) {
        }
    }
    const CLI_OPTION_S& entry = command.options[index];
    args->given.emplace_back(entry.name, optarg != nullptr && entry.value != nullptr ? optarg : "");
}

}  // namespace

int CLI_Parse(const CLI_COMMAND_S& command, int argc, char** argv, CLI_ARGS_S* args) {
    std::string shortOptions;
    const std::vector<option> table = OptionTable(command, &shortOptions);
    optind = 0;  // a fresh scan (glibc): each command parses its own words
    opterr = 0;
    for (;;) {
        optopt = 0;
        const int code = getopt_long(argc, argv, shortOptions.c_str(), table.data(), nullptr);
        if (code == -1) {
            break;
        }
        if (code == 'h' || code == kHelp) {
            CLI_PrintUsage(command, stdout);
            return CLI_OK;
        }
        if (code == kVersion) {
            std::printf("%s\n", CLI_VersionText(command.program).c_str());
            return CLI_OK;
        }
        if (code == ':' || code == '?') {
            return Refused(command, code, argc, argv);
        }
        TakeOption(command, code, args);
    }
    args->operands.assign(argv + optind, argv + argc);
    return CLI_PARSED;
}
