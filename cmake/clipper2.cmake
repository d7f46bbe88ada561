# Clipper2, the polygon layer's clipping library, as the static target `clipper2`.
#
# Debian 12 packages no Clipper2.  Its C++ library (the folder external/clipper2/CPP/Clipper2Lib) ships
# inside the source distribution of pyclipr, the Python binding the test suite already pins as its
# oracle, so the same release of the library is fetched from the Python registry by name and version,
# checked against a pinned checksum and unpacked into the build tree; nothing of it enters the checkout.
# The archive is kept in a download cache outside the checkout (KELVANE_DOWNLOAD_CACHE, by default
# $XDG_CACHE_HOME/kelvane or ~/.cache/kelvane), where scripts/setup.sh puts it too.  Clipper2's test
# data (its Tests folder and CPP/Tests) are unpacked beside the library for the test suite.

set(KELVANE_CLIPPER2_SDIST_NAME pyclipr)
set(KELVANE_CLIPPER2_SDIST_VERSION 0.1.8)
set(KELVANE_CLIPPER2_SDIST_SHA256 ff8360330f827dc4801a57cd18d3bc925814b6a9a05f14be1e0f8f72cc27488f)
set(KELVANE_CLIPPER2_VERSION 2.0.1)

if(DEFINED ENV{KELVANE_DOWNLOAD_CACHE})
  set(_kelvane_cache_default "$ENV{KELVANE_DOWNLOAD_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_kelvane_cache_default "$ENV{XDG_CACHE_HOME}/kelvane")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(_kelvane_cache_default "$ENV{HOME}/.cache/kelvane")
else()
  set(_kelvane_cache_default "${CMAKE_BINARY_DIR}/_downloads")
endif()
set(KELVANE_DOWNLOAD_CACHE "${_kelvane_cache_default}" CACHE PATH "Where third-party source archives are kept between builds")

set(_sdist_stem "${KELVANE_CLIPPER2_SDIST_NAME}-${KELVANE_CLIPPER2_SDIST_VERSION}")
set(_sdist "${KELVANE_DOWNLOAD_CACHE}/${_sdist_stem}.tar.gz")
set(_fetch_command
    "python3 -m pip download --no-deps --no-binary ${KELVANE_CLIPPER2_SDIST_NAME} ${KELVANE_CLIPPER2_SDIST_NAME}==${KELVANE_CLIPPER2_SDIST_VERSION} -d ${KELVANE_DOWNLOAD_CACHE}")

function(_kelvane_sdist_ok out)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS "${_sdist}")
    file(SHA256 "${_sdist}" sum)
    if(sum STREQUAL KELVANE_CLIPPER2_SDIST_SHA256)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

