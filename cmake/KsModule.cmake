# A module's code compiles with only the folders its README's "May include:"
# paragraph allows, and its tests with those and testsupport/:
# tools/imports/imports.py links them into a folder of the target's own (and
# the generated headers into another), so the build refuses an include that
# crosses a rule. A library's module and include folders are listed beside
# them for the test that shows the refusal.
set(KS_IMPORTS ${PROJECT_SOURCE_DIR}/tools/imports/imports.py)
function(ks_module_includes target folder)
  cmake_parse_arguments(I "TESTS" "" "" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/include/${target})
  set(flags "")
  if(I_TESTS)
    set(flags --tests)
  endif()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${KS_IMPORTS} --root ${PROJECT_SOURCE_DIR} view ${flags} ${folder}
            ${view}/src ${CMAKE_BINARY_DIR}/gen ${view}/gen
    RESULT_VARIABLE rc OUTPUT_VARIABLE module ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "include folders of ${target}: ${err}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${module}/README.md)
  target_include_directories(${target} PRIVATE ${view}/src ${view}/gen)
  if(NOT I_TESTS)
    file(WRITE ${CMAKE_BINARY_DIR}/include/${target}.module "${module}\n")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/include/${target}.dirs
         CONTENT "$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\n>\n")
  endif()
endfunction()

# The programs of a folder outside the modules (tools, benchmarks, fuzz
# targets) see the whole tree.
macro(ks_tree_includes)
  include_directories(${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
endmacro()

# One static library per module folder; its sources are every .cpp below the
# folder except tests/. Generated sources are added by the module itself.
function(ks_add_module name)
  cmake_parse_arguments(M "" "SOURCE_NAME" "DEPS;GLOB_DIRS;EXCLUDE_DIRS" ${ARGN})
  set(dirs ${M_GLOB_DIRS})
  if(NOT dirs)
    set(dirs ".")
  endif()
  set(srcs "")
  foreach(d ${dirs})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp")
    list(APPEND srcs ${found})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  foreach(d ${M_EXCLUDE_DIRS})
    # Globs of "." keep the "./" in their paths.
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(\\./)?${d}/")
  endforeach()
  # A module whose code is all generated still needs one source to exist.
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_module.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// The ${name} module.\n")
  endif()
  add_library(${name} STATIC ${srcs} ${stub})
  # A library of one subfolder (platform/imaging, qcfloader/protocols) takes
  # the rule of the module around it, or its own README's.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  list(LENGTH M_GLOB_DIRS ndirs)
  if(ndirs EQUAL 1)
    set(folder ${folder}/${M_GLOB_DIRS})
  endif()
  ks_module_includes(${name} ${folder})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  if(M_SOURCE_NAME)
    # The source name that assertions raised in this module carry.
    target_compile_definitions(${name} PRIVATE KS_ASSERT_SOURCE="${M_SOURCE_NAME}")
  endif()
  ks_batch_sources(${name})
endfunction()

# The third-party and standard headers nearly every test file includes are
# compiled once per test program: parsing GoogleTest and log4cplus again in
# each of its files cost more than the precompiled header. Only headers from
# outside the tree belong here, so that a test still names what it uses of
# the project.
set(KS_TEST_PCH_HEADERS
  <gtest/gtest.h> <log4cplus/logger.h> <log4cplus/loggingmacros.h>
  <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <optional> <sstream> <string> <thread> <vector>)
function(ks_test_precompiled_headers target)
  target_precompile_headers(${target} PRIVATE ${KS_TEST_PCH_HEADERS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without its build time in the header, ccache can reuse it and what was
    # compiled with it.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# One test program per module: <module>/tests/*.cpp, run by ctest test by test.
# SLOW names (as a gtest filter) the tests that start many processes and get a
# longer timeout on a loaded machine; ctest starts them first, so that they
# do not end the run alone. Each takes two of ctest's job slots: its recorder,
# server and client keep more than one core busy, and at two jobs a core they
# would otherwise start beside enough others to starve their own waits.
# HEAVY names the tests that compute for seconds on one thread, all of which
# their checks need: a loaded machine gives them a small share of a core, so
# they get the longer timeout too.
# Listing a sanitized test program's tests was seen to take more than the
# default five seconds on a loaded machine, which fails the whole run; every
# test program's discovery takes this limit.
set(KS_TEST_DISCOVERY_TIMEOUT 60)
function(ks_add_module_tests module)
  cmake_parse_arguments(T "" "SLOW;HEAVY" "" ${ARGN})
  file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${module}/tests/*.cpp")
  # tests/programs/ holds small programs of their own that the tests start.
  list(FILTER tsrcs EXCLUDE REGEX "/tests/programs/")
  if(NOT tsrcs)
    return()
  endif()
  set(target ${module}_tests)
  add_executable(${target} ${tsrcs})
  target_link_libraries(${target} PRIVATE ${module} ks_testsupport)
  ks_test_precompiled_headers(${target})
  ks_batch_sources(${target})
  ks_module_includes(${target} ${module} TESTS)
  file(GLOB descs CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${module}/tests
       "${PROJECT_SOURCE_DIR}/${module}/tests/schema/*.json")
  if(descs)
    ks_generate_at(${target} ${module}/tests ${PROJECT_SOURCE_DIR}/${module}/tests ${descs})
  endif()
  set(apart "")
  if(T_SLOW)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT ${KS_TEST_DISCOVERY_TIMEOUT}
      TEST_PREFIX "${module}."
      TEST_FILTER "${T_SLOW}"
      PROPERTIES TIMEOUT 300 COST 100 PROCESSORS 2
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND apart "${T_SLOW}")
  endif()
  if(T_HEAVY)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT ${KS_TEST_DISCOVERY_TIMEOUT}
      TEST_PREFIX "${module}."
      TEST_FILTER "${T_HEAVY}"
      PROPERTIES TIMEOUT 300
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND apart "${T_HEAVY}")
  endif()
  if(apart)
    list(JOIN apart ":" apart)
    set(filter TEST_FILTER "-${apart}")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${KS_TEST_DISCOVERY_TIMEOUT}
    TEST_PREFIX "${module}."
    ${filter}
    PROPERTIES TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# Generates record classes and protocol families from JSON descriptions into
# the build tree (never committed) and adds them to the module's library.
set(KS_GENERATOR ${PROJECT_SOURCE_DIR}/tools/ksgen/ksgen.py)
function(ks_generate target module)
  ks_generate_at(${target} ${module} ${CMAKE_CURRENT_SOURCE_DIR} ${ARGN})
endfunction()

function(ks_generate_at target module srcdir)
  set(outdir ${CMAKE_BINARY_DIR}/gen/${module})
  foreach(desc ${ARGN})
    get_filename_component(stem ${desc} NAME_WE)
    set(h ${outdir}/${stem}.gen.h)
    set(cpp ${outdir}/${stem}.gen.cpp)
    add_custom_command(
      OUTPUT ${h} ${cpp}
      COMMAND ${Python3_EXECUTABLE} ${KS_GENERATOR} ${srcdir}/${desc} ${outdir}
              --include-prefix ${module}/
      DEPENDS ${srcdir}/${desc} ${KS_GENERATOR}
      COMMENT "Generating ${module}/${stem}"
      VERBATIM)
    target_sources(${target} PRIVATE ${cpp} ${h})
  endforeach()
endfunction()
