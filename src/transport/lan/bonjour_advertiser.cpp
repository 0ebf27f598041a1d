/*
 * Advertises the companion service through Avahi, with helpers that build its TXT record and
 * instance name. start queues startOnStrand, which drops any earlier advertisement, bumps the
 * generation and creates a fresh poll and client. The client's RUNNING state triggers publish,
 * which makes an entry group, adds the service under the current name (renaming on local
 * collisions) and commits it. A collision on the network takes the alternative name and publishes
 * again. A failure logs one line and posts a release that takes effect only for the same
 * generation.
 */
#include "transport/lan/bonjour_advertiser.hpp"

#include "platform/log_line.hpp"
#include "platform/shielded_spawn.hpp"
#include "platform/unicode_text.hpp"
#include "protocol/companion_constants.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <boost/asio/post.hpp>

namespace oriel::transport {
namespace asio = boost::asio;

namespace {

// Local collisions are reported at once and each alternative name differs, so this bound is only a
// guard against a daemon that refuses every name.
constexpr int maximumRenames = 100;

// The longest DNS label.
constexpr std::size_t maximumServiceNameBytes = 63;

struct StringListDeleter {
    void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};

std::unique_ptr<AvahiStringList, StringListDeleter> makeStringList(const TxtRecord& txt) {
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : txt) {
        // The first call, with a null list, creates the list. The value's length is passed
        // explicitly, so bytes after a NUL are kept.
        list = avahi_string_list_add_pair_arbitrary(
            list, key.c_str(), reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    }
    // Each addition goes in front; put the items back in the order given.
    return std::unique_ptr<AvahiStringList, StringListDeleter>(avahi_string_list_reverse(list));
}

} // namespace

TxtRecord companionTxtRecord(std::uint16_t port, std::string_view hostName,
                             const std::optional<std::string>& lanHost) {
    // With port 8787, host "mac" and no LAN address, the record is port=8787 then host=mac, in
    // that order.
    TxtRecord txt{{"port", std::to_string(port)}, {"host", std::string(hostName)}};
    if (lanHost) {
        txt.emplace_back("lan", *lanHost);
    }
    return txt;
}

std::string serviceInstanceName(std::string_view name) {
    if (name.size() <= maximumServiceNameBytes) {
        return std::string(name);
    }
    // A 70-byte name keeps its first 63 bytes, less any partial character left at the end.
    return std::string(platform::withoutTruncatedUtf8Tail(name.substr(0, maximumServiceNameBytes)));
}

std::shared_ptr<BonjourAdvertiser> BonjourAdvertiser::create(const asio::any_io_executor& executor) {
    // The constructor is private, so the object is built with new instead of make_shared.
    return std::shared_ptr<BonjourAdvertiser>(new BonjourAdvertiser(executor));
}

BonjourAdvertiser::BonjourAdvertiser(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(executor)) {}

BonjourAdvertiser::~BonjourAdvertiser() {
    release();
}

void BonjourAdvertiser::start(std::string name, std::uint16_t port, TxtRecord txt) {
    asio::post(strand_,
               [self = shared_from_this(), name = std::move(name), port, txt = std::move(txt)]() mutable {
                   // The captured shared pointer keeps the advertiser alive until the queued start
                   // has run.
                   self->startOnStrand(std::move(name), port, std::move(txt));
               });
}

asio::awaitable<void> BonjourAdvertiser::stop() {
    return platform::spawnShielded(strand_, [self = shared_from_this()]() -> asio::awaitable<void> {
        // Bumping the generation makes a release still queued by an earlier failure do nothing.
        ++self->generation_;
        self->release();
        co_return;
    });
}

void BonjourAdvertiser::startOnStrand(std::string name, std::uint16_t port, TxtRecord txt) {
    release();
    // The generation is bumped after release, so releases queued by the previous start's failures
    // leave the new client alone.
    ++generation_;
    name_ = serviceInstanceName(name);
    port_ = port;
    txt_ = std::move(txt);
    // A fresh poll is made for each start. It must exist before the client, which registers its
    // watches and timeouts on it.
    poll_ = std::make_unique<AsioAvahiPoll>(strand_);

    // The first state change is reported from inside avahi_client_new, before client_ is set: the
    // callbacks use the client they are given.
    int error = 0;
    AvahiClient* client = avahi_client_new(
        poll_->api(), AvahiClientFlags{},
        [](AvahiClient* changed, AvahiClientState state, void* userdata) {
            static_cast<BonjourAdvertiser*>(userdata)->onClientState(changed, state);
        },
        this, &error);
    if (client == nullptr) {
        platform::logError() << "[Bridge] Bonjour unavailable: " << avahi_strerror(error);
        // client_ stays null, so nothing is advertised until start is called again.
        poll_.reset();
        return;
    }
    client_ = client;
}

void BonjourAdvertiser::release() {
    // Order matters: the group is freed before its client, and the client before the poll it uses.
    if (group_ != nullptr) {
        avahi_entry_group_free(group_);
        group_ = nullptr;
    }
    if (client_ != nullptr) {
        avahi_client_free(client_);
        client_ = nullptr;
    }
    poll_.reset();
}

void BonjourAdvertiser::onClientState(AvahiClient* client, int state) {
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        publish(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)registered; the service follows once the daemon runs again.
        if (group_ != nullptr) {
            // Resetting empties the group, so the publish that follows the next RUNNING state adds
            // the service again instead of returning early.
            avahi_entry_group_reset(group_);
        }
        break;
    case AVAHI_CLIENT_FAILURE:
        fail("Bonjour unavailable", avahi_client_errno(client));
        break;
    default:
        break;
    }
}

