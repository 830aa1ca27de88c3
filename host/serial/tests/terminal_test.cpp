// run_terminal with scripted keys and received bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_texts.h"
#include "terminal_io.h"
#include "test_world.h"
#include "serial/terminal.h"
#include "serial/typed_keys.h"

namespace {

using namespace std::chrono_literals;
using platform::Call;

using host_texts::cp932;
using host_texts::start_line;
const char esc = 27;

// The bridge's port as COM5, and the terminal run on it.
class Terminal : public ::testing::Test {
protected:
    Terminal() : port(world.add_serial_port(5)) {}

    // Run the terminal; what it printed after its start line.
    std::string run()
    {
        EXPECT_EQ(run_terminal(5), 0);
        const std::string& text = world.console_text();
        EXPECT_EQ(text.substr(0, start_line.size()), start_line);
        return text.substr(start_line.size());
    }
    // Every byte went in a write of its own, with RTS raised just before it
    // and lowered just after it.
    void expect_each_byte_written_alone_with_rts()
    {
        std::string pattern;
        for (const Call& call : world.calls()) {
            if (call.function == "WriteFile")
                pattern += call.args[0] == 1 ? "w" : "W";
            else if (call.function == "EscapeCommFunction")
                pattern += call.args[0] == SETRTS ? "(" : call.args[0] == CLRRTS ? ")" : "?";
        }
        std::string expected;
        for (size_t i = 0; i < port->written.size(); i++)
            expected += "(w)";
        EXPECT_EQ(pattern, expected);
    }

