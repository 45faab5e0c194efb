# Helpers shared by every package folder.

# A dropped Result, Status or Error is an error in our own code.
set(BEXLUNE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Werror=unused-result)
set(BEXLUNE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# Every test binary links most of the program. Thin archives point at the
# objects instead of copying them, and sanitizer binaries link as fixed
# executables, without the dynamic relocations that made up a third of each.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
set(BEXLUNE_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)

# Optimised builds (the ones that are installed and packaged) are hardened
# as Debian builds its own packages: fortified libc calls, strong stack
# protection, read-only relocations bound at load. They carry no path of the
# tree they were built in: __FILE__ (ours and the libraries' macros) names a
# file from the tree's top, so a package does not depend on where it was
# built. Debug builds keep full paths for their reports.
set(BEXLUNE_OPTIMISED $<NOT:$<CONFIG:Debug>>)
add_compile_options(
  "$<${BEXLUNE_OPTIMISED}:-D_FORTIFY_SOURCE=2;-fstack-protector-strong;-fstack-clash-protection;-fcf-protection>"
  "$<${BEXLUNE_OPTIMISED}:-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=;-fmacro-prefix-map=${CMAKE_BINARY_DIR}/=>")
add_link_options("$<${BEXLUNE_OPTIMISED}:LINKER:-z,relro;LINKER:-z,now>")

# Applies our warning and sanitizer flags to one of our own targets.
function(bexlune_own_target target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${BEXLUNE_WARNINGS}>)
  if(BEXLUNE_SANITIZE)
    target_compile_options(${target} PRIVATE ${BEXLUNE_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${BEXLUNE_SANITIZER_FLAGS} -no-pie)
  endif()
  if(BEXLUNE_TSAN)
    target_compile_options(${target} PRIVATE ${BEXLUNE_TSAN_FLAGS})
    target_link_options(${target} PRIVATE ${BEXLUNE_TSAN_FLAGS})
  endif()
endfunction()

# bexlune_package(<name> [DEPS targets...] [TEST_DEPS targets...]
#                 [EXCLUDE files...] [EXTRA_SOURCES files...]
#                 [TEST_LOCK name])
# Builds every *.cpp/*.c of the current folder except *_test.cpp into the
# static library bexlune_<name>, and every *_test.cpp into the test binary
# bexlune_<name>_test, whose GoogleTest cases are registered with CTest.
function(bexlune_package name)
  cmake_parse_arguments(P "" "TEST_LOCK" "DEPS;TEST_DEPS;EXCLUDE;EXTRA_SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(ex IN LISTS P_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  set(lib bexlune_${name})
  if(srcs OR P_EXTRA_SOURCES)
    add_library(${lib} STATIC ${srcs} ${P_EXTRA_SOURCES})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC ${P_DEPS})
    bexlune_own_target(${lib})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE ${P_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(${lib}_test ${tests} $<TARGET_OBJECTS:bexlune_buildtree>)
    target_link_libraries(${lib}_test PRIVATE ${lib} ${P_TEST_DEPS} bexlune_testing GTest::gmock_main)
    # Scripts run in the runner program: any test may start one.
    add_dependencies(${lib}_test bexlune-jsrun)
    bexlune_own_target(${lib}_test)
    # TEST_LOCK: the package's tests hold a resource (a fixed port) that
    # no two tests may hold at once, in this package or another.
    set(lock)
    if(P_TEST_LOCK)
      set(lock RESOURCE_LOCK ${P_TEST_LOCK})
    endif()
    # No TIMEOUT of its own: scripts/run-tests bounds each test by the
    # load it puts on the machine (ctest --timeout).
    gtest_discover_tests(${lib}_test DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "BEXLUNE_TESTDATA=${CMAKE_CURRENT_SOURCE_DIR}/testdata" ${lock})
  endif()
endfunction()

# Where an install puts the program and the files it ships: the runner it
# starts under libexec, the module it opens under the library folder (the
# program finds both relative to itself: base/shipped.h). The build puts
# them all beside the program.
include(GNUInstallDirs)
set(BEXLUNE_INSTALL_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/bexlune)
set(BEXLUNE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/bexlune)
set(BEXLUNE_PROGRAM_DIR ${CMAKE_BINARY_DIR}/src/cmd/bexlune)
