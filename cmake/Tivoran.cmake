# Helpers shared by every folder of the project.
include(GoogleTest)

# tv_test(NAME SOURCES... LIBS...) builds one GoogleTest executable and registers
# its cases with CTest. Test labels let a configuration skip a group (ctest -LE).
function(tv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A test may link the lab's fakes it runs against (tv_check_layer_links).
  set_property(TARGET ${name} PROPERTY TV_TEST ON)
  # Tests find fixtures and built programs through these two paths.
  target_compile_definitions(${name} PRIVATE TV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# tv_bench(NAME SOURCES... LIBS...) builds a Google Benchmark executable; benchmarks are
# run by hand (scripts/bench.sh), never by CTest.
function(tv_bench name)
  if(NOT TV_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# The layers hold in the build as they do in the includes (scripts/check-layers.sh): a target of a
# library under service/ (every folder but daemon) links nothing of the service, and no target of
# the shipped programs (service/, src/) but their tests links a lab target. Checked once every
# folder is added.
function(tv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tv_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tv_check_layer_links)
  set(root ${PROJECT_SOURCE_DIR})
  tv_collect_targets(${root} targets)
  set(bad "")
  foreach(t ${targets})
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH from ${root} ${dir})
    set(library OFF)
    if(from MATCHES "^service/" AND NOT from MATCHES "^service/daemon(/|$)")
      set(library ON)
    endif()
    get_target_property(test ${t} TV_TEST)
    set(shipped OFF)
    if(from MATCHES "^(service|src)(/|$)" AND NOT test)
      set(shipped ON)
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    set(all ${links} ${interface})
    list(REMOVE_DUPLICATES all)
    foreach(l ${all})
      if(NOT TARGET ${l})
        continue()
      endif()
      get_target_property(imported ${l} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(ldir ${l} SOURCE_DIR)
      file(RELATIVE_PATH to ${root} ${ldir})
      if(library AND to MATCHES "^service/daemon(/|$)")
        list(APPEND bad "${t} (${from}) links the service's ${l} (${to})")
      elseif(shipped AND to MATCHES "^lab(/|$)")
        list(APPEND bad "${t} (${from}) links the lab's ${l} (${to})")
      endif()
    endforeach()
  endforeach()
  if(bad)
    list(JOIN bad "\n  " lines)
    message(FATAL_ERROR "Targets link across the layers:\n  ${lines}")
  endif()
endfunction()
