/*
 * Tests of the transport that carries snapshots, commands, approval requests and turn notices
 * between this host and its companion through an in-memory cloud database. The database counts
 * calls per operation, fails chosen calls through failNext, and exposes stored records, asset
 * contents and the file modes of uploads. Each fixture test builds a transport whose payload files
 * go to a folder under a temporary home, and run() blocks the test thread on io_ to drive each
 * awaitable. Tests check which caches (zone ready, cached snapshot record, command change token)
 * survive each failure or resetState, how zone changes are paged, where text payloads give way to
 * files, and that no payload file is left behind. The HandledCommands tests cover the on-disk list
 * of claimed commands, and the last test covers the shared instance.
 */
#include "command_samples.hpp"
#include "gated_cloud_database.hpp"
#include "platform/file_error.hpp"
#include "protocol/codec/companion_codec.hpp"
#include "protocol/codec_samples.hpp"
#include "support/io_threads.hpp"
#include "support/temporary_home.hpp"
#include "transport/icloud/cloudkit_error.hpp"
#include "transport/icloud/companion_cloudkit_transport.hpp"
#include "transport/icloud/handled_commands.hpp"
#include "transport/icloud/in_memory_cloud_database.hpp"
#include "transport/icloud/payload_decoding_error.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

namespace fs = std::filesystem;
namespace samples = protocol::samples;
using testsupport::eventually;
using Op = InMemoryCloudDatabase::Operation;

using test::codeOf;
using test::encoded;
using test::prompt;
using test::zone;

// Builds a snapshot from the sample pieces with a fixed update time, so two snapshots compare
// equal exactly when their host names match; tests use the name to tell which publish a stored
// record came from.
CloudKitBridgeSnapshot snapshot(const std::string& hostName) {
    CloudKitBridgeSnapshot value{samples::host(),       {samples::workspace()}, {samples::session()},
                                 {samples::artifact()}, std::nullopt,           std::nullopt,
                                 std::nullopt,          samples::preview(),     samples::at(1700000100)};
    value.host.hostName = hostName;
    return value;
}

// A CloudKit error with the given code and a fixed message, handed to failNext to make a chosen
// database call fail.
CloudKitError cloudKitError(int code) {
    return CloudKitError{code, "injected"};
}

// A transport over an in-memory database, its payload files in a folder of the test's home.
class TransportTest : public ::testing::Test {
protected:
    // A file job may still be on its way out once its outcome has been handed back: it is gone before the
    // context it answered to.
    ~TransportTest() override { files_.join(); }

    // Blocks until the awaitable has finished on the io_ threads, giving back its value; the
    // EXPECT_THROW checks below rely on a thrown exception reaching the caller through here.
    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return io_.await(std::move(operation));
    }

    // The options give the notice lifetime and the payload folder, and leave the last two options
    // unset, so this transport keeps its handled-commands list in memory only.
    std::shared_ptr<CompanionCloudKitTransport> makeTransport(std::chrono::milliseconds noticeLifetime) {
        return std::make_shared<CompanionCloudKitTransport>(
            io_.executor(), database_,
            CompanionCloudKitTransport::Options{noticeLifetime, payloadFolder_, std::nullopt, {}});
    }

    // A command record as the companion writes it.
    void putCommand(const std::string& name, const std::optional<std::string>& payloadJSON,
                    std::optional<platform::Timestamp> createdAt = std::nullopt,
                    const std::string& type = "AGYRemoteCommand") {
        // The record type defaults to the command type; passing another type makes a record the
        // transport must skip.
        CloudRecord record{type, name};
        if (payloadJSON) {
            record.set("payloadJSON", *payloadJSON);
        }
        if (createdAt) {
            record.set("createdAt", *createdAt);
        }
        record.set("status", std::string{"pending"});
        // The zone is saved straight into the database before the record, since a record can only
        // be stored in an existing zone.
        run(database_->saveZone(zone));
        run(database_->saveRecord(zone, std::move(record)));
    }

    // Like putCommand but the payload travels as an asset; an optional text payload as well lets a
    // test see which of the two is read. No status or createdAt is set here.
    void putAssetCommand(const std::string& name, const std::string& payload,
                         const std::optional<std::string>& payloadJSON = std::nullopt) {
        run(database_->saveZone(zone));
        // The source file lives in the test's home, outside the payload folder, so payloadFiles()
        // does not see it.
        const std::string file = (home_.path() / (name + ".json")).string();
        testsupport::writeFile(file, payload);
        CloudRecord record{"AGYRemoteCommand", name};
        record.set("payloadAsset",
                   run(database_->uploadAsset(zone, "AGYRemoteCommand", name, "payloadAsset", file)));
        if (payloadJSON) {
            record.set("payloadJSON", *payloadJSON);
        }
        run(database_->saveRecord(zone, std::move(record)));
    }

    // The record names of one fetch, in the order the transport returns them.
    std::vector<std::string> fetchNames() {
        std::vector<std::string> names;
        for (const auto& command : run(transport_->fetchPendingCommands())) {
            names.push_back(command.recordName());
        }
        return names;
    }

    // An absent folder counts as empty, so tests can check that nothing was left without first
    // creating the folder.
    std::vector<std::string> payloadFiles() {
        std::vector<std::string> files;
        if (fs::exists(payloadFolder_)) {
            for (const auto& entry : fs::directory_iterator(payloadFolder_)) {
                files.push_back(entry.path().filename().string());
            }
        }
        return files;
    }

    // Declared first so it is destroyed last, after the transport, the database and both thread
    // pools that may still touch files under it.
    testsupport::TemporaryHome home_{fs::temp_directory_path() / "oriel-ck-transport-"};
    // Where a transport on a file writes it, as the application's blocking pool; it outlives them.
    boost::asio::thread_pool files_{1};
    // The threads that run every awaitable handed to run() and every transport built here.
    testsupport::IoThreads io_;
    // Depends on home_ being built first, which its place in the declaration order ensures.
    std::string payloadFolder_ = (home_.path() / "payloads").string();
    std::shared_ptr<InMemoryCloudDatabase> database_ = std::make_shared<InMemoryCloudDatabase>();
    // Built last, since makeTransport reads io_, database_ and payloadFolder_; tests that need
    // another notice lifetime replace it.
    std::shared_ptr<CompanionCloudKitTransport> transport_ = makeTransport(std::chrono::seconds(90));
};

