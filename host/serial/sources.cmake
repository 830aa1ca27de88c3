# The host's serial-terminal sources, relative to this folder.
set(HOST_SERIAL_SOURCES
  port_scan.cpp
  com_port.cpp
  terminal.cpp
  typed_keys.cpp
  held_bytes.cpp
)
