// The update client's own pieces: its error, the byte helpers every part uses, and its
// construction over the installation's folders.
#include "updater/ProductionGameUpdater.h"

#include "files/Place.h"
#include "updater/Transfer.h"

namespace velmora {

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string_view asText(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ProductionGameUpdater::Invalid::Invalid(std::optional<std::string> description,
                                        std::optional<FailureReason> reason)
    : errorDescription(std::move(description)), reason(reason) {
    remember(text());
}

std::string ProductionGameUpdater::Invalid::text() const {
    return errorDescription ? *errorDescription
                            : genericErrorText("ProductionGameUpdater.Invalid", 1);
}

ProductionGameUpdater::ProductionGameUpdater(std::string_view keyHex, Location game,
                                             const Location& state, Cancelled cancelled,
                                             Fetcher fetcher)
    : key_(trustAnchor(keyHex)),
      game_(std::move(game)),
      root_(state / "ProductionUpdate-v1"),
      stateRoot_(std::make_unique<FileRoot>(state)),
      cancelled_(std::move(cancelled)),
      fetcher_(std::move(fetcher)),
      phaseLimit_([](std::int64_t bytes) { return totalLimit(TransferSettings{}, bytes); }) {}

ProductionGameUpdater::~ProductionGameUpdater() = default;

}  // namespace velmora
