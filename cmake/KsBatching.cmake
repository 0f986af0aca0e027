# How module libraries, test programs and generated records are compiled in
# batches: one translation unit includes several source files. The sanitizer
# build spends most of its time parsing, instantiating and instrumenting the
# same standard, GoogleTest and log4cplus code in every source file; a batch
# does that once for all its files.
#
# Batches follow folders: the sources of one folder of one target are split,
# in name order, into batches of at most KS_BATCH_SIZE files, so a file added
# to a folder only moves its own folder's batches. Files of one batch share
# one translation unit: names they keep to themselves (anonymous namespaces,
# statics) must differ between the files of a folder.
#
# The batch sources include their files by paths relative to themselves, so
# two clones of the tree generate the same batch sources and share compiler
# cache hits. ks_add_module and ks_add_module_tests call ks_batch_sources, so
# modules, tests and generated records added later are batched too.

option(KS_BATCH "Compile each folder's sources in batches" ON)
set(KS_BATCH_SIZE 8 CACHE STRING "Most sources of one folder compiled as one batch")

# Batches target's sources once all of them are known (generated records are
# added after the target is created): at the end of the folder's
# CMakeLists.txt.
function(ks_batch_sources target)
  if(NOT KS_BATCH)
    return()
  endif()
  get_property(deferred TARGET ${target} PROPERTY KS_BATCH_DEFERRED)
  if(NOT deferred)
    set_property(TARGET ${target} PROPERTY KS_BATCH_DEFERRED ON)
    # A deferred call's arguments are read when it runs: pass the name now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _ks_make_batches [[${target}]])")
  endif()
endfunction()

function(_ks_make_batches target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  set(outdir ${CMAKE_BINARY_DIR}/batches/${target})
  set(kept "")
  set(keys "")
  foreach(src ${srcs})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${srcdir})
    if(NOT abs MATCHES "\\.cpp$")
      list(APPEND kept ${src})
      continue()
    endif()
    get_filename_component(dir ${abs} DIRECTORY)
    file(RELATIVE_PATH key ${PROJECT_SOURCE_DIR} ${dir})
    if(key MATCHES "^\\.\\.")
      file(RELATIVE_PATH key ${CMAKE_BINARY_DIR} ${dir})
    endif()
    string(MAKE_C_IDENTIFIER "${key}" key)
    list(APPEND keys ${key})
    list(APPEND files_${key} ${abs})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  set(batches "")
  foreach(key ${keys})
    set(files ${files_${key}})
    list(SORT files)
    list(LENGTH files count)
    if(count EQUAL 1)
      list(APPEND kept ${files})
      continue()
    endif()
    # Batches of equal size rather than full ones and a small remainder.
    math(EXPR nbatches "(${count} + ${KS_BATCH_SIZE} - 1) / ${KS_BATCH_SIZE}")
    set(i 0)
    foreach(f ${files})
      math(EXPR b "${i} * ${nbatches} / ${count}")
      file(RELATIVE_PATH rel ${outdir} ${f})
      string(APPEND content_${b} "#include \"${rel}\"\n")
      math(EXPR i "${i} + 1")
    endforeach()
    math(EXPR last "${nbatches} - 1")
    foreach(b RANGE ${last})
      set(batch ${outdir}/${key}_${b}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "// Sources compiled together (cmake/KsBatching.cmake).\n${content_${b}}")
      list(APPEND batches ${batch})
      unset(content_${b})
    endforeach()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()
