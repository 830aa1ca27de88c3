// The udev rule grants both of a board's nodes (the blank board's usbfs node,
// the bridge's hidraw node) to the user at the seat and to the group the
// access messages name, read-write, under the identities the system uses.
#include "node_open.h"
#include "sim/usb/usb_ids.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

TEST(UdevRule, GivesBothNodesToTheSeatAndToTheGroup)
{
    std::ifstream file(std::string(TAZLIN_SOURCE_DIR) + "/" + linux_usb::udev_rule_file);
    ASSERT_TRUE(file);
    std::vector<std::string> rules;
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] != '#')
            rules.push_back(line);
    struct Node {
        const char* subsystem;
        const char* attribute;  // the device's own (usb) or a parent's (hidraw)
        usb_ids::Identity identity;
    } nodes[] = {{"usb", "ATTR", usb_ids::blank_board}, {"hidraw", "ATTRS", usb_ids::bridge}};
    for (const Node& node : nodes) {
        std::string match = std::string("SUBSYSTEM==\"") + node.subsystem + "\"";
        std::string ids = std::string(node.attribute) + "{idVendor}==\"" + hex4(node.identity.vendor) + "\", " +
                          node.attribute + "{idProduct}==\"" + hex4(node.identity.product) + "\"";
        int found = 0;
        for (const std::string& rule : rules) {
            if (rule.rfind(match, 0) != 0 || rule.find(ids) == std::string::npos)
                continue;
            found++;
            EXPECT_NE(rule.find("MODE=\"0660\""), std::string::npos) << rule;
            EXPECT_NE(rule.find(std::string("GROUP=\"") + linux_usb::udev_group + "\""), std::string::npos) << rule;
            EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos) << rule;
        }
        EXPECT_EQ(found, 1) << node.subsystem;
    }
}

}  // namespace
