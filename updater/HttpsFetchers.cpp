#include "updater/HttpsFetchers.h"

#include "updater/UpdateURL.h"

namespace velmora {

HttpsFetchers httpsFetchers(std::string origin, TransferSettings settings) {
    updateURL(origin, "");
    auto pool = std::make_shared<ConnectionPool>();
    // Either asks for what it fetches in the form Transfer's constructors take.
    const auto fetcher = [&](auto asked) {
        return [origin, settings, pool](const std::string& name, decltype(asked) what,
                                        std::stop_token stop, const Sink& sink) {
            Transfer transfer(updateURL(origin, name), what, settings, pool);
            transfer.run(std::move(stop), sink);
        };
    };
    return {.whole = fetcher(std::int64_t{}), .ranges = fetcher(ByteRange{})};
}

}  // namespace velmora
