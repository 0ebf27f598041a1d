#include "support/io_threads.hpp"
#include "sync_engine_fixture.hpp"
#include "transport/icloud/cloudkit_error.hpp"

#include <filesystem>
#include <thread>

namespace oriel::transport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hub::testing::answerChunk;
using hub::testing::permissionRequest;
using protocol::ClientMessage;
using protocol::ServerMessage;
using protocol::SessionRunStatus;
using testsupport::eventually;
using Op = InMemoryCloudDatabase::Operation;
using Texts = std::vector<std::string>;

const std::string noAccount = "noAccount Connectez-vous à iCloud dans Réglages Système pour la 5G.";

// Long enough for a stray timer of the engine to have fired.
void pause() {
    std::this_thread::sleep_for(1500ms);
}

ServerMessage status(const std::string& sessionId, SessionRunStatus value,
                     std::optional<std::string> error = std::nullopt) {
    return ServerMessage::StatusChanged{sessionId, value, std::move(error)};
}

class SyncEngineTest : public SyncEngineFixture {};

TEST_F(SyncEngineTest, ACompanionDrivesATurnThroughRecordsAlone) {
    startHub(promptScenario("[" + answerChunk("n1", "Bon") + ", " + answerChunk("n1", "jour") + ", " +
                            permissionRequest(7, "n1", "Run ls") + R"(, {"awaitResponse": 7}, )" +
                            answerChunk("n1", " fini") + R"(, {"respond": {"stopReason": "end_turn"}}])"));
    fs::create_directories(harness_.homePath() / "Projects" / "app");
    makeEngine();
    run(engine_->start());
    EXPECT_EQ(statuses_.texts(), (Texts{"checking", "active", "active"}));
    // The first deletion of command records fails: the record is deleted later and not run again.
    database_->failNext(Op::deleteRecords, CloudKitError{CKErrorCode::networkFailure, "injected"});

    const auto snapshotSession = [this]() -> std::optional<protocol::SessionState> {
        const auto snapshot = run(companion_->fetchSnapshot());
        if (!snapshot || snapshot->sessions.empty()) {
            return std::nullopt;
        }
        return snapshot->sessions.front();
    };
    run(companion_->sendCommand(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false}));
    ASSERT_TRUE(eventually([&] { return snapshotSession().has_value(); }, 60s));
    EXPECT_EQ(snapshotSession()->id, "n1");

    run(companion_->sendCommand(ClientMessage::SendPrompt{"n1", "Salut", {}, {}}));
    ASSERT_TRUE(eventually([&] { return approvalRecords().size() == 1; }, 60s));
    const CloudRecord approval = approvalRecords().front();
    EXPECT_EQ(field(approval, "sessionId"), "n1");
    EXPECT_EQ(field(approval, "title"), "Run ls");
    EXPECT_EQ(field(approval, "allowOptionId"), "allow");
    EXPECT_EQ(field(approval, "denyOptionId"), "deny");
    EXPECT_EQ(field(approval, "status"), "pending");
    // The answer streamed so far reaches the snapshot while the turn waits.
    ASSERT_TRUE(eventually(
        [&] {
            const auto session = snapshotSession();
            return session && session->status == SessionRunStatus::awaitingApproval &&
                   !session->timeline.empty() && session->timeline.back().text == "Bonjour";
        },
        60s));

    run(companion_->sendCommand(
        ClientMessage::RespondPermission{approval.recordName(), "n1", "allow", std::nullopt}));
    ASSERT_TRUE(eventually([&] { return noticeRecords().size() == 1; }, 60s));
    const CloudRecord notice = noticeRecords().front();
    EXPECT_EQ(field(notice, "toolName"), "turn_finished");
    EXPECT_EQ(field(notice, "title"), "Réponse prête · Salut");
    EXPECT_EQ(field(notice, "summary"), "Bonjour fini");
    EXPECT_EQ(field(notice, "status"), "done");
    EXPECT_TRUE(eventually([&] { return approvalRecords().empty() && records("cmd-").empty(); }, 60s));
    ASSERT_TRUE(eventually([&] { return snapshotSession()->status == SessionRunStatus::idle; }, 60s));

    EXPECT_GE(database_->callCount(Op::deleteRecords), 2u);
    EXPECT_EQ(harness_.home().receivedWithMethod("session/new").size(), 1u);
    EXPECT_EQ(harness_.home().receivedWithMethod("session/prompt").size(), 1u);
}

