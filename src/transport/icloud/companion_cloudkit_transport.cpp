/*
 * Runs the bridge's end of the CloudKit route over an injected CloudDatabase: it publishes the
 * host snapshot, reads, claims and deletes command records, and posts approval requests and turn
 * notices. Most public methods hop onto one strand through onStrand, so the zone flag, cached
 * snapshot record, change token and account are touched only there, and the OnStrand helpers call
 * one another without hopping again. A reset generation, bumped by resetState and by a failed
 * claim, lets an operation that awaited across an account change drop what it learned. Payload
 * files and the handled-command list are written on a separate file strand.
 */
#include "transport/icloud/companion_cloudkit_transport.hpp"

#include "platform/log_line.hpp"
#include "platform/paths.hpp"
#include "platform/shielded_spawn.hpp"
#include "platform/uuid_text.hpp"
#include "protocol/codec/companion_codec.hpp"
#include "transport/icloud/cloudkit_error.hpp"
#include "transport/icloud/companion_cloudkit_config.hpp"
#include "transport/icloud/payload_decoding_error.hpp"
#include "transport/icloud/record_schema.hpp"
#include "transport/icloud/webservices/cloudkit_web_services_database.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::transport {
namespace {

namespace asio = boost::asio;
namespace config = CompanionCloudKitConfig;
namespace schema = cloudkit_schema;

// One command fetch reads at most this many pages; the next call reads on from the stored token.
constexpr int maxCommandPages = 5;

// Names passed to the database as std::string, made once: GCC 12 destroys twice a temporary converted
// in a co_await expression when the frame is destroyed while suspended.
const std::string& zoneName() {
    // Built on the first call and kept for the process, so every co_await receives a reference to
    // a string that stays alive.
    static const std::string name{config::zoneName};
    return name;
}

const std::string& snapshotRecordName() {
    static const std::string name{config::snapshotRecordName};
    return name;
}

const std::string& payloadAssetKey() {
    static const std::string name{schema::key::payloadAsset};
    return name;
}

// The snapshot record or its zone is not there (yet): no snapshot, rather than a failure.
bool isMissingRecord(const std::exception_ptr& error) {
    const auto cloudKitError = asCloudKitError(error);
    if (!cloudKitError) {
        return false;
    }
    const auto missing = [](int code) {
        return code == CKErrorCode::unknownItem || code == CKErrorCode::zoneNotFound;
    };
    if (missing(cloudKitError->code())) {
        return true;
    }
    // A partial failure counts as missing only when the service named the failed items and each of
    // them failed with unknownItem or zoneNotFound. For example, {snapshot: 11} counts as missing,
    // but {snapshot: 11, other: 14} does not.
    if (cloudKitError->code() != CKErrorCode::partialFailure || !cloudKitError->partialErrorsByItem()) {
        return false;
    }
    const auto& items = *cloudKitError->partialErrorsByItem();
    // An empty item map passes all_of, so it also counts as missing.
    return std::all_of(items.begin(), items.end(), [&](const auto& item) { return missing(item.second); });
}

// Why the file of a command can never be had (gone, refused, too large); nothing for a passing failure.
std::optional<std::string> unavailableAsset(const std::exception_ptr& error) {
    // Only an AssetReadError carries a lasting reason. A CloudKit error or any other exception
    // reads as passing, so the caller rethrows it.
    try {
        std::rethrow_exception(error);
    } catch (const AssetReadError& failure) {
        return std::string{failure.what()};
    } catch (...) {
        return std::nullopt;
    }
}

// How many skipped records stay known, so that each is told once.
constexpr std::size_t toldSkipsWindow = 1000;

} // namespace

