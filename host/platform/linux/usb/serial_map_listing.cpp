#include "serial_map_listing.h"

#include <algorithm>

namespace linux_usb {

SerialMapListing::SerialMapListing(platform::Registry& registry, platform::Nanoseconds grace)
    : registry_(registry), grace_(grace)
{
    registry_.create_key(HKEY_LOCAL_MACHINE, serial_map);
}

std::string SerialMapListing::device_name(const PortNumbering::Port& port)
{
    return "\\Device\\Tazlin" + std::to_string(port.index);
}

const std::vector<SerialMapListing::Listed>& SerialMapListing::update(const std::vector<FoundNode>& nodes,
                                                                      platform::Nanoseconds now)
{
    std::map<std::string, platform::Nanoseconds> seen;
    std::vector<Listed> listed;
    for (const FoundNode& node : nodes) {
        auto first = first_seen_.find(node.node);
        platform::Nanoseconds since = first == first_seen_.end() ? now : first->second;
        seen[node.node] = since;
        if (node.accessible || now - since >= grace_)
            listed.push_back({numbering_.port_for(node.place), node});
    }
    for (const Listed& old : listed_) {
        bool still = std::any_of(listed.begin(), listed.end(),
                                 [&](const Listed& l) { return l.port.index == old.port.index; });
        if (!still)
            registry_.remove_value(HKEY_LOCAL_MACHINE, serial_map, device_name(old.port));
    }
    for (const Listed& l : listed)
        registry_.set_string(HKEY_LOCAL_MACHINE, serial_map, device_name(l.port),
                             "COM" + std::to_string(l.port.com_number));
    first_seen_ = std::move(seen);
    listed_ = std::move(listed);
    return listed_;
}

}  // namespace linux_usb
