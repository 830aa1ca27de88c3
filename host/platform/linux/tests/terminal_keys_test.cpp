// Terminal input becomes the key codes of a Windows console: an arrow or a
// function key never reads as ESC, and a lone ESC does once no sequence
// follows.
#include <gtest/gtest.h>

#include <unistd.h>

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

// Text as keys, from a terminal and from a pipe alike: a NUL (Ctrl-@,
// Ctrl-Space) is Ctrl-@'s two-byte key and never takes the next key as its
// second byte; a double-byte character goes whole, its lead byte 0xE0 marked
// as a character's so that the editor does not take it for a cursor key.
TEST(TerminalKeysTest, TextKeysFromTerminalAndPipe)
{
    const int e0 = 0xE0 | platform::typed_character_mark;
    const struct {
        std::string input;
        std::vector<int> keys;
    } cases[] = {
        {std::string("\0", 1), {0, 3}},
        {std::string("\0a", 2), {0, 3, 'a'}},
        {std::string("\0\0\r", 3), {0, 3, 0, 3, 13}},
        {"\xE0\x9F", {e0, 0x9F}},              // 燹, whose second byte is Alt+End's code
        {"\xE0\x48\xE0\x40", {e0, 0x48, e0, 0x40}},
        {"\x93\xfa\x96\x7b", {0x93, 0xFA, 0x96, 0x7B}},  // 日本
        {"\xb6\xE0\x40", {0xB6, e0, 0x40}},  // half-width katakana is one byte
    };
    for (const auto& c : cases) {
        platform::DecodedKeys decoded = platform::decode_terminal_keys(c.input, false);
        EXPECT_EQ(decoded.keys, c.keys) << "terminal " << ::testing::PrintToString(c.input);
        EXPECT_EQ(decoded.consumed, c.input.size());
        EXPECT_EQ(platform::decode_piped_keys(c.input), c.keys) << "pipe " << ::testing::PrintToString(c.input);
    }
    // A cursor key after a kanji keeps its unmarked prefix.
    EXPECT_EQ(platform::decode_terminal_keys("\xE0\x40\x1b[A", false).keys, (std::vector<int>{e0, 0x40, 0xE0, 0x48}));
}

// A pipe's bytes are the keys as they are, LF as Enter, up to its end; then
// a key waits, and it is -1 (no console left), for ever.
TEST(TerminalKeysTest, PipedInputEndsWithMinusOne)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string typed = std::string("a\n\x1b[A\0", 6) + "\xe7\x87\xb9";  // ... 燹 in UTF-8
    ASSERT_EQ(write(ends[1], typed.data(), typed.size()), (ssize_t)typed.size());
    close(ends[1]);
    {
        platform::TerminalKeyboard keyboard(ends[0]);
        std::vector<int> keys;
        while (keyboard.key_waiting() && keys.size() < 20) {
            int key = keyboard.read_key();
            keys.push_back(key);
            if (key == -1)
                break;
        }
        EXPECT_EQ(keys, (std::vector<int>{'a', 13, 27, '[', 'A', 0, 3, 0xE0 | platform::typed_character_mark, 0x9F, -1}));
        EXPECT_TRUE(keyboard.exhausted());
        EXPECT_TRUE(keyboard.key_waiting());
        EXPECT_EQ(keyboard.read_key(), -1);
    }
    close(ends[0]);
}

}  // namespace
