#pragma once

#include "support/temporary_home.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace oriel::app::test {

// Sends this process's standard error to a file for the life of the object, then puts it back and
// copies what was captured to it. Whole lines from every thread land in the file as they were written.
class CapturedErrors {
public:
    CapturedErrors() {
        std::fflush(stderr);
        char pattern[] = "/tmp/oriel-errors-XXXXXX";
        const int file = ::mkstemp(pattern);
        if (file < 0) {
            throw std::runtime_error("cannot create a file for standard error");
        }
        path_ = pattern;
        saved_ = ::dup(2);
        ::dup2(file, 2);
        ::close(file);
    }

    ~CapturedErrors() {
        const std::string text = contents();
        ::dup2(saved_, 2);
        ::close(saved_);
        ::unlink(path_.c_str());
        [[maybe_unused]] const auto written = ::write(2, text.data(), text.size());
    }

    CapturedErrors(const CapturedErrors&) = delete;
    CapturedErrors& operator=(const CapturedErrors&) = delete;

    // How many lines written so far begin with `prefix`.
    int linesStartingWith(std::string_view prefix) const {
        std::istringstream in(contents());
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            count += line.starts_with(prefix) ? 1 : 0;
        }
        return count;
    }

private:
    std::string contents() const {
        std::fflush(stderr);
        return testsupport::readFile(path_);
    }

    std::string path_;
    int saved_ = -1;
};

} // namespace oriel::app::test
