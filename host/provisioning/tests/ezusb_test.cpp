// The ezusb_ layer against a scripted board on the EZ-USB driver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scripted_ezusb.h"

namespace {

using platform::Bytes;
using platform::Call;
using platform::TestWorld;
using test::ScriptedEzusb;
using test::string_descriptor;

// A board behind \\.\ezusb-0, opened into handle.
class Ezusb : public ::testing::Test {
protected:
    Ezusb() : board(std::make_shared<ScriptedEzusb>("Cypress", "EZ-USB"))
    {
        world.add_device("\\\\.\\ezusb-0", board);
        EXPECT_EQ(ezusb_open(0, &handle), 0);
        world.clear_calls();
    }
    Call only_request()
    {
        auto calls = world.calls_of("DeviceIoControl");
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? Call{} : calls[0];
    }
    TestWorld world;
    std::shared_ptr<ScriptedEzusb> board;
    HANDLE handle = NULL;
};

TEST(EzusbOpen, NamesTheDeviceByIndex)
{
    for (int index : {0, 12}) {
        TestWorld world;
        std::string name = "\\\\.\\ezusb-" + std::to_string(index);
        world.add_device(name, std::make_shared<ScriptedEzusb>("Cypress", "EZ-USB"));
        HANDLE handle = NULL;
        EXPECT_EQ(ezusb_open(index, &handle), 0);
        auto opens = world.calls_of("CreateFileA");
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].name, name);
        EXPECT_EQ(opens[0].args, (std::vector<uint64_t>{GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, 0}));
        EXPECT_EQ((int64_t)(intptr_t)handle, opens[0].result);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);

        EXPECT_EQ(ezusb_close(&handle), 0);
        EXPECT_EQ(world.calls_of("CloseHandle").at(0).args[0], (uint64_t)(uintptr_t)handle);
    }
}

TEST(EzusbOpen, FailureLeavesTheInvalidHandle)
{
    TestWorld world;
    HANDLE handle = NULL;
    EXPECT_EQ(ezusb_open(0, &handle), -1);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ezusb_close(&handle), 0);
    EXPECT_EQ(world.console_text(), "");
}

// Halt and run write CPUCS (0x7F92) through request 0xA0 with a 10-byte record.
TEST_F(Ezusb, HaltAndRunWriteCpucs)
{
    struct Case {
        int (*function)(HANDLE*);
        uint8_t data;
        const char* failure_line;
    };
    for (Case c : {Case{ezusb_halt_8051, 1, "i8051 halt err.\n"}, Case{ezusb_run_8051, 0, "i8051 run err.\n"}}) {
        world.clear_calls();
        board->fails = nullptr;
        EXPECT_EQ(c.function(&handle), 0);
        Call request = only_request();
        EXPECT_EQ(request.args, (std::vector<uint64_t>{0x00222014, 10, 0, 0}));
        request.data[1] = 0;  // padding
        EXPECT_EQ(request.data, (Bytes{0xA0, 0, 0x92, 0x7F, 0, 0, 1, 0, 0, c.data}));
        EXPECT_EQ(world.console_text(), "");

        board->fails = [](DWORD, const uint8_t*, DWORD) { return true; };
        EXPECT_EQ(c.function(&handle), -1);
        EXPECT_EQ(world.console_text(), c.failure_line);
        world.output().text.clear();
    }
}

TEST_F(Ezusb, DownloadPassesTheWholeBlockInOneRequest)
{
    Bytes block(4096);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (uint8_t)(i * 7);
    EXPECT_EQ(ezusb_download(&handle, block.data(), (int)block.size()), 0);
    Call request = only_request();
    EXPECT_EQ(request.args, (std::vector<uint64_t>{0x0022201C, 4096, 0, 0}));
    EXPECT_EQ(request.data, block);

    board->fails = [](DWORD, const uint8_t*, DWORD) { return true; };
    EXPECT_EQ(ezusb_download(&handle, block.data(), (int)block.size()), -1);
    EXPECT_EQ(world.console_text(), "usb dwnload err.\n");
}

