/*
 * Speaks CloudKit Web Services for one private database. Each public method builds its JSON body
 * on the caller's side and runs the rest through onStrand, so the web-auth token, the notBefore_
 * hold, the sign-in listener and the cached sign-in address are only touched on strand_. Every
 * service call passes through apiRequest, which sends one request at a time, waits out or refuses
 * a requested delay, rotates or forgets the token from the answer and parses the body. privateCall
 * and firstItem then turn failed answers and failed items into CloudKitErrors.
 */
#include "transport/icloud/webservices/cloudkit_web_services_database.hpp"

#include "platform/file_error.hpp"
#include "platform/json_text.hpp"
#include "platform/opened_file.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/read_file.hpp"
#include "platform/shielded_spawn.hpp"
#include "transport/icloud/cloudkit_error.hpp"
#include "transport/icloud/webservices/cloudkit_error_mapping.hpp"
#include "transport/icloud/webservices/cloudkit_wire_format.hpp"
#include "transport/icloud/webservices/https_url.hpp"
#include "transport/icloud/webservices/unconfirmed_service_facts.hpp"

#include <algorithm>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

namespace oriel::transport {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
namespace http = boost::beast::http;
using cloudkit_errors::Scope;

// The service takes at most this many operations in one request.
constexpr std::size_t maxOperationsPerRequest = 200;
// The response cap passed with every API request: 32 MiB, which is 33,554,432 bytes.
constexpr std::size_t maxApiResponseBytes = 32 * 1024 * 1024;

// A page of zone changes small enough for that limit whatever its records hold: a record keeps at most
// 1 MB besides its assets, JSON writes a byte of text as at most six ("\u001f"), and a record's name,
// type, tags and dates take far less than the room left beside them.
constexpr std::size_t maxRecordBytes = 1024 * 1024;
constexpr std::size_t recordEnvelopeBytes = 64 * 1024;
// With these numbers the page size is 33,554,432 / (6 × 1,048,576 + 65,536) = 33,554,432 /
// 6,356,992, which rounds down to 5 records per page.
constexpr std::size_t changesPageSize = maxApiResponseBytes / (6 * maxRecordBytes + recordEnvelopeBytes);
static_assert(changesPageSize >= 1);
// The cap on a downloaded asset's body: 64 MiB.
constexpr std::size_t maxAssetBytes = 64 * 1024 * 1024;

// A malformed answer is reported under networkFailure, with its text naming what was missing.
CloudKitError unexpectedAnswer(std::string_view what) {
    return CloudKitError{CKErrorCode::networkFailure,
                         "unexpected answer from CloudKit: " + std::string{what}};
}

// Empty when the member is absent or is not text.
std::string_view serverCode(const json::object& error) {
    return platform::stringMember(error, "serverErrorCode").value_or("");
}

// Any item holding serverErrorCode counts as an error, whatever its value.
bool isError(const json::object& item) {
    return item.contains("serverErrorCode");
}

// The answer's error: its dictionary when it has one, else its HTTP status.
CloudKitError requestError(unsigned status, const json::object& body) {
    return isError(body) ? cloudkit_errors::fromDictionary(body, Scope::request)
                         : cloudkit_errors::fromHttpStatus(status);
}

// An expired sync token, as this client recognises one.
bool isExpiredSyncToken(const json::object& error) {
    // Two forms count as expired: the code unconfirmed::expiredTokenServerCode, or a BAD_REQUEST
    // whose reason unconfirmed::mentionsExpiredSyncToken accepts. Any other error keeps its
    // ordinary mapping.
    return serverCode(error) == unconfirmed::expiredTokenServerCode ||
           (serverCode(error) == "BAD_REQUEST" &&
            unconfirmed::mentionsExpiredSyncToken(platform::stringOr(error, "reason", "")));
}

// Always changeTokenExpired, described with the server code ("error" when absent) and the reason.
CloudKitError expiredSyncToken(const json::object& error) {
    return CloudKitError{CKErrorCode::changeTokenExpired,
                         "CloudKit " + platform::stringOr(error, "serverErrorCode", "error") + ": " +
                             platform::stringOr(error, "reason", "")};
}

// The result of the operation on `recordName`, the `index`-th of its request: the entry that names the
// record, else the entry at that place when it names none.
const json::object* resultFor(const json::array* items, std::string_view recordName, std::size_t index) {
    // With no result list, no operation has a result.
    if (items == nullptr) {
        return nullptr;
    }
    for (const auto& item : *items) {
        // A name match wins wherever it sits, so results in a different order still pair up with
        // their operations.
        if (platform::stringMember(item.get_object(), "recordName") == recordName) {
            return &item.get_object();
        }
    }
    // Example: "b" is second in its chunk, and the list is [{recordName:"a"},
    // {serverErrorCode:...}]. No entry names "b", so the nameless entry at place 1 is taken. An
    // entry at that place naming another record would not be taken.
    if (index < items->size() && !platform::stringMember((*items)[index].get_object(), "recordName")) {
        return &(*items)[index].get_object();
    }
    return nullptr;
}

// The signed-in user's record name in an answer of the account probe: the documented list of users,
// or a flat user as some clients see it.
std::string callerRecordName(const json::object& answer) {
    // The first entry of users when that list is present and non-empty, else the flat field. When
    // neither is there, the name is empty.
    if (const json::array* users = platform::arrayOfObjects(answer, "users"); users && !users->empty()) {
        return platform::stringOr(users->front().get_object(), "userRecordName", "");
    }
    return platform::stringOr(answer, "userRecordName", "");
}

std::string readWholeFile(const std::string& path) {
    // An empty result from readToEnd becomes a FileError carrying errno.
    const auto file = platform::openForReading(path);
    auto contents = platform::readToEnd(file.descriptor.get());
    if (!contents) {
        throw platform::FileError("cannot read", path, errno);
    }
    return std::move(*contents);
}

} // namespace

