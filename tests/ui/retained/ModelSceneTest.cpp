// Resolved model scenes: the bounds and their order, the resolver's type checks and evaluation
// order, that a failed resolution writes nothing, scene equality, and the lease numbers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/ModelSceneResolve.h"
#include "ui/retained/controls/ModelScenes.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Expression;
using velmor::ui::ModelLight;
using velmor::ui::ModelPart;
using velmor::ui::ModelScene;
using velmor::ui::ModelSceneSpec;
using velmor::ui::StateValue;

// These texts are compared whole with the error string, so a change of wording in the validator or
// resolver has to be made here as well. The first four are what ValidModelScene is expected to
// report; the two about a changed type are expected of ResolveModelScene, which also passes the
// validator's bounds message on.
const char *const COUNTS = "A model scene needs one to three parts and at most five lights";
const char *const ASSETS = "Model assets must be bounded relative VFS names; the root has no attachment joint";
const char *const BOUNDS = "Model camera, transform or surface effects are outside their finite bounds";
const char *const LIGHTS = "Model lights are outside their finite position/colour bounds";
const char *const ASSET_TYPE = "A model asset expression changed type";
const char *const NUMBER_TYPE = "A model numeric expression changed type";

// The smallest scene the validator accepts: one root part with a model and no joint, everything
// else at its defaults. Cases edit a copy of it, so a rejection comes from the edit and not from
// the starting point.
ModelScene OnePart() {
	ModelScene scene;
	scene.parts.resize(1);
	scene.parts[0].model = "models/a";
	return scene;
}

