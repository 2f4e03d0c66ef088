#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "files/Folder.h"

namespace velmora::PrefixFontSetup {

// The largest system.reg that is read.
inline constexpr std::int64_t registryLimit = 16'777'216;
// The key path as it reads once a section header is unescaped.
inline constexpr std::string_view section =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes";
// The one accepted definition of the value.
inline constexpr std::string_view mapping = "\"Tahoma,0\"=\"Tahoma,162\"";
inline constexpr std::string_view valueNamePrefix = "\"Tahoma,0\"=";

// Whether registry text defines the Turkish Tahoma substitution exactly once, as `mapping`, in
// the FontSubstitutes key. Pure; never fails.
bool containsMapping(std::span<const std::uint8_t> data);

// Whether the system.reg of the held prefix folder holds the substitution; false when there is no
// such file. Fails when the file is a link, not a regular file or larger than registryLimit; the
// file read must be the one looked at.
bool persistedMapping(const Folder& prefix);

}  // namespace velmora::PrefixFontSetup
