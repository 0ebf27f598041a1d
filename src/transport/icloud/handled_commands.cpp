/*
 * Tracks, per account, the names of command records handed over whose deletion is not yet
 * confirmed, kept in a JSON file guarded by an `ExclusiveFileLock` on the file's name plus
 * ".lock". Only winning that lock clears stale temporary files and loads the list. `claim` and
 * `awaitDeletion` add names. `confirmDeleted` moves names into a bounded in-memory window of
 * deleted pairs, so a record just deleted is still refused. Names read from the older bare-array
 * shape belong to no account until `adopt` gives them to the first account asked about. `listText`
 * and `writeList` turn the awaiting names back into the file.
 */
#include "transport/icloud/handled_commands.hpp"

#include "platform/atomic_file.hpp"
#include "platform/file_error.hpp"
#include "platform/json_text.hpp"
#include "platform/log_line.hpp"
#include "platform/opened_file.hpp"
#include "platform/read_file.hpp"

#include <cstdint>
#include <filesystem>
#include <sys/types.h>
#include <system_error>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace oriel::transport {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr const char* logPrefix = "[CompanionCloudKitTransport] ";

// The list's shape since names have an account: {"version": 2, "accounts": {account: [names]}}. The
// former shape, a bare array of names, is still read.
constexpr std::int64_t listVersion = 2;

// The names of `value`, a JSON array; anything else in it is counted in `dropped`.
std::set<std::string> namesIn(const json::value& value, std::size_t& dropped) {
    // The result is a set, so duplicates collapse; for example, ["a", 3, "", "a"] yields {"a"} and
    // adds 2 to `dropped`.
    std::set<std::string> names;
    // A whole value that is not an array counts as a single dropped entry.
    if (!value.is_array()) {
        ++dropped;
        return names;
    }
    for (const auto& item : value.get_array()) {
        if (item.is_string() && !item.get_string().empty()) {
            names.emplace(item.get_string());
        } else {
            ++dropped;
        }
    }
    return names;
}

} // namespace

HandledCommands::HandledCommands(std::optional<std::string> file)
    : file_(std::move(file)) {
    if (file_) {
        takeLock();
    }
}

// Retries only after a failed attempt; a held lock or an in-memory list is left alone, so a held
// list is never reloaded over its own changes.
bool HandledCommands::retakeLock() {
    if (keeping_ == Keeping::heldElsewhere || keeping_ == Keeping::unavailable) {
        takeLock();
    }
    return mayHandOver();
}

void HandledCommands::takeLock() {
    // Kept so that each message below is logged on a change of state, not at every retry.
    const auto before = keeping_;
    lock_ = std::make_unique<ExclusiveFileLock>(*file_ + ".lock");
    switch (lock_->state()) {
    case ExclusiveFileLock::State::held:
        keeping_ = Keeping::kept;
        break;
    case ExclusiveFileLock::State::heldElsewhere:
        keeping_ = Keeping::heldElsewhere;
        // Told once, not at every attempt.
        if (before != keeping_) {
            platform::logError() << logPrefix << "another copy of the bridge runs the cloud route ("
                                 << lock_->failure() << "): this one leaves it off";
        }
        return;
    case ExclusiveFileLock::State::failed:
        keeping_ = Keeping::unavailable;
        if (before != keeping_) {
            platform::logError()
                << logPrefix << "the cloud route stays off, its list of handled commands cannot be locked: "
                << lock_->failure();
        }
        return;
    }
    // Silent when the previous state was in memory; winning the lock after it was held elsewhere
    // or unavailable is announced.
    if (before != Keeping::inMemory) {
        platform::logError() << logPrefix
                             << "the list of handled commands is this copy's now: it runs the cloud route";
    }
    // Done only while holding the lock, so another live copy's temporary files are never removed
    // and the names loaded are the holder's own.
    removeLeftovers();
    load();
}

// A write killed before its rename leaves its temporary file; only the holder of the lock writes.
void HandledCommands::removeLeftovers() const {
    const fs::path list{*file_};
    const std::string prefix = "." + list.filename().string() + ".tmp-";
    std::error_code error;
    // The error_code overloads end the scan quietly on any listing error instead of throwing.
    for (fs::directory_iterator entry{list.parent_path(), error}, end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().starts_with(prefix) && entry->is_regular_file(error)) {
            fs::remove(entry->path(), error);
        }
    }
}

