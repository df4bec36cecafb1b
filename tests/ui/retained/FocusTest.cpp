// Which controls can be used and how the focus moves over documents built here: document order
// with wrapping, the weighted nearest control, authored links and their walks, and the focus kept
// or moved as layout, enablement and scopes change.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ControlBounds;
using velmor::ui::ControlRole;
using velmor::ui::DocumentModel;
using velmor::ui::Interaction;
using velmor::ui::MenuInput;
using velmor::ui::Node;

// Builds small documents from plain descriptions and drives an Interaction over them. A test
// describes its controls as Specs; Load turns them into a node tree and a table of boxes, and
// hands both over with Reset and then a SetBounds marked as a layout pass. The tests then call
// Focus, Navigate, SetEnabled or InvalidateLayout and read the focus fields back. The last test
// takes its layouts and expected focus from JSON lines printed by a Python script. Each
// Interaction is local to its test or loop pass, so nothing carries over.
struct Spec {
	std::string id;
	ControlBounds bounds;
	std::map<std::string, std::string> links;
	bool enabled = true;
	bool focusable = true;
	ControlRole role = ControlRole::Button;
};

// Boxes made here are all visible and 10 by 10, so the offset between two corners is also the
// offset between the centres, and distances can be read straight from x and y. The fields not
// given keep their defaults: an enabled, focusable button.
Spec At(const std::string &id, float x, float y, std::map<std::string, std::string> links = {}) {
	return Spec{id, ControlBounds{x, y, 10.0f, 10.0f, true}, std::move(links)};
}

Node Group(const std::string &id, std::vector<Node> children = {}) {
	Node node;
	node.id = id;
	node.type = "group";
	node.children = std::move(children);
	return node;
}

Node ControlNode(const Spec &spec) {
	Node node = Group(spec.id);
	velmor::ui::Control control;
	control.role = spec.role;
	// Only a scrollbar has its spec replaced here; the other roles keep what a default Control
	// holds.
	if (spec.role == ControlRole::Scrollbar) {
		control.spec = velmor::ui::ScrollSpec();
	}
	control.enabled = spec.enabled;
	control.focusable = spec.focusable;
	control.navigation = spec.links;
	node.control = control;
	return node;
}

// Keyed by id, so of two specs with the same id the later box wins.
std::map<std::string, ControlBounds> Bounds(const std::vector<Spec> &specs) {
	std::map<std::string, ControlBounds> bounds;
	for (const Spec &spec : specs) {
		bounds[spec.id] = spec.bounds;
	}
	return bounds;
}

// The controls under the root, in document order, laid out; with a modal, "modal" holds the
// controls named in it.
void Load(Interaction &interaction, const std::vector<Spec> &specs, const std::vector<std::string> &inModal = {}) {
	DocumentModel model;
	model.id = "doc";
	model.root = Group("root");
	Node modal = Group("modal");
	for (const Spec &spec : specs) {
		const bool inside = std::find(inModal.begin(), inModal.end(), spec.id) != inModal.end();
		(inside ? modal : model.root).children.push_back(ControlNode(spec));
	}
	// The group is filled before it is pushed because push_back copies it. It goes last, so its
	// controls follow those directly under the root in document order, wherever they stand in
	// specs.
	if (!inModal.empty()) {
		model.root.children.push_back(modal);
	}
	// Reset brings in the controls the boxes belong to, so it comes first. The true marks the
	// boxes as the result of a layout pass, which is what settles a pending focus.
	interaction.Reset(model);
	interaction.SetBounds(Bounds(specs), true);
}

