#pragma once

#include "protocol/messages/client_message.hpp"
#include "transport/icloud/cloud_database.hpp"
#include "transport/icloud/cloudkit_bridge_snapshot.hpp"
#include "transport/icloud/cloudkit_queued_command.hpp"
#include "transport/icloud/cloudkit_sync_status.hpp"
#include "transport/icloud/handled_commands.hpp"
#include "transport/icloud/payload_folder.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

namespace oriel::transport {

// The only part of the bridge that talks to the cloud: turns the record schema into operations on the
// user's private database and the zone "TidewellV1". A serial actor: its state lives on its own
// strand and every operation runs there; each database call is a point at which another operation may
// run. It reports nothing itself: errors go back to the caller as the database, the file system or
// the decoder raised them (only a list of handled commands that cannot be read, locked or kept, and a
// command record that is skipped, are told on standard error). Owned through a std::shared_ptr.
class CompanionCloudKitTransport : public std::enable_shared_from_this<CompanionCloudKitTransport> {
public:
    struct Options {
        // How long a turn-finished notice stays before it is deleted.
        std::chrono::steady_clock::duration noticeLifetime = std::chrono::seconds(90);
        // Where payload files go; nothing: a private folder of the bridge's own in the temporary folder.
        std::optional<std::string> payloadFolder;
        // Where the names of handed-over commands awaiting deletion are kept across runs, with the lock
        // that one copy of the bridge holds; nothing: in memory only.
        std::optional<std::string> handledCommandsFile;
        // Where the files are written (payloads, the list of handled commands), one after the other: a
        // pool for blocking work, so that a write never holds up the services; nothing: the transport's
        // own executor.
        boost::asio::any_io_executor fileWork;
    };

    CompanionCloudKitTransport(const boost::asio::any_io_executor& executor,
                               std::shared_ptr<CloudDatabase> database, Options options);
    CompanionCloudKitTransport(const boost::asio::any_io_executor& executor,
                               std::shared_ptr<CloudDatabase> database)
        : CompanionCloudKitTransport(executor, std::move(database), Options{}) {}

    // The process's one transport, over CloudKit Web Services with the route's settings, made by the
    // first call (exactly once, whichever threads call at the same time) on that call's executors, and
    // kept until the process ends. Its files are written on `fileWork`.
    static std::shared_ptr<CompanionCloudKitTransport>
    shared(const boost::asio::any_io_executor& executor, const boost::asio::any_io_executor& fileWork = {});

    // The three caches.
    boost::asio::awaitable<bool> zoneReady();
    boost::asio::awaitable<std::optional<CloudRecord>> cachedSnapshotRecord();
    boost::asio::awaitable<std::optional<std::string>> commandChangeToken();

    // Forgets the zone, the cached snapshot record, the change token and the signed-in user, on the
    // strand after what is already queued there (so before an operation asked for afterwards). A call
    // already under way stores nothing of what it learns in these caches, and settles no command: it
    // may concern the previous account.
    void resetState();

    // active, noAccount, unavailable (any other account state), or error when the question fails. An
    // available account's user is the one whose commands are read and settled next.
    boost::asio::awaitable<CloudKitSyncStatus> accountStatus();

    // Whether this process may hand the cloud's commands over: kept in memory only, or in the file whose
    // lock it holds; otherwise another copy of the bridge runs the route, or the lock cannot be had. A
    // lock that another copy held is tried again first: that copy may have ended.
    boost::asio::awaitable<HandledCommands::Keeping> takeCommandList();

    // Creates the zone once; throws the database's error.
    boost::asio::awaitable<void> ensureZone();

    // Writes the snapshot record, with its JSON as an asset; throws.
    boost::asio::awaitable<void> publishSnapshot(CloudKitBridgeSnapshot snapshot);

    // The snapshot the record carries; nothing when there is no record or it carries no payload.
    boost::asio::awaitable<std::optional<CloudKitBridgeSnapshot>> fetchSnapshot();

    // Writes one command record, as the companion does; throws.
    boost::asio::awaitable<void> sendCommand(protocol::ClientMessage message);

    // The commands written since the last successful call, earliest first; throws, also when a
    // command's file cannot be had for a passing reason (the token stays, so that the command and
    // those after it come back in order). A command handed over already, by this process or an
    // earlier one, is not handed back again; a record that holds no command is skipped and told once.
    boost::asio::awaitable<std::vector<CloudKitQueuedCommand>> fetchPendingCommands();

    // Records that this command is about to be handed to the hub, in the file of handled commands
    // before it returns; false when it was handed over already. Throws when it cannot be recorded (the
    // file cannot be written, or another copy of the bridge holds it): the command must not be handed
    // over, and the next fetch reads it again. Every engine of the process asks here, so that two polls
    // reading the same record hand it over once.
    boost::asio::awaitable<bool> claimCommand(std::string account, std::string recordName);

