/*
 * Serves the cloud database interface from memory for tests. Each service call first yields to its
 * executor, then takes the mutex. Through `enter` it counts the call and may throw a failure a
 * test injected, and only then acts on the zone map. Saves and deletes append to the zone's change
 * log, numbered from one counter shared by all zones, and `fetchZoneChanges` pages through that
 * log after a token's position. An upload keeps a file's contents under a receipt, and saving a
 * record that carries the receipt turns it into the asset's download location. The controls below
 * take the same mutex.
 */
#include "transport/icloud/in_memory_cloud_database.hpp"

#include "platform/file_error.hpp"
#include "platform/opened_file.hpp"
#include "platform/read_file.hpp"
#include "platform/text_columns.hpp"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::transport {
namespace {

namespace asio = boost::asio;

// Lets whatever else waits on the caller's executor run first, as a request to a server would.
asio::awaitable<void> yieldToOthers() {
    // Posting to the coroutine's own executor and awaiting it resumes only after handlers already
    // queued there have had their turn.
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
}

// Reports the file's permission bits, including setuid, setgid and sticky, through `mode`. If
// `readToEnd` gives nothing, this throws CloudKitError. Failures thrown as platform::FileError are
// left to `uploadAsset`, which maps them to the same error.
std::string readWholeFile(const std::string& path, mode_t& mode) {
    const auto file = platform::openForReading(path);
    mode = file.attributes.st_mode & 07777;
    auto contents = platform::readToEnd(file.descriptor.get());
    if (!contents) {
        throw CloudKitError{CKErrorCode::invalidArguments, "The asset's file cannot be read."};
    }
    return std::move(*contents);
}

} // namespace

void InMemoryCloudDatabase::enter(Operation operation) {
    // A call's index is the count before it, so an operation's first call has index 0; the count
    // rises even when the call then fails. The multimap may hold several operations at one index,
    // so only this operation's entry fires. It is erased before the rethrow so it fires once.
    // Example: `failNext(saveRecord, e, 2)` after three saves stores index 5, so the sixth save
    // fails.
    const std::size_t index = callCounts_[operation]++;
    auto [first, last] = injected_.equal_range(index);
    for (auto it = first; it != last; ++it) {
        if (it->second.first == operation) {
            const std::exception_ptr error = it->second.second;
            injected_.erase(it);
            std::rethrow_exception(error);
        }
    }
}

// Throws zoneNotFound for an unknown zone. Methods that only need that check call it and ignore
// the result.
InMemoryCloudDatabase::Zone& InMemoryCloudDatabase::zone(const std::string& zoneName) {
    const auto found = zones_.find(zoneName);
    if (found == zones_.end()) {
        throw CloudKitError{CKErrorCode::zoneNotFound, "Zone not found."};
    }
    return found->second;
}

void InMemoryCloudDatabase::recordChange(Zone& zone, const std::string& recordName) {
    // `nextChange_` is shared by all zones, so one zone's numbers rise but may skip numbers used
    // in other zones.
    zone.changes.emplace_back(nextChange_++, recordName);
}

CloudRecord InMemoryCloudDatabase::storeRecord(Zone& zone, CloudRecord record) {
    const auto existing = zone.records.find(record.recordName());
    // A record carrying a change tag is an update and must match the stored tag; one without a tag
    // is a creation and must not meet an existing name. Example: a create gets tag "1", an update
    // carrying "1" stores tag "2", and a second update still carrying "1" fails with
    // serverRecordChanged.
    if (record.changeTag()) {
        // As the service answers an update: NOT_FOUND when the record is gone, CONFLICT when changed.
        if (existing == zone.records.end()) {
            throw CloudKitError{CKErrorCode::unknownItem, "Record not found."};
        }
        if (existing->second.changeTag() != record.changeTag()) {
            throw CloudKitError{CKErrorCode::serverRecordChanged, "The record was changed on the server."};
        }
    } else if (existing != zone.records.end()) {
        throw CloudKitError{CKErrorCode::serverRecordChanged, "A record of that name exists."};
    }
    CloudRecord stored = existing == zone.records.end()
                             ? CloudRecord{record.recordType(), record.recordName()}
                             : existing->second;
    // Only a record stored for the first time gets the current time; an update starts from the
    // stored copy, which keeps its date.
    if (!stored.creationDate()) {
        stored.setCreationDate(platform::now());
    }
    // Only changed keys are copied, so fields the caller did not set keep their stored values.
    for (const auto& key : record.changedKeys()) {
        CloudFieldValue value = *record.field(key);
        if (auto* asset = std::get_if<CloudAsset>(&value)) {
            if (!assets_.contains(asset->uploadReceipt)) {
                throw CloudKitError{CKErrorCode::invalidArguments, "The asset was not uploaded."};
            }
            // An asset field must name a receipt from `uploadAsset`. The receipt moves into
            // `downloadLocation` and is cleared, so the stored record points at the kept contents.
            asset->downloadLocation = std::exchange(asset->uploadReceipt, {});
        }
        stored.load(key, std::move(value));
    }
    // Every store gets a fresh tag and a change log entry, so an update the caller saw before this
    // store now conflicts.
    stored.setChangeTag(std::to_string(nextTag_++));
    zone.records.insert_or_assign(stored.recordName(), stored);
    recordChange(zone, stored.recordName());
    return stored;
}

