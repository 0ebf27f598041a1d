/*
 * Adapts the cloud bridge sync to the CloudSync interface the controller drives: each operation
 * forwards to the wrapped engine and returns its awaitable as it is. cloudKitSyncFactory captures
 * the executor, the transport and the timings; each call of the factory creates a bridge sync on
 * the given hub, reporting through the given status callback, and wraps it in a
 * CloudKitSyncEngine.
 */
#include "app/controller/cloudkit_sync_engine.hpp"

#include "transport/icloud/sync/cloudkit_bridge_sync.hpp"

namespace oriel::app {

CloudKitSyncEngine::CloudKitSyncEngine(std::shared_ptr<transport::CloudKitBridgeSync> engine)
    : engine_(std::move(engine)) {}

boost::asio::awaitable<void> CloudKitSyncEngine::start() {
    return engine_->start();
}

boost::asio::awaitable<void> CloudKitSyncEngine::stop() {
    return engine_->stop();
}

boost::asio::awaitable<void> CloudKitSyncEngine::networkDidChange() {
    return engine_->networkDidChange();
}

boost::asio::awaitable<void> CloudKitSyncEngine::accountDidChange() {
    return engine_->accountDidChange();
}

CloudSyncFactory cloudKitSyncFactory(boost::asio::any_io_executor executor,
                                     std::shared_ptr<transport::CompanionCloudKitTransport> transport,
                                     transport::SyncEngineTimings timings) {
    // Each start gets an engine of its own, while all of them share the one captured transport.
    return [executor = std::move(executor), transport = std::move(transport),
            timings = std::move(timings)](std::shared_ptr<hub::SessionHub> hub,
                                          CloudSync::StatusCallback report) -> std::shared_ptr<CloudSync> {
        auto engine = transport::CloudKitBridgeSync::create(executor, std::move(hub), transport,
                                                            std::move(report), timings);
        return std::make_shared<CloudKitSyncEngine>(std::move(engine));
    };
}

} // namespace oriel::app
