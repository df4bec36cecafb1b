// Choice popups over documents built here: opening on the current value, the highlight and its
// paging over offered options, inline rows kept in view, the placement measurement, and the
// popup's own scroll bar with its request revisions and readback identities.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ChoiceOption;
using velmor::ui::ChoiceSpec;
using velmor::ui::ControlBounds;
using velmor::ui::ControlReadback;
using velmor::ui::ControlRole;
using velmor::ui::DocumentModel;
using velmor::ui::Interaction;
using velmor::ui::MenuInput;
using velmor::ui::Node;
using velmor::ui::ScrollGeometry;
using velmor::ui::ScrollMetrics;
using velmor::ui::ScrollReadback;
using velmor::ui::ScrollSpec;
using velmor::ui::ScrollStep;
using velmor::ui::StateValue;

// Each test picks a popup shape here. The defaults give 20 options over 8 rows, which is the
// content that Readback() measures. With fewer options the readbacks would describe a longer list
// than the popup has.
struct Choice {
	explicit Choice(size_t n = 20, uint32_t r = 8, bool bar = false, std::string bounds = {})
	    : options(n), rows(r), scrollbar(bar), placement(std::move(bounds)) {}

	size_t options;
	uint32_t rows;
	bool scrollbar;
	std::string placement;
};

// Ids count from zero, so "o9" is the tenth option. Replay() cuts the leading letter off again to
// compare bare indexes with the reference.
std::string OptionId(size_t i) {
	return "o" + std::to_string(i);
}

Node ChoiceNode(const Choice &c) {
	Node node;
	node.id = "choice";
	node.type = "group";
	velmor::ui::Control control;
	control.role = ControlRole::Choice;
	ChoiceSpec spec;
	spec.visibleRows = c.rows;
	spec.placementBounds = c.placement;
	// The spec's scroll bar stays unset unless asked for, and the tests that exchange scroll
	// readbacks all ask for it.
	if (c.scrollbar) {
		spec.scrollbar = ScrollSpec();
	}
	for (size_t i = 0; i < c.options; i++) {
		ChoiceOption option;
		option.id = OptionId(i);
		// The value equals the option's index, so a test can tell from an action's value which
		// option was chosen: 9.0 can come only from "o9".
		option.value = StateValue(static_cast<double>(i));
		spec.options.push_back(option);
	}
	control.spec = spec;
	control.value.emplace(); // a number binding
	node.control = control;
	return node;
}

// A document of the choice and a button, laid out, the choice focused and showing value.
void Load(Interaction &interaction, const Choice &c, double value = 0.0) {
	// The steps build on each other: Reset() installs the document, then readback and bounds are
	// given to its controls, and Focus() comes last. The function must return void because
	// ASSERT_TRUE leaves by a plain return. Such a return ends Load() alone, while the calling
	// test runs on, already marked as failed.
	DocumentModel model;
	model.id = "doc";
	model.root.id = "root";
	model.root.type = "group";
	model.root.children.push_back(ChoiceNode(c));
	Node button;
	button.id = "button";
	button.type = "group";
	button.control = velmor::ui::Control();
	model.root.children.push_back(button);
	interaction.Reset(model);
	ControlReadback readback;
	readback.value = StateValue(value);
	// One flag per option. Tests and Replay() index this vector directly, so its length must match
	// the number of options.
	readback.optionAvailable.assign(c.options, true);
	std::string error;
	ASSERT_TRUE(interaction.SetReadbacks({{"choice", readback}}, error)) << error;
	interaction.SetBounds({{"choice", ControlBounds{0, 0, 100, 20, true}}, {"button", ControlBounds{0, 40, 100, 20, true}}},
	                      true);
	ASSERT_TRUE(interaction.Focus("choice"));
}

void Tap(Interaction &interaction, MenuInput input) {
	// A full press and release. The popup acts on an Accept when it is released, so tests that
	// need a held press call Input() themselves.
	interaction.Input(input, true);
	interaction.Input(input, false);
}

