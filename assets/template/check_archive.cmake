# tw_check_template_archive(<file> <python>): stops the configuration with a clear reason unless
# <file> is a readable ZIP whose "Default/Local Storage/leveldb" files add up to at least 4 MiB,
# so that a complete injection of it passes the wizard's own check.
# Also runs as a script: cmake -DTARNWELL_TEMPLATE_ARCHIVE=<file> -DPython3_EXECUTABLE=<python> -P check_archive.cmake
function(tw_check_template_archive file python)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "TARNWELL_TEMPLATE_ARCHIVE = \"${file}\" is not a readable file.")
  endif()
  execute_process(COMMAND "${python}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_template.py" --check "${file}"
                  RESULT_VARIABLE rc ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "TARNWELL_TEMPLATE_ARCHIVE = \"${file}\" cannot be used: ${why}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tw_check_template_archive("${TARNWELL_TEMPLATE_ARCHIVE}" "${Python3_EXECUTABLE}")
endif()
