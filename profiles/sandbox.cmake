# The sandbox profile: the values of the fixture that the sandbox generates into the build tree
# (sandbox/CMakeLists.txt): the digests of its game files, its own update key, its local origin,
# CA and stand-in code-signature tool, and simulated Apple-silicon host facts. They exist only
# once the generator has run, so the profile header is written while building.
set(VELMORA_PROFILE_VALUES_AT_BUILD ${CMAKE_BINARY_DIR}/sandbox/profile-values.cmake)
set(VELMORA_PROFILE_VALUES_TARGET velmora-sandbox)
