#include "cloudkit_standin.hpp"
#include "command_samples.hpp"
#include "support/io_threads.hpp"
#include "sync_engine_fixture.hpp"
#include "transport/icloud/webservices/cloudkit_web_services_database.hpp"
#include "transport/icloud/webservices/web_auth_token_store.hpp"

#include <algorithm>
#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

namespace oriel::transport::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using hub::testing::answerChunk;
using hub::testing::permissionRequest;
using protocol::ClientMessage;
using protocol::SessionRunStatus;
using testsupport::eventually;

// The bridge's engine and, as the phone, a second client of its own, both over CloudKit Web Services
// against the python3 stand-in; a real hub on the fake agent behind the engine.
class SyncOverWebServicesTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (engine_) {
            run(engine_->stop());
        }
    }

    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return harness_.await(std::move(operation));
    }

    // A database signed in as after an earlier sign-in, its session kept in `sessionFile`.
    std::shared_ptr<CloudKitWebServicesDatabase> signedInDatabase(const std::string& sessionFile) {
        WebAuthTokenStore{sessionFile}.save(standIn_.issueToken());
        return std::make_shared<CloudKitWebServicesDatabase>(harness_.executor(),
                                                             standIn_.settings(sessionFile));
    }

    // A client over `database`, keeping the commands it handed over in `handledCommandsFile` when one
    // is given.
    std::shared_ptr<CompanionCloudKitTransport>
    clientOn(std::shared_ptr<CloudDatabase> database,
             const std::optional<fs::path>& handledCommandsFile = std::nullopt) {
        CompanionCloudKitTransport::Options options{std::chrono::hours(1), (home() / "payloads").string(),
                                                    std::nullopt, files_.get_executor()};
        if (handledCommandsFile) {
            options.handledCommandsFile = handledCommandsFile->string();
        }
        return std::make_shared<CompanionCloudKitTransport>(harness_.executor(), std::move(database),
                                                            options);
    }

    std::shared_ptr<CompanionCloudKitTransport>
    signedInClient(const std::string& sessionFile,
                   const std::optional<fs::path>& handledCommandsFile = std::nullopt) {
        return clientOn(signedInDatabase(sessionFile), handledCommandsFile);
    }

    // The user signs in to `user`'s account through the browser, as from the bridge's panel.
    void signInAs(CloudKitWebServicesDatabase& database, CompanionCloudKitTransport& client,
                  const std::string& user) {
        const auto address = run(client.signIn());
        ASSERT_TRUE(address);
        const auto port = run(database.signInCallbackPort());
        standIn_.control("config",
                         json::object{{"callbackURL", "http://127.0.0.1:" + std::to_string(port) + "/"},
                                      {"signInUser", user}});
        const std::string page =
            runProgram({"/usr/bin/python3", ORIEL_FIXTURES_DIR "/cloudkit_standin.py", "browse", *address,
                        "--ca", TestCertificate::shared().certificateFile});
        ASSERT_TRUE(page.starts_with("200\n")) << page;
    }

    std::shared_ptr<CloudKitBridgeSync> makeEngine(std::shared_ptr<CompanionCloudKitTransport> transport,
                                                   CloudKitBridgeSync::Options options = quickOptions()) {
        return CloudKitBridgeSync::create(harness_.executor(), harness_.hubPointer(), std::move(transport),
                                          statuses_.callback(), std::move(options));
    }

    template <class T>
    std::future<T> spawn(boost::asio::awaitable<T> operation) {
        return boost::asio::co_spawn(harness_.executor(), std::move(operation), boost::asio::use_future);
    }

    std::size_t requestCount(const std::string& op) { return standIn_.requestsOf(op).size(); }

    std::size_t sessionsAsked() { return harness_.home().receivedWithMethod("session/new").size(); }

    fs::path home() { return harness_.homePath(); }

    // The zone's records as the service holds them, in the account of `user`.
    json::array zoneRecords(const std::string& user = "_standin_user") {
        const auto state = standIn_.control("state", json::object{{"user", user}});
        const auto* zones = state.at("zones").as_object().if_contains(zone);
        return zones ? zones->at("records").as_array() : json::array{};
    }

    std::vector<json::object>
    recordsWhere(const std::function<bool(const std::string&, const std::string&)>& keep) {
        std::vector<json::object> found;
        for (const auto& record : zoneRecords()) {
            const auto& object = record.as_object();
            if (keep(std::string{object.at("recordType").as_string()},
                     std::string{object.at("recordName").as_string()})) {
                found.push_back(object);
            }
        }
        return found;
    }

    std::vector<json::object> approvals() {
        return recordsWhere([](const auto& type, const auto& name) {
            return type == "AGYApprovalRequest" && !name.starts_with("turn-");
        });
    }
    std::vector<json::object> notices() {
        return recordsWhere([](const auto&, const auto& name) { return name.starts_with("turn-"); });
    }
    std::vector<json::object> commands() {
        return recordsWhere([](const auto& type, const auto&) { return type == "AGYRemoteCommand"; });
    }

    static std::string field(const json::object& record, const char* key) {
        return std::string{record.at("fields").at(key).at("value").as_string()};
    }

    std::optional<protocol::SessionState> publishedSession() {
        const auto snapshot = run(companion_->fetchSnapshot());
        if (!snapshot || snapshot->sessions.empty()) {
            return std::nullopt;
        }
        return snapshot->sessions.front();
    }

    bool idleAfterAnswers(std::size_t answers) {
        const auto session = publishedSession();
        if (!session || session->status != SessionRunStatus::idle) {
            return false;
        }
        return std::count_if(session->timeline.begin(), session->timeline.end(), [](const auto& entry) {
                   return entry.kind == protocol::TimelineKind::assistant;
               }) == static_cast<std::ptrdiff_t>(answers);
    }

    std::vector<std::string> promptsReceived() {
        std::vector<std::string> texts;
        for (const auto& prompt : harness_.home().receivedWithMethod("session/prompt")) {
            texts.emplace_back(prompt.at("params").at("prompt").at(0).at("text").as_string());
        }
        return texts;
    }

    void send(ClientMessage message) { run(companion_->sendCommand(std::move(message))); }

    // No deletion of a command record goes through until the injections are cleared.
    void holdCommandDeletions() {
        standIn_.inject({{"op", "private/records/modify"},
                         {"bodyContains", commandDeletion},
                         {"status", 200},
                         {"body", json::parse(R"({"records":[{"serverErrorCode":"TRY_AGAIN_LATER"}]})")},
                         {"count", 100000}});
    }

    // Lets the engine read the zone a few more times.
    void waitForMoreFetches() {
        const auto fetches = requestCount("private/changes/zone");
        ASSERT_TRUE(eventually([&] { return requestCount("private/changes/zone") >= fetches + 3; }, 60s));
    }

    // The text of the list of handled commands holding `name` in the stand-in's user's account.
    static std::string listHolding(const std::string& name) {
        return R"({"version":2,"accounts":{"_standin_user":[")" + name + R"("]}})";
    }
    static constexpr const char* emptyList = R"({"version":2,"accounts":{}})";
    // The deletion of command records, and not their creation nor the removal of approval records.
    static constexpr const char* commandDeletion =
        R"("operationType":"forceDelete","record":{"recordName":"cmd-)";

    // Where the transports write their files, as the application's blocking pool; it outlives them.
    boost::asio::thread_pool files_{1};
    hub::testing::HubHarness harness_;
    CloudKitStandIn standIn_{home()};
    const std::string bridgeSession_ = (home() / ".local/share/Tidewell/cloudkit-session.json").string();
    const fs::path handledFile_ = home() / ".local/share/Tidewell/cloudkit-handled-commands.json";
    std::shared_ptr<CompanionCloudKitTransport> transport_ = signedInClient(bridgeSession_);
    std::shared_ptr<CompanionCloudKitTransport> companion_ =
        signedInClient((home() / "phone-session.json").string());
    StatusRecorder statuses_;
    std::shared_ptr<CloudKitBridgeSync> engine_;
};

