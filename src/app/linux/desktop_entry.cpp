/*
 * Builds and rewrites desktop entry text: checkExpressible rejects paths an entry cannot hold,
 * execArgument quotes one Exec argument, escapedAsString applies the string-value escapes, and
 * retargetedEntry and autostartEntry assemble whole lines from these.
 */
#include "app/linux/desktop_entry.hpp"

#include "platform/unicode_text.hpp"

namespace oriel::app {

namespace {

void checkExpressible(std::string_view text) {
    if (!platform::isValidUtf8(text)) {
        throw DesktopEntryError("le chemin de l'application n'est pas en UTF-8, un fichier .desktop ne peut "
                                "pas le contenir");
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab, newline and carriage return pass here because escapedAsString writes them as \t, \n
        // and \r.
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) {
            throw DesktopEntryError("le chemin de l'application contient un caractère de contrôle, un "
                                    "fichier .desktop ne peut pas le contenir");
        }
    }
}

// The escapes of a string value, applied last since a reader undoes them first.
std::string escapedAsString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string execArgument(std::string_view argument) {
    checkExpressible(argument);
    // Quoting comes first and the string escapes last: for the path /a\b the quoting gives
    // "/a\\b", and the string escapes double each backslash again, so "/a\\\\b" is written after
    // Exec=.
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
        case '"':
        case '`':
        case '$':
        case '\\':
            quoted += '\\';
            quoted += c;
            break;
        case '%':
            // So that 50% reaches the launched program as 50% and is not read as a field code.
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return escapedAsString(quoted);
}

std::string retargetedEntry(std::string_view entry, std::string_view executable) {
    checkExpressible(executable);
    std::string result;
    std::size_t start = 0;
    // Splits the text into pieces that keep their own newline, so a last line without one stays
    // without; every line starting with "Exec=" or "TryExec=", in any group, is replaced.
    while (start < entry.size()) {
        auto end = entry.find('\n', start);
        end = end == std::string_view::npos ? entry.size() : end + 1;
        const auto line = entry.substr(start, end - start);
        const bool ended = line.ends_with('\n');
        if (line.starts_with("Exec=")) {
            result += "Exec=" + execArgument(executable) + (ended ? "\n" : "");
        } else if (line.starts_with("TryExec=")) {
            // TryExec takes a plain path, not a quoted argument, so only the string escapes apply.
            result += "TryExec=" + escapedAsString(executable) + (ended ? "\n" : "");
        } else {
            result += line;
        }
        start = end;
    }
    return result;
}

std::string autostartEntry(std::string_view name, std::string_view executable) {
    std::string entry = "[Desktop Entry]\nType=Application\nName=";
    entry += escapedAsString(name);
    entry += "\nExec=";
    // Only the executable goes through checkExpressible, inside execArgument.
    entry += execArgument(executable);
    entry += "\nTerminal=false\n";
    return entry;
}

} // namespace oriel::app