// The strand is made from the given executor, and every coroutine of this object runs on it.
CloudKitWebServicesDatabase::CloudKitWebServicesDatabase(const asio::any_io_executor& executor,
                                                         CloudKitSettings settings,
                                                         const asio::any_io_executor& fileWork)
    : strand_(asio::make_strand(executor))
    , settings_(std::move(settings))
    , http_(settings_.extraTrustedCertificateFile)
    , tokenStore_(settings_.sessionFile)
    , gate_(strand_) {
    // Without a file executor, token file writes run at once on the calling strand. With one, they
    // are posted to a strand of their own.
    if (fileWork) {
        tokenWrites_.emplace(asio::make_strand(fileWork));
    }
}

CloudKitWebServicesDatabase::~CloudKitWebServicesDatabase() {
    if (listener_) {
        // The lambda holds its own copy of the listener pointer, so stop runs on the strand even
        // after this object is gone.
        asio::post(strand_, [listener = listener_] { listener->stop(); });
    }
}

// Runs an operation on the strand; the caller's cancellation does not reach it.
template <class Operation>
auto CloudKitWebServicesDatabase::onStrand(Operation operation) {
    // Callers capture shared_from_this in the operation, so the object lives until the spawned
    // work ends.
    return platform::spawnShielded(strand_, std::move(operation));
}

void CloudKitWebServicesDatabase::setAccountChangeHandler(std::function<void()> handler) {
    std::lock_guard lock{handlerMutex_};
    accountChangeHandler_ = std::move(handler);
}

void CloudKitWebServicesDatabase::announceAccountChange() {
    // The handler is copied under the lock and called after the lock is released. A handler that
    // itself calls setAccountChangeHandler therefore does not block on handlerMutex_.
    std::function<void()> handler;
    {
        std::lock_guard lock{handlerMutex_};
        handler = accountChangeHandler_;
    }
    if (handler) {
        handler();
    }
}

// The web-auth token.

void CloudKitWebServicesDatabase::loadToken() {
    // The file is read only on the first call. After that, webAuthToken_, kept up to date by
    // replaceToken and forgetToken, is what counts.
    if (!tokenLoaded_) {
        tokenLoaded_ = true;
        webAuthToken_ = tokenStore_.load();
    }
}

void CloudKitWebServicesDatabase::replaceToken(const std::string& token) {
    // Memory changes at once, so the next request already uses the new token, while the file write
    // may follow later. The closure takes its own copies of the store and the token.
    webAuthToken_ = token;
    writeTokenFile([store = tokenStore_, token] {
        try {
            store.save(token);
        } catch (const platform::FileError&) {
            // The token still serves this process; the next one signs in again.
        }
    });
}

void CloudKitWebServicesDatabase::forgetToken() {
    webAuthToken_.reset();
    // The removal queues behind any earlier save, so it ends up as the file's last write.
    writeTokenFile([store = tokenStore_] { store.remove(); });
}

void CloudKitWebServicesDatabase::writeTokenFile(std::function<void()> write) {
    // Writes keep their order, so that the file ends with the latest token, or none after a sign-out.
    if (tokenWrites_) {
        asio::post(*tokenWrites_, std::move(write));
    } else {
        write();
    }
}

void CloudKitWebServicesDatabase::adoptSignedInToken(std::string token) {
    // Marked as loaded first, so a later loadToken does not read the file over the fresh token,
    // whose save may still be queued.
    tokenLoaded_ = true;
    replaceToken(token);
    // Dropped so that a later signIn requests a new address instead of reusing this one.
    signInAddress_.reset();
    announceAccountChange();
}

