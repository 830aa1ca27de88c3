// The World behind the host's Linux build: what Windows, its drivers and the
// user's console are to the host program.
//
// Every function of our windows.h and conio.h (and, in the host's own
// sources, printf, putchar, fflush and exit: host_console_routing.h) asks the
// process's one World, world(). A World holds:
//   - a registry model (registry_model.h) and the keys opened on it;
//   - devices behind names such as \\.\COM5 or \\.\ezusb-0 (device.h):
//     opened with Windows' sharing rules, then read, written, controlled and
//     configured as serial ports through the handle;
//   - a console (world_console.h) that receives every byte the host prints,
//     and a keyboard (world_keyboard.h) that _kbhit and _getch read;
//   - a clock of emulated time (clock.h): Sleep advances it, and every
//     platform call costs call_cost of it, so that a program polling in a
//     loop lets an emulated board run;
//   - when asked, a record of the calls made (call_record.h), for tests.
//
// A test makes a TestWorld (test_world.h). The program's own process gets the
// default world made by the factory that the executable links in
// (set_default_world_factory; the worlds are in ../worlds).
#pragma once

#include <windows.h>
#include <hidsdi.h>
#include <setupapi.h>
#include <winusb.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call_record.h"
#include "clock.h"
#include "machine.h"
#include "world_console.h"
#include "world_keyboard.h"
#include "world_types.h"

namespace platform {

class World : public Machine {
public:
    World(std::unique_ptr<Clock> clock, std::unique_ptr<Console> console, std::unique_ptr<Keyboard> keyboard);
    virtual ~World();

    Clock& clock() { return *clock_; }
    Console& console() { return *console_; }
    Keyboard& keyboard() { return *keyboard_; }
    Registry& registry() override { return registry_; }
    void set_console(std::unique_ptr<Console> console) { console_ = std::move(console); }
    void set_keyboard(std::unique_ptr<Keyboard> keyboard) { keyboard_ = std::move(keyboard); }

    // The devices behind names and the SetupAPI list (machine.h).
    void add_device(const std::string& name, std::shared_ptr<Device> device) override;
    void remove_device(const std::string& name) override;
    void list_device(ListedDevice device) override;
    void unlist_device(const std::string& instance_id) override;

    // The calls made so far, and those of one function only.
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> calls_of(const std::string& function) const;
    void clear_calls() { calls_.clear(); }