    // Deletes the signed-in account's command records; never fails. Names whose deletion the database
    // did not confirm are kept, across runs too, and deleted again with the next call and at each
    // command fetch in that account. Does nothing in a process that may not hand commands over.
    boost::asio::awaitable<void> deleteCommandRecords(std::vector<std::string> recordNames);

    // Registers the approval subscription "AntigravityUrgentV1." + suffix, as the companion does; throws.
    boost::asio::awaitable<void> ensureApprovalSubscription(std::string suffix);

    // Writes a pending approval-request record named after the request; throws.
    boost::asio::awaitable<void> publishApprovalRequest(std::string requestId, std::string sessionId,
                                                        std::string toolName, std::string title,
                                                        std::string summary, std::string allowOptionId,
                                                        std::string denyOptionId);

    // Deletes a record of the zone by name; never fails.
    boost::asio::awaitable<void> deleteRecordNamed(std::string recordName);

    // Writes a turn-finished notice record and deletes it again after the notice lifetime; throws.
    boost::asio::awaitable<void> publishTurnNotification(std::string sessionId, std::string sessionTitle,
                                                         std::string text, bool isError);

    // The user's sign-in, passed to the database: the address to open in a browser, if it needs one.
    boost::asio::awaitable<std::optional<std::string>> signIn();
    boost::asio::awaitable<void> signOut();
    // Called from any thread when the signed-in user changes: the route's account change. The
    // transport forgets its state first, as `resetState` does.
    void setAccountChangeHandler(std::function<void()> handler);

private:
    template <class Operation>
    auto onStrand(Operation operation);

    void invalidateCaches(const std::exception_ptr& error);
    boost::asio::awaitable<void> ensureZoneOnStrand();
    boost::asio::awaitable<void> publishSnapshotOnStrand(CloudKitBridgeSnapshot snapshot);
    boost::asio::awaitable<CloudRecord> snapshotRecordToSave(bool mayUseCache);
    boost::asio::awaitable<std::optional<CloudKitBridgeSnapshot>> fetchSnapshotOnStrand();
    boost::asio::awaitable<void> sendCommandOnStrand(protocol::ClientMessage message);
    boost::asio::awaitable<std::vector<CloudKitQueuedCommand>> fetchPendingCommandsOnStrand();
    boost::asio::awaitable<std::optional<CloudKitQueuedCommand>> readCommand(const CloudRecord& record,
                                                                             const std::string& account);
    // Tells once that a command record is skipped.
    void tellSkipped(const CloudRecord& record, std::string_view why);
    // The signed-in user: the one the last account check found, else asked now; throws without one.
    boost::asio::awaitable<std::string> currentAccount();
    boost::asio::awaitable<void> deleteCommandRecordsOnStrand(std::vector<std::string> recordNames);
    boost::asio::awaitable<void> deleteRecordNamedOnStrand(std::string recordName);
    boost::asio::awaitable<void> publishTurnNotificationOnStrand(std::string sessionId,
                                                                 std::string sessionTitle, std::string text,
                                                                 bool isError);
    static boost::asio::awaitable<void> removeNoticeLater(std::weak_ptr<CompanionCloudKitTransport> transport,
                                                          std::chrono::steady_clock::duration delay,
                                                          std::string recordName);

    // Writes a payload file where the files are written.
    boost::asio::awaitable<std::shared_ptr<const PayloadFile>> writePayload(std::string_view prefix,
                                                                            std::string contents);
    // Writes the list of handled commands as it is now, after the writes asked for before; false when
    // it cannot be written.
    boost::asio::awaitable<bool> keepHandledCommands();

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<CloudDatabase> database_;
    Options options_;
    // Where the files are written, one after the other.
    boost::asio::strand<boost::asio::any_io_executor> fileWrites_;
    // Used on `fileWrites_` only.
    PayloadFolder payloads_;
    // Counts the resets: a call keeps its results only when no reset came since it began.
    std::uint64_t resetGeneration_ = 0;
    bool zoneReady_ = false;
    std::optional<CloudRecord> cachedSnapshotRecord_;
    std::optional<std::string> commandChangeToken_;
    // Who the signed-in user is, since the last reset.
    std::optional<std::string> account_;
    // Command records handed over, until their deletion is confirmed.
    HandledCommands handled_;
    // Skipped records already told, the latest ones.
    std::set<std::string> toldSkips_;
    std::deque<std::string> toldSkipOrder_;
};

} // namespace oriel::transport