TEST_F(TransportTest, AccountStatusMapsTheAccountAndAFailedQuery) {
    // Only an available account counts as active; each account state that is neither available nor
    // noAccount maps to unavailable.
    const std::pair<CloudAccountStatus, CloudKitSyncStatus> cases[] = {
        {CloudAccountStatus::available, CloudKitSyncStatus::active},
        {CloudAccountStatus::noAccount, CloudKitSyncStatus::noAccount},
        {CloudAccountStatus::couldNotDetermine, CloudKitSyncStatus::unavailable},
        {CloudAccountStatus::restricted, CloudKitSyncStatus::unavailable},
        {CloudAccountStatus::temporarilyUnavailable, CloudKitSyncStatus::unavailable},
    };
    for (const auto& [account, status] : cases) {
        database_->setAccountStatus(account);
        EXPECT_EQ(run(transport_->accountStatus()), status);
    }
    // A failed query is reported as the error status rather than thrown.
    database_->failNext(Op::accountStatus, cloudKitError(CKErrorCode::networkFailure));
    EXPECT_EQ(run(transport_->accountStatus()), CloudKitSyncStatus::error);
}

// Only a successful zone save is cached: the failed save leaves zoneReady false, and the two later
// calls save once more, giving a count of 2; after resetState a third save is needed.
TEST_F(TransportTest, EnsureZoneSavesTheZoneOnceUntilReset) {
    database_->failNext(Op::saveZone, cloudKitError(CKErrorCode::networkFailure));
    EXPECT_THROW(run(transport_->ensureZone()), CloudKitError);
    EXPECT_FALSE(run(transport_->zoneReady()));

    run(transport_->ensureZone());
    run(transport_->ensureZone());
    EXPECT_EQ(database_->callCount(Op::saveZone), 2u);
    EXPECT_TRUE(run(transport_->zoneReady()));

    transport_->resetState();
    run(transport_->ensureZone());
    EXPECT_EQ(database_->callCount(Op::saveZone), 3u);
    EXPECT_TRUE(database_->zoneExists(zone));
}

