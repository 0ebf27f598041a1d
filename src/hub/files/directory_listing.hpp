#pragma once

#include "platform/timestamp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oriel::hub {

// One entry of a folder with the attributes read together with the listing. Links are not followed:
// a link to a folder is neither a folder nor a regular file here.
struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;
    bool isRegularFile = false;
    platform::Timestamp modifiedAt;
    std::int64_t size = 0;
};

// Whether the folder named may itself be a link to a folder.
enum class FolderLink { follow, refuse };

// The non-hidden entries of a folder (names beginning with "." are skipped); nothing when the folder
// cannot be listed. Entries whose attributes cannot be read are left out.
std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& path,
                                                         FolderLink link = FolderLink::follow);

} // namespace oriel::hub