TEST_F(Ezusb, ResetPipeSendsThePipeNumber)
{
    EXPECT_EQ(ezusb_reset_pipe(&handle, 0x01020304), 0);
    Call request = only_request();
    EXPECT_EQ(request.args, (std::vector<uint64_t>{0x00222035, 4, 0, 0}));
    EXPECT_EQ(request.data, (Bytes{4, 3, 2, 1}));
    board->fails = [](DWORD, const uint8_t*, DWORD) { return true; };
    EXPECT_EQ(ezusb_reset_pipe(&handle, 1), -1);
    EXPECT_EQ(world.console_text(), "");
}

TEST_F(Ezusb, StringRequestCarriesIndexAndLanguage)
{
    board->strings[2] = string_descriptor(u"XXXX");
    char text[128];
    EXPECT_EQ(ezusb_get_string(&handle, 0x302, text), 0);
    EXPECT_STREQ(text, "XXXX");
    Call request = only_request();
    EXPECT_EQ(request.args, (std::vector<uint64_t>{0x00222044, 4, 130, 10}));
    request.data[1] = 0;  // padding
    EXPECT_EQ(request.data, (Bytes{2, 0, 0x1B, 0x00}));
}

TEST_F(Ezusb, FailedStringRequestLeavesTheTextAlone)
{
    char text[8] = "before";
    EXPECT_EQ(ezusb_get_string(&handle, 9, text), -1);
    EXPECT_STREQ(text, "before");
    EXPECT_EQ(world.console_text(), "");
}

// A reply as the device sends it: the length byte, type 3, then units.
Bytes reply(uint8_t length_byte, const std::u16string& units)
{
    Bytes bytes = string_descriptor(units);
    bytes[0] = length_byte;
    return bytes;
}

struct Conversion {
    const char* what;
    Bytes reply;
    std::string text;
};
void PrintTo(const Conversion& c, std::ostream* out) { *out << c.what; }

class EzusbString : public Ezusb, public ::testing::WithParamInterface<Conversion> {};

TEST_P(EzusbString, ConvertsTheReplyWithinItsArea)
{
    board->strings[1] = GetParam().reply;
    char text[128];
    memset(text, 'z', sizeof text);
    EXPECT_EQ(ezusb_get_string(&handle, 1, text), 0);
    EXPECT_EQ(std::string(text), GetParam().text) << GetParam().what;
    EXPECT_EQ(text[GetParam().text.size() + 1], 'z') << "written past the terminating zero";
}

const std::u16string units64(64, u'a');
const std::u16string units80(80, u'b');

INSTANTIATE_TEST_SUITE_P(
    Replies, EzusbString,
    ::testing::Values(
        Conversion{"Cypress", string_descriptor(u"Cypress"), "Cypress"},
        Conversion{"length 0", reply(0, u"Cypress"), ""},
        Conversion{"length 1", reply(1, u"Cypress"), ""},
        Conversion{"length 2", reply(2, u"Cypress"), ""},
        Conversion{"length 3", reply(3, u"Cypress"), ""},
        Conversion{"length 4", reply(4, u"Cypress"), "C"},
        Conversion{"odd length 17", reply(17, u"Cypress!"), "Cypress"},
        Conversion{"high byte dropped", string_descriptor(u"A\u3042B"), "ABB"},
        Conversion{"64 characters fill the area", string_descriptor(units64), std::string(64, 'a')},
        Conversion{"length 131", reply(131, units64), std::string(64, 'a')},
        Conversion{"length 132 is cut at the area", reply(132, units80), std::string(64, 'b')},
        Conversion{"length 255 is cut at the area", reply(255, units80), std::string(64, 'b')},
        // The driver delivered fewer bytes than the length byte claims: the
        // rest of the area holds nothing the device sent.
        Conversion{"cut at what the driver delivered", Bytes{16, 3, 'C', 0, 'y', 0, 'p', 0}, "Cyp"}));

