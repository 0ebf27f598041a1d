/*
 * Exercises the CloudKit Web Services database and the companion transport over HTTPS against a
 * local python3 service run by test::CloudKitStandIn, on a fresh temporary home per test. The
 * fixture builds the home, I/O threads, the service, one database and one transport in member
 * order, and most tests begin by writing a service-issued token to the session file as an earlier
 * sign-in would. Each test drives operations through run(), which blocks the test thread until the
 * awaitable ends on the I/O threads. It then checks the requests the service logged (requests(),
 * requestsOf()), feeds scripted answers through inject(), and reads or changes the service's state
 * and config through control().
 */
#include "cloudkit_standin.hpp"
#include "command_samples.hpp"
#include "open_sockets.hpp"
#include "protocol/codec/companion_codec.hpp"
#include "protocol/codec_samples.hpp"
#include "support/io_threads.hpp"
#include "support/temporary_home.hpp"
#include "transport/icloud/cloudkit_error.hpp"
#include "transport/icloud/companion_cloudkit_transport.hpp"
#include "transport/icloud/record_schema.hpp"
#include "transport/icloud/webservices/cloudkit_web_services_database.hpp"
#include "transport/icloud/webservices/cloudkit_wire_format.hpp"
#include "transport/icloud/webservices/web_auth_token_store.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace samples = protocol::samples;
using testsupport::eventually;

using test::codeOf;
using test::encoded;
using test::prompt;
using test::zone;

// Builds a snapshot from the shared protocol samples with only the host name varied, so two
// snapshots compare equal exactly when they were built from the same name.
CloudKitBridgeSnapshot snapshot(const std::string& hostName) {
    CloudKitBridgeSnapshot value{samples::host(),       {samples::workspace()}, {samples::session()},
                                 {samples::artifact()}, samples::document(),    samples::gitDiff(),
                                 samples::gitResult(),  samples::preview(),     samples::at(1700000100)};
    // The host name is the one field the tests vary, and it lands in the record's hostName field
    // checked below.
    value.host.hostName = hostName;
    return value;
}

// Returns only the permission bits, so 0600 compares directly; a path that cannot be stat'ed gives
// 0, which no expected mode matches.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Throws through boost::json's at() if the operation has no record or fields, which fails the test
// instead of reading an empty object.
const json::object& fieldsOf(const json::object& operation) {
    return operation.at("record").at("fields").as_object();
}

// How long after the request `earlier` the stand-in received `later`.
double secondsBetween(const json::value& earlier, const json::value& later) {
    // Both times come from the service's own request log, so the difference holds no latency added
    // on the client side.
    return later.at("time").to_number<double>() - earlier.at("time").to_number<double>();
}

// A database and a transport over the python3 stand-in of CloudKit Web Services.
class WebServicesTest : public ::testing::Test {
protected:
    // Blocks until the awaitable finishes on io_'s threads; a thrown CloudKitError reaches the
    // caller, which is what codeOf and the try blocks depend on.
    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return io_.await(std::move(operation));
    }

    // Every database made here, the fixture's own included, counts its account changes into
    // accountChanges_, so tests can tell how often sign-in state flipped.
    std::shared_ptr<CloudKitWebServicesDatabase> makeDatabase(const CloudKitSettings& settings) {
        auto database = std::make_shared<CloudKitWebServicesDatabase>(io_.executor(), settings);
        // The handler runs on the I/O threads while the test thread reads the count, hence the
        // atomic.
        database->setAccountChangeHandler([this] { ++accountChanges_; });
        return database;
    }

    // As after a sign-in in an earlier run of the bridge.
    std::string signInDirectly() {
        // The service must have issued the token itself; a made-up one would not be in its
        // validTokens list and the first request would count as signed out.
        const std::string token = standIn_.issueToken();
        WebAuthTokenStore{sessionFile_}.save(token);
        return token;
    }

    // Reads the session file as it is now; after a request this is the rotated token the answer
    // brought, not the one first saved.
    std::optional<std::string> storedToken() { return WebAuthTokenStore{sessionFile_}.load(); }

    std::string browse(const std::string& url) {
        // Runs the service script as a browser would and returns its output, which starts with the
        // HTTP status; the shared test CA lets it accept the service's certificate.
        return test::runProgram({"/usr/bin/python3", ORIEL_FIXTURES_DIR "/cloudkit_standin.py", "browse", url,
                                 "--ca", test::TestCertificate::shared().certificateFile});
    }

    // Members are initialised in declaration order: standIn_ needs home_, sessionFile_ lives under
    // home_, and database_ and transport_ need standIn_, sessionFile_ and accountChanges_, so
    // reordering these lines would read members not yet built.
    testsupport::TemporaryHome home_{fs::temp_directory_path() / "oriel-ck-web-"};
    testsupport::IoThreads io_;
    test::CloudKitStandIn standIn_{home_.path()};
    // Sits two directories below the home; the sign-in test checks the file is 0600 and its parent
    // 0700 after the database creates them.
    std::string sessionFile_ = (home_.path() / ".local/share/Tidewell/cloudkit-session.json").string();
    std::atomic<int> accountChanges_ = 0;
    // The transport below wraps this same database, so tests can call either layer and see one
    // token chain and one set of logged requests.
    std::shared_ptr<CloudKitWebServicesDatabase> database_ = makeDatabase(standIn_.settings(sessionFile_));
    // Large command payloads use the payloads directory; tests check it is empty after a
    // file-borne command is fetched.
    std::shared_ptr<CompanionCloudKitTransport> transport_ = std::make_shared<CompanionCloudKitTransport>(
        io_.executor(), database_,
        CompanionCloudKitTransport::Options{
            std::chrono::seconds(90), (home_.path() / "payloads").string(), std::nullopt, {}});
};

