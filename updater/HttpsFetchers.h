#pragma once

#include <string>

#include "updater/Transfer.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

// The updater's production fetchers: every file and every range is downloaded from `origin` by a
// fresh Transfer, over the connections both fetchers share, from as many threads at once as the
// download runner uses.
struct HttpsFetchers {
    Fetcher whole;
    RangeFetcher ranges;
};
HttpsFetchers httpsFetchers(std::string origin, TransferSettings settings = {});

}  // namespace velmora
