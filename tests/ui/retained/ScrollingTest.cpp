// Authored scroll bars over documents built here: the readbacks every scroll bar must get, the
// commands queued by keys, wheel steps and thumb drags and when the view may still carry them out,
// restored offsets, and scroll viewports as focus containers.

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
using velmor::ui::ScrollCommand;
using velmor::ui::ScrollMetrics;
using velmor::ui::ScrollReadback;
using velmor::ui::ScrollSpec;
using velmor::ui::ScrollStep;

// Base of the other node builders: they add a control to what it returns, while a plain group has
// none.
Node Group(const std::string &id, std::vector<Node> children = {}) {
	Node node;
	node.id = id;
	node.type = "group";
	node.children = std::move(children);
	return node;
}

Node Button(const std::string &id) {
	Node node = Group(id);
	node.control = velmor::ui::Control();
	return node;
}

// The bar names its viewport by id and needs no nesting: in Load, "bar" is a sibling of "list".
// Role and spec are set together because both say that the control is a scroll bar.
Node Scrollbar(const std::string &id, const std::string &viewport) {
	Node node = Group(id);
	velmor::ui::Control control;
	control.role = ControlRole::Scrollbar;
	ScrollSpec spec;
	spec.viewport = viewport;
	control.spec = spec;
	node.control = control;
	return node;
}

// 100 px shown of 400 on a 100 px track, at offset.
ScrollReadback Readback(uint64_t identity, double offset = 0.0) {
	// MeasureScroll fills the geometry, so a readback is consistent until a case spoils it: the
	// thumb is 100 * 100 / 400 = 25 px, the travel 100 - 25 = 75 px and the range 400 - 100 = 300
	// px.
	ScrollReadback readback;
	EXPECT_TRUE(velmor::ui::MeasureScroll(ScrollMetrics{100.0, 400.0, offset, 100.0, 10.0}, readback.geometry));
	readback.density = 1.0;
	readback.lineStep = 20.0;
	// The identity tells one measured geometry from the next. Queued commands carry it, and a
	// newer readback makes them stale.
	readback.identity = identity;
	readback.available = true;
	return readback;
}

// "list" holds buttons a, b and c in a column and is scrolled by "bar"; "out" lies below it and
// "modal" holds "inner".
void Load(Interaction &interaction) {
	DocumentModel model;
	model.id = "doc";
	model.root = Group("root", {Group("list", {Button("a"), Button("b"), Button("c")}), Scrollbar("bar", "list"),
	                            Button("out"), Group("modal", {Button("inner")})});
	// The document goes in first: readbacks are matched against its scroll bars, and an entry for
	// a node it lacks is refused.
	interaction.Reset(model);
	// The buttons sit 20 px apart so that Up and Down have clear targets, "out" starts at 120
	// below them, and "bar" is 100 px tall like the track in Readback.
	interaction.SetBounds({{"a", ControlBounds{0, 0, 50, 10, true}},
	                       {"b", ControlBounds{0, 20, 50, 10, true}},
	                       {"c", ControlBounds{0, 40, 50, 10, true}},
	                       {"bar", ControlBounds{60, 0, 10, 100, true}},
	                       {"out", ControlBounds{0, 120, 50, 10, true}},
	                       {"inner", ControlBounds{0, 200, 50, 10, true}}},
	                      true);
	std::string error;
	// A failed ASSERT leaves just this helper, which has to return void for it; the calling test
	// carries on.
	ASSERT_TRUE(interaction.SetScrollReadbacks({{"bar", Readback(5)}}, error, false)) << error;
}

