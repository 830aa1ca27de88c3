// The string descriptor conversion over arbitrary replies: ezusb_get_string
// with a driver that fills the 130-byte reply area with the fuzzer's bytes
// (any length byte) and reports any byte count (also more than the area
// holds), and sometimes fails the request. The
// text buffer is exactly the 65 bytes the longest text needs, on the heap,
// so AddressSanitizer sees a write past it.
#include "provisioning/ezusb.h"
#include "test_world.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int text_bytes = 65;

// An EZ-USB driver whose string request returns the given reply and byte count.
class ReplyingDriver : public platform::Device {
public:
    ReplyingDriver(std::vector<std::uint8_t> reply, DWORD reported, bool succeed)
        : reply_(std::move(reply)), reported_(reported), succeed_(succeed) {}
    LONG open(DWORD, DWORD) override { return ERROR_SUCCESS; }
    bool io_control(DWORD code, const std::uint8_t*, DWORD, std::uint8_t* out, DWORD out_bytes,
                    DWORD& returned) override
    {
        if (code != ezusb_ioctl_get_string || !out) return false;
        std::memcpy(out, reply_.data(), std::min<std::size_t>(reply_.size(), out_bytes));
        returned = reported_;
        return succeed_;
    }

private:
    std::vector<std::uint8_t> reply_;
    DWORD reported_;
    bool succeed_;
};

void check_text(const char* text, int count, DWORD length_byte)
{
    if (count < 0 || count > 64 || text[count] != 0) std::abort();
    if (count > 0 && static_cast<DWORD>(count) * 2 + 2 > length_byte) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider input(bytes, size);
    DWORD reported = input.ConsumeBool() ? input.ConsumeIntegralInRange<DWORD>(0, 140) : input.ConsumeIntegral<DWORD>();
    bool succeed = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    std::vector<std::uint8_t> reply = input.ConsumeRemainingBytes<std::uint8_t>();
    reply.resize(ezusb_string_reply_bytes);

    platform::TestWorld world;
    world.record_calls = false;
    world.add_device("\\\\.\\ezusb-0", std::make_shared<ReplyingDriver>(reply, reported, succeed));
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (ezusb_open(0, &handle) != 0) std::abort();
    auto text = std::make_unique<char[]>(text_bytes);
    std::memset(text.get(), 'x', text_bytes);
    int result = ezusb_get_string(&handle, 2, text.get());
    if (result != (succeed ? 0 : -1)) std::abort();
    if (succeed) check_text(text.get(), static_cast<int>(std::strlen(text.get())), reply[0]);
    else if (text[0] != 'x') std::abort(); // a failed request leaves the text alone
    ezusb_close(&handle);
    return 0;
}
