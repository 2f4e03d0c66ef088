# Checks the VELMORA_PROFILE_* values and writes them into OUT (velmora/Profile.h). Included at
# configure time for profiles whose values are known then, and run as a script (cmake -P, with
# VALUES naming the values file) at build time for the sandbox, whose values come from its
# generated fixture.
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)
    include(${VALUES})
    file(STRINGS ${SOURCE_DIR}/profiles/pinned-paths.txt VELMORA_PIN_PATHS)
else()
    set(SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()

function(velmora_profile_fail what)
    message(FATAL_ERROR "Build profile '${VELMORA_PROFILE}': ${what}")
endfunction()

function(velmora_profile_match name value pattern)
    if(NOT "${value}" MATCHES "${pattern}")
        velmora_profile_fail("${name} is '${value}', which does not match ${pattern}.")
    endif()
endfunction()

# Lowercase hexadecimal of an exact length, as the launcher compares digests and keys as text.
function(velmora_profile_hex name value length)
    string(LENGTH "${value}" actual)
    if(NOT "${value}" MATCHES "^[0-9a-f]+$" OR NOT actual EQUAL length)
        velmora_profile_fail("${name} must be ${length} lowercase hexadecimal digits, not '${value}'.")
    endif()
endfunction()

velmora_profile_hex(VELMORA_PROFILE_STOCK_MANIFEST "${VELMORA_PROFILE_STOCK_MANIFEST}" 64)
velmora_profile_hex(VELMORA_PROFILE_UPDATE_KEY "${VELMORA_PROFILE_UPDATE_KEY}" 130)
velmora_profile_match(VELMORA_PROFILE_UPDATE_KEY "${VELMORA_PROFILE_UPDATE_KEY}" "^04")
velmora_profile_match(VELMORA_PROFILE_APP_ID "${VELMORA_PROFILE_APP_ID}"
                      "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.mac\\.standalone\\.v41\\.irontide$")
velmora_profile_match(VELMORA_PROFILE_TEAM_ID "${VELMORA_PROFILE_TEAM_ID}" "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
velmora_profile_match(VELMORA_PROFILE_CODESIGN "${VELMORA_PROFILE_CODESIGN}" "^/[A-Za-z0-9._/+-]+$")
velmora_profile_match(VELMORA_PROFILE_ORIGIN "${VELMORA_PROFILE_ORIGIN}"
                      "^https://[A-Za-z0-9.-]+(:[0-9]+)?/updates/production-v1/$")
velmora_profile_match(VELMORA_PROFILE_HELP_SITE "${VELMORA_PROFILE_HELP_SITE}"
                      "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")

# The pins: one digest for each path of pinned-paths.txt, nothing more.
list(LENGTH VELMORA_PROFILE_PINS pin_count)
list(LENGTH VELMORA_PIN_PATHS path_count)
if(NOT pin_count EQUAL path_count)
    velmora_profile_fail("VELMORA_PROFILE_PINS has ${pin_count} entries; it needs one for each of the ${path_count} paths of profiles/pinned-paths.txt.")
endif()
set(VELMORA_PROFILE_PIN_ENTRIES "")
foreach(pin IN LISTS VELMORA_PROFILE_PINS)
    if(NOT pin MATCHES "^([^=]+)=(.*)$")
        velmora_profile_fail("a pin must be written path=digest, not '${pin}'.")
    endif()
    set(pin_path "${CMAKE_MATCH_1}")
    set(pin_digest "${CMAKE_MATCH_2}")
    if(NOT pin_path IN_LIST VELMORA_PIN_PATHS)
        velmora_profile_fail("'${pin_path}' is not a pinned game path (profiles/pinned-paths.txt).")
    endif()
    if(pin_path IN_LIST seen_pin_paths)
        velmora_profile_fail("'${pin_path}' is pinned twice.")
    endif()
    list(APPEND seen_pin_paths "${pin_path}")
    velmora_profile_hex("the pin of ${pin_path}" "${pin_digest}" 64)
    string(APPEND VELMORA_PROFILE_PIN_ENTRIES "        {\"${pin_path}\", \"${pin_digest}\"},\n")
endforeach()


# Sandbox only: the update server's private CA and the machine facts it simulates; other
# profiles trust the system's roots and ask the machine.
if(NOT DEFINED VELMORA_PROFILE_CA_FILE)
    set(VELMORA_PROFILE_CA_FILE "")
endif()
if(DEFINED VELMORA_PROFILE_HOST_VERSION)
    velmora_profile_match(VELMORA_PROFILE_HOST_VERSION "${VELMORA_PROFILE_HOST_VERSION}" "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    velmora_profile_match(VELMORA_PROFILE_HOST_ARM64 "${VELMORA_PROFILE_HOST_ARM64}" "^[01]$")
    string(REPLACE "." ", " host_version "${VELMORA_PROFILE_HOST_VERSION}")
    set(VELMORA_PROFILE_SIMULATED_HOST "SimulatedHost{${VELMORA_PROFILE_HOST_ARM64}, {${host_version}}}")
else()
    set(VELMORA_PROFILE_SIMULATED_HOST "std::nullopt")
endif()

configure_file(${SOURCE_DIR}/profiles/Profile.h.in ${OUT}/velmora/Profile.h @ONLY)
