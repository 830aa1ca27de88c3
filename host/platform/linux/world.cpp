// The World's handles, sharing rules, registry calls and call record.
#include "world.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <unistd.h>

// The layer itself uses the C library's exit.
#undef exit

namespace platform {

namespace {

// True when the rights of one open allow another under the given share mode.
bool share_allows(DWORD access, DWORD share_mode)
{
    if ((access & GENERIC_READ) && !(share_mode & FILE_SHARE_READ))
        return false;
    if ((access & GENERIC_WRITE) && !(share_mode & FILE_SHARE_WRITE))
        return false;
    return true;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

bool is_root(HKEY key)
{
    auto value = (uintptr_t)key;
    return value >= 0x80000000u && value <= 0x80000003u;
}

Bytes bytes_of(const void* data, size_t count)
{
    auto* p = static_cast<const uint8_t*>(data);
    return p ? Bytes(p, p + count) : Bytes{};
}

}  // namespace

// ---- clocks and keyboards ----

PacedClock::PacedClock(std::unique_ptr<Clock> inner)
    : inner_(std::move(inner)), start_(std::chrono::steady_clock::now())
{
}

void PacedClock::advance(Nanoseconds duration)
{
    // Run the inner world in slices of at most 1 ms, each followed by a wait
    // for real time to reach it, so that a long Sleep keeps the world moving.
    const Nanoseconds slice = std::chrono::milliseconds(1);
    while (duration > Nanoseconds{0}) {
        Nanoseconds step = std::min(duration, slice);
        inner_->advance(step);
        duration -= step;
        auto due = start_ + inner_->now();
        if (due - std::chrono::steady_clock::now() > slice)
            std::this_thread::sleep_until(due);
    }
}

void ScriptedKeyboard::push(int key, Nanoseconds at)
{
    keys_.push_back({key, at});
}

void ScriptedKeyboard::push(const std::string& keys, Nanoseconds at)
{
    for (unsigned char c : keys)
        push(c, at);
}

bool ScriptedKeyboard::key_waiting()
{
    return !keys_.empty() && keys_.front().at <= clock_.now();
}

int ScriptedKeyboard::read_key()
{
    int code = keys_.front().code;
    keys_.pop_front();
    return code;
}

// ---- devices ----

LONG Device::open(DWORD, DWORD) { return ERROR_SUCCESS; }
bool Device::read(uint8_t*, DWORD, DWORD& done) { done = 0; return false; }
bool Device::write(const uint8_t*, DWORD, DWORD& done) { done = 0; return false; }
bool Device::io_control(DWORD, const uint8_t*, DWORD, uint8_t*, DWORD, DWORD& returned)
{
    returned = 0;
    return false;
}
bool Device::setup_comm(DWORD, DWORD) { return false; }
bool Device::get_comm_state(DCB&) { return false; }
bool Device::set_comm_state(const DCB&) { return false; }
bool Device::set_comm_mask(DWORD) { return false; }
bool Device::escape_comm_function(DWORD) { return false; }
bool Device::clear_comm_error(DWORD&, COMSTAT&) { return false; }

ScriptedSerialDevice::ScriptedSerialDevice(const Clock& clock) : clock_(clock)
{
    // What a serial driver reports before anyone sets it: 9600 8N1, binary.
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
}

void ScriptedSerialDevice::receive(const std::string& bytes, Nanoseconds at)
{
    for (unsigned char c : bytes)
        pending_.push_back({c, at});
}

DWORD ScriptedSerialDevice::waiting() const
{
    DWORD count = 0;
    for (const Pending& p : pending_) {
        if (p.at > clock_.now())
            break;
        count++;
    }
    return count;
}

bool ScriptedSerialDevice::read(uint8_t* buffer, DWORD count, DWORD& done)
{
    done = std::min(count, waiting());
    for (DWORD i = 0; i < done; i++) {
        buffer[i] = pending_.front().byte;
        pending_.pop_front();
    }
    return true;
}

bool ScriptedSerialDevice::write(const uint8_t* bytes, DWORD count, DWORD& done)
{
    for (DWORD i = 0; i < count; i++) {
        written.push_back((char)bytes[i]);
        if (on_write)
            on_write(bytes[i]);
    }
    done = count;
    return true;
}

bool ScriptedSerialDevice::io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out,
                                      DWORD out_bytes, DWORD& returned)
{
    returned = 0;
    return on_io_control && on_io_control(code, in, in_bytes, out, out_bytes, returned);
}

bool ScriptedSerialDevice::setup_comm(DWORD, DWORD) { return !comm_calls_fail; }

bool ScriptedSerialDevice::get_comm_state(DCB& state)
{
    if (comm_calls_fail)
        return false;
    state = dcb;
    return true;
}

bool ScriptedSerialDevice::set_comm_state(const DCB& state)
{
    if (comm_calls_fail)
        return false;
    dcb = state;
    return true;
}

bool ScriptedSerialDevice::set_comm_mask(DWORD) { return !comm_calls_fail; }

bool ScriptedSerialDevice::escape_comm_function(DWORD function)
{
    if (comm_calls_fail)
        return false;
    switch (function) {
    case SETRTS: rts = true; return true;
    case CLRRTS: rts = false; return true;
    case SETDTR: dtr = true; return true;
    case CLRDTR: dtr = false; return true;
    default: return false;
    }
}

bool ScriptedSerialDevice::clear_comm_error(DWORD& errors, COMSTAT& status)
{
    if (comm_calls_fail)
        return false;
    errors = 0;
    status = COMSTAT{};
    status.cbInQue = waiting();
    return true;
}

// ---- registry ----

std::string Registry::key_id(HKEY root, const std::string& path)
{
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '\\')
        trimmed.pop_back();
    return std::to_string((uintptr_t)root) + "\\" + lower(trimmed);
}

