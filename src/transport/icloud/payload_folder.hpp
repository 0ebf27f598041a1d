#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace oriel::transport {

// A payload written to a file for an asset upload; the file is removed when the object goes, whatever
// became of the upload.
class PayloadFile {
public:
    explicit PayloadFile(std::string path)
        : path_(std::move(path)) {}
    ~PayloadFile();
    PayloadFile(PayloadFile&& other) noexcept
        : path_(std::exchange(other.path_, {})) {}
    PayloadFile& operator=(PayloadFile&&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The bridge's private folder (0700) for payload files (0600). By default a folder of its own made
// in the temporary folder ($TMPDIR, else /tmp) on first use, under a name nobody can guess, and
// removed with this object. Use it from one strand.
class PayloadFolder {
public:
    // `folder`: a given folder instead, made when missing; it must belong to this user and be closed to
    // everyone else.
    explicit PayloadFolder(std::optional<std::string> folder = std::nullopt);
    ~PayloadFolder();
    PayloadFolder(const PayloadFolder&) = delete;
    PayloadFolder& operator=(const PayloadFolder&) = delete;

    // Writes `contents` atomically to a new file named `prefix`, a fresh UUID text and ".json".
    // Throws platform::FileError.
    PayloadFile write(std::string_view prefix, std::string_view contents);

private:
    const std::string& folder();

    std::optional<std::string> given_;
    std::optional<std::string> made_;
};

} // namespace oriel::transport
