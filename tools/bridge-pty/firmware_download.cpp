#include "firmware_download.h"

#include "firmware_image.h"
#include "provisioning/ezusb.h"

#include <cstring>
#include <vector>

namespace bridge_pty {

namespace {

constexpr size_t download_block_bytes = 4096;

bool set_cpucs(platform::Device& device, unsigned char value)
{
    vendor_request_record record{};
    record.request = ezusb_firmware_load_request;
    record.value = ezusb_cpucs_address;
    record.length = 1;
    record.direction = 0;
    record.data = value;
    DWORD returned = 0;
    return device.io_control(ezusb_ioctl_vendor_request, (const uint8_t*)&record, sizeof record, nullptr, 0, returned);
}

}  // namespace

bool download_bridge_firmware(platform::Device& device, std::string& problem)
{
    if (!set_cpucs(device, 1)) {
        problem = "the 8051 would not halt";
        return false;
    }
    std::vector<uint8_t> block(download_block_bytes, 0);
    std::memcpy(block.data(), firmware_image, (size_t)firmware_image_length);
    DWORD returned = 0;
    if (!device.io_control(ezusb_ioctl_download, block.data(), (DWORD)block.size(), nullptr, 0, returned)) {
        problem = "the download failed";
        return false;
    }
    if (!set_cpucs(device, 0)) {
        problem = "the 8051 would not run";
        return false;
    }
    return true;
}

}  // namespace bridge_pty