TEST_F(SyncEngineTest, OverlappingPollsHandACommandOverOnce) {
    startHub();
    fs::create_directories(harness_.homePath() / "Projects" / "app");
    auto options = quickOptions();
    options.busyPollInterval = options.quietPollInterval = 1h;
    makeEngine(options);
    run(engine_->start());
    run(companion_->sendCommand(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false}));
    // Two batches read the same record (as after an account change, when a new poll loop starts while
    // the former one still works).
    gated_->hold("fetchZoneChanges");
    auto first = spawn(engine_->pollCommands());
    auto second = spawn(engine_->pollCommands());
    ASSERT_TRUE(eventually([&] { return gated_->waiting("fetchZoneChanges") == 2; }));
    gated_->release("fetchZoneChanges");
    first.get();
    second.get();
    EXPECT_EQ(harness_.home().receivedWithMethod("session/new").size(), 1u);
    EXPECT_TRUE(records("cmd-").empty());
}

// A page that fails at every read (one too large for the client, say) must not be asked for at the
// pace of the polls forever.
TEST_F(SyncEngineTest, ACommandFetchThatKeepsFailingIsAskedLessAndLessOften) {
    startHub();
    for (std::size_t call = 0; call < 100; ++call) {
        database_->failNext(Op::fetchZoneChanges, CloudKitError{CKErrorCode::limitExceeded, "injected"},
                            call);
    }
    makeEngine();
    run(engine_->start());
    // Three quick retries, then an hour's wait.
    ASSERT_TRUE(eventually([&] { return database_->callCount(Op::fetchZoneChanges) == 4; }, 60s));
    pause();
    EXPECT_EQ(database_->callCount(Op::fetchZoneChanges), 4u);
}

TEST_F(SyncEngineTest, TheFirstActivationReportsWhatStoppedIt) {
    struct Case {
        const char* name;
        std::function<void(InMemoryCloudDatabase&)> arrange;
        Texts reports;
    };
    const Case cases[] = {
        {"no account",
         [](auto& db) { db.setAccountStatus(CloudAccountStatus::noAccount); },
         {"checking", noAccount}},
        {"restricted account",
         [](auto& db) { db.setAccountStatus(CloudAccountStatus::restricted); },
         {"checking", "unavailable"}},
        {"failed account query",
         [](auto& db) {
             db.failNext(Op::accountStatus, CloudKitError{CKErrorCode::networkFailure, "x"});
         },
         {"checking", "error"}},
        {"failed zone",
         [](auto& db) {
             db.failNext(Op::saveZone, CloudKitError{CKErrorCode::networkFailure, "x"});
         },
         {"checking", "error Réseau indisponible pour iCloud Privé."}},
    };
    startHub();
    auto options = quickOptions();
    options.retryDelays = {1h};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto database = std::make_shared<InMemoryCloudDatabase>();
        c.arrange(*database);
        StatusRecorder statuses;
        auto engine = CloudKitBridgeSync::create(
            harness_.executor(), harness_.hubPointer(),
            std::make_shared<CompanionCloudKitTransport>(harness_.executor(), database), statuses.callback(),
            options);
        run(engine->start());
        // Inactive: no publish.
        run(engine->stop());
        auto expected = c.reports;
        expected.push_back("disabled");
        EXPECT_EQ(statuses.texts(), expected);
        EXPECT_EQ(database->callCount(Op::saveRecord), 0u);
        EXPECT_EQ(database->callCount(Op::fetchZoneChanges), 0u);
    }
}

TEST_F(SyncEngineTest, ActivationRetriesBackOffAndANetworkChangeStartsThemAgain) {
    startHub();
    database_->setAccountStatus(CloudAccountStatus::noAccount);
    makeEngine();
    run(engine_->start());
    const Texts round{"checking", noAccount};
    const auto rounds = [&](int count) {
        Texts texts;
        for (int i = 0; i < count; ++i) {
            texts.insert(texts.end(), round.begin(), round.end());
        }
        return texts;
    };
    // The first, second and third retries come after their short delays; the fourth waits an hour.
    EXPECT_EQ(statuses_.waitForCount(8), rounds(4));
    pause();
    EXPECT_EQ(statuses_.texts(), rounds(4));

    // A network change starts again from the first delay.
    run(engine_->networkDidChange());
    EXPECT_EQ(statuses_.waitForCount(16), rounds(8));
    pause();
    EXPECT_EQ(statuses_.texts(), rounds(8));

    database_->setAccountStatus(CloudAccountStatus::available);
    run(engine_->networkDidChange());
    auto expected = rounds(8);
    expected.insert(expected.end(), {"checking", "active", "active"});
    EXPECT_EQ(statuses_.texts(), expected);
    EXPECT_TRUE(database_->zoneExists(zone));
    EXPECT_EQ(gated_->savedRecords("AGYSnapshot"), 1u);

    // An account change starts a new activation on a transport that has forgotten the zone.
    const auto zonesSaved = database_->callCount(Op::saveZone);
    run(engine_->accountDidChange());
    EXPECT_EQ(database_->callCount(Op::saveZone), zonesSaved + 1);
    expected.insert(expected.end(), {"checking", "active", "active"});
    EXPECT_EQ(statuses_.texts(), expected);
}