TEST_F(SyncOverWebServicesTest, APhoneDrivesASessionThroughRecordsWithNothingLostOrRunTwice) {
    harness_.scenario(
        promptScenario(R"({"each": [[)" + answerChunk("n1", "Bon") + ", " +
                       permissionRequest(7, "n1", "Run ls") + R"(, {"awaitResponse": 7}, )" +
                       answerChunk("n1", "jour") + R"(, {"respond": {"stopReason": "end_turn"}}], [)" +
                       answerChunk("n1", "Encore") + R"(, {"respond": {"stopReason": "end_turn"}}]]})"));
    harness_.start();
    fs::create_directories(home() / "Projects" / "app");
    auto options = quickOptions();
    options.retryDelays = {50ms};
    options.turnNoticeSpacing = 0ms;
    engine_ = CloudKitBridgeSync::create(harness_.executor(), harness_.hubPointer(), transport_,
                                         statuses_.callback(), options);
    run(engine_->start());
    ASSERT_EQ(statuses_.texts(), (std::vector<std::string>{"checking", "active", "active"}));
    // Small pages: every fetch reads several, and the snapshot saves and notices fill them too.
    standIn_.control("config", json::object{{"pageSize", 2}});
    const json::object busy{{"serverErrorCode", "TRY_AGAIN_LATER"}};

    // The first two deletions of command records fail.
    standIn_.inject({{"op", "private/records/modify"},
                     {"bodyContains", commandDeletion},
                     {"status", 503},
                     {"body", busy},
                     {"count", 2}});
    send(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false});
    ASSERT_TRUE(eventually([&] { return publishedSession().has_value(); }, 60s));

    send(ClientMessage::SendPrompt{"n1", "un", {}, {}});
    ASSERT_TRUE(eventually([&] { return approvals().size() == 1; }, 60s));
    const auto approval = approvals().front();
    EXPECT_EQ(field(approval, "title"), "Run ls");
    EXPECT_EQ(field(approval, "status"), "pending");
    send(ClientMessage::RespondPermission{field(approval, "requestId"), "n1",
                                          field(approval, "allowOptionId"), std::nullopt});
    ASSERT_TRUE(eventually([&] { return idleAfterAnswers(1) && notices().size() == 1; }, 60s));
    EXPECT_TRUE(eventually([&] { return approvals().empty(); }, 60s));

    // The second prompt's record cannot be deleted for a while, and the zone's change token expires
    // meanwhile: the zone is read again from its beginning, where that record still is.
    standIn_.inject({{"op", "private/records/modify"},
                     {"bodyContains", commandDeletion},
                     {"status", 503},
                     {"body", busy},
                     {"count", 3}});
    send(ClientMessage::SendPrompt{"n1", "deux", {}, {}});
    ASSERT_TRUE(eventually([&] { return promptsReceived().size() == 2; }, 60s));
    standIn_.control("config", json::object{{"expireSyncTokens", true}});
    ASSERT_TRUE(eventually([&] { return idleAfterAnswers(2) && notices().size() == 2; }, 60s));

    // A page fails in the middle of a fetch: what its earlier pages brought is read again, once.
    standIn_.control("config", json::object{{"pageSize", 1}});
    standIn_.inject({{"op", "private/changes/zone"}, {"status", 503}, {"body", busy}, {"after", 1}});
    send(ClientMessage::SendPrompt{"n1", "trois", {}, {}});
    ASSERT_TRUE(eventually([&] { return idleAfterAnswers(3) && notices().size() == 3; }, 60s));

    EXPECT_TRUE(eventually([&] { return commands().empty(); }, 60s));
    EXPECT_EQ(standIn_.control("state").at("pendingInjections").as_int64(), 0);
    EXPECT_EQ(promptsReceived(), (std::vector<std::string>{"un", "deux", "trois"}));
    EXPECT_EQ(harness_.home().receivedWithMethod("session/new").size(), 1u);
    for (const auto& notice : notices()) {
        EXPECT_EQ(field(notice, "toolName"), "turn_finished");
        EXPECT_EQ(field(notice, "sessionId"), "n1");
    }
    // Every upload went through: the route never reported a failure.
    const auto reports = statuses_.texts();
    EXPECT_EQ(reports.front(), "checking");
    EXPECT_TRUE(
        std::all_of(reports.begin() + 1, reports.end(), [](const auto& text) { return text == "active"; }));
}

