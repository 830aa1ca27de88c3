// The C entry points of our setupapi.h, hidsdi.h and winusb.h, and the
// overlapped-I/O calls of windows.h: each forwards to the process's World.
#include <windows.h>
#include <hidsdi.h>
#include <setupapi.h>
#include <winusb.h>

#include "world.h"
#include "hid_device.h"

using platform::world;

extern "C" {

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    return world().get_overlapped_result(file, overlapped, transferred, wait);
}

BOOL WINAPI CancelIo(HANDLE file)
{
    return world().cancel_io(file);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR)
{
    return world().create_event();
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* class_guid, PCSTR enumerator, HWND, DWORD flags)
{
    return world().setup_get_class_devs(class_guid, enumerator, flags);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    return world().setup_destroy_list(set);
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device)
{
    return world().setup_enum_device_info(set, index, device);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interface_class,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA interface_data)
{
    return world().setup_enum_interfaces(set, device, interface_class, index, interface_data);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interface_data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detail_size,
                                             PDWORD required_size, PSP_DEVINFO_DATA device)
{
    return world().setup_interface_detail(set, interface_data, detail, detail_size, required_size, device);
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property, PDWORD type,
                                              PBYTE buffer, DWORD buffer_size, PDWORD required_size)
{
    return world().setup_registry_property(set, device, property, type, buffer, buffer_size, required_size);
}

HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD scope, DWORD profile, DWORD key_type,
                                 REGSAM access)
{
    return world().setup_open_device_key(set, device, scope, profile, key_type, access);
}

void WINAPI HidD_GetHidGuid(LPGUID hid_guid)
{
    *hid_guid = platform::hid_interface_class;
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes)
{
    return world().hid_get_attributes(device, attributes);
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE device, PVOID report, ULONG report_length)
{
    return world().hid_set_feature(device, report, report_length);
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE device, PVOID report, ULONG report_length)
{
    return world().hid_get_feature(device, report, report_length);
}

BOOL WINAPI WinUsb_Initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE interface_handle)
{
    return world().winusb_initialize(device, interface_handle);
}

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE interface_handle)
{
    return world().winusb_free(interface_handle);
}

BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE interface_handle, WINUSB_SETUP_PACKET setup,
                                   PUCHAR buffer, ULONG buffer_length, PULONG transferred, LPOVERLAPPED overlapped)
{
    return world().winusb_control_transfer(interface_handle, setup, buffer, buffer_length, transferred, overlapped);
}

}  // extern "C"
