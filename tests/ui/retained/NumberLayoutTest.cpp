// A field's caret, scroll, blink, selection and underlines, as the number view places them over
// the text RmlUi laid out. Glyphs are 10 px wide and the fields start at x = 10, so every caret
// stop is a multiple of ten.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NumberFieldDocument.h"
#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/layout/Box.h"
#include "ui/retained/text/TextInput.h"
#include "ui/retained/text/TextRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::NativeTextRange;
using velmor::ui::NumberControlView;
using velmor::ui::NumberEditView;

float Left(Rml::Element *element) {
	return element->GetAbsoluteOffset(Rml::BoxArea::Border).x;
}
float Width(Rml::Element *element) {
	return element->GetBox().GetSize(Rml::BoxArea::Border).x;
}

// The margin is a quarter of the field, at most 2 dp: typing past the right edge scrolls the
// caret's right edge to the margin.
TEST(NumberLayout, TheMarginIsAQuarterOfTheFieldAtMostTwoPixels) {
	struct Case {
		const char *field;
		std::string text;
		float scroll; // caret at 10 per glyph, 1 px wide, field W: ceil(caret + 1 - (W - margin))
	} cases[] = {
	    {"wide", std::string(20, 'a'), 200.0f + 1.0f - (200.0f - 2.0f)},
	    {"narrow", "a", 10.0f + 1.0f - (4.0f - 1.0f)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.field);
		NumberFieldDocument f;
		ASSERT_TRUE(f.loaded);
		ASSERT_TRUE(f.Edit(c.field));
		ASSERT_TRUE(f.Type(c.field, c.text));
		f.Settle();
		EXPECT_EQ(f.Entry(c.field).scroll, c.scroll);
		EXPECT_TRUE(f.Entry(c.field).painted);
		EXPECT_EQ(f.Local(std::string(c.field) + ".text", "left"), "-" + std::to_string(int(c.scroll)) + "px");
	}
}

// A caret whose right edge lies 10.5 px past W - margin scrolls by the overshoot rounded up; that
// pass writes and leaves the field unpainted, the next one writes nothing and marks it painted.
TEST(NumberLayout, AScrollingPassLeavesTheFieldToTheNext) {
	NumberFieldDocument f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("exact"));
	// 21 glyphs: caret at 210, 1.5 px wide, in a 203 px field with a 2 px margin.
	ASSERT_TRUE(f.Type("exact", std::string(21, 'a')));
	std::vector<float> scrolls;
	bool scrolled = false;
	for (int pass = 0; pass < 6 && !scrolled; pass++) {
		const float before = f.Entry("exact").scroll;
		const bool changed = f.Pass(f.now);
		if (f.Entry("exact").scroll != before) {
			scrolled = true;
			EXPECT_EQ(before, 0.0f);
			EXPECT_EQ(f.Entry("exact").scroll, 11.0f);
			EXPECT_TRUE(changed);
			EXPECT_FALSE(f.Entry("exact").painted);
		}
	}
	ASSERT_TRUE(scrolled);
	EXPECT_FALSE(f.Pass(f.now)) << "the caret now lies inside the margin";
	EXPECT_EQ(f.Entry("exact").scroll, 11.0f);
	EXPECT_TRUE(f.Entry("exact").painted);
	// The caret's right edge sits half a pixel inside W - margin.
	Rml::Element *caret = f.Element("exact.caret");
	const float viewport = f.Entry("exact").viewportBox.x;
	EXPECT_FLOAT_EQ(Left(caret) + Width(caret) - viewport, 203.0f - 2.0f - 0.5f);
}

// Left of the margin the scroll goes to floor(caret - margin), never below 0; and it never leaves
// more than the margin and the caret past the end of the text.
TEST(NumberLayout, MovingLeftScrollsBackAndTheEndBoundsTheScroll) {
	NumberFieldDocument f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("exact"));
	ASSERT_TRUE(f.Type("exact", std::string(40, 'a')));
	f.Settle();
	// ceil(400 + 1.5 - (203 - 2)).
	EXPECT_EQ(f.Entry("exact").scroll, 201.0f);
	struct Step {
		uint64_t caret;
		float scroll;
	} steps[] = {
	    {19, 190.0f - 2.0f}, // floor(190 - margin)
	    {0, 0.0f},           // floor(-2) is negative
	    {40, 201.0f},
	};
	for (const Step &step : steps) {
		SCOPED_TRACE(step.caret);
		ASSERT_TRUE(f.Select("exact", step.caret, step.caret));
		f.Settle();
		EXPECT_EQ(f.Entry("exact").scroll, step.scroll);
		EXPECT_TRUE(f.Entry("exact").painted);
	}
	// Ten glyphs replaced by one: the caret at 310 is inside the field at the old scroll, but the
	// text now ends at 310: the scroll drops to ceil(310 + 1.5 + 2 - 203).
	ASSERT_TRUE(f.Select("exact", 30, 40));
	ASSERT_TRUE(f.Type("exact", "b"));
	f.Settle();
	EXPECT_EQ(f.Entry("exact").scroll, 111.0f);
}