// Drives one call of each kind through the transport, then checks the exact JSON bodies the
// service received.
TEST_F(WebServicesTest, RequestsTakeTheShapesOfTheService) {
    signInDirectly();
    // accountStatus goes to public/users/caller with GET, checked below.
    EXPECT_EQ(run(transport_->accountStatus()), CloudKitSyncStatus::active);
    run(transport_->publishSnapshot(snapshot("Mac")));
    run(transport_->publishApprovalRequest("R1", "S1", "run", "Lancer", "make", "allow", "reject"));
    run(transport_->ensureApprovalSubscription("phone"));
    run(transport_->sendCommand(prompt("bonjour")));
    const auto commands = run(transport_->fetchPendingCommands());
    // The command sent just before is the only pending one, so the fetch must return exactly one.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(encoded(commands[0].message()), encoded(prompt("bonjour")));
    // The second fetch after this deletion must see nothing, which also produces the second
    // zone-changes request checked at the end.
    run(transport_->deleteCommandRecords({commands[0].recordName()}));
    EXPECT_TRUE(run(transport_->fetchPendingCommands()).empty());

    // Every request names the container and environment and carries the API token, and every request
    // of the user carries the token that the previous answer brought.
    std::optional<std::string> previousToken;
    // Requests appear in the order the service received them, so each token can be compared with
    // the one before it.
    for (const auto& value : standIn_.requests()) {
        const auto& request = value.as_object();
        // Asset uploads go to the upload URL, not the database API, so they carry raw bytes and no
        // user token and are left out of the token chain.
        if (request.at("op").as_string() == "upload") {
            EXPECT_EQ(request.at("method").as_string(), "POST");
            EXPECT_EQ(request.at("contentType").as_string(), "application/octet-stream");
            EXPECT_FALSE(request.at("query").as_object().contains("ckWebAuthToken"));
            continue;
        }
        SCOPED_TRACE(json::serialize(request.at("op")));
        EXPECT_TRUE(
            request.at("path").as_string().starts_with("/database/1/iCloud.larkmoor.Tidewell/production/"));
        const auto& query = request.at("query").as_object();
        EXPECT_EQ(query.at("ckAPIToken").as_string(), test::CloudKitStandIn::apiToken);
        const std::string token{query.at("ckWebAuthToken").as_string()};
        // On the first request previousToken is empty, so any token passes; afterwards equality
        // would mean a token was used twice.
        EXPECT_NE(token, previousToken);
        previousToken = token;
    }
    EXPECT_EQ(standIn_.requestsOf("public/users/caller").at(0).at("method").as_string(), "GET");

    // The zone is created once, before the first write, and not again on later calls.
    const auto zones = standIn_.requestsOf("private/zones/modify");
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].at("body"), json::parse(R"({"operations":[{"operationType":"create",)"
                                               R"("zone":{"zoneID":{"zoneName":"TidewellV1"}}}]})"));

    // One upload token is asked for, for the snapshot's payload field; its byte length must equal
    // the encoded snapshot's size.
    const auto uploads = standIn_.requestsOf("private/assets/upload");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].at("body"),
              json::parse(R"({"zoneID":{"zoneName":"TidewellV1"},"tokens":[{"recordName":)"
                          R"("HostSnapshotV1","recordType":"AGYSnapshot","fieldName":"payloadAsset"}]})"));
    EXPECT_EQ(standIn_.requestsOf("upload").at(0).at("length").as_int64(),
              static_cast<std::int64_t>(snapshot("Mac").encode().size()));

    const auto modifies = standIn_.requestsOf("private/records/modify");
    // Four record writes, in call order: snapshot, approval request, command, then the deletion.
    // The subscription uses its own endpoint.
    ASSERT_EQ(modifies.size(), 4u);
    const auto& snapshotSave = modifies[0].at("body").as_object();
    EXPECT_EQ(snapshotSave.at("zoneID"), json::parse(R"({"zoneName":"TidewellV1"})"));
    const auto& snapshotOperation = snapshotSave.at("operations").as_array().at(0).as_object();
    EXPECT_EQ(snapshotOperation.at("operationType").as_string(), "create");
    EXPECT_EQ(snapshotOperation.at("record").at("recordType").as_string(), "AGYSnapshot");
    // The snapshot payload went up as an asset, so the record holds only hostName, updatedAt and
    // the asset receipt.
    const auto& snapshotFields = fieldsOf(snapshotOperation);
    EXPECT_EQ(snapshotFields.at("hostName"), json::parse(R"({"value":"Mac","type":"STRING"})"));
    // Timestamps are sent in milliseconds: samples::at(1700000100) seconds becomes 1700000100 *
    // 1000 = 1700000100000.
    EXPECT_EQ(snapshotFields.at("updatedAt"), json::parse(R"({"value":1700000100000,"type":"TIMESTAMP"})"));
    EXPECT_TRUE(snapshotFields.at("payloadAsset").at("value").as_object().contains("receipt"));
    EXPECT_EQ(snapshotFields.size(), 3u);

    const auto& approvalFields =
        fieldsOf(modifies[1].at("body").at("operations").as_array().at(0).as_object());
    // An approval record has eight fields, and a new one is always written as pending.
    EXPECT_EQ(approvalFields.size(), 8u);
    EXPECT_EQ(approvalFields.at("status"), json::parse(R"({"value":"pending","type":"STRING"})"));

    const json::value subscription = standIn_.requestsOf("private/subscriptions/modify")
                                         .at(0)
                                         .at("body")
                                         .at("operations")
                                         .at(0)
                                         .at("subscription");
    // The subscription ID ends with the device name given to ensureApprovalSubscription, here
    // "phone".
    EXPECT_EQ(subscription.at("subscriptionID").as_string(), "AntigravityUrgentV1.phone");
    EXPECT_EQ(subscription.at("subscriptionType").as_string(), "query");
    EXPECT_EQ(subscription.at("zoneID"), json::parse(R"({"zoneName":"TidewellV1"})"));
    EXPECT_EQ(subscription.at("query"), json::parse(R"({"recordType":"AGYApprovalRequest","filterBy":[]})"));
    EXPECT_EQ(subscription.at("firesOn"), json::parse(R"(["create"])"));
    EXPECT_EQ(subscription.at("notificationInfo").at("category").as_string(), "AGY_PERMISSION_REQUEST");
    EXPECT_EQ(subscription.at("notificationInfo").at("additionalFields"),
              json::parse(R"(["requestId","sessionId","toolName"])"));

    const auto& commandFields =
        fieldsOf(modifies[2].at("body").at("operations").as_array().at(0).as_object());
    // A short command fits in the record, so its encoded message is stored inline as payloadJSON
    // and no second upload is made.
    EXPECT_EQ(commandFields.at("payloadJSON").at("value").as_string(), encoded(prompt("bonjour")));
    EXPECT_EQ(commandFields.at("createdAt").at("type").as_string(), "TIMESTAMP");

    const auto& deletion = modifies[3].at("body").as_object();
    // The deletion is non-atomic and forced, so one missing record cannot block the rest, as a
    // later test relies on.
    EXPECT_EQ(deletion.at("atomic"), json::value(false));
    EXPECT_EQ(deletion.at("operations").at(0).at("operationType").as_string(), "forceDelete");

    // Two fetches gave two change requests: the first has no sync token and reads from the zone's
    // start, the second resumes from the token the first answer gave.
    const auto changes = standIn_.requestsOf("private/changes/zone");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].at("body").at("zones").at(0).as_object().contains("syncToken"));
    EXPECT_TRUE(changes[1].at("body").at("zones").at(0).as_object().contains("syncToken"));
    // Pages are asked five records at a time; the large-commands test depends on this limit.
    EXPECT_EQ(changes[0].at("body").at("zones").at(0).at("resultsLimit"), json::value(5));
}

