#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>

// Shared by the tests and the benchmarks, so it depends on neither GoogleTest nor Google Benchmark.
namespace oriel::testsupport {

// Sets an environment variable, or removes it when `value` is nothing, for the life of the object, then
// puts back the old value, or its absence.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A new folder named `prefix` plus six random characters, set as HOME for the life of the object; HOME
// is then restored (later code must not see a HOME that is gone) and the folder removed.
class TemporaryHome {
public:
    explicit TemporaryHome(const std::filesystem::path& prefix)
        : path_(makeFolder(prefix))
        , home_("HOME", path_.string()) {}

    ~TemporaryHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    static std::filesystem::path makeFolder(const std::filesystem::path& prefix) {
        std::string pattern = prefix.string() + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder " + pattern);
        }
        return pattern;
    }

    std::filesystem::path path_;
    ScopedEnv home_;
};

// Writes `bytes` to `path`, replacing it and creating its folders.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The bytes of `path`; nothing when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace oriel::testsupport