// The first publish fetches the record once to find out whether it exists, then creates it; later
// publishes save the cached record without another fetch.
TEST_F(TransportTest, FirstSnapshotCreatesTheRecordAndLaterOnesSaveTheCachedOne) {
    run(transport_->publishSnapshot(snapshot("first")));
    const auto stored = database_->storedRecord(zone, "HostSnapshotV1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->recordType(), "AGYSnapshot");
    EXPECT_EQ(*stored->stringField("hostName"), "first");
    EXPECT_EQ(*stored->dateField("updatedAt"), samples::at(1700000100));
    // The encoded snapshot goes up as the payload asset, read back here byte for byte.
    EXPECT_EQ(database_->assetContents(zone, "HostSnapshotV1", "payloadAsset"), snapshot("first").encode());
    EXPECT_EQ(database_->callCount(Op::fetchRecord), 1u);
    // The cache holds the record as the save returned it, so its change tag matches the stored
    // one.
    EXPECT_EQ(run(transport_->cachedSnapshotRecord())->changeTag(), stored->changeTag());

    run(transport_->publishSnapshot(snapshot("second")));
    EXPECT_EQ(database_->callCount(Op::fetchRecord), 1u);
    EXPECT_EQ(*database_->storedRecord(zone, "HostSnapshotV1")->stringField("hostName"), "second");
    EXPECT_EQ(run(transport_->fetchSnapshot()), snapshot("second"));

    // Each payload went through a private file that is gone once the save ended.
    const auto uploads = database_->uploadedFiles();
    ASSERT_EQ(uploads.size(), 2u);
    for (const auto& upload : uploads) {
        const std::string name = fs::path(upload.path).filename().string();
        EXPECT_TRUE(name.starts_with("oriel-ck-snapshot-") && name.ends_with(".json")) << name;
        // The prefix is 18 characters and ".json" is 5, so each name is 18 + 36 + 5 = 59
        // characters long.
        EXPECT_EQ(name.size(), std::string("oriel-ck-snapshot-").size() + 36 + 5);
        // The file is readable and writable by its owner alone, inside a folder only its owner can
        // enter.
        EXPECT_EQ(upload.fileMode, 0600);
        EXPECT_EQ(upload.folderMode, 0700);
    }
    // Both payload files were removed once their saves ended.
    EXPECT_EQ(payloadFiles(), std::vector<std::string>{});
}

// The outside save makes the cached record's tag stale, so the next save conflicts; the transport
// fetches the fresh record once (the second fetchRecord call) and applies its own fields to it,
// keeping the key the other writer added.
TEST_F(TransportTest, SnapshotChangedByAnotherWriterCostsOneFetchAndKeepsItsOtherKeys) {
    run(transport_->publishSnapshot(snapshot("first")));
    // The companion side adds the payload as text: the cached record's change tag is now stale.
    CloudRecord changed = *database_->storedRecord(zone, "HostSnapshotV1");
    changed.set("payloadJSON", std::string{"{}"});
    run(database_->saveRecord(zone, changed));

    run(transport_->publishSnapshot(snapshot("second")));
    EXPECT_EQ(database_->callCount(Op::fetchRecord), 2u);
    const auto stored = database_->storedRecord(zone, "HostSnapshotV1");
    EXPECT_EQ(*stored->stringField("hostName"), "second");
    EXPECT_EQ(*stored->stringField("payloadJSON"), "{}");
    // A snapshot record with both keys is read from its asset.
    EXPECT_EQ(run(transport_->fetchSnapshot()), snapshot("second"));

    // Two failures are queued, one for the next save and one for the save after it, so the retry
    // that follows the first conflict conflicts too.
    database_->failNext(Op::saveRecord, cloudKitError(CKErrorCode::serverRecordChanged));
    database_->failNext(Op::saveRecord, cloudKitError(CKErrorCode::serverRecordChanged), 1);
    // A second conflict must be passed on.
    EXPECT_EQ(codeOf([&] { run(transport_->publishSnapshot(snapshot("third"))); }),
              CKErrorCode::serverRecordChanged);
    // After a conflict is passed on, the cached record is dropped so the next publish fetches
    // afresh, while the zone stays ready.
    EXPECT_FALSE(run(transport_->cachedSnapshotRecord()));
    EXPECT_TRUE(run(transport_->zoneReady()));
    EXPECT_EQ(payloadFiles(), std::vector<std::string>{});
}

// Covers a cached record whose server copy has been deleted: one unknownItem failure leads to a
// new record, after which the cache is current again.
TEST_F(TransportTest, ASnapshotRecordDeletedElsewhereIsCreatedAgain) {
    run(transport_->publishSnapshot(snapshot("first")));
    run(database_->deleteRecord(zone, "HostSnapshotV1"));

    // The cached record no longer exists: its update fails as unknown, and the record is made anew.
    run(transport_->publishSnapshot(snapshot("second")));
    const auto stored = database_->storedRecord(zone, "HostSnapshotV1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored->stringField("hostName"), "second");
    EXPECT_EQ(run(transport_->cachedSnapshotRecord())->changeTag(), stored->changeTag());

    // And every later snapshot goes up as before.
    run(transport_->publishSnapshot(snapshot("third")));
    EXPECT_EQ(run(transport_->fetchSnapshot()), snapshot("third"));

    // A second unknown item in the same call is passed on like any other failure.
    database_->failNext(Op::saveRecord, cloudKitError(CKErrorCode::unknownItem));
    // Queued like the two conflicts above, so the save that makes the record anew fails as well.
    database_->failNext(Op::saveRecord, cloudKitError(CKErrorCode::unknownItem), 1);
    EXPECT_THROW(run(transport_->publishSnapshot(snapshot("fourth"))), CloudKitError);
    EXPECT_EQ(payloadFiles(), std::vector<std::string>{});
}

TEST_F(TransportTest, FailedSnapshotSaveDropsTheCachesItsCodeInvalidates) {
    // Which of the three caches survive a failed snapshot save with the given code.
    struct Case {
        int code;
        bool zoneKept;
        bool recordKept;
        bool tokenKept;
    };
    // Account and zone losses drop all three caches, an expired token drops only the command
    // token, and a passing outage keeps everything.
    const Case cases[] = {
        {CKErrorCode::notAuthenticated, false, false, false},
        {CKErrorCode::zoneNotFound, false, false, false},
        {CKErrorCode::userDeletedZone, false, false, false},
        {CKErrorCode::changeTokenExpired, true, true, false},
        {CKErrorCode::serviceUnavailable, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case starts from empty caches and refills all three: the publish sets the zone flag
        // and the cached record, the fetch sets the command token.
        transport_->resetState();
        run(transport_->publishSnapshot(snapshot("ok")));
        run(transport_->fetchPendingCommands());
        // The baseline against which the zone save of the next operation is counted.
        const auto zoneSaves = database_->callCount(Op::saveZone);

        database_->failNext(Op::saveRecord, cloudKitError(c.code));
        EXPECT_THROW(run(transport_->publishSnapshot(snapshot("failing"))), CloudKitError);
        EXPECT_EQ(run(transport_->zoneReady()), c.zoneKept);
        EXPECT_EQ(run(transport_->cachedSnapshotRecord()).has_value(), c.recordKept);
        EXPECT_EQ(run(transport_->commandChangeToken()).has_value(), c.tokenKept);

        // The next operation prepares the zone again when it was dropped.
        run(transport_->publishApprovalRequest("R1", "S1", "run", "t", "s", "allow", "reject"));
        EXPECT_EQ(database_->callCount(Op::saveZone), zoneSaves + (c.zoneKept ? 0 : 1));
        // Removes R1 so the next case can publish it again; a second record of the same request
        // would be refused.
        run(transport_->deleteRecordNamed("R1"));
    }
    EXPECT_EQ(payloadFiles(), std::vector<std::string>{});
}

// An account change resets the caches while a call may be under way: what that call learns concerns
// the previous account and is not kept.
TEST_F(TransportTest, ACallUnderWayAtAResetKeepsNothingInTheCaches) {
    // A database call to hold at a gate, and the transport operation that reaches it.
    struct Case {
        std::string gate;
        std::function<boost::asio::awaitable<void>(CompanionCloudKitTransport&)> operation;
    };
    const Case cases[] = {
        {"saveZone", [](CompanionCloudKitTransport& transport) { return transport.ensureZone(); }},
        {"saveRecord:AGYSnapshot",
         [](CompanionCloudKitTransport& transport) { return transport.publishSnapshot(snapshot("old")); }},
        {"fetchZoneChanges",
         [](CompanionCloudKitTransport& transport) -> boost::asio::awaitable<void> {
             co_await transport.fetchPendingCommands();
         }},
    };
    // A pending command gives the zone-changes case a token to learn, which the reset must keep it
    // from storing.
    putCommand("cmd-old", encoded(prompt("a")));
    for (const auto& [gate, operation] : cases) {
        SCOPED_TRACE(gate);
        // Each case gets its own gated wrapper around the shared database and its own transport,
        // so the caches start empty.
        const auto gated = std::make_shared<test::GatedCloudDatabase>(database_);
        const auto transport = std::make_shared<CompanionCloudKitTransport>(
            io_.executor(), gated,
            CompanionCloudKitTransport::Options{std::chrono::seconds(90), payloadFolder_, std::nullopt, {}});
        gated->hold(gate);
        // Started on the io_ executor without waiting, so the test thread can reset the transport
        // while the call is parked.
        auto call = boost::asio::co_spawn(io_.executor(), operation(*transport), boost::asio::use_future);
        // The reset must happen while the call is held at the gate, not before it starts.
        ASSERT_TRUE(eventually([&] { return gated->waiting(gate) == 1; }));

        transport->resetState();
        run(transport->zoneReady()); // the reset has run
        gated->release(gate);
        // A bounded wait, so a call that never ends fails the test instead of hanging it.
        ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // Rethrows if the operation failed; each case expects it to finish normally.
        call.get();

        // Whatever the held call learned after the reset concerns the previous account, so none of
        // the three caches is filled.
        EXPECT_FALSE(run(transport->zoneReady()));
        EXPECT_FALSE(run(transport->cachedSnapshotRecord()));
        EXPECT_FALSE(run(transport->commandChangeToken()));
    }
}

TEST_F(TransportTest, ExpiredTokenRestartsOnceFromTheBeginningOfTheZone) {
    // Two records per page, so ten records need five pages.
    database_->setPageSize(2);
    const auto base = samples::at(1700000000);
    // Written in one order, created in the opposite one.
    for (int i = 0; i < 10; ++i) {
        // Written from cmd-0 to cmd-9 while createdAt runs backwards: cmd-0 gets base+9 seconds
        // and cmd-9 gets base.
        putCommand("cmd-" + std::to_string(i), encoded(prompt("c" + std::to_string(i))),
                   base + std::chrono::seconds(9 - i));
    }
    // The failed call and four pages of two make the five calls one fetch allows, so 8 of the 10
    // records come back, sorted by createdAt: cmd-7 (base+2) first, cmd-0 (base+9) last.
    database_->failNext(Op::fetchZoneChanges, cloudKitError(CKErrorCode::changeTokenExpired));
    EXPECT_EQ(fetchNames(), (std::vector<std::string>{"cmd-7", "cmd-6", "cmd-5", "cmd-4", "cmd-3", "cmd-2",
                                                      "cmd-1", "cmd-0"}));
    EXPECT_EQ(database_->callCount(Op::fetchZoneChanges), 5u);
    // The next call resumes from the token the restart left and reads the two remaining records.
    EXPECT_EQ(fetchNames(), (std::vector<std::string>{"cmd-9", "cmd-8"}));

    // The stored token now fails as expired by itself; the queued failure hits the restart, one
    // call later.
    database_->expireSyncTokens();
    database_->failNext(Op::fetchZoneChanges, cloudKitError(CKErrorCode::changeTokenExpired), 1);
    // A second expired token must be passed on.
    EXPECT_EQ(codeOf([&] { run(transport_->fetchPendingCommands()); }), CKErrorCode::changeTokenExpired);
    // After a second expiry is passed on, the token is dropped while the zone stays ready.
    EXPECT_FALSE(run(transport_->commandChangeToken()));
    EXPECT_TRUE(run(transport_->zoneReady()));
}

// With one record per page, a fetch stops after five pages, keeps its token, and leaves the sixth
// record for the next call, after which nothing is left.
TEST_F(TransportTest, OneCallReadsFivePagesAndTheNextCallTheRest) {
    database_->setPageSize(1);
    for (int i = 0; i < 6; ++i) {
        putCommand("cmd-" + std::to_string(i), encoded(prompt("c")), samples::at(1700000000 + i));
    }
    EXPECT_EQ(fetchNames(), (std::vector<std::string>{"cmd-0", "cmd-1", "cmd-2", "cmd-3", "cmd-4"}));
    EXPECT_EQ(database_->callCount(Op::fetchZoneChanges), 5u);
    EXPECT_TRUE(run(transport_->commandChangeToken()));
    EXPECT_EQ(fetchNames(), std::vector<std::string>{"cmd-5"});
    EXPECT_EQ(fetchNames(), std::vector<std::string>{});
}

// Each unusable record is skipped without failing the fetch: text that is not JSON, JSON that is
// no known message, no payload at all, the wrong record type, and an asset whose read fails with
// AssetReadError.
TEST_F(TransportTest, UnreadableCommandsAreSkippedAndTheTokenMovesPastThem) {
    const std::string good = encoded(prompt("bonjour"));
    putCommand("cmd-not-json", std::string{"{"}, samples::at(1700000001));
    putCommand("cmd-not-a-message", std::string{R"({"unknownKind":{}})"}, samples::at(1700000002));
    putCommand("cmd-no-payload", std::nullopt, samples::at(1700000003));
    putCommand("cmd-other-type", good, samples::at(1700000004), "AGYSnapshot");
    putAssetCommand("cmd-asset-gone", good);
    // cmd-both is read from its text, so this failure reaches the download of cmd-asset-gone.
    database_->failNext(Op::downloadAsset, std::make_exception_ptr(AssetReadError{"gone"}));
    putCommand("cmd-good", good);
    // A record with both payloads is read from its text.
    putAssetCommand("cmd-both", encoded(prompt("from the file")), encoded(prompt("from the text")));

    const auto commands = run(transport_->fetchPendingCommands());
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].recordName(), "cmd-good");
    EXPECT_EQ(encoded(commands[0].message()), good);
    // Without createdAt, the time the database first stored the record.
    EXPECT_EQ(commands[0].createdAt(), database_->storedRecord(zone, "cmd-good")->creationDate());
    EXPECT_EQ(commands[1].recordName(), "cmd-both");
    EXPECT_EQ(encoded(commands[1].message()), encoded(prompt("from the text")));
    // The token has moved past the skipped records as well, so none of them is read again.
    EXPECT_EQ(fetchNames(), std::vector<std::string>{});
}

// Unlike AssetReadError, a network failure while downloading fails the whole fetch: no token is
// kept and the command comes back at the next call.
TEST_F(TransportTest, PassingFailureOfACommandDownloadLosesNothing) {
    putAssetCommand("cmd-asset", encoded(prompt("long")));
    run(transport_->ensureZone());
    database_->failNext(Op::downloadAsset, cloudKitError(CKErrorCode::networkFailure));
    EXPECT_THROW(run(transport_->fetchPendingCommands()), CloudKitError);
    EXPECT_FALSE(run(transport_->commandChangeToken()));
    EXPECT_EQ(fetchNames(), std::vector<std::string>{"cmd-asset"});
}

// A later page failing must not lose records from the pages before it in the same call.
TEST_F(TransportTest, FailureOnALaterPageKeepsTheTokenOfTheLastSuccessfulCall) {
    database_->setPageSize(1);
    putCommand("cmd-0", encoded(prompt("a")), samples::at(1700000000));
    EXPECT_EQ(fetchNames(), std::vector<std::string>{"cmd-0"});
    const auto token = run(transport_->commandChangeToken());
    ASSERT_TRUE(token);

    for (int i = 1; i < 4; ++i) {
        putCommand("cmd-" + std::to_string(i), encoded(prompt("b")), samples::at(1700000000 + i));
    }
    // The second zone-changes call of this fetch fails, after cmd-1 has been read on the first.
    database_->failNext(Op::fetchZoneChanges, cloudKitError(CKErrorCode::serviceUnavailable), 1);
    EXPECT_THROW(run(transport_->fetchPendingCommands()), CloudKitError);
    // The token is still the one of the previous successful fetch, so the next fetch returns all
    // three records.
    EXPECT_EQ(run(transport_->commandChangeToken()), token);
    EXPECT_EQ(fetchNames(), (std::vector<std::string>{"cmd-1", "cmd-2", "cmd-3"}));
}

TEST_F(TransportTest, UnconfirmedDeletionsAreRetriedAndTheirCommandsNeverHandedBackAgain) {
    EXPECT_EQ(database_->callCount(Op::deleteRecords), 0u);
    // An empty list makes no database call.
    run(transport_->deleteCommandRecords({}));
    EXPECT_EQ(database_->callCount(Op::deleteRecords), 0u);

    putCommand("cmd-a", encoded(prompt("a")));
    EXPECT_EQ(fetchNames(), std::vector<std::string>{"cmd-a"});
    database_->failNext(Op::deleteRecords, cloudKitError(CKErrorCode::networkFailure));
    // A failed deletion is not thrown; the record stays in the zone and is remembered as handed
    // over.
    run(transport_->deleteCommandRecords({"cmd-a"}));
    EXPECT_TRUE(database_->storedRecord(zone, "cmd-a"));

    // Dropping the token reads cmd-a again: while its deletion keeps failing it is not handed back,
    // and it is deleted at the next fetch that can.
    transport_->resetState();
    database_->failNext(Op::deleteRecords, cloudKitError(CKErrorCode::serviceUnavailable));
    // The command was handed out before, so it is withheld; its deletion is retried during the
    // fetch and fails again (the second deleteRecords call).
    EXPECT_EQ(fetchNames(), std::vector<std::string>{});
    EXPECT_TRUE(database_->storedRecord(zone, "cmd-a"));
    transport_->resetState();
    EXPECT_EQ(fetchNames(), std::vector<std::string>{});
    // The third deleteRecords call succeeds, and the fetch after it has nothing left to delete.
    EXPECT_FALSE(database_->storedRecord(zone, "cmd-a"));
    EXPECT_EQ(database_->callCount(Op::deleteRecords), 3u);
    run(transport_->fetchPendingCommands());
    EXPECT_EQ(database_->callCount(Op::deleteRecords), 3u);

    // A record already gone counts as deleted and keeps none of the others.
    putCommand("cmd-b", encoded(prompt("b")));
    EXPECT_EQ(fetchNames(), std::vector<std::string>{"cmd-b"});
    // cmd-gone does not exist and counts as deleted, so one call clears both names and a later
    // empty list calls nothing.
    run(transport_->deleteCommandRecords({"cmd-b", "cmd-gone"}));
    EXPECT_FALSE(database_->storedRecord(zone, "cmd-b"));
    EXPECT_EQ(database_->callCount(Op::deleteRecords), 4u);
    run(transport_->deleteCommandRecords({}));
    EXPECT_EQ(database_->callCount(Op::deleteRecords), 4u);
}

TEST_F(TransportTest, HandedOverCommandsAreListedInAPrivateFileUntilTheirDeletion) {
    // The file name is the default one, but the full path is passed in the options below.
    const auto file = home_.path() / ".local/share/Tidewell/cloudkit-handled-commands.json";
    putCommand("cmd-a", encoded(prompt("a")));
    const auto transport = std::make_shared<CompanionCloudKitTransport>(
        io_.executor(), database_,
        CompanionCloudKitTransport::Options{std::chrono::seconds(90), payloadFolder_, file.string(),
                                            files_.get_executor()});
    const auto commands = run(transport->fetchPendingCommands());
    ASSERT_EQ(commands.size(), 1u);
    // A record can be claimed once per account; the second claim of the same name is refused.
    EXPECT_TRUE(run(transport->claimCommand(commands[0].account(), commands[0].recordName())));
    EXPECT_FALSE(run(transport->claimCommand(commands[0].account(), commands[0].recordName())));
    // The list is written in its versioned shape, names grouped under the account the in-memory
    // database reports.
    EXPECT_EQ(testsupport::readFile(file.string()),
              R"({"version":2,"accounts":{"_inMemoryUser":["cmd-a"]}})");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms(0700));
    run(transport->deleteCommandRecords({"cmd-a"}));
    // Once its last name is deleted, the account's entry goes away entirely.
    EXPECT_EQ(testsupport::readFile(file.string()), R"({"version":2,"accounts":{}})");
}

