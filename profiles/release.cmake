# The release profile: the maker's real values, given at configure time as a file that sets the
# same VELMORA_PROFILE_* variables as profiles/test.cmake. Made-up constants are never shipped.

set(VELMORA_PROFILE_VALUES "" CACHE FILEPATH "The release profile's values file")
if(NOT VELMORA_PROFILE_VALUES OR NOT EXISTS "${VELMORA_PROFILE_VALUES}")
    message(FATAL_ERROR
        "A release build needs the maker's values: configure with "
        "-DVELMORA_PROFILE_VALUES=/path/to/values.cmake, a file that sets VELMORA_PROFILE_PINS "
        "(path=sha256 for every path of profiles/pinned-paths.txt), VELMORA_PROFILE_STOCK_MANIFEST, "
        "VELMORA_PROFILE_APP_ID, VELMORA_PROFILE_TEAM_ID, VELMORA_PROFILE_CODESIGN, "
        "VELMORA_PROFILE_UPDATE_KEY, VELMORA_PROFILE_ORIGIN and VELMORA_PROFILE_HELP_SITE.")
endif()
include(${VELMORA_PROFILE_VALUES})
