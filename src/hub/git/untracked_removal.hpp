#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oriel::hub::GitInspector {

// The components of a path relative to the tree's top, without empty and "." ones; none when the
// path names the top itself.
std::vector<std::string> relativeComponents(std::string_view path);

// Whether the folders that lead to the item stay inside the tree: none of them is a symbolic link
// (one that is missing is fine: nothing can be reached through it).
bool leadsThroughRealFolders(const std::string& top, const std::vector<std::string>& components);

// Deletes the item that `components` name below `top`, a folder with all it holds. Every step is taken
// from an open folder without following a symbolic link, so a link swapped in meanwhile only ever
// loses itself. Returns the system's description of the failure, or an empty text on success.
std::string removeItem(const std::string& top, const std::vector<std::string>& components);

} // namespace oriel::hub::GitInspector
