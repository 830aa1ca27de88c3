// hid.dll's HidD_ calls and winusb.dll's calls on the World's handles: each
// reaches the device only when it is of the right kind (hid_device.h,
// winusb_device.h), and fails with the device's error otherwise.
#include "world.h"
#include "world_on_handle.h"
#include "hid_device.h"
#include "winusb_device.h"

namespace platform {

namespace {

// The HidD_ frame: on a HID device run action(device) -> error code.
template <typename Action>
bool on_hid(DWORD& last_error, Device& device, Action action)
{
    auto* hid = dynamic_cast<HidDevice*>(&device);
    DWORD error = hid ? action(*hid) : (DWORD)ERROR_INVALID_FUNCTION;
    if (error != ERROR_SUCCESS)
        last_error = error;
    return error == ERROR_SUCCESS;
}

}  // namespace

BOOLEAN World::hid_get_attributes(HANDLE handle, PHIDD_ATTRIBUTES attributes)
{
    return on_handle("HidD_GetAttributes", handle, {}, {}, [&](Open& open, Call&) {
        return on_hid(last_error_, *open.device, [&](HidDevice& hid) {
            if (!attributes)
                return (DWORD)ERROR_INVALID_PARAMETER;
            HIDD_ATTRIBUTES found{};
            DWORD error = hid.attributes(found);
            if (error == ERROR_SUCCESS) {
                found.Size = sizeof(HIDD_ATTRIBUTES);
                *attributes = found;
            }
            return error;
        });
    });
}

// HidD_SetFeature: args = length; data = the report given.
BOOLEAN World::hid_set_feature(HANDLE handle, PVOID report, ULONG length)
{
    return on_handle("HidD_SetFeature", handle, {length}, bytes_of(report, length), [&](Open& open, Call&) {
        return on_hid(last_error_, *open.device, [&](HidDevice& hid) {
            return report ? hid.set_feature(static_cast<const uint8_t*>(report), length)
                          : (DWORD)ERROR_INVALID_USER_BUFFER;
        });
    });
}

// HidD_GetFeature: args = length; data = the report read.
BOOLEAN World::hid_get_feature(HANDLE handle, PVOID report, ULONG length)
{
    return on_handle("HidD_GetFeature", handle, {length}, {}, [&](Open& open, Call& call) {
        bool ok = on_hid(last_error_, *open.device, [&](HidDevice& hid) {
            return report ? hid.get_feature(static_cast<uint8_t*>(report), length) : (DWORD)ERROR_INVALID_USER_BUFFER;
        });
        if (ok)
            call.data = bytes_of(report, length);
        return ok;
    });
}

// WinUsb_Initialize: the device must be WinUSB's and the file opened for
// overlapped I/O, as WinUSB requires.
BOOL World::winusb_initialize(HANDLE handle, PWINUSB_INTERFACE_HANDLE interface_handle)
{
    return on_handle("WinUsb_Initialize", handle, {}, {}, [&](Open& open, Call&) {
        if (!dynamic_cast<WinUsbDevice*>(open.device.get())) {
            last_error_ = ERROR_INVALID_FUNCTION;
            return false;
        }
        if (!interface_handle || !(open.flags & FILE_FLAG_OVERLAPPED)) {
            last_error_ = ERROR_INVALID_PARAMETER;
            return false;
        }
        uintptr_t id = next_handle_++;
        winusb_handles_[id] = (uintptr_t)handle;
        *interface_handle = (WINUSB_INTERFACE_HANDLE)id;
        return true;
    });
}

BOOL World::winusb_free(WINUSB_INTERFACE_HANDLE interface_handle)
{
    enter();
    Call& call = record("WinUsb_Free", "", {});
    bool freed = winusb_handles_.erase((uintptr_t)interface_handle) != 0;
    return finish_call(call, freed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

// WinUsb_ControlTransfer: args = request type, request, value, index,
// length, bytes moved; data = what went out, or what came in.
BOOL World::winusb_control_transfer(WINUSB_INTERFACE_HANDLE interface_handle, WINUSB_SETUP_PACKET setup,
                                    PUCHAR buffer, ULONG buffer_length, PULONG transferred,
                                    LPOVERLAPPED overlapped)
{
    bool out = !(setup.RequestType & 0x80);
    auto winusb = winusb_handles_.find((uintptr_t)interface_handle);
    HANDLE file = winusb == winusb_handles_.end() ? INVALID_HANDLE_VALUE : (HANDLE)winusb->second;
    DWORD moved = 0;
    BOOL ok = on_handle("WinUsb_ControlTransfer", file,
                        {setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length, 0},
                        out ? bytes_of(buffer, setup.Length) : Bytes{}, [&](Open& open, Call& call) {
                            DWORD error = ERROR_SUCCESS;
                            if (overlapped)
                                error = ERROR_NOT_SUPPORTED;  // this program's transfers are synchronous
                            else if (setup.Length > buffer_length || (setup.Length && !buffer))
                                error = ERROR_INVALID_PARAMETER;
                            else
                                error = static_cast<WinUsbDevice&>(*open.device).control_transfer(setup, buffer,
                                                                                                  moved);
                            if (!call.args.empty()) {
                                call.args[5] = moved;
                                if (!out)
                                    call.data = bytes_of(buffer, moved);
                            }
                            if (error != ERROR_SUCCESS)
                                last_error_ = error;
                            return error == ERROR_SUCCESS;
                        });
    if (transferred)
        *transferred = moved;
    return ok;
}

}  // namespace platform