// A list kept before names had an account: a record it names, whose deletion had failed, is deleted at
// the next fetch, as the signed-in account's.
TEST_F(TransportTest, TheNamesOfAListInTheFormerShapeAreDeletedAtTheNextFetch) {
    const auto file = home_.path() / ".local/share/Tidewell/cloudkit-handled-commands.json";
    putCommand("cmd-a", encoded(prompt("a")));
    // The former shape: a bare array of names without an account.
    testsupport::writeFile(file.string(), R"(["cmd-a"])");
    const auto transport = std::make_shared<CompanionCloudKitTransport>(
        io_.executor(), database_,
        CompanionCloudKitTransport::Options{std::chrono::seconds(90), payloadFolder_, file.string(),
                                            files_.get_executor()});
    // The listed command is not handed back; it is deleted during the fetch under the signed-in
    // account, in one call, and the file is rewritten in the current shape.
    EXPECT_TRUE(run(transport->fetchPendingCommands()).empty());
    EXPECT_EQ(database_->callCount(Op::deleteRecords), 1u);
    EXPECT_FALSE(database_->storedRecord(zone, "cmd-a"));
    EXPECT_EQ(testsupport::readFile(file.string()), R"({"version":2,"accounts":{}})");
}

// A list is read as far as it is sound: one damaged entry costs that entry alone, and every loss is
// told in one line.
TEST(HandledCommandsTest, AListIsReadAsFarAsItIsSound) {
    const testsupport::TemporaryHome home{fs::temp_directory_path() / "oriel-ck-list-"};
    const std::string file = (home.path() / "cloudkit-handled-commands.json").string();
    struct Case {
        std::string contents;
        // Each case states which names survive for account u.
        std::set<std::string> kept; // for the account "u"
    };
    const Case cases[] = {
        // The former shape, names without an account: they go to the first account that uses the list.
        {R"(["cmd-a",3,""])", {"cmd-a"}},
        {R"({"version":2,"accounts":{"u":["cmd-a",{}],"v":"cmd-b","w":["cmd-c"]}})", {"cmd-a"}},
        {R"(["cmd-a")", {}},
        {R"({"cmd-a":1})", {}},
        // Larger than any list of names: not read at all.
        {R"(["cmd-a")" + std::string(HandledCommands::maxFileBytes, ' ') + "]", {}},
    };
    for (const auto& [contents, kept] : cases) {
        SCOPED_TRACE(contents.substr(0, 80));
        testsupport::writeFile(file, contents);
        ::testing::internal::CaptureStderr();
        HandledCommands handled{file};
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
        EXPECT_NE(logged.find("damaged"), std::string::npos);
        // Using the list for u with no names makes u the first account, so names of the former
        // shape land under u.
        handled.awaitDeletion("u", {});
        const auto names = handled.awaitingDeletion("u");
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kept);
        // v held a string instead of an array, so it keeps nothing.
        EXPECT_TRUE(handled.awaitingDeletion("v").empty());
    }
}

