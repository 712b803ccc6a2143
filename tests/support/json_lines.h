// JSON Lines (records.jsonl) as the tests of every area read them.
#ifndef QDX_TEST_SUPPORT_JSON_LINES_H
#define QDX_TEST_SUPPORT_JSON_LINES_H

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Each line of text, parsed (a line that is no JSON throws).
inline std::vector<nlohmann::json> jsonLines(const std::string &text)
{
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(nlohmann::json::parse(line));
    return out;
}

} // namespace testsupport

#endif