// Requests.

std::string CloudKitWebServicesDatabase::serviceUrl(std::string_view database, std::string_view operation,
                                                    bool withToken) const {
    // The URL has the form baseURL +
    // "/database/1/<container>/<environment>/<database>/<operation>?ckAPIToken=<api token>",
    // followed by "&ckWebAuthToken=<user token>" when withToken is set. The three settings and the
    // user token are percent-encoded; database and operation go in as given.
    std::string url = settings_.baseURL;
    url += "/database/1/";
    url += platform::percentEncoded(settings_.containerIdentifier);
    url += '/';
    url += platform::percentEncoded(settings_.environment);
    url += '/';
    url += database;
    url += '/';
    url += operation;
    url += "?ckAPIToken=";
    url += platform::percentEncoded(settings_.apiToken);
    if (withToken) {
        url += "&ckWebAuthToken=";
        // Reached only with withToken true, which apiRequest passes only when a token is held.
        url += platform::percentEncoded(*webAuthToken_);
    }
    return url;
}

asio::awaitable<CloudKitWebServicesDatabase::ApiResponse>
CloudKitWebServicesDatabase::apiRequest(http::verb method, std::string_view database,
                                        std::string_view operation, std::optional<json::object> body,
                                        bool withUser) {
    // Each answer brings the token for the next request: one request at a time.
    const auto turn = co_await gate_.enter();
    // The gate's turn lasts until this coroutine ends, so the wait below, the send and the token
    // rotation all happen inside it.
    loadToken();
    // Checked before anything goes out. accountStatusOnStrand and signInOnStrand test this earlier
    // and return quietly instead.
    if (settings_.apiToken.empty()) {
        throw CloudKitError{CKErrorCode::notAuthenticated, "no CloudKit API token is configured"};
    }
    // The service asked to wait: a wait no longer than a request may take is waited out, as a slow
    // answer would be, so that the failure's own handling (a conflict saved again) still runs; a
    // longer one refuses the request.
    if (const auto now = std::chrono::steady_clock::now(); now < notBefore_) {
        // With the default 30 s timeout, a hold ending 10 s from now is slept through. One ending
        // 45 s from now throws requestRateLimited with a retryAfter of 45,000 ms, rounded up.
        if (notBefore_ - now > settings_.requestTimeout) {
            CloudKitError error{CKErrorCode::requestRateLimited,
                                "CloudKit asked to wait before the next request"};
            error.setRetryAfter(std::chrono::ceil<std::chrono::milliseconds>(notBefore_ - now));
            throw error;
        }
        // The timer's result goes through as_tuple, so an aborted wait does not throw and the
        // request is still sent.
        asio::steady_timer pause{strand_, notBefore_};
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    ApiResponse answer;
    // A token is sent only when the caller asks for the user and one is held.
    answer.sentToken = withUser && webAuthToken_.has_value();
    // A sign-in or sign-out may change the token while the request is out: the answer then speaks
    // of a token that is no longer ours to rotate or forget.
    const std::optional<std::string> sentToken = answer.sentToken ? webAuthToken_ : std::nullopt;
    HttpRequest request;
    request.method = method;
    request.url = serviceUrl(database, operation, answer.sentToken);
    if (body) {
        request.contentType = "application/json";
        request.body = json::serialize(*body);
    }
    request.timeout = settings_.requestTimeout;
    request.responseLimit = maxApiResponseBytes;
    HttpResponse response;
    try {
        // A failure with no answer leaves as networkUnavailable or networkFailure, before any
        // token handling.
        response = co_await http_.send(std::move(request));
    } catch (const HttpTransportError& error) {
        throw cloudkit_errors::fromTransport(error);
    }

    // Compares optionals. A sign-out (now empty) or a new sign-in (another value) while the
    // request was out makes this false.
    const bool tokenStillOurs = sentToken && webAuthToken_ == sentToken;
    if (tokenStillOurs) {
        // The header is the one named by unconfirmed::webAuthTokenHeader. An empty or unchanged
        // value leaves the token alone.
        const auto rotated = response[unconfirmed::webAuthTokenHeader];
        if (!rotated.empty() && rotated != *webAuthToken_) {
            replaceToken(std::string{rotated});
        }
    }
    answer.status = response.result_int();
    // An empty body leaves answer.body empty. Text that is not a JSON object is refused on success
    // but tolerated on a failed status, where the HTTP status then names the error.
    if (!response.body().empty()) {
        auto parsed = platform::parseJson(response.body());
        if (parsed && parsed->is_object()) {
            answer.body = std::move(parsed->get_object());
        } else if (answer.ok()) {
            throw unexpectedAnswer("not a JSON object");
        }
    }
    // A successful answer skips all the error handling below.
    if (answer.ok()) {
        co_return answer;
    }
    // Honoured for every request: none goes out before the service's delay has passed.
    if (const auto delay = cloudkit_errors::retryAfter(answer.body)) {
        // retryAfter bounds the delay to one day, and holdBack only ever moves notBefore_ later.
        holdBack(*delay);
    }
    const std::string_view code = serverCode(answer.body);
    // Either code stores the service's redirectURL, when it is given and non-empty, as the address
    // signIn hands out.
    if (code == "AUTHENTICATION_REQUIRED" || code == "AUTHENTICATION_FAILED") {
        if (const auto address = platform::stringMember(answer.body, "redirectURL");
            address && !address->empty()) {
            signInAddress_ = std::string{*address};
        }
        // AUTHENTICATION_FAILED drops the token only when
        // unconfirmed::authenticationFailedRejectsToken is set.
        const bool rejected =
            code == "AUTHENTICATION_REQUIRED" || unconfirmed::authenticationFailedRejectsToken;
        // Only a token that this request sent, and that is still held, is forgotten; a token
        // adopted in the meantime survives.
        if (tokenStillOurs && rejected) {
            forgetToken();
            announceAccountChange();
        }
    }
    // A failed answer is returned rather than thrown, so each caller maps the codes it handles
    // itself.
    co_return answer;
}

asio::awaitable<json::object> CloudKitWebServicesDatabase::privateCall(std::string_view operation,
                                                                       json::object body) {
    // Always the private database, with the user's token when one is held. Any failed answer
    // becomes a thrown request error.
    ApiResponse answer = co_await apiRequest(http::verb::post, "private", operation, std::move(body), true);
    if (!answer.ok()) {
        throw requestError(answer.status, answer.body);
    }
    co_return std::move(answer.body);
}

// Only the first entry under key is looked at. An error there is thrown after its retryAfter has
// been applied to later requests.
const json::object& CloudKitWebServicesDatabase::firstItem(const json::object& body, std::string_view key) {
    const json::array* items = platform::arrayOfObjects(body, key);
    if (items == nullptr || items->empty()) {
        throw unexpectedAnswer(std::string{"no "} + std::string{key});
    }
    const auto& item = items->front().get_object();
    if (isError(item)) {
        throw holdingBack(cloudkit_errors::fromDictionary(item, Scope::item));
    }
    return item;
}

void CloudKitWebServicesDatabase::holdBack(std::chrono::milliseconds delay) {
    // Example: a hold ending 20 s from now stays when a 5 s delay arrives, while a 30 s delay
    // moves it to 30 s from now.
    notBefore_ = std::max(notBefore_, std::chrono::steady_clock::now() + delay);
}

CloudKitError CloudKitWebServicesDatabase::holdingBack(CloudKitError error) {
    // Any error carrying retryAfter holds back all later requests; the error is then handed back
    // to be thrown.
    if (const auto& delay = error.retryAfter()) {
        holdBack(*delay);
    }
    return error;
}

// Account and sign-in.

asio::awaitable<CloudAccount> CloudKitWebServicesDatabase::accountStatus() {
    return onStrand([self = shared_from_this()] { return self->accountStatusOnStrand(); });
}

asio::awaitable<CloudAccount> CloudKitWebServicesDatabase::accountStatusOnStrand() {
    // Without an API token the route is simply off: no request, no error.
    if (settings_.apiToken.empty()) {
        co_return CloudAccount{CloudAccountStatus::couldNotDetermine, {}};
    }
    const ApiResponse answer = co_await apiRequest(http::verb::get, unconfirmed::accountProbeDatabase,
                                                   unconfirmed::accountProbeOperation, std::nullopt, true);
    if (answer.ok()) {
        // A success with no user token sent means the service answered for no user, so the status
        // is noAccount.
        if (!answer.sentToken) {
            co_return CloudAccount{CloudAccountStatus::noAccount, {}};
        }
        // The record name is empty when the answer holds neither form of it.
        co_return CloudAccount{CloudAccountStatus::available, callerRecordName(answer.body)};
    }
    const std::string_view code = serverCode(answer.body);
    // AUTHENTICATION_REQUIRED always maps to noAccount, whether or not a token was sent.
    if (code == "AUTHENTICATION_REQUIRED") {
        co_return CloudAccount{CloudAccountStatus::noAccount, {}};
    }
    if (code == "AUTHENTICATION_FAILED") {
        // Without a user token, the API token or the container itself was refused.
        co_return CloudAccount{
            answer.sentToken ? CloudAccountStatus::noAccount : CloudAccountStatus::couldNotDetermine, {}};
    }
    // Any other failure is thrown with its mapped code.
    throw requestError(answer.status, answer.body);
}

// Sent without the user token. When the answer is AUTHENTICATION_REQUIRED, apiRequest has already
// stored any redirectURL in signInAddress_, and that value is returned. A success yields no
// address. Only signInOnStrand calls this, on the strand.
asio::awaitable<std::optional<std::string>> CloudKitWebServicesDatabase::requestSignInAddress() {
    const ApiResponse answer = co_await apiRequest(http::verb::get, unconfirmed::accountProbeDatabase,
                                                   unconfirmed::accountProbeOperation, std::nullopt, false);
    if (answer.ok()) {
        co_return std::nullopt;
    }
    if (serverCode(answer.body) == "AUTHENTICATION_REQUIRED") {
        co_return signInAddress_;
    }
    throw requestError(answer.status, answer.body);
}

asio::awaitable<std::optional<std::string>> CloudKitWebServicesDatabase::signIn() {
    return onStrand([self = shared_from_this()] { return self->signInOnStrand(); });
}

asio::awaitable<std::optional<std::string>> CloudKitWebServicesDatabase::signInOnStrand() {
    // Without an API token, no listener is made and no address is returned.
    if (settings_.apiToken.empty()) {
        co_return std::nullopt;
    }
    // A listener from an earlier signIn is stopped before a new one replaces it.
    if (listener_) {
        listener_->stop();
    }
    listener_ =
        std::make_shared<SignInCallbackListener>(strand_, [weak = weak_from_this()](std::string token) {
            if (const auto self = weak.lock()) {
                self->adoptSignedInToken(std::move(token));
            }
        });
    // The listener starts before the address is requested, so it is already listening by the time
    // the address is returned.
    listener_->start(settings_.signInCallbackPort, settings_.signInWindow);
    // An address cached from an earlier authentication failure is reused without sending a
    // request.
    std::optional<std::string> address = signInAddress_;
    if (!address) {
        // The failure is captured, then rethrown unchanged once the listener has been stopped.
        std::exception_ptr failure;
        try {
            address = co_await requestSignInAddress();
        } catch (...) {
            failure = std::current_exception();
        }
        // Either a failure or a missing address stops the listener. A missing address is returned
        // as nullopt.
        if (failure || !address) {
            listener_->stop();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    co_return address;
}

asio::awaitable<void> CloudKitWebServicesDatabase::signOut() {
    // loadToken runs first, so a token held only in the file is also seen and removed.
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        if (self->listener_) {
            self->listener_->stop();
        }
        self->loadToken();
        const bool hadToken = self->webAuthToken_.has_value();
        self->forgetToken();
        // The file removal is always queued, but the account change is announced only when a token
        // was actually held.
        if (hadToken) {
            self->announceAccountChange();
        }
        co_return;
    });
}

asio::awaitable<std::uint16_t> CloudKitWebServicesDatabase::signInCallbackPort() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::uint16_t> {
        // Returns 0 when no listener exists or it is not listening.
        co_return self->listener_ && self->listener_->isListening() ? self->listener_->port() : 0;
    });
}

