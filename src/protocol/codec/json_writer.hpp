#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oriel::protocol {

// Appends compact JSON to one string. Strings are always written as valid UTF-8: each ill-formed
// sequence becomes U+FFFD, so whatever bytes a text holds, the document stays valid.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out)
        : out_(out) {}

    void beginObject() { out_.push_back('{'); }
    void endObject() { out_.push_back('}'); }
    void beginArray() { out_.push_back('['); }
    void endArray() { out_.push_back(']'); }
    void comma() { out_.push_back(','); }

    // `"key":` for a member name known to need no escaping (a field or kind name).
    void plainKey(std::string_view key) {
        out_.push_back('"');
        out_.append(key);
        out_.append("\":", 2);
    }

    void string(std::string_view text);
    void integer(std::int64_t value);
    void boolean(bool value) { value ? out_.append("true", 4) : out_.append("false", 5); }
    // Text that is known to be plain ASCII without characters to escape (dates, case names).
    void plainString(std::string_view text) {
        out_.push_back('"');
        out_.append(text);
        out_.push_back('"');
    }

private:
    std::string& out_;
};

} // namespace oriel::protocol
