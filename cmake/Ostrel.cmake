# Shared build helpers. Each source folder includes every *.cmake fragment it
# holds (ostrel_include_fragments), so a component adds its targets in a file of
# its own and never edits a shared list.

add_library(ostrel_warnings INTERFACE)
if(OSTREL_FUZZ)
  target_compile_options(ostrel_warnings INTERFACE -Wall -Wextra)
else()
  target_compile_options(ostrel_warnings INTERFACE -Wall -Wextra -Werror)
endif()

if(OSTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer build of the thread stress tests (./test builds only those).
option(OSTREL_TSAN "Build with ThreadSanitizer" OFF)
if(OSTREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(OSTREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

macro(ostrel_include_fragments)
  file(GLOB _frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _frags)
  foreach(_f IN LISTS _frags)
    include(${_f})
  endforeach()
endmacro()

# Test programs spend their time waiting on peers, not computing: they are
# compiled without optimisation, which halves their compile time. The code
# under test keeps the build's own flags.
function(ostrel_test_code target)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Tests that need root powers (mounts, network namespaces, rpcbind) run as
# root where ./test runs as root, and otherwise as root of a user namespace of
# their own, so that ./test passes as an ordinary user too:
# - OSTREL_AS_ROOT [unshare options] -- command: the wrapper (ostrel_add_test's
#   USERNS option puts it in front of the test program);
# - tests/comm/vxi11/netns-run.sh: private network, mount and PID namespaces,
#   rpcbind and a LAN of namespace hosts, through the same wrapper.
# Both exit with 77 when neither root nor a user namespace is to be had;
# ostrel_namespace_test(test ...) makes CTest report that as skipped. These
# tests run with an ordinary user's login PATH (no sbin folders), so that a
# script calling a system tool by its bare name fails here too, even as root;
# the scripts find such tools through tests/support/system-tools.sh.
set(OSTREL_AS_ROOT ${PROJECT_SOURCE_DIR}/tests/support/as-root.sh)
function(ostrel_namespace_test)
  set_tests_properties(${ARGN} PROPERTIES SKIP_RETURN_CODE 77
    ENVIRONMENT_MODIFICATION "PATH=set:/usr/local/bin:/usr/bin:/bin")
endfunction()

# ostrel_add_test(name SOURCES a.cpp ... LIBS x y [GUI] [NOSAN] [USERNS] [TIMEOUT s] [LABELS l ...])
# One GoogleTest program registered as one CTest test. GUI tests run under
# xvfb-run and are left out of the sanitizer pass, as are NOSAN tests. USERNS
# tests run through OSTREL_AS_ROOT (see above).
function(ostrel_add_test name)
  cmake_parse_arguments(T "GUI;NOSAN;USERNS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_GUI AND NOT OSTREL_GUI)
    return()
  endif()
  if(OSTREL_FUZZ)
    return()
  endif()
  set(_all ${T_SOURCES})
  list(FILTER T_SOURCES EXCLUDE REGEX "/tests/app/(GuiTestMain|PageShots)\\.cpp$")
  add_executable(${name} ${T_SOURCES})
  if(NOT _all STREQUAL T_SOURCES)
    target_link_libraries(${name} PRIVATE ostrel_gui_test_kit)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ostrel_test_support GTest::gtest_main GTest::gmock ostrel_warnings Threads::Threads)
  ostrel_test_code(${name})
  set(_labels ${T_LABELS})
  set(_cmd $<TARGET_FILE:${name}>)
  if(T_GUI)
    list(APPEND _labels gui)
    set(_cmd xvfb-run -a -s "-screen 0 1280x1024x24" ${_cmd})
  endif()
  if(T_USERNS)
    set(_cmd ${OSTREL_AS_ROOT} -- ${_cmd})
  endif()
  add_test(NAME ${name} COMMAND ${_cmd})
  if(T_NOSAN)
    list(APPEND _labels nosan)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${_labels}"
    ENVIRONMENT "OSTREL_BUILD_DIR=${CMAKE_BINARY_DIR};OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_USERNS)
    ostrel_namespace_test(${name})
  endif()
endfunction()

# ostrel_add_standin_test(name_test STANDIN target SOURCE a.cpp NO_LIBRARY_SUITE Suite LIBRARY_ENV VAR=path)
# A wire's test against the stand-in of its driver library, found by its own
# name on the loader's path, and name_no_library_test: the same program's
# Suite.* once more with VAR pointing the backend at no library at all.
function(ostrel_add_standin_test name)
  cmake_parse_arguments(S "" "STANDIN;SOURCE;NO_LIBRARY_SUITE;LIBRARY_ENV" "" ${ARGN})
  if(NOT TARGET ${S_STANDIN})
    return()
  endif()
  ostrel_add_test(${name} SOURCES ${S_SOURCE} LIBS busgate_obj ${CMAKE_DL_LIBS} TIMEOUT 90)
  if(NOT TARGET ${name})
    return()
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_dependencies(${name} ${S_STANDIN})
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "LD_LIBRARY_PATH=${OSTREL_STANDIN_DIR}" "GTEST_FILTER=-${S_NO_LIBRARY_SUITE}.*")
  string(REGEX REPLACE "_test$" "_no_library_test" _nolib ${name})
  add_test(NAME ${_nolib} COMMAND ${name} --gtest_filter=${S_NO_LIBRARY_SUITE}.*)
  set_tests_properties(${_nolib} PROPERTIES TIMEOUT 30 ENVIRONMENT "${S_LIBRARY_ENV}")
endfunction()

# ostrel_add_fuzzer(name SOURCES a.cpp ... LIBS x y): a libFuzzer target, built
# only in the fuzz configuration; ./test runs each briefly.
function(ostrel_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT OSTREL_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY OSTREL_FUZZERS ${name})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()
