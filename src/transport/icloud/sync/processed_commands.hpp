#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

namespace oriel::transport {

// The names of the last command records handed to the hub, so that a record fetched again (its
// deletion failed, or the zone was read again from its beginning) is not run twice.
class ProcessedCommands {
public:
    static constexpr std::size_t defaultCapacity = 200;

    explicit ProcessedCommands(std::size_t capacity = defaultCapacity)
        : capacity_(capacity) {}

    // Enters a name, pushing the oldest one out past the capacity; false when it is there already.
    bool insert(const std::string& recordName);
    bool contains(const std::string& recordName) const { return names_.contains(recordName); }

private:
    std::size_t capacity_;
    std::unordered_set<std::string> names_;
    std::deque<std::string> order_;
};

} // namespace oriel::transport
