# Writes the browser page's files into a C++ source as byte arrays, so that the
# service serves them from its own binary: nothing to install beside it and
# nothing fetched at run time.
#
#   cmake -DWEB_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_web_assets.cmake
#
# index.html is served at "/", every other file at "/ui/<name>". The content
# type comes from the extension; a file of another kind stops the build, so that
# adding one is a decision (and a row in server/route_table.cpp).
cmake_minimum_required(VERSION 3.25)

file(GLOB files LIST_DIRECTORIES false RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(SORT files)

set(arrays "")
set(rows "")
set(index 0)
foreach(name IN LISTS files)
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "${WEB_DIR}/${name}: no content type for this kind of file")
  endif()
  if(name STREQUAL "index.html")
    set(path "/")
  else()
    set(path "/ui/${name}")
  endif()

  file(READ "${WEB_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "${WEB_DIR}/${name} is empty")
  endif()
  math(EXPR size "${digits} / 2")
  # 16 bytes a line, each written 0xNN.
  string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "// ${name}\nconstexpr uint8_t kAsset${index}[] = {\n${bytes}};\n\n")
  string(APPEND rows "    {\"${path}\", \"${type}\", {kAsset${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from server/web/ by cmake/embed_web_assets.cmake: do not edit.

#include \"server/static_assets.h\"

namespace qorv {

namespace {

${arrays}constexpr StaticAsset kAssets[] = {
${rows}};

}  // namespace

std::span<const StaticAsset> embeddedAssets() { return kAssets; }

}  // namespace qorv
")

# Rewritten only when it changes, so that an untouched page compiles nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${source}" @ONLY)
