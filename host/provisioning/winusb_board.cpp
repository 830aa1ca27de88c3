#include "winusb_board.h"

#include <setupapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ezusb.h"
#include "ezusb_requests.h"
#include "load_firmware.h"

constexpr const char* blank_board_hardware_id = "USB\\VID_0547&PID_2131";
constexpr unsigned release_poll_ms = 50;  // how often a failed release looks for the board gone

// Whether a begins with the first n characters of b, in any case of ASCII.
static bool same_text(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? (char)(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? (char)(b[i] - 32) : b[i];
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
    return true;
}

// Whether the REG_MULTI_SZ list of hardware ids names the blank board (the
// id without revision, or one with it).
static bool names_blank_board(const char* ids, DWORD bytes)
{
    size_t id_length = strlen(blank_board_hardware_id);
    for (DWORD at = 0; at < bytes && ids[at] != 0; at += (DWORD)strnlen(ids + at, bytes - at) + 1) {
        const char* id = ids + at;
        if (same_text(id, blank_board_hardware_id, id_length) && (id[id_length] == 0 || id[id_length] == '&'))
            return true;
    }
    return false;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into *guid: true when it is one.
static bool parse_guid(const char* text, GUID* guid)
{
    unsigned int part[11];
    int end = 0;
    if (sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &part[0], &part[1], &part[2], &part[3], &part[4],
               &part[5], &part[6], &part[7], &part[8], &part[9], &part[10], &end) != 11 ||
        end != 38)
        return false;
    guid->Data1 = part[0];
    guid->Data2 = (WORD)part[1];
    guid->Data3 = (WORD)part[2];
    for (int i = 0; i < 8; i++)
        guid->Data4[i] = (BYTE)part[3 + i];
    return true;
}

// The first interface GUID the device's registry key names: true, or false
// when it names none (WinUSB is not bound to it).
static bool device_interface_guid(HDEVINFO set, SP_DEVINFO_DATA* device, GUID* guid)
{
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == (HKEY)INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    for (DWORD index = 0; !found; index++) {
        char name[64];
        DWORD name_chars = sizeof name;
        char data[512];
        memset(data, 0, sizeof data);
        DWORD data_bytes = sizeof data - 2;  // room for the zeros of a text stored without them
        DWORD type = 0;
        LONG status = RegEnumValueA(key, index, name, &name_chars, NULL, &type, (LPBYTE)data, &data_bytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            continue;
        bool list = same_text(name, "DeviceInterfaceGUIDs", sizeof "DeviceInterfaceGUIDs") && type == REG_MULTI_SZ;
        bool single = same_text(name, "DeviceInterfaceGUID", sizeof "DeviceInterfaceGUID") && type == REG_SZ;
        if (list || single)
            found = parse_guid(data, guid);
    }
    RegCloseKey(key);
    return found;
}

// The path of present interface <member> of class guid, into path.
static bool interface_path(const GUID* guid, DWORD member, char* path, int capacity)
{
    HDEVINFO set = SetupDiGetClassDevsA(guid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA interface_data;
    interface_data.cbSize = sizeof interface_data;
    if (SetupDiEnumDeviceInterfaces(set, NULL, guid, member, &interface_data)) {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &interface_data, NULL, 0, &needed, NULL);
        if (needed >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_A*)malloc(needed);
            if (detail != NULL) {
                detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
                if (SetupDiGetDeviceInterfaceDetailA(set, &interface_data, detail, needed, NULL, NULL) &&
                    strlen(detail->DevicePath) < (size_t)capacity) {
                    strcpy(path, detail->DevicePath);
                    found = true;
                }
                free(detail);
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Whether the board's interface is still listed as present.
static bool board_present(const winusb_board* board)
{
    char path[sizeof board->path];
    for (DWORD member = 0; interface_path(&board->interface_class, member, path, sizeof path); member++)
        if (same_text(path, board->path, sizeof path))
            return true;
    return false;
}

// The WinUSB interface class and path of the first present blank board.
static bool find_board(GUID* interface_class, char* path, int capacity)
{
    HDEVINFO set = SetupDiGetClassDevsA(NULL, "USB", NULL, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    for (DWORD index = 0; !found; index++) {
        SP_DEVINFO_DATA device;
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, index, &device))
            break;
        char ids[1024];
        DWORD ids_bytes = 0;
        DWORD type = 0;
        memset(ids, 0, sizeof ids);
        if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, (PBYTE)ids, sizeof ids - 2,
                                               &ids_bytes) ||
            type != REG_MULTI_SZ || !names_blank_board(ids, ids_bytes))
            continue;
        found = device_interface_guid(set, &device, interface_class) &&
                interface_path(interface_class, 0, path, capacity);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

int winusb_board_open(winusb_board* board)
{
    board->file = INVALID_HANDLE_VALUE;
    board->usb = NULL;
    if (!find_board(&board->interface_class, board->path, sizeof board->path))
        return -1;
    board->file = CreateFileA(board->path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, NULL);
    if (board->file == INVALID_HANDLE_VALUE)
        return -1;
    if (!WinUsb_Initialize(board->file, &board->usb)) {
        CloseHandle(board->file);
        board->file = INVALID_HANDLE_VALUE;
        return -1;
    }
    return 0;
}

void winusb_board_close(winusb_board* board)
{
    if (board->usb != NULL)
        WinUsb_Free(board->usb);
    if (board->file != INVALID_HANDLE_VALUE)
        CloseHandle(board->file);
    board->usb = NULL;
    board->file = INVALID_HANDLE_VALUE;
}

// One of the driver's requests as a control transfer; into reply for one to
// the host (reply_bytes long): the bytes moved, or -1.
static int control(winusb_board* board, const ezusb_requests::ControlRequest& request, unsigned char* reply,
                   int reply_bytes)
{
    WINUSB_SETUP_PACKET setup;
    setup.RequestType = request.request_type;
    setup.Request = request.request;
    setup.Value = request.value;
    setup.Index = request.index;
    setup.Length = request.length;
    std::vector<unsigned char> data(request.data.begin(), request.data.end());
    unsigned char* buffer = request.to_host() ? reply : data.data();
    ULONG buffer_bytes = request.to_host() ? (ULONG)reply_bytes : (ULONG)data.size();
    ULONG moved = 0;
    if (!WinUsb_ControlTransfer(board->usb, setup, buffer, buffer_bytes, &moved, NULL))
        return -1;
    return (int)moved;
}

static int write_cpucs(winusb_board* board, unsigned char value)
{
    vendor_request_record record = ezusb_cpucs_record(value);
    auto request = ezusb_requests::vendor_request((const unsigned char*)&record, sizeof record, 0);
    return request && control(board, *request, NULL, 0) >= 0 ? 0 : -1;
}

int winusb_board_halt_8051(winusb_board* board)
{
    if (write_cpucs(board, 1) != 0) {
        printf("i8051 halt err.\n");
        return -1;
    }
    return 0;
}

int winusb_board_run_8051(winusb_board* board)
{
    // Released, the 8051 runs the bridge, which takes the board off the bus
    // a few frames later: a status stage that comes later still (a hub, a
    // busy controller) fails the transfer. The release is done all the same
    // when the board then leaves.
    if (write_cpucs(board, 0) == 0)
        return 0;
    for (unsigned waited = 0; waited < ezusb_requests::release_leave_wait_ms; waited += release_poll_ms) {
        if (!board_present(board))
            return 0;
        Sleep(release_poll_ms);
    }
    if (!board_present(board))
        return 0;
    printf("i8051 run err.\n");
    return -1;
}

int winusb_board_download(winusb_board* board, const void* block, int length)
{
    auto requests = ezusb_requests::download((const unsigned char*)block, (unsigned)length);
    bool ok = requests.has_value();
    if (ok)
        for (const auto& request : *requests)
            if (control(board, request, NULL, 0) < 0) {
                ok = false;
                break;
            }
    if (!ok) {
        printf("usb dwnload err.\n");
        return -1;
    }
    return 0;
}

int winusb_board_get_string(winusb_board* board, int index, char* text)
{
    string_request_record record = ezusb_string_record(index);
    unsigned char reply[ezusb_string_reply_bytes];
    memset(reply, 0, sizeof reply);
    auto request = ezusb_requests::get_string((const unsigned char*)&record, sizeof record, sizeof reply);
    if (!request)
        return -1;
    int moved = control(board, *request, reply, sizeof reply);
    if (moved < 0)
        return -1;
    ezusb_string_to_text(reply, (DWORD)moved, text);
    return 0;
}

int winusb_board_load_firmware(const unsigned char* image, const char* manufacturer, const char* product)
{
    winusb_board board;
    if (winusb_board_open(&board) != 0)
        return -1;
    const board_steps<winusb_board> winusb = {winusb_board_get_string, winusb_board_halt_8051,
                                              winusb_board_download, winusb_board_run_8051};
    int result = provision_board(winusb, &board, image, manufacturer, product);
    winusb_board_close(&board);
    return result;
}