void BonjourAdvertiser::onGroupState(AvahiEntryGroup* group, int state) {
    switch (state) {
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host advertises the same name: take Avahi's alternative and publish again.
        chooseAlternativeName();
        // The reset withdraws the old name, so publish finds an empty group and adds the service
        // under the new one.
        avahi_entry_group_reset(group);
        publish(avahi_entry_group_get_client(group));
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        fail("Bonjour advertisement failed", avahi_client_errno(avahi_entry_group_get_client(group)));
        break;
    default:
        break;
    }
}

void BonjourAdvertiser::publish(AvahiClient* client) {
    if (group_ == nullptr) {
        group_ = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup* changed, AvahiEntryGroupState state, void* userdata) {
                static_cast<BonjourAdvertiser*>(userdata)->onGroupState(changed, state);
            },
            this);
        if (group_ == nullptr) {
            fail("Bonjour advertisement failed", avahi_client_errno(client));
            return;
        }
    }
    // A zero answer means the group already holds the service, as when RUNNING is reported again.
    if (avahi_entry_group_is_empty(group_) == 0) {
        return;
    }
    const std::string type(protocol::CompanionConstants::serviceType);
    const auto txt = makeStringList(txt_);
    int result = 0;
    for (int renames = 0;; ++renames) {
        result = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                      AvahiPublishFlags{}, name_.c_str(), type.c_str(),
                                                      nullptr, nullptr, port_, txt.get());
        // renames runs from 0 to maximumRenames, so at most 101 adds are tried. A collision on the
        // last one leaves result negative, which ends in fail.
        if (result != AVAHI_ERR_COLLISION || renames == maximumRenames) {
            break;
        }
        chooseAlternativeName();
        avahi_entry_group_reset(group_);
    }
    // The group is committed only when an add succeeded. A commit error reaches fail just as an
    // add error does.
    if (result >= 0) {
        result = avahi_entry_group_commit(group_);
    }
    if (result < 0) {
        fail("Bonjour advertisement failed", result);
    }
}

void BonjourAdvertiser::chooseAlternativeName() {
    // Avahi returns a freshly allocated name, which is freed here. If it returns null, the name
    // stays the same.
    if (char* alternative = avahi_alternative_service_name(name_.c_str())) {
        name_ = alternative;
        avahi_free(alternative);
    }
}

void BonjourAdvertiser::fail(std::string_view what, int error) {
    platform::logError() << "[Bridge] " << what << ": " << avahi_strerror(error);
    // Avahi's objects cannot be freed from inside their own callbacks.
    asio::post(strand_, [weak = weak_from_this(), generation = generation_] {
        // The weak pointer lets the advertiser be destroyed meanwhile. The generation check skips
        // the release when a later start or stop came first.
        if (const auto self = weak.lock(); self && self->generation_ == generation) {
            self->release();
        }
    });
}

} // namespace oriel::transport