// A self-consistent popup readback: 8 rows of 10 px over 20 rows, at offset.
ScrollReadback Readback(uint64_t identity, double offset = 0.0, double density = 1.0) {
	ScrollReadback readback;
	// 80 of 200 px are visible, which leaves an offset range of 0 to 120 and a thumb of 80 * 80 /
	// 200 = 32 px on the 80 px track. Several tests below count on these numbers. EXPECT is used
	// because ASSERT does not compile in a function that returns a value.
	EXPECT_TRUE(velmor::ui::MeasureScroll(ScrollMetrics{80.0, 200.0, offset, 80.0, 10.0}, readback.geometry));
	readback.density = density;
	readback.lineStep = 10.0;
	readback.identity = identity;
	readback.available = true;
	return readback;
}

// Answers the popup's last scroll request with the readback.
bool Answer(Interaction &interaction, const ScrollReadback &readback, bool revealed = true) {
	// The revision is read at the moment of the call, so the answer names the latest request even
	// when a test has just caused a new one. A stale revision or a foreign popup token has to be
	// passed to SetChoiceScrollReadback() directly.
	const Interaction::Item &item = interaction.items.at("choice");
	return interaction.SetChoiceScrollReadback("choice", interaction.popupToken, item.scrollRevision, readback,
	                                           revealed);
}

