// Control requests while the bridge carries data, on the real image under the
// strict emulated host: answers exactly as long as wLength asks, toggles
// back at DATA0 after a repeated SET_CONFIGURATION, and no received byte lost
// while endpoint 0 is served.
#include "bridge_fixture.h"

namespace bridge_test {
namespace {

using sim::usb::Result;
using sim::usb::SetupPacket;

class ControlWhileCarrying : public BridgeTest {};

TEST_F(ControlWhileCarrying, FixedLengthAnswersAreCutToWLength)
{
    set_speed(57600);
    struct Case { SetupPacket setup; std::size_t length; };
    const Case cases[] = {
        {{0xA1, 0x01, 0x0300, 0, 2}, 2},   // GET_REPORT of the 5-byte feature report
        {{0xA1, 0x01, 0x0300, 0, 5}, 5},
        {{0xA1, 0x01, 0x0300, 0, 64}, 5},
        {{0x80, 0x00, 0, 0, 1}, 1},        // GET_STATUS of the device, interface, endpoint
        {{0x81, 0x00, 0, 0, 1}, 1},
        {{0x82, 0x00, 0, 0x81, 1}, 1},
        {{0x80, 0x00, 0, 0, 2}, 2},
        {{0x80, 0x08, 0, 0, 1}, 1},        // GET_CONFIGURATION, GET_INTERFACE
        {{0x81, 0x0A, 0, 0, 1}, 1},
    };
    for (const Case& c : cases) {
        auto reply = world.host.control_sync(c.setup);
        EXPECT_EQ(reply.result, Result::ok) << int(c.setup.request) << " " << c.setup.length;
        EXPECT_EQ(reply.data.size(), c.length) << int(c.setup.request) << " " << c.setup.length;
    }
}

TEST_F(ControlWhileCarrying, ReportsFlowAfterARepeatedSetConfiguration)
{
    set_speed(57600);
    auto& far = attach_device(57600);
    world.client.start_receiving();
    // One report each way first, so that both toggles stand at DATA1.
    Bytes to_far = random_bytes(10, 3), to_board = random_bytes(10, 4);
    world.client.write(to_far);
    far.send(to_board);
    run_until_device_sent(20);
    ASSERT_EQ(world.client.read(), to_board);
    for (const SetupPacket& again : {SetupPacket{0x00, 0x09, 1, 0, 0}, SetupPacket{0x01, 0x0B, 0, 0, 0}}) {
        ASSERT_EQ(world.host.control_sync(again).result, Result::ok);
        Bytes out = random_bytes(20, again.request), in = random_bytes(20, again.request + 1u);
        std::size_t far_had = far.received_bytes().size();
        world.client.write(out);
        far.send(in);
        run_until_device_sent(20);
        EXPECT_EQ(world.client.read(), in) << int(again.request);
        Bytes all = far.received_bytes();
        Bytes got(all.begin() + long(far_had), all.end());
        EXPECT_EQ(got, out) << int(again.request);
    }
}

// Requests every 2 ms while the far end sends without pause: each request
// keeps the main loop from its passes, so only the looks at the UART inside
// the endpoint-0 waits keep a byte from being overrun.
TEST_F(ControlWhileCarrying, NoReceivedByteIsLostWhileRequestsAreServed)
{
    set_speed(57600);
    auto& far = attach_device(57600);
    world.client.start_receiving();
    Bytes sent = random_bytes(3000, 5);
    far.send(sent);
    const SetupPacket requests[] = {
        {0x80, 0x06, 0x0302, 0x0409, 255},  // string 2
        {0x81, 0x06, 0x2200, 0, 36 + 0x40}, // the report descriptor
        {0xA1, 0x01, 0x0300, 0, 5},          // GET_REPORT
    };
    std::size_t n = 0;
    bool failed = false;
    while (device->pending() > 0 && !failed) {
        bool done = false;
        world.host.control(requests[n++ % 3], {}, [&](Result r, const Bytes&) { done = true; failed = r != Result::ok; });
        world.run_ms(2);
        ASSERT_TRUE(world.run_until([&] { return done; }, sim::ticks_per_second));
        // SET_REPORT of the same speed now and then
        if (n % 4 == 0) set_speed(57600);
    }
    EXPECT_FALSE(failed);
    world.run_ms(30);
    EXPECT_EQ(serial().overruns(), 0u);
    EXPECT_EQ(world.client.read(), sent);
}

} // namespace
} // namespace bridge_test
