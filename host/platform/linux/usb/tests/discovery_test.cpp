// Discovery of the boards' nodes through sysfs, on fixture trees: the
// boards among other devices, numbering that outlives an unplugging, and a
// node the user may not open.
#include "console_charset.h"
#include "node_open.h"
#include "serial_map_listing.h"
#include "sysfs_discovery.h"
#include "sysfs_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using linux_usb::FoundNode;
using linux_usb::SerialMapListing;
using linux_usb::testing::SysfsFixture;
using namespace std::chrono_literals;

constexpr usb_ids::Identity keyboard{0x046D, 0xC31C};

// The serial-port map as "name=data" lines.
std::string serial_map(const platform::Registry& registry)
{
    std::string text;
    if (const auto* values = registry.values(HKEY_LOCAL_MACHINE, SerialMapListing::serial_map))
        for (const auto& value : *values)
            text += value.name + "=" + std::string((const char*)value.data.data()) + "\n";
    return text;
}

TEST(SysfsDiscovery, FindsEachIdentityAmongOtherDevices)
{
    SysfsFixture tree;
    std::string keyboard_node = tree.plug_hidraw(1, "hidraw0", keyboard);
    tree.plug_usb_device(1, keyboard, 2);
    std::string blank_node = tree.plug_usb_device(2, usb_ids::blank_board, 5);
    tree.plug_usb_device(3, usb_ids::bridge, 7);
    std::string bridge_node = tree.plug_hidraw(3, "hidraw1", usb_ids::bridge);
    // A bridge seen by sysfs whose node udev has not made yet.
    tree.plug_usb_device(4, usb_ids::bridge, 9);
    tree.plug_usb_device(5, usb_ids::blank_board, 11, /*without_node=*/true);

    auto blanks = linux_usb::find_usb_devices(tree.root(), usb_ids::blank_board);
    ASSERT_EQ(blanks.size(), 1u);
    EXPECT_EQ(blanks[0].sysfs_name, "1-2");
    EXPECT_EQ(blanks[0].node, blank_node);
    EXPECT_EQ(blanks[0].node, tree.root() + "/dev/bus/usb/001/005");
    EXPECT_TRUE(blanks[0].accessible);

    auto bridges = linux_usb::find_hidraw_nodes(tree.root(), usb_ids::bridge);
    ASSERT_EQ(bridges.size(), 1u);
    EXPECT_EQ(bridges[0].sysfs_name, "hidraw1");
    EXPECT_EQ(bridges[0].node, bridge_node);
    EXPECT_EQ(bridges[0].place, "usb-0000:00:14.0-3/input0");

    auto keyboards = linux_usb::find_hidraw_nodes(tree.root(), keyboard);
    ASSERT_EQ(keyboards.size(), 1u);
    EXPECT_EQ(keyboards[0].node, keyboard_node);
    EXPECT_TRUE(linux_usb::find_hidraw_nodes(tree.root() + "/nothing", usb_ids::bridge).empty());
}

