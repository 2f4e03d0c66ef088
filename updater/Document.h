#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "updater/UpdateRecords.h"

namespace velmora {

// The JSON object in `data`, which must have exactly the `expected` keys.
nlohmann::json exactFields(const Bytes& data, const std::set<std::string>& expected);

// A JSON value that is a whole number from `low` to `high`, written as an integer or as a float
// with nothing after the point; nothing for anything else.
std::optional<std::int64_t> wholeNumber(const nlohmann::json* value, std::int64_t low,
                                        std::int64_t high);

// Whether an update may touch this game path: engine.exe, or a path under data/ or map/ of plain
// components.
bool safeUpdatePath(std::string_view path);

// The document stage of reading a listing, on payload bytes whose signature has been verified.
UpdateListing readDocument(const Bytes& payload, const Bytes& envelope);

}  // namespace velmora
