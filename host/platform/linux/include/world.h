// The World behind the host's Linux build: what Windows, its drivers and the
// user's console are to the host program.
//
// Every function of our windows.h and conio.h (and printf, putchar, fflush,
// exit) asks the process's one World, world(). A World holds:
//   - a registry model (Registry): keys with ordered values, and the rights of
//     the current user, so that an open asking for more is refused;
//   - devices behind names such as \\.\COM5 or \\.\ezusb-0 (Device): opened
//     with Windows' sharing rules, then read, written, controlled and
//     configured as serial ports through the handle;
//   - a console (Console) that receives every byte the host prints, and a
//     keyboard (Keyboard) that _kbhit and _getch read;
//   - a clock (Clock) of emulated time: Sleep advances it, and every platform
//     call costs call_cost of it, so that a program polling in a loop lets
//     an emulated board run;
//   - a record of the calls made (Call), for tests to assert on.
//
// A test makes a TestWorld (installed while it lives): an empty registry for
// a standard user, no devices, a captured console, a scripted keyboard and a
// manual clock. exit() then throws process_exit, which run_to_exit() catches.
// The program's own process gets the default world made by the factory that
// the executable links in (set_default_world_factory).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

using Nanoseconds = std::chrono::nanoseconds;
using Bytes = std::vector<uint8_t>;

// Thrown by exit() in a World whose exit_throws is set: the host program
// asked to end the process with this status.
struct process_exit {
    int status;
};

// Thrown when a test world cannot go on: a key is read with none left, or
// emulated time passed the world's time_limit (a loop that never ends).
class world_stalled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Emulated time. advance() lets the world run that long: a manual clock just
// counts, an emulated board runs its emulator, the paced clock also waits for
// the wall clock to catch up.
class Clock {
public:
    virtual ~Clock() = default;
    // Emulated time since the world began.
    virtual Nanoseconds now() const = 0;
    // Let the world run for duration (>= 0).
    virtual void advance(Nanoseconds duration) = 0;
};

// A clock that only counts: the tests' clock.
class ManualClock : public Clock {
public:
    Nanoseconds now() const override { return now_; }
    void advance(Nanoseconds duration) override { now_ += duration; }

private:
    Nanoseconds now_{0};
};

// Paces another clock to the wall clock: emulated time never runs ahead of
// real time by more than a millisecond (the main job's clock).
class PacedClock : public Clock {
public:
    explicit PacedClock(std::unique_ptr<Clock> inner);
    Nanoseconds now() const override { return inner_->now(); }
    void advance(Nanoseconds duration) override;

private:
    std::unique_ptr<Clock> inner_;
    std::chrono::steady_clock::time_point start_;
};

// Where printed bytes go.
class Console {
public:
    virtual ~Console() = default;
    virtual void write(const char* bytes, size_t count) = 0;
    virtual void flush() {}
};

// Keeps every byte printed; flushes are counted, so a test can tell where
// standard output was flushed.
class CapturedConsole : public Console {
public:
    void write(const char* bytes, size_t count) override { text.append(bytes, count); }
    void flush() override { flush_offsets.push_back(text.size()); }
    std::string text;                  // the bytes printed, in order
    std::vector<size_t> flush_offsets; // length of text at each fflush(stdout)
};

// Where keys come from. Codes are those of a Windows console: one byte, or
// two (0 or 0xE0, then a code) for function and cursor keys.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    // A key is waiting now; may take in input that has arrived.
    virtual bool key_waiting() = 0;
    // The next key; called only when key_waiting() said so.
    virtual int read_key() = 0;
    // No key will ever come again (scripted keys used up, input at its end).
    virtual bool exhausted() const = 0;
};

// Keys pushed by a test, each visible from a given emulated time on.
class ScriptedKeyboard : public Keyboard {
public:
    explicit ScriptedKeyboard(const Clock& clock) : clock_(clock) {}
    // Queue one key code, or every byte of keys, visible from time at on.
    void push(int key, Nanoseconds at = Nanoseconds{0});
    void push(const std::string& keys, Nanoseconds at = Nanoseconds{0});
    bool key_waiting() override;
    int read_key() override;
    bool exhausted() const override { return keys_.empty(); }

private:
    struct Key {
        int code;
        Nanoseconds at;
    };
    const Clock& clock_;
    std::deque<Key> keys_;
};

