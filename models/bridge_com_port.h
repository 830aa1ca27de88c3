// The HID virtual-COM-port behaviour (bridge_port_rules.h) as the device
// behind \\.\COM<n>: a platform::Device whose calls are the rules', and
// EscapeCommFunction SETRTS/CLRRTS/SETDTR/CLRDTR setting the lines the OUT
// reports carry. The driver model on the emulated bus and the Linux hidraw
// port are this class with their transports.
#pragma once

#include "bridge_port_rules.h"
#include "device.h"

namespace bridge_com {

class BridgeComPort : public platform::Device, public BridgePortRules {
public:
    using BridgePortRules::BridgePortRules;

    LONG open(DWORD access, DWORD share_mode) override { return BridgePortRules::open(access, share_mode); }
    void close() override { BridgePortRules::close(); }
    bool read(uint8_t* buffer, DWORD count, DWORD& done) override { return BridgePortRules::read(buffer, count, done); }
    bool write(const uint8_t* bytes, DWORD count, DWORD& done) override
    {
        return BridgePortRules::write(bytes, count, done);
    }
    bool setup_comm(DWORD in_queue, DWORD out_queue) override { return BridgePortRules::setup_comm(in_queue, out_queue); }
    bool get_comm_state(DCB& dcb) override { return BridgePortRules::get_comm_state(dcb); }
    bool set_comm_state(const DCB& dcb) override { return BridgePortRules::set_comm_state(dcb); }
    bool set_comm_mask(DWORD mask) override { return BridgePortRules::set_comm_mask(mask); }
    bool escape_comm_function(DWORD function) override;
    bool clear_comm_error(DWORD& errors, COMSTAT& status) override
    {
        return BridgePortRules::clear_comm_error(errors, status);
    }
};

}  // namespace bridge_com
