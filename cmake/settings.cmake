# The build-time settings a relay operator sets to build a wizard for their relay.
# Each is checked for its form here so that a malformed value never reaches a user.

set(TARNWELL_RELAY_API_BASE "https://api.quillmarsh.example/v1" CACHE STRING
    "Relay API base: https origin followed by /v1, no trailing slash")
set(TARNWELL_DASHBOARD_URL "https://www.quillmarsh.example/tools/dashboard.html" CACHE STRING
    "Dashboard page where users create keys: https URL with path /tools/dashboard.html")
set(TARNWELL_KEY_PREFIX "qm-" CACHE STRING
    "Key prefix: two lower-case Latin letters and a hyphen")
set(TARNWELL_PACKAGE_DOWNLOAD_BASE "https://download.quillmarsh.example" CACHE STRING
    "Package download server: https origin, no trailing slash")
set(TARNWELL_PUBLISHER "Quillmarsh" CACHE STRING
    "Publisher shown for the wizard's entry in Settings > Apps: 1 to 64 characters")

# Plain http is only for loopback servers (tests and the demo).
set(_tw_host "([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
set(_tw_port "(:[0-9]+)?")
set(_tw_https_origin "https://${_tw_host}${_tw_port}")
set(_tw_loopback_origin "http://(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])${_tw_port}")

function(_tw_check_origin_path name value path)
  if(NOT ("${value}" MATCHES "^${_tw_https_origin}${path}$" OR
          "${value}" MATCHES "^${_tw_loopback_origin}${path}$"))
    if("${path}" STREQUAL "")
      set(_want "an https origin with no path and no trailing slash, e.g. https://download.example.com")
    else()
      set(_want "an https origin followed by ${path}, e.g. https://api.example.com${path}")
    endif()
    message(FATAL_ERROR "${name} = \"${value}\" is malformed: it must be ${_want} "
                        "(plain http:// is accepted only for loopback hosts).")
  endif()
endfunction()

_tw_check_origin_path(TARNWELL_RELAY_API_BASE "${TARNWELL_RELAY_API_BASE}" "/v1")
_tw_check_origin_path(TARNWELL_DASHBOARD_URL "${TARNWELL_DASHBOARD_URL}" "/tools/dashboard\\.html")
_tw_check_origin_path(TARNWELL_PACKAGE_DOWNLOAD_BASE "${TARNWELL_PACKAGE_DOWNLOAD_BASE}" "")
if(NOT "${TARNWELL_KEY_PREFIX}" MATCHES "^[a-z][a-z]-$")
  message(FATAL_ERROR "TARNWELL_KEY_PREFIX = \"${TARNWELL_KEY_PREFIX}\" is malformed: it must be "
                      "two lower-case Latin letters followed by a hyphen, e.g. qm-")
endif()
# Shown as it is in Settings > Apps, and written into a C string: no quote, backslash or control
# character, no blank at either end.
function(_tw_check_publisher value)
  string(LENGTH "${value}" length)
  set(bad FALSE)
  if(length LESS 1 OR length GREATER 64 OR "${value}" MATCHES "^ " OR "${value}" MATCHES " $")
    set(bad TRUE)
  endif()
  # A backslash in a list would escape the separator after it: it is looked for on its own.
  string(FIND "${value}" "\\" at)
  if(NOT at EQUAL -1)
    set(bad TRUE)
  endif()
  set(forbidden "\"")
  foreach(code RANGE 1 31)
    string(ASCII ${code} c)
    list(APPEND forbidden "${c}")
  endforeach()
  foreach(c IN LISTS forbidden)
    string(FIND "${value}" "${c}" at)
    if(NOT at EQUAL -1)
      set(bad TRUE)
    endif()
  endforeach()
  if(bad)
    message(FATAL_ERROR "TARNWELL_PUBLISHER = \"${value}\" is malformed: it must be 1 to 64 bytes of UTF-8 "
                        "with no double quote, backslash or control character and no blank at either end, "
                        "e.g. Quillmarsh")
  endif()
endfunction()
_tw_check_publisher("${TARNWELL_PUBLISHER}")