// Runs a snapshot through asset upload and download, then through a conflict with another writer,
// then sends a command too large for a record.
TEST_F(WebServicesTest, AssetsGoUpAndComeBackAndASnapshotConflictIsResolved) {
    signInDirectly();
    run(transport_->publishSnapshot(snapshot("first")));
    EXPECT_EQ(run(transport_->fetchSnapshot()), snapshot("first"));

    // The next save updates the cached record with only what changed.
    run(transport_->publishSnapshot(snapshot("second")));
    // The last record write is the second snapshot; because the first save's record is cached, it
    // goes as an update carrying the change tag.
    const auto update =
        standIn_.requestsOf("private/records/modify").back().at("body").at("operations").at(0);
    EXPECT_EQ(update.at("operationType").as_string(), "update");
    EXPECT_TRUE(update.at("record").as_object().contains("recordChangeTag"));
    EXPECT_EQ(update.at("record").at("fields").as_object().size(), 3u);
    EXPECT_EQ(run(transport_->fetchSnapshot()), snapshot("second"));

    // Another writer changes the record: one conflict, one lookup, one more save; its key stays.
    auto record = standIn_.control("state").at("zones").at(zone).at("records").at(0).as_object();
    record["fields"].as_object()["payloadJSON"] = json::parse(R"({"value":"{}","type":"STRING"})");
    standIn_.control("put-record", json::object{{"zone", zone}, {"record", record}});
    // Counted before the save so exactly one extra lookup can be required: the conflict makes the
    // transport fetch the current record once and save again.
    const auto lookups = standIn_.requestsOf("private/records/lookup").size();
    run(transport_->publishSnapshot(snapshot("third")));
    EXPECT_EQ(standIn_.requestsOf("private/records/lookup").size(), lookups + 1);
    EXPECT_EQ(run(transport_->fetchSnapshot()), snapshot("third"));
    const auto stored = standIn_.control("state").at("zones").at(zone).at("records").at(0);
    // payloadJSON is not among the fields a snapshot save writes, so the other writer's value
    // survives the resolved save.
    EXPECT_EQ(stored.at("fields").at("payloadJSON").at("value").as_string(), "{}");

    // A command too long for its record travels as a file.
    const auto longer = prompt(std::string(950000, 'z'));
    run(transport_->sendCommand(longer));
    const auto commands = run(transport_->fetchPendingCommands());
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(encoded(commands[0].message()), encoded(longer));
    // The file downloaded for the command must not stay behind in the payloads directory.
    EXPECT_TRUE(fs::is_empty(home_.path() / "payloads"));
}

