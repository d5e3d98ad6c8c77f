# Turns the prelude source into a C++ array, so that velc carries its
# prelude and needs no file at run time. Run as:
#   cmake -DINPUT=prelude.ns -DOUTPUT=prelude_source.cpp -P embed_prelude.cmake
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
  "// Generated from prelude/prelude.ns by tools/velc/embed_prelude.cmake.\n"
  "#include <cstddef>\n"
  "namespace velc {\n"
  "extern const char kPreludeSource[];\n"
  "extern const size_t kPreludeSize;\n"
  "const char kPreludeSource[] = {\n${bytes}\n0};\n"
  "const size_t kPreludeSize = ${size};\n"
  "}  // namespace velc\n")
