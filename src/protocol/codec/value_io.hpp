/*
 * Turns companion values and messages into JSON text and back, driven by the jsonFields overloads.
 * writeValue and readValue choose a branch by type at compile time: scalars and enums map to
 * single JSON values, vectors map to arrays, and anything else is treated as a record whose fields
 * are visited by ObjectWriter, SizeEstimator or ObjectReader. Messages use a one-member envelope
 * whose key is the kind's name. encodeValue reserves from sizeEstimate before writing, and
 * decodeDocument parses with Boost.JSON and then reads, turning a caught
 * JsonReader::DecodingFailure into the error result.
 */
#pragma once

#include "platform/iso_date.hpp"
#include "platform/json_text.hpp"
#include "protocol/codec/json_reader.hpp"
#include "protocol/codec/json_writer.hpp"
#include "protocol/codec/message_fields.hpp"
#include "protocol/model/enum_names.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

// Writing and reading of every kind of companion value, and of the one-member message envelope. The
// records' members come from their `jsonFields`.
namespace oriel::protocol::codec_detail {

// Optionals are recognised only as record members; writeValue and readValue have no branch for
// them.
template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool isVector = false;
template <class T>
inline constexpr bool isVector<std::vector<T>> = true;

// An enum counts only if EnumNames lists its cases; it is then written unescaped as its raw case
// name.
template <class T>
concept PlainEnum = std::is_enum_v<T> && requires {
    EnumNames<T>::names;
};

template <class T>
concept Scalar = std::same_as<T, std::string> || std::same_as<T, std::int64_t> ||
    std::same_as<T, std::uint16_t> || std::same_as<T, bool> || std::same_as<T, platform::Timestamp>;

// Writing.

template <class T>
void writeValue(JsonWriter& writer, const T& value);

class ObjectWriter {
public:
    explicit ObjectWriter(JsonWriter& writer)
        : writer_(writer) {}

    template <class T>
    void operator()(std::string_view key, const T& value) {
        if constexpr (isOptional<T>) {
            // An absent optional leaves no member, never a null.
            if (value) {
                member(key);
                writeValue(writer_, *value);
            }
        } else {
            member(key);
            writeValue(writer_, value);
        }
    }

private:
    // Writes a separating comma before every member but the first, then the quoted key and colon.
    void member(std::string_view key) {
        if (!first_) {
            writer_.comma();
        }
        first_ = false;
        writer_.plainKey(key);
    }

    JsonWriter& writer_;
    // Stays true until a member is actually written, so a record whose leading optionals are all
    // empty still gets no leading comma.
    bool first_ = true;
};

template <class Record>
void writeRecord(JsonWriter& writer, const Record& record) {
    writer.beginObject();
    ObjectWriter members{writer};
    jsonFields(members, record);
    writer.endObject();
}

template <class T>
void writeValue(JsonWriter& writer, const T& value) {
    if constexpr (std::same_as<T, std::string>) {
        writer.string(value);
    } else if constexpr (std::same_as<T, std::int64_t> || std::same_as<T, std::uint16_t>) {
        writer.integer(value);
    } else if constexpr (std::same_as<T, bool>) {
        writer.boolean(value);
    } else if constexpr (std::same_as<T, platform::Timestamp>) {
        // writeCompanionDate must fill all 20 bytes, because the whole buffer is written and it
        // has no terminator.
        char date[20];
        platform::writeCompanionDate(value, date);
        writer.plainString(std::string_view{date, sizeof date});
    } else if constexpr (PlainEnum<T>) {
        writer.plainString(rawValue(value));
    } else if constexpr (isVector<T>) {
        writer.beginArray();
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                writer.comma();
            }
            first = false;
            writeValue(writer, element);
        }
        writer.endArray();
    } else {
        // Any type not matched above lands here and must have a jsonFields overload, or this fails
        // to compile.
        writeRecord(writer, value);
    }
}

// Writes {"name":{...}}, for example {"ping":{}} for a kind without values.
template <class Message>
void writeMessage(JsonWriter& writer, const Message& message) {
    std::visit(
        [&writer](const auto& kind) {
            writer.beginObject();
            writer.plainKey(kind.name);
            writeRecord(writer, kind);
            writer.endObject();
        },
        message.kind);
}