TEST(ChoicePopups, OpeningHighlightsTheEditingValueOrTheFirstOfferedOption) {
	const struct {
		const char *name;
		std::vector<bool> available;
		std::vector<StateValue> values;
		StateValue editing;
		const char *highlight;
	} cases[] = {
	    {"the editing value", {true, true, true}, {0.0, 1.0, 2.0}, 2.0, "o2"},
	    {"the first offered when none matches", {false, true, true}, {0.0, 1.0, 2.0}, 7.0, "o1"},
	    {"an unoffered match is passed over", {true, false, true}, {0.0, 1.0, 2.0}, 1.0, "o0"},
	    {"the first offered of duplicates", {true, true, true}, {0.0, 5.0, 5.0}, 5.0, "o1"},
	    {"the same kind only", {true, true}, {std::string("1"), 1.0}, 1.0, "o1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Interaction interaction;
		Load(interaction, Choice(c.values.size(), 8));
		// This is a reference into the live item. The option values, the offered flags and the
		// editing value are all replaced after Load() and before the popup opens, since opening is
		// what picks the highlight.
		auto &spec = std::get<ChoiceSpec>(interaction.items.at("choice").control.spec);
		for (size_t i = 0; i < c.values.size(); i++) {
			spec.options[i].value = c.values[i];
		}
		interaction.items.at("choice").readback->optionAvailable = c.available;
		interaction.items.at("choice").readback->value = c.editing;
		ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
		EXPECT_EQ(interaction.highlightedOption, c.highlight);
		EXPECT_EQ(interaction.popupControl, "choice");
		// A token of zero stands for no open popup, as the tests that close one check.
		EXPECT_NE(interaction.popupToken, 0u);
	}
}

TEST(ChoicePopups, OpenChoicePopupRefusals) {
	const struct {
		const char *name;
		// Spoils one condition of an otherwise openable choice. Lambdas without captures convert
		// to this plain function pointer, and they return void so that ASSERT_TRUE can be used
		// inside them.
		void (*arrange)(Interaction &);
	} cases[] = {
	    {"focus pending", [](Interaction &i) { i.focusPending = true; }},
	    {"not focused", [](Interaction &i) { ASSERT_TRUE(i.Focus("button")); }},
	    {"not eligible", [](Interaction &i) { i.SetEnabled("choice", false); }},
	    {"already open", [](Interaction &i) { ASSERT_TRUE(i.OpenChoicePopup("choice")); }},
	    {"input held", [](Interaction &i) { i.Input(MenuInput::Accept, true); }},
	    {"not a choice", [](Interaction &i) { i.items.at("choice").control.role = ControlRole::Toggle; }},
	    {"no readback", [](Interaction &i) { i.items.at("choice").readback.reset(); }},
	    {"nothing offered",
	     [](Interaction &i) { i.items.at("choice").readback->optionAvailable.assign(20, false); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Interaction interaction;
		Load(interaction, Choice());
		c.arrange(interaction);
		// Taken after arrange() because the "already open" case holds a nonzero token by then. A
		// refusal must leave whichever token there is unchanged, so comparing with zero would not
		// do.
		const uint64_t token = interaction.popupToken;
		EXPECT_FALSE(interaction.OpenChoicePopup("choice"));
		EXPECT_EQ(interaction.popupToken, token);
	}
}

TEST(ChoicePopups, AnUnmeasuredPlacementTakesNoChoiceUntilMeasured) {
	Interaction interaction;
	// Naming placement bounds is what makes the popup wait for a measurement. Popups loaded
	// without them accept a choice right after opening.
	Load(interaction, Choice(20, 8, false, "safe"));
	Tap(interaction, MenuInput::Accept);
	ASSERT_EQ(interaction.popupControl, "choice");
	const uint64_t token = interaction.popupToken;
	EXPECT_FALSE(interaction.ChoicePopupMeasured("choice"));
	// Down still moves the highlight from o0 to o1 while the popup is unmeasured, and the Accept
	// after it chooses nothing. The value 1.0 at the end of the test shows that the move was kept.
	Tap(interaction, MenuInput::Down);
	Tap(interaction, MenuInput::Accept);
	EXPECT_EQ(interaction.popupControl, "choice");
	// Empties the queue so that the count below covers the last Accept alone.
	interaction.TakeActions();
	// A measurement must carry the token of the current opening, so that a late one for another
	// opening cannot unlock this popup.
	EXPECT_FALSE(interaction.SetChoicePopupMeasured("choice", token + 1, true));
	ASSERT_TRUE(interaction.SetChoicePopupMeasured("choice", token, true));
	EXPECT_TRUE(interaction.ChoicePopupMeasured("choice"));
	Tap(interaction, MenuInput::Accept);
	EXPECT_TRUE(interaction.popupControl.empty());
	const auto actions = interaction.TakeActions();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].value, StateValue(1.0));
}

TEST(ChoicePopups, LosingTheMeasurementDropsThePressInThePopup) {
	Interaction interaction;
	Load(interaction, Choice(20, 8, false, "safe"));
	Tap(interaction, MenuInput::Accept);
	const uint64_t token = interaction.popupToken;
	ASSERT_TRUE(interaction.SetChoicePopupMeasured("choice", token, true));
	interaction.Input(MenuInput::Accept, true);
	ASSERT_TRUE(interaction.pressInPopup);
	// Kept to show that the dropped press also ends its gesture: the token must differ afterwards,
	// so work still holding the old one no longer matches.
	const uint64_t gesture = interaction.gestureToken;
	ASSERT_TRUE(interaction.SetChoicePopupMeasured("choice", token, false));
	EXPECT_TRUE(interaction.pressed.empty());
	EXPECT_FALSE(interaction.pressInPopup);
	EXPECT_NE(interaction.gestureToken, gesture);
	// The release has nothing to choose; the popup stays open.
	interaction.Input(MenuInput::Accept, false);
	EXPECT_EQ(interaction.popupControl, "choice");
	EXPECT_TRUE(interaction.TakeActions().empty());
}

TEST(ChoicePopups, HostRequestsNameTheirOpening) {
	Interaction interaction;
	Load(interaction, Choice());
	ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
	const uint64_t first = interaction.popupToken;
	// Closing and opening again gives the same control a new token. That lets the requests below
	// be told apart although they all name "choice".
	ASSERT_TRUE(interaction.CloseChoicePopup("choice", first));
	ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
	const uint64_t second = interaction.popupToken;
	ASSERT_NE(second, first);
	EXPECT_FALSE(interaction.CloseChoicePopup("choice", first));
	EXPECT_FALSE(interaction.CloseChoicePopup("choice", 0));
	EXPECT_FALSE(interaction.CloseChoicePopup("button", second));
	EXPECT_EQ(interaction.popupToken, second);
	// Closing waits for input to settle; invalidating does not.
	interaction.Input(MenuInput::Accept, true);
	// The token is the right one here, so the refusal comes from the held Accept alone.
	EXPECT_FALSE(interaction.CloseChoicePopup("choice", second));
	// Invalidation skips the wait for input but still checks the token, so a request left over
	// from the first opening cannot take down the second.
	EXPECT_FALSE(interaction.InvalidateChoicePopup("choice", first));
	EXPECT_TRUE(interaction.InvalidateChoicePopup("choice", second));
	EXPECT_TRUE(interaction.popupControl.empty());
	EXPECT_EQ(interaction.popupToken, 0u);
}

TEST(ChoicePopups, NavigationPagesByVisibleRowsOverOfferedOptions) {
	const struct {
		const char *name;
		// Positions count offered options, not option ids. With o1 and o4 left out, position 3 is
		// o5 and position 11 is o13, so paging down by 8 rows goes from o5 to o13.
		size_t from; // position among the offered
		MenuInput input;
		size_t to;
	} cases[] = {
	    {"page down stops at the last", 15, MenuInput::PageDown, 19},
	    {"page down by the rows", 3, MenuInput::PageDown, 11},
	    {"page up stops at the first", 3, MenuInput::PageUp, 0},
	    {"page up by the rows", 12, MenuInput::PageUp, 4},
	    {"up at the first stays", 0, MenuInput::Up, 0},
	    {"down at the last stays", 19, MenuInput::Down, 19},
	    {"home", 7, MenuInput::Home, 0},
	    {"end", 7, MenuInput::End, 19},
	    {"left does nothing", 7, MenuInput::Left, 7},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Interaction interaction;
		// 22 options, the second and fifth not offered: 20 offered.
		Load(interaction, Choice(22, 8));
		// A reference to the live flags, changed before opening so that the popup and the list of
		// offered ids below agree.
		std::vector<bool> &available = interaction.items.at("choice").readback->optionAvailable;
		available[1] = false;
		available[4] = false;
		std::vector<std::string> offered;
		for (size_t i = 0; i < 22; i++) {
			if (available[i]) {
				offered.push_back(OptionId(i));
			}
		}
		ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
		// The highlight is set directly, so each case starts from its own position without relying
		// on other navigation to get there.
		interaction.highlightedOption = offered[c.from];
		interaction.PopupNavigate(c.input);
		EXPECT_EQ(interaction.highlightedOption, offered[c.to]);
	}
	// With nothing offered any more the highlight goes.
	Interaction interaction;
	Load(interaction, Choice());
	ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
	// The options are withdrawn while the popup is open. The highlight still names o0 until the
	// next navigation looks at the flags again.
	interaction.items.at("choice").readback->optionAvailable.assign(20, false);
	interaction.PopupNavigate(MenuInput::Down);
	EXPECT_EQ(interaction.highlightedOption, "");
}

TEST(ChoicePopups, InlineRowsFollowTheHighlight) {
	Interaction interaction;
	Load(interaction, Choice(10, 4));
	ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
	Interaction::Item &item = interaction.items.at("choice");
	ASSERT_EQ(item.firstRow, 0u);
	interaction.highlightedOption = OptionId(6);
	interaction.KeepHighlightVisible();
	// With 4 rows, o6 becomes the last visible one: 6 - 4 + 1 = 3, showing rows 3 to 6.
	EXPECT_EQ(item.firstRow, 3u);
	interaction.highlightedOption = OptionId(1);
	interaction.KeepHighlightVisible();
	// The highlight now lies above the first row, so the list moves up just far enough to put o1
	// on top.
	EXPECT_EQ(item.firstRow, 1u);
	// A first row past the end is brought back; the count limits the options.
	item.firstRow = 9;
	item.readback->optionCount = 5;
	interaction.highlightedOption = OptionId(3);
	interaction.KeepHighlightVisible();
	// Five options in 4 rows allow a first row of at most 5 - 4 = 1, and o3 is already visible in
	// rows 1 to 4. Without that limit, moving up from row 9 to the highlight would have stopped at
	// 3.
	EXPECT_EQ(item.firstRow, 1u);
}

TEST(ChoicePopups, EnterPageDownDownEnterChoosesTheTenthOption) {
	Interaction interaction;
	// The popup has a scroll bar but its scroll request is never answered here: keyboard
	// navigation and choosing must not depend on a readback.
	Load(interaction, Choice(20, 8, true));
	Tap(interaction, MenuInput::Accept);
	ASSERT_EQ(interaction.popupControl, "choice");
	EXPECT_EQ(interaction.highlightedOption, "o0");
	EXPECT_EQ(interaction.TakeCues().size(), 1u);
	// One page is the 8 visible rows, so the highlight goes from o0 to o8, and Down takes it to
	// o9.
	Tap(interaction, MenuInput::PageDown);
	Tap(interaction, MenuInput::Down);
	Tap(interaction, MenuInput::Accept);
	EXPECT_TRUE(interaction.popupControl.empty());
	const auto actions = interaction.TakeActions();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].value, StateValue(9.0));
	// Back closes without a choice.
	Tap(interaction, MenuInput::Accept);
	ASSERT_EQ(interaction.popupControl, "choice");
	Tap(interaction, MenuInput::Back);
	EXPECT_TRUE(interaction.popupControl.empty());
	// The earlier actions were taken above, so an empty queue here means that neither reopening
	// nor Back proposed a value.
	EXPECT_TRUE(interaction.TakeActions().empty());
}

