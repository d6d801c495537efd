# How the Windows executable is compiled and linked so that the file an operator publishes is
# small and can be checked by anyone: the same commit gives the same bytes in any folder at any
# time. scripts/build strips nothing itself and signs a copy; what is linked here is the release.

# Paths of the checkout and of the build tree never reach the output (file names in macros,
# debug records). The build tree lies inside the checkout, so its mapping comes last and wins.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)
# A build date baked in would make every build differ.
add_compile_options(-Wdate-time)

if(NOT WIN32)
  return()
endif()

# Static archives without member times, owners or modes.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

# Size over speed: the wizard waits on the network, the disk and PowerShell, never on its own code.
add_compile_options($<$<CONFIG:Release>:-Os>)
# Unused functions and data are dropped at link time.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

# What scanners of enterprise machines read in the header, asked for rather than left to the
# linker's defaults (which binutils has changed before): the image may be loaded anywhere, also
# above 4 GB, which needs its relocation table kept in an executable; its data never runs.
add_link_options(-Wl,--dynamicbase,--nxcompat,--high-entropy-va,--enable-reloc-section)
# A smashed return address ends the program instead of running what an overflow wrote. GCC links
# its libssp for the guard (statically, with -static); that adds advapi32, already imported, for
# the guard's random value. The header checks of _FORTIFY_SOURCE work only when optimising and
# take their checked functions from the same libssp.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)  # the driver adds libssp only when linking with it
add_compile_definitions(_FORTIFY_SOURCE=2)

# The PE header's time stamp is the last commit's time, not the time of linking: ld takes it
# from SOURCE_DATE_EPOCH. scripts/build sets it; a bare CMake build asks git here, so that the
# suite's own tree links the same bytes as a release build of the same commit.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_tw_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE _tw_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _tw_git)
  if(NOT _tw_git EQUAL 0)
    set(_tw_epoch "")
  endif()
endif()
if(NOT "${_tw_epoch}" MATCHES "^[0-9]+$")
  message(WARNING "No commit time (not a git checkout and SOURCE_DATE_EPOCH unset): "
                  "the executable's time stamp is 0 and the build is not tied to a commit.")
  set(_tw_epoch 0)
endif()
set(TW_SOURCE_DATE_EPOCH ${_tw_epoch} CACHE INTERNAL "PE time stamp of the linked executables")
if(_tw_epoch EQUAL 0)
  add_link_options(-Wl,--no-insert-timestamp)
else()
  add_link_options(-Wl,--insert-timestamp)
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${_tw_epoch})
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${_tw_epoch})
endif()
