#include "ezusb.h"

#include <stdio.h>
#include <string.h>

int ezusb_open(int index, HANDLE* handle)
{
    char name[256];
    sprintf(name, "\\\\.\\ezusb-%d", index);
    *handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    return *handle == INVALID_HANDLE_VALUE ? -1 : 0;
}

int ezusb_close(HANDLE* handle)
{
    CloseHandle(*handle);
    return 0;
}

vendor_request_record ezusb_cpucs_record(unsigned char value)
{
    vendor_request_record record;
    record.request = ezusb_firmware_load_request;
    record.padding = 0;
    record.value = ezusb_cpucs_address;
    record.index = 0;
    record.length = 1;
    record.direction = 0;
    record.data = value;
    return record;
}

string_request_record ezusb_string_record(int index)
{
    string_request_record record;
    record.index = (unsigned char)index;
    record.padding = 0;
    record.language_id = ezusb_string_language_id;
    return record;
}

// Write one byte to CPUCS through the controller's built-in load request.
static BOOL write_cpucs(HANDLE* handle, unsigned char value)
{
    vendor_request_record record = ezusb_cpucs_record(value);
    DWORD returned = 0;
    return DeviceIoControl(*handle, ezusb_ioctl_vendor_request, &record, sizeof record,
                           NULL, 0, &returned, NULL);
}

int ezusb_halt_8051(HANDLE* handle)
{
    if (!write_cpucs(handle, 1)) {
        printf("i8051 halt err.\n");
        return -1;
    }
    return 0;
}

int ezusb_run_8051(HANDLE* handle)
{
    if (!write_cpucs(handle, 0)) {
        printf("i8051 run err.\n");
        return -1;
    }
    return 0;
}

int ezusb_download(HANDLE* handle, const void* block, int length)
{
    DWORD returned = 0;
    if (!DeviceIoControl(*handle, ezusb_ioctl_download, const_cast<void*>(block), length,
                         NULL, 0, &returned, NULL)) {
        printf("usb dwnload err.\n");
        return -1;
    }
    return 0;
}

int ezusb_string_to_text(const unsigned char* reply, DWORD reply_bytes, char* text)
{
    // The length byte is the device's word; the area and what the driver
    // actually delivered bound what may be read.
    DWORD usable = reply[0];
    if (usable > reply_bytes)
        usable = reply_bytes;
    if (usable > (DWORD)ezusb_string_reply_bytes)
        usable = ezusb_string_reply_bytes;
    int count = (int)usable / 2 - 1;
    if (count < 0)
        count = 0;
    for (int i = 0; i < count; i++)
        text[i] = (char)reply[2 + 2 * i];
    text[count] = 0;
    return count;
}

int ezusb_get_string(HANDLE* handle, int index, char* text)
{
    string_request_record record = ezusb_string_record(index);
    unsigned char reply[ezusb_string_reply_bytes];
    memset(reply, 0, sizeof reply);
    DWORD returned = 0;
    if (!DeviceIoControl(*handle, ezusb_ioctl_get_string, &record, sizeof record,
                         reply, sizeof reply, &returned, NULL))
        return -1;
    ezusb_string_to_text(reply, returned, text);
    return 0;
}

int ezusb_reset_pipe(HANDLE* handle, int pipe)
{
    DWORD returned = 0;
    if (!DeviceIoControl(*handle, ezusb_ioctl_reset_pipe, &pipe, sizeof pipe,
                         NULL, 0, &returned, NULL))
        return -1;
    return 0;
}

int ezusb_bulk_write(HANDLE* handle, int pipe, const void* data, int length)
{
    const unsigned char* bytes = (const unsigned char*)data;
    int offset = 0;
    int remaining = length;
    while (remaining > 0) {
        int chunk = remaining <= ezusb_bulk_chunk_bytes ? remaining : ezusb_bulk_chunk_bytes;
        DWORD returned = 0;
        // Direct I/O: the driver reads the data to send from the output buffer.
        if (!DeviceIoControl(*handle, ezusb_ioctl_bulk_write, &pipe, sizeof pipe,
                             const_cast<unsigned char*>(bytes + offset), chunk, &returned, NULL))
            return -1;
        offset += chunk;
        remaining -= chunk;
    }
    return 0;
}

int ezusb_bulk_read(HANDLE* handle, int pipe, void* buffer, int length)
{
    unsigned char* bytes = (unsigned char*)buffer;
    int offset = 0;
    int remaining = length;
    int total = 0;
    while (remaining > 0) {
        int chunk = remaining <= ezusb_bulk_chunk_bytes ? remaining : ezusb_bulk_chunk_bytes;
        DWORD returned = 0;
        if (!DeviceIoControl(*handle, ezusb_ioctl_bulk_read, &pipe, sizeof pipe,
                             bytes + offset, chunk, &returned, NULL))
            return -1;
        total += returned < (DWORD)chunk ? (int)returned : chunk;
        // A short chunk still moves the offset by the full request.
        offset += chunk;
        remaining -= chunk;
    }
    return total;
}