// File writes get their own strand, on options.fileWork when it is given and otherwise on the same
// executor. Payload and list writes are therefore serialized among themselves, apart from strand_.
CompanionCloudKitTransport::CompanionCloudKitTransport(const asio::any_io_executor& executor,
                                                       std::shared_ptr<CloudDatabase> database,
                                                       Options options)
    : strand_(asio::make_strand(executor))
    , database_(std::move(database))
    , options_(std::move(options))
    , fileWrites_(asio::make_strand(options_.fileWork ? options_.fileWork : executor))
    , payloads_(options_.payloadFolder)
    , handled_(options_.handledCommandsFile) {}

std::shared_ptr<CompanionCloudKitTransport>
CompanionCloudKitTransport::shared(const asio::any_io_executor& executor,
                                   const asio::any_io_executor& fileWork) {
    // Never destroyed: it lives until the process ends, and its strand must not outlive its io_context
    // at exit.
    static const auto* const instance = [&] {
        Options options;
        options.handledCommandsFile = platform::supportDirectory() + "/cloudkit-handled-commands.json";
        options.fileWork = fileWork;
        // As a function-local static, the instance is fixed by the executor and fileWork of the
        // first call; the arguments of later calls are ignored.
        return new std::shared_ptr<CompanionCloudKitTransport>(std::make_shared<CompanionCloudKitTransport>(
            executor,
            std::make_shared<CloudKitWebServicesDatabase>(executor, CloudKitSettings::current(), fileWork),
            std::move(options)));
    }();
    return *instance;
}

// Runs an operation on the strand. The caller's cancellation does not reach it: a started operation
// always runs to its own end.
template <class Operation>
auto CompanionCloudKitTransport::onStrand(Operation operation) {
    return platform::spawnShielded(strand_, std::move(operation));
}

asio::awaitable<bool> CompanionCloudKitTransport::zoneReady() {
    // Reads the flag on the strand, so the read never races with a strand operation that writes
    // it.
    return onStrand([self = shared_from_this()]() -> asio::awaitable<bool> { co_return self->zoneReady_; });
}

asio::awaitable<std::optional<CloudRecord>> CompanionCloudKitTransport::cachedSnapshotRecord() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::optional<CloudRecord>> {
        co_return self->cachedSnapshotRecord_;
    });
}

asio::awaitable<std::optional<std::string>> CompanionCloudKitTransport::commandChangeToken() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::optional<std::string>> {
        co_return self->commandChangeToken_;
    });
}

void CompanionCloudKitTransport::resetState() {
    // Dispatched rather than awaited, so it may only be queued when the caller is off the strand.
    // The generation is bumped first, so any operation suspended across this reset discards what
    // its pending answer would have cached.
    asio::dispatch(strand_, [self = shared_from_this()] {
        ++self->resetGeneration_;
        self->zoneReady_ = false;
        self->cachedSnapshotRecord_.reset();
        self->commandChangeToken_.reset();
        self->account_.reset();
    });
}

asio::awaitable<HandledCommands::Keeping> CompanionCloudKitTransport::takeCommandList() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<HandledCommands::Keeping> {
        // The lock is retaken before the keeping state is read, so the state returned reflects
        // that attempt.
        self->handled_.retakeLock();
        co_return self->handled_.keeping();
    });
}

asio::awaitable<CloudKitSyncStatus> CompanionCloudKitTransport::accountStatus() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<CloudKitSyncStatus> {
        // Taken before the await. If a reset happens while the request is pending, account_ is
        // left untouched, though the status is still returned.
        const auto generation = self->resetGeneration_;
        try {
            const CloudAccount account = co_await self->database_->accountStatus();
            switch (account.status) {
            case CloudAccountStatus::available:
                if (generation == self->resetGeneration_) {
                    self->account_ = account.userRecordName;
                }
                co_return CloudKitSyncStatus::active;
            case CloudAccountStatus::noAccount:
                co_return CloudKitSyncStatus::noAccount;
            // Every account status other than available and noAccount maps to unavailable.
            default:
                co_return CloudKitSyncStatus::unavailable;
            }
        } catch (...) {
            // Any failure, CloudKit or not, becomes the error status instead of propagating.
            co_return CloudKitSyncStatus::error;
        }
    });
}