TEST(NumberLayout, TheCaretBlinksFromItsEpochUnlessSteady) {
	NumberFieldDocument f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("wide"));
	ASSERT_TRUE(f.Type("wide", "abc"));
	f.Settle();
	const double epoch = f.Entry("wide").blinkEpoch;
	struct Case {
		double since;
		bool steady;
		const char *opacity;
	} cases[] = {
	    {0.25, false, "1"}, {0.75, false, "0"}, {1.25, false, "1"}, {0.75, true, "1"}, {1.75, false, "0"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.since);
		f.Pass(epoch + c.since, c.steady);
		EXPECT_EQ(f.Local("wide.caret", "opacity"), c.opacity);
		EXPECT_EQ(f.Local("wide.caret", "display"), "block");
	}
	EXPECT_EQ(f.Entry("wide").blinkEpoch, epoch) << "an idle edit keeps its epoch";
}

// The selection spans the caret stops of its two offsets; an unfocused field has neither caret
// nor selection and shows its text at its authored left, unscrolled.
TEST(NumberLayout, TheSelectionSpansItsStopsAndAnUnfocusedFieldShowsNone) {
	NumberFieldDocument f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("wide"));
	ASSERT_TRUE(f.Type("wide", std::string(20, 'a')));
	f.Settle();
	ASSERT_TRUE(f.Select("wide", 1, 3));
	f.Settle();
	const NumberControlView::Entry &entry = f.Entry("wide");
	EXPECT_EQ(entry.scroll, 3.0f) << "a caret moved inside the field keeps the scroll";
	Rml::Element *selection = f.Element("wide.selection");
	EXPECT_EQ(f.Local("wide.selection", "display"), "block");
	EXPECT_FLOAT_EQ(Left(selection), entry.origin.x + 10.0f);
	EXPECT_FLOAT_EQ(Width(selection), 20.0f);
	EXPECT_FLOAT_EQ(Left(f.Element("wide.caret")), entry.origin.x + 30.0f);
	EXPECT_FLOAT_EQ(entry.origin.x, 10.0f - 3.0f);
	// The same offsets select nothing.
	ASSERT_TRUE(f.Select("wide", 2, 2));
	f.Settle();
	EXPECT_EQ(f.Local("wide.selection", "display"), "none");

	ASSERT_TRUE(f.view.FocusControl("pin", f.now));
	f.Settle();
	EXPECT_EQ(f.Local("wide.caret", "display"), "none");
	EXPECT_EQ(f.Local("wide.selection", "display"), "none");
	EXPECT_EQ(f.Local("wide.text", "left"), "0px");
	EXPECT_EQ(f.Entry("wide").scroll, 0.0f);
	EXPECT_FALSE(f.Entry("wide").painted);
}

// A composition's pre-edit text takes the selection's place; without a cursor the caret goes to
// its end, and its one underline spans it just below the glyphs.
TEST(NumberLayout, ACompositionPutsTheCaretAfterItAndUnderlinesIt) {
	NumberFieldDocument f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("wide"));
	ASSERT_TRUE(f.Type("wide", "1234"));
	ASSERT_TRUE(f.Select("wide", 2, 2));
	velmor::ui::TextInputEvent preedit;
	preedit.kind = velmor::ui::TextInputEvent::Preedit;
	preedit.text = "ab";
	std::string error;
	ASSERT_TRUE(f.view.ApplyNumberInput("wide", f.Identity("wide"), preedit, error, f.now)) << error;
	f.Settle();
	EXPECT_EQ(f.Element("wide.text")->GetInnerRML(), "12ab34");
	const NumberControlView::Entry &entry = f.Entry("wide");
	EXPECT_TRUE(entry.painted);
	EXPECT_FLOAT_EQ(Left(f.Element("wide.caret")), entry.origin.x + 40.0f);
	Rml::Element *underline = f.Element("wide.composition");
	EXPECT_EQ(f.Local("wide.composition", "display"), "block");
	EXPECT_FLOAT_EQ(Left(underline), entry.origin.x + 20.0f);
	EXPECT_FLOAT_EQ(Width(underline), 20.0f);
	EXPECT_FLOAT_EQ(underline->GetAbsoluteOffset(Rml::BoxArea::Border).y, entry.origin.y + 4.0f);
	EXPECT_FLOAT_EQ(underline->GetBox().GetSize(Rml::BoxArea::Border).y, 2.0f);
	EXPECT_TRUE(entry.clones.empty());
	EXPECT_EQ(f.Local("wide.caret", "opacity"), "1");
}

