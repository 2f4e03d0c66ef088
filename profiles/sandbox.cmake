# The sandbox profile is written by the sandbox's fixture generator (the digests of its generated
# game files, its own update key, its local origin and stand-in code-signature tool). Until that
# generator exists, the test profile is the one that builds.
message(FATAL_ERROR
    "The sandbox profile needs the sandbox fixture generator, which this tree does not have yet. "
    "Configure with -DVELMORA_PROFILE=test (the dev preset does).")