TEST(ModelScene, BoundsAreInclusiveAndCheckedInOrder) {
	const double nan = std::nan("");
	struct Case {
		const char *name;
		std::function<void(ModelScene &)> change;
		const char *message; // null when the scene passes
	};
	// Parts beyond the first may carry a joint, so this sets model and joint and leaves the other
	// names empty. It also serves as the fill value when a case resizes the list.
	const auto part = [](const std::string &model, const std::string &joint) {
		ModelPart p;
		p.model = model;
		p.joint = joint;
		return p;
	};
	// The text is captured by copy because the returned function runs later, in the loop, when the
	// temporary string passed in is gone. The skin stands for asset names in general: it may be
	// empty, and 256 bytes pass where 257 fail.
	const auto name = [](const std::string &text) { return [text](ModelScene &s) { s.parts[0].skin = text; }; };
	const Case cases[] = {
	    {"no parts", [](ModelScene &s) { s.parts.clear(); }, COUNTS},
	    {"four parts", [&](ModelScene &s) { s.parts.resize(4, part("models/b", "hand")); }, COUNTS},
	    {"three parts", [&](ModelScene &s) { s.parts.resize(3, part("models/b", "hand")); }, nullptr},
	    {"six lights", [](ModelScene &s) { s.lights.resize(6); }, COUNTS},
	    {"five lights", [](ModelScene &s) { s.lights.resize(5); }, nullptr},
	    {"a root part with a joint", [](ModelScene &s) { s.parts[0].joint = "spine"; }, ASSETS},
	    {"an attached part without a joint", [&](ModelScene &s) { s.parts.push_back(part("models/b", "")); },
	     nullptr},
	    {"an attached part's bad joint", [&](ModelScene &s) { s.parts.push_back(part("models/b", "a b")); }, ASSETS},
	    {"an empty name", name(""), nullptr},
	    {"a relative name", name("models/player_1.md5mesh"), nullptr},
	    {"a name of 256 bytes", name(std::string(256, 'a')), nullptr},
	    {"a name of 257 bytes", name(std::string(257, 'a')), ASSETS},
	    {"/x", name("/x"), ASSETS},
	    {".x", name(".x"), ASSETS},
	    {"x/", name("x/"), ASSETS},
	    {"a/../b", name("a/../b"), ASSETS},
	    {"a//b", name("a//b"), ASSETS},
	    {"a b", name("a b"), ASSETS},
	    {"a bad anim class", [](ModelScene &s) { s.parts[0].animClass = "a\\b"; }, ASSETS},
	    {"fov 179", [](ModelScene &s) { s.fov = 179.0; }, nullptr},
	    {"fov 179.5", [](ModelScene &s) { s.fov = 179.5; }, BOUNDS},
	    {"fov 1", [](ModelScene &s) { s.fov = 1.0; }, nullptr},
	    {"a NaN fov", [=](ModelScene &s) { s.fov = nan; }, BOUNDS},
	    {"outline width 6", [](ModelScene &s) { s.outlineWidth = 6.0; }, nullptr},
	    {"outline width 6.01", [](ModelScene &s) { s.outlineWidth = 6.01; }, BOUNDS},
	    {"rotation 360000", [](ModelScene &s) { s.rotation[2] = -360000.0; }, nullptr},
	    {"origin past 32768", [](ModelScene &s) { s.origin[1] = 32768.5; }, BOUNDS},
	    {"an infinite camera", [](ModelScene &s) { s.camera[0] = std::numeric_limits<double>::infinity(); }, BOUNDS},
	    {"a colour of 16", [](ModelScene &s) { s.brightSkinColor[3] = 16.0; }, nullptr},
	    {"a colour of -0.1", [](ModelScene &s) { s.outlineColor[0] = -0.1; }, BOUNDS},
	    {"a light colour of 16", [](ModelScene &s) { s.lights.resize(1), s.lights[0].color[1] = 16.0; }, nullptr},
	    {"a NaN light", [=](ModelScene &s) { s.lights.resize(1), s.lights[0].origin[2] = nan; }, LIGHTS},
	    {"a light colour of -0.1", [](ModelScene &s) { s.lights.resize(1), s.lights[0].color[2] = -0.1; }, LIGHTS},
	    // The first failing step names the scene.
	    {"counts before names", [&](ModelScene &s) { s.parts.resize(4, part("/x", "")); }, COUNTS},
	    {"names before bounds", [](ModelScene &s) { s.parts[0].model = "/x", s.fov = 0.0; }, ASSETS},
	    {"bounds before lights",
	     [](ModelScene &s) { s.fov = 0.0, s.lights.resize(1), s.lights[0].origin[0] = 1e6; }, BOUNDS},
	};
	for (const Case &c : cases) {
		ModelScene scene = OnePart();
		c.change(scene);
		// The old text must be replaced on both paths: a failing scene puts its message here, and
		// a passing one has to leave the string empty.
		std::string error = "stale";
		EXPECT_EQ(velmor::ui::ValidModelScene(scene, error), c.message == nullptr) << c.name;
		EXPECT_EQ(error, c.message != nullptr ? c.message : "") << c.name;
	}
}

// The type is the index of the alternative the value holds, so it cannot disagree with the
// literal. Literal(3.0) gets 0, the number type, and a std::string gets 2.
Expression Literal(const StateValue &value) {
	Expression e;
	e.literal = value;
	e.type = value.index();
	return e;
}

// The caller declares the type and nothing is looked up here. The numbers follow the alternatives
// of StateValue: 0 for a number such as "yaw", 1 for a bool such as "on", 2 for a string such as
// "word". A wrong-type case therefore reads a variable that exists and is declared correctly, but
// does not suit the field.
Expression Read(const std::string &state, uint64_t type) {
	Expression e;
	e.state = state;
	e.type = type;
	return e;
}

// A spec that resolves without error. The optional names are set to string literals so that they
// evaluate as strings, while the numeric fields keep their defaults; the fov, for one, then
// resolves to 90.
ModelSceneSpec OnePartSpec() {
	ModelSceneSpec spec;
	spec.parts.resize(1);
	spec.parts[0].model = Literal(std::string("models/a"));
	for (Expression *asset : {&spec.parts[0].skin, &spec.parts[0].anim, &spec.parts[0].animClass}) {
		*asset = Literal(std::string());
	}
	return spec;
}

