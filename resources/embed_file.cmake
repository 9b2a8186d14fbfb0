# Build step: writes a C++ source that carries one file, byte for byte, as
# the array NAME and its length NAMESize.
#
# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAME=kName -P embed_file.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n " bytes "${bytes}")
get_filename_component(source ${INPUT} NAME)
file(WRITE ${OUTPUT} "// Generated from ${source} by resources/embed_file.cmake. Do not edit.
#include <cstddef>

extern const unsigned char ${NAME}[];
extern const std::size_t ${NAME}Size;

const unsigned char ${NAME}[] = {
 ${bytes}
};
const std::size_t ${NAME}Size = ${size};
")