asio::awaitable<void> CompanionCloudKitTransport::ensureZone() {
    return onStrand([self = shared_from_this()] { return self->ensureZoneOnStrand(); });
}

asio::awaitable<void> CompanionCloudKitTransport::ensureZoneOnStrand() {
    // The zone is saved once per generation. Later calls return at once until a reset or a zone
    // error clears the flag.
    if (zoneReady_) {
        co_return;
    }
    const auto generation = resetGeneration_;
    co_await database_->saveZone(zoneName());
    // A reset during the save leaves the flag false, so the next call saves the zone again for the
    // new account.
    if (generation == resetGeneration_) {
        zoneReady_ = true;
    }
}

asio::awaitable<std::string> CompanionCloudKitTransport::currentAccount() {
    // The cached user id is returned without a request; otherwise the account status is asked for.
    if (account_) {
        co_return *account_;
    }
    const auto generation = resetGeneration_;
    const CloudAccount account = co_await database_->accountStatus();
    // A reset during the request is treated as not signed in, so a user id fetched for a former
    // account is never cached or returned.
    if (account.status != CloudAccountStatus::available || generation != resetGeneration_) {
        throw CloudKitError{CKErrorCode::notAuthenticated, "no signed-in iCloud account"};
    }
    account_ = account.userRecordName;
    co_return *account_;
}

void CompanionCloudKitTransport::invalidateCaches(const std::exception_ptr& error) {
    // Only CloudKit errors clear anything. A lost sign-in or a missing or deleted zone drops the
    // zone flag, the cached snapshot record and the change token, while an expired token drops
    // just the token. The account id is kept in every case.
    const auto cloudKitError = asCloudKitError(error);
    if (!cloudKitError) {
        return;
    }
    switch (cloudKitError->code()) {
    case CKErrorCode::notAuthenticated:
    case CKErrorCode::zoneNotFound:
    case CKErrorCode::userDeletedZone:
        zoneReady_ = false;
        cachedSnapshotRecord_.reset();
        commandChangeToken_.reset();
        break;
    case CKErrorCode::changeTokenExpired:
        commandChangeToken_.reset();
        break;
    default:
        break;
    }
}

// Snapshot.

asio::awaitable<void> CompanionCloudKitTransport::publishSnapshot(CloudKitBridgeSnapshot snapshot) {
    return onStrand([self = shared_from_this(), snapshot = std::move(snapshot)]() mutable {
        return self->publishSnapshotOnStrand(std::move(snapshot));
    });
}

asio::awaitable<CloudRecord> CompanionCloudKitTransport::snapshotRecordToSave(bool mayUseCache) {
    // The cache is used only on the first attempt; a retry always fetches the server's current
    // version.
    if (mayUseCache && cachedSnapshotRecord_) {
        co_return *cachedSnapshotRecord_;
    }
    try {
        // Any fetch failure falls through to a fresh record, not only a missing one.
        co_return co_await database_->fetchRecord(zoneName(), snapshotRecordName());
    } catch (...) {
        // Missing or unreadable: a new record, whose save fails if one exists after all.
    }
    co_return CloudRecord{std::string{config::snapshotRecordType}, std::string{config::snapshotRecordName}};
}

