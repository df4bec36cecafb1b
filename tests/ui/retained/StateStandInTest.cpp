// The view state's copy-on-write maps and the kind a state value carries.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::SharedOnCopy;
using velmor::ui::State;
using velmor::ui::StateValue;

TEST(RetainedState, ValueKindsFollowTheVariantsOrder) {
	// The index is the declared kind: a string literal must not become the bool.
	EXPECT_EQ(StateValue(1.5).index(), 0u);
	EXPECT_EQ(StateValue(true).index(), 1u);
	EXPECT_EQ(StateValue("abc").index(), 2u);
	StateValue value = "abc";
	EXPECT_EQ(std::get<std::string>(value), "abc");
}

TEST(RetainedState, CopiesShareTheirMapsUntilOneWrites) {
	State state;
	state.values.Write()["health"] = 100.0;
	state.revision = 4;
	State copy(state);
	EXPECT_TRUE(copy.values.Shares(state.values));
	EXPECT_EQ(copy.revision, 4u);
	copy.values.Write()["health"] = 50.0;
	EXPECT_FALSE(copy.values.Shares(state.values));
	EXPECT_EQ(std::get<double>(state.values.Read().at("health")), 100.0);
	EXPECT_EQ(std::get<double>(copy.values.Read().at("health")), 50.0);

	// A null holder reads as the one empty value, shared by every holder of its type.
	using Counts = SharedOnCopy<std::map<std::string, int>>;
	Counts empty;
	EXPECT_TRUE(empty.Null());
	EXPECT_EQ(&empty.Read(), &Counts::Empty());
	EXPECT_TRUE(state.presentation.Null());
	EXPECT_TRUE(state.presentation.Read().empty());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