TEST(ModelScene, ResolutionChecksTypesInOrderAndWritesNothingOnFailure) {
	const std::map<std::string, StateValue> values{{"word", std::string("x")}, {"yaw", 45.0}, {"on", true}};
	// Differs from what OnePartSpec resolves to in the skin, in the number of lights (2 against 0)
	// and in the fov (60 against 90). A resolver that wrote some of its results before failing
	// would thus be caught by the comparison with this scene.
	ModelScene previous = OnePart();
	previous.parts[0].skin = "skins/kept";
	previous.lights.resize(2);
	previous.fov = 60.0;
	struct Case {
		const char *name;
		std::function<void(ModelSceneSpec &)> change;
		std::string message;
	};
	const Case cases[] = {
	    {"a skin giving a number", [](ModelSceneSpec &s) { s.parts[0].skin = Literal(3.0); }, ASSET_TYPE},
	    {"a model giving a bool", [](ModelSceneSpec &s) { s.parts[0].model = Read("on", 1); }, ASSET_TYPE},
	    {"a fov giving a string", [](ModelSceneSpec &s) { s.fov = Read("word", 2); }, NUMBER_TYPE},
	    {"a light colour giving a bool",
	     [](ModelSceneSpec &s) { s.lights.resize(1), s.lights[0].colour[2] = Read("on", 1); }, NUMBER_TYPE},
	    {"an evaluator failure passes through", [](ModelSceneSpec &s) { s.rotation[1] = Read("missing", 0); },
	     "Missing state variable 'missing'"},
	    // Parts, then lights, then the scene's own numbers: the first failure is reported.
	    {"parts before numbers",
	     [](ModelSceneSpec &s) { s.parts[0].anim = Literal(1.0), s.outlineWidth = Read("word", 2); }, ASSET_TYPE},
	    {"lights before the origin",
	     [](ModelSceneSpec &s) {
		     // Had the origin been evaluated first, the error would be the missing variable.
		     // Getting the number type message instead shows that the light was reached before it.
		     s.origin[0] = Read("missing", 0);
		     s.lights.resize(1);
		     s.lights[0].origin[1] = Read("word", 2);
	     },
	     NUMBER_TYPE},
	    {"types before bounds",
	     [](ModelSceneSpec &s) { s.parts[0].model = Literal(std::string("/x")), s.fov = Read("word", 2); },
	     NUMBER_TYPE},
	    {"a resolved scene out of bounds", [](ModelSceneSpec &s) { s.fov = Literal(179.5); }, BOUNDS},
	};
	for (const Case &c : cases) {
		ModelSceneSpec spec = OnePartSpec();
		c.change(spec);
		// The target starts as a copy of the earlier scene, so the equality check after the call
		// proves that a failure left every part, light and number alone. It works because that
		// scene holds no NaN, which would make it unequal to itself.
		ModelScene scene = previous;
		std::string error;
		EXPECT_FALSE(velmor::ui::ResolveModelScene(spec, values, scene, error)) << c.name;
		EXPECT_EQ(error, c.message) << c.name;
		EXPECT_TRUE(scene == previous) << c.name;
	}
	// A resolution that passes replaces the scene whole: no light of the previous one is kept.
	ModelSceneSpec spec = OnePartSpec();
	// Declared as a number and as a string, the types these two fields want, so both reads pass
	// and the state's values 45 and "x" show up in the scene.
	spec.rotation[1] = Read("yaw", 0);
	spec.parts[0].skin = Read("word", 2);
	ModelScene scene = previous;
	std::string error;
	ASSERT_TRUE(velmor::ui::ResolveModelScene(spec, values, scene, error)) << error;
	EXPECT_TRUE(scene.lights.empty());
	EXPECT_EQ(scene.parts[0].skin, "x");
	EXPECT_EQ(scene.rotation[1], 45.0);
	// The spec does not set a fov, so its default replaces the earlier 60 instead of leaving it in
	// place.
	EXPECT_EQ(scene.fov, 90.0);
}

