# Every third-party library comes from Debian (scripts/bootstrap installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(EXPAT REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih)
# Debian's civetweb CMake package names a server binary it does not ship, so the
# library is found directly.
find_path(CIVETWEB_INCLUDE_DIR civetweb.h REQUIRED)
find_library(CIVETWEB_LIBRARY civetweb REQUIRED)
add_library(parvel::civetweb INTERFACE IMPORTED)
target_include_directories(parvel::civetweb INTERFACE ${CIVETWEB_INCLUDE_DIR})
target_link_libraries(parvel::civetweb INTERFACE ${CIVETWEB_LIBRARY})
# inih's C++ reader lives in its own library; neon carries the WebDAV client.
pkg_check_modules(INIREADER REQUIRED IMPORTED_TARGET INIReader)
pkg_check_modules(NEON REQUIRED IMPORTED_TARGET neon)
# libcurl carries the chat API's HTTP requests, libwebsockets the notification channel.
find_package(CURL REQUIRED)
pkg_check_modules(LIBWEBSOCKETS REQUIRED IMPORTED_TARGET libwebsockets)
# libfuse3 lets placeholders hydrate when any program opens them.
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
# libsecret is opened at run time (the keyring is optional); only its headers are
# used at build time.
pkg_check_modules(LIBSECRET REQUIRED libsecret-1)
