#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "updater/DownloadPhase.h"
#include "updater/Downloader.h"
#include "updater/InstallPlan.h"
#include "updater/UpdateContext.h"

namespace velmora {

// The installation of an admitted listing as one journaled transaction, a pipeline of values:
// open the journal, plan, fetch, stage, commit, apply, verify, accept. Each step takes what the one
// before it made, and every write is durable before the next step begins. Every byte that needs new
// space is written before the intent is committed, so that a full disk cannot stop the changes
// half-way: applying only gives the staged copies their names in the game folder.
class Transaction {
  public:
    Transaction(UpdateContext& context, const Downloader& downloader, Cancelled cancelled)
        : context_(context), downloader_(downloader), cancelled_(std::move(cancelled)) {}

    void run(const UpdateListing& incoming, const std::optional<UpdateListing>& over,
             const TextCallback& status, DownloadPhase& phase);

    // The changes and the game files as the plan's one inspection of each path found them.
    struct Plan {
        std::vector<PlannedChange> changes;
    };
    // Each content that the changes put in place, as the download cache holds it, by digest.
    struct Fetched {
        std::map<std::string, InspectedFile> contents;
    };
    // A change with its journal record and its new content as staged, which this updater knows.
    struct StagedChange {
        UpdateChange record;
        std::optional<InspectedFile> content;
    };
    // The journal's copies of every change, durable; the game folder is as the plan found it.
    struct Staged {
        Folder journal;
        std::vector<StagedChange> changes;
    };
    // The same, once the intent is durable: from here on recovery undoes what apply does.
    struct Committed {
        Folder journal;
        std::vector<StagedChange> changes;
    };

    // The steps that a repair shares, a transaction from a damaged folder to the accepted release.
    Staged stage(Folder journal, const Plan& plan, const Fetched& fetched);
    // Writes `intent` with the staged changes as the journal's intent, durably: the commit point.
    Committed commitIntent(Staged staged, UpdateIntent intent);
    void apply(const Committed& committed);

  private:
    Plan plan(const UpdateListing& incoming);
    Fetched fetch(const Plan& plan, DownloadPhase& phase);
    Committed commit(Staged staged, const UpdateListing& incoming,
                     const std::optional<UpdateListing>& over);
    void accept(const UpdateListing& incoming);

    // Before any file request: the space the files need, less what the cache holds of them, plus
    // what staging copies, must be free where they go; otherwise the disk's reason, with both.
    void requireSpace(const Plan& plan, const std::vector<WantedFile>& wanted,
                      const DownloadCache& cache);

    // The game file a change replaces or removes as its old- copy, as long as it is still the
    // file that the plan found.
    void stageBackup(const Folder& journal, const PlannedChange& change, std::size_t index);
    // The new- copy of change `index`, as long as it holds its new content.
    InspectedFile stagedContent(const Committed& committed, std::size_t index);

    UpdateContext& context_;
    const Downloader& downloader_;
    Cancelled cancelled_;
};

}  // namespace velmora
