// Access to an EZ-USB board through the general-purpose EZ-USB driver.
//
// The driver shows each board it serves as a device \\.\ezusb-N. Every
// function here makes one CreateFileA, CloseHandle or DeviceIoControl call (or
// a loop of DeviceIoControl calls for the bulk transfers) with a request record
// it builds itself, and turns the outcome into 0 or -1. The functions take the
// address of the caller's handle variable; the layer keeps no state of its own.
// Halt, run and download print one line on failure; the others stay silent and
// leave the message to their caller.
#pragma once

#include <windows.h>

// The driver's control codes: device type unknown, any access, with the
// function number and transfer method of each request.
constexpr DWORD ezusb_ioctl_vendor_request = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD ezusb_ioctl_download = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD ezusb_ioctl_reset_pipe = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x80D, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
constexpr DWORD ezusb_ioctl_get_string = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x811, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD ezusb_ioctl_bulk_write = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x814, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
constexpr DWORD ezusb_ioctl_bulk_read = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x813, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
static_assert(ezusb_ioctl_vendor_request == 0x00222014);
static_assert(ezusb_ioctl_download == 0x0022201C);
static_assert(ezusb_ioctl_reset_pipe == 0x00222035);
static_assert(ezusb_ioctl_get_string == 0x00222044);
static_assert(ezusb_ioctl_bulk_write == 0x00222051);
static_assert(ezusb_ioctl_bulk_read == 0x0022204E);

// One vendor request for the driver to issue on the control pipe (10 bytes).
struct vendor_request_record {
    unsigned char request;
    unsigned char padding;
    unsigned short value;
    unsigned short index;
    unsigned short length;
    unsigned char direction;  // 0: host to device
    unsigned char data;
};
static_assert(sizeof(vendor_request_record) == 10);

// A string descriptor request (4 bytes).
struct string_request_record {
    unsigned char index;
    unsigned char padding;
    unsigned short language_id;
};
static_assert(sizeof(string_request_record) == 4);

constexpr unsigned char ezusb_firmware_load_request = 0xA0;
constexpr unsigned short ezusb_cpucs_address = 0x7F92;
constexpr unsigned short ezusb_string_language_id = 0x001B;
constexpr int ezusb_string_reply_bytes = 130;
constexpr int ezusb_bulk_chunk_bytes = 32768;

// Open \\.\ezusb-<index>; the handle (INVALID_HANDLE_VALUE too) goes to *handle.
int ezusb_open(int index, HANDLE* handle);
// Close *handle; always 0, the variable keeps its old value.
int ezusb_close(HANDLE* handle);
// Hold the 8051 in reset (CPUCS = 1).
int ezusb_halt_8051(HANDLE* handle);
// Release the 8051 from reset (CPUCS = 0); it runs the code in its RAM.
int ezusb_run_8051(HANDLE* handle);
// Write block into the 8051 memory from address 0, in one request.
int ezusb_download(HANDLE* handle, const void* block, int length);
// Read string descriptor <index> as 8-bit text (the low byte of each code
// unit) into text (at least 65 bytes): as many characters as the length byte
// asks for, but no more than the 130-byte reply area and the bytes the driver
// delivered hold. On failure text is left as it was.
int ezusb_get_string(HANDLE* handle, int index, char* text);
// Turn a string descriptor reply into 8-bit text: the low byte of each code
// unit, as many as the length byte asks for but never more than the reply
// area or the reply_bytes delivered hold (at most 64). Writes the characters
// and a terminating 0 to text; returns the character count.
int ezusb_string_to_text(const unsigned char* reply, DWORD reply_bytes, char* text);
// The records of the two requests every way to the chip makes: one byte
// written to CPUCS through the load request, and string descriptor <index>
// in the record's language.
vendor_request_record ezusb_cpucs_record(unsigned char value);
string_request_record ezusb_string_record(int index);
// Reset the given pipe.
int ezusb_reset_pipe(HANDLE* handle, int pipe);
// Send length bytes on a bulk pipe, in chunks of at most 32768 bytes.
int ezusb_bulk_write(HANDLE* handle, int pipe, const void* data, int length);
// Fill buffer from a bulk pipe in chunks; the byte count received, or -1.
int ezusb_bulk_read(HANDLE* handle, int pipe, void* buffer, int length);