asio::awaitable<void> CompanionCloudKitTransport::publishSnapshotOnStrand(CloudKitBridgeSnapshot snapshot) {
    // Taken before any await, so a reset anywhere below keeps the saved record out of the cache.
    const auto generation = resetGeneration_;
    co_await ensureZoneOnStrand();
    // Written once before the loop, so both attempts upload the same file, which the shared
    // pointer keeps until the coroutine ends.
    const auto file = co_await writePayload(schema::snapshotFilePrefix, snapshot.encode());
    // At most two passes. Attempt 0 may go round once more on a conflict or a missing record, and
    // attempt 1 rethrows whatever fails.
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            CloudRecord record = co_await snapshotRecordToSave(attempt == 0);
            record.set(schema::key::hostName, snapshot.host.hostName);
            record.set(schema::key::updatedAt, snapshot.updatedAt);
            CloudAsset asset = co_await database_->uploadAsset(
                zoneName(), record.recordType(), record.recordName(), payloadAssetKey(), file->path());
            record.set(schema::key::payloadAsset, std::move(asset));
            // The record the service returns becomes the cache, so the next publish starts from
            // the server's version of it.
            CloudRecord saved = co_await database_->saveRecord(zoneName(), std::move(record));
            if (generation == resetGeneration_) {
                cachedSnapshotRecord_ = std::move(saved);
            }
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Another writer changed or deleted the record: one more try from its current version, or
        // from a new record when it is gone.
        if (attempt == 0 && (isCloudKitError(failure, CKErrorCode::serverRecordChanged) ||
                             isCloudKitError(failure, CKErrorCode::unknownItem))) {
            // Clearing the cache here means a failed retry leaves no stale record behind.
            cachedSnapshotRecord_.reset();
            continue;
        }
        // Clears the caches according to the error before it propagates.
        invalidateCaches(failure);
        std::rethrow_exception(failure);
    }
}

asio::awaitable<std::optional<CloudKitBridgeSnapshot>> CompanionCloudKitTransport::fetchSnapshot() {
    return onStrand([self = shared_from_this()] { return self->fetchSnapshotOnStrand(); });
}

asio::awaitable<std::optional<CloudKitBridgeSnapshot>> CompanionCloudKitTransport::fetchSnapshotOnStrand() {
    co_await ensureZoneOnStrand();
    std::exception_ptr failure;
    try {
        const CloudRecord record = co_await database_->fetchRecord(zoneName(), snapshotRecordName());
        std::string json;
        const CloudAsset* asset = record.assetField(schema::key::payloadAsset);
        // The asset is preferred when it has a download location. A record without one falls back
        // to inline JSON, and a record with neither reads as no snapshot.
        if (asset != nullptr && !asset->downloadLocation.empty()) {
            json = co_await database_->downloadAsset(*asset);
        } else if (const std::string* text = record.stringField(schema::key::payloadJSON)) {
            json = *text;
        } else {
            co_return std::nullopt;
        }
        auto decoded = CloudKitBridgeSnapshot::decode(json);
        if (!decoded) {
            // A payload that does not decode is thrown, so it surfaces as a failure rather than
            // reading as no snapshot.
            throw PayloadDecodingError{decoded.error()};
        }
        co_return std::move(decoded).value();
    } catch (...) {
        failure = std::current_exception();
    }
    // A missing record or zone yields nothing. Every other failure, the decoding error included,
    // is rethrown, and unlike publishing, no cache is invalidated here.
    if (isMissingRecord(failure)) {
        co_return std::nullopt;
    }
    std::rethrow_exception(failure);
}

// Commands.

asio::awaitable<void> CompanionCloudKitTransport::sendCommand(protocol::ClientMessage message) {
    return onStrand([self = shared_from_this(), message = std::move(message)]() mutable {
        return self->sendCommandOnStrand(std::move(message));
    });
}

asio::awaitable<void> CompanionCloudKitTransport::sendCommandOnStrand(protocol::ClientMessage message) {
    co_await ensureZoneOnStrand();
    std::string json = protocol::CompanionCodec::makeEncoder().encode(message);
    CloudRecord record{std::string{config::commandRecordType},
                       std::string{schema::commandRecordPrefix} + platform::newUuid()};
    record.set(schema::key::createdAt, platform::now());
    record.set(schema::key::status, std::string{schema::pendingStatus});
    // Small JSON travels inline in payloadJSON. Larger JSON is written to a file and uploaded as
    // the record's asset, and the record is saved only after the upload succeeds.
    if (schema::commandFitsInRecord(json)) {
        record.set(schema::key::payloadJSON, std::move(json));
        co_await database_->saveRecord(zoneName(), std::move(record));
        co_return;
    }
    const auto file = co_await writePayload(schema::commandFilePrefix, std::move(json));
    CloudAsset asset = co_await database_->uploadAsset(zoneName(), record.recordType(), record.recordName(),
                                                       payloadAssetKey(), file->path());
    record.set(schema::key::payloadAsset, std::move(asset));
    co_await database_->saveRecord(zoneName(), std::move(record));
}

