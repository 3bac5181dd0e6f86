# Fuzz targets in libFuzzer form. Every build replays a target's committed seed
# corpus through it as a plain test; when AFL++ is installed, the build step
# also builds the target's sources for AFL++ (fuzz/build-afl.sh, GCC: our code
# needs libstdc++'s std::expected) and a second test fuzzes them for
# ROOST_FUZZ_RUNS runs, the same work on a quiet or a busy machine. The
# sources that several targets fuzz are compiled for AFL++ once. `make fuzz`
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

# The AFL++ build steps of every fuzz target, made once the whole tree is
# configured: one probe of the instrumenting compiler, one compile step per
# source (shared by the targets that fuzz it: they compile with the same
# flags) and one link step per target (fuzz/build-afl.sh).
function(roost_fuzz_afl_write_steps)
    get_property(names GLOBAL PROPERTY ROOST_AFL_TARGETS)
    if(NOT names)
        return()
    endif()
    set(script "${PROJECT_SOURCE_DIR}/fuzz/build-afl.sh")
    set(objects_dir "${PROJECT_BINARY_DIR}/fuzz/afl-objects")
    set(mode "${objects_dir}/mode")
    add_custom_command(OUTPUT "${mode}"
        COMMAND "${script}" probe "${mode}" "${PROJECT_SOURCE_DIR}" "${ROOST_AFL_CXX}"
        DEPENDS "${script}" "${PROJECT_SOURCE_DIR}/fuzz/afl_trace_pc.c"
        COMMENT "Probing the AFL++ compiler"
        VERBATIM)
    set(compiled "")
    foreach(name IN LISTS names)
        get_property(bin GLOBAL PROPERTY ROOST_AFL_${name}_BIN)
        get_property(sources GLOBAL PROPERTY ROOST_AFL_${name}_SOURCES)
        get_property(link GLOBAL PROPERTY ROOST_AFL_${name}_LINK)
        set(objects "")
        foreach(source IN LISTS sources)
            file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${source}")
            set(object "${objects_dir}/${rel}.o")
            if(NOT object IN_LIST compiled)
                list(APPEND compiled "${object}")
                file(RELATIVE_PATH shown "${PROJECT_BINARY_DIR}" "${object}")
                # The generated headers (the build settings) beside the sources.
                add_custom_command(OUTPUT "${object}"
                    COMMAND "${script}" compile "${mode}" "${object}" "${object}.d" "${PROJECT_SOURCE_DIR}"
                        "${ROOST_AFL_CXX}" "${source}" "${PROJECT_BINARY_DIR}/config/generated"
                    DEPENDS "${script}" "${mode}" "${source}"
                    DEPFILE "${object}.d"
                    COMMENT "Building AFL++ object ${shown}"
                    VERBATIM)
            endif()
            list(APPEND objects "${object}")
        endforeach()
        add_custom_command(OUTPUT "${bin}"
            COMMAND "${script}" link "${mode}" "${bin}" "${ROOST_AFL_CXX}" "${ROOST_AFL_DRIVER}" ${objects} -- ${link}
            DEPENDS "${script}" "${mode}" ${objects}
            COMMENT "Linking the AFL++ fuzz target ${name}"
            VERBATIM)
        add_custom_target(fuzz_${name}_afl ALL DEPENDS "${bin}")
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL roost_fuzz_afl_write_steps)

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
        # Its build steps are made in the top folder, with every other target's
        # (roost_fuzz_afl_write_steps), so that the sources they share are
        # compiled once.
        set_property(GLOBAL APPEND PROPERTY ROOST_AFL_TARGETS ${name})
        set_property(GLOBAL PROPERTY ROOST_AFL_${name}_BIN "${bin}")
        set_property(GLOBAL PROPERTY ROOST_AFL_${name}_SOURCES ${ARG_AFL_SOURCES} "${target}")
        set_property(GLOBAL PROPERTY ROOST_AFL_${name}_LINK -lfmt ${ARG_AFL_LINK})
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
