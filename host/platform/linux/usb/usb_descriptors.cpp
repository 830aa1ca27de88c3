#include "usb_descriptors.h"

namespace linux_usb {

namespace {
constexpr std::uint8_t type_configuration = 0x02;
constexpr std::uint8_t type_interface = 0x04;
constexpr std::uint8_t type_endpoint = 0x05;
}  // namespace

std::vector<UsbEndpoint> first_configuration_endpoints(const std::vector<std::uint8_t>& d)
{
    std::vector<UsbEndpoint> endpoints;
    int configurations = 0;
    bool in_alternate_0 = false;
    std::uint8_t interface = 0;
    for (std::size_t i = 0; i + 2 <= d.size() && d[i] >= 2 && i + d[i] <= d.size(); i += d[i]) {
        std::uint8_t length = d[i], type = d[i + 1];
        if (type == type_configuration && ++configurations > 1)
            break;
        if (type == type_interface && length >= 9) {
            interface = d[i + 2];
            in_alternate_0 = d[i + 3] == 0;
        } else if (type == type_endpoint && length >= 7 && configurations == 1 && in_alternate_0) {
            endpoints.push_back({interface, d[i + 2], d[i + 3], std::uint16_t(d[i + 4] | d[i + 5] << 8)});
        }
    }
    return endpoints;
}

}  // namespace linux_usb