asio::awaitable<CloudAccount> InMemoryCloudDatabase::accountStatus() {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::accountStatus);
    // The user's record name is given only while the account is available; otherwise it is an
    // empty string.
    co_return CloudAccount{accountStatus_,
                           accountStatus_ == CloudAccountStatus::available ? userRecordName_ : std::string{}};
}

asio::awaitable<void> InMemoryCloudDatabase::saveZone(std::string zoneName) {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::saveZone);
    // `try_emplace` leaves an existing zone, with its records and change log, as it was.
    zones_.try_emplace(zoneName);
}

asio::awaitable<CloudRecord> InMemoryCloudDatabase::fetchRecord(std::string zoneName,
                                                                std::string recordName) {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::fetchRecord);
    const auto& records = zone(zoneName).records;
    const auto found = records.find(recordName);
    if (found == records.end()) {
        throw CloudKitError{CKErrorCode::unknownItem, "Record not found."};
    }
    co_return found->second;
}

asio::awaitable<CloudRecord> InMemoryCloudDatabase::saveRecord(std::string zoneName, CloudRecord record) {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::saveRecord);
    co_return storeRecord(zone(zoneName), std::move(record));
}

asio::awaitable<void> InMemoryCloudDatabase::deleteRecord(std::string zoneName, std::string recordName) {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::deleteRecord);
    auto& target = zone(zoneName);
    // A missing name fails with unknownItem. A deletion that succeeds is logged, so the change
    // feed reports the name as deleted.
    if (target.records.erase(recordName) == 0) {
        throw CloudKitError{CKErrorCode::unknownItem, "Record not found."};
    }
    recordChange(target, recordName);
}

asio::awaitable<void> InMemoryCloudDatabase::deleteRecords(std::string zoneName,
                                                           std::vector<std::string> recordNames) {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::deleteRecords);
    auto& target = zone(zoneName);
    // Names that are found are deleted and logged even when others fail. Only the missing ones end
    // up in the partialFailure, each with its own code. A name given twice is deleted the first
    // time and reported as unknownItem the second time.
    std::map<std::string, int> failures;
    for (const auto& name : recordNames) {
        if (target.records.erase(name) > 0) {
            recordChange(target, name);
        } else {
            failures[name] = CKErrorCode::unknownItem;
        }
    }
    if (!failures.empty()) {
        CloudKitError error{CKErrorCode::partialFailure, "Some items failed."};
        error.setPartialErrorsByItem(std::move(failures));
        throw error;
    }
}

