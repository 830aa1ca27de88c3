#include "sim/usb/configuration_parser.h"
#include "sim/usb/usb_protocol.h"

#include <cstdio>

namespace sim::usb {

namespace {

template <typename... Args>
std::string format(const char* pattern, Args... args)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

const char* plural(unsigned n) { return n == 1 ? "" : "s"; }

} // namespace

ParsedConfiguration parse_configuration(const std::vector<std::uint8_t>& block, unsigned index)
{
    ParsedConfiguration p;
    if (block.size() < 9 || block[1] != descriptor_configuration || block[0] < 9) {
        p.warnings.push_back(format("invalid descriptor for config index %u: type = 0x%X, length = %u", index,
                                    block.size() > 1 ? block[1] : 0u, block.empty() ? 0u : block[0]));
        return p;
    }
    p.ok = true;
    p.value = block[5];
    const unsigned config = p.value;
    const std::size_t total = std::size_t(block[2] | block[3] << 8);
    if (block.size() < total)
        p.warnings.push_back(format("config index %u descriptor too short (expected %zu, got %zu)", index, total,
                                    block.size()));
    const std::size_t size = std::min(total, block.size());

    unsigned interfaces = 0;
    int interface = -1, alt = 0;
    bool interface_is_hid = false;
    std::size_t i = block[0];
    while (i + 2 <= size) {
        const std::uint8_t length = block[i], type = block[i + 1];
        if (length < 2 || i + length > size) {
            p.warnings.push_back(format("config %u has an invalid descriptor of length %u, skipping remainder of the config",
                                        config, unsigned(length)));
            break;
        }
        if (type == descriptor_interface) {
            if (length < 9) {
                p.warnings.push_back(format("config %u has an invalid interface descriptor of length %u, skipping",
                                            config, unsigned(length)));
            } else {
                interface = block[i + 2];
                alt = block[i + 3];
                interface_is_hid = block[i + 5] == class_hid;
                if (alt == 0) ++interfaces;
            }
        } else if (type == descriptor_endpoint) {
            if (length < 7) {
                p.warnings.push_back(format("config %u interface %d altsetting %d has an invalid endpoint descriptor "
                                            "of length %u, skipping", config, interface, alt, unsigned(length)));
            } else if (interface >= 0 && alt == 0) {
                p.endpoints.push_back({block[i + 2], block[i + 3], std::uint16_t(block[i + 4] | block[i + 5] << 8),
                                       block[i + 6]});
            }
        } else if (type == descriptor_hid) {
            if (length >= 9 && interface_is_hid)
                p.hid_interfaces.push_back({std::uint8_t(interface), std::uint16_t(block[i + 7] | block[i + 8] << 8)});
        } else if (type == descriptor_device || type == descriptor_configuration) {
            p.warnings.push_back(format("config %u contains an unexpected descriptor of type 0x%X, skipping", config,
                                        unsigned(type)));
        }
        i += length;
    }
    const unsigned declared = block[4];
    if (interfaces != declared)
        p.warnings.push_back(format("config %u has %u interface%s, different from the descriptor's value: %u", config,
                                    interfaces, plural(interfaces), declared));
    return p;
}

} // namespace sim::usb
