// Model nodes' scenes: the reader's rules and messages, the defaults it fills in, the load-time
// resolution against the initial state, and the resolver's bounds.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/ModelSceneResolve.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::ModelScene;
using velmor::ui::ModelSceneSpec;
using velmor::ui::StateValue;

// Both strings are expected by the reader table and again by the tests that call the resolver and
// the validator directly, so a change in wording has to reach all of those paths at once.
const char *const ASSETS = "Model assets must be bounded relative VFS names; the root has no attachment joint";
const char *const BOUNDS = "Model camera, transform or surface effects are outside their finite bounds";

// A page whose state holds a number "n" (initially 0) and an empty string "skin", and whose root holds
// the given children.
std::string Page(const std::string &children) {
	// The children text goes between the brackets unchanged, so the caller supplies the commas
	// between nodes. The position of a node in that text is the index in its diagnostic path: the
	// first child is /root/children/0.
	return R"({"format": "retained-ui", "version": 1, "id": "t", "state": {"n": {"type": "number", "initial": 0},)"
	       R"( "skin": {"type": "string", "initial": ""}}, "root": {"id": "r", "type": "group", "children": [)" +
	       children + "]}}";
}

// The scene is inserted as raw JSON, which lets a row pass a malformed scene, while the id is put
// between quotes without escaping. Pages with several models pass distinct ids instead of relying
// on the default.
std::string Model(const std::string &scene, const std::string &id = "m") {
	return R"({"id": ")" + id + R"(", "type": "model", "scene": )" + scene + "}";
}

const std::string PART = R"({"model": "models/a"})";

// Supplies one valid root part, so a failure in a row built with this comes from the members it
// adds. The separating comma is written only when there are members, because JSON allows no
// trailing comma: Scene("") gives {"parts": [{"model": "models/a"}]}.
std::string Scene(const std::string &members) {
	return R"({"parts": [)" + PART + "]" + (members.empty() ? "" : ", " + members) + "}";
}

// The loop decides between success and failure by the message, not the path, so a row that expects
// an error must fill in both. The default for the last field lets most rows stop after four
// values.
struct Row {
	const char *name;
	std::string text;
	std::string path;    // empty: the page loads
	std::string message;
	std::string at = ""; // when set, the diagnostic's offset is that text's first occurrence
};

