/*
 * Checks the profile colour cycle: blue goes to red, red to green and green to black, and black
 * returns to blue and clears the diagram; white and any other colour map to themselves with no
 * clearing.
 */
#include "analysis/ProfileColorCycle.h"

#include <gtest/gtest.h>

namespace nuvarel {
namespace {

TEST(ProfileColorCycle, BlueRedGreenBlackThenAFreshDiagramInBlue) {
    struct Step {
        ColorValue from, to;
        bool clears;
    };
    const Step steps[] = {
        {clBlue, clRed, false},  {clRed, clGreen, false},   {clGreen, clBlack, false},
        {clBlack, clBlue, true}, {clWhite, clWhite, false}, {rgb(1, 2, 3), rgb(1, 2, 3), false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.from);
        EXPECT_EQ(nextProfileColor(s.from), s.to);
        EXPECT_EQ(cycleClearsDiagram(s.from), s.clears);
    }
}

} // namespace
} // namespace nuvarel
