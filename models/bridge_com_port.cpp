#include "bridge_com_port.h"

namespace bridge_com {

bool BridgeComPort::escape_comm_function(DWORD function)
{
    bool rts_line = rts();
    bool dtr_line = dtr();
    return platform::escape_modem_line(function, rts_line, dtr_line) && set_modem_lines(rts_line, dtr_line);
}

}  // namespace bridge_com
