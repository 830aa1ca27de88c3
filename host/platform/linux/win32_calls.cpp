// The C entry points of our windows.h, conio.h and platform_console.h: each
// forwards to the process's World.
#include <conio.h>
#include <windows.h>

#include <cstdarg>
#include <string>

#include "platform_console.h"
#include "world.h"

using platform::world;

extern "C" {

LONG WINAPI RegOpenKeyExA(HKEY root, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result)
{
    return world().reg_open_key(root, subkey, options, access, result);
}

LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_chars, LPDWORD reserved, LPDWORD type,
                          LPBYTE data, LPDWORD data_bytes)
{
    return world().reg_enum_value(key, index, name, name_chars, reserved, type, data, data_bytes);
}

LONG WINAPI RegCloseKey(HKEY key)
{
    return world().reg_close_key(key);
}

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE)
{
    return world().create_file(name, access, share_mode, disposition, flags);
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    return world().close_handle(handle);
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_bytes, LPVOID out, DWORD out_bytes,
                            LPDWORD returned, LPOVERLAPPED)
{
    return world().device_io_control(device, code, in, in_bytes, out, out_bytes, returned);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped)
{
    return world().read_file(file, buffer, bytes, read, overlapped);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    return world().write_file(file, buffer, bytes, written, overlapped);
}

BOOL WINAPI SetupComm(HANDLE port, DWORD in_queue, DWORD out_queue)
{
    return world().setup_comm(port, in_queue, out_queue);
}

BOOL WINAPI GetCommState(HANDLE port, LPDCB dcb)
{
    return world().get_comm_state(port, dcb);
}

BOOL WINAPI SetCommState(HANDLE port, LPDCB dcb)
{
    return world().set_comm_state(port, dcb);
}

BOOL WINAPI SetCommMask(HANDLE port, DWORD mask)
{
    return world().set_comm_mask(port, mask);
}

BOOL WINAPI EscapeCommFunction(HANDLE port, DWORD function)
{
    return world().escape_comm_function(port, function);
}

BOOL WINAPI ClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT status)
{
    return world().clear_comm_error(port, errors, status);
}

void WINAPI Sleep(DWORD milliseconds)
{
    world().sleep(milliseconds);
}

DWORD WINAPI GetLastError(void)
{
    return world().last_error();
}

int _kbhit(void)
{
    return world().kbhit();
}

int _getch(void)
{
    return world().getch();
}

int platform_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return length;
    }
    std::string text((size_t)length + 1, '\0');
    vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    world().print(text.data(), (size_t)length, "printf");
    return length;
}

int platform_putchar(int c)
{
    char byte = (char)c;
    world().print(&byte, 1, "putchar");
    return (unsigned char)byte;
}

int platform_fflush(FILE* stream)
{
    if (stream == stdout) {
        world().flush_console();
        return 0;
    }
    return fflush(stream);
}

void platform_exit(int status)
{
    world().exit_process(status);
}

}  // extern "C"