asio::awaitable<std::vector<CloudKitQueuedCommand>> CompanionCloudKitTransport::fetchPendingCommands() {
    return onStrand([self = shared_from_this()] { return self->fetchPendingCommandsOnStrand(); });
}

asio::awaitable<std::optional<CloudKitQueuedCommand>>
CompanionCloudKitTransport::readCommand(const CloudRecord& record, const std::string& account) {
    // Records of any other type in the zone, such as the snapshot or the approval records, yield
    // nothing and are not logged.
    if (record.recordType() != config::commandRecordType) {
        co_return std::nullopt;
    }
    std::string payload;
    // When a record holds both, the inline JSON wins over the asset.
    if (const std::string* text = record.stringField(schema::key::payloadJSON)) {
        payload = *text;
    } else if (const CloudAsset* asset = record.assetField(schema::key::payloadAsset);
               asset != nullptr && !asset->downloadLocation.empty()) {
        std::exception_ptr failure;
        try {
            payload = co_await database_->downloadAsset(*asset);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const auto why = unavailableAsset(failure);
            // Skipping a command over a passing failure would run it out of order, or never.
            if (!why) {
                std::rethrow_exception(failure);
            }
            tellSkipped(record, "its file cannot be had (" + *why + ")");
            co_return std::nullopt;
        }
    } else {
        tellSkipped(record, "it holds no payload");
        co_return std::nullopt;
    }
    auto message = schema::decodeCommand(payload);
    if (!message) {
        tellSkipped(record, "its payload is not a command");
        co_return std::nullopt;
    }
    // commandTime falls back to now when the record gives no time; this time is what orders the
    // commands of a fetch.
    co_return CloudKitQueuedCommand{record.recordName(), std::move(*message),
                                    schema::commandTime(record, platform::now()), account};
}

void CompanionCloudKitTransport::tellSkipped(const CloudRecord& record, std::string_view why) {
    // A name already told returns at once. toldSkips_ and toldSkipOrder_ form a first-in first-out
    // window of 1000 names, so after 1000 newer skips the oldest name can be logged again.
    if (!toldSkips_.insert(record.recordName()).second) {
        return;
    }
    toldSkipOrder_.push_back(record.recordName());
    if (toldSkipOrder_.size() > toldSkipsWindow) {
        toldSkips_.erase(toldSkipOrder_.front());
        toldSkipOrder_.pop_front();
    }
    platform::logError() << "[CompanionCloudKitTransport] skipping the command record " << record.recordName()
                         << ": " << why;
}

