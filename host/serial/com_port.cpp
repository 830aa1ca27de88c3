#include "com_port.h"

#include <conio.h>
#include <stdio.h>
#include <stdlib.h>

#include "hid_port.h"
#include "typed_keys.h"

int com_port;
int com_speed;
HANDLE com_handle;

static const unsigned int accepted_speeds[] = {4800, 9600, 19200, 38400, 57600, 115200};

static bool is_accepted_speed(unsigned int speed)
{
    for (unsigned int accepted : accepted_speeds)
        if (speed == accepted)
            return true;
    return false;
}

HANDLE com_open(unsigned int port, unsigned int speed)
{
    if (port > 255)
        return INVALID_HANDLE_VALUE;
    char name[12];
    sprintf(name, "\\\\.\\COM%i", (int)port);
    if (!is_accepted_speed(speed))
        return INVALID_HANDLE_VALUE;

    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        printf("COM%iポートが存在しないか、既に使用中です\n", (int)port);
        exit(1);
    }

    SetupComm(handle, 1024, 1024);
    DCB dcb;
    // Settings written over a state that was never read would leave the
    // other fields to chance: such a port is not taken.
    if (!GetCommState(handle, &dcb)) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    dcb.BaudRate = speed;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // A port whose settings were refused does not run at the speed the
    // terminal announces: it is not taken either.
    if (!SetCommState(handle, &dcb)) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    SetCommMask(handle, EV_TXEMPTY);
    return handle;
}

void com_open_or_exit()
{
    if (hid_port_chosen()) {
        int opened = hid_port_open(com_speed);
        if (opened == -1) {
            printf("ブリッジのHIDインターフェースを開けません\n");
            exit(1);
        }
        if (opened != 0) {
            printf("Comport Open FAIL!\n");
            exit(1);
        }
        return;
    }
    com_handle = com_open(com_port, com_speed);
    if (com_handle == INVALID_HANDLE_VALUE) {
        printf("Comport Open FAIL!\n");
        exit(1);
    }
}

int com_close()
{
    if (hid_port_chosen())
        return hid_port_close();
    return CloseHandle(com_handle);
}

void com_put_byte(int c)
{
    if (hid_port_chosen()) {
        hid_port_put_byte(c);
        return;
    }
    unsigned char byte = (unsigned char)c;
    DWORD written = 0;
    EscapeCommFunction(com_handle, SETRTS);
    WriteFile(com_handle, &byte, 1, &written, NULL);
    EscapeCommFunction(com_handle, CLRRTS);
}

int com_get_byte()
{
    if (hid_port_chosen())
        return hid_port_get_byte();
    unsigned char byte = 0;
    DWORD read = 0;
    if (ReadFile(com_handle, &byte, 1, &read, NULL) && read > 0)
        return byte;
    return 0xFF;
}

DWORD com_rx_count()
{
    if (hid_port_chosen())
        return hid_port_rx_count();
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(com_handle, &errors, &status))
        return 0;
    return status.cbInQue;
}

void com_put_string(const char* s)
{
    for (const char* p = s; *p != 0; p++) {
        com_put_byte((unsigned char)*p);
        if (typed_keys_take_waiting())
            return;
    }
}

int com_get_line(char* buf, int capacity)
{
    if (capacity <= 0)
        return -1;
    int length = 0;
    for (;;) {
        if (length == capacity - 1) {
            // Full: the line is cut here and what follows stays queued.
            buf[length] = 0;
            return length;
        }
        if (com_rx_count() != 0) {
            int c = com_get_byte();
            buf[length] = (char)c;
            if (c == 13 || c == 10) {
                buf[length] = 0;
                return length;
            }
            length++;
        } else if (_kbhit()) {
            if (_getch() == 27) {
                buf[length] = 0;
                return -1;
            }
        }
    }
}