void Registry::create_key(HKEY root, const std::string& path)
{
    keys_[key_id(root, path)];
}

void Registry::remove_key(HKEY root, const std::string& path)
{
    keys_.erase(key_id(root, path));
}

void Registry::set_string(HKEY root, const std::string& path, const std::string& name, const std::string& text,
                          DWORD type)
{
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    set_value(root, path, {name, type, data});
}

void Registry::set_value(HKEY root, const std::string& path, Value value)
{
    auto& values = keys_[key_id(root, path)];
    for (Value& existing : values) {
        if (lower(existing.name) == lower(value.name)) {
            existing = std::move(value);
            return;
        }
    }
    values.push_back(std::move(value));
}

void Registry::remove_value(HKEY root, const std::string& path, const std::string& name)
{
    auto key = keys_.find(key_id(root, path));
    if (key == keys_.end())
        return;
    std::erase_if(key->second, [&](const Value& v) { return lower(v.name) == lower(name); });
}

const std::vector<Registry::Value>* Registry::values(HKEY root, const std::string& path) const
{
    auto key = keys_.find(key_id(root, path));
    return key == keys_.end() ? nullptr : &key->second;
}

REGSAM Registry::allowed_access(HKEY root) const
{
    if (user == User::standard && root == HKEY_LOCAL_MACHINE)
        return KEY_READ | SYNCHRONIZE;
    return ~(REGSAM)0;
}

// ---- the world ----

struct World::Open {
    std::string name;
    std::shared_ptr<Device> device;
    DWORD access;
    DWORD share_mode;
};

World::World(std::unique_ptr<Clock> clock, std::unique_ptr<Console> console, std::unique_ptr<Keyboard> keyboard)
    : clock_(std::move(clock)), console_(std::move(console)), keyboard_(std::move(keyboard))
{
}

World::~World() = default;

void World::add_device(const std::string& name, std::shared_ptr<Device> device)
{
    devices_[lower(name)] = std::move(device);
}

void World::remove_device(const std::string& name)
{
    devices_.erase(lower(name));
}

std::vector<Call> World::calls_of(const std::string& function) const
{
    std::vector<Call> found;
    for (const Call& call : calls_)
        if (call.function == function)
            found.push_back(call);
    return found;
}

void World::enter()
{
    clock_->advance(call_cost);
    if (time_limit && clock_->now() > *time_limit)
        throw world_stalled("emulated time passed the world's time limit: the program never stopped");
}

Call& World::record(const char* function, std::string name, std::vector<uint64_t> args, Bytes data)
{
    if (!record_calls || calls_.size() >= max_recorded_calls) {
        discarded_call_ = Call{};
        return discarded_call_;
    }
    calls_.push_back({function, std::move(name), std::move(args), std::move(data), 0, clock_->now()});
    return calls_.back();
}

