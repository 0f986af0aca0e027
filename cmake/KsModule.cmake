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
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  if(M_SOURCE_NAME)
    # The source name that assertions raised in this module carry.
    target_compile_definitions(${name} PRIVATE KS_ASSERT_SOURCE="${M_SOURCE_NAME}")
  endif()
  ks_batch_sources(${name})
endfunction()

# One test program per module: <module>/tests/*.cpp, run by ctest test by test.
# SLOW names (as a gtest filter) the tests that start many processes and get a
# longer timeout on a loaded machine.
function(ks_add_module_tests module)
  cmake_parse_arguments(T "" "SLOW" "" ${ARGN})
  file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${module}/tests/*.cpp")
  # tests/programs/ holds small programs of their own that the tests start.
  list(FILTER tsrcs EXCLUDE REGEX "/tests/programs/")
  if(NOT tsrcs)
    return()
  endif()
  set(target ${module}_tests)
  add_executable(${target} ${tsrcs})
  target_link_libraries(${target} PRIVATE ${module} ks_testsupport)
  ks_batch_sources(${target})
  file(GLOB descs CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${module}/tests
       "${PROJECT_SOURCE_DIR}/${module}/tests/schema/*.json")
  if(descs)
    ks_generate_at(${target} ${module}/tests ${PROJECT_SOURCE_DIR}/${module}/tests ${descs})
  endif()
  if(T_SLOW)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${module}."
      TEST_FILTER "${T_SLOW}"
      PROPERTIES TIMEOUT 300
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(filter TEST_FILTER "-${T_SLOW}")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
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
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/gen)
endfunction()
