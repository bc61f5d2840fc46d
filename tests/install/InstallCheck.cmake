# Installs a build into a fresh prefix and checks the prefix as its user meets it: vantrel-cli
# in bin/ answering --version, and, where they were built, the desktop program with its menu
# entry and icon, and the man page. Every fault found is listed before the check fails.
#
# cmake -DBUILD_DIR=DIR -DPREFIX=DIR "-DVERSION_LINE=vantrel-cli X.Y" -DGUI=1|0 -DMAN_PAGE=ON|OFF
#       [-DDESKTOP_FILE_VALIDATE=PATH] -P InstallCheck.cmake

cmake_minimum_required(VERSION 3.25)

set(faults "")
function(fault text)
  set(faults "${faults}\n  ${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${PREFIX} failed (${status}):\n"
    "${output}")
endif()

set(desktop_entry share/applications/vantrel-pro.desktop)
set(icon share/icons/hicolor/scalable/apps/vantrel-pro.svg)
set(man_page share/man/man1/vantrel-cli.1)
set(expected bin/vantrel-cli)
if(GUI)
  list(APPEND expected bin/vantrel-pro ${desktop_entry} ${icon})
endif()
if(MAN_PAGE)
  list(APPEND expected ${man_page})
endif()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}")
    fault("not installed: ${path}")
  endif()
endforeach()

# The installed program, not the one in the build tree, answers.
if(EXISTS "${PREFIX}/bin/vantrel-cli")
  execute_process(COMMAND "${PREFIX}/bin/vantrel-cli" --version
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "${VERSION_LINE}\n")
    string(STRIP "${output}${errors}" printed)
    fault("bin/vantrel-cli --version: exit ${status}, printed '${printed}', "
      "expected '${VERSION_LINE}'")
  endif()
endif()

if(GUI AND EXISTS "${PREFIX}/${desktop_entry}")
  # The menu starts the program installed beside it and shows the installed icon.
  file(STRINGS "${PREFIX}/${desktop_entry}" entry_lines)
  foreach(line IN ITEMS "[Desktop Entry]" "Type=Application" "Name=Vantrel Pro"
                        "Exec=vantrel-pro" "Icon=vantrel-pro" "Categories=Graphics;Photography;")
    if(NOT line IN_LIST entry_lines)
      fault("${desktop_entry} lacks the line '${line}'")
    endif()
  endforeach()
  if(DESKTOP_FILE_VALIDATE)
    execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${PREFIX}/${desktop_entry}"
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0 OR NOT output STREQUAL "")
      fault("desktop-file-validate ${desktop_entry} (exit ${status}):\n${output}")
    endif()
  else()
    message(STATUS "desktop-file-validate not found: the menu entry is not validated")
  endif()
endif()

if(GUI AND EXISTS "${PREFIX}/${icon}")
  file(READ "${PREFIX}/${icon}" svg)
  if(NOT svg MATCHES "<svg [^>]*xmlns=\"http://www.w3.org/2000/svg\"[^>]* viewBox=")
    fault("${icon} is no scalable SVG picture (an <svg> element with a viewBox)")
  endif()
endif()

if(MAN_PAGE AND EXISTS "${PREFIX}/${man_page}")
  # help2man puts the --version line in the title line: a page of another version is stale.
  file(STRINGS "${PREFIX}/${man_page}" title REGEX "^\\.TH ")
  if(NOT title MATCHES "^\\.TH VANTREL-CLI \"1\" .*\"${VERSION_LINE}\"")
    fault("${man_page} is not the section 1 page of ${VERSION_LINE}: '${title}'")
  endif()
endif()

if(faults)
  message(FATAL_ERROR "The installed prefix ${PREFIX} is not what it should be:${faults}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
