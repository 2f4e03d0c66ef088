#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "tests/support/UpdateScenario.h"
#include "tests/support/WithoutLinks.h"

namespace velmora::test {

// The proofs of an installation's durability hold for each way of staging, for each way the
// update's files come, and at the width of downloads that the launcher ships as well as one at a
// time, since the order of what reaches the disk differs between them. A delta-built, a resumed and
// a compressed file differ from a whole one only before staging, so they are proven with links
// alone: each of their rows costs minutes of the run.
using UpdateCase = std::tuple<Staging, Delivery, unsigned>;

inline auto everyUpdateCase() {
    constexpr unsigned shipped = DownloadRunner::shippedWidth;
    return testing::Values(UpdateCase{Staging::links, Delivery::whole, shipped},
                           UpdateCase{Staging::copies, Delivery::whole, shipped},
                           UpdateCase{Staging::links, Delivery::delta, shipped},
                           UpdateCase{Staging::links, Delivery::resumed, shipped},
                           UpdateCase{Staging::links, Delivery::compressed, shipped},
                           UpdateCase{Staging::links, Delivery::whole, 1},
                           UpdateCase{Staging::copies, Delivery::whole, 1});
}

// The repair's proofs: its files whole, by each way of staging and one at a time as well, and a
// file built from the damaged one's chunks, with links.
inline auto everyRepairCase() {
    constexpr unsigned shipped = DownloadRunner::shippedWidth;
    return testing::Values(UpdateCase{Staging::links, Delivery::whole, shipped},
                           UpdateCase{Staging::copies, Delivery::whole, shipped},
                           UpdateCase{Staging::links, Delivery::delta, shipped},
                           UpdateCase{Staging::links, Delivery::whole, 1});
}

inline void PrintTo(Delivery delivery, std::ostream* out) {
    *out << (delivery == Delivery::whole     ? "whole"
             : delivery == Delivery::delta   ? "delta"
             : delivery == Delivery::resumed ? "resumed"
                                             : "compressed");
}

// A suite whose tests run for every update case.
class UpdateCaseTest : public testing::TestWithParam<UpdateCase> {
  protected:
    Staging staging() const { return std::get<Staging>(GetParam()); }
    Delivery delivery() const { return std::get<Delivery>(GetParam()); }
    unsigned width() const { return std::get<unsigned>(GetParam()); }
};

// "Links", "CopiesDelta", "LinksResumed", "LinksCompressed", "LinksOneAtATime": files that come
// whole, and downloads at the shipped width, go unnamed.
inline std::string updateCaseName(const testing::TestParamInfo<UpdateCase>& info) {
    const auto [staging, delivery, width] = info.param;
    const std::string name = std::string(staging == Staging::links ? "Links" : "Copies") +
                             (width == 1 ? "OneAtATime" : "");
    switch (delivery) {
        case Delivery::whole:
            return name;
        case Delivery::delta:
            return name + "Delta";
        case Delivery::resumed:
            return name + "Resumed";
        case Delivery::compressed:
            return name + "Compressed";
    }
    return name;
}

}  // namespace velmora::test
