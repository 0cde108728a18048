# Decides once, at configure time, how this build's programs are started.
# A 32-bit program that the kernel cannot execute is run through qemu-user;
# ORV_FORCE_EMULATOR=ON takes that road even where the kernel could, so the
# emulated path can be exercised on any machine.
# Result: ORV_EMULATOR, a list to put in front of every program a test starts
# (empty when programs run natively). Under it, no test starts a 32-bit
# program any other way: a test that starts one passes the prefix along
# (ORV_TEST_EMULATOR), and death tests fork without starting the program anew.
option(ORV_FORCE_EMULATOR "Run 32-bit programs through qemu-i386 even where they run natively" OFF)
set(ORV_EMULATOR "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT WIN32)
  set(_probe_src ${CMAKE_BINARY_DIR}/orv_probe32.c)
  file(WRITE ${_probe_src} "int main(void) { return 0; }\n")
  try_compile(_probe_built ${CMAKE_BINARY_DIR}/orv_probe32 SOURCES ${_probe_src}
              COPY_FILE ${CMAKE_BINARY_DIR}/orv_probe32.bin)
  set(_runs_natively FALSE)
  if(_probe_built AND NOT ORV_FORCE_EMULATOR)
    execute_process(COMMAND ${CMAKE_BINARY_DIR}/orv_probe32.bin
                    RESULT_VARIABLE _probe_rc OUTPUT_QUIET ERROR_QUIET)
    if(_probe_rc EQUAL 0)
      set(_runs_natively TRUE)
    endif()
  endif()
  if(NOT _runs_natively)
    find_program(ORV_QEMU_I386 qemu-i386 REQUIRED)
    set(ORV_EMULATOR ${ORV_QEMU_I386} -L /)
  endif()
  message(STATUS "32-bit programs run: ${_runs_natively}; emulator: '${ORV_EMULATOR}'")
endif()
# For scripts that start this build's programs themselves (tools/test.sh):
# the same decision, read from the cache, so no script decides again.
string(JOIN " " _emulator_text ${ORV_EMULATOR})
set(ORV_EMULATOR_COMMAND "${_emulator_text}" CACHE INTERNAL "prefix for this build's 32-bit programs")
