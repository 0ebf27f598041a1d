/*
 * Keeps the autostart entry as a file whose presence alone is the on/off state: isEnabled tests
 * that the path exists, and setEnabled writes or deletes it.
 */
#include "app/linux/autostart_login_item.hpp"

#include "app/linux/application_names.hpp"
#include "app/linux/desktop_entry.hpp"
#include "app/linux/xdg_paths.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_error.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace oriel::app {

AutostartLoginItem::AutostartLoginItem(std::string executable, std::string configFolder)
    : executable_(std::move(executable))
    , folder_(autostartFolder(configFolder))
    , filePath_(folder_ + "/" + desktopFileName) {}

bool AutostartLoginItem::isEnabled() const {
    struct stat status;
    // lstat, so a symlink left at this path counts as enabled even when it points nowhere; the
    // file's content is not read.
    return ::lstat(filePath_.c_str(), &status) == 0;
}

void AutostartLoginItem::setEnabled(bool enabled) {
    if (enabled) {
        // Built before any folder is made, so a DesktopEntryError leaves the disk untouched.
        const std::string entry = autostartEntry(applicationName, executable_);
        platform::createDirectories(folder_, 0700);
        platform::writeFileAtomically(filePath_, entry, 0644);
    } else if (::unlink(filePath_.c_str()) != 0 && errno != ENOENT) {
        throw platform::FileError("remove", filePath_, errno);
    }
}

} // namespace oriel::app