// Each case injects one answer to the next record lookup and checks which CKErrorCode the database
// throws for it.
TEST_F(WebServicesTest, ServerErrorsMapToNativeCodes) {
    signInDirectly();
    // Saving the zone first means every failure below comes from the injected answer, not from a
    // missing zone.
    run(database_->saveZone(zone));
    struct Case {
        const char* name;
        json::object injection;
        int code;
    };
    // Makes an answer with a JSON body; raw below sends the text as is, for answers that are not
    // JSON.
    const auto answer = [](int status, const char* body) {
        return json::object{
            {"op", "private/records/lookup"}, {"status", status}, {"body", json::parse(body)}};
    };
    const auto raw = [](int status, const char* text) {
        return json::object{{"op", "private/records/lookup"}, {"status", status}, {"raw", text}};
    };
    // HTTP status and serverErrorCode both matter: an unknown code gives serverRejectedRequest,
    // non-JSON bodies go by status alone (502 unavailable, 500 internal), and a 200 that cannot be
    // read, or holds no record, counts as a network failure.
    const Case cases[] = {
        {"try again later", answer(503, R"({"serverErrorCode":"TRY_AGAIN_LATER"})"),
         CKErrorCode::serviceUnavailable},
        {"internal", answer(500, R"({"serverErrorCode":"INTERNAL_ERROR"})"), CKErrorCode::internalError},
        {"bad request", answer(400, R"({"serverErrorCode":"BAD_REQUEST"})"), CKErrorCode::invalidArguments},
        {"access denied", answer(403, R"({"serverErrorCode":"ACCESS_DENIED"})"),
         CKErrorCode::permissionFailure},
        {"zone not found", answer(404, R"({"serverErrorCode":"ZONE_NOT_FOUND"})"), CKErrorCode::zoneNotFound},
        {"quota", answer(413, R"({"serverErrorCode":"QUOTA_EXCEEDED"})"), CKErrorCode::quotaExceeded},
        {"conflict", answer(409, R"({"serverErrorCode":"CONFLICT"})"), CKErrorCode::serverRecordChanged},
        {"reference", answer(412, R"({"serverErrorCode":"VALIDATING_REFERENCE_ERROR"})"),
         CKErrorCode::referenceViolation},
        {"unknown code", answer(418, R"({"serverErrorCode":"SOMETHING_NEW"})"),
         CKErrorCode::serverRejectedRequest},
        {"atomic", answer(400, R"({"serverErrorCode":"ATOMIC_ERROR"})"), CKErrorCode::partialFailure},
        {"gateway page", raw(502, "<html>Bad Gateway</html>"), CKErrorCode::serviceUnavailable},
        {"server page", raw(500, "oops"), CKErrorCode::internalError},
        {"success that is not JSON", raw(200, "not json"), CKErrorCode::networkFailure},
        {"missing record", answer(200, R"({"records":[{"recordName":"x","serverErrorCode":"NOT_FOUND"}]})"),
         CKErrorCode::unknownItem},
        {"no record at all", answer(200, R"({"records":[]})"), CKErrorCode::networkFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn_.inject(c.injection);
        // codeOf runs the lambda and returns the code of the CloudKitError it throws; each
        // injection is consumed by exactly this one lookup.
        EXPECT_EQ(codeOf([&] { run(database_->fetchRecord(zone, "x")); }), c.code);
    }
    // The token that came with each failure was taken: the route still works.
    EXPECT_EQ(run(database_->accountStatus()).status, CloudAccountStatus::available);
}

// Checks that a retryAfter in an error holds back every later request from the same database, not
// only the failed call.
TEST_F(WebServicesTest, RetryAfterHoldsBackEveryRequestUntilItPassed) {
    signInDirectly();
    standIn_.inject({{"op", "private/zones/modify"},
                     {"status", 503},
                     {"body", json::parse(R"({"serverErrorCode":"TRY_AGAIN_LATER","retryAfter":1})")}});
    try {
        run(database_->saveZone(zone));
        ADD_FAILURE() << "the injected failure must come back";
    } catch (const CloudKitError& error) {
        EXPECT_EQ(error.code(), CKErrorCode::serviceUnavailable);
        // retryAfter is given in seconds: 1 becomes 1000 ms.
        EXPECT_EQ(error.retryAfter(), std::chrono::milliseconds(1000));
    }
    // A delay shorter than a request may take is waited out.
    EXPECT_EQ(run(database_->accountStatus()).status, CloudAccountStatus::available);
    const auto requests = standIn_.requests();
    // The last two logged requests are the failed zone save and the account check; at least 0.9 s
    // between them shows the 1 s delay was waited out.
    EXPECT_GE(secondsBetween(requests.at(requests.size() - 2), requests.back()), 0.9);

    // A longer one refuses the requests until it has passed. The request's own time and the time
    // between the answer and the next call stay far below the margins, however busy the machine.
    auto quick = standIn_.settings(sessionFile_);
    // With a 5 s timeout, the 8 s retryAfter below is longer than a request may wait, so the
    // database refuses instead of sleeping.
    quick.requestTimeout = std::chrono::seconds(5);
    const auto impatient = makeDatabase(quick);
    standIn_.inject({{"op", "private/zones/modify"},
                     {"status", 503},
                     {"body", json::parse(R"({"serverErrorCode":"TRY_AGAIN_LATER","retryAfter":8})")}});
    const auto before = standIn_.requests().size();
    // The injected 503 arrives with retryAfter 8, so for the next 8 s this database sends nothing.
    EXPECT_EQ(codeOf([&] { run(impatient->saveZone(zone)); }), CKErrorCode::serviceUnavailable);
    // Refused locally with requestRateLimited; the unchanged count below shows it never reached
    // the service.
    EXPECT_EQ(codeOf([&] { run(impatient->accountStatus()); }), CKErrorCode::requestRateLimited);
    // Only the failed zone save was logged; the refused account check added nothing.
    EXPECT_EQ(standIn_.requests().size(), before + 1);
    // Once the 8 s have passed the save goes through and codeOf returns 0.
    EXPECT_TRUE(eventually([&] { return codeOf([&] { run(impatient->saveZone(zone)); }) == 0; }));
}

// Missing zones and conflicts need their own handling, whether or not the service asks to wait.
TEST_F(WebServicesTest, AnErrorThatAsksToWaitKeepsItsOwnHandling) {
    signInDirectly();
    // A snapshot and one pending command exist, so the zone holds records and the transport holds
    // a change token before the failure.
    run(transport_->publishSnapshot(snapshot("first")));
    run(transport_->sendCommand(prompt("a")));
    EXPECT_EQ(run(transport_->fetchPendingCommands()).size(), 1u);

    // A missing zone with a delay must still clear the zone state, not be handled only as a wait.
    standIn_.inject({{"op", "private/changes/zone"},
                     {"status", 404},
                     {"body", json::parse(R"({"serverErrorCode":"ZONE_NOT_FOUND","retryAfter":1})")}});
    // The failed changes request is the second one logged; at(1) below reads its time.
    EXPECT_EQ(codeOf([&] { run(transport_->fetchPendingCommands()); }), CKErrorCode::zoneNotFound);
    EXPECT_FALSE(run(transport_->zoneReady()));
    // The change token is dropped with the zone, so the next fetch reads from the beginning.
    EXPECT_FALSE(run(transport_->commandChangeToken()));
    const auto zoneSaves = standIn_.requestsOf("private/zones/modify").size();
    // The zone is made again once the delay has passed, and read from its beginning.
    EXPECT_EQ(run(transport_->fetchPendingCommands()).size(), 1u);
    const auto saves = standIn_.requestsOf("private/zones/modify");
    ASSERT_EQ(saves.size(), zoneSaves + 1);
    // The zone is recreated no sooner than 0.9 s after the failed request that asked for a 1 s
    // wait.
    EXPECT_GE(secondsBetween(standIn_.requestsOf("private/changes/zone").at(1), saves.back()), 0.9);

    // The missing zone took the cached snapshot record with it: this save looks it up again.
    run(transport_->publishSnapshot(snapshot("second")));
    // A conflict that also asks to wait must still go through the lookup and save again.
    standIn_.inject({{"op", "private/records/modify"},
                     {"status", 409},
                     {"body", json::parse(R"({"serverErrorCode":"CONFLICT","retryAfter":1})")}});
    const auto lookups = standIn_.requestsOf("private/records/lookup").size();
    run(transport_->publishSnapshot(snapshot("third")));
    EXPECT_EQ(standIn_.requestsOf("private/records/lookup").size(), lookups + 1);
    EXPECT_EQ(run(transport_->fetchSnapshot()), snapshot("third"));
}

// Checks two ways a zone-changes request fails after a token is held, and that the transport
// recovers from an expired token.
TEST_F(WebServicesTest, ZoneChangeFailures) {
    signInDirectly();
    run(transport_->sendCommand(prompt("a")));
    EXPECT_EQ(run(transport_->fetchPendingCommands()).size(), 1u);
    const auto token = run(transport_->commandChangeToken());
    ASSERT_TRUE(token);

    // The HTTP status is 200 but the zone entry has its own error; that per-zone TRY_AGAIN_LATER
    // maps to zoneBusy.
    standIn_.inject({{"op", "private/changes/zone"},
                     {"status", 200},
                     {"body", json::parse(R"({"zones":[{"zoneID":{"zoneName":"TidewellV1"},)"
                                          R"("serverErrorCode":"TRY_AGAIN_LATER"}]})")}});
    EXPECT_EQ(codeOf([&] { run(database_->fetchZoneChanges(zone, token)); }), CKErrorCode::zoneBusy);

    // From now on the service refuses the sync tokens it issued, so the held token gives
    // changeTokenExpired.
    standIn_.control("config", json::object{{"expireSyncTokens", true}});
    EXPECT_EQ(codeOf([&] { run(database_->fetchZoneChanges(zone, token)); }),
              CKErrorCode::changeTokenExpired);
    // The transport starts again from the beginning of the zone and finds the command still there.
    const auto again = run(transport_->fetchPendingCommands());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(encoded(again[0].message()), encoded(prompt("a")));
}

// Entries that name no record are dropped with nothing else of their page.
TEST_F(WebServicesTest, AChangesEntryWithoutANameIsDropped) {
    signInDirectly();
    run(database_->saveZone(zone));
    const auto page = json::parse(R"({"zones":[{"zoneID":{"zoneName":"TidewellV1"},"syncToken":"1:9",)"
                                  R"("moreComing":false,"records":[)"
                                  R"({"deleted":true},)"
                                  R"({"recordName":"","deleted":true},)"
                                  R"({"serverErrorCode":"NOT_FOUND"},)"
                                  R"({"recordName":"cmd-x","recordType":"AGYRemoteCommand","fields":{}},)"
                                  R"({"recordName":"cmd-y","serverErrorCode":"ACCESS_DENIED"},)"
                                  R"({"recordName":"cmd-z","deleted":true}]}]})");
    standIn_.inject({{"op", "private/changes/zone"}, {"status", 200}, {"body", page}});
    const auto changes = run(database_->fetchZoneChanges(zone, std::nullopt));
    // Three nameless entries are dropped; cmd-y is kept as modified with no record but an error
    // code, so callers still learn of it.
    ASSERT_EQ(changes.modified.size(), 2u);
    EXPECT_EQ(changes.modified[0].recordName, "cmd-x");
    EXPECT_TRUE(changes.modified[0].record);
    EXPECT_EQ(changes.modified[1].recordName, "cmd-y");
    // ACCESS_DENIED on a single record maps to the same permissionFailure as on a whole request.
    EXPECT_EQ(changes.modified[1].errorCode, CKErrorCode::permissionFailure);
    EXPECT_EQ(changes.deletedRecordNames, std::vector<std::string>{"cmd-z"});
}

// Every page is asked small enough for the client's answer limit, whatever the records hold.
TEST_F(WebServicesTest, AZoneOfLargeCommandsIsReadInPagesWithinTheAnswerLimit) {
    signInDirectly();
    // Each fits its record, but the service writes every "é" as "\u00e9": together they are past the
    // 32 MiB that an answer may hold.
    constexpr int count = 13;
    std::string text;
    for (int i = 0; i < 449000; ++i) {
        text += "é";
    }
    // Written by the companion in one go: each save through the transport would read its whole record
    // back, which makes the test slow and shows nothing more.
    json::array records;
    for (int i = 0; i < count; ++i) {
        std::string payload = encoded(prompt(std::to_string(i) + text));
        // Guards the premise: if a payload ever stopped fitting, the transport would send it as a
        // file and the test would no longer cover record size.
        ASSERT_TRUE(cloudkit_schema::commandFitsInRecord(payload));
        CloudRecord record{"AGYRemoteCommand", "cmd-" + std::to_string(i)};
        record.set("payloadJSON", std::move(payload));
        record.set("createdAt", samples::at(1700000000 + i));
        record.set("status", std::string{"pending"});
        records.push_back(cloudkit_wire::recordToJson(record));
    }
    // Writes all records in one control call, straight into the service's state.
    standIn_.control("put-record", json::object{{"zone", zone}, {"records", std::move(records)}});
    const auto commands = run(transport_->fetchPendingCommands());
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Each prompt is its index followed by the shared text, so stripping the text gives back
        // the index and shows the order was kept.
        const auto& message = std::get<protocol::ClientMessage::SendPrompt>(commands[i].message().kind);
        EXPECT_EQ(message.text.substr(0, message.text.size() - text.size()), std::to_string(i));
    }
    // Pages of 5, 5 and 3.
    EXPECT_EQ(standIn_.requestsOf("private/changes/zone").size(), 3u);
}