// A kill in the middle of a write leaves the write's temporary file; other files' are not the list's.
TEST(HandledCommandsTest, TheTemporaryFilesOfAnInterruptedWriteGoAtStart) {
    const testsupport::TemporaryHome home{fs::temp_directory_path() / "oriel-ck-list-"};
    const auto folder = home.path() / "support";
    fs::create_directories(folder);
    // Looks like a temporary file of this list's own write, so it is removed at start; the next
    // one belongs to another file and is left alone.
    const auto leftover = folder / ".cloudkit-handled-commands.json.tmp-0123456789abcdef";
    const auto another = folder / ".cloudkit-session.json.tmp-0123456789abcdef";
    testsupport::writeFile(leftover.string(), "[");
    testsupport::writeFile(another.string(), "{");
    HandledCommands handled{(folder / "cloudkit-handled-commands.json").string()};
    // The list is still kept on disk despite the leftover.
    EXPECT_EQ(handled.keeping(), HandledCommands::Keeping::kept);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(another));
}

TEST(HandledCommandsTest, ADeletedRecordStaysKnownForTheLatestThousandDeletions) {
    // No path: the list lives in memory only.
    HandledCommands handled{std::nullopt};
    EXPECT_TRUE(handled.claim("u", "cmd-0"));
    handled.confirmDeleted("u", {"cmd-0"});
    EXPECT_TRUE(handled.awaitingDeletion("u").empty());
    // A read of the zone begun before the deletion may still bring the record back.
    EXPECT_FALSE(handled.claim("u", "cmd-0"));
    // Together with cmd-0 these fill the window of deletedWindow names, so cmd-0 is still known;
    // one more deletion pushes out the oldest name, cmd-0, and keeps cmd-1.
    for (std::size_t i = 1; i < HandledCommands::deletedWindow; ++i) {
        handled.confirmDeleted("u", {"cmd-" + std::to_string(i)});
    }
    EXPECT_TRUE(handled.contains("u", "cmd-0"));
    handled.confirmDeleted("u", {"cmd-last"});
    EXPECT_FALSE(handled.contains("u", "cmd-0"));
    EXPECT_TRUE(handled.contains("u", "cmd-1"));
}

