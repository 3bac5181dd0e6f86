# Configures the update key probe (update_key_probe/) for each endpoint
# below in a folder of its own under WORK_DIR: a loopback endpoint without a
# key gets the tree's own usable key, made once; any other endpoint without
# a key stops the configure with a message that names ROOST_UPDATE_PUBKEY; a
# given key is trusted as it is.
#
#   cmake -DPROBE_DIR=… -DCMAKE_DIR=… -DWORK_DIR=… -DGENERATOR=Ninja -P update_key_test.cmake

cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
set(case_number 0)

# Configures the probe in WORK_DIR/<tree>; sets status, output and the
# trusted key and key folder it wrote.
macro(configure_probe tree endpoint key)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${PROBE_DIR}" -B "${WORK_DIR}/${tree}" -G "${GENERATOR}"
                "-DROOST_CMAKE_DIR=${CMAKE_DIR}"
                "-DROOST_UPDATE_ENDPOINT=${endpoint}" "-DROOST_UPDATE_PUBKEY=${key}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # CMake wraps its messages; the checks read them as one line.
    string(REGEX REPLACE "[ \n]+" " " output "${output}")
    set(trusted "")
    set(key_dir "")
    if(status EQUAL 0)
        file(STRINGS "${WORK_DIR}/${tree}/update-key.txt" lines)
        list(LENGTH lines count)
        if(count GREATER 0)
            list(GET lines 0 trusted)
        endif()
        if(count GREATER 1)
            list(GET lines 1 key_dir)
        endif()
    endif()
endmacro()

macro(fail what)
    list(APPEND failures "${what}")
    message(STATUS "FAILED: ${what}")
endmacro()

# The trusted key must be the Base64 of the tree's public key file, and that
# key must verify what the tree's secret key signs.
function(check_usable_key endpoint trusted key_dir out)
    set(${out} "" PARENT_SCOPE)
    if(NOT EXISTS "${key_dir}/roost.pub" OR NOT EXISTS "${key_dir}/roost.key")
        set(${out} "no key pair in '${key_dir}'" PARENT_SCOPE)
        return()
    endif()
    file(WRITE "${key_dir}/../trusted.b64" "${trusted}")
    execute_process(COMMAND base64 -d "${key_dir}/../trusted.b64" OUTPUT_FILE "${key_dir}/../trusted.pub"
                    RESULT_VARIABLE decoded)
    file(READ "${key_dir}/roost.pub" public)
    file(READ "${key_dir}/../trusted.pub" trusted_public)
    if(NOT decoded EQUAL 0 OR NOT "${public}" STREQUAL "${trusted_public}")
        set(${out} "the trusted key is not the Base64 of ${key_dir}/roost.pub" PARENT_SCOPE)
        return()
    endif()
    set(signed "${key_dir}/../package.bin")
    file(WRITE "${signed}" "package bytes for ${endpoint}")
    execute_process(COMMAND minisign -S -s "${key_dir}/roost.key" -m "${signed}" -t "version:1.6.1"
                    INPUT_FILE /dev/null RESULT_VARIABLE sign_status OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND minisign -V -p "${key_dir}/../trusted.pub" -m "${signed}"
                    RESULT_VARIABLE verify_status OUTPUT_QUIET ERROR_QUIET)
    if(NOT sign_status EQUAL 0 OR NOT verify_status EQUAL 0)
        set(${out} "the trusted key does not verify what the tree's secret key signs" PARENT_SCOPE)
    endif()
endfunction()

# ---- loopback endpoints without a key: the tree's own key ----
foreach(endpoint
        "http://127.0.0.1:8787/updates/latest.json"
        "http://127.45.0.9/updates/latest.json"
        "https://localhost:9443/updates/latest.json"
        "HTTP://LOCALHOST:8787/updates/latest.json"
        "http://[::1]:8787/updates/latest.json")
    math(EXPR case_number "${case_number} + 1")
    set(tree "loopback-${case_number}")
    configure_probe("${tree}" "${endpoint}" "")
    if(NOT status EQUAL 0)
        fail("${endpoint}: configure failed: ${output}")
        continue()
    endif()
    check_usable_key("${endpoint}" "${trusted}" "${key_dir}" problem)
    if(problem)
        fail("${endpoint}: ${problem}")
        continue()
    endif()
    # The secret half is kept without a password: only its owner may read it.
    execute_process(COMMAND stat -c %a "${key_dir}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT mode STREQUAL "700")
        fail("${endpoint}: the key folder has mode ${mode}, not 700")
    endif()
    # Configuring the same tree again keeps its key (a new pair would differ).
    file(READ "${key_dir}/roost.pub" first)
    configure_probe("${tree}" "${endpoint}" "")
    file(READ "${key_dir}/roost.pub" again)
    if(NOT status EQUAL 0 OR NOT "${first}" STREQUAL "${again}")
        fail("${endpoint}: a second configure did not keep the tree's key")
    endif()
endforeach()

# ---- any other endpoint without a key: configure stops ----
foreach(endpoint
        "https://updates.tarnockroost.example/updates/latest.json"
        "http://127.0.0.1.example.net/updates/latest.json"
        "http://localhost.example:8787/updates/latest.json"
        "http://127.0.0.1@updates.example/updates/latest.json"
        "http://127.0.0.256/updates/latest.json"
        "http://[::2]:8787/updates/latest.json"
        "ftp://127.0.0.1/updates/latest.json"
        "127.0.0.1:8787/updates/latest.json"
        "")
    math(EXPR case_number "${case_number} + 1")
    configure_probe("elsewhere-${case_number}" "${endpoint}" "")
    if(status EQUAL 0)
        fail("'${endpoint}': configure succeeded without a key (trusting '${trusted}')")
    elseif(NOT output MATCHES "needs the product's update key: pass -DROOST_UPDATE_PUBKEY=")
        fail("'${endpoint}': configure failed without naming ROOST_UPDATE_PUBKEY: ${output}")
    endif()
    if(EXISTS "${WORK_DIR}/elsewhere-${case_number}/update-test-key")
        fail("'${endpoint}': a key was made for an endpoint off this machine")
    endif()
endforeach()

# ---- a given key is trusted as it is, for any endpoint ----
set(given "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgZ2l2ZW4K")
foreach(endpoint "https://updates.tarnockroost.example/updates/latest.json"
                 "http://127.0.0.1:8787/updates/latest.json")
    math(EXPR case_number "${case_number} + 1")
    configure_probe("given-${case_number}" "${endpoint}" "${given}")
    if(NOT status EQUAL 0)
        fail("${endpoint} with a key: configure failed: ${output}")
    elseif(NOT trusted STREQUAL given OR NOT key_dir STREQUAL "")
        fail("${endpoint} with a key: trusts '${trusted}' from '${key_dir}' instead of the given key")
    endif()
    if(EXISTS "${WORK_DIR}/given-${case_number}/update-test-key")
        fail("${endpoint} with a key: a key of its own was made anyway")
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "update key cases failed:\n${text}")
endif()
message(STATUS "update key: all ${case_number} endpoints behaved")
file(REMOVE_RECURSE "${WORK_DIR}")
