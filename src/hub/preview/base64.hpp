#pragma once

#include <string>
#include <string_view>

namespace oriel::hub::FilePreviewer {

// RFC 4648 section 4 Base64, padded, on one line.
std::string base64Encoded(std::string_view bytes);

} // namespace oriel::hub::FilePreviewer
