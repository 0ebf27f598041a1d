#pragma once

#include "transport/icloud/cloud_database.hpp"
#include "transport/icloud/cloudkit_error.hpp"
#include "transport/icloud/webservices/cloudkit_settings.hpp"
#include "transport/icloud/webservices/https_client.hpp"
#include "transport/icloud/webservices/serial_gate.hpp"
#include "transport/icloud/webservices/sign_in_callback_listener.hpp"
#include "transport/icloud/webservices/web_auth_token_store.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/json/object.hpp>

namespace oriel::transport {

// The user's private database through CloudKit Web Services: HTTPS and JSON with the container's API
// token and the signed-in user's web-auth token. Each answer brings the token to use next, so requests
// go out one at a time. The sign-in goes through the browser and comes back to a loopback listener.
// All its state lives on its own strand. Owned through a std::shared_ptr.
class CloudKitWebServicesDatabase : public CloudDatabase,
                                    public std::enable_shared_from_this<CloudKitWebServicesDatabase> {
public:
    // The session file is written on `fileWork` (a pool for blocking work), in order; nothing: at once.
    CloudKitWebServicesDatabase(const boost::asio::any_io_executor& executor, CloudKitSettings settings,
                                const boost::asio::any_io_executor& fileWork = {});
    ~CloudKitWebServicesDatabase() override;

    // Without an API token: couldNotDetermine, without a request. Without a signed-in user (no token,
    // or the service rejects it): noAccount, keeping the sign-in address that the service gave.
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

    // Opens the sign-in callback listener and gives the sign-in address: the one the last account check
    // kept, else a new one from the service. Nothing without an API token.
    boost::asio::awaitable<std::optional<std::string>> signIn() override;
    // Forgets the web-auth token and closes the callback listener.
    boost::asio::awaitable<void> signOut() override;
    void setAccountChangeHandler(std::function<void()> handler) override;

    // The port the sign-in callback listener listens on; 0 when it does not listen.
    boost::asio::awaitable<std::uint16_t> signInCallbackPort();

private:
    struct ApiResponse {
        unsigned status = 0;
        boost::json::object body;
        bool sentToken = false;

        bool ok() const { return status >= 200 && status < 300; }
    };

    template <class Operation>
    auto onStrand(Operation operation);

    boost::asio::awaitable<ApiResponse> apiRequest(boost::beast::http::verb method, std::string_view database,
                                                   std::string_view operation,
                                                   std::optional<boost::json::object> body, bool withUser);
    // The answer's body; throws the request's error when it failed.
    boost::asio::awaitable<boost::json::object> privateCall(std::string_view operation,
                                                            boost::json::object body);
    // The first entry of `key` in an answer; throws its error when it is one.
    const boost::json::object& firstItem(const boost::json::object& body, std::string_view key);
    // No request goes out before `delay` has passed.
    void holdBack(std::chrono::milliseconds delay);
    // The error, after holding back the next request for the delay it carries.
    CloudKitError holdingBack(CloudKitError error);
    boost::asio::awaitable<std::optional<std::string>> requestSignInAddress();
    boost::asio::awaitable<CloudAccount> accountStatusOnStrand();
    boost::asio::awaitable<std::optional<std::string>> signInOnStrand();

    std::string serviceUrl(std::string_view database, std::string_view operation, bool withToken) const;
    void loadToken();
    void adoptSignedInToken(std::string token);
    void replaceToken(const std::string& token);
    void forgetToken();
    // Writes the session file where it is written, after the writes asked for before.
    void writeTokenFile(std::function<void()> write);
    void announceAccountChange();

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    CloudKitSettings settings_;
    HttpsClient http_;
    WebAuthTokenStore tokenStore_;
    // Where the session file is written, one write after the other; none: on the strand, at once.
    std::optional<boost::asio::strand<boost::asio::any_io_executor>> tokenWrites_;
    SerialGate gate_;
    bool tokenLoaded_ = false;
    std::optional<std::string> webAuthToken_;
    std::optional<std::string> signInAddress_;
    std::shared_ptr<SignInCallbackListener> listener_;
    // No request before this instant: the service asked to wait.
    std::chrono::steady_clock::time_point notBefore_{};
    std::mutex handlerMutex_;
    std::function<void()> accountChangeHandler_;
};

} // namespace oriel::transport