TEST(ModelSceneReader, RulesAndMessages) {
	// Builds 32 models, m0 to m31, with a comma before each but the first. The next row appends
	// m32 to the same text, which lands at index 32 and therefore fails at
	// /root/children/32/scene.
	std::string many;
	for (int i = 0; i < 32; i++) {
		many += (i == 0 ? "" : ",") + Model(Scene(""), "m" + std::to_string(i));
	}
	// Limits are tested from both sides: 32 and 33 scenes, five and six lights, fov 179 and 180.
	// Shape errors such as a wrong component count name the member, while asset names, numeric
	// bounds and failed evaluation are reported at the scene itself. The computed fov is 0 + 180
	// with the initial n, so it must fail exactly like the literal 180. Lights take "colour", so
	// "color" is an unknown field, whereas a "colour" component of 17 is read and then fails the
	// bounds.
	const std::vector<Row> rows = {
	    {"32 model nodes", Page(many), "", ""},
	    {"a 33rd scene", Page(many + "," + Model(Scene(""), "m32")), "/root/children/32/scene",
	     "A document supports at most 32 model scenes"},
	    {"no parts", Page(Model(R"({"parts": []})")), "/root/children/0/scene/parts",
	     "A model scene needs one root and at most two attachments"},
	    {"four parts", Page(Model(R"({"parts": [)" + PART + "," + PART + "," + PART + "," + PART + "]}")),
	     "/root/children/0/scene/parts", "A model scene needs one root and at most two attachments"},
	    {"a part without a model", Page(Model(R"({"parts": [{"skin": "s"}]})")), "/root/children/0/scene/parts/0",
	     "A model part requires its model expression"},
	    {"a number as model", Page(Model(R"({"parts": [{"model": 5}]})")), "/root/children/0/scene/parts/0",
	     "Model assets require string expressions"},
	    {"a joint that is no string", Page(Model(R"({"parts": [)" + PART + R"(, {"model": "models/b", "joint": 3}]})")),
	     "/root/children/0/scene/parts/1/joint", "An attachment joint must be a string"},
	    {"a joint on the root", Page(Model(R"({"parts": [{"model": "models/a", "joint": "tag"}]})")),
	     "/root/children/0/scene", ASSETS},
	    {"a climbing asset", Page(Model(R"({"parts": [{"model": "../models/a"}]})")), "/root/children/0/scene", ASSETS},
	    {"an attachment on a joint", Page(Model(R"({"parts": [)" + PART + R"(, {"model": "models/b", "joint": "tag"}]})")),
	     "", ""},
	    {"six lights", Page(Model(Scene(R"("lights": [{}, {}, {}, {}, {}, {}])"))), "/root/children/0/scene/lights",
	     "A model scene supports at most five lights"},
	    {"five lights", Page(Model(Scene(R"("lights": [{}, {}, {}, {}, {}])"))), "", ""},
	    {"a light's color", Page(Model(Scene(R"("lights": [{"color": [1, 1, 1]}])"))),
	     "/root/children/0/scene/lights/0/color", "Unknown field; extension data belongs in 'extensions'"},
	    {"an origin of two", Page(Model(Scene(R"("origin": [1, 2])"))), "/root/children/0/scene/origin",
	     "Incorrect model vector component count"},
	    {"an origin with a string", Page(Model(Scene(R"("origin": [1, "x", 3])"))), "/root/children/0/scene/origin",
	     "Model vectors require numeric expressions", "\"x\""},
	    {"an outline of three", Page(Model(Scene(R"("outline": [0, 0, 0])"))), "/root/children/0/scene/outline",
	     "Incorrect model vector component count"},
	    {"a string fov", Page(Model(Scene(R"("fov": "wide")"))), "/root/children/0/scene",
	     "Model camera and effect widths require numeric expressions"},
	    {"fov 180", Page(Model(Scene(R"("fov": 180)"))), "/root/children/0/scene", BOUNDS},
	    {"fov computed as 180", Page(Model(Scene(R"("fov": {"op": "+", "args": [{"state": "n"}, 180]})"))),
	     "/root/children/0/scene", BOUNDS},
	    {"fov 179", Page(Model(Scene(R"("fov": 179)"))), "", ""},
	    {"a light out of bounds", Page(Model(Scene(R"("lights": [{"colour": [1, 17, 1]}])"))), "/root/children/0/scene",
	     "Model lights are outside their finite position/colour bounds"},
	    {"a division by the initial 0", Page(Model(Scene(R"("rotation": [{"op": "/", "args": [1, {"state": "n"}]}, 0, 0])"))),
	     "/root/children/0/scene", "Division or remainder by zero"},
	    {"a skin from state", Page(Model(R"({"parts": [{"model": "models/a", "skin": {"state": "skin"}}]})")), "", ""},
	    {"a presentation read", Page(Model(Scene(R"("fov": {"presentation": "a::b"})"))), "/root/children/0/scene/fov",
	     "Presentation references are allowed only in actions and events"},
	    {"a model node without a scene", Page(R"({"id": "m", "type": "model"})"), "/root/children/0/scene",
	     "Expected an object"},
	    {"an unknown scene key", Page(Model(Scene(R"("zoom": 1)"))), "/root/children/0/scene/zoom",
	     "Unknown field; extension data belongs in 'extensions'"},
	};
	for (const Row &row : rows) {
		// A new document and list for each row make the count of one diagnostic below refer to
		// that row alone.
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool loaded = document.Load(row.text, diagnostics);
		if (row.message.empty()) {
			EXPECT_TRUE(loaded) << row.name << ": " << (diagnostics.empty() ? "" : diagnostics[0].message);
			continue;
		}
		EXPECT_FALSE(loaded) << row.name;
		// This has to be an ASSERT because the next lines index the first element. A wrong count
		// ends the whole test, so later rows do not run.
		ASSERT_EQ(diagnostics.size(), 1u) << row.name;
		EXPECT_EQ(diagnostics[0].path, row.path) << row.name;
		EXPECT_EQ(diagnostics[0].message, row.message) << row.name;
		if (!row.at.empty()) {
			// The offset is counted from the start of the whole page text, so the searched text
			// must not occur earlier in the page. For the origin row it points at the "x" element,
			// although the path stops at the vector.
			EXPECT_EQ(diagnostics[0].offset, row.text.find(row.at)) << row.name;
		}
	}
}

// A scene that fails with the initial state is reported at the scene, not later at the bindings
// when the document's initial state is evaluated.
TEST(ModelSceneReader, TheScenesPathWinsOverTheInitialState) {
	// The binding and the scene's fov both compute 1 / n with n initially 0, so either would give
	// the same message. Only the path tells which was evaluated first; the model is the second
	// child, hence index 1.
	const std::string text =
	    R"({"format": "retained-ui", "version": 1, "id": "t", "state": {"n": {"type": "number", "initial": 0}},)"
	    R"( "root": {"id": "r", "type": "group", "children": [{"id": "label", "type": "text", "properties": {"opacity":)"
	    R"( {"type": "number", "value": 1}}},)" +
	    Model(Scene(R"("fov": {"op": "/", "args": [1, {"state": "n"}]})")) +
	    R"(]}, "bindings": [{"id": "b", "node": "label", "property": "opacity", "value": {"op": "/", "args": [1, {"state": "n"}]}}]})";
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_FALSE(document.Load(text, diagnostics));
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].path, "/root/children/1/scene");
	EXPECT_EQ(diagnostics[0].message, "Division or remainder by zero");
}

