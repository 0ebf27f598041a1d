# Run by `cmake --install`: writes the desktop launcher of the installed program, whose Exec names
# the program where this installation put it. Expects ORIEL_LAUNCHER_TEMPLATE.
# It escapes as the C++ of src/app/linux/desktop_entry.cpp does (checkExpressible, execArgument and
# escapedAsString), which rewrites this launcher when the folder is copied: change both together.
set(program "${CMAKE_INSTALL_PREFIX}/bin/oriel-bridge")

# A control character other than a tab or a line break cannot be written in a launcher at all.
foreach(code RANGE 1 31)
    if(NOT code EQUAL 9 AND NOT code EQUAL 10 AND NOT code EQUAL 13)
        list(APPEND refused ${code})
    endif()
endforeach()
foreach(code IN LISTS refused ITEMS 127)
    string(ASCII ${code} character)
    string(FIND "${program}" "${character}" at)
    if(at GREATER -1)
        message(FATAL_ERROR "The install prefix holds a control character, which a desktop launcher "
                            "cannot hold: ${CMAKE_INSTALL_PREFIX}")
    endif()
endforeach()

# The escapes of a string value, applied last since a reader undoes them first.
function(escaped_as_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    string(REPLACE "\t" "\\t" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One quoted argument of an Exec key: `"`, `` ` ``, `$` and `\` escaped inside the quotes, `%`
# doubled, then the escapes of a string value.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
escaped_as_string(ORIEL_EXEC "\"${quoted}\"")
escaped_as_string(ORIEL_TRY_EXEC "${program}")
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/oriel-bridge.desktop")
configure_file("${ORIEL_LAUNCHER_TEMPLATE}" "${destination}" @ONLY)
message(STATUS "Installing: ${destination}")