// The agent takes a second over a new session, while the bridge's handing over of the command lasts.
std::string slowSessionScenario() {
    return R"({"on": {"session/list": [{"respond": {"sessions": []}}], "session/new": [{"sleep": 1}, )" +
           hub::testing::newSessionAnswer("n1").substr(1) + "}}";
}

// As when the bridge is quit, or killed, before the deletion of a command's record is confirmed, and
// started again.
TEST_F(SyncOverWebServicesTest, ACommandHandedOverIsNotRunAgainByTheNextRun) {
    harness_.scenario(slowSessionScenario());
    harness_.start();
    fs::create_directories(home() / "Projects" / "app");
    auto firstRun = signedInClient(bridgeSession_, handledFile_);
    const std::weak_ptr<CompanionCloudKitTransport> firstClient = firstRun;
    engine_ = makeEngine(std::move(firstRun));
    run(engine_->start());
    // No deletion of a command record goes through while the first run lasts.
    holdCommandDeletions();
    send(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false});
    ASSERT_TRUE(eventually([&] { return sessionsAsked() == 1; }, 60s));
    // Listed before it was handed over: a run killed from here on does not run it again either.
    ASSERT_EQ(commands().size(), 1u);
    const std::string name{commands().front().at("recordName").as_string()};
    EXPECT_EQ(testsupport::readFile(handledFile_), listHolding(name));
    ASSERT_TRUE(eventually([&] { return publishedSession().has_value(); }, 60s));
    run(engine_->stop());
    engine_.reset();
    // Gone as with its process, and its hold on the list with it.
    ASSERT_TRUE(eventually([&] { return firstClient.expired(); }, 60s));

    engine_ = makeEngine(signedInClient(bridgeSession_, handledFile_));
    run(engine_->start());
    // The next run reads the zone from its beginning, where the record still is, and leaves it.
    waitForMoreFetches();
    EXPECT_EQ(commands().size(), 1u);
    standIn_.control("config", json::object{{"clearInjections", true}});
    EXPECT_TRUE(eventually([&] { return commands().empty(); }, 60s));
    EXPECT_TRUE(eventually([&] { return testsupport::readFile(handledFile_) == emptyList; }, 60s));
    EXPECT_EQ(sessionsAsked(), 1u);
}

