/*
 * Keeps payload files in a folder that only this user can reach. `write` calls `folder()`, which
 * makes or checks the folder each time, and writes the contents atomically under a fresh name with
 * mode 0600. A PayloadFile unlinks its file when destroyed, and a moved-from one has an empty path
 * and unlinks nothing. A folder made by `mkdtemp` is removed with the PayloadFolder, which `rmdir`
 * does only once it is empty.
 */
#include "transport/icloud/payload_folder.hpp"

#include "platform/atomic_file.hpp"
#include "platform/file_error.hpp"
#include "platform/paths.hpp"
#include "platform/uuid_text.hpp"
#include "transport/icloud/companion_cloudkit_config.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace oriel::transport {
namespace {

// A folder that another user could list or replace files in would leak or swap payloads.
void checkPrivate(const std::string& folder) {
    struct stat info {};
    // `lstat` does not follow links, so a symbolic link in the folder's place fails the directory
    // test.
    if (::lstat(folder.c_str(), &info) != 0) {
        throw platform::FileError("cannot examine", folder, errno);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        throw platform::FileError("refusing the payload folder", folder, EACCES);
    }
}

} // namespace

PayloadFile::~PayloadFile() {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

PayloadFolder::PayloadFolder(std::optional<std::string> folder)
    : given_(std::move(folder)) {}

PayloadFolder::~PayloadFolder() {
    if (made_) {
        ::rmdir(made_->c_str());
    }
}

const std::string& PayloadFolder::folder() {
    if (given_) {
        platform::createDirectories(*given_, 0700);
        checkPrivate(*given_);
        return *given_;
    }
    // A made folder that has vanished since is made again under a new name.
    if (!made_ || ::access(made_->c_str(), F_OK) != 0) {
        std::string pattern = platform::temporaryDirectory() + "/oriel-ck-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw platform::FileError("cannot create folder", pattern, errno);
        }
        made_ = std::move(pattern);
    }
    checkPrivate(*made_);
    return *made_;
}

PayloadFile PayloadFolder::write(std::string_view prefix, std::string_view contents) {
    std::string path = folder() + "/";
    path += prefix;
    path += platform::newUuid();
    path += cloudkit_schema::payloadFileExtension;
    platform::writeFileAtomically(path, contents, 0600);
    return PayloadFile{std::move(path)};
}

} // namespace oriel::transport
