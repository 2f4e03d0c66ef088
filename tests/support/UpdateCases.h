#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "tests/support/UpdateScenario.h"
#include "tests/support/WithoutLinks.h"

namespace velmora::test {

// The proofs of an installation's durability hold for each way of staging, and for each way the
// update's files come. A delta-built and a resumed file differ from a whole one only before
// staging, so they are proven with links alone: each of their rows costs minutes of the run.
using UpdateCase = std::tuple<Staging, Delivery>;

inline auto everyUpdateCase() {
    return testing::Values(
        UpdateCase{Staging::links, Delivery::whole}, UpdateCase{Staging::copies, Delivery::whole},
        UpdateCase{Staging::links, Delivery::delta}, UpdateCase{Staging::links, Delivery::resumed});
}

inline void PrintTo(Delivery delivery, std::ostream* out) {
    *out << (delivery == Delivery::whole   ? "whole"
             : delivery == Delivery::delta ? "delta"
                                           : "resumed");
}

// A suite whose tests run for every update case.
class UpdateCaseTest : public testing::TestWithParam<UpdateCase> {
  protected:
    Staging staging() const { return std::get<Staging>(GetParam()); }
    Delivery delivery() const { return std::get<Delivery>(GetParam()); }
};

// "Links", "CopiesDelta", "LinksResumed": files that come whole go unnamed.
inline std::string updateCaseName(const testing::TestParamInfo<UpdateCase>& info) {
    const auto [staging, delivery] = info.param;
    const std::string name = staging == Staging::links ? "Links" : "Copies";
    switch (delivery) {
        case Delivery::whole:
            return name;
        case Delivery::delta:
            return name + "Delta";
        case Delivery::resumed:
            return name + "Resumed";
    }
    return name;
}

}  // namespace velmora::test
