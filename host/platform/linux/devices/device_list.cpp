// The names SetupAPI's list gives: a device's registry key, and GUIDs compared.
#include "device_list.h"

#include <cstdio>
#include <cstring>

namespace platform {

std::string device_parameters_key(const std::string& instance_id)
{
    return "SYSTEM\\CurrentControlSet\\Enum\\" + instance_id + "\\Device Parameters";
}

bool same_guid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace {

std::string hex4(unsigned value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

}  // namespace

std::string hardware_id(const char* bus, unsigned vendor, unsigned product)
{
    return std::string(bus) + "\\VID_" + hex4(vendor) + "&PID_" + hex4(product);
}

std::vector<std::string> hardware_ids(const char* bus, unsigned vendor, unsigned product, unsigned revision)
{
    std::string id = hardware_id(bus, vendor, product);
    return {id + "&REV_" + hex4(revision), id};
}

}  // namespace platform
