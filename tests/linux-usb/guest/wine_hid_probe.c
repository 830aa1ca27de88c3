/* A Windows program of the Wine check's own: finds the bridge through
 * SetupAPI over the HID interface class and hid.dll, as a program on a
 * Windows without vendor drivers must, sets 9600 bps 8N1 with the feature
 * report, sends one line in an OUT report and reads it back from the
 * loopback plug in IN reports (overlapped ReadFile). It proves Wine's HID
 * stack in the guest before the terminal has a HID path of its own.
 * Prints "probe: ..." lines; exit status 0 when every step worked. */
#include <windows.h>
#include <setupapi.h>
#include <hidsdi.h>
#include <stdio.h>
#include <string.h>

#define BRIDGE_VENDOR 0x04B4
#define BRIDGE_PRODUCT 0x5502
#define REPORT_BYTES 65 /* report id 0, then the bridge's 64 bytes */
#define FEATURE_BYTES 6 /* report id 0, then the 5-byte speed report */

static HANDLE open_bridge(char* path, size_t size)
{
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsA(&hid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    HANDLE found = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA entry = {0};
    entry.cbSize = sizeof entry;
    for (DWORD i = 0; found == INVALID_HANDLE_VALUE && SetupDiEnumDeviceInterfaces(set, NULL, &hid, i, &entry);
         i++) {
        char buffer[1024];
        SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_A*)buffer;
        detail->cbSize = sizeof *detail;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &entry, detail, sizeof buffer, NULL, NULL))
            continue;
        HANDLE h = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        HIDD_ATTRIBUTES attributes = {0};
        attributes.Size = sizeof attributes;
        if (HidD_GetAttributes(h, &attributes) && attributes.VendorID == BRIDGE_VENDOR &&
            attributes.ProductID == BRIDGE_PRODUCT) {
            snprintf(path, size, "%s", detail->DevicePath);
            found = h;
        } else {
            CloseHandle(h);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

/* One overlapped transfer to its end, or FALSE after `ms`. */
static BOOL finish(HANDLE h, OVERLAPPED* o, BOOL started, DWORD* done, DWORD ms)
{
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    if (WaitForSingleObject(o->hEvent, ms) != WAIT_OBJECT_0) {
        CancelIo(h);
        return FALSE;
    }
    return GetOverlappedResult(h, o, done, FALSE);
}

int main(void)
{
    char path[1024];
    HANDLE h = open_bridge(path, sizeof path);
    if (h == INVALID_HANDLE_VALUE) {
        printf("probe: FAIL: no HID device %04X:%04X\n", BRIDGE_VENDOR, BRIDGE_PRODUCT);
        return 1;
    }
    printf("probe: bridge %04X:%04X at %s\n", BRIDGE_VENDOR, BRIDGE_PRODUCT, path);

    BYTE speed[FEATURE_BYTES] = {0, 0x80, 0x25, 0x00, 0x00, 0x03}; /* 9600, 8N1 */
    BYTE read_back[FEATURE_BYTES] = {0};
    if (!HidD_SetFeature(h, speed, sizeof speed) || !HidD_GetFeature(h, read_back, sizeof read_back) ||
        memcmp(speed, read_back, sizeof speed)) {
        printf("probe: FAIL: the feature report was not set (error %lu)\n", GetLastError());
        return 1;
    }
    printf("probe: speed 9600 bps set and read back\n");

    static const char line[] = "hello through winebus and the bridge\r\n";
    const DWORD length = sizeof line - 1;
    OVERLAPPED o = {0};
    o.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    BYTE out[REPORT_BYTES] = {0, 0, (BYTE)length};
    memcpy(out + 3, line, length);
    DWORD done = 0;
    if (!finish(h, &o, WriteFile(h, out, sizeof out, NULL, &o), &done, 5000) || done != sizeof out) {
        printf("probe: FAIL: the OUT report was not written (error %lu)\n", GetLastError());
        return 1;
    }
    char back[256];
    DWORD got = 0;
    for (int reports = 0; got < length && reports < 200; reports++) {
        BYTE in[REPORT_BYTES];
        ResetEvent(o.hEvent);
        if (!finish(h, &o, ReadFile(h, in, sizeof in, NULL, &o), &done, 5000) || done != sizeof in) {
            printf("probe: FAIL: no IN report (error %lu)\n", GetLastError());
            return 1;
        }
        DWORD count = in[2] <= 62 ? in[2] : 62;
        if (got + count > sizeof back)
            break;
        memcpy(back + got, in + 3, count);
        got += count;
    }
    if (got != length || memcmp(back, line, length)) {
        printf("probe: FAIL: %lu bytes came back, not the line sent\n", got);
        return 1;
    }
    printf("probe: %lu bytes out in an OUT report and back from the loopback plug in IN reports\n", length);
    CloseHandle(o.hEvent);
    CloseHandle(h);
    return 0;
}