TEST_F(TransportTest, CommandsUpTo900000BytesTravelAsTextLongerOnesAsAFile) {
    // The encoded size of an empty prompt; each 'a' added to the prompt adds one byte, as the
    // check below confirms.
    const std::string overhead = encoded(prompt(""));
    const auto exactly = prompt(std::string(900000 - overhead.size(), 'a'));
    const auto longer = prompt(std::string(900001 - overhead.size(), 'a'));
    ASSERT_EQ(encoded(exactly).size(), 900000u);

    // An encoding of exactly 900000 bytes goes as text with no upload; one byte more goes as a
    // private payload file that is removed after the upload.
    run(transport_->sendCommand(exactly));
    EXPECT_EQ(database_->uploadedFiles().size(), 0u);
    run(transport_->sendCommand(longer));
    const auto uploads = database_->uploadedFiles();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(fs::path(uploads[0].path).filename().string().starts_with("oriel-ck-cmd-"));
    EXPECT_EQ(uploads[0].fileMode, 0600);
    EXPECT_EQ(uploads[0].folderMode, 0700);
    EXPECT_EQ(payloadFiles(), std::vector<std::string>{});

    std::set<std::size_t> textSizes;
    std::set<std::size_t> assetSizes;
    // Every command record is pending with a createdAt, and carries either text or an asset, never
    // both.
    for (const auto& name : database_->recordNames(zone)) {
        const auto record = database_->storedRecord(zone, name);
        EXPECT_TRUE(name.starts_with("cmd-"));
        EXPECT_EQ(*record->stringField("status"), "pending");
        EXPECT_TRUE(record->dateField("createdAt"));
        if (const auto* text = record->stringField("payloadJSON")) {
            textSizes.insert(text->size());
            EXPECT_FALSE(record->field("payloadAsset"));
        } else {
            assetSizes.insert(database_->assetContents(zone, name, "payloadAsset")->size());
        }
    }
    EXPECT_EQ(textSizes, std::set<std::size_t>{900000});
    EXPECT_EQ(assetSizes, std::set<std::size_t>{900001});

    std::set<std::string> read;
    for (const auto& command : run(transport_->fetchPendingCommands())) {
        read.insert(encoded(command.message()));
    }
    EXPECT_EQ(read, (std::set<std::string>{encoded(exactly), encoded(longer)}));
}

