# Test programs compile at -O1: most of a test object's time goes to optimising test bodies that
# run once, while the code under test keeps the build's own level in its libraries.
set(ZORVA_TEST_OPTIMIZATION $<$<NOT:$<CONFIG:Debug>>:-O1>)

# zorva_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>
#                [PROPERTIES <ctest properties...>])
# Builds one GoogleTest program into bin/ and registers its cases with ctest
# under the given label (unit, pulse, gui, e2e), with any further properties.
function(zorva_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${ZORVA_TEST_OPTIMIZATION})
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} ${T_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Adds each listed subfolder, in the given order; a missing one stops the configure.
macro(zorva_add_subdirectories)
  foreach(dir ${ARGN})
    add_subdirectory(${dir})
  endforeach()
endmacro()
