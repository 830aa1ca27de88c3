// The names SetupAPI's list gives: a device's registry key, and GUIDs compared.
#include "device_list.h"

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

}  // namespace platform
