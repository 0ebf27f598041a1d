#include "transport/icloud/handled_commands.hpp"

#include "platform/atomic_file.hpp"
#include "platform/file_error.hpp"
#include "platform/json_text.hpp"
#include "platform/read_file.hpp"

#include <iostream>
#include <sys/stat.h>

#include <boost/json/serialize.hpp>

namespace oriel::transport {
namespace {

namespace json = boost::json;

// Names only: far more than the records that can wait for their deletion at any one time.
constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;

// The names the file holds: a JSON array of record names. Nothing when it is anything else.
std::optional<std::set<std::string>> namesIn(const std::string& contents) {
    if (contents.size() > maxFileBytes) {
        return std::nullopt;
    }
    const auto parsed = platform::parseJson(contents);
    if (!parsed || !parsed->is_array()) {
        return std::nullopt;
    }
    std::set<std::string> names;
    for (const auto& item : parsed->get_array()) {
        if (!item.is_string() || item.get_string().empty()) {
            return std::nullopt;
        }
        names.emplace(item.get_string());
    }
    return names;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

HandledCommands::HandledCommands(std::optional<std::string> file)
    : file_(std::move(file)) {
    load();
}

void HandledCommands::load() {
    if (!file_ || !exists(*file_)) {
        return;
    }
    const auto contents = platform::readRegularFile(*file_);
    auto names = contents ? namesIn(*contents) : std::nullopt;
    if (!names) {
        // Its names are lost: the records they name may run once more, which beats not running at all.
        std::cerr << "[CompanionCloudKitTransport] ignoring the damaged list of handled commands " << *file_
                  << '\n';
        return;
    }
    awaitingDeletion_ = std::move(*names);
}

bool HandledCommands::contains(const std::string& recordName) const {
    return awaitingDeletion_.contains(recordName) || deleted_.contains(recordName);
}

bool HandledCommands::claim(const std::string& recordName) {
    if (contains(recordName)) {
        return false;
    }
    awaitingDeletion_.insert(recordName);
    return true;
}

bool HandledCommands::awaitDeletion(const std::vector<std::string>& recordNames) {
    bool changed = false;
    for (const auto& name : recordNames) {
        if (!deleted_.contains(name) && awaitingDeletion_.insert(name).second) {
            changed = true;
        }
    }
    return changed;
}

bool HandledCommands::confirmDeleted(const std::vector<std::string>& recordNames) {
    bool changed = false;
    for (const auto& name : recordNames) {
        if (awaitingDeletion_.erase(name) > 0) {
            changed = true;
        }
        if (deleted_.insert(name).second) {
            deletedOrder_.push_back(name);
            if (deletedOrder_.size() > deletedWindow) {
                deleted_.erase(deletedOrder_.front());
                deletedOrder_.pop_front();
            }
        }
    }
    return changed;
}

std::string HandledCommands::listText() const {
    json::array names;
    for (const auto& name : awaitingDeletion_) {
        names.emplace_back(name);
    }
    return json::serialize(names);
}

void HandledCommands::writeList(const std::string& text) {
    if (!file_) {
        return;
    }
    try {
        const auto slash = file_->find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            platform::createDirectories(file_->substr(0, slash), 0700);
        }
        platform::writeFileAtomically(*file_, text, 0600);
        saveFailing_ = false;
    } catch (const platform::FileError& error) {
        // The record still holds in memory for this process: commands are handed over all the same.
        if (!saveFailing_) {
            std::cerr << "[CompanionCloudKitTransport] cannot keep the list of handled commands: "
                      << error.what() << '\n';
        }
        saveFailing_ = true;
    }
}

} // namespace oriel::transport
