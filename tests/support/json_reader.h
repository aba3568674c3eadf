// JSON output of the tools read back by a parser of its own (Python's json module, strict
// about UTF-8), so a test compares every key and value, not what the writing library
// would accept.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

// The document text parsed by Python; a discarded value (is_discarded()) when it does not
// parse, with Python's complaint in *error.
nlohmann::json ParseJson(const std::string& text, std::string* error);