TEST_F(SyncEngineTest, PublishesAreDebouncedAndOneAtATime) {
    startHub();
    makeEngine();
    run(engine_->start());
    ASSERT_EQ(gated_->savedRecords("AGYSnapshot"), 1u);

    // A stream of deltas gives one upload once it pauses; a pong gives none.
    run([this]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 20; ++i) {
            ServerMessage delta = ServerMessage::TimelineDelta{"s1", "e1", "x"};
            auto handling = engine_->handle(std::move(delta));
            co_await std::move(handling);
        }
    }());
    EXPECT_TRUE(eventually([&] { return gated_->savedRecords("AGYSnapshot") == 2; }));
    handle(ServerMessage::Pong{});
    pause();
    EXPECT_EQ(gated_->savedRecords("AGYSnapshot"), 2u);

    // While an upload is under way, what comes is folded into one more upload after it.
    gated_->hold(snapshotGate);
    auto publishing = spawn(engine_->networkDidChange());
    ASSERT_TRUE(eventually([&] { return gated_->waiting(snapshotGate) == 1; }));
    handle(status("s1", SessionRunStatus::running));
    handle(ServerMessage::Error{"Session introuvable"});
    run(engine_->networkDidChange());
    pause();
    EXPECT_EQ(gated_->waiting(snapshotGate), 1u);
    gated_->release(snapshotGate);
    publishing.get();
    EXPECT_EQ(gated_->savedRecords("AGYSnapshot"), 4u);
    pause();
    EXPECT_EQ(gated_->savedRecords("AGYSnapshot"), 4u);
    // Each successful upload reported the route active.
    EXPECT_EQ(statuses_.texts(), (Texts{"checking", "active", "active", "active", "active", "active"}));
}

TEST_F(SyncEngineTest, AFailedUploadIsTriedAgainAfterTheBackOff) {
    startHub();
    auto options = quickOptions();
    options.retryDelays = {1ms, 1h};
    makeEngine(options);
    const CloudKitError busy{CKErrorCode::serviceUnavailable, "injected"};
    const std::string busyText = "error iCloud momentanément occupé, nouvelle tentative automatique…";
    database_->failNext(Op::saveRecord, busy);
    run(engine_->start());
    EXPECT_EQ(statuses_.waitForCount(4), (Texts{"checking", "active", busyText, "active"}));

    // Two failures in a row: the second retry waits the next delay (an hour here)...
    database_->failNext(Op::saveRecord, busy);
    database_->failNext(Op::saveRecord, busy, 1);
    run(engine_->networkDidChange());
    statuses_.waitForCount(6);
    pause();
    EXPECT_EQ(statuses_.texts(), (Texts{"checking", "active", busyText, "active", busyText, busyText}));
    // ...unless a newer publish comes first.
    handle(status("s1", SessionRunStatus::idle));
    EXPECT_EQ(statuses_.waitForCount(7).back(), "active");
}

TEST_F(SyncEngineTest, AfterStopNothingIsReportedAndNothingStarts) {
    startHub();
    makeEngine();
    // Stopped while the account is being checked.
    gated_->hold("accountStatus");
    auto starting = spawn(engine_->start());
    ASSERT_TRUE(eventually([&] { return gated_->waiting("accountStatus") == 1; }));
    run(engine_->stop());
    gated_->release("accountStatus");
    starting.get();
    pause();
    EXPECT_EQ(statuses_.texts(), (Texts{"checking", "disabled"}));
    EXPECT_FALSE(database_->zoneExists(zone));

    // A new run, stopped while its first upload is under way: the upload ends, reports nothing, and no
    // poll starts.
    statuses_.clear();
    gated_->hold(snapshotGate);
    starting = spawn(engine_->start());
    ASSERT_TRUE(eventually([&] { return gated_->waiting(snapshotGate) == 1; }));
    run(engine_->stop());
    gated_->release(snapshotGate);
    starting.get();
    run(engine_->networkDidChange());
    handle(status("s1", SessionRunStatus::running));
    handle(status("s1", SessionRunStatus::idle));
    pause();
    EXPECT_EQ(statuses_.texts(), (Texts{"checking", "active", "disabled"}));
    EXPECT_EQ(gated_->savedRecords("AGYSnapshot"), 1u);
    EXPECT_EQ(database_->callCount(Op::fetchZoneChanges), 0u);
    EXPECT_TRUE(noticeRecords().empty());

    // The account change of a stopped engine only clears the transport's caches.
    run(engine_->accountDidChange());
    EXPECT_FALSE(run(transport_->zoneReady()));
    EXPECT_EQ(statuses_.texts(), (Texts{"checking", "active", "disabled"}));
}