// Zones and records.

asio::awaitable<void> CloudKitWebServicesDatabase::saveZone(std::string zoneName) {
    // One create operation for the zone, sent as the body of zones/modify.
    json::object body{{"operations", json::array{json::object{
                                         {"operationType", "create"},
                                         {"zone", json::object{{"zoneID", cloudkit_wire::zoneID(zoneName)}}},
                                     }}}};
    return onStrand([self = shared_from_this(), body = std::move(body)]() mutable -> asio::awaitable<void> {
        // The zone's own result is not examined: an existing zone is no failure.
        co_await self->privateCall("zones/modify", std::move(body));
    });
}

asio::awaitable<CloudRecord> CloudKitWebServicesDatabase::fetchRecord(std::string zoneName,
                                                                      std::string recordName) {
    // The lookup asks for one record by name in the zone.
    json::object body{{"zoneID", cloudkit_wire::zoneID(zoneName)},
                      {"records", json::array{json::object{{"recordName", recordName}}}}};
    return onStrand(
        [self = shared_from_this(), body = std::move(body)]() mutable -> asio::awaitable<CloudRecord> {
            const json::object answer = co_await self->privateCall("records/lookup", std::move(body));
            // firstItem throws the record's own error, so NOT_FOUND surfaces as unknownItem. A
            // returned record without a name is refused.
            auto record = cloudkit_wire::recordFromJson(self->firstItem(answer, "records"));
            if (!record) {
                throw unexpectedAnswer("a record without a name");
            }
            co_return std::move(*record);
        });
}

