# The Linux layer's sources, relative to this folder: the device interfaces
# below it (devices/), the layer itself (the World and the terminal behind
# it), and the test world apart.
set(HOST_PLATFORM_DEVICES_SOURCES
  devices/device.cpp
  devices/device_list.cpp
  devices/registry_model.cpp
  devices/clock.cpp
)
set(HOST_PLATFORM_LINUX_SOURCES
  world.cpp
  world_registry_calls.cpp
  world_device_calls.cpp
  world_overlapped_calls.cpp
  world_setupapi_calls.cpp
  world_hid_winusb_calls.cpp
  world_console_calls.cpp
  world_keyboard.cpp
  win32_calls.cpp
  win32_device_class_calls.cpp
  terminal_keys.cpp
  terminal_world.cpp
  console_charset.cpp
)
set(HOST_TEST_WORLD_SOURCES
  test_world.cpp
  scripted_serial_device.cpp
)
# Force-included into the host's own sources only: their printf, putchar,
# fflush and exit go to the World.
set(HOST_CONSOLE_ROUTING_HEADER ${CMAKE_CURRENT_LIST_DIR}/include/host_console_routing.h)
