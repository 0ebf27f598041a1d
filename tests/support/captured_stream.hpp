#pragma once

#include "support/temporary_home.hpp"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace oriel::testsupport {

// Sends the file descriptor `fd` (1 or 2) to a temporary file for the life of the object, then puts it
// back and copies what was captured to it, so that nothing written meanwhile is lost. Whole lines from
// every thread land in the file as they were written.
class CapturedStream {
public:
    explicit CapturedStream(int fd)
        : fd_(fd) {
        flush();
        char pattern[] = "/tmp/oriel-output-XXXXXX";
        const int file = ::mkstemp(pattern);
        if (file < 0) {
            throw std::runtime_error("cannot create a file for a captured stream");
        }
        path_ = pattern;
        saved_ = ::dup(fd_);
        ::dup2(file, fd_);
        ::close(file);
    }

    ~CapturedStream() {
        const auto text = contents();
        ::dup2(saved_, fd_);
        ::close(saved_);
        ::unlink(path_.c_str());
        [[maybe_unused]] const auto written = ::write(fd_, text.data(), text.size());
    }

    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::string contents() const {
        flush();
        return readFile(path_);
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::istringstream in(contents());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    // What sits in the buffers belongs before the redirection, or in the capture once it is read.
    static void flush() {
        std::cout.flush();
        std::fflush(nullptr);
    }

    int fd_;
    int saved_ = -1;
    std::string path_;
};

} // namespace oriel::testsupport
