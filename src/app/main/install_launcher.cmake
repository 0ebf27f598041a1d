# Run by `cmake --install`: writes the desktop launcher of the installed program, whose Exec names
# the program where this installation put it. Expects ORIEL_LAUNCHER_TEMPLATE.
set(program "${CMAKE_INSTALL_PREFIX}/bin/oriel-bridge")
# One quoted argument of an Exec key: `"`, `` ` ``, `$` and `\` escaped inside the quotes, `%`
# doubled, then the backslashes escaped again for the string value.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(ORIEL_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" ORIEL_TRY_EXEC "${program}")
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/oriel-bridge.desktop")
configure_file("${ORIEL_LAUNCHER_TEMPLATE}" "${destination}" @ONLY)
message(STATUS "Installing: ${destination}")
