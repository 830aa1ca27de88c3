# The host's provisioning sources, relative to this folder; main.cpp holds the
# program's entry.
set(HOST_PROVISIONING_SOURCES
  main.cpp
  ezusb.cpp
  load_firmware.cpp
  winusb_board.cpp
)
