#include "port_scan.h"

#include <windows.h>
#include <string.h>

static bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The port number of a COM name's data ("COM" already matched): the decimal
// number in bytes 3 and 4, or -1 when byte 3 is no digit or there are three
// or more digits.
static int com_name_port_number(const unsigned char* data)
{
    if (!is_digit(data[3]))
        return -1;
    if (!is_digit(data[4]))
        return data[3] - '0';
    if (is_digit(data[5]))
        return -1;
    return (data[3] - '0') * 10 + (data[4] - '0');
}

// Set the bit of the port that data names in *mask, if it is COM0 to COM30.
static void count_com_name(const unsigned char* data, int* mask)
{
    if (strncmp((const char*)data, "COM", 3) != 0)
        return;
    int port = com_name_port_number(data);
    if (port >= 0 && port <= 30)
        *mask |= 1 << port;
}

int scan_serial_ports()
{
    char name[255];
    unsigned char data[255];
    memset(name, 0, sizeof name);
    memset(data, 0, sizeof data);
    int bridge_ports = 0;
    int ordinary_ports = 0;
    DWORD index = 0;

    // Read access is all the scan needs, and all a standard user gets here.
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM\\", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        if (key != NULL)
            RegCloseKey(key);
        return 0;
    }

    for (;;) {
        DWORD name_capacity = sizeof name;
        DWORD type = 0;
        DWORD data_size = 0;
        if (RegEnumValueA(key, index, name, &name_capacity, NULL, &type, NULL, &data_size) != ERROR_SUCCESS)
            break;
        LONG data_read = ERROR_MORE_DATA;
        if (type == REG_SZ) {
            name_capacity = sizeof name;
            DWORD data_capacity = sizeof data;
            // A text stored without its zero must not pick up digits of the one before.
            memset(data, 0, sizeof data);
            data_read = RegEnumValueA(key, index, name, &name_capacity, NULL, &type, data, &data_capacity);
        }
        index++;
        if (type != REG_SZ || data_read != ERROR_SUCCESS)
            continue;
        if (strncmp(name, "\\Device\\Serial", 14) == 0)
            count_com_name(data, &ordinary_ports);
        if (strncmp(name, "\\Device\\Tazlin", 14) == 0)
            count_com_name(data, &bridge_ports);
    }
    RegCloseKey(key);

    return bridge_ports != 0 ? bridge_ports : -ordinary_ports;
}
