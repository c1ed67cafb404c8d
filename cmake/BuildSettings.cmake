# Values the build fixes. Tests construct services with their own values and
# never read the generated header.
set(TARNWICK_APP_VERSION "0.1.10" CACHE STRING "Client version")
set(TARNWICK_PLATFORM_TAG "macos-legacy" CACHE STRING "Platform tag sent to the backend")
set(TARNWICK_UPDATE_CHANNEL "stable" CACHE STRING "Update channel")
set(TARNWICK_API_HOSTS "api.tarnwick.net;api2.tarnwick.net;api3.tarnwick.org;api4.tarnwick.io;api5.tarnwick.app"
    CACHE STRING "The five API host names, primary first")
set(TARNWICK_PROBE_HOST "probe.tarnwick.net" CACHE STRING "The service's probe host")
set(TARNWICK_PROBE_IPV4 "203.0.113.10" CACHE STRING "Fixed IPv4 address of the probe host")
set(TARNWICK_CAPTIVE_HOST "captive.apple.com" CACHE STRING "Public captive-portal check host")
set(TARNWICK_MAIN_SITE "tarnwick.net" CACHE STRING "The service's main site host")
set(TARNWICK_DOWNLOAD_PAGE "https://${TARNWICK_MAIN_SITE}/download" CACHE STRING
    "The web page with the client's installer, opened when a broken install cannot repair itself")
set(TARNWICK_CONTENT_HOSTS "tarnwick.net;tarnwick.org;t.me;apps.apple.com;play.google.com"
    CACHE STRING "The five hosts content and broadcast links may open: two web domains, Telegram, App Store, Google Play")
set(TARNWICK_SIGNING_SECRET "" CACHE STRING "Request-signing secret (empty: requests are not signed)")
set(TARNWICK_RELEASE_ROOTS "" CACHE STRING
    "Release roots of the signed update channel: <modulus hex>:<exponent> entries (empty: the channel is off)")

set(TARNWICK_RELEASE_KEY_PATH "/etc/tarnwick/release-key.pem" CACHE STRING
    "PEM public key that update images must be signed with")

# One installation layout for every piece that names a place of another: the
# app (where it is installed, what it updates), the helper (the one program it
# admits, the folder it may upgrade itself in) and the unit file, the package
# and its maintainer scripts all take these values.
set(TARNWICK_INSTALL_DIR "/opt/tarnwick" CACHE STRING "Where the window program is installed")
set(TARNWICK_HELPER_INSTALL_DIR "/usr/libexec/tarnwick" CACHE STRING
    "Where the installed helper lives (and may replace itself with a newer signed copy)")
set(TARNWICK_HELPER_VERSION "0.3.2" CACHE STRING "Version stamped into TarnwickHelper; the app expects its own bundle's")
set(TARNWICK_HELPER_BUILD "5" CACHE STRING "Build number of TarnwickHelper")
foreach(_tw_path TARNWICK_INSTALL_DIR TARNWICK_HELPER_INSTALL_DIR TARNWICK_RELEASE_KEY_PATH)
  if(NOT ${_tw_path} MATCHES "^/[A-Za-z0-9._/+-]*[A-Za-z0-9._+-]$" OR ${_tw_path} MATCHES "(^|/)\\.\\.?(/|$)")
    message(FATAL_ERROR "${_tw_path}: \"${${_tw_path}}\" is not a plain absolute path")
  endif()
endforeach()
foreach(_tw_version TARNWICK_APP_VERSION TARNWICK_HELPER_VERSION)
  string(LENGTH "${${_tw_version}}" _tw_version_length)
  if(NOT ${_tw_version} MATCHES "^[0-9A-Za-z.+-]+$" OR _tw_version_length GREATER 31)
    message(FATAL_ERROR "${_tw_version}: \"${${_tw_version}}\" is not a version of at most 31 characters")
  endif()
endforeach()

foreach(_tw_root IN LISTS TARNWICK_RELEASE_ROOTS)
  if(NOT _tw_root MATCHES "^[0-9A-Fa-f]+:[0-9]+$")
    message(FATAL_ERROR "TARNWICK_RELEASE_ROOTS: \"${_tw_root}\" is not <modulus hex>:<exponent>")
  endif()
endforeach()

list(LENGTH TARNWICK_API_HOSTS _tw_host_count)
if(NOT _tw_host_count EQUAL 5)
  message(FATAL_ERROR "TARNWICK_API_HOSTS must name five hosts")
endif()
list(GET TARNWICK_API_HOSTS 0 TARNWICK_API_HOST_1)
list(GET TARNWICK_API_HOSTS 1 TARNWICK_API_HOST_2)
list(GET TARNWICK_API_HOSTS 2 TARNWICK_API_HOST_3)
list(GET TARNWICK_API_HOSTS 3 TARNWICK_API_HOST_4)
list(GET TARNWICK_API_HOSTS 4 TARNWICK_API_HOST_5)

list(LENGTH TARNWICK_CONTENT_HOSTS _tw_content_host_count)
if(NOT _tw_content_host_count EQUAL 5)
  message(FATAL_ERROR "TARNWICK_CONTENT_HOSTS must name five hosts")
endif()
list(GET TARNWICK_CONTENT_HOSTS 0 TARNWICK_CONTENT_HOST_1)
list(GET TARNWICK_CONTENT_HOSTS 1 TARNWICK_CONTENT_HOST_2)
list(GET TARNWICK_CONTENT_HOSTS 2 TARNWICK_CONTENT_HOST_3)
list(GET TARNWICK_CONTENT_HOSTS 3 TARNWICK_CONTENT_HOST_4)
list(GET TARNWICK_CONTENT_HOSTS 4 TARNWICK_CONTENT_HOST_5)

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/tarnwick/build_settings.h @ONLY)
