# The browser side under AddressSanitizer: the web processes (and other
# programs a test starts that are not ours) load our instrumented modules, so
# they preload the sanitizer's runtime. QV_ASAN_RUNTIME is that runtime in the
# ASan/UBSan build (empty otherwise). GTK and WebKit keep what they allocate
# until the process ends, so those tests look for no leaks.
set(QV_ASAN_RUNTIME "")
if(QV_SANITIZE STREQUAL "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE QV_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# qv_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [BROWSER] [ENV <var=value...>])
# Builds a GoogleTest executable under build/tests and registers its cases;
# every one links the test helpers of tests/support and their main function,
# which gives the program a private per-user runtime folder.
# Labels: "sanitize" runs it in the ASan/UBSan build, "threads" in the TSan build.
# BROWSER: the test runs under the display wrapper and starts web processes
# (or other programs); in the ASan/UBSan build the wrapper has them preload
# the runtime (QV_TEST_PRELOAD, see tests/e2e/run-under-x.sh).
# ENV: environment of the test's cases (not of the listing of its cases).
function(qv_add_gtest name)
  cmake_parse_arguments(A "BROWSER" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qv_test_main qv_test_support GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "${QV_BIN_DIR}")
  set(props)
  if(A_LABELS)
    # gtest_discover_tests cannot carry a list in a property, so several
    # labels become one ("sanitize+threads"); ctest -L matches by regex.
    list(JOIN A_LABELS "+" labels)
    set(props PROPERTIES LABELS "${labels}")
  endif()
  set(env ${A_ENV})
  if(A_BROWSER AND QV_ASAN_RUNTIME)
    list(APPEND env "QV_TEST_PRELOAD=${QV_ASAN_RUNTIME}")
  endif()
  if(env)
    if(NOT props)
      set(props PROPERTIES)
    endif()
    list(APPEND props ENVIRONMENT "${env}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    ${props})
  foreach(label IN LISTS A_LABELS)
    set_property(GLOBAL APPEND PROPERTY QV_TESTS_${label} ${name})
  endforeach()
endfunction()

# qv_browser_sanitize(<test> TARGETS <targets...>)
# An end-to-end test of the programs (through WebDriver, tests/support/
# qvdriver.py) that also runs in the ASan/UBSan build: it gets the label
# "sanitize", its programs preload the runtime there (QV_PROGRAM_PRELOAD), and
# the targets it runs are built by the label's target. Nothing otherwise.
function(qv_browser_sanitize test)
  cmake_parse_arguments(A "" "" "TARGETS" ${ARGN})
  if(NOT QV_ASAN_RUNTIME)
    return()
  endif()
  set_property(TEST ${test} APPEND PROPERTY LABELS sanitize)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QV_PROGRAM_PRELOAD=${QV_ASAN_RUNTIME}")
  foreach(target IN LISTS A_TARGETS)
    qv_label_test_target(sanitize ${target})
  endforeach()
endfunction()

# qv_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# A benchmark or probe program (not a test): built into build/bench, never
# into build/bin, which holds only what ships; it finds the project's shared
# libraries in build/bin. `cmake --build <build> --target benchmarks` builds
# them all; scripts/bench.sh runs them on a Release build.
set(QV_BENCH_DIR ${CMAKE_BINARY_DIR}/bench)
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()
function(qv_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${QV_BENCH_DIR}
    BUILD_RPATH "${QV_BIN_DIR}")
  add_dependencies(benchmarks ${name})
endfunction()

# qv_label_test_target(<label> <target>): a test target that is not a
# qv_add_gtest executable but carries <label> (so the sanitizer builds
# build it before running the label's tests).
function(qv_label_test_target label target)
  set_property(GLOBAL APPEND PROPERTY QV_TESTS_${label} ${target})
endfunction()

# After all modules: one target per label that builds just the tests of that
# label (and what they link), so the sanitizer builds skip the rest.
function(qv_finish_label_targets)
  foreach(label sanitize threads)
    get_property(targets GLOBAL PROPERTY QV_TESTS_${label})
    add_custom_target(tests_${label})
    if(targets)
      add_dependencies(tests_${label} ${targets})
    endif()
  endforeach()
endfunction()

# Tests that open windows run under this launcher: a private X server of
# their own (1280x1024x24), no session bus. Either as the test program's
# launcher around qv_add_gtest:
#   set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_DISPLAY_WRAPPER})
#   qv_add_gtest(...)
#   unset(CMAKE_CROSSCOMPILING_EMULATOR)
# or as the first word of a script test's COMMAND.
set(QV_DISPLAY_WRAPPER ${CMAKE_CURRENT_LIST_DIR}/../tests/e2e/run-under-x.sh)
get_filename_component(QV_DISPLAY_WRAPPER ${QV_DISPLAY_WRAPPER} ABSOLUTE)

# End-to-end tests drive the programs through WebDriver (WebKitWebDriver) with
# Debian's Python and its selenium; another Python may come first on the path.
find_program(QV_E2E_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)

# Fuzz targets are built in the ASan/UBSan build (the sanitizer build whose
# tests run them), never in the normal one; QV_FUZZ turns them on elsewhere.
if(QV_SANITIZE STREQUAL "address")
  set(QV_FUZZ_DEFAULT ON)
else()
  set(QV_FUZZ_DEFAULT OFF)
endif()
option(QV_FUZZ "Build the fuzz targets and their short runs (default: on in the ASan/UBSan build only)"
       ${QV_FUZZ_DEFAULT})

# Sets <out> to whether fuzz targets are built here: QV_FUZZ is on and a
# clang++ that links libFuzzer targets was found. That clang++ is looked for
# once per build folder; the answer is cached (and asked again when
# QV_FUZZ_CLANGXX is changed) in QV_FUZZ_CLANGXX and QV_FUZZ_OK.
function(_qv_fuzzing out)
  set(${out} OFF PARENT_SCOPE)
  if(NOT QV_FUZZ)
    return()
  endif()
  find_program(QV_FUZZ_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
  if(DEFINED CACHE{QV_FUZZ_OK} AND "${QV_FUZZ_PROBED}" STREQUAL "${QV_FUZZ_CLANGXX}")
    set(${out} ${QV_FUZZ_OK} PARENT_SCOPE)
    return()
  endif()
  set(ok OFF)
  if(QV_FUZZ_CLANGXX)
    set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/qv_fuzz_probe)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/probe.cpp
      "#include <cstddef>\n#include <cstdint>\n"
      "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
    execute_process(
      COMMAND ${QV_FUZZ_CLANGXX} -std=c++20 -fsanitize=fuzzer,address,undefined
              ${dir}/probe.cpp -o ${dir}/probe
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(ok ON)
    endif()
  endif()
  if(ok)
    message(STATUS "Fuzz targets: built with ${QV_FUZZ_CLANGXX}")
  else()
    message(STATUS "Fuzz targets: skipped (no clang++ that links libFuzzer)")
  endif()
  set(QV_FUZZ_OK ${ok} CACHE INTERNAL "clang++ links libFuzzer targets")
  set(QV_FUZZ_PROBED "${QV_FUZZ_CLANGXX}" CACHE INTERNAL "the clang++ QV_FUZZ_OK is about")
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# The compile and link flags of every fuzz object and program.
set(QV_FUZZ_FLAGS -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -pthread)

# The platform layer reaches the fuzz programs as one static archive, built
# with clang from the sources of the layer's libraries (QV_FUZZ_PLATFORM_TARGETS,
# by qv_add_fuzz_platform_archive once every module is read). Every fuzz
# program links it, and the linker takes what the program's own objects
# need, so a fuzz target lists none of the layer's files and a new file of
# the layer needs no change to any of them.
set(QV_FUZZ_PLATFORM_TARGETS qv_platform Qv766UsbSerialEx QvKl3UComEx QvTcpCom766 QvUsbPipe)
set(QV_FUZZ_PLATFORM_PKGS glib-2.0 gio-2.0 libserialport libusb-1.0)
set(QV_FUZZ_PLATFORM_ARCHIVE ${CMAKE_BINARY_DIR}/fuzz-platform/libqv_fuzz_platform.a)

# Compiles each source (relative to the current folder) with clang into
# <dir>, one object per source with its header dependencies; <out> gets the
# objects. <cflags> come after the common ones (the repository root and the
# generated lists of the family rows on the include path, PICOJSON_USE_INT64
# and _FILE_OFFSET_BITS=64).
function(_qv_fuzz_objects out dir what cflags)
  set(cflags -I${CMAKE_SOURCE_DIR} -I${CMAKE_BINARY_DIR}/generated -DPICOJSON_USE_INT64 -D_FILE_OFFSET_BITS=64
      ${cflags})
  file(MAKE_DIRECTORY ${dir})
  set(objects)
  set(i 0)
  foreach(src IN LISTS ARGN)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(base ${src} NAME_WE)
    math(EXPR i "${i} + 1")
    set(obj ${dir}/${i}-${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${QV_FUZZ_CLANGXX} ${QV_FUZZ_FLAGS} ${cflags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${base} for ${what} with clang"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# qv_add_fuzz_platform_archive(): the archive of QV_FUZZ_PLATFORM_TARGETS'
# sources (target qv_fuzz_platform); called once, after every module.
function(qv_add_fuzz_platform_archive)
  _qv_fuzzing(fuzzing)
  if(NOT fuzzing)
    return()
  endif()
  set(sources)
  foreach(target IN LISTS QV_FUZZ_PLATFORM_TARGETS)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(files ${target} SOURCES)
    foreach(file IN LISTS files)
      if(file MATCHES "\\.cpp$")
        get_filename_component(file ${file} ABSOLUTE BASE_DIR ${dir})
        list(APPEND sources ${file})
      endif()
    endforeach()
  endforeach()
  pkg_check_modules(QV_FUZZ_PLATFORM_PKG REQUIRED ${QV_FUZZ_PLATFORM_PKGS})
  get_filename_component(dir ${QV_FUZZ_PLATFORM_ARCHIVE} DIRECTORY)
  _qv_fuzz_objects(objects ${dir} "the fuzz targets' platform archive" "${QV_FUZZ_PLATFORM_PKG_CFLAGS}"
                   ${sources})
  add_custom_command(OUTPUT ${QV_FUZZ_PLATFORM_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${QV_FUZZ_PLATFORM_ARCHIVE}
    COMMAND ${CMAKE_AR} qcs ${QV_FUZZ_PLATFORM_ARCHIVE} ${objects}
    DEPENDS ${objects}
    COMMENT "Archiving the platform layer for the fuzz targets"
    VERBATIM)
  add_custom_target(qv_fuzz_platform DEPENDS ${QV_FUZZ_PLATFORM_ARCHIVE})
endfunction()

# qv_add_fuzzer(<target> TEST <test name> SOURCES <files...>
#               [INCLUDES <dirs...>] [DEFINES <defs...>] [PKG_LIBS <pkg-config modules...>]
#               [CORPUS <seed folder>] [RUNS <n>] [LABELS <labels...>])
# Builds a libFuzzer program with clang++ by its own commands (the project
# compiler is g++), one object per source with its header dependencies,
# linked with the platform layer's archive (above), and registers a short
# run of it as test <test name> (label "fuzz" plus LABELS; in the ASan/UBSan
# build also "sanitize", and the target is built by tests_sanitize). The
# short run starts from the seed folder, writes new inputs to a scratch
# folder (the seeds stay as they are) and stops after RUNS inputs (20000) or
# 30 seconds. Nothing happens unless QV_FUZZ is on (the ASan/UBSan build) and
# a suitable clang is found. The compiler launcher of the build (ccache) is
# used for these compiles too.
# Sources are relative to the current folder and never files of platform/;
# the repository root and the generated lists are on the include path,
# PICOJSON_USE_INT64 and _FILE_OFFSET_BITS=64 are defined.
function(qv_add_fuzzer name)
  cmake_parse_arguments(A "" "TEST;CORPUS;RUNS" "SOURCES;INCLUDES;DEFINES;PKG_LIBS;LABELS" ${ARGN})
  if(NOT A_TEST OR NOT A_SOURCES)
    message(FATAL_ERROR "qv_add_fuzzer(${name}): TEST and SOURCES are required")
  endif()
  _qv_fuzzing(fuzzing)
  if(NOT fuzzing)
    return()
  endif()
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()

  set(cflags)
  foreach(dir IN LISTS A_INCLUDES)
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND cflags -I${dir})
  endforeach()
  foreach(def IN LISTS A_DEFINES)
    list(APPEND cflags -D${def})
  endforeach()
  set(ldflags)
  if(A_PKG_LIBS)
    pkg_check_modules(QV_FUZZ_PKG_${name} REQUIRED ${A_PKG_LIBS})
    list(APPEND cflags ${QV_FUZZ_PKG_${name}_CFLAGS})
    set(ldflags ${QV_FUZZ_PKG_${name}_LDFLAGS})
  endif()
  pkg_check_modules(QV_FUZZ_PLATFORM_PKG REQUIRED ${QV_FUZZ_PLATFORM_PKGS})

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.fuzz)
  _qv_fuzz_objects(objects ${dir} "fuzz target ${name}" "${cflags}" ${A_SOURCES})
  set(bin ${dir}/${name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${QV_FUZZ_CLANGXX} ${QV_FUZZ_FLAGS} ${objects} ${QV_FUZZ_PLATFORM_ARCHIVE} ${ldflags}
            ${QV_FUZZ_PLATFORM_PKG_LDFLAGS} -o ${bin}
    DEPENDS ${objects} ${QV_FUZZ_PLATFORM_ARCHIVE}
    COMMENT "Linking fuzz target ${name} with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${bin})
  add_dependencies(${name} qv_fuzz_platform)

  set(seeds)
  if(A_CORPUS)
    get_filename_component(seeds ${A_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_test(NAME ${A_TEST}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=${bin} -DDIR=${dir} -DRUNS=${A_RUNS} -DSEEDS=${seeds}
            -P ${CMAKE_SOURCE_DIR}/cmake/RunFuzz.cmake
    WORKING_DIRECTORY ${dir})
  set(labels fuzz ${A_LABELS})
  if(QV_SANITIZE STREQUAL "address")
    list(APPEND labels sanitize)
    qv_label_test_target(sanitize ${name})
  endif()
  set_tests_properties(${A_TEST} PROPERTIES LABELS "${labels}" TIMEOUT 120)
endfunction()