    platform::TestWorld world;
    std::shared_ptr<platform::ScriptedSerialDevice> port;
};

TEST_F(Terminal, OpensAt9600AndClosesOnEsc)
{
    world.keys().push(esc);
    EXPECT_EQ(run(), "");
    EXPECT_EQ(port->dcb.BaudRate, 9600u);
    EXPECT_EQ(world.calls_of("CreateFileA")[0].name, "\\\\.\\COM5");
    EXPECT_EQ(world.calls_of("CloseHandle").size(), 1u);
    EXPECT_EQ(port->written, "");
}

TEST_F(Terminal, MissingPortEndsTheProcessAfterTheStartLine)
{
    world.remove_device("\\\\.\\COM5");
    EXPECT_EQ(platform::run_to_exit([] { run_terminal(5); }), 1);
    EXPECT_EQ(world.console_text(), start_line + cp932("COM5ポートが存在しないか、既に使用中です\n"));
}

// Every byte value through the display filter, with the flush after each
// byte printed as itself. The ESC key waits until all of them are shown.
TEST_F(Terminal, DisplayFilterOverAllByteValues)
{
    std::string received;
    std::string shown;
    std::vector<size_t> flushes;
    for (int c = 0; c < 256; c++) {
        received.push_back((char)c);
        if (c == 13) {
            shown += "\n";
        } else if ((c >= 8 && c <= 12) || c >= 32) {
            shown.push_back((char)c);
            flushes.push_back(start_line.size() + shown.size());
        }
    }
    port->receive(received);
    world.keys().push(esc);
    EXPECT_EQ(run(), shown);
    EXPECT_EQ(world.output().flush_offsets, flushes);
}

struct Shown {
    const char* received;
    const char* shown;
};
void PrintTo(const Shown& s, std::ostream* out) { *out << ::testing::PrintToString(std::string(s.received)); }

class TerminalShows : public Terminal, public ::testing::WithParamInterface<Shown> {};

TEST_P(TerminalShows, ReceivedBytes)
{
    port->receive(GetParam().received);
    world.keys().push(esc);
    EXPECT_EQ(run(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Sequences, TerminalShows,
                         ::testing::Values(Shown{"AB\r\n", "AB\n\n"}, Shown{"\n", "\n"}, Shown{"\r", "\n"},
                                           Shown{"\a", ""}, Shown{"\x1b[2J", "[2J"}, Shown{"a\tb", "a\tb"},
                                           Shown{"\x7f", "\x7f"}, Shown{"\x82\xa0", "\x82\xa0"}));

// Keys typed in bursts 100 ms apart, so that a burst is not mistaken for keys
// pressed while the line before it is being sent.
struct Typed {
    const char* what;
    std::vector<std::string> bursts;
    std::string shown;
    std::string sent;
};
void PrintTo(const Typed& t, std::ostream* out) { *out << t.what; }

class TerminalTyping : public Terminal, public ::testing::WithParamInterface<Typed> {};

TEST_P(TerminalTyping, EchoesAndSends)
{
    auto at = 0ms;
    for (const std::string& burst : GetParam().bursts) {
        world.keys().push(burst, at);
        at += 100ms;
    }
    EXPECT_EQ(run(), GetParam().shown) << GetParam().what;
    EXPECT_EQ(port->written, GetParam().sent) << GetParam().what;
    EXPECT_EQ(world.calls_of("CloseHandle").size(), 1u);
    expect_each_byte_written_alone_with_rts();
}

const std::string x79(79, 'x');
const std::string x78(78, 'x');
const std::string x77(77, 'x');
const std::string end = "\x1b";
const std::string nihon = "\x93\xfa";  // 日
const std::string erase1 = "\b \b";
const std::string erase2 = "\b\b  \b\b";

INSTANTIATE_TEST_SUITE_P(
    Lines, TerminalTyping,
    ::testing::Values(
        Typed{"a line", {"abc\r", end}, "abc\r\n", "abc\r"},
        Typed{"backspace", {"ab\bc\r", end}, "ab\b \bc\r\n", "ac\r"},
        Typed{"backspace at the start erases nothing", {"\b\bx\r", end}, "x\r\n", "x\r"},
        Typed{"backspace back to the start", {"ab\b\b\bc\r", end}, "ab\b \b\b \bc\r\n", "c\r"},
        Typed{"Enter alone", {"\r", end}, "\r\n", "\r"},
        Typed{"ESC first ends at once", {"\x1b" "abc\r"}, "", ""},
        Typed{"ESC after typed bytes sends nothing of them", {"ab\x1b"}, "ab", ""},
        Typed{"two lines", {"a\r", "b\r", end}, "a\r\nb\r\n", "a\rb\r"},
        Typed{"ESC during the send: the rest is cut, the CR still goes, the terminal goes on",
              {"abcde\r\x1b", "f\r", end}, "abcde\r\nf\r\n", "a\rf\r"},
        Typed{"ESC during the send is used up: the keys after it make the next line",
              {"abcde\r\x1b" "f\r", end}, "abcde\r\nf\r\n", "a\rf\r"},
        Typed{"a key during the send starts the next line", {"abc\rq", "\r", end}, "abc\r\nq\r\n",
              "abc\rq\r"},
        Typed{"three pasted lines arrive as three lines", {"line1\rline2\rline3\r", end},
              "line1\r\nline2\r\nline3\r\n", "line1\rline2\rline3\r"},
        Typed{"Up, Left and F1 inside a line leave it as typed without them",
              {std::string("a\xE0" "Hb\xE0" "Kc\0;d\r", 11), end}, "abcd\r\n", "abcd\r"},
        Typed{"a cursor key pasted during a send is left out of the next line",
              {std::string("a\rb\xE0" "Hc\r", 7), end}, "a\r\nbc\r\n", "a\rbc\r"},
        Typed{"keys after 79 bytes are dropped until Enter", {std::string(85, 'x') + "\r", end}, x79 + "\r\n",
              x79 + "\r"},
        Typed{"backspace makes room again", {x79 + "\byz\r", end}, x79 + "\b \by\r\n",
              std::string(78, 'x') + "y\r"},
        Typed{"a lone NUL (no code after it) is dropped alone", {std::string("a\0", 2), "b\r", end}, "ab\r\n",
              "ab\r"},
        Typed{"a lead byte whose second byte is not there takes no later key", {"a\x93", "\r", end},
              "a\x93\r\n", "a\x93\r"},
        Typed{"a double-byte character with one place left is dropped whole", {x78 + nihon + "\r", end},
              x78 + "\r\n", x78 + "\r"},
        Typed{"a double-byte character with two places left fits", {x77 + nihon + "\r", end},
              x77 + nihon + "\r\n", x77 + nihon + "\r"}));

// Backspace takes back the whole last character: both bytes and both
// columns of a double-byte one (日本 BS 語 sends 日語), one of a half-width
// katakana or ASCII byte.
INSTANTIATE_TEST_SUITE_P(
    DoubleByteBackspace, TerminalTyping,
    ::testing::Values(
        Typed{"over a kanji", {nihon + "\x96\x7b\b\x8c\xea\r", end},
              nihon + "\x96\x7b" + erase2 + "\x8c\xea\r\n", nihon + "\x8c\xea\r"},
        Typed{"over a kanji, then an ASCII byte", {"a" + nihon + "\b\bb\r", end},
              "a" + nihon + erase2 + erase1 + "b\r\n", "b\r"},
        Typed{"over a kanji whose second byte is a backslash", {"x\x83\x5c\b\r", end},
              "x\x83\x5c" + erase2 + "\r\n", "x\r"},
        Typed{"over a half-width katakana", {"\x93\xfa\xb6\b\r", end},
              "\x93\xfa\xb6" + erase1 + "\r\n", "\x93\xfa\r"}));

// Kanji whose lead byte is 0xE0, as a Windows console gives them: kept
// unless the second byte is also the code of a cursor or function key
// (E0 9F is both 燹 and Alt+End); Up (E0 48) is left out as before.
INSTANTIATE_TEST_SUITE_P(
    LeadByteE0, TerminalTyping,
    ::testing::Values(
        Typed{"漾 (E0 40) is kept", {"\xE0\x40\r", end}, "\xE0\x40\r\n", "\xE0\x40\r"},
        Typed{"E0 FC is kept", {"a\xE0\xFC\r", end}, "a\xE0\xFC\r\n", "a\xE0\xFC\r"},
        Typed{"E0 9F (燹 or Alt+End) and E0 48 (Up) are left out", {"a\xE0\x9F\xE0\x48" "b\r", end},
              "ab\r\n", "ab\r"},
        Typed{"E0 and a byte no character has is a key, left out", {"a\xE0\x20" "b\r", end}, "ab\r\n",
              "ab\r"}));

// The Linux build's console marks the lead byte 0xE0 of a typed character:
// such a kanji is kept whatever its second byte. The keys are those its
// decoder gives for 燹, E0 48 and 漾, then Enter.
static_assert(platform::typed_character_mark == typed_character_mark);

TEST_F(Terminal, LeadByteE0MarkedAsACharacterIsKept)
{
    for (int key : platform::decode_terminal_keys("\xE0\x9F\xE0\x48\xE0\x40\r", false).keys)
        world.keys().push(key);
    world.keys().push(esc, 100ms);
    EXPECT_EQ(run(), "\xE0\x9F\xE0\x48\xE0\x40\r\n");
    EXPECT_EQ(port->written, "\xE0\x9F\xE0\x48\xE0\x40\r");
}

// The console's end (_getch -1) ends the terminal as ESC does, at the
// editor: a line being sent goes out whole first, and the keys kept before
// the end make their lines.
TEST_F(Terminal, TheConsolesEndEndsTheTerminal)
{
    world.keys().push("abc\rd");
    world.keys().push(console_ended);
    EXPECT_EQ(run(), "abc\r\nd");
    EXPECT_EQ(port->written, "abc\r");
    EXPECT_EQ(world.calls_of("CloseHandle").size(), 1u);
}

TEST_F(Terminal, TheConsolesEndDuringASendEndsAfterIt)
{
    world.keys().push("abc\r");
    world.keys().push("de\r", 1ms);
    world.keys().push(console_ended, 1ms);
    EXPECT_EQ(run(), "abc\r\nde\r\n");
    EXPECT_EQ(port->written, "abc\rde\r");
}

// A paste far longer than the ring of kept keys, all of it waiting at the
// console while the first line is sent: every line arrives, in order, with
// its kanji whole and its cursor keys left out. The second paste fills the
// ring up to its last place just before a cursor key, whose two bytes must
// not be parted.
struct Paste {
    const char* what;
    std::string keys;
    std::string sent;
};
void PrintTo(const Paste& p, std::ostream* out) { *out << p.what; }

Paste paste_of_lines(int count)
{
    Paste paste{"120 lines of 54 keys", "", ""};
    for (int i = 0; i < count; i++) {
        char number[8];
        snprintf(number, sizeof number, "%04d", i);
        std::string text = std::string(number) + " " + nihon + "\x96\x7b line of pasted text to fill the ring quickly";
        paste.keys += text.substr(0, 10) + "\xE0H" + text.substr(10) + "\r";
        paste.sent += text + "\r";
    }
    return paste;
}

Paste paste_filling_the_ring()
{
    // The editor takes "a\r" itself; then 4095 keys fill the ring but one
    // place, and Up comes next.
    Paste paste{"a cursor key at the ring's last place", "a\r", "a\r"};
    for (int i = 0; i < 51; i++)
        paste.keys += x79 + "\r";
    paste.keys += std::string(14, 'x') + "\r" + "\xE0H" + "yz\r";
    paste.sent = paste.keys.substr(0, paste.keys.size() - 5) + "yz\r";
    return paste;
}

class TerminalPaste : public Terminal, public ::testing::WithParamInterface<Paste> {};

TEST_P(TerminalPaste, ArrivesWhole)
{
    world.record_calls = false;
    world.keys().push(GetParam().keys);
    world.keys().push(console_ended);
    run();
    EXPECT_EQ(port->written, GetParam().sent) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Pastes, TerminalPaste, ::testing::Values(paste_of_lines(120), paste_filling_the_ring()));

// Keys are compared on their low 8 bits: 0x11B is ESC, 0x108 BS.
TEST_F(Terminal, KeysCountByTheirLowByte)
{
    world.keys().push('a');
    world.keys().push('b');
    world.keys().push(0x108);
    world.keys().push('\r');
    world.keys().push(0x11B, 100ms);
    EXPECT_EQ(run(), "ab\b \b\r\n");
    EXPECT_EQ(port->written, "a\r");
}

// A byte that arrives while a line is typed is held and shown once the line
// has been sent.
TEST_F(Terminal, ReceivedByteWaitsWhileALineIsTyped)
{
    world.keys().push('a');
    port->receive("Z", 1ms);
    world.keys().push("b\r", 5ms);
    world.keys().push(esc, 10ms);
    EXPECT_EQ(run(), "ab\r\nZ");
    EXPECT_EQ(port->written, "ab\r");
}

// 4000 bytes at 9600 bps (one every 1.04 ms) into a driver queue of 1024
// bytes, while a line is held open for 8 s: the terminal drains the port
// into its own buffer, and shows every byte, in order, through the filter,
// once the line is sent; then what comes after them.
TEST_F(Terminal, BytesReceivedDuringALongEditAreAllShownInOrder)
{
    port->input_queue_bytes = 1024;
    std::string received;
    for (int i = 0; i < 4000; i++)
        received.push_back(i % 100 == 99 ? '\r' : (char)('!' + i % 90));
    const auto byte_time = 1'041'667ns;
    for (size_t i = 0; i < received.size(); i++)
        port->receive(received.substr(i, 1), 10ms + i * byte_time);
    port->receive("\x07" "after", 9s);
    world.keys().push('a');
    world.keys().push('\r', 8s);
    world.keys().push(esc, 10s);

    std::string shown = "a\r\n";
    for (char c : received)
        shown += c == '\r' ? "\n" : std::string(1, c);
    EXPECT_EQ(run(), shown + "after");
    EXPECT_EQ(port->lost, 0u);
    EXPECT_EQ(port->written, "a\r");
}

// Past the terminal's 1 MiB buffer the newest bytes are lost, and the
// console says so once; the first MiB is shown, in order.
TEST_F(Terminal, BytesPastTheBufferAreLostAndToldOnce)
{
    world.record_calls = false;
    const size_t bound = 1 << 20;
    std::string received(bound + 3000, 'x');
    for (size_t i = 0; i < received.size(); i += 64)
        received[i] = (char)('A' + i / 64 % 26);
    port->receive(received, 1ms);
    world.keys().push('a');
    world.keys().push('\r', 2s);
    // Taking the MiB off the port and showing it take some 30 s of emulated
    // time: ESC comes once all is shown, not during the send, which it would cut.
    world.keys().push(esc, 50s);

    const std::string lost = cp932("\n受信バッファが一杯になり、受信データの一部が失われました。\n");
    EXPECT_EQ(run(), "a" + lost + "\r\n" + received.substr(0, bound));
}

}  // namespace