// A record holding a change tag goes out as an update, one without as a create.
asio::awaitable<CloudRecord> CloudKitWebServicesDatabase::saveRecord(std::string zoneName,
                                                                     CloudRecord record) {
    // One record, not atomic: its own failure comes back as its own error.
    json::object body{
        {"zoneID", cloudkit_wire::zoneID(zoneName)},
        {"atomic", false},
        {"operations", json::array{json::object{{"operationType", record.changeTag() ? "update" : "create"},
                                                {"record", cloudkit_wire::recordToJson(record)}}}},
    };
    return onStrand([self = shared_from_this(), body = std::move(body),
                     record = std::move(record)]() mutable -> asio::awaitable<CloudRecord> {
        const json::object answer = co_await self->privateCall("records/modify", std::move(body));
        const auto saved = cloudkit_wire::recordFromJson(self->firstItem(answer, "records"));
        // Every successful save must come back with a change tag; without one, the answer counts
        // as malformed.
        if (!saved || !saved->changeTag()) {
            throw unexpectedAnswer("a saved record without a change tag");
        }
        // The record as saved: what was sent, with what the service says of it now.
        record.clearChangedKeys();
        record.setChangeTag(saved->changeTag());
        if (saved->creationDate()) {
            record.setCreationDate(saved->creationDate());
        }
        for (const auto& [key, value] : saved->fields()) {
            record.load(key, value);
        }
        co_return std::move(record);
    });
}

