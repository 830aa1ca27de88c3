// COM numbers for bridges, stable while the program runs.
//
// A board is known by its place (where it is plugged, FoundNode::place): a
// board unplugged and plugged into the same place again gets its number
// back, as Windows keeps a device's COM number, and so does a board that
// renumerates there after its firmware download. Each new place gets the
// next device index k (\Device\Tazlin<k>) and COM number first_com + k; the
// numbers of places gone are not given to others.
#pragma once

#include <map>
#include <string>

namespace linux_usb {

class PortNumbering {
public:
    struct Port {
        int index;       // k of \Device\Tazlin<k>
        int com_number;  // n of COM<n>
    };

    explicit PortNumbering(int first_com = 3) : first_com_(first_com) {}
    // The port of place, made when place is new.
    Port port_for(const std::string& place);

private:
    int first_com_;
    std::map<std::string, Port> ports_;
};

}  // namespace linux_usb
