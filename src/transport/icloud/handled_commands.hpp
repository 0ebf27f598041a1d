#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace oriel::transport {

// The command records handed to the hub, so that none runs twice, whichever engine or process reads
// it again: the names whose deletion is not confirmed yet, kept in a private file that a later process
// reads at its start, and in memory the latest names whose deletion was confirmed, since a read of the
// zone begun before a deletion may still bring its record back. The list changes in memory on the
// transport's strand; `writeList` writes it where the transport's file work runs, one write at a time.
class HandledCommands {
public:
    // How many deleted names stay known.
    static constexpr std::size_t deletedWindow = 1000;

    // Reads `file` when it is given (nothing: kept in memory only). A file that cannot be read as a
    // list of names is ignored, with one line on standard error.
    explicit HandledCommands(std::optional<std::string> file);

    // Whether the command of this record was handed over, or its record deleted lately.
    bool contains(const std::string& recordName) const;

    // Enters a command about to be handed over; false when it was handed over already. The list must
    // be written before the command is handed over.
    bool claim(const std::string& recordName);

    // Enters records to delete; names deleted lately are not entered again. True when the list changed.
    bool awaitDeletion(const std::vector<std::string>& recordNames);

    // The names whose deletion is not confirmed yet.
    const std::set<std::string>& awaitingDeletion() const { return awaitingDeletion_; }

    // The database confirmed these deletions, or the records are gone. True when the list changed.
    bool confirmDeleted(const std::vector<std::string>& recordNames);

    // Whether the list is kept in a file.
    bool isKept() const { return file_.has_value(); }
    // The file's text for the list as it is now.
    std::string listText() const;
    // Writes the file; a failure is told once until a write succeeds again, and otherwise ignored: the
    // list still holds in memory for this process.
    void writeList(const std::string& text);

private:
    void load();

    std::optional<std::string> file_;
    std::set<std::string> awaitingDeletion_;
    std::unordered_set<std::string> deleted_;
    std::deque<std::string> deletedOrder_;
    // A failing write is told once, not at every command.
    bool saveFailing_ = false;
};

} // namespace oriel::transport
