// What a field under edit answers between paints, and that it answers only while the screen shows
// what the last paint produced for the same edit.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/NumberFieldDocument.h"
#include "ui/retained/TextEdit.h"
#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/text/TextInput.h"
#include "ui/retained/text/TextRecords.h"
#include "ui/retained/text/TextRun.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::NumberEditIdentity;
using velmor::ui::NumberGeometry;
using velmor::ui::NumberHit;
using velmor::ui::TextRun;

// The tests compare this text exactly with the error from CommandRun and NumberCommand, so a
// change of wording there has to be made here too.
const char *const STALE = "Number command editor is stale or unavailable";

// Each helper passes the interaction as it stands at the call, while the entries hold what the
// last pass laid out. A test can therefore change the edit, skip the pass and ask while the two
// disagree.
struct Queries : NumberFieldDocument {
	std::optional<NumberGeometry> Geometry(const std::string &id) { return Numbers().Geometry(id, Impl().interaction); }
	// An empty id leaves the view to find the field from the element; a given id names the field
	// whatever the element is.
	std::optional<NumberHit> Hit(const std::string &element, float x, float y, const std::string &id = "") {
		return Numbers().Hit(Element(element), x, y, Impl().interaction, id);
	}
	std::shared_ptr<const TextRun> Run(const std::string &id, const NumberEditIdentity &identity, std::string &error) {
		return Numbers().CommandRun(id, identity, Impl().interaction, error);
	}
	// The middle of the field's line, x pixels from where its run starts.
	float X(const std::string &id, float x) { return Entry(id).origin.x + x; }
	// Read from the caret's box as last laid out, so a test that needs a hit has to settle the
	// field first.
	float Y(const std::string &id) { return Entry(id).caretBox.y + Entry(id).caretBox.height * 0.5f; }
};

// The caret at 210 is 1.5 px wide in a 203 px field with a 2 px margin, so its right edge
// overshoots by 211.5 - 201 = 10.5 px and the scroll becomes 11. The pass that writes this scroll
// leaves the field unpainted, and the queries must stay silent until another pass has confirmed
// it.
TEST(NumberQueries, AScrollingPaintAnswersNothingUntilTheNextPass) {
	Queries f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("exact"));
	ASSERT_TRUE(f.Type("exact", std::string(21, 'a')));
	bool scrolled = false;
	// Stops at the very pass that scrolls. Settle would run on to the painted state and miss the
	// moment under test; the limit of six ends the loop if no scroll comes.
	for (int pass = 0; pass < 6 && !scrolled; pass++) {
		const float before = f.Entry("exact").scroll;
		f.Pass(f.now);
		scrolled = f.Entry("exact").scroll != before;
	}
	ASSERT_TRUE(scrolled);
	EXPECT_FALSE(f.Geometry("exact").has_value());
	// Naming the field does not get round the wait for the paint.
	EXPECT_FALSE(f.Hit("exact.viewport", f.X("exact", 0.0f), f.Y("exact"), "exact").has_value());
	// This pass finds the caret inside the margin, keeps the scroll and marks the field painted.
	f.Pass(f.now);
	const std::optional<NumberGeometry> geometry = f.Geometry("exact");
	ASSERT_TRUE(geometry.has_value());
	EXPECT_EQ(geometry->control, "exact");
	EXPECT_EQ(geometry->identity, f.Identity("exact"));
	EXPECT_EQ(geometry->scroll, 11.0f);
	const velmor::ui::Bounds caret = f.Entry("exact").caretBox;
	EXPECT_FLOAT_EQ(geometry->caret.x, caret.x);
	EXPECT_FLOAT_EQ(geometry->caret.width, 1.5f);
	EXPECT_FLOAT_EQ(geometry->field.x, f.Entry("exact").viewportBox.x);
	EXPECT_FLOAT_EQ(geometry->field.width, 203.0f);
	// Glyph 4 (x 40 to 50) of the scrolled text: its nearer stop.
	const std::optional<NumberHit> hit = f.Hit("exact.viewport", f.X("exact", 42.0f), f.Y("exact"), "exact");
	ASSERT_TRUE(hit.has_value());
	// X counts from the run's origin, which has already moved left by the scroll: 42 px into the
	// run is 31 px into the field. The stops around it are 40 and 50, and 40 is nearer.
	EXPECT_EQ(hit->offset, 4u);
	EXPECT_EQ(hit->identity, f.Identity("exact"));
}