TEST_F(TransportTest, FetchSnapshotGivesNothingForAMissingRecordAndPassesOtherFailuresOn) {
    // No record at all gives nothing rather than an error.
    EXPECT_EQ(run(transport_->fetchSnapshot()), std::nullopt);

    CloudRecord empty{"AGYSnapshot", "HostSnapshotV1"};
    empty.set("hostName", std::string{"h"});
    run(database_->saveRecord(zone, empty));
    // A record with no payload key also gives nothing.
    EXPECT_EQ(run(transport_->fetchSnapshot()), std::nullopt);

    CloudRecord text = *database_->storedRecord(zone, "HostSnapshotV1");
    text.set("payloadJSON", snapshot("text").encode());
    run(database_->saveRecord(zone, text));
    EXPECT_EQ(run(transport_->fetchSnapshot()), snapshot("text"));

    CloudRecord broken = *database_->storedRecord(zone, "HostSnapshotV1");
    broken.set("payloadJSON", std::string{R"({"host":{}})"});
    run(database_->saveRecord(zone, broken));
    // Text that parses but cannot be decoded into a snapshot is thrown as a decoding error.
    EXPECT_THROW(run(transport_->fetchSnapshot()), PayloadDecodingError);

    run(transport_->publishSnapshot(snapshot("asset")));
    database_->failNext(Op::downloadAsset, std::make_exception_ptr(AssetReadError{"unreadable"}));
    // An asset read failure is passed on as it is.
    EXPECT_THROW(run(transport_->fetchSnapshot()), AssetReadError);

    // A partial failure gives nothing only when every item in it is missing; one other item error,
    // or no per-item errors at all, is thrown.
    CloudKitError allMissing{CKErrorCode::partialFailure, "partial"};
    allMissing.setPartialErrorsByItem({{"HostSnapshotV1", CKErrorCode::unknownItem}});
    CloudKitError notAllMissing{CKErrorCode::partialFailure, "partial"};
    notAllMissing.setPartialErrorsByItem(
        {{"HostSnapshotV1", CKErrorCode::unknownItem}, {"other", CKErrorCode::networkFailure}});
    const CloudKitError unreadable{CKErrorCode::partialFailure, "partial"};
    const std::pair<CloudKitError, bool> failures[] = {
        {cloudKitError(CKErrorCode::zoneNotFound), true},
        {allMissing, true},
        {notAllMissing, false},
        {unreadable, false},
        {cloudKitError(CKErrorCode::networkFailure), false},
    };
    for (const auto& [error, givesNothing] : failures) {
        SCOPED_TRACE(error.code());
        database_->failNext(Op::fetchRecord, error);
        if (givesNothing) {
            EXPECT_EQ(run(transport_->fetchSnapshot()), std::nullopt);
        } else {
            EXPECT_THROW(run(transport_->fetchSnapshot()), CloudKitError);
        }
    }
    // None of these read failures dropped the cached record set by the publish above.
    EXPECT_TRUE(run(transport_->cachedSnapshotRecord()));
}

