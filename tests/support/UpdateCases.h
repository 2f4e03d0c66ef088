#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "tests/support/UpdateScenario.h"
#include "tests/support/WithoutLinks.h"

namespace velmora::test {

// The proofs of an installation's durability hold for each way of staging, with each way the
// update's files come.
using UpdateCase = std::tuple<Staging, Delivery>;

inline auto everyUpdateCase() {
    return testing::Combine(testing::Values(Staging::links, Staging::copies),
                            testing::Values(Delivery::whole, Delivery::delta, Delivery::resumed));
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
