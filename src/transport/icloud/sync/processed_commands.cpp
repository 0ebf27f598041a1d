/*
 * Remembers a bounded window of recent names: a repeat is refused, and past the capacity the
 * oldest name is forgotten.
 */
#include "transport/icloud/sync/processed_commands.hpp"

namespace oriel::transport {

bool ProcessedCommands::insert(const std::string& recordName) {
    if (!names_.insert(recordName).second) {
        return false;
    }
    order_.push_back(recordName);
    if (order_.size() > capacity_) {
        names_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

} // namespace oriel::transport
