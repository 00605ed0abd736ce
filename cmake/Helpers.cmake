# qorvale_library(NAME SOURCES... [DEPS targets...])
# One static library per source folder; includes are rooted at src/.
function(qorvale_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE qorvale_warnings)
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

# qorvale_platform_library([DEPS targets...])
# From src/platform/<folder>/CMakeLists.txt: the library qorvale_platform_<folder> of every
# source below the folder, so a new file needs no edit. DEPS are the folder's own
# third-party libraries and the platform libraries scripts/check-layers lets it include; a
# folder of headers only gives an interface library.
function(qorvale_platform_library)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(name qorvale_platform_${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    qorvale_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