asio::awaitable<void> CloudKitWebServicesDatabase::deleteRecord(std::string zoneName,
                                                                std::string recordName) {
    // forceDelete is sent with no change tag.
    json::object body{
        {"zoneID", cloudkit_wire::zoneID(zoneName)},
        {"atomic", false},
        {"operations", json::array{json::object{{"operationType", "forceDelete"},
                                                {"record", json::object{{"recordName", recordName}}}}}},
    };
    return onStrand([self = shared_from_this(), body = std::move(body)]() mutable -> asio::awaitable<void> {
        const json::object answer = co_await self->privateCall("records/modify", std::move(body));
        // The result is only checked: firstItem throws when the entry is missing or is an error.
        self->firstItem(answer, "records");
    });
}

asio::awaitable<void> CloudKitWebServicesDatabase::deleteRecords(std::string zoneName,
                                                                 std::vector<std::string> recordNames) {
    return onStrand([self = shared_from_this(), zoneName = std::move(zoneName),
                     recordNames = std::move(recordNames)]() -> asio::awaitable<void> {
        // Keyed by record name, so a name repeated in the input gets a single entry.
        std::map<std::string, int> failures;
        // Chunks of 200: 450 names go out as [0,200), [200,400) and [400,450). An empty list sends
        // nothing and returns without error.
        for (std::size_t start = 0; start < recordNames.size(); start += maxOperationsPerRequest) {
            const std::size_t end = std::min(recordNames.size(), start + maxOperationsPerRequest);
            json::array operations;
            for (std::size_t i = start; i < end; ++i) {
                operations.push_back(json::object{{"operationType", "forceDelete"},
                                                  {"record", json::object{{"recordName", recordNames[i]}}}});
            }
            // Not atomic: a record that fails (one already gone, say) keeps none of the others.
            json::object body{{"zoneID", cloudkit_wire::zoneID(zoneName)},
                              {"atomic", false},
                              {"operations", std::move(operations)}};
            const ApiResponse answer = co_await self->apiRequest(http::verb::post, "private",
                                                                 "records/modify", std::move(body), true);
            const json::array* items = platform::arrayOfObjects(answer.body, "records");
            // A failed answer with no per-record list throws its request error at once, and later
            // chunks are not sent.
            if (!answer.ok() && items == nullptr) {
                throw requestError(answer.status, answer.body);
            }
            // One result per operation, found by its record's name, else by its place; an operation
            // without one is not known to be done.
            for (std::size_t i = start; i < end; ++i) {
                // i - start is the place within this chunk, which is the position resultFor falls
                // back to.
                const json::object* result = resultFor(items, recordNames[i], i - start);
                if (result == nullptr) {
                    // try_emplace keeps a code already recorded for the same name.
                    failures.try_emplace(recordNames[i], CKErrorCode::networkFailure);
                    continue;
                }
                const auto& entry = *result;
                if (isError(entry)) {
                    // A record's own error overwrites any earlier code for that name, and its
                    // retryAfter holds back later requests.
                    failures[recordNames[i]] =
                        self->holdingBack(cloudkit_errors::fromDictionary(entry, Scope::item)).code();
                } else if (!answer.ok()) {
                    // A record reported without an error inside a failed answer counts as
                    // batchRequestFailed.
                    failures.try_emplace(recordNames[i], CKErrorCode::batchRequestFailed);
                }
            }
        }
        // One error covers the whole call and is thrown only after every chunk has been sent,
        // mapping each failed name to its code.
        if (!failures.empty()) {
            CloudKitError error{CKErrorCode::partialFailure, "CloudKit could not delete every record"};
            error.setPartialErrorsByItem(std::move(failures));
            throw error;
        }
    });
}