void HandledCommands::load() {
    platform::OpenedFile opened;
    try {
        opened = platform::openForReading(*file_);
    } catch (const platform::FileError& error) {
        // A missing file is the normal first run and is not logged.
        if (error.code() != std::errc::no_such_file_or_directory) {
            platform::logError() << logPrefix << "ignoring the list of handled commands: " << error.what();
        }
        return;
    }
    // Its names are lost: the records they name may run once more, which beats not running at all.
    const auto ignore = [this](const char* why) {
        platform::logError() << logPrefix << "ignoring the damaged list of handled commands " << *file_
                             << " (" << why << ")";
    };
    // The size is checked before reading and again after it, since the file may grow in between.
    if (!opened.isRegular() || opened.attributes.st_size > static_cast<off_t>(maxFileBytes)) {
        ignore(opened.isRegular() ? "too large" : "not a file");
        return;
    }
    const auto contents = platform::readToEnd(opened.descriptor.get());
    const auto parsed =
        contents && contents->size() <= maxFileBytes ? platform::parseJson(*contents) : std::nullopt;
    if (!parsed) {
        ignore("not JSON");
        return;
    }
    std::size_t dropped = 0;
    // Older shape: the names go to `unattributed_` until an account adopts them.
    if (parsed->is_array()) {
        unattributed_ = namesIn(*parsed, dropped);
    } else if (const auto* accounts =
                   parsed->is_object() ? parsed->get_object().if_contains("accounts") : nullptr;
               accounts != nullptr && accounts->is_object()) {
        for (const auto& [account, names] : accounts->get_object()) {
            auto kept = namesIn(names, dropped);
            if (!kept.empty()) {
                awaiting_[std::string{account}] = std::move(kept);
            }
        }
    } else {
        ignore("no list");
        return;
    }
    if (dropped > 0) {
        platform::logError() << logPrefix << "dropping " << dropped
                             << " damaged entries of the list of handled commands " << *file_;
    }
}

void HandledCommands::adopt(const std::string& account) {
    if (!unattributed_.empty()) {
        // `std::set::merge` leaves behind names that the account already has, so the clear is
        // needed to empty `unattributed_`.
        awaiting_[account].merge(unattributed_);
        unattributed_.clear();
    }
}

bool HandledCommands::isAwaiting(const std::string& recordName) const {
    if (unattributed_.contains(recordName)) {
        return true;
    }
    // Searches every account, so a name awaiting deletion under one account also counts as handled
    // for any other.
    for (const auto& [account, names] : awaiting_) {
        if (names.contains(recordName)) {
            return true;
        }
    }
    return false;
}

bool HandledCommands::contains(const std::string& account, const std::string& recordName) const {
    return isAwaiting(recordName) || deleted_.contains({account, recordName});
}

// Returns false for a name already awaiting deletion or recently confirmed deleted, which makes a
// second claim of the same record fail; the file is not written here.
bool HandledCommands::claim(const std::string& account, const std::string& recordName) {
    adopt(account);
    if (contains(account, recordName)) {
        return false;
    }
    awaiting_[account].insert(recordName);
    return true;
}

// Undoes a claim; the recently deleted window is not touched.
void HandledCommands::withdraw(const std::string& account, const std::string& recordName) {
    if (const auto names = awaiting_.find(account); names != awaiting_.end()) {
        names->second.erase(recordName);
    }
}

// Adds only names not already known, and returns whether anything changed so that the caller
// writes the list only when needed.
bool HandledCommands::awaitDeletion(const std::string& account, const std::vector<std::string>& recordNames) {
    adopt(account);
    bool changed = false;
    for (const auto& name : recordNames) {
        if (!isAwaiting(name) && !deleted_.contains({account, name})) {
            awaiting_[account].insert(name);
            changed = true;
        }
    }
    return changed;
}

std::vector<std::string> HandledCommands::awaitingDeletion(const std::string& account) {
    // Asked for first at a fetch, so that the names of a list in the former shape are deleted there.
    adopt(account);
    const auto names = awaiting_.find(account);
    return names == awaiting_.end() ? std::vector<std::string>{}
                                    : std::vector<std::string>(names->second.begin(), names->second.end());
}

// Adds each pair to the deleted window even when it was not awaiting; past `deletedWindow` pairs,
// the oldest is evicted first. The result reports only removals from `awaiting_`, because the
// window is never written to the file.
bool HandledCommands::confirmDeleted(const std::string& account,
                                     const std::vector<std::string>& recordNames) {
    adopt(account);
    bool changed = false;
    // May create an empty entry for the account; `listText` skips empty lists.
    auto& names = awaiting_[account];
    for (const auto& name : recordNames) {
        if (names.erase(name) > 0) {
            changed = true;
        }
        if (deleted_.insert({account, name}).second) {
            deletedOrder_.emplace_back(account, name);
            if (deletedOrder_.size() > deletedWindow) {
                deleted_.erase(deletedOrder_.front());
                deletedOrder_.pop_front();
            }
        }
    }
    return changed;
}

// Serialises only the awaiting names, in the version 2 shape; the deleted window is not written.
std::string HandledCommands::listText() const {
    json::object accounts;
    for (const auto& [account, names] : awaiting_) {
        if (names.empty()) {
            continue;
        }
        json::array list;
        for (const auto& name : names) {
            list.emplace_back(name);
        }
        accounts[account] = std::move(list);
    }
    return json::serialize(json::object{{"version", listVersion}, {"accounts", std::move(accounts)}});
}

bool HandledCommands::writeList(const std::string& text) {
    // With the list not kept in a file, there is nothing to write, and the call counts as success.
    if (!isKept()) {
        return true;
    }
    try {
        const auto slash = file_->find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            platform::createDirectories(file_->substr(0, slash), 0700);
        }
        platform::writeFileAtomically(*file_, text, 0600);
        saveFailing_ = false;
        return true;
    } catch (const platform::FileError& error) {
        // A run of failures is logged once; the next success resets `saveFailing_`.
        if (!saveFailing_) {
            platform::logError() << logPrefix << "cannot keep the list of handled commands: " << error.what();
        }
        saveFailing_ = true;
        return false;
    }
}

} // namespace oriel::transport
