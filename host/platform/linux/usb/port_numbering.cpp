#include "port_numbering.h"

namespace linux_usb {

PortNumbering::Port PortNumbering::port_for(const std::string& place)
{
    auto known = ports_.find(place);
    if (known != ports_.end())
        return known->second;
    int index = (int)ports_.size();
    Port port{index, first_com_ + index};
    ports_.emplace(place, port);
    return port;
}

}  // namespace linux_usb
