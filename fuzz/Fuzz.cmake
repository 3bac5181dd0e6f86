# Fuzz targets in libFuzzer form. Every build replays a target's committed seed
# corpus through it as a plain test; when AFL++ is installed, the build step
# also builds the target's sources for AFL++ (fuzz/build-afl.sh, GCC: our code
# needs libstdc++'s std::expected) and a second test fuzzes them for
# ROOST_FUZZ_RUNS runs, the same work on a quiet or a busy machine. `make fuzz`
# fuzzes every target for a longer, timed run (scripts/run-fuzz).
include_guard(GLOBAL)

set(ROOST_FUZZ_RUNS 50000 CACHE STRING "Runs each AFL++ fuzz test makes (0 turns them off)")
find_program(ROOST_AFL_CXX afl-g++-fast)
find_program(ROOST_AFL_FUZZ afl-fuzz)
find_file(ROOST_AFL_DRIVER libAFLDriver.a PATHS /usr/lib/afl /usr/local/lib/afl /usr/lib/x86_64-linux-gnu/afl)

# The targets `make fuzz` runs, one line each: name, AFL++ binary, corpus,
# work folder, written once the whole tree is configured.
function(roost_fuzz_write_list)
    get_property(lines GLOBAL PROPERTY ROOST_FUZZ_TARGETS)
    list(JOIN lines "\n" text)
    file(WRITE "${PROJECT_BINARY_DIR}/fuzz/targets.txt" "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL roost_fuzz_write_list)

# roost_fuzz_target(NAME TARGET file.cpp LIBS libs... AFL_SOURCES files...): the
# corpus is the `corpus` folder beside the calling CMakeLists.txt; AFL_SOURCES are
# the library sources the instrumented build compiles beside the target, and
# AFL_LINK (optional) the system libraries they need beyond fmt.
function(roost_fuzz_target name)
    cmake_parse_arguments(ARG "" "TARGET" "LIBS;AFL_SOURCES;AFL_LINK" ${ARGN})
    set(target "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TARGET}")
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus")
    add_executable(fuzz_${name}_replay "${target}" "${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp")
    target_link_libraries(fuzz_${name}_replay PRIVATE ${ARG_LIBS})
    add_test(NAME fuzz.${name}.replay COMMAND fuzz_${name}_replay "${corpus}")
    roost_test_seconds(replay_timeout 120)
    set_tests_properties(fuzz.${name}.replay PROPERTIES LABELS fuzz TIMEOUT ${replay_timeout})

    if(ROOST_AFL_CXX AND ROOST_AFL_FUZZ AND ROOST_AFL_DRIVER AND ROOST_FUZZ_RUNS GREATER 0)
        set(work "${CMAKE_CURRENT_BINARY_DIR}/afl")
        set(bin "${work}/fuzz_${name}_afl")
        file(MAKE_DIRECTORY "${work}")
        add_custom_command(OUTPUT "${bin}"
            COMMAND "${PROJECT_SOURCE_DIR}/fuzz/build-afl.sh" "${bin}" "${bin}.d" "${PROJECT_SOURCE_DIR}"
                "${ROOST_AFL_CXX}" "${ROOST_AFL_DRIVER}" ${ARG_AFL_SOURCES} "${target}" -- -lfmt ${ARG_AFL_LINK}
            DEPENDS "${PROJECT_SOURCE_DIR}/fuzz/build-afl.sh" "${PROJECT_SOURCE_DIR}/fuzz/afl_trace_pc.c"
                ${ARG_AFL_SOURCES} "${target}"
            DEPFILE "${bin}.d"
            COMMENT "Building the AFL++ fuzz target ${name}"
            VERBATIM)
        add_custom_target(fuzz_${name}_afl ALL DEPENDS "${bin}")
        add_test(NAME fuzz.${name}.afl
            COMMAND "${PROJECT_SOURCE_DIR}/fuzz/run-afl.sh" "${bin}" "${work}" "${ROOST_AFL_FUZZ}" "${corpus}"
                --runs "${ROOST_FUZZ_RUNS}")
        roost_test_seconds(afl_timeout 600)
        set_tests_properties(fuzz.${name}.afl PROPERTIES LABELS fuzz TIMEOUT ${afl_timeout})
        set_property(GLOBAL APPEND PROPERTY ROOST_FUZZ_TARGETS "${name} ${bin} ${corpus} ${work}")
    else()
        message(STATUS "AFL++ not found: fuzz target ${name} only replays its corpus")
    endif()
endfunction()
