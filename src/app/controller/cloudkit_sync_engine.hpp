#pragma once

#include "app/controller/cloud_sync.hpp"
#include "transport/icloud/sync/sync_schedule.hpp"

#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace oriel::transport {
class CloudKitBridgeSync;
class CompanionCloudKitTransport;
} // namespace oriel::transport

namespace oriel::app {

// The cloud route's sync engine, as the controller drives it.
class CloudKitSyncEngine final : public CloudSync {
public:
    explicit CloudKitSyncEngine(std::shared_ptr<transport::CloudKitBridgeSync> engine);

    boost::asio::awaitable<void> start() override;
    boost::asio::awaitable<void> stop() override;
    boost::asio::awaitable<void> networkDidChange() override;
    boost::asio::awaitable<void> accountDidChange() override;

private:
    std::shared_ptr<transport::CloudKitBridgeSync> engine_;
};

// Makes one engine per start, on the runtime `executor` and over `transport`, the process's one.
CloudSyncFactory cloudKitSyncFactory(boost::asio::any_io_executor executor,
                                     std::shared_ptr<transport::CompanionCloudKitTransport> transport,
                                     transport::SyncEngineTimings timings = {});

} // namespace oriel::app
