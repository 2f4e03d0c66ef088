#include "updater/HttpsFetchers.h"

#include "updater/ChunkIndex.h"
#include "updater/UpdateURL.h"

namespace velmora {

bool boundedAnswer(const std::string& name) {
    return !name.starts_with("files/") || name.ends_with(ChunkIndex::fileName(""));
}

HttpsFetchers httpsFetchers(std::string origin, TransferSettings settings) {
    updateURL(origin, "");
    auto pool = std::make_shared<ConnectionPool>();
    TransferSettings unbounded = settings;
    unbounded.total.reset();
    // Either asks for what it fetches in the form Transfer's constructors take; only a whole
    // answer may be a document.
    const auto fetcher = [&](auto asked) {
        return [origin, settings, unbounded, pool](const std::string& name, decltype(asked) what,
                                                   std::stop_token stop, const Sink& sink) {
            const bool bounded =
                std::is_same_v<decltype(what), std::int64_t> && boundedAnswer(name);
            Transfer transfer(updateURL(origin, name), what, bounded ? settings : unbounded, pool);
            transfer.run(std::move(stop), sink);
        };
    };
    return {.whole = fetcher(std::int64_t{}), .ranges = fetcher(ByteRange{})};
}

}  // namespace velmora