TEST_F(SyncEngineTest, AnApprovalRecordIsRemovedOnlyAfterItsSave) {
    startHub();
    makeEngine();
    run(engine_->start());
    const auto request = [](const std::string& id) {
        protocol::PermissionRequest value;
        value.id = id;
        value.sessionId = "s1";
        value.toolName = "shell";
        value.title = "Run make";
        value.summary = "make all";
        value.options = {
            {"yes", "Yes", "allow_once"}, {"always", "Always", "allow_always"}, {"no", "No", "reject_once"}};
        return value;
    };
    gated_->hold(approvalGate);
    handle(ServerMessage::PermissionRequested{request("R1")});
    handle(ServerMessage::PermissionResolved{"R1", "s1", "yes"});
    handle(ServerMessage::PermissionRequested{request("R2")});
    ASSERT_TRUE(eventually([&] { return gated_->waiting(approvalGate) == 1; }));
    pause();
    EXPECT_EQ(database_->callCount(Op::deleteRecord), 0u);
    gated_->release(approvalGate);
    ASSERT_TRUE(eventually([&] { return gated_->savedRecords("AGYApprovalRequest") == 2; }));
    EXPECT_TRUE(eventually([&] { return approvalRecords().size() == 1; }));
    const CloudRecord left = approvalRecords().front();
    EXPECT_EQ(left.recordName(), "R2");
    EXPECT_EQ(field(left, "allowOptionId"), "yes");
    EXPECT_EQ(field(left, "denyOptionId"), "no");
    EXPECT_EQ(field(left, "summary"), "make all");
}

TEST_F(SyncEngineTest, TurnEndsGiveNoticesAtMostOnePerSpacing) {
    startHub();
    auto options = quickOptions();
    options.turnNoticeSpacing = 1h;
    makeEngine(options);
    run(engine_->start());
    const auto upserted = [](const std::string& id, SessionRunStatus value) {
        protocol::SessionState session;
        session.id = id;
        session.status = value;
        return ServerMessage::SessionUpserted{session};
    };
    using S = SessionRunStatus;
    const std::string fallback = "Appuyez longuement pour répondre directement.";
    struct Case {
        std::string session;
        std::vector<ServerMessage> messages;
        // toolName, title and summary of the notice, if one is due.
        std::optional<Texts> notice;
    };
    const std::vector<Case> cases = {
        {"ended",
         {status("ended", S::running), status("ended", S::idle)},
         Texts{"turn_finished", "Réponse prête · Oriel", fallback}},
        {"twice",
         {status("twice", S::running), status("twice", S::idle), status("twice", S::running),
          status("twice", S::idle)},
         Texts{"turn_finished", "Réponse prête · Oriel", fallback}},
        {"failed",
         {status("failed", S::awaitingApproval), status("failed", S::error, "quota dépassé")},
         Texts{"turn_error", "Erreur · Oriel", "quota dépassé"}},
        {"upserted idle",
         {upserted("upserted idle", S::running), upserted("upserted idle", S::idle),
          status("upserted idle", S::idle)},
         Texts{"turn_finished", "Réponse prête · Oriel", fallback}},
        {"cancelled",
         {status("cancelled", S::running), status("cancelled", S::cancelling), status("cancelled", S::idle)},
         std::nullopt},
        {"unknown before", {status("unknown before", S::error, "boom")}, std::nullopt},
        {"removed",
         {status("removed", S::running), ServerMessage::SessionRemoved{"removed"},
          status("removed", S::idle)},
         std::nullopt},
    };
    std::size_t due = 0;
    for (const auto& c : cases) {
        for (const auto& message : c.messages) {
            handle(message);
        }
        due += c.notice ? 1 : 0;
    }
    ASSERT_TRUE(eventually([&] { return noticeRecords().size() >= due; }));
    pause();
    std::map<std::string, Texts> notices;
    for (const auto& record : noticeRecords()) {
        EXPECT_FALSE(notices.contains(field(record, "sessionId"))) << field(record, "sessionId");
        notices[field(record, "sessionId")] =
            Texts{field(record, "toolName"), field(record, "title"), field(record, "summary")};
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        const auto found = notices.find(c.session);
        if (c.notice) {
            ASSERT_NE(found, notices.end());
            EXPECT_EQ(found->second, *c.notice);
        } else {
            EXPECT_EQ(found, notices.end());
        }
    }
}

} // namespace
} // namespace oriel::transport::test
