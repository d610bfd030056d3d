# Writes OUT, a C++ source that holds the files of DIR as byte arrays and the web server's
# find_asset() table over them, so the page needs nothing from disk or the network at run time.
# Run as: cmake -DDIR=... -DOUT=... -P embed_files.cmake
file(GLOB files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(arrays "")
set(table "")
set(n 0)
foreach(f ${files})
    file(READ ${DIR}/${f} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(LENGTH "${hex}" len)
    math(EXPR size "${len} / 2")
    if(f MATCHES "\\.html$")
        set(type "text/html; charset=utf-8")
    elseif(f MATCHES "\\.js$")
        set(type "text/javascript; charset=utf-8")
    elseif(f MATCHES "\\.css$")
        set(type "text/css; charset=utf-8")
    else()
        set(type "application/octet-stream")
    endif()
    string(APPEND arrays "const unsigned char file${n}[] = {${bytes}};\n")
    string(APPEND table "    {\"/${f}\", {\"${type}\", file${n}, ${size}}},\n")
    math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from sim/web/page by cmake/embed_files.cmake; do not edit.\n"
    "#include <cstring>\n#include <map>\n#include <string>\n\n#include \"web/server.h\"\n\n"
    "namespace {\n${arrays}} // namespace\n\nnamespace sim::web {\n\n"
    "const Asset *find_asset(const std::string &path)\n{\n"
    "    static const std::map<std::string, Asset> assets{\n${table}    };\n"
    "    auto it = assets.find(path);\n    return it == assets.end() ? nullptr : &it->second;\n}\n\n"
    "} // namespace sim::web\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
