#pragma once

#include <string>

namespace oriel::platform {

// A new random (version 4) UUID in its canonical 36-character form, upper-case hexadecimal digits.
std::string newUuid();

// The same with lower-case digits, where an id must be lower-case.
std::string newLowercaseUuid();

} // namespace oriel::platform
