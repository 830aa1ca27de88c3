// A HID collection behind its interface path, as Windows' HID class driver
// shows it through hid.dll: HidD_GetAttributes, the feature report, and
// ReadFile/WriteFile of whole reports (start_read, start_write). A handle on
// any other device refuses the HidD_ calls with ERROR_INVALID_FUNCTION.
// Errors are Windows' own: ERROR_INVALID_USER_BUFFER for a buffer that is not
// the report's length, ERROR_INVALID_PARAMETER for a report id the device does
// not have, ERROR_DEVICE_NOT_CONNECTED once the device has left,
// ERROR_GEN_FAILURE when the device refuses (stalls) a request.
#pragma once

#include <hidsdi.h>

#include "device.h"

namespace platform {

// The HID interface class, {4D1E55B2-F16F-11CF-88CB-001111000030}: what
// HidD_GetHidGuid gives.
inline constexpr GUID hid_interface_class{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The caller's feature buffer as hid.dll checks it, for a device whose one
// feature report has id 0 and is feature_bytes long with its id:
// ERROR_SUCCESS, ERROR_INVALID_USER_BUFFER or ERROR_INVALID_PARAMETER.
inline DWORD check_feature_buffer(const uint8_t* report, DWORD length, DWORD feature_bytes)
{
    if (length != feature_bytes)
        return ERROR_INVALID_USER_BUFFER;
    if (report[0] != 0)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

class HidDevice : public Device {
public:
    // ERROR_SUCCESS and the attributes, or the error.
    virtual DWORD attributes(HIDD_ATTRIBUTES& attributes) = 0;
    // HidD_SetFeature / HidD_GetFeature with the caller's buffer (report id first).
    virtual DWORD set_feature(const uint8_t* report, DWORD length) = 0;
    virtual DWORD get_feature(uint8_t* report, DWORD length) = 0;
};

}  // namespace platform