// Deletions do not hold each other back: a record already gone counts as deleted.
TEST_F(WebServicesTest, ADeletionBatchWithARecordAlreadyGoneDeletesTheOthers) {
    signInDirectly();
    run(transport_->sendCommand(prompt("a")));
    run(transport_->sendCommand(prompt("b")));
    const auto commands = run(transport_->fetchPendingCommands());
    ASSERT_EQ(commands.size(), 2u);
    // One of the two records is removed first, so the batch below hits a record that is already
    // gone.
    run(database_->deleteRecord(zone, commands[1].recordName()));
    run(transport_->deleteCommandRecords({commands[0].recordName(), commands[1].recordName()}));
    const auto state = standIn_.control("state");
    // The other record was still deleted: an already-gone record does not fail the batch.
    EXPECT_TRUE(state.at("zones").at(zone).at("records").as_array().empty());
    // Nothing is left to delete again.
    const auto deletions = standIn_.requestsOf("private/records/modify").size();
    // An empty list must send no request at all.
    run(transport_->deleteCommandRecords({}));
    EXPECT_EQ(standIn_.requestsOf("private/records/modify").size(), deletions);
}

// A long command travels as a file, written before a short one. A passing failure to fetch the file
// fails the whole fetch, so that the two still come in order; a file that can never be had is skipped,
// and said once.
TEST_F(WebServicesTest, ACommandFileThatCannotBeFetchedNeitherReordersNorBlocks) {
    signInDirectly();
    // Long enough to be sent as a file, while "short" fits in its record.
    const std::string longText(900001, 'a');
    struct Case {
        const char* name;
        json::object download; // the asset host's answer
        bool passing;
    };
    // passing says whether the failure may clear on a later attempt; if not, the command is
    // skipped rather than retried forever.
    const Case cases[] = {
        {"a failing server", {{"status", 500}, {"raw", ""}}, true},
        {"a server that asks to wait", {{"status", 429}, {"raw", ""}}, true},
        {"an answer cut short",
         {{"status", 200}, {"headers", {{"Content-Length", "100"}}}, {"raw", "{"}},
         true},
        {"a file gone", {{"status", 404}, {"raw", ""}}, false},
        // Larger than the 64 MiB that a command's file may take, as its length says before any byte.
        {"a file too large",
         {{"status", 200}, {"headers", {{"Content-Length", "67108865"}}}, {"raw", ""}},
         false},
    };
    // The prompts fetched, the long one named "long".
    const auto texts = [&] {
        std::vector<std::string> found;
        for (const auto& command : run(transport_->fetchPendingCommands())) {
            const auto& text = std::get<protocol::ClientMessage::SendPrompt>(command.message().kind).text;
            found.push_back(text == longText ? "long" : text);
        }
        return found;
    };
    // Each case sends the long command first and then the short one, and cleans the zone at the
    // end, so cases do not see each other's records.
    for (const auto& [name, download, passing] : cases) {
        SCOPED_TRACE(name);
        run(transport_->sendCommand(prompt(longText)));
        run(transport_->sendCommand(prompt("short")));
        json::object injection = download;
        injection["op"] = "download";
        // A passing failure hits only the first fetch; a lasting one must fail both fetches the
        // else branch makes, which pendingInjections == 0 later confirms.
        injection["count"] = passing ? 1 : 2;
        standIn_.inject(injection);
        ::testing::internal::CaptureStderr();
        if (passing) {
            // The whole fetch fails instead of returning "short" alone, so a retry still yields
            // both commands in the order they were written.
            EXPECT_NE(codeOf([&] { run(transport_->fetchPendingCommands()); }), 0);
            EXPECT_EQ(texts(), (std::vector<std::string>{"long", "short"}));
        } else {
            EXPECT_EQ(texts(), std::vector<std::string>{"short"});
            // Read again from the zone's beginning, as after a restart: skipped again, said no more.
            transport_->resetState();
            EXPECT_EQ(texts(), std::vector<std::string>{"short"});
        }
        const std::string logged = ::testing::internal::GetCapturedStderr();
        // A lasting failure writes one line to stderr over both fetches, while a passing one
        // writes none.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), passing ? 0 : 1) << logged;
        EXPECT_EQ(standIn_.control("state").at("pendingInjections").as_int64(), 0);
        const auto state = standIn_.control("state");
        // Deletes every record left in the zone, the skipped long command included, so the next
        // case starts with none.
        for (const auto& record : state.at("zones").at(zone).at("records").as_array()) {
            run(transport_->deleteRecordNamed(std::string{record.at("recordName").as_string()}));
        }
    }
}

