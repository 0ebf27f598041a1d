#pragma once

#include "transport/icloud/exclusive_file_lock.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oriel::transport {

// The command records handed to the hub, so that none runs twice, whichever engine or process reads
// it again. A name belongs to the account whose zone it came from: it waits for that account to be
// deleted, and nothing done in another account's zone settles it. The names whose deletion is not
// confirmed yet are kept in a private file that a later process reads at its start; in memory, also
// the latest names whose deletion was confirmed, since a read of the zone begun before a deletion may
// still bring its record back. The file comes with an exclusive lock held for the process's life, so
// that one copy of the bridge per home hands commands over. The list changes in memory on the
// transport's strand; `writeList` writes it where the transport's file work runs, one write at a time.
class HandledCommands {
public:
    // How many deleted names stay known.
    static constexpr std::size_t deletedWindow = 1000;
    // Names only: far more than the records that can wait for their deletion at any one time.
    static constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;

    enum class Keeping {
        inMemory,      // no file: for this process only
        kept,          // in the file, whose lock this process holds
        heldElsewhere, // another copy of the bridge holds the lock
        unavailable,   // the lock cannot be taken
    };

    // With a file: takes its lock, and once it holds it removes what an interrupted write left behind
    // and reads the list. A damaged entry is dropped and a file that holds no list is ignored, each
    // told in one line on standard error, as is a lock that cannot be had.
    explicit HandledCommands(std::optional<std::string> file);

    Keeping keeping() const { return keeping_; }
    // Tries the lock again when another copy held it, or it could not be had: that copy may have
    // ended. Once held, the list is read as at construction. Whether commands may be handed over now.
    bool retakeLock();
    // Whether this process may hand commands over and delete their records.
    bool mayHandOver() const { return keeping_ == Keeping::inMemory || keeping_ == Keeping::kept; }

    // Whether the command of this record was handed over, or its record deleted lately.
    bool contains(const std::string& account, const std::string& recordName) const;

    // Enters a command about to be handed over; false when it was handed over already. The list must
    // be written before the command is handed over.
    bool claim(const std::string& account, const std::string& recordName);
    // Takes back a claim whose list could not be written.
    void withdraw(const std::string& account, const std::string& recordName);

    // Enters records to delete; names deleted lately, or awaiting their deletion already, are not
    // entered again. True when the list changed.
    bool awaitDeletion(const std::string& account, const std::vector<std::string>& recordNames);

    // The account's names whose deletion is not confirmed yet. Like every use of the list by an account,
    // it gives the account the names of a list in the former shape, if no account has taken them yet.
    std::vector<std::string> awaitingDeletion(const std::string& account);

    // The account's database confirmed these deletions, or the records are gone. True when the list
    // changed.
    bool confirmDeleted(const std::string& account, const std::vector<std::string>& recordNames);

    // Whether the list is kept in a file.
    bool isKept() const { return keeping_ == Keeping::kept; }
    // The file's text for the list as it is now.
    std::string listText() const;
    // Writes the file; false when it cannot, told once until a write succeeds again.
    bool writeList(const std::string& text);

private:
    void takeLock();
    void removeLeftovers() const;
    void load();
    // The names of a list written before names had an account go to the first account that uses it.
    void adopt(const std::string& account);
    bool isAwaiting(const std::string& recordName) const;

    std::optional<std::string> file_;
    std::unique_ptr<ExclusiveFileLock> lock_;
    Keeping keeping_ = Keeping::inMemory;
    std::set<std::string> unattributed_;
    std::map<std::string, std::set<std::string>> awaiting_;
    std::set<std::pair<std::string, std::string>> deleted_;
    std::deque<std::pair<std::string, std::string>> deletedOrder_;
    // A failing write is told once, not at every command.
    bool saveFailing_ = false;
};

} // namespace oriel::transport