TEST(Scrolling, ReadbacksAreCheckedForEveryScrollbarBeforeAnyIsStored) {
	const struct {
		const char *name;
		// A function rather than a ready map, so that Readback and its own expectation run inside
		// the loop, under the trace that names the case.
		std::map<std::string, ScrollReadback> (*make)();
		const char *error;
	} cases[] = {
	    {"travel not track minus thumb",
	     [] {
		     ScrollReadback r = Readback(6);
		     // 74 px, where a 100 px track and a 25 px thumb leave 75.
		     r.geometry.travel -= 1.0;
		     return std::map<std::string, ScrollReadback>{{"bar", r}};
	     },
	     "Invalid scrollbar layout readback"},
	    {"zero identity", [] { return std::map<std::string, ScrollReadback>{{"bar", Readback(0)}}; },
	     "Invalid scrollbar layout readback"},
	    {"line step not finite",
	     [] {
		     ScrollReadback r = Readback(6);
		     r.lineStep = std::numeric_limits<double>::infinity();
		     return std::map<std::string, ScrollReadback>{{"bar", r}};
	     },
	     "Invalid scrollbar layout readback"},
	    {"usable that cannot move",
	     [] {
		     ScrollReadback r = Readback(6);
		     // The bar still claims to be available, but a range of 0 gives it nowhere to scroll.
		     r.geometry.range = 0.0;
		     r.geometry.offset = 0.0;
		     return std::map<std::string, ScrollReadback>{{"bar", r}};
	     },
	     "Invalid scrollbar layout readback"},
	    {"missing", [] { return std::map<std::string, ScrollReadback>{{"out", Readback(6)}}; },
	     "Missing scrollbar layout readback"},
	    {"not a scrollbar",
	     [] { return std::map<std::string, ScrollReadback>{{"bar", Readback(6)}, {"out", Readback(6)}}; },
	     "Unknown scrollbar layout readback"},
	    {"no such node",
	     [] { return std::map<std::string, ScrollReadback>{{"bar", Readback(6)}, {"zz", Readback(6)}}; },
	     "Unknown scrollbar layout readback"},
	    {"identity went back", [] { return std::map<std::string, ScrollReadback>{{"bar", Readback(4)}}; },
	     "Scrollbar geometry identity was reused"},
	    {"same identity other offset", [] { return std::map<std::string, ScrollReadback>{{"bar", Readback(5, 30.0)}}; },
	     "Scrollbar geometry identity was reused"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case starts from identity 5 at offset 0. That makes identity 4 a step back, and
		// identity 5 at offset 30 a second geometry under a used identity.
		Interaction interaction;
		Load(interaction);
		std::string error;
		EXPECT_FALSE(interaction.SetScrollReadbacks(c.make(), error, false));
		EXPECT_EQ(error, c.error);
		// In the cases with two entries the one for "bar" is valid and sorts before "out" and
		// "zz", so storing while checking would have left identity 6 here.
		EXPECT_EQ(interaction.items.at("bar").scroll, Readback(5));
		EXPECT_FALSE(interaction.items.at("out").scroll.has_value());
	}
	Interaction interaction;
	Load(interaction);
	std::string error = "stale";
	// An identity may be repeated as long as the geometry is the same too, and success clears the
	// old error text.
	EXPECT_TRUE(interaction.SetScrollReadbacks({{"bar", Readback(5)}}, error, false));
	EXPECT_EQ(error, "");
	// Identities have to rise but not by one: 7 may follow 5.
	EXPECT_TRUE(interaction.SetScrollReadbacks({{"bar", Readback(7, 30.0)}}, error, true));
	EXPECT_EQ(interaction.items.at("bar").scroll, Readback(7, 30.0));
}

TEST(Scrolling, KeysOnTheFocusedScrollbarQueueTheirSteps) {
	const struct {
		MenuInput input;
		ScrollStep step;
	} cases[] = {{MenuInput::Home, ScrollStep::Start},        {MenuInput::End, ScrollStep::End},
	             {MenuInput::PageUp, ScrollStep::PageBack},   {MenuInput::PageDown, ScrollStep::PageForward},
	             {MenuInput::Up, ScrollStep::LineBack},       {MenuInput::Down, ScrollStep::LineForward}};
	Interaction interaction;
	Load(interaction);
	// Key input goes to the focused control, so the bar must hold the focus first.
	ASSERT_TRUE(interaction.Focus("bar"));
	for (const auto &c : cases) {
		// A press and a release together give one command, so the release queues nothing.
		interaction.Input(c.input, true);
		interaction.Input(c.input, false);
		const std::vector<ScrollCommand> commands = interaction.TakeScrollCommands();
		ASSERT_EQ(commands.size(), 1u);
		EXPECT_EQ(commands[0].step, c.step);
		EXPECT_EQ(commands[0].identity, 5u);
		EXPECT_FALSE(commands[0].drag);
		EXPECT_TRUE(interaction.CanDispatchScrollCommand(commands[0]));
	}
	// Left and Right map to lines when called directly; a vertical bar's input leaves them to
	// navigation.
	interaction.ScrollKey(MenuInput::Left);
	interaction.ScrollKey(MenuInput::Right);
	const std::vector<ScrollCommand> sideways = interaction.TakeScrollCommands();
	ASSERT_EQ(sideways.size(), 2u);
	EXPECT_EQ(sideways[0].step, ScrollStep::LineBack);
	EXPECT_EQ(sideways[1].step, ScrollStep::LineForward);
}

TEST(Scrolling, TheQueueStopsAt256AndMarksTheOverflow) {
	Interaction interaction;
	Load(interaction);
	for (int i = 0; i < 300; i++) {
		// Each pulse reports success, including the 44 that come after the queue has filled at
		// 256; the loss shows in actionOverflow.
		ASSERT_TRUE(interaction.ScrollPulse("bar", ScrollStep::LineForward));
	}
	EXPECT_TRUE(interaction.actionOverflow);
	EXPECT_EQ(interaction.TakeScrollCommands().size(), Interaction::MAX_SCROLL_COMMANDS);
	// A step value outside the enumerators is refused, and so is a control that is no scroll bar.
	// The queue was emptied just before, so finding it empty again shows that neither left a
	// command.
	EXPECT_FALSE(interaction.ScrollPulse("bar", static_cast<ScrollStep>(6)));
	EXPECT_FALSE(interaction.ScrollPulse("out", ScrollStep::LineForward));
	EXPECT_TRUE(interaction.TakeScrollCommands().empty());
}

TEST(Scrolling, CommandsAreRefusedOnceTheirScopeGestureOrGeometryMovedOn) {
	Interaction interaction;
	Load(interaction);
	// A thumb drag: the thumb is 25 px at the start of the 100 px track.
	interaction.PointerPart("bar", 0.1, "scrollbar", true, false);
	// 0.1 along the 100 px bar is 10 px, inside the thumb that covers 0 to 25, so the press takes
	// hold of the thumb and starts a drag.
	interaction.Pointer(true);
	ASSERT_EQ(interaction.dragControl, "bar");
	interaction.PointerPart("bar", 0.5, "scrollbar", true, false);
	std::vector<ScrollCommand> commands = interaction.TakeScrollCommands();
	// The press queued nothing by itself: the one command comes from the move to 0.5.
	ASSERT_EQ(commands.size(), 1u);
	const ScrollCommand drag = commands[0];
	EXPECT_TRUE(drag.drag);
	EXPECT_DOUBLE_EQ(drag.position, 50.0);
	// The anchor is the point where the thumb was gripped, as a fraction of its length: 10 / 25 =
	// 0.4. It stays the same while the position follows the pointer to 50.
	EXPECT_DOUBLE_EQ(drag.anchor, 0.4);
	EXPECT_TRUE(interaction.CanDispatchScrollCommand(drag));
	// Out-of-range fields, and another geometry, are refused.
	void (*const spoil[])(ScrollCommand &) = {
	    [](ScrollCommand &c) { c.step = static_cast<ScrollStep>(6); },
	    [](ScrollCommand &c) { c.anchor = 1.5; },
	    [](ScrollCommand &c) { c.position = std::numeric_limits<double>::quiet_NaN(); },
	    [](ScrollCommand &c) { c.identity = 6; },
	    [](ScrollCommand &c) { c.control = "out"; },
	};
	// Each change is made to a fresh copy of a command that was just accepted, so a refusal can
	// come from that one field alone.
	for (const auto change : spoil) {
		ScrollCommand bad = drag;
		change(bad);
		EXPECT_FALSE(interaction.CanDispatchScrollCommand(bad));
	}
	// "bar" lies outside "modal", so pushing the modal puts it out of scope.
	ASSERT_TRUE(interaction.PushModal("modal"));
	EXPECT_FALSE(interaction.CanDispatchScrollCommand(drag));
	// The scope alone refuses it, whatever the gesture.
	ScrollCommand sameGesture = drag;
	// Taking over the current token rules out a stale gesture as the reason for the refusal.
	sameGesture.gestureToken = interaction.gestureToken;
	EXPECT_FALSE(interaction.CanDispatchScrollCommand(sameGesture));

	// A step of an older gesture.
	Interaction other;
	// A second interaction with no modal, so that the scope cannot be the cause of the refusals
	// that follow.
	Load(other);
	ASSERT_TRUE(other.ScrollPulse("bar", ScrollStep::PageForward));
	const ScrollCommand step = other.TakeScrollCommands().at(0);
	ASSERT_TRUE(other.CanDispatchScrollCommand(step));
	// Cancelling moves the gesture on: the command taken before it no longer matches, though the
	// bar and its geometry are unchanged.
	other.CancelGesture();
	EXPECT_FALSE(other.CanDispatchScrollCommand(step));
	// A new geometry.
	ASSERT_TRUE(other.ScrollPulse("bar", ScrollStep::PageForward));
	// Queued after the cancel, so its gesture is current. What goes stale is the identity: the
	// command carries 5 and the next readback has 9.
	const ScrollCommand measured = other.TakeScrollCommands().at(0);
	std::string error;
	ASSERT_TRUE(other.SetScrollReadbacks({{"bar", Readback(9, 75.0)}}, error, false));
	EXPECT_FALSE(other.CanDispatchScrollCommand(measured));
}

TEST(Scrolling, ARestoredOffsetHoldsTheScrollbarUntilAcknowledgedExactly) {
	Interaction interaction;
	Load(interaction);
	// Stands for an offset restored from a snapshot that the view has not applied yet.
	interaction.items.at("bar").restoreOffset = 40.0;
	EXPECT_EQ(interaction.PendingScrollOffset("bar"), 40.0);
	EXPECT_FALSE(interaction.PendingScrollOffset("zz").has_value());
	EXPECT_FALSE(interaction.Eligible("bar"));
	// The acknowledged offset must equal the pending one. 40.5 for 40 leaves the bar held, and
	// while held it is not eligible and takes no pulses.
	EXPECT_FALSE(interaction.AcknowledgeScrollRestore("bar", 40.5));
	EXPECT_FALSE(interaction.Eligible("bar"));
	EXPECT_FALSE(interaction.ScrollPulse("bar", ScrollStep::LineForward));
	EXPECT_TRUE(interaction.AcknowledgeScrollRestore("bar", 40.0));
	EXPECT_TRUE(interaction.Eligible("bar"));
	// The first acknowledgement used up the pending offset, so a second one finds nothing to
	// match.
	EXPECT_FALSE(interaction.AcknowledgeScrollRestore("bar", 40.0));
}

// A snapshot's widget table is checked whole before any control takes its row or offset; "pick" is an
// inline list of 10 options showing 4, "popup" a choice with a scrolling popup.
TEST(Scrolling, RestoredWidgetsAreCheckedWholeThenTakeTheirRowsAndOffsets) {
	using Widget = velmor::ui::ValueWidgetSnapshot::Widget;
	auto choice = [](const std::string &id, bool popupScrollbar) {
		Node node = Group(id);
		velmor::ui::Control control;
		control.role = ControlRole::Choice;
		velmor::ui::ChoiceSpec spec;
		// With 10 options and 4 visible rows the last valid first row is 10 - 4 = 6, which is what
		// "pick" is given and why 7 is refused.
		spec.visibleRows = 4;
		for (int i = 0; i < 10; i++) {
			velmor::ui::ChoiceOption option;
			option.id = id + std::to_string(i);
			option.value = velmor::ui::StateValue{static_cast<double>(i)};
			spec.options.push_back(option);
		}
		// A choice whose popup has a scroll bar restores an offset. "pick" has no scroll bar and
		// restores a row, so an offset for it is refused.
		if (popupScrollbar) {
			spec.scrollbar = ScrollSpec();
		}
		control.spec = spec;
		node.control = control;
		return node;
	};
	const Widget bar{5, 0, std::nullopt, 40.0};
	const Widget pick{3, 6, std::nullopt, std::nullopt};
	const Widget popup{3, 0, std::nullopt, 12.5};
	// Each case changes the whole table of every value control, which a snapshot must cover.
	const struct {
		const char *name;
		uint32_t version;
		std::map<std::string, Widget> controls;
		const char *error;
		const char *drop = "";
	} cases[] = {
	    {"all taken", 3, {}, ""},
	    {"last row past the list", 3, {{"pick", Widget{3, 7, std::nullopt, std::nullopt}}},
	     "Restored widget scroll is outside its range"},
	    {"a row on the scroll bar", 3, {{"bar", Widget{5, 1, std::nullopt, 40.0}}},
	     "Restored widget scroll is outside its range"},
	    {"scroll bar without offset", 3, {{"bar", Widget{5, 0, std::nullopt, std::nullopt}}},
	     "Invalid restored scrollbar offset or version"},
	    {"offset on an inline list", 3, {{"pick", Widget{3, 0, std::nullopt, 1.0}}},
	     "Invalid restored scrollbar offset or version"},
	    {"version 2 on a document that scrolls", 2, {}, "Invalid widget snapshot version or count"},
	    {"a control left out", 3, {}, "Invalid widget snapshot version or count", "pick"},
	    {"offset not finite", 3, {{"bar", Widget{5, 0, std::nullopt, std::numeric_limits<double>::quiet_NaN()}}},
	     "Invalid restored scrollbar offset or version"},
	    {"offset above 1e12", 3, {{"bar", Widget{5, 0, std::nullopt, 2e12}}},
	     "Invalid restored scrollbar offset or version"},
	    {"a button", 3, {{"out", Widget{1, 0, std::nullopt, std::nullopt}}}, "Restored widget role does not match",
	     "pick"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Interaction interaction;
		DocumentModel model;
		model.id = "doc";
		model.root = Group("root", {Group("list", {Button("a")}), Scrollbar("bar", "list"), Button("out"),
		                            choice("pick", false), choice("popup", true)});
		interaction.Reset(model);
		velmor::ui::ValueWidgetSnapshot table;
		table.version = c.version;
		table.controls = {{"bar", bar}, {"pick", pick}, {"popup", popup}};
		// A case replaces or adds single rows, and the rest of the table stays valid, so one thing
		// at a time is wrong.
		for (const auto &[id, widget] : c.controls) {
			table.controls.insert_or_assign(id, widget);
		}
		// The button case adds "out" and drops "pick" to keep three rows; with four, the count
		// would be refused before the role is looked at. Erasing a key that the table lacks does
		// nothing.
		table.controls.erase(c.drop);
		std::string error;
		EXPECT_EQ(interaction.RestoreWidgets(table, error), c.error[0] == '\0');
		EXPECT_EQ(error, c.error);
		if (c.error[0] != '\0') {
			// In several refused cases the row of "bar" is a valid 40, and it still gets no
			// offset: nothing is applied until the whole table has passed.
			EXPECT_FALSE(interaction.PendingScrollOffset("bar").has_value());
			EXPECT_EQ(interaction.items.at("pick").firstRow, 0u);
			continue;
		}
		// Offsets wait as pending until the view acknowledges them, whereas the row of "pick"
		// takes effect at once.
		EXPECT_EQ(interaction.PendingScrollOffset("bar"), 40.0);
		EXPECT_EQ(interaction.PendingScrollOffset("popup"), 12.5);
		EXPECT_EQ(interaction.items.at("pick").firstRow, 6u);
		// Kept as restored until the view applies it.
		velmor::ui::ValueWidgetSnapshot again;
		ASSERT_TRUE(interaction.CaptureWidgets(again, error));
		EXPECT_EQ(again.version, 3u);
		EXPECT_EQ(again.controls, table.controls);
	}
}

TEST(Scrolling, EnteringAViewportReturnsToItsRememberedControl) {
	Interaction interaction;
	Load(interaction);
	// Container gives the scroll viewport around a node. "list" is not inside itself, and a
	// control outside any viewport or an unknown id has none.
	EXPECT_EQ(interaction.Container("b"), "list");
	EXPECT_EQ(interaction.Container("list"), "");
	EXPECT_EQ(interaction.Container("out"), "");
	EXPECT_EQ(interaction.Container("zz"), "");
	// Never focused inside: the geometric target.
	ASSERT_TRUE(interaction.Focus("out"));
	EXPECT_EQ(interaction.Remembered("c"), "c");
	ASSERT_TRUE(interaction.Focus("a"));
	ASSERT_TRUE(interaction.Focus("out"));
	// The geometric candidate is "c", but the last focus inside "list" was on "a", so "a" wins.
	EXPECT_EQ(interaction.Remembered("c"), "a");
	// Going up from "out" at 120, the nearest button is "c" at 40; entering "list" sends the focus
	// to "a" instead.
	interaction.Navigate(MenuInput::Up);
	EXPECT_EQ(interaction.focused, "a");
	// Within the viewport the moves are geometric.
	interaction.Navigate(MenuInput::Down);
	EXPECT_EQ(interaction.focused, "b");
	EXPECT_EQ(interaction.Remembered(""), "");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
