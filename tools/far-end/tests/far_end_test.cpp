// The far-end options and the device script: what a script means, what is
// said about a bad one, and what is told when the device meets a byte its
// script did not expect.
#include "far_end_option.h"
#include "script_report.h"

#include "sim/core/scheduler.h"
#include "sim/line/line_uart.h"
#include "sim/line/wire.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(DeviceScript, StepsCommentsAndAnEmptyExpected)
{
    auto steps = far_end::parse_device_script("# a greeting first\n"
                                              "=> hello\\r\\n\n"
                                              "\n"
                                              "  ping\\r  =>  pong\\r\\n\n"
                                              "\\x41\\\\ => \\t\r\n");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].line, 2);
    EXPECT_EQ(steps[0].expected, Bytes{});
    EXPECT_EQ(steps[0].answer, bytes("hello\r\n"));
    EXPECT_EQ(steps[1].line, 4);
    EXPECT_EQ(steps[1].expected, bytes("ping\r"));
    EXPECT_EQ(steps[1].answer, bytes("pong\r\n"));
    EXPECT_EQ(steps[2].expected, bytes("A\\"));
    EXPECT_EQ(steps[2].answer, bytes("\t"));
}

TEST(DeviceScript, NamesWhatIsWrongOnWhichLine)
{
    struct Case {
        const char* text;
        const char* said;
    } cases[] = {
        {"ok => fine\nno arrow here\n", "script line 2: no \"=>\" (a step is \"EXPECTED => ANSWER\")"},
        {"\\xZZ => a\n", "script line 1: bad escape \\xZZ (\\xHH needs two hex digits)"},
        {"a => \\x4\n", "script line 1: bad escape \\x4 (\\xHH needs two hex digits)"},
        {"\n\\q => a\n", "script line 2: unknown escape \\q"},
        {"a => b\\\n", "script line 1: a lone \\ at the end of a side"},
    };
    for (const Case& c : cases) {
        try {
            far_end::parse_device_script(c.text);
            ADD_FAILURE() << c.text << ": taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.said) << c.text;
        }
    }
}

TEST(FarEndOption, RefusesWhatCannotBeAScript)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("far_end_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    far_end::FarEndChoice choice;
    struct Case {
        std::string option, value, said;
    } cases[] = {
        {"--far-end", "script:" + dir.string(), dir.string() + " is a directory, not a script"},
        {"--far-end", "script:" + (dir / "none").string(), "cannot read the script " + (dir / "none").string()},
        {"--far-end", "serial", "unknown far end serial"},
        {"--far-end-speed", "", "bad speed "},
        {"--far-end-speed", "96OO", "bad speed 96OO"},
    };
    for (const Case& c : cases) {
        try {
            far_end::take_far_end_option(c.option, c.value, choice);
            ADD_FAILURE() << c.value << ": taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.said);
        }
    }
    std::ofstream(dir / "script") << "# only a comment\n";
    far_end::take_far_end_option("--far-end", "script:" + (dir / "script").string(), choice);
    EXPECT_EQ(choice.kind, drivers::EmulatedSystem::FarEnd::scripted);
    EXPECT_TRUE(choice.script.empty());
    std::filesystem::remove_all(dir);
}

// A device on a line of its own, fed bytes by a second UART at its speed.
TEST(ScriptReport, TellsTheFirstUnexpectedByteOnceWithItsLine)
{
    sim::Scheduler scheduler;
    sim::Wire to_device(scheduler), from_device(scheduler);
    sim::ScriptedDevice device(scheduler, to_device, from_device, 9600);
    auto steps = far_end::parse_device_script("# greeting\n=> hi\nping\\r => pong\n\nAT\\r => OK\n");
    for (const auto& step : steps)
        device.expect(step.expected, step.answer);
    far_end::ScriptReport report(steps);
    EXPECT_EQ(report.update(device), std::nullopt);

    sim::LineUart sender(scheduler, to_device, from_device, 9600, [](std::uint8_t, bool) {});
    sender.send(bytes("ping\rAT\n"));
    for (sim::Ticks end = sim::ticks_per_ms * 20; scheduler.next_event_time() <= end;) {
        scheduler.advance_to(scheduler.next_event_time());
        scheduler.run_due();
    }
    std::optional<std::string> told = report.update(device);
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, "script line 5: expected 0x0D ('\\r'), byte 3 of its EXPECTED, got 0x0A ('\\n'); the scripted "
                     "device answers nothing more for the rest of the run");
    EXPECT_EQ(report.update(device), std::nullopt);
}

}  // namespace
