#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/Links.h"
#include "updater/DownloadCache.h"
#include "updater/DownloadPhase.h"
#include "updater/Downloader.h"
#include "updater/UpdateRecords.h"

namespace velmora {

// A file that a repair puts at a path where the game folder differs: the release's file there,
// fetched by its digest, and what is there now, from which a delta may build it.
struct RepairWanted {
    std::string path;
    std::string sha256;
    // Where the accepted listing signs it; a baseline file's size is not known beforehand.
    std::optional<std::int64_t> signedBytes;
    std::optional<InspectedFile> predecessor;
};

// How a file of a repair came: whole (now or by an earlier attempt), or built from the damaged
// file's chunks and ranges of the rest.
enum class RepairHow { fetched, delta };

// What a repair fetched into the download cache.
struct RepairContents {
    // Each wanted file with its size, in the order wanted.
    std::vector<UpdateRow> rows;
    // Each content as the cache holds it, by digest.
    std::map<std::string, InspectedFile> contents;
    // By path.
    std::map<std::string, RepairHow> how;
};

// Fetches every wanted file into `cache`, in two rounds through the downloader's fetchers and the
// one download runner. Sizes first: a file that no signed listing sizes is sized by its chunk
// index, which the publisher writes beside every file of 1 MiB or more; one without an index is
// fetched whole in this round, up to the channel's file limit, and proven by its digest alone.
// `sized` is then told the bytes of all the wanted files, and the files of known size are fetched
// as an update fetches its files, whole or as a delta from the damaged file. What the cache holds
// intact already is not fetched again. A file that the server does not have fails with "The
// update server offers no copy of <path>."; any other failure is passed on.
RepairContents fetchForRepair(const std::vector<RepairWanted>& wanted, const DownloadCache& cache,
                              const Downloader& downloader, DownloadPhase& phase,
                              const Cancelled& cancelled,
                              const std::function<void(std::int64_t bytes)>& sized);

}  // namespace velmora
