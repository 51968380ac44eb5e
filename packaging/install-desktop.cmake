# Writes the .desktop launcher with the absolute paths of the installed program and icon
# and installs it. Runs at install time, so that --prefix given to cmake --install counts.
# Expects TESS_DESKTOP_TEMPLATE, TESS_DESKTOP_STAGED (where the filled-in file is written)
# and TESS_DESKTOP_DIR (empty: the user's applications folder).

get_filename_component(_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(_exe "${_prefix}/tessarine")
set(_icon "${_prefix}/tessarine.png")

if(TESS_DESKTOP_DIR)
  set(_apps "${TESS_DESKTOP_DIR}")
elseif(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
  set(_apps "$ENV{XDG_DATA_HOME}/applications")
else()
  set(_apps "$ENV{HOME}/.local/share/applications")
endif()

# Exec takes a quoted argument: inside the quotes ", `, $ and \ are escaped with a
# backslash, and the value's own escaping doubles every backslash again; % is doubled.
set(_quoted "${_exe}")
string(REPLACE "\\" "\\\\" _quoted "${_quoted}")
string(REPLACE "\"" "\\\"" _quoted "${_quoted}")
string(REPLACE "`" "\\`" _quoted "${_quoted}")
string(REPLACE "$" "\\$" _quoted "${_quoted}")
string(REPLACE "\\" "\\\\" _quoted "${_quoted}")
string(REPLACE "%" "%%" _quoted "${_quoted}")
set(TESS_EXEC "\"${_quoted}\"")
string(REPLACE "\\" "\\\\" TESS_TRYEXEC "${_exe}")
string(REPLACE "\\" "\\\\" TESS_ICON "${_icon}")

configure_file("${TESS_DESKTOP_TEMPLATE}" "${TESS_DESKTOP_STAGED}" @ONLY)
file(INSTALL DESTINATION "${_apps}" TYPE FILE FILES "${TESS_DESKTOP_STAGED}")
