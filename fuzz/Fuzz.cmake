# Fuzz targets in libFuzzer form. Every build replays a target's committed seed
# corpus through it as a plain test; when AFL++ is installed, a second test builds
# the target's sources with AFL++'s GCC mode (GCC: our code needs libstdc++'s
# std::expected) and fuzzes them for ROOST_FUZZ_SECONDS.
include_guard(GLOBAL)

set(ROOST_FUZZ_SECONDS 25 CACHE STRING "Seconds each AFL++ fuzz test runs (0 turns them off)")
find_program(ROOST_AFL_CXX afl-g++-fast)
find_program(ROOST_AFL_FUZZ afl-fuzz)
find_file(ROOST_AFL_DRIVER libAFLDriver.a PATHS /usr/lib/afl /usr/local/lib/afl /usr/lib/x86_64-linux-gnu/afl)

# roost_fuzz_target(NAME TARGET file.cpp LIBS libs... AFL_SOURCES files... [AFL_LINK flags...]):
# the corpus is the `corpus` folder beside the calling CMakeLists.txt; AFL_SOURCES
# are the library sources the instrumented build compiles beside the target, and
# AFL_LINK the system libraries they need beyond fmt.
function(roost_fuzz_target name)
    cmake_parse_arguments(ARG "" "TARGET" "LIBS;AFL_SOURCES;AFL_LINK" ${ARGN})
    set(target "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TARGET}")
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus")
    add_executable(fuzz_${name}_replay "${target}" "${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp")
    target_link_libraries(fuzz_${name}_replay PRIVATE ${ARG_LIBS})
    add_test(NAME fuzz.${name}.replay COMMAND fuzz_${name}_replay "${corpus}")
    set_tests_properties(fuzz.${name}.replay PROPERTIES LABELS fuzz TIMEOUT 120)

    if(ROOST_AFL_CXX AND ROOST_AFL_FUZZ AND ROOST_AFL_DRIVER AND ROOST_FUZZ_SECONDS GREATER 0)
        add_test(NAME fuzz.${name}.afl
            COMMAND "${PROJECT_SOURCE_DIR}/fuzz/run-afl.sh" "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/afl"
                "${ROOST_FUZZ_SECONDS}" "${ROOST_AFL_CXX}" "${ROOST_AFL_FUZZ}" "${ROOST_AFL_DRIVER}" "${corpus}"
                ${ARG_AFL_SOURCES} "${target}" -- -lfmt ${ARG_AFL_LINK})
        math(EXPR afl_timeout "${ROOST_FUZZ_SECONDS} + 300")
        set_tests_properties(fuzz.${name}.afl PROPERTIES LABELS fuzz TIMEOUT ${afl_timeout})
    else()
        message(STATUS "AFL++ not found: fuzz target ${name} only replays its corpus")
    endif()
endfunction()