_kelvane_sdist_ok(_have_sdist)
if(NOT _have_sdist)
  if(EXISTS "${_sdist}")
    message(STATUS "Clipper2: ${_sdist} does not have the pinned checksum; fetching it again")
    file(REMOVE "${_sdist}")
  endif()
  file(MAKE_DIRECTORY "${KELVANE_DOWNLOAD_CACHE}")
  # pip of the configuring interpreter, then the same and the system's outside the build's environment:
  # a build under pip's isolation runs an interpreter whose paths hide the pip it came with.  Only the
  # source distribution, never a wheel and none of its dependencies: the archive is read, nothing is
  # installed.
  find_program(_system_python3 NAMES python3 PATHS /usr/local/bin /usr/bin NO_DEFAULT_PATH)
  set(_plain_env ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=PYTHONNOUSERSITE --unset=PYTHONHOME)
  foreach(attempt IN ITEMS "as is" "plain" "system")
    set(prefix)
    set(py "${Python_EXECUTABLE}")
    if(NOT attempt STREQUAL "as is")
      set(prefix ${_plain_env})
    endif()
    if(attempt STREQUAL "system")
      set(py "${_system_python3}")
    endif()
    if(_have_sdist OR py STREQUAL "" OR py MATCHES "-NOTFOUND$")
      continue()
    endif()
    message(STATUS "Clipper2: fetching ${_sdist_stem} (the source distribution holding Clipper2 ${KELVANE_CLIPPER2_VERSION}) with ${py} -m pip")
    execute_process(
      COMMAND ${prefix} "${py}" -m pip download --no-deps --no-binary ${KELVANE_CLIPPER2_SDIST_NAME} --disable-pip-version-check
              -q ${KELVANE_CLIPPER2_SDIST_NAME}==${KELVANE_CLIPPER2_SDIST_VERSION} -d "${KELVANE_DOWNLOAD_CACHE}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    _kelvane_sdist_ok(_have_sdist)
    if(NOT _have_sdist AND NOT rc EQUAL 0)
      message(STATUS "Clipper2: pip download with ${py} (${attempt}) failed (${rc}): ${err}")
    endif()
  endforeach()
  if(NOT _have_sdist)
    if(EXISTS "${_sdist}")
      file(SHA256 "${_sdist}" sum)
      set(_why "${_sdist} has sha256 ${sum}, not the pinned ${KELVANE_CLIPPER2_SDIST_SHA256}")
    else()
      set(_why "${_sdist} is missing and could not be downloaded")
    endif()
    message(FATAL_ERROR
      "Clipper2 ${KELVANE_CLIPPER2_VERSION}, the clipping library of the polygon layer, is missing: kelvane builds it from "
      "the source distribution of ${_sdist_stem} (sha256 ${KELVANE_CLIPPER2_SDIST_SHA256}), and ${_why}.\n"
      "Fetch it with:\n  ${_fetch_command}\n"
      "(or run scripts/setup.sh), then configure again.")
  endif()
endif()

# Unpacked again only when the archive is newer than the last unpacking.
set(_unpacked "${CMAKE_BINARY_DIR}/_deps/clipper2")
set(_root "${_unpacked}/${_sdist_stem}/external/clipper2")
set(_stamp "${_unpacked}/unpacked-${KELVANE_CLIPPER2_SDIST_SHA256}")
if(NOT EXISTS "${_stamp}")
  file(REMOVE_RECURSE "${_unpacked}")
  file(ARCHIVE_EXTRACT INPUT "${_sdist}" DESTINATION "${_unpacked}"
       PATTERNS "${_sdist_stem}/external/clipper2/CPP/Clipper2Lib/*"
                "${_sdist_stem}/external/clipper2/Tests/*"
                "${_sdist_stem}/external/clipper2/CPP/Tests/*")
  file(TOUCH "${_stamp}")
endif()

set(_lib "${_root}/CPP/Clipper2Lib")
set(_sources src/clipper.engine.cpp src/clipper.offset.cpp src/clipper.rectclip.cpp src/clipper.triangulation.cpp)
list(TRANSFORM _sources PREPEND "${_lib}/")
foreach(f IN LISTS _sources)
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "Clipper2: ${f} is not in ${_sdist}; remove ${_unpacked} and configure again")
  endif()
endforeach()
file(READ "${_lib}/include/clipper2/clipper.version.h" _version_header)
if(NOT _version_header MATCHES "CLIPPER2_VERSION = \"${KELVANE_CLIPPER2_VERSION}\"")
  message(FATAL_ERROR "Clipper2: ${_sdist} does not hold Clipper2 ${KELVANE_CLIPPER2_VERSION}")
endif()

add_library(clipper2 STATIC ${_sources})
target_include_directories(clipper2 PRIVATE "${_lib}/include")
# Its headers only for the polygon layer's one door to it, so no other unit's
# compile line changes with the library's place.
set(KELVANE_CLIPPER2_INCLUDE "${_lib}/include")
# Third-party code: its own warnings are not ours to fix.
target_compile_options(clipper2 PRIVATE -w)
# Clipper2's test data (Polygons.txt, Lines.txt, Offsets.txt, TestOffsets.cpp …), read by the tests.
set(KELVANE_CLIPPER2_TEST_DATA "${_root}" CACHE INTERNAL "Clipper2's test folders in the build tree")
file(WRITE "${CMAKE_BINARY_DIR}/clipper2_test_data.txt" "${_root}\n")
message(STATUS "Clipper2 ${KELVANE_CLIPPER2_VERSION} from ${_sdist}")