TEST(ChoicePopups, PopupScrollWaitsForTheReadbackOfItsLastRequest) {
	Interaction interaction;
	Load(interaction, Choice(20, 8, true));
	ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
	Interaction::Item &item = interaction.items.at("choice");
	// The opening asked for the highlight to be revealed; nothing is measured yet.
	EXPECT_NE(item.revealToken, 0u);
	EXPECT_FALSE(interaction.ChoiceScrollReady("choice"));
	// Without a readback there is no line step or range to move by, so the step is refused, not
	// queued.
	EXPECT_FALSE(interaction.MoveChoiceScroll("choice", ScrollStep::LineForward, false));
	// A readback naming an older revision is refused.
	EXPECT_FALSE(interaction.SetChoiceScrollReadback("choice", interaction.popupToken, item.scrollRevision - 1,
	                                                 Readback(5), true));
	ASSERT_TRUE(Answer(interaction, Readback(5)));
	// An accepted answer that reports the highlight as revealed settles the reveal request.
	EXPECT_EQ(item.revealToken, 0u);
	ASSERT_TRUE(interaction.ChoiceScrollReady("choice"));
	const uint64_t revision = item.scrollRevision;
	ASSERT_TRUE(interaction.MoveChoiceScroll("choice", ScrollStep::LineForward, false));
	EXPECT_GT(item.scrollRevision, revision);
	// The offset moves by the 10 px line step as soon as the request is made. It is the requested
	// position, and the next readback replaces it.
	EXPECT_DOUBLE_EQ(item.scrollOffset, 10.0);
	EXPECT_FALSE(interaction.ChoiceScrollReady("choice"));
	// A second step before the answer is refused, so steps cannot pile up on an unconfirmed
	// offset.
	EXPECT_FALSE(interaction.MoveChoiceScroll("choice", ScrollStep::LineForward, false));
	// The answer at density 2 gives the offset in dp.
	ASSERT_TRUE(Answer(interaction, Readback(6, 10.0, 2.0)));
	// The readback measures 10 px, and 10 / 2 = 5.
	EXPECT_DOUBLE_EQ(item.scrollOffset, 5.0);
	// A step that lands where the popup already is asks for nothing.
	const uint64_t settled = item.scrollRevision;
	// No new request was made, so this answer names the same revision as the one before. It is
	// accepted because its identity moved on from 6 to 7.
	ASSERT_TRUE(Answer(interaction, Readback(7, 0.0, 1.0)));
	EXPECT_TRUE(interaction.MoveChoiceScroll("choice", ScrollStep::Start, false));
	EXPECT_EQ(item.scrollRevision, settled);
	// Host scrolls name the readback they were meant for.
	EXPECT_FALSE(interaction.ScrollChoicePopup("choice", interaction.popupToken, 6, ScrollStep::End));
	EXPECT_TRUE(interaction.ScrollChoicePopup("choice", interaction.popupToken, 7, ScrollStep::End));
	// The end of the range: 200 px of content less the 80 px visible.
	EXPECT_DOUBLE_EQ(item.scrollOffset, 120.0);
}

