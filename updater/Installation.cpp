// Installing an admitted listing as one journaled transaction: stage, commit the intent, apply,
// verify, accept, close. Every write is durable before the next step begins.
#include <map>

#include "files/FileCalls.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {

// Writes one journal commit point, reporting both sides of it to the durability observer.
void commitPoint(std::string_view name, const Bytes& data, const Location& at) {
    durability::point(std::string(name) + "-before");
    ProductionGameUpdater::atomic(data, at);
    durability::point(std::string(name) + "-after");
}

}  // namespace

std::optional<std::string> ProductionGameUpdater::digestOf(const Location& file) {
    if (!regular(file)) return std::nullopt;
    return fileSHA(file);
}

std::vector<ProductionGameUpdater::Change> ProductionGameUpdater::stage(
    const Listing& incoming, const TextCallback& status) const {
    std::map<std::string, const Row*> rows;
    for (const auto& row : incoming.files) rows.emplace(row.path, &row);

    std::vector<Change> changes;
    for (const auto& path : incoming.paths()) {
        const auto found = rows.find(path);
        const Row* row = found != rows.end() ? found->second : nullptr;
        const Location file = target(path);
        const auto existing = regular(file);
        const auto currentSHA = digestOf(file);
        const auto wantedSHA = row ? std::optional(row->sha256) : std::nullopt;
        if (currentSHA == wantedSHA) continue;
        const std::size_t index = changes.size();

        if (row) {
            if (cancelled_()) throw Invalid("Update cancelled.");
            status("Downloading Velmora updates\u2026");
            const Bytes data = fetch("files/" + row->sha256, row->bytes);
            if (static_cast<std::int64_t>(data.size()) != row->bytes || sha(data) != row->sha256) {
                throw Invalid("Downloaded update file did not match its signature.");
            }
            atomic(data, area("new-", index));
        }
        if (existing) {
            const auto content = read(file, fileLimit);
            if (!content || sha(*content) != *currentSHA) {
                throw Invalid("Game file changed while staging an update.");
            }
            atomic(*content, area("old-", index));
        }
        changes.push_back(
            {.path = path,
             .oldSHA = currentSHA,
             .newSHA = wantedSHA,
             .mode = static_cast<std::uint16_t>(existing ? existing->permissions() : 0644)});
    }
    return changes;
}

void ProductionGameUpdater::commit(const Listing& incoming, const std::optional<Listing>& over,
                                   const std::vector<Change>& changes) const {
    atomic(incoming.envelope, transaction() / "incoming.json");
    const Intent intent{
        .priorEnvelopeSHA = over ? std::optional(sha(over->envelope)) : std::nullopt,
        .incomingEnvelopeSHA = sha(incoming.envelope),
        .changes = changes};
    const Bytes encoded = encode(intent);
    if (static_cast<std::int64_t>(encoded.size()) > journalLimit) {
        throw Invalid("Update transaction exceeds its bound.");
    }
    commitPoint("intent", encoded, transaction() / "intent.json");
}

void ProductionGameUpdater::apply(const std::vector<Change>& changes) const {
    for (std::size_t index = 0; index < changes.size(); ++index) {
        const Change& change = changes[index];
        const Location file = target(change.path, change.newSHA.has_value());
        if (digestOf(file) != change.oldSHA) throw Invalid("Game file changed during the update.");
        if (!change.newSHA) {
            removeFile(file);
            continue;
        }
        const auto staged = read(area("new-", index), fileLimit);
        if (!staged || sha(*staged) != *change.newSHA) throw Invalid("Staged update changed.");
        atomic(*staged, file, change.mode);
    }
}

void ProductionGameUpdater::install(const Listing& incoming, const std::optional<Listing>& over,
                                    const Pins& baseline, const TextCallback& status) const {
    directory(transaction(), true);
    const auto changes = stage(incoming, status);
    commit(incoming, over, changes);
    status("Applying verified Velmora updates\u2026");
    apply(changes);
    verify(incoming, baseline);
    commitPoint("accepted", incoming.envelope, current());
    discardTransaction();
}

}  // namespace velmora
