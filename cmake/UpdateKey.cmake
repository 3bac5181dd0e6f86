# The minisign key a build trusts for updates.
#
# A build whose update endpoint is on this machine and that is given no key
# trusts a throw-away key pair made once for its own build tree, so that the
# loopback stand-in service can offer releases signed with it and the whole
# update flow runs without the product's key. The pair stays inside the build
# tree and is never committed. Any other endpoint serves the product's
# releases, which only the product's key verifies: such a build stops at
# configure time without it, instead of building a program whose every check
# ends in a key error.
include_guard(GLOBAL)

# roost_url_is_loopback(URL OUT): TRUE in OUT when URL is http(s) on a host in
# 127.0.0.0/8, localhost or [::1].
function(roost_url_is_loopback url out)
    set(result FALSE)
    if(url MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://([^/?#]*)")
        set(authority "${CMAKE_MATCH_1}")
        set(host "")
        # User information could make "127.0.0.1@elsewhere" read as loopback.
        if(authority MATCHES "^\\[([0-9A-Fa-f:.]*)\\](:[0-9]*)?$")
            set(host "${CMAKE_MATCH_1}")
        elseif(authority MATCHES "^([^:@\\[]*)(:[0-9]*)?$")
            set(host "${CMAKE_MATCH_1}")
        endif()
        string(TOLOWER "${host}" host)
        if(host STREQUAL "localhost" OR host STREQUAL "::1")
            set(result TRUE)
        elseif(host MATCHES "^127\\.([0-9][0-9]?[0-9]?)\\.([0-9][0-9]?[0-9]?)\\.([0-9][0-9]?[0-9]?)$")
            set(result TRUE)
            foreach(octet "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
                if(octet GREATER 255)
                    set(result FALSE)
                endif()
            endforeach()
        endif()
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# roost_update_key(ENDPOINT url KEY given DIR folder): sets, in the caller's
# scope, ROOST_UPDATE_PUBKEY to the key the build trusts (the Base64 of a
# minisign public key file, as the configuration carries it) and
# ROOST_UPDATE_KEY_DIR to the folder of the tree's own pair (roost.pub,
# roost.key), or to "" when the key was given.
function(roost_update_key)
    cmake_parse_arguments(ARG "" "ENDPOINT;KEY;DIR" "" ${ARGN})
    string(STRIP "${ARG_KEY}" key)
    if(NOT "${key}" STREQUAL "")
        set(ROOST_UPDATE_PUBKEY "${key}" PARENT_SCOPE)
        set(ROOST_UPDATE_KEY_DIR "" PARENT_SCOPE)
        return()
    endif()
    roost_url_is_loopback("${ARG_ENDPOINT}" loopback)
    if(NOT loopback)
        message(FATAL_ERROR
            "The update endpoint \"${ARG_ENDPOINT}\" is not on this machine, so this build needs the "
            "product's update key: pass -DROOST_UPDATE_PUBKEY=<the Base64 of its minisign public key file>. "
            "A throw-away key is made only for an endpoint on 127.0.0.0/8, localhost or [::1].")
    endif()

    find_program(ROOST_MINISIGN minisign)
    if(NOT ROOST_MINISIGN)
        message(FATAL_ERROR
            "minisign is needed to make this build tree's update key and sign its sample release: "
            "run scripts/install-deps, or pass -DROOST_UPDATE_PUBKEY.")
    endif()
    if(NOT EXISTS "${ARG_DIR}/roost.pub" OR NOT EXISTS "${ARG_DIR}/roost.key")
        # Made aside and moved in secret half first, so an interrupted run
        # leaves no public key without its secret.
        set(fresh "${ARG_DIR}/new")
        file(REMOVE_RECURSE "${fresh}")
        file(MAKE_DIRECTORY "${fresh}")
        file(CHMOD "${ARG_DIR}" "${fresh}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
        execute_process(COMMAND "${ROOST_MINISIGN}" -G -W -f -p roost.pub -s roost.key
                        WORKING_DIRECTORY "${fresh}" INPUT_FILE /dev/null
                        RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
        if(NOT status EQUAL 0 OR NOT EXISTS "${fresh}/roost.pub")
            message(FATAL_ERROR "minisign could not make this build tree's update key: ${error}")
        endif()
        file(RENAME "${fresh}/roost.key" "${ARG_DIR}/roost.key")
        file(RENAME "${fresh}/roost.pub" "${ARG_DIR}/roost.pub")
        file(REMOVE_RECURSE "${fresh}")
        message(STATUS "Made this build tree's throw-away update key in ${ARG_DIR}")
    endif()
    execute_process(COMMAND base64 -w0 "${ARG_DIR}/roost.pub"
                    OUTPUT_VARIABLE public OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR public STREQUAL "")
        message(FATAL_ERROR "This build tree's update key ${ARG_DIR}/roost.pub cannot be read.")
    endif()
    set(ROOST_UPDATE_PUBKEY "${public}" PARENT_SCOPE)
    set(ROOST_UPDATE_KEY_DIR "${ARG_DIR}" PARENT_SCOPE)
endfunction()