TEST(ModelSceneReader, DefaultsAndResolution) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	// Loading already resolves both scenes with the initial state, so this also shows that the
	// empty initial skin is accepted.
	ASSERT_TRUE(document.Load(Page(Model(R"({"parts": [{"model": "models/a", "skin": {"state": "skin"}}]})") + "," +
	                               Model(Scene(R"("lights": [])"), "bare")),
	                          diagnostics))
	    << diagnostics[0].message;
	// The spec is a reference reached through the document, which stays in scope for every
	// resolution below.
	const ModelSceneSpec &spec = *document.Model().FindNode("m")->scene;
	// These values stand in for the page's initial state. The skin differs from the initial empty
	// string, so finding "skins/b" in the result proves that the expression was evaluated against
	// this map.
	std::map<std::string, StateValue> values{{"n", 0.0}, {"skin", std::string("skins/b")}};
	ModelScene scene;
	std::string error;
	ASSERT_TRUE(velmor::ui::ResolveModelScene(spec, values, scene, error)) << error;
	ASSERT_EQ(scene.parts.size(), 1u);
	EXPECT_EQ(scene.parts[0].model, "models/a");
	EXPECT_EQ(scene.parts[0].skin, "skins/b");
	EXPECT_EQ(scene.parts[0].anim, "");
	// Leaving out "lights" yields one default light, which is different from the explicit empty
	// list checked further down.
	ASSERT_EQ(scene.lights.size(), 1u);
	EXPECT_EQ(scene.lights[0].origin[0], -128.0);
	EXPECT_EQ(scene.lights[0].color[2], 1.0);
	EXPECT_EQ(scene.camera[0], -128.0);
	EXPECT_EQ(scene.fov, 90.0);
	EXPECT_EQ(scene.outlineWidth, 2.0);
	EXPECT_EQ(scene.outlineColor[3], 0.0);
	// The scene still holds the light from the previous call, so an empty list here shows that
	// resolving replaces the old lights instead of adding to them.
	ASSERT_TRUE(velmor::ui::ResolveModelScene(*document.Model().FindNode("bare")->scene, values, scene, error));
	EXPECT_TRUE(scene.lights.empty());
	// A state value that makes the skin an unsafe name fails, and a missing one fails with the
	// evaluator's message.
	values["skin"] = std::string("../x");
	// The spec is the one that loaded successfully; only the state changed. Asset names are
	// therefore checked at each resolution, not just at load.
	EXPECT_FALSE(velmor::ui::ResolveModelScene(spec, values, scene, error));
	EXPECT_EQ(error, ASSETS);
	values.erase("skin");
	EXPECT_FALSE(velmor::ui::ResolveModelScene(spec, values, scene, error));
	EXPECT_FALSE(error.empty());
}

TEST(ModelSceneReader, ResolvedBounds) {
	ModelScene scene;
	scene.parts.resize(1);
	scene.parts[0].model = "models/a";
	std::string error;
	// The unmodified scene must pass first, otherwise the failures below could not be attributed
	// to the single change each case makes.
	EXPECT_TRUE(velmor::ui::ValidModelScene(scene, error));
	struct Case {
		const char *name;
		// A plain function pointer accepts only lambdas without captures, so each change works on
		// its argument alone.
		void (*change)(ModelScene &);
		const char *message;
	};
	// Built directly as values, these scenes can hold what JSON cannot express, such as NaN. NaN
	// compares false with every number, so a check that only asks whether a value is below the
	// minimum or above the maximum would let it through. The far light case resizes first so that
	// element 0 exists before it is written.
	const Case cases[] = {
	    {"no part", [](ModelScene &s) { s.parts.clear(); }, "A model scene needs one to three parts and at most five lights"},
	    {"six lights", [](ModelScene &s) { s.lights.resize(6); }, "A model scene needs one to three parts and at most five lights"},
	    {"a long name", [](ModelScene &s) { s.parts[0].skin = std::string(257, 'a'); }, ASSETS},
	    {"an absolute name", [](ModelScene &s) { s.parts[0].anim = "/a"; }, ASSETS},
	    {"rotation past its bound", [](ModelScene &s) { s.rotation[1] = 360001.0; }, BOUNDS},
	    {"a NaN camera", [](ModelScene &s) { s.camera[2] = std::nan(""); }, BOUNDS},
	    {"fov 0.5", [](ModelScene &s) { s.fov = 0.5; }, BOUNDS},
	    {"outline width 7", [](ModelScene &s) { s.outlineWidth = 7.0; }, BOUNDS},
	    {"a negative rim light", [](ModelScene &s) { s.rimlightColor[0] = -0.1; }, BOUNDS},
	    {"a far light", [](ModelScene &s) { s.lights.resize(1), s.lights[0].origin[0] = 40000.0; },
	     "Model lights are outside their finite position/colour bounds"},
	};
	for (const Case &c : cases) {
		// Each case changes its own copy. With a shared scene, the parts cleared by the first case
		// would leave no parts[0] for the later ones to write to.
		ModelScene changed = scene;
		c.change(changed);
		EXPECT_FALSE(velmor::ui::ValidModelScene(changed, error)) << c.name;
		EXPECT_EQ(error, c.message) << c.name;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
