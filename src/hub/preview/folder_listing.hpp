#pragma once

#include <string>
#include <vector>

namespace oriel::hub::FilePreviewer {

// The names in an open folder (hidden ones included, "." and ".." left out), as valid UTF-8, sorted
// by code point after canonical composition; none when it cannot be read. Takes over `folder`.
std::vector<std::string> sortedEntryNames(int folder);

} // namespace oriel::hub::FilePreviewer
