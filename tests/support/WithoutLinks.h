#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>

#include "files/FileCalls.h"

namespace velmora::test {

// How the update's staging and apply give files their second names: by hard links, or by copies
// as on file systems that take no link.
enum class Staging { links, copies };

// The table in force, with every link refused as another file system refuses it.
inline FileCalls withoutLinks() {
    FileCalls calls = fileCalls();
    calls.linkat = [](int, const char*, int, const char*, int) {
        errno = EXDEV;
        return -1;
    };
    return calls;
}

// For the copies, the table without links for as long as the answer lives; nothing for links.
inline std::optional<ScopedFileCalls> stagedBy(Staging staging) {
    if (staging == Staging::links) return std::nullopt;
    return std::optional<ScopedFileCalls>(std::in_place, withoutLinks());
}

inline void PrintTo(Staging staging, std::ostream* out) {
    *out << (staging == Staging::links ? "links" : "copies");
}

inline std::string stagingName(const testing::TestParamInfo<Staging>& info) {
    return info.param == Staging::links ? "Links" : "Copies";
}

}  // namespace velmora::test
