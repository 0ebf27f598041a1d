/*
 * Wraps an in-memory database so that a test can stop chosen operations at named gates and watch
 * the caller while they wait. hold and release change a set of closed gates; gated operations
 * first await pass, which counts the call as waiting and polls until its gate opens, then forward
 * to the inner database. Every count and the gate set sit behind one mutex, so the controls may be
 * called from the test thread while calls run on the executor. Operations without a gate forward
 * directly, and saveRecord also counts the records that were saved.
 */
#include "gated_cloud_database.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::transport::test {

namespace asio = boost::asio;

void GatedCloudDatabase::hold(const std::string& gate) {
    const std::lock_guard lock(mutex_);
    // A set, so holding a gate twice still needs only one release.
    held_.insert(gate);
}

void GatedCloudDatabase::release(const std::string& gate) {
    const std::lock_guard lock(mutex_);
    // Releasing a gate that is not held changes nothing.
    held_.erase(gate);
}

std::size_t GatedCloudDatabase::waiting(const std::string& gate) const {
    const std::lock_guard lock(mutex_);
    const auto found = waiting_.find(gate);
    // A gate never waited at counts as 0 rather than being added to the map.
    return found == waiting_.end() ? 0 : found->second;
}

std::size_t GatedCloudDatabase::savedRecords(const std::string& recordType) const {
    const std::lock_guard lock(mutex_);
    const auto found = saved_.find(recordType);
    return found == saved_.end() ? 0 : found->second;
}

// A call that finds its gate open returns at once and is never counted; otherwise it is counted as
// waiting before the first poll.
asio::awaitable<void> GatedCloudDatabase::pass(std::string gate) {
    {
        const std::lock_guard lock(mutex_);
        if (!held_.contains(gate)) {
            co_return;
        }
        ++waiting_[gate];
    }
    // Looks again every few milliseconds: the caller's executor is free meanwhile.
    asio::steady_timer timer{co_await asio::this_coro::executor};
    // Polls every 2 ms; each check happens under the mutex, so hold and release from other threads
    // are seen.
    for (;;) {
        timer.expires_after(std::chrono::milliseconds(2));
        // as_tuple keeps a cancelled or failed wait from throwing; the loop simply checks again.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        const std::lock_guard lock(mutex_);
        if (!held_.contains(gate)) {
            // Uncounted under the same lock as the check, so waiting() never includes a call that
            // has already passed.
            --waiting_[gate];
            co_return;
        }
    }
}

asio::awaitable<CloudAccount> GatedCloudDatabase::accountStatus() {
    std::string gate = "accountStatus";
    co_await pass(std::move(gate));
    co_return co_await inner_->accountStatus();
}

asio::awaitable<void> GatedCloudDatabase::saveZone(std::string zoneName) {
    std::string gate = "saveZone";
    co_await pass(std::move(gate));
    co_await inner_->saveZone(std::move(zoneName));
}

asio::awaitable<CloudRecord> GatedCloudDatabase::fetchRecord(std::string zoneName, std::string recordName) {
    // Ungated operations return the inner awaitable directly, with no gate and no coroutine frame
    // of their own.
    return inner_->fetchRecord(std::move(zoneName), std::move(recordName));
}

asio::awaitable<CloudRecord> GatedCloudDatabase::saveRecord(std::string zoneName, CloudRecord record) {
    // The type is copied first because record is moved into the inner call, and the counter below
    // still needs it.
    const std::string type = record.recordType();
    std::string gate = "saveRecord:" + type;
    co_await pass(std::move(gate));
    CloudRecord saved = co_await inner_->saveRecord(std::move(zoneName), std::move(record));
    {
        const std::lock_guard lock(mutex_);
        // Counted only after the inner save has returned, so a save that throws is not counted.
        ++saved_[type];
    }
    co_return saved;
}

asio::awaitable<void> GatedCloudDatabase::deleteRecord(std::string zoneName, std::string recordName) {
    return inner_->deleteRecord(std::move(zoneName), std::move(recordName));
}

asio::awaitable<void> GatedCloudDatabase::deleteRecords(std::string zoneName,
                                                        std::vector<std::string> recordNames) {
    return inner_->deleteRecords(std::move(zoneName), std::move(recordNames));
}

asio::awaitable<CloudZoneChanges> GatedCloudDatabase::fetchZoneChanges(std::string zoneName,
                                                                       std::optional<std::string> syncToken) {
    std::string gate = "fetchZoneChanges";
    co_await pass(std::move(gate));
    co_return co_await inner_->fetchZoneChanges(std::move(zoneName), std::move(syncToken));
}

asio::awaitable<void> GatedCloudDatabase::saveSubscription(CloudQuerySubscription subscription) {
    return inner_->saveSubscription(std::move(subscription));
}

asio::awaitable<CloudAsset> GatedCloudDatabase::uploadAsset(std::string zoneName, std::string recordType,
                                                            std::string recordName, std::string fieldName,
                                                            std::string filePath) {
    return inner_->uploadAsset(std::move(zoneName), std::move(recordType), std::move(recordName),
                               std::move(fieldName), std::move(filePath));
}

asio::awaitable<std::string> GatedCloudDatabase::downloadAsset(CloudAsset asset) {
    return inner_->downloadAsset(std::move(asset));
}

asio::awaitable<std::optional<std::string>> GatedCloudDatabase::signIn() {
    return inner_->signIn();
}

asio::awaitable<void> GatedCloudDatabase::signOut() {
    return inner_->signOut();
}

void GatedCloudDatabase::setAccountChangeHandler(std::function<void()> handler) {
    // The handler goes to the inner database unchanged; no gate applies to account changes.
    inner_->setAccountChangeHandler(std::move(handler));
}

} // namespace oriel::transport::test