// One device behind a \\.\ name. Every operation answers as the driver
// would: TRUE/FALSE results, with *done counts. The defaults refuse
// (FALSE), so a device implements only what it offers.
class Device {
public:
    virtual ~Device() = default;
    // CreateFileA reached this device (the sharing rules have been checked):
    // ERROR_SUCCESS, or the error that refuses the open.
    virtual LONG open(DWORD access, DWORD share_mode);
    // The last handle of one open was closed.
    virtual void close() {}
    virtual bool read(uint8_t* buffer, DWORD count, DWORD& done);
    virtual bool write(const uint8_t* bytes, DWORD count, DWORD& done);
    // DeviceIoControl; returned holds the byte count the driver reports.
    virtual bool io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                            DWORD& returned);
    virtual bool setup_comm(DWORD in_queue, DWORD out_queue);
    virtual bool get_comm_state(DCB& dcb);
    virtual bool set_comm_state(const DCB& dcb);
    virtual bool set_comm_mask(DWORD mask);
    virtual bool escape_comm_function(DWORD function);
    virtual bool clear_comm_error(DWORD& errors, COMSTAT& status);
};

// A serial port for tests: bytes queued by the test (each from a given
// emulated time on) are received; written bytes, the DCB and RTS/DTR are
// kept. on_write and on_io_control let a test answer as a driver would.
class ScriptedSerialDevice : public Device {
public:
    explicit ScriptedSerialDevice(const Clock& clock);
    // Queue bytes that the port receives from time at on.
    void receive(const std::string& bytes, Nanoseconds at = Nanoseconds{0});
    bool read(uint8_t* buffer, DWORD count, DWORD& done) override;
    bool write(const uint8_t* bytes, DWORD count, DWORD& done) override;
    bool io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                    DWORD& returned) override;
    bool setup_comm(DWORD in_queue, DWORD out_queue) override;
    bool get_comm_state(DCB& dcb) override;
    bool set_comm_state(const DCB& dcb) override;
    bool set_comm_mask(DWORD mask) override;
    bool escape_comm_function(DWORD function) override;
    bool clear_comm_error(DWORD& errors, COMSTAT& status) override;

    std::string written;  // every byte written, in order
    DCB dcb{};            // the state GetCommState reads and SetCommState writes
    bool rts = false;
    bool dtr = false;
    bool comm_calls_fail = false;  // make every comm function return FALSE
    std::function<void(uint8_t byte)> on_write;  // called for each written byte
    std::function<bool(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                       DWORD& returned)>
        on_io_control;

private:
    // Bytes due by now.
    DWORD waiting() const;
    struct Pending {
        uint8_t byte;
        Nanoseconds at;
    };
    const Clock& clock_;
    std::deque<Pending> pending_;
};

// The registry model: keys under the roots, each with values in the order
// they were made, and the current user's rights. Paths are given without the
// root, with single backslashes ("HARDWARE\\DEVICEMAP\\SERIALCOMM" in C++),
// matched without regard to case or a trailing backslash.
class Registry {
public:
    struct Value {
        std::string name;
        DWORD type;
        Bytes data;
    };
    enum class User {
        standard,       // reads HKEY_LOCAL_MACHINE, may not write it
        administrator,  // an elevated administrator: every right
    };

    void create_key(HKEY root, const std::string& path);
    void remove_key(HKEY root, const std::string& path);
    // Set a string value (creating the key): data is text and its 0 byte.
    void set_string(HKEY root, const std::string& path, const std::string& name, const std::string& text,
                    DWORD type = REG_SZ);
    void set_value(HKEY root, const std::string& path, Value value);
    void remove_value(HKEY root, const std::string& path, const std::string& name);
    // The key's values, or null when there is no such key.
    const std::vector<Value>* values(HKEY root, const std::string& path) const;
    // The rights the user may have on a key of root: a mask of KEY_* bits.
    REGSAM allowed_access(HKEY root) const;

    User user = User::standard;

private:
    static std::string key_id(HKEY root, const std::string& path);
    std::map<std::string, std::vector<Value>> keys_;
};

// One platform call as the host made it. name is the key path, device name
// or stream it acted on; args its numeric arguments, data the bytes it
// passed or got, result its return value:
//   RegOpenKeyExA       args root, options, access
//   RegEnumValueA       args index, name capacity, data capacity (~0: no size
//                       pointer), data buffer given (0/1)
//   CreateFileA         args access, share mode, disposition, flags; result
//                       the handle
//   DeviceIoControl     args code, input bytes, output bytes, returned count;
//                       data the input
//   ReadFile/WriteFile  args bytes asked, bytes done; data the bytes moved
//   Get/SetCommState    data the DCB (reinterpret_cast<const DCB*>)
//   SetupComm           args input queue, output queue
//   SetCommMask         args mask
//   EscapeCommFunction  args function (SETRTS, CLRRTS...)
//   ClearCommError      args error flags, bytes waiting
//   Sleep               args milliseconds
//   printf, putchar     data the bytes printed; fflush, _getch (result the
//                       key), exit (args status)
// _kbhit is not recorded: a polling loop would fill the record with it.
struct Call {
    std::string function;
    std::string name;
    std::vector<uint64_t> args;
    Bytes data;
    int64_t result = 0;
    Nanoseconds time{0};
};

