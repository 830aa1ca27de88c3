// scan_serial_ports over registry fixtures of the serial-port map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_world.h"
#include "serial/port_scan.h"

namespace {

const char* const serialcomm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct Value {
    std::string name;
    std::string text;
    DWORD type = REG_SZ;
};

struct ScanCase {
    const char* what;
    std::vector<Value> values;
    int expected;
};
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.what; }

class PortScan : public ::testing::TestWithParam<ScanCase> {
protected:
    void list(const std::vector<Value>& values)
    {
        world.registry().create_key(HKEY_LOCAL_MACHINE, serialcomm);
        for (const Value& value : values)
            world.registry().set_string(HKEY_LOCAL_MACHINE, serialcomm, value.name, value.text, value.type);
    }
    platform::TestWorld world;
};

TEST_P(PortScan, GivesTheBitmaskOfTheListedPorts)
{
    list(GetParam().values);
    EXPECT_EQ(scan_serial_ports(), GetParam().expected) << GetParam().what;
    EXPECT_EQ(world.calls_of("RegCloseKey").size(), 1u);
    EXPECT_EQ(world.console_text(), "");
}

const std::string long_name(255, 'n');
const std::string longest_name = "\\Device\\Tazlin" + std::string(254 - 14, 'n');

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PortScan,
    ::testing::Values(
        ScanCase{"empty key", {}, 0},
        ScanCase{"bridge beside ordinary", {{"\\Device\\Serial0", "COM1"}, {"\\Device\\Tazlin0", "COM5"}}, 32},
        ScanCase{"ordinary only", {{"\\Device\\Serial0", "COM1"}, {"\\Device\\Serial1", "COM2"}}, -6},
        ScanCase{"two bridge ports", {{"\\Device\\Tazlin0", "COM4"}, {"\\Device\\Tazlin1", "COM9"}}, 0x210},
        ScanCase{"bridge hides ordinary",
                 {{"\\Device\\Serial0", "COM1"}, {"\\Device\\Tazlin0", "COM7"}, {"\\Device\\Serial1", "COM2"}},
                 1 << 7},
        ScanCase{"COM0", {{"\\Device\\Tazlin0", "COM0"}}, 1},
        ScanCase{"COM07", {{"\\Device\\Tazlin0", "COM07"}}, 1 << 7},
        ScanCase{"COM30", {{"\\Device\\Tazlin0", "COM30"}}, 1 << 30},
        ScanCase{"COM31", {{"\\Device\\Tazlin0", "COM31"}}, 0},
        ScanCase{"COM99", {{"\\Device\\Tazlin0", "COM99"}}, 0},
        ScanCase{"COM123", {{"\\Device\\Tazlin0", "COM123"}}, 0},
        ScanCase{"COMX", {{"\\Device\\Tazlin0", "COMX"}}, 0},
        ScanCase{"COM alone", {{"\\Device\\Tazlin0", "COM"}}, 0},
        ScanCase{"ordinary COM31 not counted", {{"\\Device\\Serial0", "COM31"}}, 0},
        ScanCase{"prefix alone decides", {{"\\Device\\TazlinPort", "COM3"}}, 8},
        ScanCase{"name case matters", {{"\\device\\tazlin0", "COM3"}}, 0},
        ScanCase{"data case matters", {{"\\Device\\Tazlin0", "com3"}}, 0},
        ScanCase{"other prefix", {{"\\Device\\Modem0", "COM3"}}, 0},
        ScanCase{"REG_EXPAND_SZ", {{"\\Device\\Tazlin0", "COM3", REG_EXPAND_SZ}}, 0},
        ScanCase{"REG_EXPAND_SZ passed over",
                 {{"\\Device\\Tazlin0", "COM3", REG_EXPAND_SZ}, {"\\Device\\Serial0", "COM2"}}, -4},
        ScanCase{"a name too long for the buffer ends the enumeration",
                 {{"\\Device\\Tazlin0", "COM2"}, {long_name, "COM1"}, {"\\Device\\Tazlin1", "COM3"}}, 4},
        ScanCase{"the longest name that fits", {{longest_name, "COM3"}}, 8},
        ScanCase{"a text too long for the buffer counts nothing, the enumeration goes on",
                 {{"\\Device\\Tazlin0", "COM3" + std::string(251, '0')}, {"\\Device\\Tazlin1", "COM4"}}, 16},
        ScanCase{"the longest text that fits", {{"\\Device\\Tazlin0", "COM5" + std::string(250, ' ')}}, 32}));

TEST(PortScanKey, MissingKeyGivesZeroAndReadsNothing)
{
    platform::TestWorld world;
    EXPECT_EQ(scan_serial_ports(), 0);
    EXPECT_EQ(world.calls_of("RegEnumValueA").size(), 0u);
    EXPECT_EQ(world.calls_of("RegCloseKey").size(), 0u);
}

// A standard user may read the map but not write it: asking for all access
// is refused there, and the scan must still find the bridge.
TEST(PortScanKey, StandardUserFindsTheBridgeWithReadAccess)
{
    platform::TestWorld world;
    world.registry().user = platform::Registry::User::standard;
    world.list_bridge_port(0, 5);
    HKEY refused = NULL;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM\\", 0, KEY_ALL_ACCESS, &refused),
              ERROR_ACCESS_DENIED);
    world.clear_calls();

    EXPECT_EQ(scan_serial_ports(), 32);

    auto opens = world.calls_of("RegOpenKeyExA");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, "HARDWARE\\DEVICEMAP\\SERIALCOMM\\");
    EXPECT_EQ(opens[0].args, (std::vector<uint64_t>{(uint64_t)(uintptr_t)HKEY_LOCAL_MACHINE, 0, KEY_READ}));
    EXPECT_EQ(world.calls_of("RegCloseKey").size(), 1u);
}

// Each value is read for its name and type, and a string value a second time
// for its text, with the buffers' full capacities each time.
TEST(PortScanKey, ReadsEachValueWithFullCapacities)
{
    platform::TestWorld world;
    world.registry().set_string(HKEY_LOCAL_MACHINE, serialcomm, "\\Device\\Tazlin0", "COM3", REG_EXPAND_SZ);
    world.list_bridge_port(1, 4);
    EXPECT_EQ(scan_serial_ports(), 16);

    std::vector<std::vector<uint64_t>> reads;
    for (const platform::Call& call : world.calls_of("RegEnumValueA"))
        reads.push_back({call.args[0], call.args[1], call.args[3]});  // index, name capacity, data given
    EXPECT_EQ(reads, (std::vector<std::vector<uint64_t>>{{0, 255, 0}, {1, 255, 0}, {1, 255, 1}, {2, 255, 0}}));
    EXPECT_EQ(world.calls_of("RegEnumValueA")[2].args[2], 255u);  // data capacity
}

// A text stored without its zero byte must not take digits left in the
// buffer by the value read before it.
TEST(PortScanKey, TextWithoutZeroIsNotExtendedByAnEarlierValue)
{
    platform::TestWorld world;
    world.registry().set_string(HKEY_LOCAL_MACHINE, serialcomm, "\\Device\\Tazlin0", "COM123");
    world.registry().set_value(HKEY_LOCAL_MACHINE, serialcomm, {"\\Device\\Tazlin1", REG_SZ, {'C', 'O', 'M', '1'}});
    EXPECT_EQ(scan_serial_ports(), 2);
}

}  // namespace
