# log4cpp, as one target for whatever builds against it (the library, the tests' log4cpp
# host, the benchmarks): daridav_log4cpp. On Linux from pkg-config; for daridav.dll from a
# Windows build's CMake package, or from its folders named here.
add_library(daridav_log4cpp INTERFACE)
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LOG4CPP REQUIRED IMPORTED_TARGET log4cpp)
  target_link_libraries(daridav_log4cpp INTERFACE PkgConfig::LOG4CPP)
else()
  set(LOG4CPP_INCLUDE_DIR "" CACHE PATH
    "Folder holding log4cpp/, the headers of a Windows build of log4cpp")
  set(LOG4CPP_LIBRARY "" CACHE FILEPATH
    "That build's import library (log4cpp.lib, liblog4cpp.dll.a); without it daridav.dll is linked against the log4cpp symbols it needs, for a log4cpp.dll that offers them")
  find_package(log4cpp CONFIG QUIET)
  if(TARGET log4cpp::log4cpp)
    target_link_libraries(daridav_log4cpp INTERFACE log4cpp::log4cpp)
  elseif(LOG4CPP_INCLUDE_DIR)
    target_include_directories(daridav_log4cpp SYSTEM INTERFACE ${LOG4CPP_INCLUDE_DIR})
    if(LOG4CPP_LIBRARY)
      target_link_libraries(daridav_log4cpp INTERFACE ${LOG4CPP_LIBRARY})
    else()
      set(DARIDAV_LOG4CPP_HEADERS_ONLY ON)
      message(STATUS "daridav: no log4cpp library given; daridav.dll imports log4cpp.dll's "
        "symbols by name")
    endif()
  else()
    message(FATAL_ERROR "daridav.dll needs a Windows build of log4cpp: give its CMake package "
      "(CMAKE_PREFIX_PATH, or vcpkg's toolchain) or LOG4CPP_INCLUDE_DIR and LOG4CPP_LIBRARY")
  endif()
  # log4cpp's Windows configuration headers define int64_t as a macro, which breaks
  # <cstdint> when that comes after one of them; it comes first everywhere.
  target_compile_options(daridav_log4cpp INTERFACE
    "$<IF:$<CXX_COMPILER_ID:MSVC>,/FIcstdint,SHELL:-include cstdint>")
endif()

# Where only log4cpp's headers exist, as on a Linux machine that cross-compiles: an import
# library for log4cpp.dll of exactly the log4cpp symbols that these targets' objects need, so
# that daridav.dll is linked whole and its export table can be read back.
function(daridav_import_log4cpp_from_headers library)
  set(object_targets ${ARGN})
  set(objects "")
  foreach(target IN LISTS object_targets)
    list(APPEND objects $<TARGET_OBJECTS:${target}>)
  endforeach()
  set(objects_file ${CMAKE_CURRENT_BINARY_DIR}/${library}-objects.txt)
  file(GENERATE OUTPUT ${objects_file} CONTENT "${objects}")
  set(imports ${CMAKE_CURRENT_BINARY_DIR}/liblog4cpp-imports.dll.a)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set(decoration _)
  endif()
  add_custom_command(OUTPUT ${imports}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
      -DOBJECTS_FILE=${objects_file} -DDECORATION=${decoration} -DOUTPUT=${imports}
      -P ${PROJECT_SOURCE_DIR}/cmake/log4cpp_imports.cmake
    DEPENDS ${objects} ${PROJECT_SOURCE_DIR}/cmake/log4cpp_imports.cmake
    COMMENT "Making an import library of the log4cpp symbols ${library} needs")
  add_custom_target(${library}_log4cpp_imports DEPENDS ${imports})
  add_dependencies(${library}_log4cpp_imports ${object_targets})
  target_link_libraries(${library} PRIVATE ${imports})
  add_dependencies(${library} ${library}_log4cpp_imports)
endfunction()
