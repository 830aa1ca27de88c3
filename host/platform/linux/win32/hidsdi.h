// The subset of <hidsdi.h> the host uses, for its Linux build: the HID
// interface class and the calls of hid.dll on a handle opened on a HID
// collection's interface path. Windows' SDK header declares them without
// extern "C", so C++ sources include it inside extern "C" { }; this one
// declares them so itself, which the same sources also accept.
#pragma once

#include <windows.h>

typedef struct _HIDD_ATTRIBUTES {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;

#ifdef __cplusplus
extern "C" {
#endif
void WINAPI HidD_GetHidGuid(LPGUID hid_guid);
BOOLEAN WINAPI HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
BOOLEAN WINAPI HidD_SetFeature(HANDLE device, PVOID report, ULONG report_length);
BOOLEAN WINAPI HidD_GetFeature(HANDLE device, PVOID report, ULONG report_length);
#ifdef __cplusplus
}
#endif
