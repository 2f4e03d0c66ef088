#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

struct ReleaseFile {
    std::filesystem::path location;
    std::int64_t bytes = 0;
    std::string sha256;
};

// Every file of a release folder by its `/`-separated relative path.
using Release = std::map<std::string, ReleaseFile>;
Release scanRelease(const std::filesystem::path& folder);

// What a listing says: every change from the baseline.
struct Changes {
    std::vector<ProductionGameUpdater::Row> files;
    std::vector<std::string> remove;
};

// The cumulative changes of `release`: every file that differs from the baseline, every path of
// the previous listing, and every baseline file that is gone. A path an update may not touch is
// refused with the rule it breaks.
Changes cumulativeChanges(const Release& release, const Pins& baseline,
                          const std::optional<ProductionGameUpdater::Listing>& previous);

}  // namespace velmora::publish
