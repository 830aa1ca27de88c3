#include "sysfs_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace linux_usb::testing {

namespace {
namespace fs = std::filesystem;
const std::string bus_dir = "sys/devices/pci0000:00/0000:00:14.0/usb1";

std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}
}  // namespace

SysfsFixture::SysfsFixture()
{
    char path[] = "/tmp/tazlin-sysfs-XXXXXX";
    if (!mkdtemp(path))
        throw std::runtime_error("mkdtemp");
    root_ = path;
    // Open to every user: a test may look at it as one without rights.
    chmod(root_.c_str(), 0755);
    fs::create_directories(root_ + "/sys/bus/usb/devices");
    fs::create_directories(root_ + "/sys/class/hidraw");
    fs::create_directories(root_ + "/dev/bus/usb/001");
    write_file(bus_dir + "/idVendor", "1d6b\n");
    write_file(bus_dir + "/idProduct", "0001\n");
    write_file(bus_dir + "/uevent", "DEVTYPE=usb_device\nDEVNAME=bus/usb/001/001\n");
    write_file("dev/bus/usb/001/001", "");
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1",
                                 root_ + "/sys/bus/usb/devices/usb1");
}

SysfsFixture::~SysfsFixture()
{
    std::error_code error;
    fs::remove_all(root_, error);
}

std::string SysfsFixture::write_file(const std::string& path, const std::string& text)
{
    std::string full = root_ + "/" + path;
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream(full) << text;
    return full;
}

std::string SysfsFixture::plug_usb_device(int port, usb_ids::Identity identity, int address, bool without_node)
{
    std::string name = "1-" + std::to_string(port);
    std::string dir = bus_dir + "/" + name;
    char devname[32];
    std::snprintf(devname, sizeof devname, "bus/usb/001/%03d", address);
    write_file(dir + "/idVendor", hex4(identity.vendor) + "\n");
    write_file(dir + "/idProduct", hex4(identity.product) + "\n");
    write_file(dir + "/uevent", "MAJOR=189\nDEVTYPE=usb_device\nDEVNAME=" + std::string(devname) + "\n");
    // The interface beside it in sys/bus/usb/devices, as the kernel lists it.
    write_file(dir + "/" + name + ":1.0/bInterfaceNumber", "00\n");
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/" + name,
                                 root_ + "/sys/bus/usb/devices/" + name);
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/" + name + "/" + name + ":1.0",
                                 root_ + "/sys/bus/usb/devices/" + name + ":1.0");
    std::string node = root_ + "/dev/" + devname;
    if (!without_node)
        write_file(std::string("dev/") + devname, "");
    return node;
}

std::string SysfsFixture::plug_hidraw(int port, const std::string& hidraw, usb_ids::Identity identity)
{
    std::string name = "1-" + std::to_string(port);
    char hid_name[32];
    std::snprintf(hid_name, sizeof hid_name, "0003:%04X:%04X.%04X", identity.vendor, identity.product, next_hid_++);
    std::string hid_dir = bus_dir + "/" + name + "/" + name + ":1.0/" + hid_name;
    char hid_id[40];
    std::snprintf(hid_id, sizeof hid_id, "0003:%08X:%08X", identity.vendor, identity.product);
    write_file(hid_dir + "/uevent", "DRIVER=hid-generic\nHID_ID=" + std::string(hid_id) +
                                        "\nHID_NAME=Board\nHID_PHYS=usb-0000:00:14.0-" + std::to_string(port) +
                                        "/input0\nHID_UNIQ=\n");
    std::string node_dir = hid_dir + "/hidraw/" + hidraw;
    write_file(node_dir + "/uevent", "MAJOR=241\nMINOR=0\nDEVNAME=" + hidraw + "\n");
    fs::create_directory_symlink("../../../" + std::string(hid_name), root_ + "/" + node_dir + "/device");
    fs::create_directory_symlink("../../" + node_dir.substr(4), root_ + "/sys/class/hidraw/" + hidraw);
    return write_file("dev/" + hidraw, "");
}

void SysfsFixture::unplug(int port)
{
    std::string name = "1-" + std::to_string(port);
    std::string dir = root_ + "/" + bus_dir + "/" + name;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root_ + "/sys/class/hidraw", error)) {
        fs::path target = fs::weakly_canonical(entry.path());
        if (target.string().rfind(fs::weakly_canonical(dir).string() + "/", 0) == 0) {
            fs::remove(root_ + "/dev/" + entry.path().filename().string());
            fs::remove(entry.path());
        }
    }
    std::ifstream uevent(dir + "/uevent");
    std::string line;
    while (std::getline(uevent, line))
        if (line.rfind("DEVNAME=", 0) == 0)
            fs::remove(root_ + "/dev/" + line.substr(8));
    fs::remove(root_ + "/sys/bus/usb/devices/" + name);
    fs::remove(root_ + "/sys/bus/usb/devices/" + name + ":1.0");
    fs::remove_all(dir);
}

}  // namespace linux_usb::testing
