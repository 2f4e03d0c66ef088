# Values for building and packaging the release profile in CI: the test profile's MADE-UP ones,
# with a fresh update key in the build tree. A package built with them is a test and never ships.
include(${CMAKE_SOURCE_DIR}/profiles/test.cmake)