// As when the bridge restarts on a new address while the former engine's read is under way.
TEST_F(SyncOverWebServicesTest, TwoEnginesReadingOneCommandAtOnceHandItOverOnce) {
    harness_.scenario(slowSessionScenario());
    harness_.start();
    fs::create_directories(home() / "Projects" / "app");
    auto options = quickOptions();
    options.busyPollInterval = options.quietPollInterval = 1h;
    engine_ = makeEngine(transport_, options);
    const auto next = makeEngine(transport_, options);
    run(engine_->start());
    run(next->start());
    send(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false});

    // The former's read is held at the service until the latter has begun its own.
    standIn_.inject({{"op", "private/changes/zone"}, {"hold", "former"}});
    const auto fetches = requestCount("private/changes/zone");
    auto former = spawn(engine_->pollCommands());
    ASSERT_TRUE(eventually([&] { return requestCount("private/changes/zone") == fetches + 1; }, 60s));
    auto latter = spawn(next->pollCommands());
    standIn_.release("former");
    former.get();
    latter.get();
    EXPECT_EQ(requestCount("private/changes/zone"), fetches + 2);
    EXPECT_TRUE(eventually([&] { return commands().empty(); }, 60s));
    EXPECT_EQ(sessionsAsked(), 1u);
    run(next->stop());
}

// As on a full disk: the list of handled commands cannot be written.
TEST_F(SyncOverWebServicesTest, ACommandWhoseClaimCannotBeWrittenIsNotHandedOverUntilItCanBe) {
    harness_.scenario(promptScenario());
    harness_.start();
    fs::create_directories(home() / "Projects" / "app");
    auto options = quickOptions();
    options.retryDelays = {1ms};
    engine_ = makeEngine(signedInClient(bridgeSession_, handledFile_), options);
    run(engine_->start());
    // A folder in the list's place: every write of the list fails, whoever runs the test.
    fs::create_directory(handledFile_);
    send(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false});
    waitForMoreFetches();
    EXPECT_EQ(sessionsAsked(), 0u);
    EXPECT_EQ(commands().size(), 1u);

    fs::remove(handledFile_);
    ASSERT_TRUE(eventually([&] { return sessionsAsked() == 1; }, 60s));
    EXPECT_TRUE(eventually([&] { return commands().empty(); }, 60s));
    EXPECT_EQ(sessionsAsked(), 1u);
}

