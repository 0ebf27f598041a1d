#include "sync_engine_fixture.hpp"

#include <algorithm>

namespace oriel::transport::test {

using namespace std::chrono_literals;

CloudKitBridgeSync::StatusCallback StatusRecorder::callback() {
    return [record = record_](CloudKitSyncStatus status, const std::optional<std::string>& message) {
        std::string text{rawValue(status)};
        if (message) {
            text += " " + *message;
        }
        const std::lock_guard lock(record->mutex);
        record->texts.push_back(std::move(text));
        record->changed.notify_all();
    };
}

std::vector<std::string> StatusRecorder::texts() const {
    const std::lock_guard lock(record_->mutex);
    return record_->texts;
}

std::vector<std::string> StatusRecorder::waitForCount(std::size_t count) const {
    std::unique_lock lock(record_->mutex);
    record_->changed.wait_for(lock, 60s, [&] { return record_->texts.size() >= count; });
    return record_->texts;
}

void StatusRecorder::clear() {
    const std::lock_guard lock(record_->mutex);
    record_->texts.clear();
}

std::string promptScenario(std::string_view onPrompt) {
    return R"({"on": {"session/list": [{"respond": {"sessions": []}}], "session/new": )" +
           hub::testing::newSessionAnswer("n1") + R"(, "session/prompt": )" + std::string(onPrompt) + "}}";
}

CloudKitBridgeSync::Options quickOptions() {
    CloudKitBridgeSync::Options options;
    options.retryDelays = {1ms, 1ms, 1ms, 1h};
    options.busyPollInterval = 20ms;
    options.quietPollInterval = 50ms;
    return options;
}

void SyncEngineFixture::TearDown() {
    // The hub must let go of the engine's handler before the harness goes.
    if (engine_) {
        run(engine_->stop());
        engine_.reset();
    }
}

void SyncEngineFixture::startHub(const std::string& scenario) {
    harness_.scenario(scenario);
    harness_.start();
}

void SyncEngineFixture::makeEngine(CloudKitBridgeSync::Options options) {
    engine_ = CloudKitBridgeSync::create(harness_.executor(), harness_.hubPointer(), transport_,
                                         statuses_.callback(), std::move(options));
}

std::vector<CloudRecord> SyncEngineFixture::records(const std::string& prefix) const {
    std::vector<CloudRecord> found;
    for (const auto& name : database_->recordNames(zone)) {
        if (name.starts_with(prefix)) {
            if (auto record = database_->storedRecord(zone, name)) {
                found.push_back(std::move(*record));
            }
        }
    }
    return found;
}

std::vector<CloudRecord> SyncEngineFixture::approvalRecords() const {
    auto found = records();
    std::erase_if(found, [](const CloudRecord& record) {
        return record.recordType() != "AGYApprovalRequest" || record.recordName().starts_with("turn-");
    });
    return found;
}

std::vector<CloudRecord> SyncEngineFixture::noticeRecords() const {
    return records("turn-");
}

std::string SyncEngineFixture::field(const CloudRecord& record, const std::string& key) {
    const std::string* value = record.stringField(key);
    return value ? *value : std::string{};
}

} // namespace oriel::transport::test
