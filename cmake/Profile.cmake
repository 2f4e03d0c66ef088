# Build profiles: the installation constants and site settings compiled into the launcher.
# profiles/<name>.cmake sets the VELMORA_PROFILE_* values; they are checked here and written into
# generated/velmora/Profile.h, which the target velmora_profile exposes.

set(profile_definition ${CMAKE_SOURCE_DIR}/profiles/${VELMORA_PROFILE}.cmake)
if(NOT EXISTS ${profile_definition})
    message(FATAL_ERROR "Unknown build profile '${VELMORA_PROFILE}': there is no ${profile_definition}.")
endif()
set(profile_generated ${CMAKE_BINARY_DIR}/generated)
file(STRINGS ${CMAKE_SOURCE_DIR}/profiles/pinned-paths.txt VELMORA_PIN_PATHS)
include(${profile_definition})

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

configure_file(${CMAKE_SOURCE_DIR}/profiles/Profile.h.in ${profile_generated}/velmora/Profile.h @ONLY)

add_library(velmora_profile INTERFACE)
target_include_directories(velmora_profile INTERFACE ${profile_generated})
target_link_libraries(velmora_profile INTERFACE velmora_core)