TEST_F(TransportTest, ApprovalRecordAndSubscription) {
    // The record carries the eight fields checked below and nothing else, with its status set to
    // pending.
    run(transport_->publishApprovalRequest("R1", "S1", "run_command", "Lancer", "make test", "allow-once",
                                           "reject-once"));
    const auto record = database_->storedRecord(zone, "R1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->recordType(), "AGYApprovalRequest");
    const std::pair<const char*, const char*> fields[] = {
        {"requestId", "R1"},
        {"sessionId", "S1"},
        {"toolName", "run_command"},
        {"title", "Lancer"},
        {"summary", "make test"},
        {"allowOptionId", "allow-once"},
        {"denyOptionId", "reject-once"},
        {"status", "pending"},
    };
    for (const auto& [key, value] : fields) {
        ASSERT_TRUE(record->stringField(key)) << key;
        EXPECT_EQ(*record->stringField(key), value) << key;
    }
    EXPECT_EQ(record->fields().size(), 8u);
    // A second record of the same request is refused as the database refuses it.
    EXPECT_THROW(run(transport_->publishApprovalRequest("R1", "S1", "t", "t", "s", "a", "d")), CloudKitError);

    // The subscription's name joins a fixed prefix with the device id; it fires only on new
    // approval records and asks for the three desired keys.
    run(transport_->ensureApprovalSubscription("phone-1"));
    const auto subscription = database_->subscription("AntigravityUrgentV1.phone-1");
    ASSERT_TRUE(subscription);
    EXPECT_EQ(subscription->recordType, "AGYApprovalRequest");
    EXPECT_EQ(subscription->zoneName, zone);
    EXPECT_TRUE(subscription->firesOnCreate);
    EXPECT_FALSE(subscription->firesOnUpdate || subscription->firesOnDelete);
    EXPECT_EQ(subscription->titleLocalizationKey, "%1$@");
    EXPECT_EQ(subscription->titleLocalizationArgs, std::vector<std::string>{"title"});
    EXPECT_EQ(subscription->alertLocalizationKey, "%1$@");
    EXPECT_EQ(subscription->alertLocalizationArgs, std::vector<std::string>{"summary"});
    EXPECT_EQ(subscription->category, "AGY_PERMISSION_REQUEST");
    EXPECT_EQ(subscription->soundName, "default");
    EXPECT_TRUE(subscription->shouldSendMutableContent);
    EXPECT_FALSE(subscription->shouldSendContentAvailable);
    EXPECT_EQ(subscription->desiredKeys, (std::vector<std::string>{"requestId", "sessionId", "toolName"}));

    // Deleting by name prepares nothing and reports nothing, even for a record that is gone.
    transport_->resetState();
    run(transport_->deleteRecordNamed("R1"));
    run(transport_->deleteRecordNamed("R1"));
    EXPECT_FALSE(database_->storedRecord(zone, "R1"));
    EXPECT_FALSE(run(transport_->zoneReady()));
}

TEST_F(TransportTest, TurnNoticeIsReadableForItsLifetimeThenDeleted) {
    const auto lifetime = std::chrono::milliseconds(1000);
    // A one-second lifetime so the notice's deletion can be awaited within the test.
    transport_ = makeTransport(lifetime);
    // The title is trimmed into the fixed prefix ("  Refactor " becomes "Refactor") and line
    // breaks in the summary become spaces ("Fini.\nTout passe." becomes "Fini. Tout passe.").
    run(transport_->publishTurnNotification("S1", "  Refactor ", "Fini.\nTout passe.", false));
    auto names = database_->recordNames(zone);
    ASSERT_EQ(names.size(), 1u);
    const std::string name = names[0];
    EXPECT_TRUE(name.starts_with("turn-"));
    // "turn-" followed by a 36-character part; the name also serves as the requestId.
    EXPECT_EQ(name.size(), 5u + 36u);
    const auto record = database_->storedRecord(zone, name);
    const std::pair<const char*, std::string> fields[] = {
        {"requestId", name},
        {"sessionId", "S1"},
        {"toolName", "turn_finished"},
        {"title", "Réponse prête · Refactor"},
        {"summary", "Fini. Tout passe."},
        {"allowOptionId", ""},
        {"denyOptionId", ""},
        {"status", "done"},
    };
    for (const auto& [key, value] : fields) {
        ASSERT_TRUE(record->stringField(key)) << key;
        EXPECT_EQ(*record->stringField(key), value) << key;
    }
    // The record is deleted once its lifetime has passed.
    EXPECT_TRUE(eventually([&] { return !database_->storedRecord(zone, name); }));

    // With an empty title and the error flag set, the notice takes the fixed error title and a
    // fixed summary instead.
    run(transport_->publishTurnNotification("S1", "", "", true));
    const auto errorName = database_->recordNames(zone).at(0);
    const auto errorRecord = database_->storedRecord(zone, errorName);
    EXPECT_EQ(*errorRecord->stringField("toolName"), "turn_error");
    EXPECT_EQ(*errorRecord->stringField("title"), "Erreur · Oriel");
    EXPECT_EQ(*errorRecord->stringField("summary"), "Appuyez longuement pour répondre directement.");
    EXPECT_TRUE(eventually([&] { return !database_->storedRecord(zone, errorName); }));

    // A notice that was not saved is not deleted later: once a notice published after it is gone, its
    // own deletion would have come before.
    const auto deletions = database_->callCount(Op::deleteRecord);
    // The quota failure makes the publish throw, and that notice is never scheduled for deletion.
    database_->failNext(Op::saveRecord, cloudKitError(CKErrorCode::quotaExceeded));
    EXPECT_THROW(run(transport_->publishTurnNotification("S1", "t", "x", false)), CloudKitError);
    run(transport_->publishTurnNotification("S1", "later", "y", false));
    const auto laterName = database_->recordNames(zone).at(0);
    EXPECT_TRUE(eventually([&] { return !database_->storedRecord(zone, laterName); }));
    // Only the later notice caused a deletion, one call above the baseline.
    EXPECT_EQ(database_->callCount(Op::deleteRecord), deletions + 1);
}

TEST_F(TransportTest, PayloadFolderOpenToOthersIsRefused) {
    fs::create_directories(payloadFolder_);
    // A folder that others can read and enter makes the publish fail before anything is stored.
    fs::permissions(payloadFolder_, fs::perms(0755));
    EXPECT_THROW(run(transport_->publishSnapshot(snapshot("x"))), platform::FileError);
    EXPECT_FALSE(database_->storedRecord(zone, "HostSnapshotV1"));
}

TEST_F(TransportTest, DefaultPayloadFolderIsPrivateAndGoesWithTheTransport) {
    const auto temporary = home_.path() / "tmp";
    fs::create_directories(temporary);
    // Sets TMPDIR for this scope, so the default folder is made under the test's own temporary
    // directory.
    const testsupport::ScopedEnv tmpdir{"TMPDIR", temporary.string()};
    auto transport = std::make_shared<CompanionCloudKitTransport>(io_.executor(), database_);
    run(transport->publishSnapshot(snapshot("x")));
    const auto upload = database_->uploadedFiles().at(0);
    // The upload sits in a private subfolder of TMPDIR, not in TMPDIR itself.
    EXPECT_EQ(fs::path(upload.path).parent_path().parent_path(), temporary);
    EXPECT_EQ(upload.folderMode, 0700);
    transport.reset();
    // The subfolder is removed after the transport is released; the wait allows for that removal
    // to finish later.
    EXPECT_TRUE(eventually([&] { return fs::is_empty(temporary); }));
}

TEST(CompanionCloudKitTransportSharedTest, OneInstanceWhicheverThreadAsksFirst) {
    testsupport::IoThreads io;
    std::vector<std::shared_ptr<CompanionCloudKitTransport>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Eight threads ask at once; each must get the same non-null instance.
        threads.emplace_back([&, i] { seen[i] = CompanionCloudKitTransport::shared(io.executor()); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& transport : seen) {
        EXPECT_EQ(transport, seen[0]);
    }
    EXPECT_NE(seen[0], nullptr);
}

} // namespace
} // namespace oriel::transport
