# The program's icons, compiled into the core as PNG bytes (core/icons/icons.hpp), so the tray
# and the windows have them wherever the binary runs from.
set(QUORVEL_ICON_FILES 32x32.png 128x128.png 128x128@2x.png)
set(QUORVEL_ICON_SIZES 32 128 256)
set(_icons_dir ${CMAKE_CURRENT_LIST_DIR})
set(_icons_cpp ${CMAKE_BINARY_DIR}/generated/icons_data.cpp)

set(_arrays "")
set(_entries "")
foreach(_file _size IN ZIP_LISTS QUORVEL_ICON_FILES QUORVEL_ICON_SIZES)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_icons_dir}/${_file})
  file(READ ${_icons_dir}/${_file} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _arrays "const unsigned char ICON_${_size}[] = {${_bytes}};\n")
  string(APPEND _entries "    {${_size}, std::span<const unsigned char>(ICON_${_size})},\n")
endforeach()

file(CONFIGURE OUTPUT ${_icons_cpp} CONTENT [=[
// Generated from core/icons by core/icons/icons.cmake.
#include "core/icons/icons.hpp"

namespace quorvel {
namespace {
@_arrays@
const IconImage ICONS[] = {
@_entries@};
}  // namespace

std::span<const IconImage> app_icons() { return ICONS; }
}  // namespace quorvel
]=] @ONLY)
target_sources(quorvel_core PRIVATE ${_icons_cpp})
