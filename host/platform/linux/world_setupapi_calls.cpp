// SetupAPI over the World's list of present devices: a set is a snapshot
// taken by SetupDiGetClassDevsA, walked by index, and each structure the
// caller passes must carry its own size in cbSize, as on Windows.
#include "world.h"

#include <algorithm>
#include <cstring>

namespace platform {

void World::list_device(ListedDevice device)
{
    unlist_device(device.instance_id);
    listed_.push_back(std::move(device));
}

void World::unlist_device(const std::string& instance_id)
{
    std::erase_if(listed_, [&](const ListedDevice& d) { return ascii_lower(d.instance_id) == ascii_lower(instance_id); });
}

World::DeviceSet* World::find_set(HDEVINFO set)
{
    auto found = device_sets_.find((uintptr_t)set);
    if (found == device_sets_.end()) {
        last_error_ = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return &found->second;
}

// SetupDiGetClassDevsA: name = the enumerator; args = flags, whether a class
// was given. Only present devices are listed here: a set asked for without
// DIGCF_PRESENT would hold devices that are not there, which no caller of
// this program wants, so it is refused (ERROR_INVALID_FLAGS).
HDEVINFO World::setup_get_class_devs(const GUID* class_guid, PCSTR enumerator, DWORD flags)
{
    enter();
    Call& call = record("SetupDiGetClassDevsA", enumerator ? enumerator : "", {flags, class_guid != nullptr});
    auto fail = [&](DWORD error) {
        last_error_ = error;
        call.result = (int64_t)(intptr_t)INVALID_HANDLE_VALUE;
        return (HDEVINFO)INVALID_HANDLE_VALUE;
    };
    if (!(flags & DIGCF_PRESENT))
        return fail(ERROR_INVALID_FLAGS);
    DeviceSet set;
    if (flags & DIGCF_DEVICEINTERFACE) {
        if (!class_guid && !(flags & DIGCF_ALLCLASSES))
            return fail(ERROR_INVALID_PARAMETER);
        set.interfaces = true;
        if (class_guid)
            set.interface_class = *class_guid;
        for (const ListedDevice& device : listed_) {
            ListedDevice kept = device;
            std::erase_if(kept.interfaces, [&](const ListedDevice::Interface& i) {
                return class_guid && !same_guid(i.interface_class, *class_guid);
            });
            if (!kept.interfaces.empty())
                set.devices.push_back(std::move(kept));
        }
    } else {
        // Device setup classes are not modelled: a set of all classes only.
        if (!(flags & DIGCF_ALLCLASSES))
            return fail(ERROR_INVALID_PARAMETER);
        for (const ListedDevice& device : listed_)
            if (!enumerator || ascii_lower(device.enumerator) == ascii_lower(enumerator))
                set.devices.push_back(device);
    }
    uintptr_t id = next_handle_++;
    device_sets_[id] = std::move(set);
    call.result = (int64_t)id;
    return (HDEVINFO)id;
}

BOOL World::setup_destroy_list(HDEVINFO set)
{
    enter();
    Call& call = record("SetupDiDestroyDeviceInfoList", "", {});
    bool destroyed = device_sets_.erase((uintptr_t)set) != 0;
    return finish_call(call, destroyed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

// SetupDiEnumDeviceInfo: args = index. DevInst is the device's place in the set.
BOOL World::setup_enum_device_info(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA device)
{
    enter();
    Call& call = record("SetupDiEnumDeviceInfo", "", {index});
    auto finish = [&](DWORD error) { return finish_call(call, error); };
    DeviceSet* set = find_set(handle);
    if (!set)
        return finish(ERROR_INVALID_HANDLE);
    if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA))
        return finish(ERROR_INVALID_USER_BUFFER);
    if (index >= set->devices.size())
        return finish(ERROR_NO_MORE_ITEMS);
    device->ClassGuid = GUID{};
    device->DevInst = index + 1;
    device->Reserved = 0;
    return finish(ERROR_SUCCESS);
}

// SetupDiEnumDeviceInterfaces: args = index. Without a device the set's
// interfaces of the class are counted across its devices; Reserved keeps
// which device and which of its interfaces.
BOOL World::setup_enum_interfaces(HDEVINFO handle, PSP_DEVINFO_DATA device, const GUID* interface_class,
                                  DWORD index, PSP_DEVICE_INTERFACE_DATA interface_data)
{
    enter();
    Call& call = record("SetupDiEnumDeviceInterfaces", "", {index});
    auto finish = [&](DWORD error) { return finish_call(call, error); };
    DeviceSet* set = find_set(handle);
    if (!set)
        return finish(ERROR_INVALID_HANDLE);
    if (!interface_class)
        return finish(ERROR_INVALID_PARAMETER);
    if (!interface_data || interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return finish(ERROR_INVALID_USER_BUFFER);
    if (device && (device->cbSize != sizeof(SP_DEVINFO_DATA) || device->DevInst == 0 ||
                   device->DevInst > set->devices.size()))
        return finish(ERROR_INVALID_PARAMETER);
    DWORD seen = 0;
    for (size_t d = 0; d < set->devices.size(); d++) {
        if (device && d + 1 != device->DevInst)
            continue;
        const auto& interfaces = set->devices[d].interfaces;
        for (size_t i = 0; i < interfaces.size(); i++) {
            if (!same_guid(interfaces[i].interface_class, *interface_class))
                continue;
            if (seen++ != index)
                continue;
            interface_data->InterfaceClassGuid = *interface_class;
            interface_data->Flags = SPINT_ACTIVE;
            interface_data->Reserved = ((ULONG_PTR)(d + 1) << 16) | (ULONG_PTR)i;
            return finish(ERROR_SUCCESS);
        }
    }
    return finish(ERROR_NO_MORE_ITEMS);
}

// SetupDiGetDeviceInterfaceDetailA: args = detail size, required size.
// Asked with no buffer it fails with ERROR_INSUFFICIENT_BUFFER and the size.
BOOL World::setup_interface_detail(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA interface_data,
                                   PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detail_size,
                                   PDWORD required_size, PSP_DEVINFO_DATA device)
{
    enter();
    Call& call = record("SetupDiGetDeviceInterfaceDetailA", "", {detail_size, 0});
    auto finish = [&](DWORD error) { return finish_call(call, error); };
    DeviceSet* set = find_set(handle);
    if (!set)
        return finish(ERROR_INVALID_HANDLE);
    if (!interface_data || interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return finish(ERROR_INVALID_PARAMETER);
    size_t d = (interface_data->Reserved >> 16);
    size_t i = interface_data->Reserved & 0xFFFF;
    if (d == 0 || d > set->devices.size() || i >= set->devices[d - 1].interfaces.size())
        return finish(ERROR_INVALID_PARAMETER);
    const std::string& path = set->devices[d - 1].interfaces[i].path;
    DWORD needed = (DWORD)(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (required_size)
        *required_size = needed;
    if (!call.args.empty())
        call.args[1] = needed;
    if (!detail) {
        if (detail_size != 0)
            return finish(ERROR_INVALID_USER_BUFFER);
        return finish(ERROR_INSUFFICIENT_BUFFER);
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return finish(ERROR_INVALID_USER_BUFFER);
    if (detail_size < needed)
        return finish(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    if (device) {
        if (device->cbSize != sizeof(SP_DEVINFO_DATA))
            return finish(ERROR_INVALID_USER_BUFFER);
        device->ClassGuid = GUID{};
        device->DevInst = (DWORD)d;
        device->Reserved = 0;
    }
    return finish(ERROR_SUCCESS);
}

// SetupDiGetDeviceRegistryPropertyA: args = property, buffer size. The
// hardware ids are a REG_MULTI_SZ.
BOOL World::setup_registry_property(HDEVINFO handle, PSP_DEVINFO_DATA device, DWORD property, PDWORD type,
                                    PBYTE buffer, DWORD buffer_size, PDWORD required_size)
{
    enter();
    Call& call = record("SetupDiGetDeviceRegistryPropertyA", "", {property, buffer_size});
    auto finish = [&](DWORD error) { return finish_call(call, error); };
    DeviceSet* set = find_set(handle);
    if (!set)
        return finish(ERROR_INVALID_HANDLE);
    if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA) || device->DevInst == 0 ||
        device->DevInst > set->devices.size())
        return finish(ERROR_INVALID_PARAMETER);
    if (property != SPDRP_HARDWAREID)
        return finish(ERROR_INVALID_DATA);
    std::string multi;
    for (const std::string& id : set->devices[device->DevInst - 1].hardware_ids)
        multi += id + '\0';
    multi += '\0';
    if (required_size)
        *required_size = (DWORD)multi.size();
    if (type)
        *type = REG_MULTI_SZ;
    if (!buffer || buffer_size < multi.size())
        return finish(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, multi.data(), multi.size());
    return finish(ERROR_SUCCESS);
}

// SetupDiOpenDevRegKey: the device's hardware key (DIREG_DEV, global), opened
// with the user's rights like RegOpenKeyExA; INVALID_HANDLE_VALUE on failure.
HKEY World::setup_open_device_key(HDEVINFO handle, PSP_DEVINFO_DATA device, DWORD scope, DWORD, DWORD key_type,
                                  REGSAM access)
{
    DeviceSet* set = find_set(handle);
    if (!set || !device || device->cbSize != sizeof(SP_DEVINFO_DATA) || device->DevInst == 0 ||
        device->DevInst > set->devices.size() || scope != DICS_FLAG_GLOBAL || key_type != DIREG_DEV) {
        enter();
        record("SetupDiOpenDevRegKey", "", {scope, key_type}).result = (int64_t)(intptr_t)INVALID_HANDLE_VALUE;
        if (set)
            last_error_ = ERROR_INVALID_PARAMETER;
        return (HKEY)INVALID_HANDLE_VALUE;
    }
    HKEY key = nullptr;
    LONG status = reg_open_key(HKEY_LOCAL_MACHINE,
                               device_parameters_key(set->devices[device->DevInst - 1].instance_id).c_str(), 0,
                               access, &key);
    if (status != ERROR_SUCCESS) {
        last_error_ = (DWORD)status;
        return (HKEY)INVALID_HANDLE_VALUE;
    }
    return key;
}

}  // namespace platform
