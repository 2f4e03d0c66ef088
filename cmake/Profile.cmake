# Build profiles: the installation constants and site settings compiled into the launcher.
# profiles/<name>.cmake sets the VELMORA_PROFILE_* values, or, for a profile generated while
# building, names the file that will hold them (VELMORA_PROFILE_VALUES_AT_BUILD) and the target
# that writes it (VELMORA_PROFILE_VALUES_TARGET). cmake/WriteProfile.cmake checks them and writes
# generated/velmora/Profile.h, which the target velmora_profile exposes.

set(profile_definition ${CMAKE_SOURCE_DIR}/profiles/${VELMORA_PROFILE}.cmake)
if(NOT EXISTS ${profile_definition})
    message(FATAL_ERROR "Unknown build profile '${VELMORA_PROFILE}': there is no ${profile_definition}.")
endif()
set(profile_generated ${CMAKE_BINARY_DIR}/generated)
file(STRINGS ${CMAKE_SOURCE_DIR}/profiles/pinned-paths.txt VELMORA_PIN_PATHS)
include(${profile_definition})

add_library(velmora_profile INTERFACE)
target_include_directories(velmora_profile INTERFACE ${profile_generated})
target_link_libraries(velmora_profile INTERFACE velmora_install)

if(VELMORA_PROFILE_VALUES_AT_BUILD)
    add_custom_command(
        OUTPUT ${profile_generated}/velmora/Profile.h
        COMMAND ${CMAKE_COMMAND} -DVELMORA_PROFILE=${VELMORA_PROFILE} -DVALUES=${VELMORA_PROFILE_VALUES_AT_BUILD}
                -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${profile_generated}
                -P ${CMAKE_SOURCE_DIR}/cmake/WriteProfile.cmake
        DEPENDS ${VELMORA_PROFILE_VALUES_AT_BUILD} ${VELMORA_PROFILE_VALUES_TARGET}
                ${CMAKE_SOURCE_DIR}/cmake/WriteProfile.cmake ${CMAKE_SOURCE_DIR}/profiles/Profile.h.in
        COMMENT "Writing the ${VELMORA_PROFILE} profile"
        VERBATIM)
    add_custom_target(velmora_profile_header DEPENDS ${profile_generated}/velmora/Profile.h)
    add_dependencies(velmora_profile velmora_profile_header)
else()
    set(OUT ${profile_generated})
    include(${CMAKE_SOURCE_DIR}/cmake/WriteProfile.cmake)
endif()
