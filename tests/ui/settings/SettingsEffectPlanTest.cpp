// The effect plan read off the versioned catalogs: which catalog a key count chooses, what a change
// of each class gives, and what a rebuild refuses.

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ui/settings/SettingsEffectCatalogs.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::SettingsCatalog;
using velmor::ui::SettingsEffectCatalog;
using velmor::ui::SettingsEffectPlan;
using velmor::ui::StateValue;
using velmor::ui::StateValues;

// Turns an effect catalog into the key-to-kind schema that the plan builder takes, dropping the
// effects. Each test starts here: Over builds a schema, fills a baseline from it and copies that
// into the target, a case then edits one of the three, and the edited set goes to the builder or
// the validator. Because all three come from one catalog, a refusal can only stem from what the
// case edited.
SettingsCatalog Schema(const SettingsEffectCatalog &effects) {
	SettingsCatalog schema;
	for (const auto &[key, field] : effects) {
		schema.emplace(key, field.kind);
	}
	return schema;
}

// Gives each key a value of its own kind: 0 is a number, 1 a bool and anything else text. The
// cases count on these starting values, 1.0, false and "a", so a change has to set something
// different, such as 2.0, true or "b".
StateValues Snapshot(const SettingsCatalog &schema) {
	StateValues values;
	for (const auto &[key, kind] : schema) {
		values.emplace(key, kind == 0 ? StateValue(1.0) : kind == 1 ? StateValue(false) : StateValue(std::string("a")));
	}
	return values;
}

// The arguments of one build. A version of 0 leaves the choice of catalog to the number of keys;
// another value asks for that catalog by number.
struct Plans {
	SettingsCatalog schema;
	StateValues baseline;
	StateValues target;
	uint32_t version = 0;
};

// The target starts equal to the baseline, so a set straight from here has no change and would be
// refused until a case edits it.
Plans Over(const SettingsEffectCatalog &catalog) {
	Plans p;
	p.schema = Schema(catalog);
	p.baseline = Snapshot(p.schema);
	p.target = p.baseline;
	return p;
}

TEST(SettingsEffectPlan, EachChangeGivesItsClasses) {
	const auto &v7 = velmor::ui::SettingsEffectCatalogV7();
	const auto &v5 = velmor::ui::SettingsEffectCatalogV5();
	// The first number of a plan is the catalog version and the second holds the effect bits of
	// the changed settings: r_renderApi has effects 64 in version 7, so changing it gives 64. A
	// change marked 0 in the catalog, such as r_brightness, still gives a plan.
	struct Case {
		const char *name;
		const SettingsEffectCatalog *catalog;
		std::function<void(Plans &)> change;
		SettingsEffectPlan plan;
	} cases[] = {
	    {"a live setting", &v7, [](Plans &p) { p.target["r_brightness"] = StateValue(2.0); }, {7, 0, 0, 1, 0}},
	    {"the mode", &v7, [](Plans &p) { p.target["r_mode"] = StateValue(3.0); }, {7, 1, 1, 0, 1}},
	    {"the render API", &v7, [](Plans &p) { p.target["r_renderApi"] = StateValue(std::string("b")); },
	     {7, 64, 0, 1, 0}},
	    {"the preset", &v7, [](Plans &p) { p.target["com_performancePreset"] = StateValue(std::string("b")); },
	     {7, 32, 0, 1, 0}},
	    {"the light grid", &v7, [](Plans &p) { p.target["r_lightGridPreload"] = StateValue(true); }, {7, 8, 8, 1, 0}},
	    {"the renderer", &v7, [](Plans &p) { p.target["r_renderer"] = StateValue(std::string("b")); },
	     {7, 16, 16, 1, 1}},
	    {"images and audio", &v7,
	     [](Plans &p) {
		     // Two settings change at once to show that their bits are joined in one plan, where 6
		     // is 2 | 4.
		     p.target["image_downSize"] = StateValue(true);
		     p.target["s_useEAXReverb"] = StateValue(true);
	     },
	     {7, 6, 6, 1, 1}},
	    {"zeros of both signs are equal", &v7,
	     [](Plans &p) {
		     // The two zeros differ only in sign and must not count as a change. The expected plan
		     // is therefore the one a change of r_mode gives alone.
		     p.baseline["r_brightness"] = StateValue(-0.0);
		     p.target["r_brightness"] = StateValue(0.0);
		     p.target["r_mode"] = StateValue(4.0);
	     },
	     {7, 1, 1, 0, 1}},
	    {"76 keys choose version 5", &v5, [](Plans &p) { p.target["r_swapInterval"] = StateValue(0.0); },
	     {5, 0, 0, 1, 0}},
	    {"version 4 asked for", &v5,
	     [](Plans &p) {
		     // Versions 4 and 5 both have 76 keys, so the count cannot tell them apart and picks
		     // 5. r_swapInterval has effects 1 in version 4 and 0 in version 5, which is why the
		     // same change gives a different plan once 4 is asked for.
		     p.target["r_swapInterval"] = StateValue(0.0);
		     p.version = 4;
	     },
	     {4, 1, 1, 0, 1}},
	    {"53 keys", &velmor::ui::SettingsEffectCatalogV1(), [](Plans &p) { p.target["r_mode"] = StateValue(3.0); },
	     {1, 1, 1, 0, 1}},
	};
	for (const Case &c : cases) {
		Plans p = Over(*c.catalog);
		c.change(p);
		SettingsEffectPlan plan;
		// Starts with text in it so that the check below proves a successful build clears the
		// error.
		std::string error = "stale";
		ASSERT_TRUE(velmor::ui::BuildSettingsEffectPlan(p.baseline, p.target, p.schema, plan, error, p.version))
		    << c.name << ": " << error;
		EXPECT_EQ(plan, c.plan) << c.name;
		EXPECT_TRUE(error.empty());
		// A plan just built must also pass validation against the same snapshots, which ties the
		// builder and the validator together.
		EXPECT_TRUE(velmor::ui::ValidateSettingsEffectPlan(plan, p.baseline, p.target, p.schema, error)) << c.name;
	}
}

