# Test programs compile at -O1: most of a test object's time goes to optimising test bodies that
# run once, while the code under test keeps the build's own level in its libraries.
set(ZORVA_TEST_OPTIMIZATION $<$<NOT:$<CONFIG:Debug>>:-O1>)

# Precompiled headers for the test programs: GoogleTest, the standard headers most tests use and
# the value model. A header precompiled with another code model is ignored by the compiler, which
# then parses it in full, so there is one per family: programs that link Qt compile as position-
# independent code (Qt asks for it), the others as position-independent executables. Each family's
# header is built by a small donor program linked like the family's tests, and the tests reuse it.
# The Qt family's header adds Qt's most used core headers (the project compiles with
# QT_NO_KEYWORDS); the screens' tests have a third family that adds Qt's painting headers and the
# element toolkit's. Every test compiles with _REENTRANT, which libpulse's flags bring to some of
# them: the C library's headers read it, and a header precompiled without it would be ignored by
# those tests.
option(ZORVA_TEST_PCH "Precompiled headers for the test programs" ON)
set(ZORVA_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <chrono> <functional> <map> <memory> <optional> <set> <string> <string_view> <vector>
  [["core/value.h"]] [["core/edn.h"]] [["core/error.h"]] [["core/fn.h"]] [["core/log.h"]])

# A test program's sources compile together, a batch at a time: the test files of a folder share
# most of their headers and template instances, which each would otherwise parse, instantiate and
# optimise on its own (the store's tests compile in 91 s of CPU together against 214 s apart). So
# that files can share a batch, a test file keeps its helpers in a namespace named after the file
# rather than an anonymous one. Folders whose tests link alike build one program, whose cases
# ctest still runs one by one.
option(ZORVA_TEST_UNITY "Test programs compile their sources in batches" ON)
set(ZORVA_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per batch")

# Sets <out> to the family of the given link items: qt when they reach Qt6::Core, else plain.
# (The screens' tests name their family, ui, with zorva_add_test's PCH argument.)
function(zorva_test_pch_family out)
  set(queue ${ARGN})
  set(seen)
  set(family plain)
  while(queue)
    list(POP_FRONT queue item)
    # Named before the target check: Qt's targets are visible only in folders that found Qt.
    if(item STREQUAL "Qt6::Core")
      set(family qt)
      break()
    endif()
    if(item MATCHES "^(\\$<|::@)" OR NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(deps "${item}" INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${family} PARENT_SCOPE)
endfunction()

# The donor of a family: an empty program, never built but for its header.
function(zorva_test_pch_donor family)
  set(donor zorva_test_pch_${family})
  if(TARGET ${donor})
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/tests/pch/${family}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Donor of the tests' precompiled header.\n")
  add_executable(${donor} EXCLUDE_FROM_ALL ${source})
  set_target_properties(${donor} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/pch)
  target_link_libraries(${donor} PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
  set(headers ${ZORVA_TEST_PCH_HEADERS})
  if(family STREQUAL "qt")
    find_package(Qt6 REQUIRED COMPONENTS Core)
    target_link_libraries(${donor} PRIVATE Qt6::Core)
    list(APPEND headers ${ZORVA_PCH_QT_CORE})
  elseif(family STREQUAL "ui")
    target_link_libraries(${donor} PRIVATE zorva_app)
    list(APPEND headers ${ZORVA_PCH_QT_CORE} ${ZORVA_PCH_QT_GUI} ${ZORVA_PCH_UI})
  endif()
  target_include_directories(${donor} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${donor} PRIVATE ${ZORVA_TEST_OPTIMIZATION})
  target_compile_definitions(${donor} PRIVATE _REENTRANT)
  target_precompile_headers(${donor} PRIVATE ${headers})
endfunction()

# zorva_add_test(<name> LABEL <label> [PCH ui] SOURCES <files...> LIBS <targets...>
#                [PROPERTIES <ctest properties...>])
# Builds one GoogleTest program into bin/ and registers its cases with ctest
# under the given label (unit, pulse, gui, e2e), with any further properties. PCH ui gives a test
# that links Qt the screens' precompiled header; without it the family follows the link items
# (qt or plain). Under AddressSanitizer the leak checker reads the libraries' known leaks from
# tests/support/sanitizers/lsan.supp.
function(zorva_add_test name)
  cmake_parse_arguments(T "" "LABEL;PCH" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${ZORVA_TEST_OPTIMIZATION})
  if(ZORVA_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORVA_TEST_UNITY_BATCH})
  endif()
  if(ZORVA_TEST_PCH)
    zorva_test_pch_family(family ${T_LIBS})
    # The screens' tests share a third header with the element toolkit's most used headers.
    if(T_PCH)
      if(NOT T_PCH STREQUAL "ui" OR NOT family STREQUAL "qt")
        message(FATAL_ERROR "${name}: PCH takes ui, for a test that links Qt (not ${T_PCH} with ${family})")
      endif()
      set(family ui)
    endif()
    zorva_test_pch_donor(${family})
    target_compile_definitions(${name} PRIVATE _REENTRANT)
    target_precompile_headers(${name} REUSE_FROM zorva_test_pch_${family})
  endif()
  set(env)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    set(env ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/sanitizers/lsan.supp")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} ${T_PROPERTIES} ${env}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Adds each listed subfolder, in the given order; a missing one stops the configure.
macro(zorva_add_subdirectories)
  foreach(dir ${ARGN})
    add_subdirectory(${dir})
  endforeach()
endmacro()