asio::awaitable<CloudZoneChanges>
CloudKitWebServicesDatabase::fetchZoneChanges(std::string zoneName, std::optional<std::string> syncToken) {
    // resultsLimit is changesPageSize, which is 5 with the constants above.
    json::object zone{{"zoneID", cloudkit_wire::zoneID(zoneName)}, {"resultsLimit", changesPageSize}};
    if (syncToken) {
        zone["syncToken"] = *syncToken;
    }
    json::object body{{"zones", json::array{std::move(zone)}}};
    // Only a sync token that was sent can be the expired one; without a token, the same answer
    // keeps its ordinary mapping.
    const bool sentSyncToken = syncToken.has_value();
    return onStrand([self = shared_from_this(), body = std::move(body),
                     sentSyncToken]() mutable -> asio::awaitable<CloudZoneChanges> {
        ApiResponse answer =
            co_await self->apiRequest(http::verb::post, "private", "changes/zone", std::move(body), true);
        if (!answer.ok()) {
            // The expired-token test runs both on the request as a whole and on the zone's own
            // entry.
            if (sentSyncToken && isExpiredSyncToken(answer.body)) {
                throw expiredSyncToken(answer.body);
            }
            throw requestError(answer.status, answer.body);
        }
        const json::array* zones = platform::arrayOfObjects(answer.body, "zones");
        if (zones == nullptr || zones->empty()) {
            throw unexpectedAnswer("no zones");
        }
        const auto& result = zones->front().get_object();
        if (isError(result)) {
            if (sentSyncToken && isExpiredSyncToken(result)) {
                throw expiredSyncToken(result);
            }
            // A zone-level error maps with Scope::zone, so TRY_AGAIN_LATER becomes zoneBusy, and
            // its retryAfter holds back later requests.
            throw self->holdingBack(cloudkit_errors::fromDictionary(result, Scope::zone));
        }
        CloudZoneChanges page;
        const auto token = platform::stringMember(result, "syncToken");
        // Every page must carry a sync token, even one with no records.
        if (!token) {
            throw unexpectedAnswer("no sync token");
        }
        page.syncToken = std::string{*token};
        const auto* moreComing = result.if_contains("moreComing");
        // moreComing is true only when it is present and is the boolean true.
        page.moreComing = moreComing != nullptr && moreComing->is_bool() && moreComing->get_bool();
        if (const json::array* records = platform::arrayOfObjects(result, "records")) {
            for (const auto& item : *records) {
                const auto& entry = item.get_object();
                const std::string name{platform::stringOr(entry, "recordName", "")};
                if (name.empty()) {
                    continue; // names nothing: the page's other entries still count
                }
                // A deleted flag wins over an error code on the same entry.
                const auto* deleted = entry.if_contains("deleted");
                if (deleted != nullptr && deleted->is_bool() && deleted->get_bool()) {
                    page.deletedRecordNames.push_back(name);
                } else if (isError(entry)) {
                    // An item error keeps only its code, with no record; its retryAfter is not
                    // applied here.
                    page.modified.push_back(
                        {name, std::nullopt, cloudkit_errors::fromDictionary(entry, Scope::item).code()});
                } else if (auto record = cloudkit_wire::recordFromJson(entry)) {
                    // Code 0 marks a record that came through. An entry that recordFromJson
                    // rejects is skipped.
                    page.modified.push_back({name, std::move(*record), 0});
                }
            }
        }
        co_return page;
    });
}

asio::awaitable<void> CloudKitWebServicesDatabase::saveSubscription(CloudQuerySubscription subscription) {
    // One create operation for the subscription, sent as the body of subscriptions/modify.
    json::object body{{"operations", json::array{json::object{
                                         {"operationType", "create"},
                                         {"subscription", cloudkit_wire::subscriptionToJson(subscription)},
                                     }}}};
    return onStrand([self = shared_from_this(), body = std::move(body)]() mutable -> asio::awaitable<void> {
        co_await self->privateCall("subscriptions/modify", std::move(body));
    });
}

// Assets.