World::Open* World::find_open(HANDLE handle)
{
    auto open = opens_.find((uintptr_t)handle);
    if (open == opens_.end()) {
        last_error_ = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return open->second.get();
}

// RegOpenKeyExA: args = root, options, access.
LONG World::reg_open_key(HKEY root, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result)
{
    enter();
    std::string path = subkey ? subkey : "";
    Call& call = record("RegOpenKeyExA", path, {(uint64_t)(uintptr_t)root, options, access});
    LONG status = ERROR_SUCCESS;
    if (!is_root(root) || !result)
        status = ERROR_INVALID_HANDLE;
    else if (!registry_.values(root, path))
        status = ERROR_FILE_NOT_FOUND;
    else if (access & ~registry_.allowed_access(root))
        status = ERROR_ACCESS_DENIED;
    if (status == ERROR_SUCCESS) {
        uintptr_t id = next_handle_++;
        open_keys_[id] = {root, path};
        *result = (HKEY)id;
    }
    call.result = status;
    return status;
}

// RegEnumValueA: args = index, name capacity, data capacity (or ~0 for no
// data-size pointer), whether a data buffer was given.
LONG World::reg_enum_value(HKEY key, DWORD index, LPSTR name, LPDWORD name_chars, LPDWORD reserved, LPDWORD type,
                           LPBYTE data, LPDWORD data_bytes)
{
    enter();
    auto open = open_keys_.find((uintptr_t)key);
    Call& call = record("RegEnumValueA", open == open_keys_.end() ? "" : open->second.path,
                        {index, name_chars ? *name_chars : 0, data_bytes ? *data_bytes : ~0ull, data != nullptr});
    auto finish = [&](LONG status) {
        call.result = status;
        return status;
    };
    if (open == open_keys_.end())
        return finish(ERROR_INVALID_HANDLE);
    if (!name || !name_chars || reserved || (data && !data_bytes))
        return finish(ERROR_INVALID_PARAMETER);
    const auto* values = registry_.values(open->second.root, open->second.path);
    if (!values || index >= values->size())
        return finish(ERROR_NO_MORE_ITEMS);
    const Registry::Value& value = (*values)[index];
    // The name capacity counts characters with the terminating 0.
    if (value.name.size() + 1 > *name_chars)
        return finish(ERROR_MORE_DATA);
    std::memcpy(name, value.name.c_str(), value.name.size() + 1);
    *name_chars = (DWORD)value.name.size();
    if (type)
        *type = value.type;
    if (data_bytes) {
        DWORD capacity = *data_bytes;
        *data_bytes = (DWORD)value.data.size();
        if (data) {
            if (value.data.size() > capacity)
                return finish(ERROR_MORE_DATA);
            if (!value.data.empty()) // an empty value's data() may be null
                std::memcpy(data, value.data.data(), value.data.size());
        }
    }
    return finish(ERROR_SUCCESS);
}

LONG World::reg_close_key(HKEY key)
{
    enter();
    Call& call = record("RegCloseKey", "", {(uint64_t)(uintptr_t)key});
    LONG status = open_keys_.erase((uintptr_t)key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    call.result = status;
    return status;
}

// CreateFileA: args = access, share mode, disposition, flags; result the handle.
HANDLE World::create_file(LPCSTR name, DWORD access, DWORD share_mode, DWORD disposition, DWORD flags)
{
    enter();
    std::string device_name = name ? name : "";
    Call& call = record("CreateFileA", device_name, {access, share_mode, disposition, flags});
    auto fail = [&](DWORD error) {
        last_error_ = error;
        call.result = (int64_t)(intptr_t)INVALID_HANDLE_VALUE;
        return INVALID_HANDLE_VALUE;
    };
    auto device = devices_.find(lower(device_name));
    if (device == devices_.end() || disposition != OPEN_EXISTING)
        return fail(ERROR_FILE_NOT_FOUND);
    for (const auto& [id, other] : opens_) {
        if (other->device != device->second)
            continue;
        if (!share_allows(access, other->share_mode) || !share_allows(other->access, share_mode))
            return fail(ERROR_SHARING_VIOLATION);
    }
    LONG refused = device->second->open(access, share_mode);
    if (refused != ERROR_SUCCESS)
        return fail((DWORD)refused);
    uintptr_t id = next_handle_++;
    opens_[id] = std::make_unique<Open>(Open{device_name, device->second, access, share_mode});
    call.result = (int64_t)id;
    return (HANDLE)id;
}

// The frame of every call on a handle: charge it, record it under the
// handle's device name, run action(open, call) when the handle is open, and
// keep its result. An unknown handle fails with ERROR_INVALID_HANDLE.
template <typename Action>
BOOL World::on_handle(const char* function, HANDLE handle, std::vector<uint64_t> args, Bytes data, Action action)
{
    enter();
    Open* open = find_open(handle);
    Call& call = record(function, open ? open->name : "", std::move(args), std::move(data));
    bool ok = open && action(*open, call);
    call.result = ok;
    return ok;
}

BOOL World::close_handle(HANDLE handle)
{
    return on_handle("CloseHandle", handle, {(uint64_t)(uintptr_t)handle}, {}, [&](Open& open, Call&) {
        open.device->close();
        opens_.erase((uintptr_t)handle);
        return true;
    });
}

// DeviceIoControl: args = code, input bytes, output bytes, returned count;
// data = the input buffer.
BOOL World::device_io_control(HANDLE handle, DWORD code, LPVOID in, DWORD in_bytes, LPVOID out, DWORD out_bytes,
                              LPDWORD returned)
{
    DWORD count = 0;
    BOOL ok = on_handle("DeviceIoControl", handle, {code, in_bytes, out_bytes, 0}, bytes_of(in, in_bytes),
                        [&](Open& open, Call& call) {
                            bool done = open.device->io_control(code, static_cast<const uint8_t*>(in), in_bytes,
                                                                static_cast<uint8_t*>(out), out_bytes, count);
                            if (!call.args.empty())
                                call.args[3] = count;
                            if (!done)
                                last_error_ = ERROR_GEN_FAILURE;
                            return done;
                        });
    if (returned)
        *returned = count;
    return ok;
}

// ReadFile: args = bytes asked, bytes read; data = the bytes read.
BOOL World::read_file(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read)
{
    DWORD count = 0;
    BOOL ok = on_handle("ReadFile", handle, {bytes, 0}, {}, [&](Open& open, Call& call) {
        bool done = open.device->read(static_cast<uint8_t*>(buffer), bytes, count);
        if (!call.args.empty()) {
            call.args[1] = count;
            call.data = bytes_of(buffer, count);
        }
        return done;
    });
    if (read)
        *read = count;
    return ok;
}

// WriteFile: args = bytes given, bytes written; data = the bytes given.
BOOL World::write_file(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written)
{
    DWORD count = 0;
    BOOL ok = on_handle("WriteFile", handle, {bytes, 0}, bytes_of(buffer, bytes), [&](Open& open, Call& call) {
        bool done = open.device->write(static_cast<const uint8_t*>(buffer), bytes, count);
        if (!call.args.empty())
            call.args[1] = count;
        return done;
    });
    if (written)
        *written = count;
    return ok;
}

// SetupComm: args = input queue, output queue.
BOOL World::setup_comm(HANDLE handle, DWORD in_queue, DWORD out_queue)
{
    return on_handle("SetupComm", handle, {in_queue, out_queue}, {},
                     [&](Open& open, Call&) { return open.device->setup_comm(in_queue, out_queue); });
}

// GetCommState: data = the DCB read.
BOOL World::get_comm_state(HANDLE handle, LPDCB dcb)
{
    return on_handle("GetCommState", handle, {}, {}, [&](Open& open, Call& call) {
        if (!dcb || !open.device->get_comm_state(*dcb))
            return false;
        call.data = bytes_of(dcb, sizeof(DCB));
        return true;
    });
}

// SetCommState: data = the DCB given.
BOOL World::set_comm_state(HANDLE handle, LPDCB dcb)
{
    return on_handle("SetCommState", handle, {}, bytes_of(dcb, dcb ? sizeof(DCB) : 0),
                     [&](Open& open, Call&) { return dcb && open.device->set_comm_state(*dcb); });
}

// SetCommMask: args = mask.
BOOL World::set_comm_mask(HANDLE handle, DWORD mask)
{
    return on_handle("SetCommMask", handle, {mask}, {},
                     [&](Open& open, Call&) { return open.device->set_comm_mask(mask); });
}

// EscapeCommFunction: args = function (SETRTS, CLRRTS...).
BOOL World::escape_comm_function(HANDLE handle, DWORD function)
{
    return on_handle("EscapeCommFunction", handle, {function}, {},
                     [&](Open& open, Call&) { return open.device->escape_comm_function(function); });
}

// ClearCommError: args = error flags, bytes waiting (as reported).
BOOL World::clear_comm_error(HANDLE handle, LPDWORD errors, LPCOMSTAT status)
{
    return on_handle("ClearCommError", handle, {0, 0}, {}, [&](Open& open, Call& call) {
        DWORD flags = 0;
        COMSTAT state{};
        if (!open.device->clear_comm_error(flags, state))
            return false;
        if (errors)
            *errors = flags;
        if (status)
            *status = state;
        if (!call.args.empty())
            call.args = {flags, state.cbInQue};
        return true;
    });
}

// Sleep: args = milliseconds.
void World::sleep(DWORD milliseconds)
{
    enter();
    record("Sleep", "", {milliseconds});
    clock_->advance(std::chrono::milliseconds(milliseconds));
}

// _kbhit is not recorded: a polling loop would fill the record with it.
int World::kbhit()
{
    enter();
    return keyboard_->key_waiting() ? 1 : 0;
}

// _getch: result the key. Waiting lets the world run in 1 ms steps; a
// keyboard with no key left gives -1 (the runtime's answer without a
// console), or, in a world with a time limit (a test), throws world_stalled.
int World::getch()
{
    enter();
    // Nothing is recorded while the world runs, so call stays valid.
    Call& call = record("_getch", "", {});
    int key = -1;
    for (;;) {
        if (keyboard_->key_waiting()) {
            key = keyboard_->read_key();
            break;
        }
        if (keyboard_->exhausted()) {
            if (time_limit)
                throw world_stalled("_getch: the program waits for a key and none is left");
            break;
        }
        clock_->advance(std::chrono::milliseconds(1));
        if (time_limit && clock_->now() > *time_limit)
            throw world_stalled("_getch: the program waited for a key past the world's time limit");
    }
    call.result = key;
    return key;
}

// printf, putchar: data = the bytes printed.
void World::print(const char* bytes, size_t count, const char* function)
{
    enter();
    record(function, "stdout", {}, bytes_of(bytes, count));
    console_->write(bytes, count);
}

void World::flush_console()
{
    enter();
    record("fflush", "stdout", {});
    console_->flush();
}

// exit: args = status.
void World::exit_process(int status)
{
    record("exit", "", {(uint64_t)(int64_t)status});
    console_->flush();
    if (exit_throws)
        throw process_exit{status};
    std::exit(status);
}

// ---- the process's world ----

namespace {
World* installed = nullptr;
std::unique_ptr<World> default_world;
std::function<std::unique_ptr<World>()>& default_factory()
{
    static std::function<std::unique_ptr<World>()> factory;
    return factory;
}
}  // namespace

World& world()
{
    if (installed)
        return *installed;
    if (!default_factory()) {
        static const char message[] =
            "platform: no World installed (a test must create a platform::TestWorld)\n";
        (void)!::write(2, message, sizeof message - 1);
        std::abort();
    }
    default_world = default_factory()();
    installed = default_world.get();
    return *installed;
}

World* install_world(World* world)
{
    World* previous = installed;
    installed = world;
    return previous;
}

void set_default_world_factory(std::function<std::unique_ptr<World>()> factory)
{
    default_factory() = std::move(factory);
}

TestWorld::TestWorld(std::unique_ptr<Clock> clock)
    : World(std::move(clock), std::make_unique<CapturedConsole>(), nullptr)
{
    set_keyboard(std::make_unique<ScriptedKeyboard>(this->clock()));
    previous_ = install_world(this);
    time_limit = std::chrono::seconds(100);
}

TestWorld::~TestWorld()
{
    install_world(previous_);
}

std::shared_ptr<ScriptedSerialDevice> TestWorld::add_serial_port(int number)
{
    auto port = std::make_shared<ScriptedSerialDevice>(clock());
    add_device("\\\\.\\COM" + std::to_string(number), port);
    return port;
}

void TestWorld::list_bridge_port(int index, int number)
{
    registry().set_string(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM",
                          "\\Device\\Tazlin" + std::to_string(index), "COM" + std::to_string(number));
}

std::optional<int> run_to_exit(const std::function<void()>& body)
{
    try {
        body();
    } catch (const process_exit& exit) {
        return exit.status;
    }
    return std::nullopt;
}

}  // namespace platform
