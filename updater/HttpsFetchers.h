#pragma once

#include <string>

#include "updater/Transfer.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

// The updater's production fetchers: every file and every range is downloaded from `origin` by a
// fresh Transfer, over the connections both fetchers share, from as many threads at once as the
// download runner uses. The documents of the channel (the listing, a chunk index) keep the
// settings' limit in all; a game file's bytes, whole or by range, have none while they keep
// coming, as a large file on a slow line takes what it takes: the download phase watches them.
struct HttpsFetchers {
    Fetcher whole;
    RangeFetcher ranges;
};
HttpsFetchers httpsFetchers(std::string origin, TransferSettings settings = {});

// Whether the answer for `name` is a document of the channel, which has a limit in all.
bool boundedAnswer(const std::string& name);

}  // namespace velmora
