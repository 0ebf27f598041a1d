#pragma once

#include "transport/icloud/in_memory_cloud_database.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace oriel::transport::test {

// An in-memory database whose calls a test can hold at a gate, to see what the caller does meanwhile.
// A gate is named after the operation: "accountStatus", "saveZone", "fetchZoneChanges", or "saveRecord:"
// followed by a record type.
// Its controls may be used from any thread.
class GatedCloudDatabase : public CloudDatabase {
public:
    explicit GatedCloudDatabase(std::shared_ptr<InMemoryCloudDatabase> inner)
        : inner_(std::move(inner)) {}

    // Later calls through this gate wait until it is released; calls waiting there go on then.
    void hold(const std::string& gate);
    void release(const std::string& gate);
    // How many calls wait at the gate now.
    std::size_t waiting(const std::string& gate) const;
    // How many records of this type were saved successfully.
    std::size_t savedRecords(const std::string& recordType) const;

    boost::asio::awaitable<CloudAccount> accountStatus() override;
    boost::asio::awaitable<void> saveZone(std::string zoneName) override;
    boost::asio::awaitable<CloudRecord> fetchRecord(std::string zoneName, std::string recordName) override;
    boost::asio::awaitable<CloudRecord> saveRecord(std::string zoneName, CloudRecord record) override;
    boost::asio::awaitable<void> deleteRecord(std::string zoneName, std::string recordName) override;
    boost::asio::awaitable<void> deleteRecords(std::string zoneName,
                                               std::vector<std::string> recordNames) override;
    boost::asio::awaitable<CloudZoneChanges> fetchZoneChanges(std::string zoneName,
                                                              std::optional<std::string> syncToken) override;
    boost::asio::awaitable<void> saveSubscription(CloudQuerySubscription subscription) override;
    boost::asio::awaitable<CloudAsset> uploadAsset(std::string zoneName, std::string recordType,
                                                   std::string recordName, std::string fieldName,
                                                   std::string filePath) override;
    boost::asio::awaitable<std::string> downloadAsset(CloudAsset asset) override;
    boost::asio::awaitable<std::optional<std::string>> signIn() override;
    boost::asio::awaitable<void> signOut() override;
    void setAccountChangeHandler(std::function<void()> handler) override;

private:
    boost::asio::awaitable<void> pass(std::string gate);

    std::shared_ptr<InMemoryCloudDatabase> inner_;
    mutable std::mutex mutex_;
    std::set<std::string> held_;
    std::map<std::string, std::size_t> waiting_;
    std::map<std::string, std::size_t> saved_;
};

} // namespace oriel::transport::test
