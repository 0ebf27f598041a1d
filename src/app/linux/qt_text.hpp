#pragma once

#include <QString>
#include <string_view>

namespace oriel::app {

// UTF-8 text as a QString; the view need not end in a nul.
inline QString qtText(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace oriel::app