// The bridge is signed in to another account for a while, then to the first one again.
TEST_F(SyncOverWebServicesTest, HandledCommandsWaitForTheAccountTheyCameFrom) {
    harness_.scenario(promptScenario());
    harness_.start();
    fs::create_directories(home() / "Projects" / "app");
    const auto database = signedInDatabase(bridgeSession_);
    const auto client = clientOn(database, handledFile_);
    engine_ = makeEngine(client);
    // As the controller does.
    client->setAccountChangeHandler([this, engine = std::weak_ptr(engine_)] {
        if (const auto running = engine.lock()) {
            boost::asio::co_spawn(harness_.executor(), running->accountDidChange(), boost::asio::detached);
        }
    });
    run(engine_->start());
    // No deletion of a command record goes through in the first account.
    holdCommandDeletions();
    send(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false});
    ASSERT_TRUE(eventually([&] { return sessionsAsked() == 1; }, 60s));
    ASSERT_EQ(commands().size(), 1u);
    const std::string listed = listHolding(std::string{commands().front().at("recordName").as_string()});
    ASSERT_TRUE(eventually([&] { return testsupport::readFile(handledFile_) == listed; }, 60s));

    signInAs(*database, *client, "other");
    // From here every request is the other account's: deletions would go through.
    standIn_.control("config", json::object{{"clearInjections", true}});
    ASSERT_TRUE(eventually([&] { return !zoneRecords("other").empty(); }, 60s));
    waitForMoreFetches();
    EXPECT_EQ(testsupport::readFile(handledFile_), listed);
    EXPECT_EQ(commands().size(), 1u);

    signInAs(*database, *client, "_standin_user");
    EXPECT_TRUE(eventually([&] { return commands().empty(); }, 60s));
    EXPECT_TRUE(eventually([&] { return testsupport::readFile(handledFile_) == emptyList; }, 60s));
    EXPECT_EQ(sessionsAsked(), 1u);
}

// Two desktop sessions of one user, each with its own bus: two copies of the bridge for one home. The
// route is the first one's until it ends.
TEST_F(SyncOverWebServicesTest, OneCopyOfTheBridgePerHomeRunsTheCloudRoute) {
    harness_.scenario(promptScenario());
    harness_.start();
    fs::create_directories(home() / "Projects" / "app");
    auto firstRun = signedInClient(bridgeSession_, handledFile_);
    const std::weak_ptr<CompanionCloudKitTransport> firstClient = firstRun;
    engine_ = makeEngine(std::move(firstRun));
    ::testing::internal::CaptureStderr();
    const auto secondClient = signedInClient((home() / "second-session.json").string(), handledFile_);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
    EXPECT_NE(logged.find("another copy"), std::string::npos) << logged;
    StatusRecorder secondStatuses;
    auto retrying = quickOptions();
    retrying.retryDelays = {50ms};
    const auto second = CloudKitBridgeSync::create(harness_.executor(), harness_.hubPointer(), secondClient,
                                                   secondStatuses.callback(), retrying);
    run(second->start());
    run(engine_->start());
    const std::string refusal = "unavailable Une autre copie du pont utilise déjà iCloud Privé.";
    ASSERT_FALSE(secondStatuses.texts().empty());
    EXPECT_EQ(secondStatuses.texts().front(), refusal);

    send(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false});
    ASSERT_TRUE(eventually([&] { return sessionsAsked() == 1 && commands().empty(); }, 60s));
    EXPECT_TRUE(eventually([&] { return publishedSession().has_value(); }, 60s));
    EXPECT_EQ(sessionsAsked(), 1u);
    // However often the second copy tries, the route stays the first one's while it runs.
    for (const auto& status : secondStatuses.texts()) {
        EXPECT_EQ(status, refusal);
    }

    // The first copy ends: the second takes the route over at its next try.
    run(engine_->stop());
    engine_.reset();
    ASSERT_TRUE(eventually([&] { return firstClient.expired(); }, 60s));
    ASSERT_TRUE(eventually(
        [&] {
            const auto statuses = secondStatuses.texts();
            return !statuses.empty() && statuses.back() == "active";
        },
        60s));
    send(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false});
    EXPECT_TRUE(eventually([&] { return sessionsAsked() == 2 && commands().empty(); }, 60s));
    run(second->stop());
}

} // namespace
} // namespace oriel::transport::test