TEST(Focus, NextAndPreviousWrapInDocumentOrder) {
	Interaction interaction;
	Load(interaction, {At("a", 0, 0), At("b", 20, 0), At("c", 40, 0)});
	// From the last of three, one Next has to cross the end to "a", and the Previous after it
	// crosses the start back to "c".
	ASSERT_TRUE(interaction.Focus("c"));
	interaction.Navigate(MenuInput::Next);
	EXPECT_EQ(interaction.focused, "a");
	interaction.Navigate(MenuInput::Previous);
	EXPECT_EQ(interaction.focused, "c");
	// A single available control is found again.
	interaction.SetEnabled("a", false);
	interaction.SetEnabled("b", false);
	interaction.Navigate(MenuInput::Next);
	EXPECT_EQ(interaction.focused, "c");
}

TEST(Focus, TowardScoresPrimarySquaredPlusFourTimesSecondarySquared) {
	// Going down, "ahead" scores 10 * 10 = 100 and "aside" 25 + 4 * 25 = 125, though "aside" is
	// closer in a straight line. "left" and "right" both score 100 + 4 * 25 = 200. Going right,
	// "near" scores 100 + 4 * 100 = 500 and loses to "far" at 400.
	const struct {
		const char *name;
		std::vector<Spec> specs; // "from" first
		MenuInput input;
		const char *expected;
	} cases[] = {
	    // 2^-10 and 2^-9, exact in the bounds' floats, either side of 0.001.
	    {"less than 0.001 ahead is not ahead", {At("from", 0, 0), At("level", 30, 0.0009765625f)}, MenuInput::Down,
	     ""},
	    {"just past 0.001 is", {At("from", 0, 0), At("below", 30, 0.001953125f)}, MenuInput::Down, "below"},
	    {"straight ahead at 10 beats 5 ahead 5 aside",
	     {At("from", 0, 0), At("aside", 5, 5), At("ahead", 0, 10)}, MenuInput::Down, "ahead"},
	    {"equal scores go to document order", {At("from", 0, 0), At("left", -5, 10), At("right", 5, 10)},
	     MenuInput::Down, "left"},
	    {"up negates the offset", {At("from", 0, 0), At("above", 0, -20), At("below", 0, 20)}, MenuInput::Up, "above"},
	    {"left and right weigh dy", {At("from", 0, 0), At("near", 10, 10), At("far", 20, 0)}, MenuInput::Right, "far"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Interaction interaction;
		Load(interaction, c.specs);
		// Checked twice: Toward from a given box, then Navigate from the real focus. None of these
		// controls has links, so both must give the same answer.
		EXPECT_EQ(interaction.Toward(c.specs[0].bounds, "from", c.input), c.expected);
		ASSERT_TRUE(interaction.Focus("from"));
		interaction.Navigate(c.input);
		// An empty expectation means nothing lies that way; Navigate then leaves the focus where
		// it was.
		EXPECT_EQ(interaction.focused, *c.expected != '\0' ? c.expected : "from");
	}
}

TEST(Focus, BoundsThatAreEmptyOrNotFiniteTakeNoInput) {
	const float NaN = std::numeric_limits<float>::quiet_NaN();
	const float INF = std::numeric_limits<float>::infinity();
	// Each box breaks one rule: no width, no height, a NaN x, an infinite y, a negative height,
	// and a good box marked as not visible.
	const ControlBounds cases[] = {{0, 0, 0, 10, true}, {0, 0, 10, 0, true},  {NaN, 0, 10, 10, true},
	                               {0, INF, 10, 10, true}, {0, 0, 10, -1, true}, {0, 0, 10, 10, false}};
	for (const ControlBounds &bounds : cases) {
		Interaction interaction;
		Load(interaction, {At("a", 0, 0), Spec{"b", bounds}});
		EXPECT_FALSE(interaction.Eligible("b"));
		EXPECT_FALSE(interaction.Focus("b"));
		// The search passes over "b", wraps and arrives back at "a", so an unusable box is skipped
		// and does not stop the walk.
		EXPECT_EQ(interaction.Following("a", MenuInput::Next), "a");
	}
}

TEST(Focus, EachRoleNeedsWhatItReadsBeforeItTakesInput) {
	Interaction interaction;
	Spec button = At("button", 0, 0);
	Spec slider = At("slider", 0, 20);
	slider.role = ControlRole::Slider;
	Spec bar = At("bar", 0, 40);
	bar.role = ControlRole::Scrollbar;
	Load(interaction, {button, slider, bar});
	EXPECT_TRUE(interaction.Eligible("button"));
	EXPECT_FALSE(interaction.Eligible("slider"));
	EXPECT_FALSE(interaction.Eligible("bar"));
	// State is written straight into the items, with no Reset or layout afterwards, and the next
	// call to Eligible already answers by it.
	interaction.items.at("slider").readback.emplace();
	EXPECT_TRUE(interaction.Eligible("slider"));
	Interaction::Item &scroll = interaction.items.at("bar");
	scroll.scroll.emplace();
	scroll.scroll->available = true;
	EXPECT_FALSE(interaction.Eligible("bar"));
	scroll.scroll->geometry.usable = true;
	EXPECT_TRUE(interaction.Eligible("bar"));
	// A restore offset still waiting takes the bar out again, although its state is available and
	// its geometry usable.
	scroll.restoreOffset = 4.0;
	EXPECT_FALSE(interaction.Eligible("bar"));
	// A button with a context waits for its readback and token.
	Interaction::Item &contextual = interaction.items.at("button");
	contextual.control.context.emplace();
	EXPECT_FALSE(interaction.Eligible("button"));
	contextual.readback.emplace();
	EXPECT_FALSE(interaction.Eligible("button"));
	contextual.contextToken = 7;
	EXPECT_TRUE(interaction.Eligible("button"));
	// Set once the button has qualified, so this flag alone accounts for the refusal that follows.
	interaction.modalsBroken = true;
	EXPECT_FALSE(interaction.Eligible("button"));
	EXPECT_FALSE(interaction.Eligible("nothing"));
}

TEST(Focus, AuthoredLinksWinSkipWhatCannotTakeTheFocusAndEndOnCycles) {
	Spec a = At("a", 0, 0, {{"down", "c"}, {"left", "a"}, {"right", "x"}, {"up", "p"}});
	Spec b = At("b", 0, 20);
	Spec c = At("c", 0, 40);
	Spec x = At("x", 20, 0, {{"down", "y"}}); // disabled; its "down" leads on
	x.enabled = false;
	Spec y = At("y", 20, 20);
	Spec p = At("p", 0, -20, {{"up", "q"}}); // p and q link to each other and neither can take the focus
	p.enabled = false;
	Spec q = At("q", 0, -40, {{"up", "p"}});
	q.focusable = false;
	Interaction interaction;
	Load(interaction, {a, b, c, x, y, p, q});
	EXPECT_EQ(interaction.Authored("a", "down"), "c");
	// "x" has no "right" link, so the walk is not tied to the direction it began with: finding "x"
	// disabled, it goes on through the "down" link to "y".
	EXPECT_EQ(interaction.Authored("a", "right"), "y");
	// "a" leads to "p", "p" to "q" and "q" back to "p". The walk has to notice the return or it
	// would not end; the empty result means that no link gave a control.
	EXPECT_EQ(interaction.Authored("a", "up"), "");
	// By distance alone Down would choose "b", at 20 * 20 = 400 against 1600 for "c", so reaching
	// "c" shows that the link is tried first.
	const struct {
		MenuInput input;
		const char *expected;
	} cases[] = {
	    {MenuInput::Down, "c"},  // the link, not the nearer "b"
	    {MenuInput::Left, "a"},  // a link to itself holds the focus
	    {MenuInput::Right, "y"}, // past the disabled "x", on down from it
	    {MenuInput::Up, "a"},    // the cycle ends; nothing is above that can take the focus
	};
	for (const auto &c : cases) {
		ASSERT_TRUE(interaction.Focus("a"));
		interaction.Navigate(c.input);
		EXPECT_EQ(interaction.focused, c.expected) << static_cast<int>(c.input);
	}
}

TEST(Focus, AFocusLostOutsideAScopeGoesOnFromWhereItWas) {
	Interaction interaction;
	Load(interaction, {At("a", 0, 0), At("b", 0, 20), At("c", 0, 40)});
	ASSERT_TRUE(interaction.Focus("b"));
	interaction.SetEnabled("b", false);
	EXPECT_EQ(interaction.focused, "");
	EXPECT_EQ(interaction.lostFocus, "b");
	// Nothing has the focus now, so the search starts from the box "b" had at y 20: "c" at 40 is
	// below it, "a" at 0 is not.
	interaction.Navigate(MenuInput::Down);
	EXPECT_EQ(interaction.focused, "c");
	// Eligible again, the lost control itself takes the focus back.
	ASSERT_TRUE(interaction.Focus("a"));
	interaction.SetEnabled("a", false);
	interaction.SetEnabled("a", true);
	// A move down from "a" would have ended on "c", as "b" is still disabled. The press is spent
	// on giving the focus back.
	interaction.Navigate(MenuInput::Down);
	EXPECT_EQ(interaction.focused, "a");
}

TEST(Focus, InsideAScopeDisablingTheFocusFocusesTheScopesFirstAtOnce) {
	Interaction interaction;
	Load(interaction, {At("out", 0, 0), At("m1", 0, 20), At("m2", 0, 40)}, {"m1", "m2"});
	// Pushed by hand, without opening anything. From here "out" is refused although its box is
	// good, because it lies outside the "modal" group.
	interaction.modalStack.push_back(Interaction::ModalScope{"modal", "", false});
	ASSERT_FALSE(interaction.Focus("out"));
	ASSERT_TRUE(interaction.Focus("m2"));
	interaction.SetEnabled("m2", false);
	EXPECT_EQ(interaction.focused, "m1");
	// The focus already has a new holder, so no lost control is remembered and no key press is
	// needed to recover.
	EXPECT_EQ(interaction.lostFocus, "");
}

TEST(Focus, ALayoutGivesBackTheFocusItDeferred) {
	const std::vector<Spec> specs = {At("a", 0, 0), At("b", 0, 20)};
	for (const bool keep : {true, false}) {
		Interaction interaction;
		Load(interaction, specs);
		ASSERT_TRUE(interaction.Focus("b"));
		// Down is held while the layout goes stale, which is why it is expected among the
		// quarantined inputs below.
		interaction.heldInputs.insert(MenuInput::Down);
		interaction.InvalidateLayout();
		EXPECT_TRUE(interaction.focusPending);
		EXPECT_EQ(interaction.focused, "");
		// While the focus is pending, even a control that could take it a moment ago is refused.
		EXPECT_FALSE(interaction.Focus("a"));
		EXPECT_EQ(interaction.quarantinedInputs.count(MenuInput::Down), 1u);
		std::map<std::string, ControlBounds> bounds = Bounds(specs);
		// Without a box "b" cannot have the focus back, which leaves "a" as the one control able
		// to take it.
		if (!keep) {
			bounds.erase("b");
		}
		// Bounds outside a layout pass leave the focus pending.
		interaction.SetBounds(bounds, false);
		EXPECT_TRUE(interaction.focusPending);
		interaction.SetBounds(bounds, true);
		EXPECT_FALSE(interaction.focusPending);
		EXPECT_EQ(interaction.focused, keep ? "b" : "a");
	}
}

TEST(Focus, NoEligibleControlKeepsTheFocusPending) {
	Interaction interaction;
	Load(interaction, {At("a", 0, 0)});
	ASSERT_TRUE(interaction.Focus("a"));
	interaction.InvalidateLayout();
	// A layout pass that yields no boxes settles nothing: the id stays in pendingFocus, and the
	// next pass that gives "a" a box restores it.
	interaction.SetBounds({}, true);
	EXPECT_TRUE(interaction.focusPending);
	EXPECT_EQ(interaction.pendingFocus, "a");
	interaction.SetBounds({{"a", ControlBounds{0, 0, 10, 10, true}}}, true);
	EXPECT_EQ(interaction.focused, "a");
}

// 20,000 random layouts from one Python process, each driven through 30 random inputs, enabled
// flips and focus requests: the focus after each step must be the transcription's.
TEST(Focus, RandomLayoutsAgreeWithTheTranscription) {
	const std::string command =
	    "/usr/bin/python3 -B " +
	    ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/navigation_reference.py") + " 331 20000";
	// A null pipe means only that the command could not be started. A script that fails later
	// shows in the pclose status and in the number of layouts.
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	size_t layouts = 0, agreeing = 0, reported = 0;
	char *line = nullptr;
	size_t capacity = 0;
	Json::CharReaderBuilder builder;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	// getline allocates the buffer, grows it as needed and reuses it for each line, so it is freed
	// once, after the loop. It returns -1 at the end of the output.
	while (getline(&line, &capacity, pipe) > 0) {
		layouts++;
		Json::Value layout;
		std::string errors;
		const size_t length = std::strlen(line);
		if (!reader->parse(line, line + length, &layout, &errors)) {
			// The limit of five is shared with the mismatches below. Failures past it are not
			// printed, but they are missing from agreeing, so the final comparison still fails.
			if (reported++ < 5) {
				ADD_FAILURE() << "layout " << layouts << ": " << errors;
			}
			continue;
		}
		std::vector<Spec> specs;
		for (const Json::Value &c : layout["controls"]) {
			Spec spec;
			spec.id = c["id"].asString();
			// The box values are strings in the JSON; they are read as doubles and then narrowed
			// to the float that the bounds hold.
			const auto number = [&](int i) { return static_cast<float>(std::strtod(c["box"][i].asCString(), nullptr)); };
			spec.bounds = ControlBounds{number(0), number(1), number(2), number(3), c["visible"].asBool()};
			for (const std::string &direction : c["links"].getMemberNames()) {
				spec.links[direction] = c["links"][direction].asString();
			}
			spec.focusable = c["focusable"].asBool();
			spec.enabled = c["enabled"].asBool();
			specs.push_back(spec);
		}
		Interaction interaction;
		Load(interaction, specs);
		std::string why;
		int index = 0;
		for (const Json::Value &step : layout["steps"]) {
			// A step is an array of kind, argument and the focus expected afterwards. An input is
			// a number cast to MenuInput, so the script has to number the inputs as the enum does.
			const std::string kind = step[0].asString();
			if (kind == "input") {
				interaction.Navigate(static_cast<MenuInput>(step[1].asUInt()));
			} else if (kind == "toggle") {
				const std::string id = step[1].asString();
				interaction.SetEnabled(id, !interaction.items.at(id).control.enabled);
			} else {
				// The result is ignored because a refusal is a valid outcome; the comparison below
				// looks at the focus alone.
				interaction.Focus(step[1].asString());
			}
			if (interaction.focused != step[2].asString()) {
				why = "step " + std::to_string(index) + " (" + kind + " " + step[1].asString() + ") focused \"" +
				      interaction.focused + "\", not \"" + step[2].asString() + "\"";
				// Later steps start from the focus this one left, so after the first mismatch they
				// would tell nothing new.
				break;
			}
			index++;
		}
		if (why.empty()) {
			agreeing++;
		} else if (reported++ < 5) {
			ADD_FAILURE() << "layout " << layouts << ": " << why;
		}
	}
	std::free(line);
	EXPECT_EQ(pclose(pipe), 0);
	EXPECT_EQ(layouts, 20000u);
	EXPECT_EQ(agreeing, layouts);
	std::printf("navigation oracle: %zu of %zu random layouts agree\n", agreeing, layouts);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
