#include "hid_scan.h"

#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}
#include <stdlib.h>
#include <string.h>

static bool is_bridge(const char* path)
{
    HANDLE device = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (device == INVALID_HANDLE_VALUE)
        return false;
    HIDD_ATTRIBUTES attributes;
    attributes.Size = sizeof attributes;
    bool bridge = HidD_GetAttributes(device, &attributes) && attributes.VendorID == hid_bridge_vendor_id &&
                  attributes.ProductID == hid_bridge_product_id;
    CloseHandle(device);
    return bridge;
}

// The path of interface index of set into path, when it fits: 0, else -1.
static int interface_path(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface_data, char* path, int capacity)
{
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailA(set, interface_data, NULL, 0, &needed, NULL);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return -1;
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_A*)malloc(needed);
    if (detail == NULL)
        return -1;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    int result = -1;
    if (SetupDiGetDeviceInterfaceDetailA(set, interface_data, detail, needed, NULL, NULL) &&
        strlen(detail->DevicePath) < (size_t)capacity) {
        strcpy(path, detail->DevicePath);
        result = 0;
    }
    free(detail);
    return result;
}

int hid_find_bridge(char* path, int capacity)
{
    GUID hid_class;
    HidD_GetHidGuid(&hid_class);
    HDEVINFO set = SetupDiGetClassDevsA(&hid_class, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return -1;
    int found = -1;
    for (DWORD index = 0; found != 0; index++) {
        SP_DEVICE_INTERFACE_DATA interface_data;
        interface_data.cbSize = sizeof interface_data;
        if (!SetupDiEnumDeviceInterfaces(set, NULL, &hid_class, index, &interface_data))
            break;
        if (interface_path(set, &interface_data, path, capacity) == 0 && is_bridge(path))
            found = 0;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}
