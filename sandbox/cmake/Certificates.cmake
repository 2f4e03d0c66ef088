# A private CA that only the sandbox trusts, and a certificate for the local server, made once in
# the folder TLS (ca.pem, localhost.pem, localhost.key). Included by Generate.cmake, or run alone
# with cmake -DTLS=DIR -P.
include(${CMAKE_CURRENT_LIST_DIR}/Run.cmake)

if(NOT EXISTS ${TLS}/localhost.pem)
    file(MAKE_DIRECTORY ${TLS})
    set(curve -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    run(openssl req -x509 ${curve} -keyout ${TLS}/ca.key -out ${TLS}/ca.pem -days 3650
        -subj "/CN=Velmora sandbox CA"
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
    run(openssl req ${curve} -keyout ${TLS}/localhost.key -out ${TLS}/localhost.csr -subj "/CN=localhost")
    file(WRITE ${TLS}/localhost.ext
         "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
         "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run(openssl x509 -req -in ${TLS}/localhost.csr -CA ${TLS}/ca.pem -CAkey ${TLS}/ca.key
        -CAcreateserial -days 825 -extfile ${TLS}/localhost.ext -out ${TLS}/localhost.pem)
    file(CHMOD ${TLS}/ca.key ${TLS}/localhost.key PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
