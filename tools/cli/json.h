// JSON output of the host tools, from nlohmann-json. Every document carries "format" (this
// number, raised when a key changes its meaning or goes away), keys are snake_case, and
// strings are UTF-8.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

using CLI_JSON = nlohmann::ordered_json;

inline constexpr int CLI_JSON_FORMAT = 1;

// Bytes from a package or a device as a JSON string: valid UTF-8 stays as it is (JSON's own
// escapes then cover quotes and control characters); every byte that is not part of a valid
// UTF-8 sequence, and the backslash itself, become the four characters \xNN (NN its value in
// upper-case hex), so that any bytes are shown, and shown one way only.
std::string CLI_JsonText(std::string_view bytes);

// A document with its "format" key first.
CLI_JSON CLI_JsonDocument();
// The document on standard output, indented, with a line end.
void CLI_PrintJson(const CLI_JSON& document);
