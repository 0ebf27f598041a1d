#pragma once

#include "transport/icloud/cloud_database.hpp"
#include "transport/icloud/cloudkit_error.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oriel::transport {

// A private database held in memory, for tests: one zone space, records with change tags, a change
// log read in pages, subscriptions and assets, with failures that a test injects. Its controls may be
// used from any thread.
class InMemoryCloudDatabase : public CloudDatabase {
public:
    enum class Operation {
        accountStatus,
        saveZone,
        fetchRecord,
        saveRecord,
        deleteRecord,
        deleteRecords,
        fetchZoneChanges,
        saveSubscription,
        uploadAsset,
        downloadAsset,
    };

    // What an upload found on disk when it read the file.
    struct UploadedFile {
        std::string path;
        mode_t fileMode = 0;
        mode_t folderMode = 0;
        std::string contents;
    };

    InMemoryCloudDatabase() = default;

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

    // Controls.

    // The next call of `operation` after `skipped` further calls fails with `error`.
    void failNext(Operation operation, std::exception_ptr error, std::size_t skipped = 0);
    void failNext(Operation operation, const CloudKitError& error, std::size_t skipped = 0) {
        failNext(operation, std::make_exception_ptr(error), skipped);
    }
    std::size_t callCount(Operation operation) const;

    void setAccountStatus(CloudAccountStatus status);
    // Records at most this many changes per page (200 at first).
    void setPageSize(std::size_t size);
    // Every sync token given so far becomes expired.
    void expireSyncTokens();
    bool zoneExists(const std::string& zoneName) const;

    std::optional<CloudRecord> storedRecord(const std::string& zoneName, const std::string& recordName) const;
    std::vector<std::string> recordNames(const std::string& zoneName) const;
    // The contents of a stored record's asset field.
    std::optional<std::string> assetContents(const std::string& zoneName, const std::string& recordName,
                                             const std::string& fieldName) const;
    std::optional<CloudQuerySubscription> subscription(const std::string& subscriptionID) const;
    std::vector<UploadedFile> uploadedFiles() const;
    // Calls the account-change handler, as a sign-in elsewhere would.
    void simulateAccountChange();

private:
    struct Zone {
        std::map<std::string, CloudRecord> records;
        // Record names in the order of their changes, each with its change number.
        std::vector<std::pair<std::uint64_t, std::string>> changes;
    };

    void enter(Operation operation);
    Zone& zone(const std::string& zoneName);
    CloudRecord storeRecord(Zone& zone, CloudRecord record);
    void recordChange(Zone& zone, const std::string& recordName);

    mutable std::mutex mutex_;
    std::map<std::string, Zone> zones_;
    std::map<std::string, CloudQuerySubscription> subscriptions_;
    std::map<std::string, std::string> assets_;
    std::vector<UploadedFile> uploads_;
    std::multimap<std::size_t, std::pair<Operation, std::exception_ptr>>
        injected_; // by call index of that op
    std::map<Operation, std::size_t> callCounts_;
    CloudAccountStatus accountStatus_ = CloudAccountStatus::available;
    // Who the signed-in user is.
    std::string userRecordName_ = "_inMemoryUser";
    std::size_t pageSize_ = 200;
    std::uint64_t nextChange_ = 1;
    std::uint64_t nextTag_ = 1;
    std::uint64_t nextAsset_ = 1;
    std::uint64_t tokenEpoch_ = 1;
    std::function<void()> accountChangeHandler_;
};

} // namespace oriel::transport