// A held answer and three connections that fail must each end as networkFailure.
TEST_F(WebServicesTest, AnswersThatNeverComeAreNetworkFailures) {
    signInDirectly();
    // Long enough for the request to reach the service on a busy machine; the answer never comes.
    auto quick = standIn_.settings(sessionFile_);
    quick.requestTimeout = std::chrono::seconds(5);
    const auto impatient = makeDatabase(quick);
    // The service takes the request and never answers, so only the 5 s timeout ends the call.
    standIn_.inject({{"op", "public/users/caller"}, {"hold", "never"}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(codeOf([&] { run(impatient->accountStatus()); }), CKErrorCode::networkFailure);
    // Well under 30 s shows the timeout ended the wait, not anything slower.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // The request did reach the service, so the failure came from the missing answer, not from
    // connecting.
    EXPECT_TRUE(eventually([&] { return standIn_.requestsOf("public/users/caller").size() == 1; }));

    auto untrusted = standIn_.settings(sessionFile_);
    // Without the extra CA file the service's certificate is not trusted.
    untrusted.extraTrustedCertificateFile.reset();
    auto wrongName = standIn_.settings(sessionFile_);
    // Same server and port, reached by IP address instead of the usual base URL's host name.
    wrongName.baseURL = "https://127.0.0.1:" + std::to_string(standIn_.port());
    auto nobody = standIn_.settings(sessionFile_);
    // Port 1 on localhost: nothing is expected to listen there.
    nobody.baseURL = "https://localhost:1";
    const auto before = standIn_.requests().size();
    for (const auto& settings : {untrusted, wrongName, nobody}) {
        SCOPED_TRACE(settings.baseURL);
        EXPECT_EQ(codeOf([&] { run(makeDatabase(settings)->saveZone(zone)); }), CKErrorCode::networkFailure);
    }
    // The certificate failures end the connection before any request is made.
    EXPECT_EQ(standIn_.requests().size(), before);
}

// Checks token rotation, the session file's permissions, serialisation of concurrent calls, and
// how a revoked token is handled.
TEST_F(WebServicesTest, EachAnswerBringsTheTokenForTheNextRequest) {
    const std::string first = signInDirectly();
    EXPECT_EQ(run(database_->accountStatus()).status, CloudAccountStatus::available);
    const auto second = storedToken();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, first);
    // The request went out with the token from sign-in, while the stored token is now the rotated
    // one from its answer.
    EXPECT_EQ(standIn_.requestsOf("public/users/caller").at(0).at("query").at("ckWebAuthToken").as_string(),
              first);
    const auto valid = standIn_.control("state").at("validTokens");
    // The service keeps only the latest token valid, so a request sent with any older one would
    // fail.
    EXPECT_EQ(valid, json::array{json::value(*second)});
    EXPECT_EQ(modeOf(sessionFile_), 0600);
    EXPECT_EQ(modeOf(fs::path(sessionFile_).parent_path()), 0700);

    // Operations started together still go out one at a time, each with the latest token.
    run(database_->saveZone(zone));
    using namespace boost::asio::experimental::awaitable_operators;
    // awaitable_operators' && runs the three at once and gives their results as a tuple; all
    // succeed only if the database sent them one after another, each with the token the previous
    // answer brought.
    auto together = database_->fetchZoneChanges(zone, std::nullopt) &&
                    database_->fetchZoneChanges(zone, std::nullopt) && database_->accountStatus();
    const auto [page1, page2, status] = run(std::move(together));
    EXPECT_EQ(status.status, CloudAccountStatus::available);
    // Who the user is, as the service says it.
    EXPECT_EQ(status.userRecordName, "_standin_user");
    // Rotating tokens is not an account change; only gaining or losing the session counts.
    EXPECT_EQ(accountChanges_, 0);

    // A token that the service rejects is forgotten; the sign-in address is kept for signIn().
    standIn_.control("config", json::object{{"revokeTokens", true}});
    EXPECT_EQ(run(database_->accountStatus()).status, CloudAccountStatus::noAccount);
    EXPECT_FALSE(fs::exists(sessionFile_));
    EXPECT_EQ(accountChanges_, 1);
    const auto sent = standIn_.requests().size();
    // signIn only builds the address; the unchanged request count shows it contacts no one.
    const auto address = run(database_->signIn());
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->starts_with(standIn_.baseURL() + "/signin?"));
    EXPECT_EQ(standIn_.requests().size(), sent);
    // With no token left, write operations fail as notAuthenticated.
    EXPECT_EQ(codeOf([&] { run(database_->saveZone(zone)); }), CKErrorCode::notAuthenticated);
}

