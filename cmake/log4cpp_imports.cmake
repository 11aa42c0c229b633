# Makes an import library for "log4cpp.dll" that offers exactly the log4cpp symbols that
# daridav.dll's objects need, so that the DLL links where only log4cpp's headers exist.
#   cmake -DNM=... -DDLLTOOL=... -DOBJECTS_FILE=... -DDECORATION=_|"" -DOUTPUT=lib.dll.a -P this
file(READ ${OBJECTS_FILE} objects)
set(needed "")
set(defined "")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${NM} --undefined-only --format=just-symbols ${object}
    OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${NM} --defined-only --format=just-symbols ${object}
    OUTPUT_VARIABLE here COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" undefined "${undefined}")
  string(REPLACE "\n" ";" here "${here}")
  list(APPEND needed ${undefined})
  list(APPEND defined ${here})
endforeach()
list(FILTER needed INCLUDE REGEX "7log4cpp")
list(REMOVE_DUPLICATES needed)
list(REMOVE_ITEM needed ${defined})
list(SORT needed)
set(definition "LIBRARY log4cpp.dll\nEXPORTS\n")
foreach(symbol IN LISTS needed)
  # dlltool adds the C decoration of the target itself.
  if(DECORATION AND symbol MATCHES "^${DECORATION}(.*)$")
    set(symbol ${CMAKE_MATCH_1})
  endif()
  string(APPEND definition "    ${symbol}\n")
endforeach()
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(WRITE ${folder}/log4cpp-imports.def "${definition}")
# dlltool leaves two empty temporary files behind at every run: in a folder of its own here,
# removed after it, rather than in the machine's /tmp.
set(scratch ${folder}/dlltool-scratch)
file(MAKE_DIRECTORY ${scratch})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${scratch}
    ${DLLTOOL} --input-def log4cpp-imports.def --dllname log4cpp.dll --output-lib ${OUTPUT}
  WORKING_DIRECTORY ${folder} RESULT_VARIABLE made)
file(REMOVE_RECURSE ${scratch})
if(NOT made EQUAL 0)
  message(FATAL_ERROR "dlltool failed (${made})")
endif()
