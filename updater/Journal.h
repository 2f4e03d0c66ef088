#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/Folder.h"
#include "updater/UpdateRecords.h"

namespace velmora {

// The update journal in the updater's folder: the transaction folder with the incoming envelope,
// the intent record and the staged copies, which exists only while a transaction is open.
class Journal {
  public:
    static constexpr std::string_view folderName = "transaction";
    static constexpr std::string_view incomingName = "incoming.json";
    static constexpr std::string_view intentName = "intent.json";
    // The accepted update's envelope, beside the journal in the updater's folder.
    static constexpr std::string_view acceptedName = "accepted.json";

    explicit Journal(const Folder& root) : root_(root) {}

    // The transaction folder, held; nothing when no transaction is open. Anything but a folder of
    // ours there is refused.
    std::optional<Folder> open() const;
    // The same, created durably when missing.
    Folder create() const;
    // The name of change `index`'s staged copy: "new-" or "old-" and the index.
    static std::string area(std::string_view prefix, std::size_t index);
    // Removes the transaction folder with everything in it, durably; fails when there is none.
    void discard() const;

  private:
    const Folder& root_;
};

// The intent record's JSON form; decoding fails with the JSON reader's error.
Bytes encodeIntent(const UpdateIntent& intent);
UpdateIntent decodeIntent(const Bytes& data);

}  // namespace velmora
