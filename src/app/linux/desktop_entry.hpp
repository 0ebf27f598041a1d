#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace oriel::app {

// A text a desktop entry cannot hold: a control character other than tab, newline and carriage return,
// or bytes that are not UTF-8.
class DesktopEntryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `argument` as one argument of an Exec key, ready to be written after "Exec=": quoted, with `"`, `` ` ``,
// `$` and `\` escaped inside the quotes, `%` doubled (it starts field codes), and the result escaped as
// a string value. Throws DesktopEntryError.
std::string execArgument(std::string_view argument);

// `entry`, a desktop entry's text, with its Exec and TryExec keys naming `executable` (a launcher that
// moved with its application). Throws DesktopEntryError.
std::string retargetedEntry(std::string_view entry, std::string_view executable);

// An autostart entry of type Application that runs `executable` without arguments.
std::string autostartEntry(std::string_view name, std::string_view executable);

} // namespace oriel::app