asio::awaitable<CloudZoneChanges>
InMemoryCloudDatabase::fetchZoneChanges(std::string zoneName, std::optional<std::string> syncToken) {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::fetchZoneChanges);
    const auto& target = zone(zoneName);
    // A token reads "<epoch>:<change number>".
    std::uint64_t after = 0;
    // A token with no colon, a part that is not a number, or an epoch other than the current one
    // fails with changeTokenExpired. Without a token the read starts after 0, which covers the
    // whole log.
    if (syncToken) {
        const auto colon = syncToken->find(':');
        const auto epoch = colon == std::string::npos
                               ? std::nullopt
                               : platform::parseNumber<std::uint64_t>(syncToken->substr(0, colon));
        const auto position = colon == std::string::npos
                                  ? std::nullopt
                                  : platform::parseNumber<std::uint64_t>(syncToken->substr(colon + 1));
        if (!epoch || !position || *epoch != tokenEpoch_) {
            throw CloudKitError{CKErrorCode::changeTokenExpired,
                                "client knowledge differs from server knowledge"};
        }
        after = *position;
    }
    // Each record once, at its latest change.
    std::map<std::string, std::uint64_t> latest;
    // The map keeps overwriting a name's number, so a record changed several times appears once,
    // at its last change. The sort then puts the page in change order.
    for (const auto& [number, name] : target.changes) {
        if (number > after) {
            latest[name] = number;
        }
    }
    std::vector<std::pair<std::uint64_t, std::string>> pending;
    for (const auto& [name, number] : latest) {
        pending.emplace_back(number, name);
    }
    std::sort(pending.begin(), pending.end());
    CloudZoneChanges page;
    // Example: log 1 a, 2 b, 3 a with page size 1 gives pending (2,b),(3,a). The first page holds
    // b with moreComing and token "1:2", and the next read gives a with "1:3".
    const std::size_t count = std::min(pending.size(), pageSize_);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& name = pending[i].second;
        const auto record = target.records.find(name);
        // The page shows each record's current state, not its state at that change. A record that
        // is gone at read time is reported as deleted.
        if (record == target.records.end()) {
            page.deletedRecordNames.push_back(name);
        } else {
            page.modified.push_back({name, record->second, 0});
        }
    }
    page.moreComing = count < pending.size();
    // An empty page's token sits at the highest change number given out in any zone, which is
    // never below `after`.
    const std::uint64_t position = count == 0 ? nextChange_ - 1 : pending[count - 1].first;
    page.syncToken = std::to_string(tokenEpoch_) + ":" + std::to_string(position);
    co_return page;
}

asio::awaitable<void> InMemoryCloudDatabase::saveSubscription(CloudQuerySubscription subscription) {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::saveSubscription);
    // The subscription is only checked against the zone. A later save with the same ID replaces
    // it.
    zone(subscription.zoneName);
    subscriptions_.insert_or_assign(subscription.subscriptionID, std::move(subscription));
}

asio::awaitable<CloudAsset> InMemoryCloudDatabase::uploadAsset(std::string zoneName, std::string, std::string,
                                                               std::string, std::string filePath) {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::uploadAsset);
    zone(zoneName);
    // The record type, name and field are ignored. The folder's mode is recorded only when `stat`
    // succeeds and stays 0 otherwise.
    UploadedFile upload{filePath, 0, 0, {}};
    try {
        upload.contents = readWholeFile(filePath, upload.fileMode);
    } catch (const platform::FileError&) {
        throw CloudKitError{CKErrorCode::invalidArguments, "The asset's file cannot be read."};
    }
    struct stat folder {};
    if (::stat(std::filesystem::path(filePath).parent_path().c_str(), &folder) == 0) {
        upload.folderMode = folder.st_mode & 07777;
    }
    // The asset is returned with its receipt and size but no download location; a save that stores
    // it fills that in.
    const std::string receipt = "asset-" + std::to_string(nextAsset_++);
    assets_[receipt] = upload.contents;
    const auto size = static_cast<std::int64_t>(upload.contents.size());
    uploads_.push_back(std::move(upload));
    co_return CloudAsset{receipt, {}, size};
}

asio::awaitable<std::string> InMemoryCloudDatabase::downloadAsset(CloudAsset asset) {
    co_await yieldToOthers();
    std::lock_guard lock{mutex_};
    enter(Operation::downloadAsset);
    // The lookup uses the download location that `storeRecord` set. Unknown contents throw
    // AssetReadError rather than a CloudKitError.
    const auto found = assets_.find(asset.downloadLocation);
    if (found == assets_.end()) {
        throw AssetReadError{"The asset's contents are gone."};
    }
    co_return found->second;
}

asio::awaitable<std::optional<std::string>> InMemoryCloudDatabase::signIn() {
    co_await yieldToOthers();
    // Never signs anyone in; it always answers with no value.
    co_return std::nullopt;
}

