/*
 * Typed lookup and change tracking for a cloud record's fields. Each typed getter reads through
 * field and returns null both for a missing key and for a value of another type. set writes
 * through load and then marks the key, so that a save sends only the changed fields.
 */
#include "transport/icloud/cloud_record.hpp"

namespace oriel::transport {

// The transparent comparator finds a string_view key without building a std::string.
const CloudFieldValue* CloudRecord::field(std::string_view key) const {
    const auto found = fields_.find(key);
    return found == fields_.end() ? nullptr : &found->second;
}

const std::string* CloudRecord::stringField(std::string_view key) const {
    const auto* value = field(key);
    // A date stored under this key also gives null, because get_if checks the type it holds.
    return value ? std::get_if<std::string>(value) : nullptr;
}

const platform::Timestamp* CloudRecord::dateField(std::string_view key) const {
    const auto* value = field(key);
    return value ? std::get_if<platform::Timestamp>(value) : nullptr;
}

const CloudAsset* CloudRecord::assetField(std::string_view key) const {
    const auto* value = field(key);
    return value ? std::get_if<CloudAsset>(value) : nullptr;
}

void CloudRecord::set(std::string_view key, CloudFieldValue value) {
    load(key, std::move(value));
    // A key stays marked until clearChangedKeys, even when it is set back to the value it had when
    // loaded.
    if (!changedKeys_.contains(key)) {
        changedKeys_.emplace(key);
    }
}

void CloudRecord::load(std::string_view key, CloudFieldValue value) {
    const auto found = fields_.find(key);
    if (found == fields_.end()) {
        // Inserting copies the key into an owned string. An existing entry is overwritten in
        // place, so load neither marks a key nor unmarks one that set marked earlier.
        fields_.emplace(std::string{key}, std::move(value));
    } else {
        found->second = std::move(value);
    }
}

} // namespace oriel::transport