// The answer to a request sent before a sign-out carries a rotated token, which must not bring the
// session back.
TEST_F(WebServicesTest, ASignOutDuringARequestIsNotUndoneByItsAnswer) {
    signInDirectly();
    // The service keeps the answer until release("answer"), so the sign-out below happens while
    // the request is pending.
    standIn_.inject({{"op", "public/users/caller"}, {"hold", "answer"}});
    // co_spawn with use_future lets the test thread carry on while the request is pending.
    auto status = boost::asio::co_spawn(io_.executor(), database_->accountStatus(), boost::asio::use_future);
    ASSERT_TRUE(eventually([&] { return standIn_.requestsOf("public/users/caller").size() == 1; }));
    run(database_->signOut());
    standIn_.release("answer");
    ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Only waits for the call to end; its status is not checked, the point being what it stores
    // afterwards.
    status.get();
    // The answer brought a rotated token for the signed-out session: it is not stored again.
    EXPECT_FALSE(fs::exists(sessionFile_));
    // One change, for the sign-out; the late answer added none.
    EXPECT_EQ(accountChanges_, 1);
    EXPECT_EQ(run(database_->accountStatus()).status, CloudAccountStatus::noAccount);
}

// The sign-in opens a browser while requests may be out; the browser must not inherit their connections.
TEST_F(WebServicesTest, ARequestsConnectionIsNotInheritedByProgramsStartedMeanwhile) {
    signInDirectly();
    // The answer waits until the connection has been looked at.
    standIn_.inject({{"op", "public/users/caller"}, {"hold", "answer"}});
    auto status = boost::asio::co_spawn(io_.executor(), database_->accountStatus(), boost::asio::use_future);
    EXPECT_TRUE(eventually([&] {
        auto sockets = test::connectedSockets();
        // Keeps only sockets connected to the service's port, so other sockets of the test process
        // do not count.
        std::erase_if(sockets, [&](const auto& socket) { return socket.peerPort != standIn_.port(); });
        // Both halves are needed: at least one connection must be seen, and every one must be
        // close-on-exec.
        return !sockets.empty() && std::all_of(sockets.begin(), sockets.end(),
                                               [](const auto& socket) { return socket.closeOnExec(); });
    }));
    standIn_.release("answer");
    ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(status.get().status, CloudAccountStatus::available);
}

