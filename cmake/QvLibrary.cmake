# qv_library(<name> SOURCES ... DEPS ...): one static library per subsystem folder.
function(qv_library name)
  cmake_parse_arguments(QV "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${QV_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${QV_DEPS})
endfunction()