asio::awaitable<CloudAsset>
CloudKitWebServicesDatabase::uploadAsset(std::string zoneName, std::string recordType, std::string recordName,
                                         std::string fieldName, std::string filePath) {
    json::object body{
        {"zoneID", cloudkit_wire::zoneID(zoneName)},
        {"tokens", json::array{json::object{
                       {"recordName", recordName}, {"recordType", recordType}, {"fieldName", fieldName}}}}};
    return onStrand([self = shared_from_this(), body = std::move(body),
                     filePath = std::move(filePath)]() mutable -> asio::awaitable<CloudAsset> {
        // The file is read whole before any request, so an unreadable file sends nothing. Its
        // FileError becomes invalidArguments.
        std::string contents;
        try {
            contents = readWholeFile(filePath);
        } catch (const platform::FileError& error) {
            throw CloudKitError{CKErrorCode::invalidArguments, error.what()};
        }
        // Asks for one upload address for the record's field; firstItem throws that entry's error.
        const json::object answer = co_await self->privateCall("assets/upload", std::move(body));
        const auto url = platform::stringMember(self->firstItem(answer, "tokens"), "url");
        if (!url) {
            throw unexpectedAnswer("no upload address");
        }
        // The upload host is not the service's, and takes no credentials.
        HttpRequest request;
        request.method = http::verb::post;
        request.url = std::string{*url};
        request.contentType = unconfirmed::uploadContentType;
        request.body = std::move(contents);
        request.timeout = self->settings_.assetTimeout;
        // The answer to the upload is capped at 1 MiB, while the body sent is the whole file.
        request.responseLimit = 1024 * 1024;
        HttpResponse response;
        try {
            response = co_await self->http_.send(std::move(request));
        } catch (const HttpTransportError& error) {
            throw cloudkit_errors::fromTransport(error);
        }
        // The reply is parsed even on failure, so that an error dictionary in it can be used.
        const auto parsed = platform::parseJson(response.body());
        const json::object* reply = parsed && parsed->is_object() ? &parsed->get_object() : nullptr;
        // On a non-2xx status, an error dictionary in the reply decides the error; otherwise the
        // status alone does.
        if (response.result_int() < 200 || response.result_int() >= 300) {
            throw reply != nullptr ? requestError(response.result_int(), *reply)
                                   : cloudkit_errors::fromHttpStatus(response.result_int());
        }
        // The receipt is kept in the asset as its JSON text, with its size, or 0 when the size is
        // absent.
        const json::object* singleFile =
            reply != nullptr ? platform::objectMember(*reply, "singleFile") : nullptr;
        if (singleFile == nullptr) {
            throw unexpectedAnswer("no receipt for the upload");
        }
        co_return CloudAsset{
            json::serialize(*singleFile), {}, platform::int64Member(*singleFile, "size").value_or(0)};
    });
}

asio::awaitable<std::string> CloudKitWebServicesDatabase::downloadAsset(CloudAsset asset) {
    return onStrand([self = shared_from_this(), asset = std::move(asset)]() -> asio::awaitable<std::string> {
        // No request is sent without an address.
        if (asset.downloadLocation.empty()) {
            throw AssetReadError{"the asset has no download address"};
        }
        std::string url = asset.downloadLocation;
        // Only the first placeholder is replaced, by the percent-encoded
        // unconfirmed::downloadFileName.
        if (const auto placeholder = url.find(unconfirmed::downloadFileNamePlaceholder);
            placeholder != std::string::npos) {
            url.replace(placeholder, unconfirmed::downloadFileNamePlaceholder.size(),
                        platform::percentEncoded(unconfirmed::downloadFileName));
        }
        HttpRequest request;
        request.url = std::move(url);
        request.timeout = self->settings_.assetTimeout;
        // A body longer than maxAssetBytes falls under the tooLarge case below.
        request.responseLimit = maxAssetBytes;
        HttpResponse response;
        try {
            response = co_await self->http_.send(std::move(request));
        } catch (const HttpTransportError& error) {
            // Asking again brings neither a smaller file nor a better address.
            if (error.kind() == HttpTransportError::Kind::tooLarge ||
                error.kind() == HttpTransportError::Kind::badAddress) {
                throw AssetReadError{std::string{"the asset cannot be downloaded: "} + error.what()};
            }
            // Any other transport failure stays a CloudKitError, either networkUnavailable or
            // networkFailure.
            throw cloudkit_errors::fromTransport(error);
        }
        const unsigned status = response.result_int();
        if (status < 200 || status >= 300) {
            // A server that fails, is busy or timed out is worth another try; any other refusal means
            // the file cannot be had.
            if (status >= 500 || status == 429 || status == 408) {
                throw cloudkit_errors::fromHttpStatus(status);
            }
            // A status such as 404 or 403 ends here as an AssetReadError.
            throw AssetReadError{"the asset cannot be downloaded (HTTP " + std::to_string(status) + ")"};
        }
        co_return std::move(response.body());
    });
}

} // namespace oriel::transport
