// The update client's construction over the installation's folders.
#include "updater/ProductionGameUpdater.h"

#include "updater/PathPrimitives.h"
#include "updater/Transfer.h"

namespace velmora {

// Holding the state folder makes placeOf resolve everything under root_ beneath its open
// descriptor. An empty `state` holds nothing.
ProductionGameUpdater::ProductionGameUpdater(std::string_view keyHex, Location game,
                                             const Location& state, Cancelled cancelled,
                                             Fetcher fetcher)
    : key_(trustAnchor(keyHex)),
      game_(std::move(game)),
      root_(state / "ProductionUpdate-v1"),
      state_(state.empty() ? nullptr : std::make_unique<HeldFolder>(Folder::open(state))),
      cancelled_(std::move(cancelled)),
      fetcher_(std::move(fetcher)),
      phaseLimit_([](std::int64_t bytes) { return totalLimit(TransferSettings{}, bytes); }) {}

// Defined where HeldFolder is a complete type, which destroying it through a unique_ptr requires;
// its destruction takes the state folder off the held list.
ProductionGameUpdater::~ProductionGameUpdater() = default;

}  // namespace velmora
