# Precompiled headers, shared between targets.
#
# Most of a fresh build's compile time goes to the standard library, the test
# framework and Qt's test headers, parsed again in every combined source. A
# few host targets each build one precompiled header; every library and test
# program reuses the one whose compile flags it shares (position-independent
# code or executable, with Qt or without). Extra -D definitions of a target do
# not matter: none of these headers looks at the project's own macros.
#
# The same headers serve every compiler and build type. Only the libraries the
# fuzz targets see into go without in the sanitizer build (below), so a
# library file that forgets an include still fails there.

set(KESTRA_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional>
  <limits> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
  <string_view> <thread> <utility> <vector>)
set(KESTRA_PCH_TEST ${KESTRA_PCH_STD} <gtest/gtest.h> <gmock/gmock.h>)
set(KESTRA_PCH_TEST_QT ${KESTRA_PCH_TEST} <QApplication> <QWidget> <QTest>)

set(kestra_pch_dir ${CMAKE_BINARY_DIR}/pch)
# The header lists as files: GCC reads them as forced includes.
foreach(kind STD TEST TEST_QT)
  set(text "")
  foreach(h ${KESTRA_PCH_${kind}})
    string(APPEND text "#include ${h}\n")
  endforeach()
  string(TOLOWER ${kind} name)
  file(WRITE ${kestra_pch_dir}/${name}.hxx "${text}")
endforeach()

# Only clang precompiles. GCC 12 reports its own warnings inside standard
# headers read from a precompiled header (-Warray-bounds in std::string at
# -O2) and refuses one whose macros a target defines otherwise (Qt's test
# headers name the test's directories): there, each target includes the same
# headers as text.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(kestra_pch_compiled TRUE)
else()
  set(kestra_pch_compiled FALSE)
endif()

if(kestra_pch_compiled)
  file(WRITE ${kestra_pch_dir}/host_lib.cpp "// precompiled-header host\n")
  file(WRITE ${kestra_pch_dir}/host_main.cpp "int main() { return 0; }\n")

  # A library host (position-independent code) for the libraries.
  add_library(kestra_pch_lib STATIC EXCLUDE_FROM_ALL ${kestra_pch_dir}/host_lib.cpp)
  target_precompile_headers(kestra_pch_lib PRIVATE ${KESTRA_PCH_STD})
  set_target_properties(kestra_pch_lib PROPERTIES UNITY_BUILD OFF)

  # The libraries the fuzz targets see into carry coverage instrumentation in
  # the sanitizer build and compile without a shared header there: they
  # include too little of these headers to pay for a host of their own.

  # Test programs: executables (PIE), or with Qt position-independent code.
  add_executable(kestra_pch_test EXCLUDE_FROM_ALL ${kestra_pch_dir}/host_main.cpp)
  target_link_libraries(kestra_pch_test PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(kestra_pch_test PRIVATE ${KESTRA_PCH_TEST})
  set_target_properties(kestra_pch_test PROPERTIES UNITY_BUILD OFF)
  kestra_test_compile_options(kestra_pch_test)
  if(TARGET Qt6::Widgets)
    # Compiled only, never linked. Its code is position-independent, as Qt's
    # -fPIC makes that of the test programs.
    add_library(kestra_pch_test_qt OBJECT EXCLUDE_FROM_ALL ${kestra_pch_dir}/host_lib.cpp)
    # Qt's test module defines the test's own directories, different in every
    # test program: the host takes only its headers.
    target_link_libraries(kestra_pch_test_qt PRIVATE Qt6::Widgets GTest::gmock GTest::gtest)
    target_include_directories(kestra_pch_test_qt PRIVATE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
    target_precompile_headers(kestra_pch_test_qt PRIVATE ${KESTRA_PCH_TEST_QT})
    set_target_properties(kestra_pch_test_qt PROPERTIES UNITY_BUILD OFF)
    kestra_test_compile_options(kestra_pch_test_qt)
  endif()
endif()

# kestra_pch_use(<target> <kind>): the target reads the headers of <kind>
# (lib, test, test_qt) first.
function(kestra_pch_use target kind)
  if(kestra_pch_compiled)
    target_precompile_headers(${target} REUSE_FROM kestra_pch_${kind})
  else()
    set(file ${kind})
    if(kind STREQUAL "lib")
      set(file std)
    endif()
    target_compile_options(${target} PRIVATE "SHELL:-include ${kestra_pch_dir}/${file}.hxx")
  endif()
endfunction()

# kestra_pch_links(<target> <library> <out>): whether <target> links <library>,
# directly or through the libraries it links.
function(kestra_pch_links target library out)
  set(seen "")
  set(todo ${target})
  set(found FALSE)
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    if(t STREQUAL library)
      set(found TRUE)
      break()
    endif()
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(l ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(TARGET ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kestra_pch_collect dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kestra_pch_collect(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether a target's sources are all C++ and its compile options, beyond the
# project-wide ones, are only those of the test programs: the compiler refuses a header
# built with other code-generation flags (the fuzz targets' coverage, say).
get_property(kestra_pch_global_options DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
function(kestra_pch_plain target out_plain)
  set(plain TRUE)
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    if(src MATCHES "\\.c$")
      set(plain FALSE)
    endif()
  endforeach()
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options "")
  endif()
  list(REMOVE_ITEM options ${kestra_pch_global_options})
  foreach(o ${options})
    if(NOT o MATCHES "^-W|^-g0$|^-O0$|^-fno-sanitize=null,alignment$")
      set(plain FALSE)
    endif()
  endforeach()
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  if(visibility)
    set(plain FALSE)
  endif()
  set(${out_plain} ${plain} PARENT_SCOPE)
endfunction()

kestra_pch_collect(${PROJECT_SOURCE_DIR} kestra_all_targets)
foreach(t ${kestra_all_targets})
  if(t MATCHES "^kestra_pch_")
    continue()
  endif()
  get_target_property(type ${t} TYPE)
  set(test FALSE)
  kestra_pch_plain(${t} plain)
  if(NOT plain)
    continue()
  endif()
  if(type STREQUAL "EXECUTABLE")
    kestra_pch_links(${t} GTest::gtest test)
  endif()
  if(type STREQUAL "EXECUTABLE" AND test)
    kestra_pch_links(${t} Qt6::Widgets qt)
    if(qt)
      # Qt's test headers come with every Qt test program: it links their
      # library, whose inline helpers the compiler may keep.
      kestra_pch_links(${t} Qt6::Test qttest)
      if(NOT qttest)
        target_link_libraries(${t} PRIVATE Qt6::Test)
      endif()
      kestra_pch_use(${t} test_qt)
    else()
      kestra_pch_use(${t} test)
    endif()
  elseif(type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$")
    kestra_pch_use(${t} lib)
  endif()
endforeach()