    Nanoseconds call_cost{10'000};  // emulated time each platform call takes
    // How long _kbhit lets the world run when it finds no key. The program's
    // own worlds wait a USB frame (1 ms: the driver models take the board's
    // reports once a frame, so a port's queue cannot change sooner), so that
    // the terminal's Sleep-free polling waits with the board instead of
    // spinning; tests keep 0 and their timing by call_cost alone.
    Nanoseconds idle_key_wait{0};
    std::optional<Nanoseconds> time_limit;  // past it, calls throw world_stalled
    bool exit_throws = true;  // exit() throws process_exit; else the process ends
    // What this world adds to the program's own words when the program ends
    // with a status other than 0 (its not-found path): printed at exit.
    std::string failure_advice;
    // Only a test's world keeps a record: the program's own would grow with
    // every call of its polling loops.
    bool record_calls = false;
    size_t max_recorded_calls = 1'000'000;  // the record stops growing there

    // The platform calls, as windows.h, conio.h and platform_console.h declare
    // them; the C entry points (win32_calls.cpp) forward here.
    // Registry calls (world_registry_calls.cpp).
    LONG reg_open_key(HKEY root, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result);
    LONG reg_enum_value(HKEY key, DWORD index, LPSTR name, LPDWORD name_chars, LPDWORD reserved, LPDWORD type,
                        LPBYTE data, LPDWORD data_bytes);
    LONG reg_close_key(HKEY key);
    // Files, devices and serial ports (world_device_calls.cpp).
    HANDLE create_file(LPCSTR name, DWORD access, DWORD share_mode, DWORD disposition, DWORD flags);
    BOOL close_handle(HANDLE handle);
    BOOL device_io_control(HANDLE device, DWORD code, LPVOID in, DWORD in_bytes, LPVOID out, DWORD out_bytes,
                           LPDWORD returned);
    BOOL read_file(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped = nullptr);
    BOOL write_file(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped = nullptr);
    // Overlapped I/O and events (world_overlapped_calls.cpp).
    BOOL get_overlapped_result(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
    BOOL cancel_io(HANDLE file);
    HANDLE create_event();
    // SetupAPI (world_setupapi_calls.cpp).
    HDEVINFO setup_get_class_devs(const GUID* class_guid, PCSTR enumerator, DWORD flags);
    BOOL setup_destroy_list(HDEVINFO set);
    BOOL setup_enum_device_info(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device);
    BOOL setup_enum_interfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interface_class, DWORD index,
                               PSP_DEVICE_INTERFACE_DATA interface_data);
    BOOL setup_interface_detail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interface_data,
                                PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detail_size, PDWORD required_size,
                                PSP_DEVINFO_DATA device);
    BOOL setup_registry_property(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property, PDWORD type, PBYTE buffer,
                                 DWORD buffer_size, PDWORD required_size);
    HKEY setup_open_device_key(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD scope, DWORD profile, DWORD key_type,
                               REGSAM access);
    // hid.dll and winusb.dll (world_hid_winusb_calls.cpp).
    BOOLEAN hid_get_attributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
    BOOLEAN hid_set_feature(HANDLE device, PVOID report, ULONG length);
    BOOLEAN hid_get_feature(HANDLE device, PVOID report, ULONG length);
    BOOL winusb_initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE interface_handle);
    BOOL winusb_free(WINUSB_INTERFACE_HANDLE interface_handle);
    BOOL winusb_control_transfer(WINUSB_INTERFACE_HANDLE interface_handle, WINUSB_SETUP_PACKET setup, PUCHAR buffer,
                                 ULONG buffer_length, PULONG transferred, LPOVERLAPPED overlapped);
    BOOL setup_comm(HANDLE port, DWORD in_queue, DWORD out_queue);
    BOOL get_comm_state(HANDLE port, LPDCB dcb);
    BOOL set_comm_state(HANDLE port, LPDCB dcb);
    BOOL set_comm_mask(HANDLE port, DWORD mask);
    BOOL escape_comm_function(HANDLE port, DWORD function);
    BOOL clear_comm_error(HANDLE port, LPDWORD errors, LPCOMSTAT status);
    DWORD last_error() const { return last_error_; }
    // Time, console, keyboard and the process's end (world_console_calls.cpp).
    void sleep(DWORD milliseconds);
    int kbhit();
    int getch();
    void print(const char* bytes, size_t count, const char* function);
    void flush_console();
    [[noreturn]] void exit_process(int status);

private:
    // One CreateFileA that succeeded: the name it used, the device, and the
    // rights and sharing it asked for.
    struct Open {
        std::string name;
        std::shared_ptr<Device> device;
        DWORD access;
        DWORD share_mode;
        DWORD flags = 0;
    };
    // An overlapped operation not yet collected by GetOverlappedResult.
    struct Pending {
        uintptr_t handle;
        std::shared_ptr<PendingIo> io;
    };
    // Start a ReadFile/WriteFile on open and finish it as Windows does:
    // at once, pending (overlapped), or waited for.
    BOOL start_io(Open& open, uintptr_t handle, std::shared_ptr<PendingIo> io, LPOVERLAPPED overlapped,
                  DWORD& count);
    // Whether a ReadFile/WriteFile may start on open (else last_error_ says why).
    bool open_allows_io(const Open& open, LPOVERLAPPED overlapped, DWORD right);
    // Let the world run until io has ended.
    void wait_for(PendingIo& io);
    // One SetupDiGetClassDevsA set: the devices, and for an interface set the
    // interface class it was taken for.
    struct DeviceSet {
        std::vector<ListedDevice> devices;
        bool interfaces = false;
        GUID interface_class{};
    };
    DeviceSet* find_set(HDEVINFO set);
    // Charge one call's cost and check the time limit.
    void enter();
    Call& record(const char* function, std::string name, std::vector<uint64_t> args, Bytes data = {});
    // A BOOL call's end: its result, and the error it leaves when it failed.
    BOOL finish_call(Call& call, DWORD error);
    Open* find_open(HANDLE handle);
    template <typename Action>
    BOOL on_handle(const char* function, HANDLE handle, std::vector<uint64_t> args, Bytes data, Action action);
    struct OpenKey {
        HKEY root;
        std::string path;
    };
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<Console> console_;
    std::unique_ptr<Keyboard> keyboard_;
    Registry registry_;
    std::map<std::string, std::shared_ptr<Device>> devices_;
    std::map<uintptr_t, std::unique_ptr<Open>> opens_;
    std::map<uintptr_t, OpenKey> open_keys_;
    uintptr_t next_handle_ = 0x100;
    std::vector<ListedDevice> listed_;
    std::map<uintptr_t, DeviceSet> device_sets_;
    std::map<LPOVERLAPPED, Pending> pending_;
    std::map<uintptr_t, uintptr_t> winusb_handles_;  // interface handle -> file handle
    std::vector<Call> calls_;
    Call discarded_call_;
    DWORD last_error_ = 0;
};

// The process's World. Without one installed, the default world factory
// makes it; without a factory, the process ends with a message.
World& world();
// Make world the process's World (null: none); returns the previous one.
World* install_world(World* world);
// How the program's own process makes its World; the executable links a
// source that sets it from a static initializer.
void set_default_world_factory(std::function<std::unique_ptr<World>()> factory);

}  // namespace platform