asio::awaitable<std::vector<CloudKitQueuedCommand>>
CompanionCloudKitTransport::fetchPendingCommandsOnStrand() {
    const auto generation = resetGeneration_;
    co_await ensureZoneOnStrand();
    const std::string account = co_await currentAccount();
    // Names left waiting from an earlier deletion are retried first, with no new names, before any
    // new command is read.
    if (!handled_.awaitingDeletion(account).empty()) {
        std::vector<std::string> nothingNew;
        co_await deleteCommandRecordsOnStrand(std::move(nothingNew));
    }
    // The fetch works on a local copy; the stored token moves only at the end.
    std::optional<std::string> token = commandChangeToken_;
    std::vector<CloudKitQueuedCommand> commands;
    int pages = 0;
    for (;;) {
        CloudZoneChanges page;
        std::exception_ptr failure;
        try {
            page = co_await database_->fetchZoneChanges(zoneName(), token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // On an expired token, the stored token is dropped, and if no page has been read yet
            // the fetch restarts once from the zone's beginning. An expiry on a later page, or a
            // second expiry after the restart, is rethrown.
            if (isCloudKitError(failure, CKErrorCode::changeTokenExpired)) {
                commandChangeToken_.reset();
                if (pages == 0) {
                    // Once per call, from the beginning of the zone; the restart counts as a page.
                    pages = 1;
                    token.reset();
                    continue;
                }
            } else {
                // Other failures clear the caches according to their code and are rethrown, and
                // the commands read so far are dropped with the local token.
                invalidateCaches(failure);
            }
            std::rethrow_exception(failure);
        }
        for (const auto& result : page.modified) {
            if (!result.record) {
                continue;
            }
            // readCommand may rethrow a passing asset failure, which aborts the whole fetch
            // without moving the token.
            if (auto command = co_await readCommand(*result.record, account)) {
                commands.push_back(std::move(*command));
            }
        }
        token = std::move(page.syncToken);
        ++pages;
        // Stops when the service has nothing more or after five pages, and the next call resumes
        // from the stored token. Since the restart counts as a page, a call that restarted reads
        // at most four more.
        if (!page.moreComing || pages >= maxCommandPages) {
            break;
        }
    }
    // The account changed meanwhile: these pages may be another account's. The reset dropped the token,
    // so the next fetch reads them again, as the account they belong to.
    if (generation != resetGeneration_) {
        co_return std::vector<CloudKitQueuedCommand>{};
    }
    // Only a call that hands its commands back moves the token, so a failure on a later page loses
    // nothing read on an earlier one.
    commandChangeToken_ = std::move(token);
    // Commands already claimed for this account are dropped. The rest are sorted oldest first, and
    // commands with equal times keep the order they were fetched in.
    std::erase_if(commands, [&](const CloudKitQueuedCommand& command) {
        return handled_.contains(account, command.recordName());
    });
    std::stable_sort(commands.begin(), commands.end(),
                     [](const auto& a, const auto& b) { return a.createdAt() < b.createdAt(); });
    co_return commands;
}

asio::awaitable<bool> CompanionCloudKitTransport::claimCommand(std::string account, std::string recordName) {
    return onStrand([self = shared_from_this(), account = std::move(account),
                     recordName = std::move(recordName)]() -> asio::awaitable<bool> {
        // Refused outright when the handled list says this copy may not hand commands over.
        if (!self->handled_.mayHandOver()) {
            throw std::runtime_error("another copy of the bridge hands the cloud's commands over");
        }
        // A claim the list refuses returns false, and nothing is written.
        if (!self->handled_.claim(account, recordName)) {
            co_return false;
        }
        // Kept before it is handed over: a crash right after must not run it twice.
        if (!co_await self->keepHandledCommands()) {
            // Undoes the claim in memory, then drops the token and bumps the generation, so the
            // command is not left marked as handled in memory after its write failed.
            self->handled_.withdraw(account, recordName);
            // This command and those after it come back with the next fetch, from the zone's beginning;
            // a fetch under way, which may have read past them, keeps nothing.
            self->commandChangeToken_.reset();
            ++self->resetGeneration_;
            throw std::runtime_error("the list of handled commands cannot be written");
        }
        co_return true;
    });
}

asio::awaitable<std::shared_ptr<const PayloadFile>>
CompanionCloudKitTransport::writePayload(std::string_view prefix, std::string contents) {
    // The write runs on fileWrites_ and its result is awaited here. The file is shared as const,
    // so callers only read its path.
    auto writing =
        platform::runBlocking(fileWrites_, [self = shared_from_this(), prefix = std::string(prefix),
                                            contents = std::move(contents)] {
            return std::make_shared<const PayloadFile>(self->payloads_.write(prefix, contents));
        });
    co_return co_await std::move(writing);
}

asio::awaitable<bool> CompanionCloudKitTransport::keepHandledCommands() {
    // Returns true without writing when the list is not kept on disk. Otherwise the text is taken
    // on the strand, written on the file strand, and the result tells whether the write succeeded.
    if (!handled_.isKept()) {
        co_return true;
    }
    auto writing =
        platform::runBlocking(fileWrites_, [self = shared_from_this(), text = handled_.listText()] {
            return self->handled_.writeList(text);
        });
    co_return co_await std::move(writing);
}

asio::awaitable<void> CompanionCloudKitTransport::deleteCommandRecords(std::vector<std::string> recordNames) {
    return onStrand([self = shared_from_this(), recordNames = std::move(recordNames)]() mutable {
        return self->deleteCommandRecordsOnStrand(std::move(recordNames));
    });
}

asio::awaitable<void>
CompanionCloudKitTransport::deleteCommandRecordsOnStrand(std::vector<std::string> recordNames) {
    // Another copy of the bridge may not have handed these commands over yet.
    if (!handled_.mayHandOver()) {
        co_return;
    }
    const auto generation = resetGeneration_;
    std::string account;
    std::exception_ptr failure;
    try {
        account = co_await currentAccount();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_return; // without a signed-in user, nothing can be deleted: the names wait
    }
    // New names join this account's waiting list, and the list is persisted only when it changed,
    // before the request goes out.
    if (handled_.awaitDeletion(account, recordNames)) {
        co_await keepHandledCommands();
    }
    // Only this account's names: another account's records are not in this zone, and a "not found"
    // here would settle them for good.
    const std::vector<std::string> batch = handled_.awaitingDeletion(account);
    if (batch.empty()) {
        co_return;
    }
    try {
        // A single request deletes the whole waiting batch.
        co_await database_->deleteRecords(zoneName(), batch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (generation != resetGeneration_) {
        co_return; // the answer may be another account's
    }
    const auto cloudKitError = asCloudKitError(failure);
    // Item errors are used only from a partial failure that names its items.
    const auto* itemErrors = cloudKitError && cloudKitError->code() == CKErrorCode::partialFailure &&
                                     cloudKitError->partialErrorsByItem()
                                 ? &*cloudKitError->partialErrorsByItem()
                                 : nullptr;
    if (failure && itemErrors == nullptr) {
        co_return; // nothing is known of any of them: all are tried again
    }
    std::vector<std::string> deleted;
    for (const auto& name : batch) {
        // With no failure at all, every name in the batch counts as deleted.
        if (itemErrors == nullptr) {
            deleted.push_back(name);
            continue;
        }
        // A record that is not there any more is as good as deleted.
        const auto item = itemErrors->find(name);
        // For example, with batch {a, b, c} and item errors {b: 11, c: 10}, a (absent from the
        // map) and b (unknown) are confirmed, while c stays waiting for a later call.
        if (item == itemErrors->end() || item->second == CKErrorCode::unknownItem) {
            deleted.push_back(name);
        }
    }
    if (handled_.confirmDeleted(account, deleted)) {
        co_await keepHandledCommands();
    }
}

// Approval and notice records.

asio::awaitable<void> CompanionCloudKitTransport::ensureApprovalSubscription(std::string suffix) {
    // The zone is ensured first, since the subscription lives in it. The subscription's id is
    // derived from suffix by approvalSubscription.
    return onStrand([self = shared_from_this(), suffix = std::move(suffix)]() -> asio::awaitable<void> {
        co_await self->ensureZoneOnStrand();
        CloudQuerySubscription subscription = schema::approvalSubscription(suffix);
        co_await self->database_->saveSubscription(std::move(subscription));
    });
}

asio::awaitable<void> CompanionCloudKitTransport::publishApprovalRequest(
    std::string requestId, std::string sessionId, std::string toolName, std::string title,
    std::string summary, std::string allowOptionId, std::string denyOptionId) {
    // The record is built on the caller's side, before the hop, and then moved into the strand
    // operation.
    CloudRecord record =
        schema::approvalRecord(requestId, sessionId, toolName, title, summary, allowOptionId, denyOptionId);
    return onStrand(
        [self = shared_from_this(), record = std::move(record)]() mutable -> asio::awaitable<void> {
            co_await self->ensureZoneOnStrand();
            co_await self->database_->saveRecord(zoneName(), std::move(record));
        });
}

asio::awaitable<void> CompanionCloudKitTransport::deleteRecordNamed(std::string recordName) {
    return onStrand([self = shared_from_this(), recordName = std::move(recordName)]() mutable {
        return self->deleteRecordNamedOnStrand(std::move(recordName));
    });
}

asio::awaitable<void> CompanionCloudKitTransport::deleteRecordNamedOnStrand(std::string recordName) {
    try {
        co_await database_->deleteRecord(zoneName(), std::move(recordName));
    } catch (...) {
        // Already gone, or the next cleanup will not find it either: nothing to report.
    }
}

asio::awaitable<void> CompanionCloudKitTransport::publishTurnNotification(std::string sessionId,
                                                                          std::string sessionTitle,
                                                                          std::string text, bool isError) {
    return onStrand([self = shared_from_this(), sessionId = std::move(sessionId),
                     sessionTitle = std::move(sessionTitle), text = std::move(text), isError]() mutable {
        return self->publishTurnNotificationOnStrand(std::move(sessionId), std::move(sessionTitle),
                                                     std::move(text), isError);
    });
}

asio::awaitable<void> CompanionCloudKitTransport::publishTurnNotificationOnStrand(std::string sessionId,
                                                                                  std::string sessionTitle,
                                                                                  std::string text,
                                                                                  bool isError) {
    co_await ensureZoneOnStrand();
    // Each notice gets a fresh UUID name, so it can be deleted on its own later.
    std::string recordName = std::string{schema::noticeRecordPrefix} + platform::newUuid();
    CloudRecord record =
        schema::noticeRecord(recordName, sessionId, schema::noticeTitle(sessionTitle, isError),
                             schema::noticeSummary(text), isError);
    co_await database_->saveRecord(zoneName(), std::move(record));
    // The removal is spawned detached, only after the save succeeds. It holds a weak pointer, so
    // it does not keep the transport alive.
    asio::co_spawn(strand_,
                   removeNoticeLater(weak_from_this(), options_.noticeLifetime, std::move(recordName)),
                   asio::detached);
}

asio::awaitable<void>
CompanionCloudKitTransport::removeNoticeLater(std::weak_ptr<CompanionCloudKitTransport> transport,
                                              std::chrono::steady_clock::duration delay,
                                              std::string recordName) {
    // The timer runs on strand_, where the coroutine was spawned, which is why it may call
    // deleteRecordNamedOnStrand directly.
    asio::steady_timer timer{co_await asio::this_coro::executor, delay};
    // A wait that ends early for any reason still leads to the deletion.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // If the transport is gone by then, the notice record is left in place.
    if (const auto self = transport.lock()) {
        co_await self->deleteRecordNamedOnStrand(std::move(recordName));
    }
}

// Sign-in.

asio::awaitable<std::optional<std::string>> CompanionCloudKitTransport::signIn() {
    // Passes straight through to the database, without the strand and without resetting any cache.
    return database_->signIn();
}

asio::awaitable<void> CompanionCloudKitTransport::signOut() {
    return database_->signOut();
}

void CompanionCloudKitTransport::setAccountChangeHandler(std::function<void()> handler) {
    database_->setAccountChangeHandler([transport = weak_from_this(), handler = std::move(handler)] {
        // At once, on the database's word: an answer for the new user must not reach an operation as
        // the former user's, whenever the engine hears of the change.
        if (const auto self = transport.lock()) {
            // The reset is dispatched, so it may still be queued when the caller's handler runs
            // just below.
            self->resetState();
        }
        if (handler) {
            handler();
        }
    });
}

} // namespace oriel::transport
