#include "hid_port.h"

#include <memory>
#include <string>

#include "bridge_port_rules.h"
#include "hid_report_transport.h"

static std::string chosen_path;
static std::unique_ptr<bridge_com::BridgePortRules> port;

void hid_port_choose(const char* path)
{
    chosen_path = path ? path : "";
}

bool hid_port_chosen()
{
    return !chosen_path.empty();
}

int hid_port_open(unsigned int speed)
{
    port = std::make_unique<bridge_com::BridgePortRules>(std::make_unique<HidReportTransport>(chosen_path));
    if (port->open(GENERIC_READ | GENERIC_WRITE, 0) != ERROR_SUCCESS)
        return -1;
    port->setup_comm(1024, 1024);
    DCB dcb;
    bool set = port->get_comm_state(dcb);
    if (set) {
        dcb.BaudRate = speed;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        set = port->set_comm_state(dcb);
    }
    if (!set) {
        port->close();
        return -2;
    }
    return 0;
}

int hid_port_close()
{
    if (!port || !port->held())
        return FALSE;
    // What was written has left the terminal: let the board take it before
    // the handle goes, as closing it cancels the write still pending (for at
    // most the write timeout; a board gone takes nothing more).
    bridge_com::ReportTransport& transport = port->transport();
    transport.wait([&] { return port->unsent() == 0 || !transport.connected(); },
                   bridge_com::BridgePortRules::write_timeout);
    port->close();
    return TRUE;
}

void hid_port_put_byte(int c)
{
    unsigned char byte = (unsigned char)c;
    DWORD written = 0;
    port->set_modem_lines(true, port->dtr());
    port->write(&byte, 1, written);
    port->set_modem_lines(false, port->dtr());
}

int hid_port_get_byte()
{
    unsigned char byte = 0;
    DWORD read = 0;
    if (port->read(&byte, 1, read) && read > 0)
        return byte;
    return 0xFF;
}

DWORD hid_port_rx_count()
{
    DWORD errors = 0;
    COMSTAT status;
    if (!port->clear_comm_error(errors, status))
        return 0;
    return status.cbInQue;
}
