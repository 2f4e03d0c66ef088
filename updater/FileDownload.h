#pragma once

#include <optional>
#include <stop_token>

#include "files/Links.h"
#include "updater/DownloadCache.h"
#include "updater/DownloadPhase.h"
#include "updater/UpdateInterfaces.h"
#include "updater/UpdateRecords.h"

namespace velmora {

// A file that an installation must fetch, and the game file it replaces, as the plan inspected it.
struct WantedFile {
    const UpdateRow* row = nullptr;
    std::optional<InspectedFile> predecessor;
};

// How the update server is asked for a file: whole, and by range where it answers ranges.
struct FileFetchers {
    const Fetcher& whole;
    const RangeFetcher& ranges;
};

// Brings one file whole into the download cache's partial file of it, which DownloadCache::admit
// then puts under its digest. It goes there as it arrives, hashed on the way, and is finished once
// the whole of it has the signed size and digest; what an earlier attempt left there is hashed
// again and continued. A file of 1 MiB or more whose predecessor is in the game folder is built
// from that predecessor's chunks and ranges of the rest, where the server offers its chunk index.
// The failure table decides what a failure keeps: a download cut short keeps what it built, delta
// or whole, for the next attempt; a doubt about the bytes drops them and gives the file whole,
// once.
void downloadFile(const WantedFile& wanted, const DownloadCache& cache,
                  const FileFetchers& fetchers, DownloadPhase& phase, std::stop_token stop);

}  // namespace velmora
