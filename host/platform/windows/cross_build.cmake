# Drives the Windows build of the host (this folder's CMakeLists.txt, a
# project of its own cross-compiled with mingw-w64) from the main build, so
# that a plain build also makes tazlin-terminal.exe from the host's sources
# and the generated firmware image. Publishes TAZLIN_TERMINAL_EXE, the path
# of the .exe.

include(ExternalProject)

find_program(MINGW_CXX x86_64-w64-mingw32-g++ REQUIRED)
set(windows_build_dir ${CMAKE_CURRENT_BINARY_DIR}/windows)
set(TAZLIN_TERMINAL_EXE ${windows_build_dir}/tazlin-terminal.exe CACHE INTERNAL "The Windows build of the host")
ExternalProject_Add(host_windows
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${windows_build_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DHOST_DIR=${CMAKE_CURRENT_SOURCE_DIR}
    -DMODELS_DIR=${PROJECT_SOURCE_DIR}/models
    -DFIRMWARE_IMAGE_CPP=${FIRMWARE_IMAGE_CPP}
    -DFIRMWARE_IMAGE_INCLUDE=${PROJECT_SOURCE_DIR}/firmware-image
  BUILD_ALWAYS TRUE
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${TAZLIN_TERMINAL_EXE}
  DEPENDS firmware_image_files)
