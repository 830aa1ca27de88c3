// run_terminal with scripted keys and received bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_texts.h"
#include "test_world.h"
#include "serial/terminal.h"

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
const std::string end = "\x1b";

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
        Typed{"ESC during the send: the rest is cut, the CR still goes, the terminal ends",
              {"abcde\r\x1b", "f\r", end}, "abcde\r\n", "a\r"},
        Typed{"a key during the send starts the next line", {"abc\rq", "\r", end}, "abc\r\nq\r\n",
              "abc\rq\r"},
        Typed{"three pasted lines arrive as three lines", {"line1\rline2\rline3\r", end},
              "line1\r\nline2\r\nline3\r\n", "line1\rline2\rline3\r"},
        Typed{"a piped line and ESC: the send is cut, then the terminal ends", {"abc\r\x1b"}, "abc\r\n", "a\r"},
        Typed{"Up, Left and F1 inside a line leave it as typed without them",
              {std::string("a\xE0" "Hb\xE0" "Kc\0;d\r", 11), end}, "abcd\r\n", "abcd\r"},
        Typed{"a cursor key pasted during a send is left out of the next line",
              {std::string("a\rb\xE0" "Hc\r", 7), end}, "a\r\nbc\r\n", "a\rbc\r"},
        Typed{"keys after 79 bytes are dropped until Enter", {std::string(85, 'x') + "\r", end}, x79 + "\r\n",
              x79 + "\r"},
        Typed{"backspace makes room again", {x79 + "\byz\r", end}, x79 + "\b \by\r\n",
              std::string(78, 'x') + "y\r"}));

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
    world.keys().push(esc, 3s);

    const std::string lost = cp932("\n受信バッファが一杯になり、受信データの一部が失われました。\n");
    EXPECT_EQ(run(), "a" + lost + "\r\n" + received.substr(0, bound));
}

}  // namespace