// Native states are laid out from what they present: their ranges' underlines, the authored one
// first; a state the view cannot show hides caret, selection and underlines.
TEST(NumberLayout, NativeRangesPlaceUnderlinesOrHideTheField) {
	NumberFieldDocument f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("wide"));
	ASSERT_TRUE(f.Type("wide", "abcdef"));
	f.Settle();
	const std::optional<velmor::ui::WidgetViewState> widget = f.Impl().interaction.Widget("wide");
	ASSERT_TRUE(widget.has_value() && widget->number.has_value());
	const auto native = [&](std::map<uint64_t, NativeTextRange> ranges) {
		NumberEditView state = *widget->number;
		velmor::ui::NativeTextEditorView view;
		view.presented = {"abcdef", 6, 6};
		view.compositions = std::move(ranges);
		state.native = view;
		return state;
	};
	const auto layOut = [&](const NumberEditView &state) {
		f.Impl().context->Update(false);
		f.State().Layout(f.Entry("wide"), &state, "abcdef", true, 1.0f, f.now, false);
	};
	const auto shown = [&](Rml::Element *element) {
		return element != nullptr && element->GetLocalProperty("display") != nullptr &&
		       element->GetLocalProperty("display")->ToString() != "none";
	};
	layOut(native({{1, {0, 1}}, {2, {2, 4}}, {3, {5, 6}}}));
	ASSERT_EQ(f.Entry("wide").clones.size(), 2u);
	layOut(native({{1, {0, 1}}, {2, {3, 3}}, {3, {5, 6}}}));
	EXPECT_TRUE(f.Entry("wide").painted);
	Rml::Element *first = f.Element("wide.composition");
	Rml::Element *second = NumberControlView::Impl::Live(f.Entry("wide").clones[0]);
	Rml::Element *spare = NumberControlView::Impl::Live(f.Entry("wide").clones[1]);
	EXPECT_TRUE(shown(first));
	EXPECT_TRUE(shown(second));
	EXPECT_FALSE(shown(spare)) << "a clone left over from an earlier pass stays hidden";
	f.Impl().context->Update(false);
	EXPECT_FLOAT_EQ(Left(first), f.Entry("wide").origin.x);
	EXPECT_FLOAT_EQ(Left(second), f.Entry("wide").origin.x + 50.0f);
	EXPECT_FLOAT_EQ(Width(second), 10.0f);

	std::map<uint64_t, NativeTextRange> many;
	for (uint64_t key = 1; key <= 33; key++) {
		many[key] = {0, 1};
	}
	struct Case {
		const char *name;
		std::map<uint64_t, NativeTextRange> ranges;
	} cases[] = {
	    {"33 ranges", many},
	    {"a key of 0", {{0, {0, 1}}}},
	    {"a range ending before its start", {{1, {4, 2}}}},
	    {"a range off the caret stops", {{1, {0, 7}}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		layOut(native({{1, {0, 1}}}));
		ASSERT_TRUE(shown(f.Element("wide.caret")));
		layOut(native(c.ranges));
		EXPECT_FALSE(f.Entry("wide").painted);
		EXPECT_FALSE(shown(f.Element("wide.caret")));
		EXPECT_FALSE(shown(f.Element("wide.selection")));
		EXPECT_FALSE(shown(first));
		EXPECT_FALSE(shown(second));
	}
}

// A masked field's caret stands at the asterisk of its scalar: byte 3 of "añb" is the third.
TEST(NumberLayout, AMaskedCaretStandsAtItsScalarsAsterisk) {
	NumberFieldDocument f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("pin"));
	ASSERT_TRUE(f.Type("pin", "a\xc3\xb1" "b"));
	ASSERT_TRUE(f.Select("pin", 3, 3));
	f.Settle();
	EXPECT_EQ(f.Element("pin.text")->GetInnerRML(), "***");
	EXPECT_TRUE(f.Entry("pin").painted);
	EXPECT_FLOAT_EQ(Left(f.Element("pin.caret")), f.Entry("pin").origin.x + 20.0f);
}


// A caret wider than the room between the margins (3 px in the 4 px field) cannot have both edges
// inside: its left edge stays at the margin, and the passes settle instead of scrolling back and
// forth.
TEST(NumberLayout, ACaretWiderThanTheFieldSettles) {
	NumberFieldDocument f([](std::string &bytes) {
		const size_t caret = bytes.find("\"id\": \"narrow.caret\"");
		ASSERT_NE(caret, std::string::npos);
		const std::string zero = "\"width\": {\n\t\t\t\t\t\t\t\t\t\t\"type\": \"length\",\n\t\t\t\t\t\t\t\t\t\t\"value\": 0,";
		const size_t width = bytes.find(zero, caret);
		ASSERT_NE(width, std::string::npos);
		bytes.replace(width, zero.size(), "\"width\": {\"type\": \"length\", \"value\": 3,");
	});
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("narrow"));
	ASSERT_TRUE(f.Type("narrow", "a"));
	EXPECT_FALSE(f.PassUntilQuiet(f.now)) << "scroll " << f.Entry("narrow").scroll;
	// The caret stop at 10 less the 1 px margin.
	EXPECT_EQ(f.Entry("narrow").scroll, 9.0f);
	EXPECT_TRUE(f.Entry("narrow").painted);
	EXPECT_FLOAT_EQ(Width(f.Element("narrow.caret")), 3.0f);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
