// The present devices as SetupAPI lists them: each with its instance id
// ("USB\VID_0547&PID_2131\5&2a3b&0&1"), its hardware ids, the enumerator that
// found it ("USB", "HID") and its device interfaces (class and path; the
// path is a name a device stands behind, machine.h). A device's registry key
// (SetupDiOpenDevRegKey, DIREG_DEV) is HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Enum\<instance id>\Device Parameters" of the
// machine's registry model.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ListedDevice {
    struct Interface {
        GUID interface_class;
        std::string path;
    };
    std::string instance_id;
    std::vector<std::string> hardware_ids;
    std::string enumerator;
    std::vector<Interface> interfaces;
};

// The key SetupDiOpenDevRegKey opens for a device (under HKEY_LOCAL_MACHINE).
std::string device_parameters_key(const std::string& instance_id);
bool same_guid(const GUID& a, const GUID& b);
// A device's hardware ids as Windows forms them, most specific first:
// BUS\VID_vvvv&PID_pppp&REV_rrrr, then BUS\VID_vvvv&PID_pppp.
std::vector<std::string> hardware_ids(const char* bus, unsigned vendor, unsigned product, unsigned revision);
// BUS\VID_vvvv&PID_pppp alone.
std::string hardware_id(const char* bus, unsigned vendor, unsigned product);

}  // namespace platform
