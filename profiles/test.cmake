# The test profile: MADE-UP values that let the code build and the unit tests run. They describe
# no real release and must never ship; the update key pair is made fresh in the build tree.

set(VELMORA_PROFILE_APP_ID "test.example.velmora.mac.standalone.v41.irontide")
set(VELMORA_PROFILE_TEAM_ID "TESTTEAM00")
# No code-signature tool exists on this system; the signature check fails to start, truthfully.
set(VELMORA_PROFILE_CODESIGN "/usr/bin/codesign")
set(VELMORA_PROFILE_ORIGIN "https://localhost:8443/updates/production-v1/")
set(VELMORA_PROFILE_HELP_SITE "https://help.velmora.test")

string(SHA256 VELMORA_PROFILE_STOCK_MANIFEST "test profile client-manifest.json")
set(VELMORA_PROFILE_PINS "")
foreach(path IN LISTS VELMORA_PIN_PATHS)
    string(SHA256 digest "test profile pin ${path}")
    list(APPEND VELMORA_PROFILE_PINS "${path}=${digest}")
endforeach()

# A P-256 key pair of this build tree only; the private key stays in the build tree, never in the repository.
find_program(OPENSSL_TOOL openssl REQUIRED)
set(test_key ${profile_generated}/test-update-key.pem)
if(NOT EXISTS ${test_key})
    file(MAKE_DIRECTORY ${profile_generated})
    execute_process(COMMAND ${OPENSSL_TOOL} ecparam -name prime256v1 -genkey -noout -out ${test_key}
                    RESULT_VARIABLE keygen_result)
    if(NOT keygen_result EQUAL 0)
        message(FATAL_ERROR "openssl could not make the test update key.")
    endif()
    file(CHMOD ${test_key} PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
execute_process(COMMAND ${OPENSSL_TOOL} pkey -in ${test_key} -pubout -outform DER
                        -out ${profile_generated}/test-update-key.der
                RESULT_VARIABLE pubout_result)
if(NOT pubout_result EQUAL 0)
    message(FATAL_ERROR "openssl could not read the test update key ${test_key}.")
endif()
# The uncompressed point is the last 65 bytes of the public key's DER form.
file(READ ${profile_generated}/test-update-key.der public_der HEX)
string(LENGTH "${public_der}" public_length)
math(EXPR point_start "${public_length} - 130")
string(SUBSTRING "${public_der}" ${point_start} 130 VELMORA_PROFILE_UPDATE_KEY)
