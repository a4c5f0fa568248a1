# The floors, low to high: platform, core, screen, media and codecs, engine,
# broadcast and docview, apps, and the shell on top. A library's DEPS name
# its own floor and those below it; the layer check fails the build on an
# include from a lower floor into a higher one (tools/layers/include_graph.py,
# with the files still to be cleaned in tools/layers/pending.txt).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PLAYER_FLOOR_DIRS platform core screen media codecs engine broadcast docview apps shell)
# The floors by name, low to high, and the folders of the floors that hold two.
set(PLAYER_FLOORS platform core screen media engine broadcast apps shell)
set(PLAYER_FLOOR_OF_codecs media)
set(PLAYER_FLOOR_OF_docview broadcast)
# Sub-folders that count to another floor than their top folder's: the
# viewers beside the document engine are applications.
set(PLAYER_FLOOR_OF_docview/text apps)
set(PLAYER_FLOOR_OF_docview/viewer apps)
set(layer_globs "")
foreach(dir ${PLAYER_FLOOR_DIRS})
  foreach(ext c cc cpp h hpp)
    list(APPEND layer_globs ${PROJECT_SOURCE_DIR}/${dir}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS ${layer_globs})
set(layer_stamp ${PROJECT_BINARY_DIR}/layer_check.stamp)
add_custom_command(OUTPUT ${layer_stamp}
  COMMAND ${CMAKE_COMMAND} -E remove -f ${layer_stamp}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/layers/include_graph.py --check --stamp ${layer_stamp} ${PROJECT_SOURCE_DIR}
  DEPENDS ${layer_sources} ${PROJECT_SOURCE_DIR}/tools/layers/include_graph.py ${PROJECT_SOURCE_DIR}/tools/layers/pending.txt
  COMMENT "Checking that no floor includes a higher one"
  VERBATIM)
add_custom_target(layer_check DEPENDS ${layer_stamp})