class World {
public:
    World(std::unique_ptr<Clock> clock, std::unique_ptr<Console> console, std::unique_ptr<Keyboard> keyboard);
    virtual ~World();

    Clock& clock() { return *clock_; }
    Console& console() { return *console_; }
    Keyboard& keyboard() { return *keyboard_; }
    Registry& registry() { return registry_; }
    void set_console(std::unique_ptr<Console> console) { console_ = std::move(console); }
    void set_keyboard(std::unique_ptr<Keyboard> keyboard) { keyboard_ = std::move(keyboard); }

    // Put a device behind name (as the host spells it: "\\\\.\\COM5" in C++),
    // or take it away; handles already open keep their device.
    void add_device(const std::string& name, std::shared_ptr<Device> device);
    void remove_device(const std::string& name);

    // The calls made so far, and those of one function only.
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> calls_of(const std::string& function) const;
    void clear_calls() { calls_.clear(); }

    Nanoseconds call_cost{10'000};  // emulated time each platform call takes
    std::optional<Nanoseconds> time_limit;  // past it, calls throw world_stalled
    bool exit_throws = true;  // exit() throws process_exit; else the process ends
    bool record_calls = true;
    size_t max_recorded_calls = 1'000'000;  // the record stops growing there

    // The platform calls, as windows.h, conio.h and platform_console.h declare
    // them; the C entry points forward here.
    LONG reg_open_key(HKEY root, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result);
    LONG reg_enum_value(HKEY key, DWORD index, LPSTR name, LPDWORD name_chars, LPDWORD reserved, LPDWORD type,
                        LPBYTE data, LPDWORD data_bytes);
    LONG reg_close_key(HKEY key);
    HANDLE create_file(LPCSTR name, DWORD access, DWORD share_mode, DWORD disposition, DWORD flags);
    BOOL close_handle(HANDLE handle);
    BOOL device_io_control(HANDLE device, DWORD code, LPVOID in, DWORD in_bytes, LPVOID out, DWORD out_bytes,
                           LPDWORD returned);
    BOOL read_file(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read);
    BOOL write_file(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written);
    BOOL setup_comm(HANDLE port, DWORD in_queue, DWORD out_queue);
    BOOL get_comm_state(HANDLE port, LPDCB dcb);
    BOOL set_comm_state(HANDLE port, LPDCB dcb);
    BOOL set_comm_mask(HANDLE port, DWORD mask);
    BOOL escape_comm_function(HANDLE port, DWORD function);
    BOOL clear_comm_error(HANDLE port, LPDWORD errors, LPCOMSTAT status);
    void sleep(DWORD milliseconds);
    DWORD last_error() const { return last_error_; }
    int kbhit();
    int getch();
    void print(const char* bytes, size_t count, const char* function);
    void flush_console();
    [[noreturn]] void exit_process(int status);

private:
    struct Open;
    // Charge one call's cost and check the time limit.
    void enter();
    Call& record(const char* function, std::string name, std::vector<uint64_t> args, Bytes data = {});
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

// A world for tests, installed while it lives: empty registry, standard user,
// no devices, captured console, scripted keyboard, a manual clock (or the
// clock given, e.g. an emulated board's), a 100 s time limit, exit() throws
// process_exit.
class TestWorld : public World {
public:
    explicit TestWorld(std::unique_ptr<Clock> clock = std::make_unique<ManualClock>());
    ~TestWorld() override;
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    ScriptedKeyboard& keys() { return static_cast<ScriptedKeyboard&>(keyboard()); }
    CapturedConsole& output() { return static_cast<CapturedConsole&>(console()); }
    // The bytes printed so far.
    const std::string& console_text() { return output().text; }
    // Add a scripted serial port behind \\.\COM<number> and return it.
    std::shared_ptr<ScriptedSerialDevice> add_serial_port(int number);
    // List \Device\Tazlin<index> = COM<number> in the serial-port map.
    void list_bridge_port(int index, int number);

private:
    World* previous_;
};

// Run body; the status it passed to exit(), or nullopt when it returned.
std::optional<int> run_to_exit(const std::function<void()>& body);

}  // namespace platform
