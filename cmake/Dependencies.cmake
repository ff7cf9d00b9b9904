# Libraries of the core, found through pkg-config (Debian's -dev packages).
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
# libsonic ships no pkg-config file.
find_path(SONIC_INCLUDE_DIR sonic.h REQUIRED)
find_library(SONIC_LIBRARY sonic REQUIRED)
add_library(Sonic::Sonic UNKNOWN IMPORTED)
set_target_properties(Sonic::Sonic PROPERTIES
  IMPORTED_LOCATION ${SONIC_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${SONIC_INCLUDE_DIR})
find_package(Threads REQUIRED)

if(VELLOWIN_BUILD_GUI)
  # DBus: desktop notifications (org.freedesktop.Notifications).
  find_package(Qt6 REQUIRED COMPONENTS Widgets DBus Test)
endif()
if(VELLOWIN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
