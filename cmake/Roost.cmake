# Shared helpers for the per-folder libraries and their test suites.
include_guard(GLOBAL)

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
    foreach(src IN LISTS tests)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${src}")
        string(REGEX REPLACE "\\.cpp$" "" rel "${rel}")
        string(REGEX REPLACE "[/-]" "_" unit "${rel}")
        add_library(${unit} OBJECT ${src})
        target_link_libraries(${unit} PRIVATE ${ARG_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock Threads::Threads)
        target_include_directories(${unit} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
        target_compile_definitions(${unit} PRIVATE
            ROOST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
            ROOST_BINARY_DIR="${PROJECT_BINARY_DIR}"
            ROOST_TESTDATA_DIR="${ROOST_TESTDATA_DIR}")
        if(ARG_DEV_SERVICE AND TARGET dev-service)
            add_dependencies(${unit} dev-service)
            target_compile_definitions(${unit} PRIVATE
                ROOST_DEV_SERVICE_BINARY="$<TARGET_FILE:dev-service>"
                ROOST_TEST_CA_DIR="${PROJECT_BINARY_DIR}/test-ca")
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