TEST_F(WebServicesTest, SignInComesBackThroughTheLoopbackCallback) {
    // Without a saved token the transport reports noAccount and nothing has changed yet.
    EXPECT_EQ(run(transport_->accountStatus()), CloudKitSyncStatus::noAccount);
    EXPECT_EQ(accountChanges_, 0);
    const auto address = run(transport_->signIn());
    ASSERT_TRUE(address);
    // A nonzero port means the loopback listener for the sign-in callback is running.
    const auto port = run(database_->signInCallbackPort());
    ASSERT_NE(port, 0);
    const std::string callback = "http://127.0.0.1:" + std::to_string(port) + "/";
    // Gives the service the listener's address to send the browser back to.
    standIn_.control("config", json::object{{"callbackURL", callback}});

    // A visit without a token is turned away and the listener waits on.
    EXPECT_TRUE(browse(callback + "?other=1").starts_with("400"));
    EXPECT_EQ(run(database_->signInCallbackPort()), port);

    // Following the sign-in address brings the browser back to the listener with a token; one
    // account change follows.
    EXPECT_TRUE(browse(*address).starts_with("200\n"));
    EXPECT_TRUE(eventually([&] { return accountChanges_ == 1; }));
    const auto token = storedToken();
    ASSERT_TRUE(token);
    // The stored token is the only one the service holds valid.
    EXPECT_EQ(standIn_.control("state").at("validTokens"), json::array{json::value(*token)});
    EXPECT_EQ(modeOf(sessionFile_), 0600);
    // After a successful callback the listener stops, so the port reads 0.
    EXPECT_EQ(run(database_->signInCallbackPort()), 0);
    EXPECT_EQ(run(transport_->accountStatus()), CloudKitSyncStatus::active);

    // Signing out counts as a second account change and removes the session file.
    run(transport_->signOut());
    EXPECT_EQ(accountChanges_, 2);
    EXPECT_FALSE(fs::exists(sessionFile_));
    EXPECT_EQ(run(transport_->accountStatus()), CloudKitSyncStatus::noAccount);
}

TEST_F(WebServicesTest, WithoutAnApiTokenTheRouteStaysOffQuietly) {
    auto settings = standIn_.settings(sessionFile_);
    // With an empty API token the route is unavailable and sends nothing.
    settings.apiToken.clear();
    auto transport = std::make_shared<CompanionCloudKitTransport>(io_.executor(), makeDatabase(settings));
    EXPECT_EQ(run(transport->accountStatus()), CloudKitSyncStatus::unavailable);
    // signIn gives no address, and the service logs no request at all.
    EXPECT_EQ(run(transport->signIn()), std::nullopt);
    EXPECT_TRUE(standIn_.requests().empty());
}

} // namespace
} // namespace oriel::transport