TEST(ModelScene, EqualityComparesEveryStringAndDouble) {
	ModelScene scene = OnePart();
	// Filled by position: the model comes first and the joint last. Reordering the fields of
	// ModelPart would silently move "hand" into another name.
	scene.parts.push_back(ModelPart{"models/w", "", "", "", "hand"});
	scene.lights.resize(2);
	EXPECT_TRUE(scene == ModelScene(scene));
	const struct {
		const char *name;
		std::function<void(ModelScene &)> change;
	} cases[] = {
	    {"a light's blue", [](ModelScene &s) { s.lights[1].color[2] = 0.5; }},
	    {"a joint's byte", [](ModelScene &s) { s.parts[1].joint = "hanD"; }},
	    {"a light fewer", [](ModelScene &s) { s.lights.pop_back(); }},
	    {"the outline width", [](ModelScene &s) { s.outlineWidth = 2.5; }},
	    {"a NaN, even in both", [](ModelScene &s) { s.brightSkinColor[1] = std::nan(""); }},
	};
	for (const auto &c : cases) {
		ModelScene changed = scene;
		c.change(changed);
		EXPECT_FALSE(changed == scene) << c.name;
		// Each changed scene must equal its own copy, except the one holding a NaN, since a NaN is
		// unequal to itself. The expectation is taken from the case's name, so renaming that case,
		// or putting "NaN" in another name, changes what is tested.
		EXPECT_EQ(changed == ModelScene(changed), std::string(c.name).find("NaN") == std::string::npos) << c.name;
	}
}

TEST(ModelScene, TheFirstLeaseOfAProcessIsOne) {
	// The counter lives for the process, and other tests take leases: ask a fresh one.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The threadsafe style starts the test program again for the child process, so its counter has
	// handed out nothing yet. The && fixes the order of the two calls: the first must give 1 and
	// the second 2, and only then is the exit code 0.
	EXPECT_EXIT(std::_Exit(velmor::ui::NewModelSceneLease() == 1 && velmor::ui::NewModelSceneLease() == 2 ? 0 : 1),
	            testing::ExitedWithCode(0), "");
}

TEST(ModelScene, LeasesAreUniqueAndIncreasingAcrossThreads) {
	constexpr size_t THREADS = 8;
	constexpr size_t LEASES = 100000;
	// Sized before the threads start and not resized while they run. Each thread appends to its
	// own inner vector, so the lease counter is the only thing they contend for and no lock is
	// needed here.
	std::vector<std::vector<uint64_t>> taken(THREADS);
	std::vector<std::thread> threads;
	for (size_t t = 0; t < THREADS; t++) {
		threads.emplace_back([&taken, t] {
			taken[t].reserve(LEASES);
			for (size_t i = 0; i < LEASES; i++) {
				taken[t].push_back(velmor::ui::NewModelSceneLease());
			}
		});
	}
	// The vectors may be read only after the joins, which make the threads' writes visible here.
	for (std::thread &thread : threads) {
		thread.join();
	}
	std::vector<uint64_t> all;
	for (const std::vector<uint64_t> &leases : taken) {
		for (size_t i = 0; i < leases.size(); i++) {
			ASSERT_NE(leases[i], 0u);
			if (i > 0) {
				// Order is promised within one thread only. Between threads the numbers
				// interleave, so nothing is asserted about which thread got the smaller one.
				ASSERT_GT(leases[i], leases[i - 1]);
			}
		}
		all.insert(all.end(), leases.begin(), leases.end());
	}
	// Sorting the 800000 numbers brings equal ones next to each other, so a single pass over
	// neighbours finds a lease handed out twice, whichever threads took it.
	std::sort(all.begin(), all.end());
	EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
