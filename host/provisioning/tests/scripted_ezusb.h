// A scripted board behind the EZ-USB driver, for the provisioning tests.
//
// It answers the driver's control codes as a board on the general-purpose
// driver would: string descriptors from a table (a missing index fails the
// request), vendor requests, the download and pipe reset accepted, bulk
// writes kept chunk by chunk, bulk reads filled with the chunk's number and
// reported with the counts a test gives. fails picks requests to refuse.
// What the host sent is in the World's record of DeviceIoControl calls.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_world.h"
#include "provisioning/ezusb.h"

namespace test {

using platform::Bytes;

// A string descriptor: length byte, type 3, then each character as a code unit.
inline Bytes string_descriptor(const std::u16string& text)
{
    Bytes reply{(uint8_t)(2 + 2 * text.size()), 3};
    for (char16_t unit : text) {
        reply.push_back((uint8_t)(unit & 0xFF));
        reply.push_back((uint8_t)(unit >> 8));
    }
    return reply;
}

class ScriptedEzusb : public platform::Device {
public:
    ScriptedEzusb(const std::string& manufacturer, const std::string& product)
    {
        strings[1] = string_descriptor(std::u16string(manufacturer.begin(), manufacturer.end()));
        strings[2] = string_descriptor(std::u16string(product.begin(), product.end()));
    }

    bool io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                    DWORD& returned) override
    {
        returned = 0;
        if (fails && fails(code, in, in_bytes))
            return false;
        if (code == ezusb_ioctl_get_string) {
            auto reply = strings.find(in[0]);
            if (reply == strings.end())
                return false;
            returned = std::min<DWORD>((DWORD)reply->second.size(), out_bytes);
            std::memcpy(out, reply->second.data(), returned);
            return true;
        }
        if (code == ezusb_ioctl_bulk_write) {
            bulk_writes.emplace_back(out, out + out_bytes);
            returned = out_bytes;
            return true;
        }
        if (code == ezusb_ioctl_bulk_read) {
            size_t call = bulk_reads++;
            std::memset(out, (int)(call + 1), out_bytes);
            returned = call < read_reports.size() ? read_reports[call] : out_bytes;
            return true;
        }
        return code == ezusb_ioctl_vendor_request || code == ezusb_ioctl_download ||
               code == ezusb_ioctl_reset_pipe;
    }

    std::map<int, Bytes> strings;          // descriptor index -> reply as the device sends it
    std::function<bool(DWORD code, const uint8_t* in, DWORD in_bytes)> fails;  // refuse this request
    std::vector<Bytes> bulk_writes;        // the data of each bulk write call
    std::vector<DWORD> read_reports;       // byte counts reported by the bulk reads, in order
    size_t bulk_reads = 0;
};

// The requests made, named: "string 1", "halt", "download 4096", "run"...
inline std::vector<std::string> ezusb_requests(const platform::World& world)
{
    std::vector<std::string> names;
    for (const platform::Call& call : world.calls_of("DeviceIoControl")) {
        DWORD code = (DWORD)call.args[0];
        if (code == ezusb_ioctl_get_string)
            names.push_back("string " + std::to_string(call.data[0]));
        else if (code == ezusb_ioctl_vendor_request)
            names.push_back(call.data[9] == 1 ? "halt" : call.data[9] == 0 ? "run" : "cpucs ?");
        else if (code == ezusb_ioctl_download)
            names.push_back("download " + std::to_string(call.args[1]));
        else
            names.push_back("code " + std::to_string(code));
    }
    return names;
}

}  // namespace test
