// scan_serial_ports over an arbitrary serial-port map: value names of any
// length and bytes (often with one of the two device prefixes, so that the
// COM-name parsing is reached), any value type, and data of any length with
// or without "COM" and a terminating zero byte.
#include "serial/port_scan.h"
#include "test_world.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const char* const serialcomm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const char* const name_prefixes[] = {"", "\\Device\\Tazlin", "\\Device\\Serial", "\\Device\\Tazli"};
const char* const data_prefixes[] = {"", "COM", "com", "CO"};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider input(bytes, size);
    platform::TestWorld world;
    world.record_calls = false;
    world.registry().create_key(HKEY_LOCAL_MACHINE, serialcomm);
    if (input.ConsumeBool()) world.registry().user = platform::Registry::User::administrator;

    bool any_bridge_name = false, any_serial_name = false;
    while (input.remaining_bytes() > 0) {
        platform::Registry::Value value;
        value.name = name_prefixes[input.ConsumeIntegralInRange<int>(0, 3)] + input.ConsumeRandomLengthString(300);
        value.type = input.ConsumeBool() ? REG_SZ : input.ConsumeIntegral<DWORD>();
        std::string data = data_prefixes[input.ConsumeIntegralInRange<int>(0, 3)] + input.ConsumeRandomLengthString(300);
        if (input.ConsumeBool()) data.push_back('\0');
        value.data.assign(data.begin(), data.end());
        any_bridge_name |= starts_with(value.name, "\\Device\\Tazlin");
        any_serial_name |= starts_with(value.name, "\\Device\\Serial");
        world.registry().set_value(HKEY_LOCAL_MACHINE, serialcomm, value);
    }

    int mask = scan_serial_ports();
    // A bridge mask needs a bridge name, an ordinary one an ordinary name;
    // bit 31 is never set, so the two forms cannot be confused.
    if (mask > 0 && !any_bridge_name) std::abort();
    if (mask < 0 && (!any_serial_name || mask == INT32_MIN)) std::abort();
    return 0;
}
