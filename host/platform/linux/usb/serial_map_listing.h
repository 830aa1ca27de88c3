// Keeps the registry's serial-port map in step with the bridges' hidraw
// nodes, as the HID virtual-COM-port driver does on Windows: one REG_SZ value
// \Device\Tazlin<k> = COM<n> for each node found, numbered by PortNumbering;
// the values of nodes gone are taken away, and come back with the same
// number when the board does.
//
// A node the user may not open yet is listed only once it has been seen for
// `grace`: udev grants the rule's access a moment after the node appears, and
// a port listed in that moment would fail to open. Listed after the grace,
// a node that still refuses says why when it is opened.
#pragma once

#include "port_numbering.h"
#include "sysfs_discovery.h"
#include "registry_model.h"
#include "platform_types.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace linux_usb {

class SerialMapListing {
public:
    static constexpr const char* serial_map = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    static constexpr std::chrono::milliseconds default_grace{1500};

    struct Listed {
        PortNumbering::Port port;
        FoundNode node;
    };

    explicit SerialMapListing(platform::Registry& registry,
                              platform::Nanoseconds grace = default_grace);
    // Take one scan's hidraw nodes, made at time now; the ports listed after it.
    const std::vector<Listed>& update(const std::vector<FoundNode>& nodes, platform::Nanoseconds now);
    const std::vector<Listed>& listed() const { return listed_; }
    // "\Device\Tazlin<k>".
    static std::string device_name(const PortNumbering::Port& port);

private:
    platform::Registry& registry_;
    platform::Nanoseconds grace_;
    PortNumbering numbering_;
    std::map<std::string, platform::Nanoseconds> first_seen_;  // by node path
    std::vector<Listed> listed_;
};

}  // namespace linux_usb
