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

# roost_tests(DIR LABEL LIBS...): every tests/DIR/**/*_test.cpp becomes its own
# GoogleTest executable, discovered per test case and labelled LABEL.
function(roost_tests dir label)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*_test.cpp")
    foreach(src IN LISTS tests)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${src}")
        string(REGEX REPLACE "\\.cpp$" "" rel "${rel}")
        string(REPLACE "/" "_" exe "${rel}")
        string(REPLACE "-" "_" exe "${exe}")
        add_executable(${exe} ${src})
        target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
        target_include_directories(${exe} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
        target_compile_definitions(${exe} PRIVATE
            ROOST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
            ROOST_BINARY_DIR="${PROJECT_BINARY_DIR}"
            ROOST_TESTDATA_DIR="${ROOST_TESTDATA_DIR}")
        gtest_discover_tests(${exe} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60
            WORKING_DIRECTORY "${PROJECT_BINARY_DIR}")
    endforeach()
endfunction()