TEST(ChoicePopups, PopupReadbackIdentitiesOnlyMoveOn) {
	Interaction interaction;
	Load(interaction, Choice(20, 8, true));
	ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
	ASSERT_TRUE(Answer(interaction, Readback(9, 20.0)));
	// An identity lower than the last accepted one is stale, even though its measurements are the
	// same.
	EXPECT_FALSE(Answer(interaction, Readback(8, 20.0)));
	// The same identity may come again only with the same contents: offset 30 under identity 9
	// contradicts the 20 already accepted, while the repeat below passes.
	EXPECT_FALSE(Answer(interaction, Readback(9, 30.0)));
	EXPECT_TRUE(Answer(interaction, Readback(9, 20.0)));
	EXPECT_TRUE(Answer(interaction, Readback(10, 30.0)));
	// A geometry its own measurements do not give, and bad scales, are refused.
	ScrollReadback bent = Readback(11, 30.0);
	// The metrics stay as they were and only the derived position is shifted, so this is caught
	// only by measuring again and comparing.
	bent.geometry.position += 1.0;
	EXPECT_FALSE(Answer(interaction, bent));
	ScrollReadback unusable = Readback(11);
	unusable.geometry.usable = false;
	EXPECT_FALSE(Answer(interaction, unusable));
	// NaN needs its own case because every ordered comparison with it is false, so a check for
	// "zero or less" would let it through.
	for (const double scale : {0.0, -1.0, std::numeric_limits<double>::infinity(),
	                           std::numeric_limits<double>::quiet_NaN()}) {
		ScrollReadback bad = Readback(11);
		bad.density = scale;
		EXPECT_FALSE(Answer(interaction, bad));
		// Built afresh so that the line step is the only bad field and the density cannot be the
		// cause of the refusal.
		bad = Readback(11);
		bad.lineStep = scale;
		EXPECT_FALSE(Answer(interaction, bad));
	}
	EXPECT_FALSE(interaction.SetChoiceScrollReadback("choice", interaction.popupToken + 1,
	                                                 interaction.items.at("choice").scrollRevision, Readback(12), true));
	// None of the refused readbacks may leave a trace, so the identity is still that of the last
	// accepted one.
	EXPECT_EQ(interaction.items.at("choice").scroll->identity, 10u);
}

