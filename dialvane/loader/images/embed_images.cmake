# Writes OUTPUT, a C++ source holding the seven station loader images 1.bin to 7.bin
# of the folder IMAGES (in index order) as one byte array. Run by the build whenever an
# image changes:
#   cmake -DOUTPUT=file.cpp -DIMAGES=folder -P embed_images.cmake
set(text "// Made by the build from dialvane/loader/images/*.bin; do not edit.\n")
string(APPEND text "#include <cstdint>\n\nnamespace dialvane {\n\n")
string(APPEND text "extern const std::uint8_t kStationLoaderBytes[7 * 4096];\n")
string(APPEND text "const std::uint8_t kStationLoaderBytes[7 * 4096] = {\n")
foreach(index RANGE 1 7)
  set(image "${IMAGES}/${index}.bin")
  file(SIZE "${image}" size)
  if(NOT size EQUAL 4096)
    message(FATAL_ERROR "${image} holds ${size} bytes; a station loader image is 4096")
  endif()
  file(READ "${image}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  string(APPEND text "${bytes}")
endforeach()
string(APPEND text "};\n\n}  // namespace dialvane\n")
file(WRITE "${OUTPUT}" "${text}")
