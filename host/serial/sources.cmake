# The host's serial-terminal sources, relative to this folder.
set(HOST_SERIAL_SOURCES
  port_scan.cpp
  com_port.cpp
  terminal.cpp
  typed_keys.cpp
  held_bytes.cpp
  hid_scan.cpp
)
# The HID port's sources, compiled without the code page 932 of the others:
# they include the C++ library's <chrono>, whose C++20 unit names that code
# page cannot hold, and they print nothing.
set(HOST_SERIAL_HID_PORT_SOURCES
  hid_port.cpp
  hid_report_transport.cpp
)