TEST(ChoicePopups, ARestoredOffsetIsShownBeforeTheHighlight) {
	Interaction interaction;
	Load(interaction, Choice(20, 8, true));
	// Must be set before opening, because the opening decides whether to ask for this offset or
	// for the highlight to be revealed.
	interaction.items.at("choice").restoreOffset = 30.0;
	ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
	Interaction::Item &item = interaction.items.at("choice");
	EXPECT_EQ(item.revealToken, 0u);
	const uint64_t revision = item.scrollRevision;
	interaction.PopupNavigate(MenuInput::Down);
	// While the restore is unanswered, navigation makes no new scroll request. A newer revision
	// would turn the answer for offset 30 into a stale one.
	EXPECT_EQ(item.scrollRevision, revision);
	ASSERT_TRUE(Answer(interaction, Readback(3, 30.0)));
	// The accepted answer uses up the restored offset, so from here on navigation asks for the
	// highlight to be revealed again.
	EXPECT_FALSE(item.restoreOffset.has_value());
	interaction.PopupNavigate(MenuInput::Down);
	EXPECT_NE(item.scrollRevision, revision);
	// A reveal is identified by the revision of the scroll request that carries it, so both must
	// hold the same number.
	EXPECT_EQ(item.revealToken, item.scrollRevision);
}

TEST(ChoicePopups, ThumbDragsFollowThePointerOnlyInTheirGesture) {
	Interaction interaction;
	Load(interaction, Choice(20, 8, true));
	ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
	ASSERT_TRUE(Answer(interaction, Readback(4)));
	// The thumb is 32 of 80 px, at the start: grab its middle.
	interaction.PointerPart("choice", 16.0 / 80.0, "", true, true);
	// The pointer's place is reported first and the press second, because the press takes hold of
	// whatever part was last reported.
	interaction.Pointer(true);
	ASSERT_TRUE(interaction.choiceScrollGesture);
	ASSERT_EQ(interaction.dragControl, "choice");
	// The anchor is a fraction of the thumb's length: 16 of 32 px is 0.5. Keeping it stops the
	// thumb from jumping under the pointer.
	EXPECT_DOUBLE_EQ(interaction.dragAnchor, 0.5);
	// Wheel steps wait for the gesture to end.
	EXPECT_FALSE(interaction.ChoiceScrollPulse("choice", ScrollStep::LineForward));
	// Moved 24 px of the 48 the thumb travels: half of the 120 px range.
	interaction.PointerPart("choice", 40.0 / 80.0, "", true, true);
	Interaction::Item &item = interaction.items.at("choice");
	// The pointer is at 40 px and the anchor holds 16 px of thumb before it, so the thumb starts
	// at 24 px: 24 / 48 * 120 = 60.
	EXPECT_DOUBLE_EQ(item.scrollOffset, 60.0);
	interaction.Pointer(false);
	EXPECT_FALSE(interaction.choiceScrollGesture);
	// Letting go of the thumb is not a choice, so the popup stays open.
	EXPECT_EQ(interaction.popupControl, "choice");
	EXPECT_FALSE(interaction.MoveChoiceScroll("choice", ScrollStep::LineForward, true));
}

