#include "support/json_reader.h"

#include "support/run_program.h"

nlohmann::json ParseJson(const std::string& text, std::string* error) {
    // Python reads the bytes as UTF-8 (refusing anything else) and writes the document back
    // in one canonical form, which nlohmann then only has to take apart.
    const RunResult parsed = RunProgram(
        {"/usr/bin/python3", "-c",
         "import json, sys\n"
         "d = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
         "sys.stdout.write(json.dumps(d, ensure_ascii=True))\n"},
        {}, text);
    if (parsed.status != 0) {
        *error = parsed.err;
        return nlohmann::json::value_t::discarded;
    }
    return nlohmann::json::parse(parsed.out, nullptr, false);
}
