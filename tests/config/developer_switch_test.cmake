# Configures the developer switch probe (developer_probe/) for each build
# type, with and without ROOST_DEVELOPER, each in a folder of its own under
# WORK_DIR: the build settings give developer tools (and with them the
# page-script switches) only when the switch is on, whatever the type.
#
#   cmake -DPROBE_DIR=… -DCMAKE_DIR=… -DCONFIG_DIR=… -DWORK_DIR=… -DGENERATOR=Ninja -P developer_switch_test.cmake

cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
set(tree 0)
foreach(type "Release" "RelWithDebInfo" "MinSizeRel" "Debug" "")
    foreach(switch "" "OFF" "ON")
        math(EXPR tree "${tree} + 1")
        set(arguments "-DCMAKE_BUILD_TYPE=${type}")
        if(switch)
            list(APPEND arguments "-DROOST_DEVELOPER=${switch}")
        endif()
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -S "${PROBE_DIR}" -B "${WORK_DIR}/${tree}" -G "${GENERATOR}"
                    "-DROOST_CMAKE_DIR=${CMAKE_DIR}" "-DROOST_CONFIG_DIR=${CONFIG_DIR}" ${arguments}
            RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
        set(case "build type '${type}', ROOST_DEVELOPER '${switch}'")
        if(NOT status EQUAL 0)
            list(APPEND failures "${case}: the configure failed: ${output}")
            continue()
        endif()
        file(READ "${WORK_DIR}/${tree}/build_settings.hpp" header)
        string(REGEX MATCH "bool kDeveloperTools = [a-z]*" found "${header}")
        if(switch STREQUAL "ON")
            set(expected "bool kDeveloperTools = true")
        else()
            set(expected "bool kDeveloperTools = false")
        endif()
        if(NOT found STREQUAL expected)
            list(APPEND failures "${case}: '${found}', not '${expected}'")
        endif()
    endforeach()
endforeach()
if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