// An edit that moved the caret is a new revision: the old caret is still on screen, but the view
// waits for the paint that shows the new one.
TEST(NumberQueries, AMovedCaretAnswersNothingUntilPainted) {
	Queries f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("wide"));
	ASSERT_TRUE(f.Type("wide", "abcd"));
	f.Settle();
	ASSERT_TRUE(f.Geometry("wide").has_value());
	const NumberEditIdentity before = f.Identity("wide");
	std::string error;
	// Goes straight to the interaction and runs no pass, so the entry still holds the caret
	// painted at 40 while the edit has it at offset 1.
	ASSERT_TRUE(f.Impl().interaction.SetNumberSelection("wide", before, 1, 1, error)) << error;
	// The text is the same, yet the identity differs. The refusals below rest on this difference.
	ASSERT_NE(f.Identity("wide"), before);
	EXPECT_FALSE(f.Geometry("wide").has_value());
	EXPECT_FALSE(f.Hit("wide.text", f.X("wide", 10.0f), f.Y("wide")).has_value());
	f.PassUntilQuiet(f.now);
	const std::optional<NumberGeometry> geometry = f.Geometry("wide");
	ASSERT_TRUE(geometry.has_value());
	EXPECT_EQ(geometry->identity, f.Identity("wide"));
	EXPECT_FLOAT_EQ(geometry->caret.x, f.X("wide", 10.0f));
}

// Without an id only the field under the pointer answers, inside its box; with one the point is
// projected wherever it lies.
TEST(NumberQueries, HitsFindTheFieldUnderThePointerOrTheNamedOne) {
	Queries f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("wide"));
	ASSERT_TRUE(f.Type("wide", "abcd"));
	f.Settle();
	const float y = f.Y("wide");
	struct Case {
		const char *name;
		const char *element;
		float x;
		const char *id;
		// No value means that the query must give no hit at all, which is not the same as a hit at
		// offset 0.
		std::optional<uint64_t> offset;
	} cases[] = {
	    {"over the text", "wide.text", 13.0f, "", 1},
	    {"over the caret's own element", "wide.caret", 27.0f, "", 3},
	    {"past the text, inside the field", "wide.viewport", 150.0f, "", 4},
	    {"outside the field's box", "wide.viewport", 400.0f, "", std::nullopt},
	    {"over an element of no field", "page", 13.0f, "", std::nullopt},
	    {"over another field", "pin.viewport", 13.0f, "", std::nullopt},
	    {"named, outside its box", "page", 400.0f, "wide", 4},
	    {"named, left of its box", "page", -100.0f, "wide", 0},
	    {"named, but not under edit", "page", 13.0f, "pin", std::nullopt},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// x is measured from the start of wide's run in every case, even when the element belongs
		// to another field or to none. With stops at 0, 10, 20, 30 and 40, 13 goes to offset 1, 27
		// to offset 3, and points beyond either end to 0 or 4.
		const std::optional<NumberHit> hit = f.Hit(c.element, f.X("wide", c.x), y, c.id);
		// Has to be an assertion that ends the test: once both sides agree, a hit guarantees that
		// the expected offset below can be dereferenced.
		ASSERT_EQ(hit.has_value(), c.offset.has_value());
		if (hit.has_value()) {
			EXPECT_EQ(hit->control, "wide");
			EXPECT_EQ(hit->offset, *c.offset);
		}
	}
	// A NaN coordinate has no nearest stop, so it gives no hit even over the text.
	EXPECT_FALSE(f.Hit("wide.text", std::nanf(""), y).has_value());
}