TEST(ChoicePopups, SpentTokensOpenNothingAndCancelTheReveal) {
	Interaction interaction;
	Load(interaction, Choice(20, 8, true));
	// The counter is shared by the whole process, not kept by the Interaction. Its place is
	// remembered so that it can be put back for the tests that run after this one.
	const uint64_t next = velmor::ui::DrawToken() + 1;
	// At the maximum there is no further token to hand out, so opening must fail and leave nothing
	// half open.
	velmor::ui::SetTokenCounterForTest(std::numeric_limits<uint64_t>::max());
	EXPECT_FALSE(interaction.OpenChoicePopup("choice"));
	EXPECT_TRUE(interaction.popupControl.empty());
	velmor::ui::SetTokenCounterForTest(next);
	ASSERT_TRUE(interaction.OpenChoicePopup("choice"));
	velmor::ui::SetTokenCounterForTest(std::numeric_limits<uint64_t>::max());
	// The move needs a new token to ask for the reveal. When none can be drawn the popup closes,
	// because it could not tell the answer to this request from an older one.
	interaction.PopupNavigate(MenuInput::Down);
	const bool closed = interaction.popupControl.empty() && interaction.popupToken == 0;
	// Restored before the result is checked, and set beyond next because the opening has drawn
	// tokens from there.
	velmor::ui::SetTokenCounterForTest(next + 10);
	EXPECT_TRUE(closed);
}

// A value token of popup_reference.py: d:HEX, s:TEXT or b:0/1.
StateValue ReferenceValue(const std::string &token) {
	// rfind() with position 0 looks at the start only, which makes it a prefix test.
	if (token.rfind("d:", 0) == 0) {
		// strtod() reads hexadecimal floating point, so a double arrives bit for bit: 0x1.8p+1 is
		// exactly 3.
		return StateValue(std::strtod(token.c_str() + 2, nullptr));
	}
	if (token.rfind("b:", 0) == 0) {
		return StateValue(token == "b:1");
	}
	return StateValue(token.substr(2));
}

