# velld's dynamic symbol table holds the exported glue functions, all of them,
# and no other function of the program.
#   cmake -DNM=<nm> -DBINARY=<velld> -DEXPORTS=<export list> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${BINARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D failed on ${BINARY}")
endif()

file(STRINGS ${EXPORTS} lines REGEX "^[A-Za-z_][A-Za-z0-9_]*;$")
set(expected "")
foreach(line IN LISTS lines)
  string(REPLACE ";" "" name "${line}")
  list(APPEND expected ${name})
endforeach()
list(LENGTH expected count)
if(count LESS 500)
  message(FATAL_ERROR "export list ${EXPORTS} has only ${count} names")
endif()

# Exported functions: global or weak (T, W), without a library version.
# Lower-case entries are local: MIPS keeps symbols that the version script
# made local in the dynamic table, bound to nothing outside the program.
string(REPLACE "\n" ";" rows "${table}")
set(functions "")
foreach(row IN LISTS rows)
  if(row MATCHES "^[0-9a-fA-F]+ [TW] ([^ @]+)$")
    list(APPEND functions ${CMAKE_MATCH_1})
  endif()
endforeach()

set(extra ${functions})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${functions})
if(extra OR missing)
  message(FATAL_ERROR "exported but not in the catalogue: ${extra}\nin the catalogue but not exported: ${missing}")
endif()
message(STATUS "${count} glue functions exported, nothing else")