// A masked field answers offsets of the real text: the second asterisk of "añb" stands for bytes
// 1 to 3.
TEST(NumberQueries, MaskedHitsAndRunsUseTheRealTextsOffsets) {
	Queries f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("pin"));
	// The literal is split because a hex escape takes in every hex digit that follows, and the
	// letter b is one. The bytes are a at 0, the two of ñ at 1 and 2, and b at 3.
	const std::string text = "a\xc3\xb1" "b";
	ASSERT_TRUE(f.Type("pin", text));
	f.Settle();
	ASSERT_TRUE(f.Entry("pin").painted);
	// The asterisks' stops lie at 0, 10, 20 and 30 and stand for offsets 0, 1, 3 and 4. So 12 goes
	// to 1, 18 to 3 and 29 to 4; offset 2, inside the ñ, can never come out.
	for (const auto &[x, offset] : std::vector<std::pair<float, uint64_t>>{{12.0f, 1}, {18.0f, 3}, {29.0f, 4}}) {
		SCOPED_TRACE(x);
		const std::optional<NumberHit> hit = f.Hit("pin.text", f.X("pin", x), f.Y("pin"));
		ASSERT_TRUE(hit.has_value());
		EXPECT_EQ(hit->offset, offset);
	}
	std::string error;
	const std::shared_ptr<const TextRun> run = f.Run("pin", f.Identity("pin"), error);
	ASSERT_NE(run, nullptr) << error;
	EXPECT_EQ(run->text, text);
	std::vector<uint64_t> stops;
	for (const auto &[offset, x] : run->stops) {
		stops.push_back(offset);
	}
	EXPECT_EQ(stops, (std::vector<uint64_t>{0, 1, 3, 4}));
	ASSERT_EQ(run->glyphs.size(), 3u);
	EXPECT_EQ(run->glyphs[1].begin, 1u);
	EXPECT_EQ(run->glyphs[1].end, 3u);
	// A stop pairs a byte offset with an x position. The third one is offset 3 at 20 px, after two
	// asterisks of 10 px each.
	EXPECT_FLOAT_EQ(run->stops[2].second, 20.0f) << "positions are the asterisks'";
}

// A run is handed out only for the field under edit, with its current identity and no composition
// in progress; any other request returns null and sets the error.
TEST(NumberQueries, CommandRunsComeFromTheServiceForACurrentEditorOnly) {
	Queries f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("wide"));
	ASSERT_TRUE(f.Type("wide", "abcd"));
	f.Settle();
	const NumberEditIdentity identity = f.Identity("wide");
	// Filled beforehand to show that a successful call clears the error.
	std::string error = "left over";
	const std::shared_ptr<const TextRun> run = f.Run("wide", identity, error);
	ASSERT_NE(run, nullptr) << error;
	EXPECT_EQ(error, "");
	EXPECT_EQ(run->text, "abcd");
	const velmor::ui::NumberControlView::Entry &entry = f.Entry("wide");
	// Compares the pointers, not the contents: asking the service with the entry's face, text and
	// letter spacing must return the same object.
	EXPECT_EQ(run, f.State().textRuns(entry.fontFace, "abcd", entry.letterSpacing)) << "the service's own run";

	struct Case {
		const char *name;
		const char *id;
		// The last two cases carry wide's valid identity, so there the id alone causes the
		// refusal.
		NumberEditIdentity identity;
	} cases[] = {
	    {"a zero identity", "wide", NumberEditIdentity{}},
	    {"a zero revision", "wide", NumberEditIdentity{identity.field, 0}},
	    {"an older revision", "wide", NumberEditIdentity{identity.field, identity.edit + 1}},
	    {"an unfocused field", "pin", identity},
	    {"no such field", "nothing", identity},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(f.Run(c.id, c.identity, error), nullptr);
		EXPECT_EQ(error, STALE);
	}
	velmor::ui::TextInputEvent preedit;
	preedit.kind = velmor::ui::TextInputEvent::Preedit;
	preedit.text = "x";
	ASSERT_TRUE(f.view.ApplyNumberInput("wide", identity, preedit, error, f.now)) << error;
	// The identity is read afresh after the pre-edit, so the refusal comes from the composition
	// and not from an outdated identity.
	EXPECT_EQ(f.Run("wide", f.Identity("wide"), error), nullptr);
	EXPECT_EQ(error, STALE) << "during composition";
	// The runtime's word and character moves go through the same run.
	EXPECT_FALSE(f.view.NumberCommand("wide", f.Identity("wide"), velmor::ui::TextEditCommand::Left, false, error, f.now));
	EXPECT_EQ(error, STALE);
}

