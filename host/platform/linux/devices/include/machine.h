// What a driver sees of the Windows it runs in: the names its devices stand
// behind (\\.\COM3, an interface path), the present devices that SetupAPI
// lists, and the registry it writes. The World (world.h) is one; a driver is
// given it when it is installed, and never sees the rest of the World.
#pragma once

#include <memory>
#include <string>

#include "device.h"
#include "device_list.h"
#include "registry_model.h"

namespace platform {

class Machine {
public:
    virtual ~Machine() = default;
    // Put a device behind name (as the host spells it: "\\\\.\\COM5" in C++),
    // or take it away; handles already open keep their device.
    virtual void add_device(const std::string& name, std::shared_ptr<Device> device) = 0;
    virtual void remove_device(const std::string& name) = 0;
    // List a present device for SetupAPI, or take it off the list; a set
    // taken before keeps what it saw.
    virtual void list_device(ListedDevice device) = 0;
    virtual void unlist_device(const std::string& instance_id) = 0;
    virtual Registry& registry() = 0;
};

}  // namespace platform