TEST(SettingsEffectPlan, RefusesSnapshotsOutsideTheirCatalog) {
	const auto &v7 = velmor::ui::SettingsEffectCatalogV7();
	// Each case breaks one rule. Counts are checked apart from contents: a target with 77 of 78
	// keys gets the snapshot message, while a renamed key keeps the count at 78 and gets the
	// message on keys, types or values.
	struct Case {
		const char *name;
		const SettingsEffectCatalog *catalog;
		std::function<void(Plans &)> change;
		const char *message;
	} cases[] = {
	    {"76 keys asking for version 3", &velmor::ui::SettingsEffectCatalogV5(), [](Plans &p) { p.version = 3; },
	     "Settings effect catalog version does not match its keys"},
	    {"60 keys", &velmor::ui::SettingsEffectCatalogV3(),
	     [](Plans &p) {
		     // Only the schema shrinks, from 74 keys to 60, a count that none of the catalogs has;
		     // both snapshots keep their 74.
		     while (p.schema.size() > 60) {
			     p.schema.erase(p.schema.begin());
		     }
	     },
	     "Settings effect catalog or complete snapshots changed"},
	    {"a target short of a key", &v7, [](Plans &p) { p.target.erase("r_mode"); },
	     "Settings effect catalog or complete snapshots changed"},
	    {"a key renamed", &v7,
	     [](Plans &p) {
		     p.baseline.erase("r_mode");
		     p.baseline["r_mode2"] = StateValue(1.0);
	     },
	     "Settings effect catalog keys, types or values changed"},
	    {"no change", &v7, [](Plans &p) { p.baseline["r_brightness"] = StateValue(2.0); },
	     "Settings effect plan has no changed setting"},
	    {"a text mode", &v7, [](Plans &p) { p.baseline["r_mode"] = StateValue(std::string("3")); },
	     "Settings effect catalog keys, types or values changed"},
	    {"the schema's kind", &v7, [](Plans &p) { p.schema["r_mode"] = 2; },
	     "Settings effect catalog keys, types or values changed"},
	    {"2e12", &v7, [](Plans &p) { p.target["r_mode"] = StateValue(2e12); },
	     "Settings effect catalog keys, types or values changed"},
	    {"not a number", &v7, [](Plans &p) { p.baseline["r_mode"] = StateValue(std::nan("")); },
	     "Settings effect catalog keys, types or values changed"},
	};
	for (const Case &c : cases) {
		Plans p = Over(*c.catalog);
		// Gives every case a real change first, so that none is refused merely for having nothing
		// to do. The "no change" case cancels it by setting the baseline to 2.0 as well.
		p.target["r_brightness"] = StateValue(2.0);
		c.change(p);
		// The nines are a marker: a refused build must leave the caller's plan as it was.
		SettingsEffectPlan plan{9, 9, 9, 9, 9};
		std::string error;
		EXPECT_FALSE(velmor::ui::BuildSettingsEffectPlan(p.baseline, p.target, p.schema, plan, error, p.version))
		    << c.name;
		EXPECT_EQ(error, c.message) << c.name;
		EXPECT_EQ(plan, (SettingsEffectPlan{9, 9, 9, 9, 9})) << c.name;
	}
}

TEST(SettingsEffectPlan, AStoredPlanMustBeTheRebuiltOne) {
	Plans p = Over(velmor::ui::SettingsEffectCatalogV7());
	p.target["r_mode"] = StateValue(3.0);
	const SettingsEffectPlan good{7, 1, 1, 0, 1};
	// Each plan differs from the good one in a single respect: the version, the fourth number, or
	// an extra bit 2 in both masks (1 | 2 = 3). Version 4 belongs to 76 keys and these snapshots
	// have 78, so it is refused for its keys and not for its content.
	const std::pair<SettingsEffectPlan, const char *> cases[] = {
	    {{6, 1, 1, 0, 1}, "Settings effect plan contradicts its catalog changes"},
	    {{7, 1, 1, 1, 1}, "Settings effect plan contradicts its catalog changes"},
	    {{7, 3, 3, 0, 1}, "Settings effect plan contradicts its catalog changes"},
	    {{4, 1, 1, 0, 1}, "Settings effect catalog version does not match its keys"},
	};
	std::string error;
	EXPECT_TRUE(velmor::ui::ValidateSettingsEffectPlan(good, p.baseline, p.target, p.schema, error));
	for (const auto &[plan, message] : cases) {
		EXPECT_FALSE(velmor::ui::ValidateSettingsEffectPlan(plan, p.baseline, p.target, p.schema, error));
		EXPECT_EQ(error, message);
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
