# Shared helpers for the per-folder libraries and their test suites.
include_guard(GLOBAL)

# Precompiled headers: the system and third-party headers that most files
# include (the standard library, fmt and, in the tests, GoogleTest take a
# large share of a file's compile time) are parsed once per library or test
# folder instead of once per file. Only headers from outside the tree go in,
# so that editing our own headers rebuilds no precompiled header, and every
# file still names the headers it uses (ROOST_PCH=OFF builds without them;
# the AFL++ fuzz builds never use them).
# On by default where the tests are built, whose build is the one run again
# and again; a build without them (`make run`'s) compiles as before.
option(ROOST_PCH "Precompile the system headers most files include" ${ROOST_BUILD_TESTS})
# GCC before 13 drops a header's diagnostic pragmas when it is precompiled;
# libstdc++ uses them to switch off its false -Warray-bounds and
# -Wstringop-* reports from inlined std::string copies, which then fail the
# build. Files with a precompiled header take those switches from here (the
# build without precompiled headers keeps the warnings).
set(ROOST_PCH_OPTIONS "")
if(ROOST_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set(ROOST_PCH_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
set(ROOST_LIBRARY_PCH_HEADERS
    <algorithm> <array> <chrono> <cstdint> <expected> <functional> <map> <memory> <mutex> <optional>
    <span> <string> <string_view> <vector> <fmt/format.h>)
set(ROOST_TEST_PCH_HEADERS
    <algorithm> <chrono> <expected> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <optional> <set> <string> <string_view> <thread> <vector> <fmt/format.h> <gtest/gtest.h>)

# roost_precompile_library(TARGET): the library's precompiled header.
function(roost_precompile_library target)
    if(ROOST_PCH)
        target_precompile_headers(${target} PRIVATE ${ROOST_LIBRARY_PCH_HEADERS})
        target_compile_options(${target} PRIVATE ${ROOST_PCH_OPTIONS})
    endif()
endfunction()

# ccache caches compiles that use a precompiled header only when told to
# accept one: the header's build stamps it and defines no macro it could see.
# A build that names ccache as its compiler launcher passes that on.
if(ROOST_PCH AND CMAKE_CXX_COMPILER_LAUNCHER)
    list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 roost_launcher)
    get_filename_component(roost_launcher_name "${roost_launcher}" NAME)
    if(roost_launcher_name STREQUAL "ccache")
        set(CMAKE_CXX_COMPILER_LAUNCHER
            env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
            ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
endif()

# roost_library(NAME DIR [DEPS ...]): one static library per top-level folder.
# Sources are every .cpp under DIR (recursively), except those under a
# `private/` folder's tests or a `main.cpp`.
function(roost_library name dir)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    if(NOT srcs)
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    roost_precompile_library(${name})
endfunction()

# One setting stretches every time limit of the suite on a busy machine: the
# ctest limits given through roost_test_seconds() and, through the variable
# ROOST_TEST_TIME_SCALE that every test gets, the caps of the C++ test helpers
# (tests/support/time_scale.hpp), the headless shell and the page harness. A
# number of at least 1; `make test` configures 3.
set(ROOST_TEST_TIME_SCALE "1" CACHE STRING "Factor for every test time limit and wait cap (at least 1)")
if(NOT ROOST_TEST_TIME_SCALE MATCHES "^([0-9]+)(\\.([0-9]+))?$" OR ROOST_TEST_TIME_SCALE LESS 1)
    message(FATAL_ERROR "ROOST_TEST_TIME_SCALE must be a number of at least 1, not '${ROOST_TEST_TIME_SCALE}'")
endif()

# roost_test_seconds(OUT SECONDS): SECONDS stretched by the scale, rounded up.
function(roost_test_seconds out seconds)
    string(REGEX MATCH "^([0-9]+)(\\.([0-9]+))?$" unused "${ROOST_TEST_TIME_SCALE}")
    set(whole "${CMAKE_MATCH_1}")
    string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 thousandths)
    math(EXPR scaled "(${seconds} * (${whole} * 1000 + 1${thousandths} - 1000) + 999) / 1000")
    set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# Hands ROOST_TEST_TIME_SCALE to every test that ctest runs from this tree
# (ctest reads the file before it starts any test, and its tests inherit its
# environment), and keeps the npm font packages' telemetry off in every test
# that runs node or npm (scripts/install-deps).
function(roost_test_environment_setup)
    set(file "${PROJECT_BINARY_DIR}/test-environment.cmake")
    file(WRITE "${file}" "set(ENV{ROOST_TEST_TIME_SCALE} \"${ROOST_TEST_TIME_SCALE}\")\n"
                         "set(ENV{IBM_TELEMETRY_DISABLED} true)\n")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# The test files' own code (their cases, fixtures and helpers; not the
# libraries they test, which keep the build type's flags) is optimised for
# its compile time: most of a test file's compile went into optimising the
# code GoogleTest's macros expand to, which runs once per test. GCC's
# maybe-uninitialized check misfires at -Og (in libstdc++'s own
# std::stop_source, for one); the libraries keep it.
set(ROOST_TEST_CODE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-Og;-Wno-maybe-uninitialized>")

# The include folders, definitions and libraries every test file of a
# roost_tests() folder compiles with.
function(roost_test_unit_settings unit)
    cmake_parse_arguments(ARG "DEV_SERVICE" "" "" ${ARGN})
    target_compile_options(${unit} PRIVATE ${ROOST_TEST_CODE_OPTIONS})
    target_link_libraries(${unit} PRIVATE ${ARG_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock Threads::Threads)
    target_include_directories(${unit} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
    target_compile_definitions(${unit} PRIVATE
        ROOST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        ROOST_BINARY_DIR="${PROJECT_BINARY_DIR}"
        ROOST_TESTDATA_DIR="${ROOST_TESTDATA_DIR}")
    if(ROOST_PCH)
        # -pthread for all: some files take it from their pkg-config flags, and
        # a precompiled header made without its _REENTRANT would be refused.
        target_compile_options(${unit} PRIVATE ${ROOST_PCH_OPTIONS} -pthread)
    endif()
    if(ARG_DEV_SERVICE AND TARGET dev-service)
        target_compile_definitions(${unit} PRIVATE
            ROOST_DEV_SERVICE_BINARY="$<TARGET_FILE:dev-service>"
            ROOST_TEST_CA_DIR="${PROJECT_BINARY_DIR}/test-ca")
    endif()
endfunction()

# roost_tests(DIR LABEL LIBS... [DEV_SERVICE]): every tests/DIR/**/*_test.cpp
# is compiled on its own (an object library named after the file, as
# tests/app/rooms/room_commands_test.cpp gives app_rooms_room_commands_test,
# which takes the file's own link libraries and definitions), and all of them
# link into one GoogleTest program for the folder, DIR_tests, whose test cases
# are discovered one by one and labelled LABEL. Linking once per folder keeps
# the large static libraries from being linked once per file. Two test cases
# of one name in the folder fail the build (cmake/check-test-names.cmake).
# DEV_SERVICE: the suites start tools/dev-service (tests/support/
# dev_service.hpp): they get ROOST_DEV_SERVICE_BINARY and ROOST_TEST_CA_DIR,
# build after dev-service and run after the test CA fixture made the CA.
function(roost_tests dir label)
    cmake_parse_arguments(ARG "DEV_SERVICE" "" "" ${ARGN})
    set(test_props LABELS ${label})
    if(ARG_DEV_SERVICE)
        roost_test_ca_fixture()
        list(APPEND test_props FIXTURES_REQUIRED roost_test_ca)
    endif()
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*_test.cpp")
    if(NOT tests)
        return()
    endif()
    string(REGEX REPLACE "[/-]" "_" program "${dir}_tests")
    add_executable(${program})
    target_link_libraries(${program} PRIVATE GTest::gtest_main Threads::Threads)
    # The folder's precompiled header is built by a unit of its own, with the
    # flags of the folder's files, and reused by each of them.
    if(ROOST_PCH)
        set(pch_source "${CMAKE_CURRENT_BINARY_DIR}/${program}_pch.cpp")
        if(NOT EXISTS "${pch_source}")
            file(WRITE "${pch_source}" "// Builds the precompiled header of ${program}.\n")
        endif()
        add_library(${program}_pch OBJECT "${pch_source}")
        roost_test_unit_settings(${program}_pch ${ARGN})
        target_precompile_headers(${program}_pch PRIVATE ${ROOST_TEST_PCH_HEADERS})
    endif()
    foreach(src IN LISTS tests)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${src}")
        string(REGEX REPLACE "\\.cpp$" "" rel "${rel}")
        string(REGEX REPLACE "[/-]" "_" unit "${rel}")
        add_library(${unit} OBJECT ${src})
        roost_test_unit_settings(${unit} ${ARGN})
        if(ARG_DEV_SERVICE AND TARGET dev-service)
            add_dependencies(${unit} dev-service)
        endif()
        if(ROOST_PCH)
            target_precompile_headers(${unit} REUSE_FROM ${program}_pch)
        endif()
        # The program takes the unit's object file and, through it, the
        # libraries the unit links.
        target_link_libraries(${program} PRIVATE ${unit})
    endforeach()
    add_custom_command(TARGET ${program} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
            -P "${PROJECT_SOURCE_DIR}/cmake/check-test-names.cmake"
        VERBATIM)
    roost_test_seconds(case_timeout 300)
    roost_test_seconds(discovery_timeout 60)
    gtest_discover_tests(${program} PROPERTIES ${test_props} TIMEOUT ${case_timeout}
        DISCOVERY_TIMEOUT ${discovery_timeout} WORKING_DIRECTORY "${PROJECT_BINARY_DIR}")
endfunction()

# The throw-away test CA and loopback certificate (scripts/make-test-ca), made
# once per test run into the build tree; suites that speak TLS require it.
function(roost_test_ca_fixture)
    get_property(defined GLOBAL PROPERTY ROOST_TEST_CA_DEFINED)
    if(defined)
        return()
    endif()
    set_property(GLOBAL PROPERTY ROOST_TEST_CA_DEFINED TRUE)
    add_test(NAME roost_test_ca
        COMMAND "${PROJECT_SOURCE_DIR}/scripts/make-test-ca" "${PROJECT_BINARY_DIR}/test-ca")
    set_tests_properties(roost_test_ca PROPERTIES FIXTURES_SETUP roost_test_ca LABELS fixtures)
endfunction()