struct Chunks {
    int length;
    std::vector<uint64_t> chunks;
};
void PrintTo(const Chunks& c, std::ostream* out) { *out << c.length << " bytes"; }

class EzusbBulkWrite : public Ezusb, public ::testing::WithParamInterface<Chunks> {};

TEST_P(EzusbBulkWrite, CutsIntoChunksOf32768)
{
    int length = GetParam().length;
    Bytes data(length > 0 ? length : 0);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i / 32768 + 1);
    EXPECT_EQ(ezusb_bulk_write(&handle, 2, data.data(), length), 0);

    std::vector<uint64_t> chunks;
    for (const Call& call : world.calls_of("DeviceIoControl")) {
        EXPECT_EQ(call.args[0], 0x00222051u);
        EXPECT_EQ(call.data, (Bytes{2, 0, 0, 0}));
        chunks.push_back(call.args[2]);
    }
    EXPECT_EQ(chunks, GetParam().chunks);
    Bytes sent;
    for (const Bytes& chunk : board->bulk_writes)
        sent.insert(sent.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(sent, data);
}

INSTANTIATE_TEST_SUITE_P(Lengths, EzusbBulkWrite,
                         ::testing::Values(Chunks{65537, {32768, 32768, 1}}, Chunks{32768, {32768}},
                                           Chunks{32769, {32768, 1}}, Chunks{1, {1}}, Chunks{0, {}},
                                           Chunks{-1, {}}, Chunks{-40000, {}}));

TEST_F(Ezusb, BulkWriteStopsAtTheFirstFailure)
{
    int calls = 0;
    board->fails = [&](DWORD, const uint8_t*, DWORD) { return ++calls == 2; };
    Bytes data(100000);
    EXPECT_EQ(ezusb_bulk_write(&handle, 2, data.data(), (int)data.size()), -1);
    EXPECT_EQ(world.calls_of("DeviceIoControl").size(), 2u);
}

// A short first chunk: the second still fills from offset 32768, and the
// result adds up what was reported.
TEST_F(Ezusb, BulkReadTotalsTheReportedCounts)
{
    board->read_reports = {100, 7232};
    Bytes buffer(40000, 0);
    EXPECT_EQ(ezusb_bulk_read(&handle, 6, buffer.data(), (int)buffer.size()), 7332);
    std::vector<uint64_t> chunks;
    for (const Call& call : world.calls_of("DeviceIoControl")) {
        EXPECT_EQ(call.args[0], 0x0022204Eu);
        EXPECT_EQ(call.data, (Bytes{6, 0, 0, 0}));
        chunks.push_back(call.args[2]);
    }
    EXPECT_EQ(chunks, (std::vector<uint64_t>{32768, 7232}));
    EXPECT_EQ(buffer[32767], 1);
    EXPECT_EQ(buffer[32768], 2);
    EXPECT_EQ(buffer[39999], 2);

    EXPECT_EQ(ezusb_bulk_read(&handle, 6, buffer.data(), 0), 0);
    EXPECT_EQ(ezusb_bulk_read(&handle, 6, buffer.data(), -5), 0);
    EXPECT_EQ(world.calls_of("DeviceIoControl").size(), 2u);
}

TEST_F(Ezusb, BulkReadFailureKeepsEarlierChunks)
{
    int calls = 0;
    board->fails = [&](DWORD, const uint8_t*, DWORD) { return ++calls == 2; };
    Bytes buffer(40000, 0);
    EXPECT_EQ(ezusb_bulk_read(&handle, 6, buffer.data(), (int)buffer.size()), -1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[32768], 0);
    EXPECT_EQ(world.console_text(), "");
}

}  // namespace