// Size estimate: the length of the text without escapes, plus a margin for them.

class SizeEstimator {
public:
    template <class T>
    void operator()(std::string_view key, const T& value) {
        if constexpr (isOptional<T>) {
            if (value) {
                // Four extra bytes: the key's two quotes, the colon and a comma.
                size_ += key.size() + 4;
                add(*value);
            }
        } else {
            size_ += key.size() + 4;
            add(value);
        }
    }

    template <class T>
    void add(const T& value) {
        if constexpr (std::same_as<T, std::string>) {
            // Two quotes plus a sixteenth of the length as room for escapes; a 32-byte string
            // counts 32 + 2 + 2 = 36.
            size_ += value.size() + value.size() / 16 + 2;
        } else if constexpr (Scalar<T> || PlainEnum<T>) {
            // 22 covers the longest int64 (20 characters) or a 20-character date with its two
            // quotes.
            size_ += 22;
        } else if constexpr (isVector<T>) {
            size_ += 2 + value.size();
            for (const auto& element : value) {
                add(element);
            }
        } else {
            size_ += 2;
            // Nested records are estimated through their own field lists, with this estimator as
            // the Io.
            jsonFields(*this, value);
        }
    }

    std::size_t size() const { return size_; }

private:
    std::size_t size_ = 0;
};

template <class T>
std::size_t sizeEstimate(const T& value) {
    SizeEstimator estimator;
    estimator.add(value);
    return estimator.size();
}

template <class Message>
std::size_t messageSizeEstimate(const Message& message) {
    SizeEstimator estimator;
    std::visit([&estimator](const auto& kind) { estimator(kind.name, kind); }, message.kind);
    // The two extra bytes are the envelope's braces; the kind's own braces and key were already
    // counted by operator().
    return estimator.size() + 2;
}

// Reading.

template <class T>
void readValue(JsonReader& reader, const boost::json::value& json, T& out);

class ObjectReader {
public:
    ObjectReader(JsonReader& reader, const boost::json::object& object)
        : reader_(reader)
        , object_(object) {}

    template <class T>
    void operator()(std::string_view key, T& out) {
        const boost::json::value* member = object_.if_contains(key);
        // The key is entered before reading even when the member is missing, so the error's path
        // ends at it.
        reader_.enterMember(key);
        if constexpr (isOptional<T>) {
            // A null member counts as absent, so an optional can be sent as null or left out.
            if (member == nullptr || member->is_null()) {
                out.reset();
            } else {
                readValue(reader_, *member, out.emplace());
            }
        } else {
            if (member == nullptr) {
                std::string description = "No value associated with key \"";
                description += key;
                description += "\".";
                // fail must not return here, since member is null for the read below.
                reader_.fail(DecodingError::Kind::missingMember, std::move(description));
            }
            readValue(reader_, *member, out);
        }
        reader_.leave();
    }

private:
    JsonReader& reader_;
    const boost::json::object& object_;
};

template <class Enum>
std::string invalidCaseDescription() {
    std::string description = "Expected one of:";
    for (const auto name : EnumNames<Enum>::names) {
        description += ' ';
        description += name;
    }
    description += '.';
    return description;
}

template <class T>
void readValue(JsonReader& reader, const boost::json::value& json, T& out) {
    if constexpr (Scalar<T>) {
        reader.read(json, out);
    } else if constexpr (PlainEnum<T>) {
        // Any text not among EnumNames<T>::names yields no value, and the error lists every valid
        // name.
        const auto value = fromRawValue<T>(reader.caseName(json));
        if (!value) {
            reader.fail(DecodingError::Kind::corruptData, invalidCaseDescription<T>());
        }
        out = *value;
    } else if constexpr (isVector<T>) {
        const boost::json::array& array = reader.array(json);
        // out is cleared first, so decoding replaces any existing elements instead of appending to
        // them.
        out.clear();
        out.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            reader.enterIndex(i);
            // Each element is default-constructed in place and then filled, with its index on the
            // reader's path.
            readValue(reader, array[i], out.emplace_back());
            reader.leave();
        }
    } else {
        ObjectReader members{reader, reader.object(json)};
        jsonFields(members, out);
    }
}

