# What velld's file asks of the loader and what it carries.
#   cmake -DREADELF=<readelf> -DNM=<nm> -DBINARY=<velld> -DKIND=<host|device> -P check_binary.cmake
# host: libstdc++ is linked in and the executable is position-dependent, so
#   that the loader relocates nothing of libstdc++ in each of the hundreds of
#   emulated switches a lab runs (those pages would be private to each).
# device: the emulated firmware is a library beside velld, not inside it.
execute_process(COMMAND ${READELF} -h -d ${BINARY} OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${BINARY}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${elf}")
if(KIND STREQUAL "host")
  if(needed MATCHES "libstdc\\+\\+|libgcc_s")
    message(FATAL_ERROR "velld loads a shared libstdc++ or libgcc_s: ${needed}")
  endif()
  if(NOT elf MATCHES "Type: +EXEC")
    message(FATAL_ERROR "velld is position-independent: the loader relocates its tables in every process")
  endif()
elseif(KIND STREQUAL "device")
  if(NOT needed MATCHES "libvelld_firmware\\.so")
    message(FATAL_ERROR "velld does not load the firmware library: ${needed}")
  endif()
  execute_process(COMMAND ${NM} --defined-only ${BINARY} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
  if(syms MATCHES " [Tt] (sal_vlan_adminEntryExist_ret|cmd_conf_startupConfig_save)\n")
    message(FATAL_ERROR "velld carries the emulated firmware (${CMAKE_MATCH_1})")
  endif()
else()
  message(FATAL_ERROR "KIND is host or device")
endif()
message(STATUS "${BINARY}: ${KIND} build as it should be; ${needed}")