// Replays one reference choice; empty when every input agrees, else what differed first.
std::string Replay(const std::vector<std::string> &t) {
	// A case is a flat list of tokens: option count, visible rows, reported count or "-", and the
	// editing value, then an offered flag and a value per option, then 40 steps of 7 tokens. The
	// caller makes sure that the first four exist.
	const size_t n = std::strtoul(t[0].c_str(), nullptr, 10);
	const uint32_t rows = static_cast<uint32_t>(std::strtoul(t[1].c_str(), nullptr, 10));
	// For 20 options the size must be 4 + 40 + 280 = 324. Checking it once here lets the loops
	// below index without further tests. A count that is not a number parses as zero and is
	// refused too.
	if (n == 0 || t.size() != 4 + 2 * n + 40 * 7) {
		return "malformed case";
	}
	Interaction interaction;
	Load(interaction, Choice(n, rows), 0.0);
	Interaction::Item &item = interaction.items.at("choice");
	auto &spec = std::get<ChoiceSpec>(item.control.spec);
	ControlReadback &readback = *item.readback;
	// Load() gave the choice plain values, and the case's own are written over them while the
	// popup is still closed.
	readback.value = ReferenceValue(t[3]);
	readback.optionCount.reset();
	if (t[2] != "-") {
		readback.optionCount = std::strtoull(t[2].c_str(), nullptr, 10);
	}
	for (size_t i = 0; i < n; i++) {
		readback.optionAvailable[i] = t[4 + 2 * i] == "1";
		spec.options[i].value = ReferenceValue(t[5 + 2 * i]);
	}
	for (size_t step = 0; step < 40; step++) {
		// The step's seven tokens are the operation, its argument, a count used by operation 5,
		// and then the expected open flag, highlight, first row and proposal.
		const std::string *at = &t[4 + 2 * n + 7 * step];
		const int op = std::atoi(at[0].c_str());
		// Only operations 1 and 3 use this. The reference names inputs by number, so reordering
		// MenuInput would change what the recorded steps mean.
		const auto input = static_cast<MenuInput>(std::atoi(at[1].c_str()));
		std::optional<StateValue> proposal;
		// Drops what is left over, so a proposal found after the switch belongs to this step.
		interaction.TakeActions();
		switch (op) {
			case 0:
				interaction.OpenChoicePopup("choice");
				break;
			case 1:
				Tap(interaction, input);
				break;
			case 2:
				// Points at an option without pressing. The argument is an option index here, not
				// an input.
				interaction.PointerPart("choice", std::nullopt, OptionId(std::strtoul(at[1].c_str(), nullptr, 10)), false,
				                        false);
				break;
			case 3:
				interaction.ChoiceKey(input);
				break;
			case 4:
				Tap(interaction, MenuInput::Back);
				break;
			case 5: {
				Interaction::Item &changed = interaction.items.at("choice");
				for (size_t i = 0; i < n; i++) {
					// The argument holds one character per option. The fields are edited directly
					// and Interaction is not told, so highlight and first row stay as they are
					// until a later step makes it look again.
					changed.readback->optionAvailable[i] = at[1][i] == '1';
				}
				changed.readback->optionCount.reset();
				if (at[2] != "-") {
					changed.readback->optionCount = std::strtoull(at[2].c_str(), nullptr, 10);
				}
				break;
			}
			default:
				return "unknown input";
		}
		for (const auto &action : interaction.TakeActions()) {
			// Other kinds of action are not compared. If a step gave several of this kind, the
			// last would count.
			if (action.kind == 0) {
				proposal = action.value;
			}
		}
		const std::string highlight =
		    interaction.highlightedOption.empty() ? "-" : interaction.highlightedOption.substr(1);
		const bool open = !interaction.popupControl.empty();
		const std::string where = "input " + std::to_string(step) + " (op " + at[0] + " " + at[1] + "): ";
		// The differences are tested in a fixed order, and the first one ends the replay because
		// later steps would build on a state that has already gone apart.
		if (open != (at[3] == "1")) {
			return where + "open " + std::to_string(open);
		}
		if (highlight != at[4]) {
			return where + "highlight " + highlight + ", not " + at[4];
		}
		if (std::to_string(interaction.items.at("choice").firstRow) != at[5]) {
			return where + "firstRow " + std::to_string(interaction.items.at("choice").firstRow) + ", not " + at[5];
		}
		// Whether there is a proposal is compared first. This also keeps "-" away from
		// ReferenceValue(), where substr(2) would throw on a single character.
		if (proposal.has_value() != (at[6] != "-") ||
		    (proposal.has_value() && !velmor::ui::SameStateValue(*proposal, ReferenceValue(at[6])))) {
			return where + "proposal differs from " + at[6];
		}
	}
	return {};
}

TEST(ChoicePopups, RandomChoicesAgreeWithTheReference) {
	// popen() hands the command to a shell, so the fixture path is quoted in case it holds spaces
	// or other special characters.
	const std::string command = "/usr/bin/python3 " +
	                            ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/popup_reference.py") +
	                            " 334 20000";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	size_t cases = 0, agreeing = 0, reported = 0;
	char *line = nullptr;
	size_t capacity = 0;
	// getline() allocates the buffer and enlarges it when needed. The same buffer serves every
	// line and is freed once after the loop.
	while (getline(&line, &capacity, pipe) > 0) {
		std::vector<std::string> t;
		// strtok() cuts the line up in place, and the next getline() overwrites it, so each token
		// is copied into its own string.
		for (char *token = std::strtok(line, " \n"); token != nullptr; token = std::strtok(nullptr, " \n")) {
			t.emplace_back(token);
		}
		cases++;
		// Replay() reads its first tokens before it checks the full length, so shorter lines must
		// be stopped here.
		const std::string why = t.size() < 4 ? std::string("malformed case") : Replay(t);
		if (why.empty()) {
			// Every case is counted, but only the first five disagreements are printed, which
			// keeps the output readable when a change breaks thousands of them.
			agreeing++;
		} else if (reported++ < 5) {
			ADD_FAILURE() << "choice " << cases << ": " << why;
		}
	}
	std::free(line);
	// A script that fails shows up in its exit status, and pclose() also waits for it to finish.
	EXPECT_EQ(pclose(pipe), 0);
	// Without the fixed count, a script that printed nothing would pass with zero of zero cases
	// agreeing.
	EXPECT_EQ(cases, 20000u);
	EXPECT_EQ(agreeing, cases);
	std::printf("popup oracle: %zu of %zu random choices agree\n", agreeing, cases);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
