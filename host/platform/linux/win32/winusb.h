// The subset of <winusb.h> the host uses, for its Linux build: WinUSB's
// interface handle over a device file opened with FILE_FLAG_OVERLAPPED, and
// control transfers on the default pipe.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef PVOID WINUSB_INTERFACE_HANDLE, *PWINUSB_INTERFACE_HANDLE;

#pragma pack(push, 1)
typedef struct _WINUSB_SETUP_PACKET {
    UCHAR RequestType;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Length;
} WINUSB_SETUP_PACKET, *PWINUSB_SETUP_PACKET;
#pragma pack(pop)

BOOL WINAPI WinUsb_Initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE interface_handle);
BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE interface_handle);
BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE interface_handle, WINUSB_SETUP_PACKET setup,
                                   PUCHAR buffer, ULONG buffer_length, PULONG transferred, LPOVERLAPPED overlapped);

#ifdef __cplusplus
}
#endif