asio::awaitable<void> InMemoryCloudDatabase::signOut() {
    co_await yieldToOthers();
    {
        std::lock_guard lock{mutex_};
        accountStatus_ = CloudAccountStatus::noAccount;
    }
    simulateAccountChange();
}

void InMemoryCloudDatabase::setAccountChangeHandler(std::function<void()> handler) {
    std::lock_guard lock{mutex_};
    accountChangeHandler_ = std::move(handler);
}

void InMemoryCloudDatabase::simulateAccountChange() {
    std::function<void()> handler;
    {
        std::lock_guard lock{mutex_};
        handler = accountChangeHandler_;
    }
    if (handler) {
        handler();
    }
}

void InMemoryCloudDatabase::failNext(Operation operation, std::exception_ptr error, std::size_t skipped) {
    std::lock_guard lock{mutex_};
    // The failure's index is the operation's current count plus `skipped`, and it is matched in
    // `enter`.
    injected_.emplace(callCounts_[operation] + skipped, std::make_pair(operation, std::move(error)));
}

std::size_t InMemoryCloudDatabase::callCount(Operation operation) const {
    std::lock_guard lock{mutex_};
    const auto found = callCounts_.find(operation);
    // An operation never called has no entry and counts 0.
    return found == callCounts_.end() ? 0 : found->second;
}

void InMemoryCloudDatabase::setAccountStatus(CloudAccountStatus status) {
    std::lock_guard lock{mutex_};
    accountStatus_ = status;
}

void InMemoryCloudDatabase::setPageSize(std::size_t size) {
    std::lock_guard lock{mutex_};
    // A size of 0 becomes 1, so each page carries at least one change while any remain.
    pageSize_ = std::max<std::size_t>(size, 1);
}

void InMemoryCloudDatabase::expireSyncTokens() {
    std::lock_guard lock{mutex_};
    // Tokens carry the epoch, so every older token now fails with changeTokenExpired. The log
    // stays, and a read without a token sees all of it again.
    ++tokenEpoch_;
}

bool InMemoryCloudDatabase::zoneExists(const std::string& zoneName) const {
    std::lock_guard lock{mutex_};
    return zones_.contains(zoneName);
}

std::optional<CloudRecord> InMemoryCloudDatabase::storedRecord(const std::string& zoneName,
                                                               const std::string& recordName) const {
    std::lock_guard lock{mutex_};
    const auto zone = zones_.find(zoneName);
    if (zone == zones_.end()) {
        return std::nullopt;
    }
    const auto found = zone->second.records.find(recordName);
    return found == zone->second.records.end() ? std::nullopt : std::optional<CloudRecord>(found->second);
}

std::vector<std::string> InMemoryCloudDatabase::recordNames(const std::string& zoneName) const {
    std::lock_guard lock{mutex_};
    std::vector<std::string> names;
    if (const auto zone = zones_.find(zoneName); zone != zones_.end()) {
        for (const auto& [name, record] : zone->second.records) {
            names.push_back(name);
        }
    }
    return names;
}

std::optional<std::string> InMemoryCloudDatabase::assetContents(const std::string& zoneName,
                                                                const std::string& recordName,
                                                                const std::string& fieldName) const {
    // `storedRecord` takes and releases the mutex itself, so it is called before this method locks
    // it.
    const auto record = storedRecord(zoneName, recordName);
    const CloudAsset* asset = record ? record->assetField(fieldName) : nullptr;
    if (asset == nullptr) {
        return std::nullopt;
    }
    std::lock_guard lock{mutex_};
    const auto found = assets_.find(asset->downloadLocation);
    return found == assets_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::optional<CloudQuerySubscription>
InMemoryCloudDatabase::subscription(const std::string& subscriptionID) const {
    std::lock_guard lock{mutex_};
    const auto found = subscriptions_.find(subscriptionID);
    return found == subscriptions_.end() ? std::nullopt
                                         : std::optional<CloudQuerySubscription>(found->second);
}

std::vector<InMemoryCloudDatabase::UploadedFile> InMemoryCloudDatabase::uploadedFiles() const {
    std::lock_guard lock{mutex_};
    // Returns a copy, so the caller reads it without holding the lock.
    return uploads_;
}

} // namespace oriel::transport
