// Comparing what came back through the bridge with what was sent, when a
// fault may have cost some bytes: the bytes that came back must be the sent
// ones in their order, each once, with only whole bytes missing. With random
// data a changed or repeated byte makes the match skip about 256 bytes, so
// a small bound on the bytes skipped also catches corruption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

struct StreamMatch {
    bool in_order = false;    // every byte back matched a later sent byte
    std::size_t skipped = 0;  // sent bytes that did not come back (before the last one that did)
    std::size_t matched = 0;
    std::string problem;      // what broke the match, when it broke
};

inline StreamMatch match_in_order(const std::vector<std::uint8_t>& sent, const std::vector<std::uint8_t>& back)
{
    StreamMatch m;
    std::size_t at = 0;
    for (std::size_t i = 0; i < back.size(); ++i) {
        while (at < sent.size() && sent[at] != back[i]) ++at, ++m.skipped;
        if (at == sent.size()) {
            m.problem = "byte " + std::to_string(i) + " back was never sent after the ones before it";
            return m;
        }
        ++at;
        ++m.matched;
    }
    m.in_order = true;
    return m;
}

} // namespace reliability
