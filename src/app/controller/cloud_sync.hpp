#pragma once

#include "transport/icloud/cloudkit_sync_status.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace oriel::hub {
class SessionHub;
}

namespace oriel::app {

// The cloud route's sync engine as the controller drives it: one per bridge start, on the same hub.
// Its operations run on its own executor and never fail.
class CloudSync {
public:
    // Told the route's status and an optional French message, from any thread.
    using StatusCallback = std::function<void(transport::CloudKitSyncStatus, std::optional<std::string>)>;

    virtual ~CloudSync() = default;

    virtual boost::asio::awaitable<void> start() = 0;
    virtual boost::asio::awaitable<void> stop() = 0;
    virtual boost::asio::awaitable<void> networkDidChange() = 0;
    virtual boost::asio::awaitable<void> accountDidChange() = 0;
};

// Makes the sync engine of one start.
using CloudSyncFactory =
    std::function<std::shared_ptr<CloudSync>(std::shared_ptr<hub::SessionHub>, CloudSync::StatusCallback)>;

} // namespace oriel::app
