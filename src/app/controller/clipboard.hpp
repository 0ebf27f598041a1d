#pragma once

#include <string>

namespace oriel::app {

// The desktop's clipboard.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Empties the clipboard, then puts `text` on it as plain text (an empty text included).
    virtual void setText(const std::string& text) = 0;
};

} // namespace oriel::app
