# The update endpoint and the release key are build settings. A normal build takes them from the
# cache values below; a test build (QUORVEL_UPDATE_TEST_SERVER) makes its own minisign key pair
# and a self-signed certificate in the build folder, points at the loopback server its tests
# start (https://127.0.0.1:47830), allows loopback addresses and trusts that certificate alone.
set(QUORVEL_UPDATE_ENDPOINT "https://quorvel.dev/updates/latest.json" CACHE STRING
  "Address of the signed update manifest (https)")
set(QUORVEL_UPDATE_PUBLIC_KEY "" CACHE STRING
  "minisign public key of the releases (the base64 line of the .pub file)")
option(QUORVEL_UPDATE_TEST_SERVER
  "Test builds only: a generated test key, a loopback endpoint and a test certificate"
  ${QUORVEL_AUTOMATION})

pkg_check_modules(UPDATES REQUIRED IMPORTED_TARGET libcurl libsodium)
target_link_libraries(quorvel_core PUBLIC PkgConfig::UPDATES)

set(_update_endpoint "${QUORVEL_UPDATE_ENDPOINT}")
set(_update_key "${QUORVEL_UPDATE_PUBLIC_KEY}")
set(_update_defs)
if(QUORVEL_UPDATE_TEST_SERVER)
  set(QUORVEL_UPDATE_TEST_DIR "${CMAKE_BINARY_DIR}/tests/update-test")
  file(MAKE_DIRECTORY "${QUORVEL_UPDATE_TEST_DIR}")
  find_program(MINISIGN minisign REQUIRED)
  find_program(OPENSSL openssl REQUIRED)
  if(NOT EXISTS "${QUORVEL_UPDATE_TEST_DIR}/release.pub")
    execute_process(COMMAND "${MINISIGN}" -G -W -f -p release.pub -s release.key
      WORKING_DIRECTORY "${QUORVEL_UPDATE_TEST_DIR}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(NOT EXISTS "${QUORVEL_UPDATE_TEST_DIR}/server.pem")
    execute_process(COMMAND "${OPENSSL}" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1
      -nodes -days 3650 -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1,DNS:localhost"
      -keyout server.key -out server.pem
      WORKING_DIRECTORY "${QUORVEL_UPDATE_TEST_DIR}" OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(STRINGS "${QUORVEL_UPDATE_TEST_DIR}/release.pub" _pub_lines)
  list(GET _pub_lines 1 _update_key)
  set(_update_endpoint "https://127.0.0.1:47830/updates/latest.json")
  list(APPEND _update_defs QUORVEL_UPDATE_TEST_SERVER=1
    "QUORVEL_UPDATE_TEST_CA=\"${QUORVEL_UPDATE_TEST_DIR}/server.pem\"")
endif()
list(APPEND _update_defs "QUORVEL_UPDATE_ENDPOINT=\"${_update_endpoint}\""
  "QUORVEL_UPDATE_PUBLIC_KEY=\"${_update_key}\"")
set_property(SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/core/updates/build_settings.cpp"
  APPEND PROPERTY COMPILE_DEFINITIONS ${_update_defs})
