# Tests of the Windows build, included by ffi/CMakeLists.txt. The C tests above run under Wine
# through the toolchain's emulator; these add the checks of the DLL itself and the comparison of
# its outputs with the Linux build's.

# The DLL exports exactly the C functions the header declares, imports only system DLLs (the
# compiler's runtime is linked in), and the library's sources include no Windows header.
add_test(NAME ffi.windows_dll
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:ostrivel_ffi>
                 -DHEADER=${CMAKE_CURRENT_SOURCE_DIR}/include/ostrivel.h -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows_dll.cmake)
set_tests_properties(ffi.windows_dll PROPERTIES LABELS ffi)

# The same inputs through the Linux and the Windows build of ffi_outputs give the same bytes.
# OSTRIVEL_HOST_OUTPUTS is the Linux build's program (the windows preset names the asan build's).
set(OSTRIVEL_HOST_OUTPUTS "" CACHE FILEPATH "ffi_outputs of a Linux build, to compare outputs with")
if(CMAKE_CROSSCOMPILING_EMULATOR AND OSTRIVEL_HOST_OUTPUTS)
  # The bundled sample and the shared corpus, when present. A folder's README.md holds the password
  # of an encrypted file, as its first `quoted` word.
  set(inputs ${CMAKE_SOURCE_DIR}/data/sample.pdf)
  file(GLOB corpus_files ${OSTRIVEL_SHARED_DIR}/corpus/sample-files/*/*.pdf)
  list(SORT corpus_files)
  foreach(file ${corpus_files})
    get_filename_component(folder ${file} DIRECTORY)
    if(EXISTS ${folder}/README.md)
      file(READ ${folder}/README.md readme)
      if(readme MATCHES "`([^`]+)`")
        list(APPEND inputs "--password=${CMAKE_MATCH_1}")
      endif()
    endif()
    list(APPEND inputs ${file})
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/outputs-setup.cmake CONTENT
"set(HOST_COMMAND [[${OSTRIVEL_HOST_OUTPUTS}]])
set(WINDOWS_COMMAND [[${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:ffi_outputs>]])
set(INPUTS [[${inputs}]])
set(OUTDIR [[${CMAKE_CURRENT_BINARY_DIR}/outputs]])
")
  add_test(NAME ffi.outputs_match_linux
           COMMAND ${CMAKE_COMMAND} -DSETUP=${CMAKE_CURRENT_BINARY_DIR}/outputs-setup.cmake
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/compare_outputs.cmake)
  set_tests_properties(ffi.outputs_match_linux PROPERTIES LABELS ffi)
endif()

# Every program under Wine shares one prefix, made once before them; after them, the wine server
# of that prefix is waited for, so that nothing is left running.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "Wine (wine64) was not found: the Windows test programs cannot run here")
else()
  get_filename_component(wine_dir ${OSTRIVEL_WINE} DIRECTORY)
  find_program(OSTRIVEL_WINESERVER NAMES wineserver PATHS ${wine_dir} NO_DEFAULT_PATH)
  find_program(OSTRIVEL_WINESERVER NAMES wineserver)
  add_test(NAME ffi.wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
  # The emulator is "cmake -E env VARIABLES... wine": the same environment for the wineserver.
  set(wine_environment ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(POP_BACK wine_environment)
  add_test(NAME ffi.wine_wait COMMAND ${wine_environment} ${OSTRIVEL_WINESERVER} -w)
  set_tests_properties(ffi.wine_prefix PROPERTIES FIXTURES_SETUP wine LABELS ffi)
  set_tests_properties(ffi.wine_wait PROPERTIES FIXTURES_CLEANUP wine LABELS ffi)
  get_property(windows_tests DIRECTORY PROPERTY TESTS)
  foreach(test ${windows_tests})
    if(NOT test MATCHES "^ffi\\.wine_")
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine)
    endif()
  endforeach()
endif()
