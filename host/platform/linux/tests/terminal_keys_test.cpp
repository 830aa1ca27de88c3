// Terminal input becomes the key codes of a Windows console: an arrow or a
// function key never reads as ESC, and a lone ESC does once no sequence
// follows.
#include <gtest/gtest.h>

#include "terminal_io.h"

namespace {

struct KeyCase {
    const char* input;
    std::vector<int> keys;
};

TEST(TerminalKeysTest, CompleteInputDecodesToConsoleCodes)
{
    const KeyCase cases[] = {
        {"a\r", {'a', 13}},
        {"\x7f", {8}},
        {"\x08", {8}},
        {"\x1b", {27}},
        {"\x1b\x1b", {27, 27}},
        {"\x1bx", {27, 'x'}},
        {"\x1b[A", {0xE0, 0x48}},
        {"\x1b[B", {0xE0, 0x50}},
        {"\x1b[C", {0xE0, 0x4D}},
        {"\x1b[D", {0xE0, 0x4B}},
        {"\x1bOA", {0xE0, 0x48}},
        {"\x1b[H", {0xE0, 0x47}},
        {"\x1b[F", {0xE0, 0x4F}},
        {"\x1b[1~", {0xE0, 0x47}},
        {"\x1b[2~", {0xE0, 0x52}},
        {"\x1b[3~", {0xE0, 0x53}},
        {"\x1b[4~", {0xE0, 0x4F}},
        {"\x1b[5~", {0xE0, 0x49}},
        {"\x1b[6~", {0xE0, 0x51}},
        {"\x1bOP", {0, 0x3B}},
        {"\x1bOS", {0, 0x3E}},
        {"\x1b[11~", {0, 0x3B}},
        {"\x1b[15~", {0, 0x3F}},
        {"\x1b[21~", {0, 0x44}},
        {"\x1b[23~", {0xE0, 0x85}},
        {"\x1b[24~", {0xE0, 0x86}},
        {"\x1b[[A", {0, 0x3B}},
        {"\x1b[1;5A", {0xE0, 0x48}},   // Ctrl+Up: the arrow
        {"\x1b[200~", {}},             // a sequence we do not know: dropped, not ESC
        {"\x1b[", {27, '['}},          // cut short for good: ESC, then [
        {"x\x1b[Ay", {'x', 0xE0, 0x48, 'y'}},
        {"\xe3\x81\x82", {0xE3, 0x81, 0x82}},  // UTF-8 text passes as bytes
    };
    for (const KeyCase& c : cases) {
        platform::DecodedKeys decoded = platform::decode_terminal_keys(c.input, false);
        EXPECT_EQ(decoded.keys, c.keys) << "input " << ::testing::PrintToString(std::string(c.input));
        EXPECT_EQ(decoded.consumed, std::string(c.input).size());
    }
}

TEST(TerminalKeysTest, SequenceCutAtTheEndWaitsForTheRest)
{
    const struct {
        const char* input;
        std::vector<int> keys;
        size_t consumed;
    } cases[] = {
        {"\x1b", {}, 0},
        {"ab\x1b[", {'a', 'b'}, 2},
        {"\x1b[1;5", {}, 0},
        {"\x1bO", {}, 0},
        {"\x1b[[", {}, 0},
        {"\x1b[A\x1b", {0xE0, 0x48}, 3},
    };
    for (const auto& c : cases) {
        platform::DecodedKeys decoded = platform::decode_terminal_keys(c.input, true);
        EXPECT_EQ(decoded.keys, c.keys) << ::testing::PrintToString(std::string(c.input));
        EXPECT_EQ(decoded.consumed, c.consumed);
    }
}

}  // namespace
