#include "platform/uuid_text.hpp"

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace oriel::platform {

std::string newLowercaseUuid() {
    // A generator per call: it is cheap and never shared between threads.
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

std::string newUuid() {
    std::string text = newLowercaseUuid();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

} // namespace oriel::platform
