#pragma once

#include "command_samples.hpp"
#include "gated_cloud_database.hpp"
#include "hub/session/agent_scenarios.hpp"
#include "hub/session/hub_harness.hpp"
#include "transport/icloud/companion_cloudkit_transport.hpp"
#include "transport/icloud/in_memory_cloud_database.hpp"
#include "transport/icloud/sync/cloudkit_bridge_sync.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace oriel::transport::test {

// The engine's status reports as texts ("checking", "error <message>"). Thread-safe; its callback
// may outlive it.
class StatusRecorder {
public:
    CloudKitBridgeSync::StatusCallback callback();
    std::vector<std::string> texts() const;
    // Waits (at most a minute) until at least `count` reports came; returns them all.
    std::vector<std::string> waitForCount(std::size_t count) const;
    void clear();

private:
    struct Record {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// The agent answers "session/list" with nothing and creates session "n1"; each prompt runs `onPrompt`.
std::string promptScenario(std::string_view onPrompt = "[]");

// Short polls and retries; the fourth retry waits an hour, so that a test sees where it stopped.
CloudKitBridgeSync::Options quickOptions();

// A real hub on the fake agent and a sync engine over an in-memory database, with a second transport
// on the same database that writes and reads records as the companion does. Everything runs on the
// harness's context.
class SyncEngineFixture : public ::testing::Test {
protected:
    static constexpr const char* snapshotGate = "saveRecord:AGYSnapshot";
    static constexpr const char* approvalGate = "saveRecord:AGYApprovalRequest";

    void TearDown() override;

    // Starts the hub on this agent scenario.
    void startHub(const std::string& scenario = promptScenario());
    void makeEngine(CloudKitBridgeSync::Options options = quickOptions());

    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return harness_.await(std::move(operation));
    }
    template <class T>
    std::future<T> spawn(boost::asio::awaitable<T> operation) {
        return boost::asio::co_spawn(harness_.executor(), std::move(operation), boost::asio::use_future);
    }
    void handle(protocol::ServerMessage message) { run(engine_->handle(std::move(message))); }

    // The records of the zone whose name starts with `prefix` (every one for "").
    std::vector<CloudRecord> records(const std::string& prefix = "") const;
    // The approval-request records (not the notices).
    std::vector<CloudRecord> approvalRecords() const;
    std::vector<CloudRecord> noticeRecords() const;
    static std::string field(const CloudRecord& record, const std::string& key);

    hub::testing::HubHarness harness_;
    std::shared_ptr<InMemoryCloudDatabase> database_ = std::make_shared<InMemoryCloudDatabase>();
    std::shared_ptr<GatedCloudDatabase> gated_ = std::make_shared<GatedCloudDatabase>(database_);
    std::string payloads_ = (harness_.homePath() / "payloads").string();
    std::shared_ptr<CompanionCloudKitTransport> transport_ = std::make_shared<CompanionCloudKitTransport>(
        harness_.executor(), gated_,
        CompanionCloudKitTransport::Options{std::chrono::hours(1), payloads_, std::nullopt, {}});
    std::shared_ptr<CompanionCloudKitTransport> companion_ = std::make_shared<CompanionCloudKitTransport>(
        harness_.executor(), database_,
        CompanionCloudKitTransport::Options{std::chrono::hours(1), payloads_, std::nullopt, {}});
    StatusRecorder statuses_;
    std::shared_ptr<CloudKitBridgeSync> engine_;
};

} // namespace oriel::transport::test