// Names are in variant order, so names[i] matches readers[i] and alternative i.
template <class Message, std::size_t... I>
constexpr auto kindNames(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{
        std::variant_alternative_t<I, typename Message::Kind>::name...};
}

template <class Message, std::size_t I>
Message readKind(JsonReader& reader, const boost::json::value& json) {
    using Kind = std::variant_alternative_t<I, typename Message::Kind>;
    // Entered before the object check, so a non-object kind value is reported under the kind's
    // name.
    reader.enterMember(Kind::name);
    // The kind's value is an object even when the kind has no values; what a kind without values
    // holds is ignored.
    ObjectReader members{reader, reader.object(json)};
    // Value-initialised, so a kind without values needs nothing from the document.
    Kind kind{};
    jsonFields(members, kind);
    reader.leave();
    return Message{std::move(kind)};
}

template <class Message, std::size_t... I>
constexpr auto kindReaders(std::index_sequence<I...>) {
    using Read = Message (*)(JsonReader&, const boost::json::value&);
    return std::array<Read, sizeof...(I)>{&readKind<Message, I>...};
}

inline constexpr std::string_view envelopeError = "Invalid number of keys found, expected one.";

template <class Message>
Message readMessage(JsonReader& reader, const boost::json::value& json) {
    constexpr auto indices = std::make_index_sequence<std::variant_size_v<typename Message::Kind>>{};
    static constexpr auto names = kindNames<Message>(indices);
    static constexpr auto readers = kindReaders<Message>(indices);

    const boost::json::object& object = reader.object(json);
    // Members that name no kind are ignored and not counted.
    std::size_t found = 0;
    std::size_t index = 0;
    const boost::json::value* value = nullptr;
    // Every member is checked, so {"ping":{},"x":1} decodes as ping while
    // {"ping":{},"requestSnapshot":{}} fails.
    for (const auto& member : object) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == std::string_view{member.key()}) {
                ++found;
                index = i;
                value = &member.value();
                break;
            }
        }
    }
    // Zero matching members also lands here; fail must not return, because value would be null.
    if (found != 1) {
        reader.fail(DecodingError::Kind::typeMismatch, std::string{envelopeError});
    }
    return readers[index](reader, *value);
}

// Whole documents.

// One value as JSON text. One allocation for the whole text: regrowing a large buffer costs more than
// the estimate.
template <class T>
std::string encodeValue(const T& value) {
    std::string out;
    out.reserve(sizeEstimate(value));
    JsonWriter writer{out};
    writeValue(writer, value);
    return out;
}

// Parses `bytes` and reads them with `read` (a JsonReader& and the parsed value, giving a T); text that
// is not JSON is corrupt data.
template <class T, class Read>
DecodeResult<T> decodeDocument(std::string_view bytes, Read read) {
    // Small documents (most client messages) parse without touching the heap.
    unsigned char initial[4096];
    // The parsed value allocates from this resource, so json must not outlive it; both are locals,
    // and json is destroyed first.
    boost::json::monotonic_resource resource{initial, sizeof initial};
    boost::system::error_code error;
    // Unknown members are ignored however deep they go; the limit only stops hostile nesting.
    boost::json::parse_options options;
    options.max_depth = platform::maxJsonDepth;
    const boost::json::value json = boost::json::parse(bytes, error, &resource, options);
    if (error) {
        return DecodingError{DecodingError::Kind::corruptData,
                             {},
                             "The given data was not valid JSON (" + error.message() + ")."};
    }
    JsonReader reader;
    // Only JsonReader::DecodingFailure becomes an error result; any other exception propagates.
    try {
        return read(reader, json);
    } catch (const JsonReader::DecodingFailure& failure) {
        return failure.error;
    }
}

template <class T>
DecodeResult<T> decodeValue(std::string_view bytes) {
    return decodeDocument<T>(bytes, [](JsonReader& reader, const boost::json::value& json) {
        // T must be default-constructible; types that are not, such as ClientMessage, go through
        // readMessage.
        T value{};
        readValue(reader, json, value);
        return value;
    });
}

} // namespace oriel::protocol::codec_detail
