/*
 * Compares single settings values and whole name-to-value maps. The first test runs a table of
 * pairs through SettingsValueEqual in both orders, the second derives variants of one base map for
 * SettingsValuesEqual. Doubles have to match exactly, NaN and infinities equal nothing, and a
 * value of one type does not equal a value of another.
 */
#include "ui/settings/SettingsValues.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace settings_values_test {

using velmor::ui::SettingsValueEqual;
using velmor::ui::SettingsValuesEqual;
using velmor::ui::StateValue;
using velmor::ui::StateValues;

TEST(SettingsValues, ValueEquality) {
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::nan("");
	// The smallest positive double; expecting it to differ from 0.0 rules out any tolerance.
	const double tiny = std::numeric_limits<double>::denorm_min();
	struct Case {
		StateValue a;
		StateValue b;
		bool equal;
	};
	const Case cases[] = {
	    {1.5, 1.5, true},
	    {0.0, -0.0, true},
	    {-0.0, -0.0, true},
	    {0.0, tiny, false},
	    {1.0, std::nextafter(1.0, 2.0), false},
	    {nan, nan, false},
	    {inf, inf, false},
	    {-inf, -inf, false},
	    {1.0, true, false},
	    {0.0, false, false},
	    {true, true, true},
	    {true, false, false},
	    {std::string("high"), std::string("high"), true},
	    {std::string("high"), std::string("High"), false},
	    {std::string("a\0b", 3), std::string("a\0c", 3), false},
	    {std::string(""), false, false},
	    {std::string("1"), 1.0, false},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(SettingsValueEqual(c.a, c.b), c.equal) << c.a.index() << " " << c.b.index();
		// The swapped order catches a comparison that looks at the type of one side only.
		EXPECT_EQ(SettingsValueEqual(c.b, c.a), c.equal) << c.a.index() << " " << c.b.index();
	}
}

TEST(SettingsValues, MapEquality) {
	const StateValues base = {{"a", 1.0}, {"b", true}, {"c", std::string("x")}};
	StateValues zero = base;
	zero["a"] = 1.0;
	EXPECT_TRUE(SettingsValuesEqual(base, zero));
	EXPECT_TRUE(SettingsValuesEqual({}, {}));
	StateValues fewer = base;
	fewer.erase("c");
	EXPECT_FALSE(SettingsValuesEqual(base, fewer));
	EXPECT_FALSE(SettingsValuesEqual(fewer, base));
	// Same size as base with "d" in place of "c", so comparing sizes is not enough.
	StateValues renamed = fewer;
	renamed.emplace("d", std::string("x"));
	EXPECT_FALSE(SettingsValuesEqual(base, renamed));
	StateValues changed = base;
	changed["b"] = false;
	EXPECT_FALSE(SettingsValuesEqual(base, changed));
	const StateValues withNan = {{"a", std::nan("")}};
	// One object on both sides: a shortcut for identical maps would wrongly answer true.
	EXPECT_FALSE(SettingsValuesEqual(withNan, withNan));
	EXPECT_TRUE(SettingsValuesEqual({{"a", 0.0}}, {{"a", -0.0}}));
}

} // namespace settings_values_test
