# qorvale_library(NAME SOURCES... [DEPS targets...])
# One static library per source folder; includes are rooted at src/.
function(qorvale_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE qorvale_warnings)
  # The shell's subsystems call each other (the boot controller drives the network, the
  # network calls back into the script host): their static libraries form link cycles.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  if(QORVALE_STACK_CHECKS)
    target_compile_definitions(${name} PUBLIC QORVALE_STACK_CHECKS=1)
  endif()
endfunction()

# qorvale_test(NAME SOURCES... DEPS targets... [LABELS labels...])
# A GoogleTest executable whose cases are registered with CTest one by one.
function(qorvale_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qorvale_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main qorvale_warnings)
  if(ARG_LABELS)
    gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