# player_library(<name> [DIR <dir>] [FLOOR <floor>] [DEPS <targets...>])
#   A static library of every .cpp/.c file in DIR (default: the current folder).
#   Its DEPS are libraries of its own floor or lower ones. Its floor is that of
#   the top folder it is built from unless FLOOR names another (a sub-folder
#   standing on a higher floor; tools/layers/include_graph.py knows it too).
function(player_library name)
  cmake_parse_arguments(PL "" "DIR;FLOOR" "DEPS" ${ARGN})
  if(NOT PL_DIR)
    set(PL_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${PL_DIR}/*.cpp ${PL_DIR}/*.c)
  if(NOT srcs)
    # A folder whose sources are still to come: an empty library.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${PL_DEPS} Threads::Threads)
  add_dependencies(${name} layer_check)
  set_property(GLOBAL APPEND PROPERTY PLAYER_LIBS ${name})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${PL_DIR})
  string(REGEX MATCH "^[^/]+" top "${rel}")
  string(REGEX MATCH "^[^/]+/[^/]+" sub "${rel}")
  if(sub AND DEFINED PLAYER_FLOOR_OF_${sub})
    set(top ${sub})
  endif()
  if(PL_FLOOR)
    set(top ${PL_FLOOR})
  endif()
  player_floor_add(${name} ${top})
endfunction()

# player_floor_add(<library> <folder>)
#   Counts the library to the floor of the folder it is built from (a top
#   folder, or a sub-folder with a floor of its own).
function(player_floor_add name top)
  set(floor ${top})
  if(DEFINED PLAYER_FLOOR_OF_${top})
    set(floor ${PLAYER_FLOOR_OF_${top}})
  endif()
  if(NOT floor IN_LIST PLAYER_FLOORS)
    message(FATAL_ERROR "${name}: ${top} is no floor of the player (${PLAYER_FLOORS})")
  endif()
  set_property(GLOBAL APPEND PROPERTY PLAYER_FLOOR_LIBS_${floor} ${name})
endfunction()

# player_link_floors()
#   The target player_all: every library of the player, one link group per
#   floor (the libraries of a floor may call each other in circles), the floors
#   from the top down. A library finds what it calls in its own floor or a lower
#   one; the floor checks make a call into a higher floor fail to link.
function(player_link_floors)
  set(floors_down ${PLAYER_FLOORS})
  list(REVERSE floors_down)
  set(groups "")
  foreach(floor ${floors_down})
    get_property(libs GLOBAL PROPERTY PLAYER_FLOOR_LIBS_${floor})
    if(libs)
      list(JOIN libs "," members)
      list(APPEND groups "$<LINK_GROUP:RESCAN,${members}>")
    endif()
  endforeach()
  add_library(player_all INTERFACE)
  target_link_libraries(player_all INTERFACE ${groups})
endfunction()

# player_floor_checks()
#   One program per floor, floor_check_<floor>, built with the player: every
#   object of the floor (whole archives) linked with the floors below it and
#   nothing above. A call from a floor into a higher one stays an undefined
#   reference there and fails the build, as an upward include does.
function(player_floor_checks)
  set(below "")
  foreach(floor ${PLAYER_FLOORS})
    get_property(libs GLOBAL PROPERTY PLAYER_FLOOR_LIBS_${floor})
    if(NOT libs)
      continue()
    endif()
    set(whole "")
    foreach(lib ${libs})
      list(APPEND whole "$<TARGET_FILE:${lib}>")
    endforeach()
    add_executable(floor_check_${floor} ${PROJECT_SOURCE_DIR}/cmake/floor_check_main.cpp)
    target_link_libraries(floor_check_${floor} PRIVATE
      -Wl,--whole-archive ${whole} -Wl,--no-whole-archive ${libs} ${below})
    list(JOIN libs "," members)
    list(PREPEND below "$<LINK_GROUP:RESCAN,${members}>")
  endforeach()
endfunction()

# player_test(<name> [LABELS <labels...>] [LIBS <targets...>] [SOURCES <files...>]
#             [THREAD_TESTS <gtest filter>])
#   A GoogleTest binary of every .cpp file in the current folder (or SOURCES),
#   linked against the whole player unless LIBS is given. Each case is its own CTest test.
#   The cases THREAD_TESTS matches (e.g. "Live.*:Pump.*") run threads of the
#   system and get the label "threads" as well, so the ThreadSanitizer run
#   takes them.
function(player_test name)
  cmake_parse_arguments(PT "" "TIMEOUT;THREAD_TESTS" "LABELS;LIBS;SOURCES" ${ARGN})
  if(NOT PT_SOURCES)
    file(GLOB PT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT PT_SOURCES)
    message(STATUS "${name}: no test sources yet")
    return()
  endif()
  if(NOT PT_LIBS)
    set(PT_LIBS player_all)
  endif()
  if(NOT PT_LABELS)
    set(PT_LABELS unit)
  endif()
  # The time-out only catches a hang: on a machine whose every core is busy the
  # heavier cases take several times their idle time.
  if(NOT PT_TIMEOUT OR PT_TIMEOUT LESS 900)
    set(PT_TIMEOUT 900)
  endif()
  add_executable(${name} ${PT_SOURCES})
  if(PLAYER_SANITIZE OR PLAYER_TSAN)
    # The test programs' own sources (the cases, not the player they link)
    # are compiled at -O0: under ASan and UBSan (or ThreadSanitizer) the many
    # GoogleTest cases of a file cost about half as much to compile as at -O1,
    # and they only drive the player's code, which keeps the build's -O2.
    # Sanitizers stay on; their accesses are instrumented all the same.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${PT_LIBS} GTest::gtest GTest::gtest_main)
  if("player_all" IN_LIST PT_LIBS)
    # The whole player calls through the hooks its start-up installs.
    add_dependencies(${name} ${PLAYER_ALL_TARGETS})
    target_link_libraries(${name} PRIVATE test_player_hooks)
  endif()
  target_compile_definitions(${name} PRIVATE
    TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The labels are set by a file of our own that CTest reads after the
  # discovered cases: the discovery writes each property's value out as
  # separate words, so a list of labels there kept only its first one (and
  # lost the time-out after it).
  # ./test.sh runs twice as many tests at once as there are cores: the cases
  # that drive the player (label e2e) spend most of their time waiting on its
  # timers and take one slot each; every other case takes two, so the ones that
  # keep a core busy run no more at once than there are cores.
  if("e2e" IN_LIST PT_LABELS)
    set(slots 1)
  else()
    set(slots 2)
  endif()
  set(label_script "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${PT_LABELS}\" PROCESSORS ${slots})\nendif()\n")
  set(other_filter "")
  if(PT_THREAD_TESTS)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 120
      TEST_FILTER "${PT_THREAD_TESTS}"
      TEST_LIST ${name}_THREAD_TESTS
      PROPERTIES TIMEOUT ${PT_TIMEOUT})
    set(other_filter TEST_FILTER "-${PT_THREAD_TESTS}")
    string(APPEND label_script "if(DEFINED ${name}_THREAD_TESTS)\n  set_tests_properties(\${${name}_THREAD_TESTS} PROPERTIES LABELS \"${PT_LABELS};threads\" PROCESSORS ${slots})\nendif()\n")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120
    ${other_filter}
    PROPERTIES TIMEOUT ${PT_TIMEOUT})
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_file} "${label_script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()
