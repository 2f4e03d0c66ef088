#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wine/StopSchedule.h"

namespace velmora {
namespace {

using Step = StopSchedule::Step;

// One call on the schedule: a begin (closing or not), or a question with the step it must answer.
struct Call {
    double at;
    enum { begin, beginClosing, due } kind;
    Step answer = Step::none;
};

struct ScheduleCase {
    std::string name;
    std::vector<Call> calls;
};

void PrintTo(const ScheduleCase& row, std::ostream* out) {
    *out << row.name;
}

class StopScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(StopScheduleTest, AnswersEachStepOnceWhenItIsDue) {
    StopSchedule schedule;  // 10 s to close, 5 s to terminate
    for (const Call& call : GetParam().calls) {
        SCOPED_TRACE("at " + std::to_string(call.at));
        if (call.kind == Call::due) {
            EXPECT_EQ(schedule.due(call.at), call.answer);
        } else {
            schedule.begin(call.at, call.kind == Call::beginClosing);
        }
    }
}

const ScheduleCase scheduleCases[] = {
    {"NotBegunAsksNothing", {{0, Call::due}, {1000, Call::due}}},
    {"WithoutWindowsTerminatesAtOnceThenKills",
     {{100, Call::begin},
      {100, Call::due, Step::terminate},
      {100, Call::due},
      {104.9, Call::due},
      {105, Call::due, Step::kill},
      {1000, Call::due}}},
    {"ClosingWaitsTenSecondsThenFive",
     {{100, Call::beginClosing},
      {100, Call::due},
      {109.9, Call::due},
      {110, Call::due, Step::terminate},
      {114.9, Call::due},
      {115, Call::due, Step::kill},
      {1000, Call::due}}},
    {"TheKillCountsFromATerminationTakenLate",
     {{100, Call::beginClosing},
      {110.3, Call::due, Step::terminate},
      {115.2, Call::due},
      {115.3, Call::due, Step::kill}}},
    {"ALaterBeginWithoutWindowsTerminatesAtOnce",
     {{100, Call::beginClosing},
      {102, Call::due},
      {102, Call::begin},
      {102, Call::due, Step::terminate},
      {107, Call::due, Step::kill}}},
    {"ALaterClosingBeginPutsNothingOff",
     {{100, Call::begin},
      {100, Call::due, Step::terminate},
      {101, Call::beginClosing},
      {105, Call::due, Step::kill}}},
    {"ALaterClosingBeforeTheTerminationPutsNothingOff",
     {{100, Call::begin}, {101, Call::beginClosing}, {101, Call::due, Step::terminate}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StopScheduleTest, ::testing::ValuesIn(scheduleCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