TEST(SysfsDiscovery, ReadsHidIdsAndUeventValues)
{
    struct Case {
        const char* hid_id;
        bool ok;
        unsigned bus, vendor, product;
    } cases[] = {
        {"0003:000004B4:00005502", true, 3, 0x04B4, 0x5502},
        {"0005:0000046D:0000B01A", true, 5, 0x046D, 0xB01A},  // a Bluetooth device
        {"0003:000004B4", false, 0, 0, 0},
        {"0003:000004B4:00005502x", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        unsigned bus = 0, vendor = 0, product = 0;
        EXPECT_EQ(linux_usb::parse_hid_id(c.hid_id, bus, vendor, product), c.ok) << c.hid_id;
        if (c.ok) {
            EXPECT_EQ(std::vector<unsigned>({bus, vendor, product}), std::vector<unsigned>({c.bus, c.vendor, c.product}));
        }
    }
    std::string uevent = "MAJOR=241\nDEVNAME=hidraw3\nDEVNAMES=x\n";
    EXPECT_EQ(linux_usb::uevent_value(uevent, "DEVNAME"), "hidraw3");
    EXPECT_EQ(linux_usb::uevent_value(uevent, "MINOR"), "");
}

TEST(SerialMapListing, ListsBridgesAndKeepsTheirNumbersAcrossAnUnplugging)
{
    SysfsFixture tree;
    platform::Registry registry;
    SerialMapListing listing(registry);
    auto scan = [&](platform::Nanoseconds now) {
        listing.update(linux_usb::find_hidraw_nodes(tree.root(), usb_ids::bridge), now);
        return serial_map(registry);
    };
    EXPECT_EQ(scan(0s), "");
    tree.plug_hidraw(1, "hidraw0", keyboard);
    tree.plug_hidraw(3, "hidraw1", usb_ids::bridge);
    EXPECT_EQ(scan(1s), "\\Device\\Tazlin0=COM3\n");
    tree.plug_hidraw(4, "hidraw2", usb_ids::bridge);
    EXPECT_EQ(scan(2s), "\\Device\\Tazlin0=COM3\n\\Device\\Tazlin1=COM4\n");
    // Unplugged between two scans: its value goes, the other stays.
    tree.unplug(3);
    EXPECT_EQ(scan(3s), "\\Device\\Tazlin1=COM4\n");
    EXPECT_EQ(listing.listed().size(), 1u);
    EXPECT_EQ(listing.listed()[0].node.sysfs_name, "hidraw2");
    // Back in the same place under another node: its old number. A new
    // place gets a new one.
    tree.plug_hidraw(3, "hidraw5", usb_ids::bridge);
    tree.plug_hidraw(6, "hidraw6", usb_ids::bridge);
    EXPECT_EQ(scan(4s), "\\Device\\Tazlin1=COM4\n\\Device\\Tazlin0=COM3\n\\Device\\Tazlin2=COM5\n");
}

// Runs body as a user without rights on the fixture's nodes: root's rights
// would open anything, so a root test drops to nobody in the forked child.
void as_unprivileged_user()
{
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
        std::fprintf(stderr, "cannot drop to nobody\n");
        std::_Exit(3);
    }
}

TEST(SerialMapListingDeathTest, ANodeWithoutAccessIsListedAfterTheGraceAndSaysWhyItCannotOpen)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SysfsFixture tree;
    std::string node = tree.plug_hidraw(3, "hidraw1", usb_ids::bridge);
    chmod(node.c_str(), 0);
    EXPECT_EXIT(
        {
            as_unprivileged_user();
            platform::Registry registry;
            SerialMapListing listing(registry, 1500ms);
            auto nodes = linux_usb::find_hidraw_nodes(tree.root(), usb_ids::bridge);
            bool seen_without_access = nodes.size() == 1 && !nodes[0].accessible;
            // udev may still be granting access: not listed at first sight.
            bool held_back = listing.update(nodes, 10s).empty() && listing.update(nodes, 11s).empty();
            bool listed_after_grace = listing.update(nodes, 11500ms).size() == 1 &&
                                      serial_map(registry) == "\\Device\\Tazlin0=COM3\n";
            linux_usb::OpenedNode opened = linux_usb::open_node(node, 02);
            bool refused = opened.fd < 0 && opened.problem == linux_usb::NodeProblem::no_permission;
            std::fputs(platform::Recoder("UTF-8", "CP932").convert(linux_usb::host_permission_message(node)).c_str(), stderr);
            std::_Exit(seen_without_access && held_back && listed_after_grace && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "hidraw1を開く権限がありません。udevの規則udev/60-tazlin.rulesが/etc/udev/rules.d/にあるか");
}

TEST(NodeOpen, NamesTheProblemOfEachRefusal)
{
    struct Case {
        int error;
        linux_usb::NodeProblem problem;
    } cases[] = {
        {0, linux_usb::NodeProblem::none},
        {ENOENT, linux_usb::NodeProblem::missing},
        {ENODEV, linux_usb::NodeProblem::missing},
        {ENXIO, linux_usb::NodeProblem::missing},
        {EACCES, linux_usb::NodeProblem::no_permission},
        {EPERM, linux_usb::NodeProblem::no_permission},
        {EBUSY, linux_usb::NodeProblem::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linux_usb::problem_of(c.error), c.problem) << c.error;
    linux_usb::OpenedNode gone = linux_usb::open_node("/tmp/no-such-tazlin-node", 02);
    EXPECT_EQ(gone.fd, -1);
    EXPECT_EQ(gone.problem, linux_usb::NodeProblem::missing);
}

}  // namespace
