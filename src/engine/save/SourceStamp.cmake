# Computes the save-game source stamp: SHA-256 over the sorted relative paths and contents of the
# engine's sources, so the value is the same wherever the checkout lives.
# Run as: cmake -DSOURCE_DIR=<src> -DOUTPUT=<file.cpp> -P SourceStamp.cmake
file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
list(SORT _files)
set(_manifest "")
foreach(_file IN LISTS _files)
  file(SHA256 "${SOURCE_DIR}/${_file}" _digest)
  string(APPEND _manifest "${_file}\n${_digest}\n")
endforeach()
string(SHA256 _stamp "${_manifest}")
set(_content "#include \"engine/save/SaveGameFile.h\"\n\nconst char *Session_SaveGameSourceStamp() { return \"${_stamp}\"; }\n")
# Rewritten only when the value changes, so an unchanged tree rebuilds nothing.
set(_old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
endif()
if(NOT _old STREQUAL _content)
  file(WRITE "${OUTPUT}" "${_content}")
endif()