// The runtime's editor commands move by the run's caret stops.
TEST(NumberQueries, TheRuntimesCommandsMoveByTheRun) {
	Queries f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("pin"));
	ASSERT_TRUE(f.Type("pin", "a\xc3\xb1" "b"));
	f.Settle();
	std::string error;
	// Moves the caret from the end, 4, to 3 without extending. That is a new revision, so the next
	// command has to read the identity again.
	ASSERT_TRUE(f.view.NumberCommand("pin", f.Identity("pin"), velmor::ui::TextEditCommand::Left, false, error, f.now))
	    << error;
	// Extending keeps the anchor at 3 and takes the caret to the previous stop, 1, stepping over
	// both bytes of the ñ at once.
	ASSERT_TRUE(f.view.NumberCommand("pin", f.Identity("pin"), velmor::ui::TextEditCommand::Left, true, error, f.now))
	    << error;
	const auto widget = f.view.GetWidgetState("pin");
	ASSERT_TRUE(widget.has_value() && widget->number.has_value());
	EXPECT_EQ(widget->number->selectionAnchor, 3u);
	EXPECT_EQ(widget->number->selectionCaret, 1u);
}

// A click on the text of the field under edit puts the caret at the nearer stop; a click on
// another field moves the focus there instead.
TEST(NumberQueries, AClickOnTheTextPutsTheCaretThere) {
	Queries f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("wide"));
	ASSERT_TRUE(f.Type("wide", "abcdef"));
	f.Settle();
	// Settles after the release, so that the caret box and the origin read afterwards belong to
	// the new caret.
	const auto click = [&](float x, float y) {
		f.view.PointerMove(x, y, f.now);
		f.view.PointerButton(true, f.now);
		f.view.PointerButton(false, f.now);
		f.Settle();
	};
	// 33 lies between the stops at 30 and 40 and goes to the nearer, offset 3; anchor and caret
	// both land there, so nothing is selected.
	click(f.X("wide", 33.0f), f.Y("wide"));
	auto widget = f.view.GetWidgetState("wide");
	ASSERT_TRUE(widget.has_value() && widget->number.has_value());
	EXPECT_EQ(widget->number->selectionAnchor, 3u);
	EXPECT_EQ(widget->number->selectionCaret, 3u);
	EXPECT_FLOAT_EQ(f.Entry("wide").caretBox.x, f.X("wide", 30.0f));
	// 58 is nearer to 60 than to 50, which puts the caret at the end of the text, offset 6.
	click(f.X("wide", 58.0f), f.Y("wide"));
	widget = f.view.GetWidgetState("wide");
	EXPECT_EQ(widget->number->selectionCaret, 6u);
	EXPECT_EQ(widget->number->text, "abcdef");
}

// An empty field under edit still places its caret and answers for it.
TEST(NumberQueries, AnEmptyFieldAnswersForItsCaret) {
	Queries f;
	ASSERT_TRUE(f.loaded);
	ASSERT_TRUE(f.Edit("wide"));
	f.Settle();
	EXPECT_TRUE(f.Entry("wide").painted);
	const std::optional<NumberGeometry> geometry = f.Geometry("wide");
	ASSERT_TRUE(geometry.has_value());
	// With no glyphs and no scroll the caret stands at the field's left edge.
	EXPECT_FLOAT_EQ(geometry->caret.x, f.Entry("wide").viewportBox.x);
	// Offset 0 is the only stop of an empty text, so a point 30 px to the right still goes there.
	const std::optional<NumberHit> hit = f.Hit("wide.viewport", f.X("wide", 30.0f), f.Y("wide"));
	ASSERT_TRUE(hit.has_value());
	EXPECT_EQ(hit->offset, 0u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
