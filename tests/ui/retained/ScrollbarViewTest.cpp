// The scroll bar view over the demo widgets page and the scroll list test page: it measures each
// authored scroll bar's viewport for the interaction, sizes and places the thumb, and carries out
// wheel steps, pages and drags as scroll commands on that viewport.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/controls/ScrollbarView.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/rml/style/Property.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::ScrollCommand;
using velmor::ui::ScrollStep;

// Drives the wheel through the public pointer calls and End through a queued pulse, then checks
// the list's scroll offset, the renewed identity and the captured dp offset. The density of 2
// makes px and dp mix-ups show up if the ratio is not 1.
TEST(ScrollbarView, WheelStepsOverTheViewportGoThroughScrollCommands) {
	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"),
	                          diagnostics));
	ASSERT_TRUE(view.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
	velmor::ui::Viewport viewport;
	viewport.density = 2.0f;
	// The layout pass has to come before the checks on the bar, because it measures the viewport
	// and gives the interaction a usable geometry.
	ASSERT_TRUE(view.Layout(viewport, 1.0));
	Runtime::Impl &impl = RuntimeTestAccess::Impl(view);
	auto &interaction = impl.interaction;
	// Held by reference, so the reads of bar.scroll further down see the values after the latest
	// scroll and not those from before the wheel.
	const auto &bar = interaction.items.at("list.scrollbar");
	ASSERT_TRUE(bar.scroll.has_value());
	ASSERT_TRUE(bar.scroll->available);
	ASSERT_TRUE(bar.scroll->geometry.usable);
	EXPECT_DOUBLE_EQ(bar.scroll->density, impl.viewport.DpRatio());
	const double line = bar.scroll->lineStep;
	// The line step is 36 dp converted to px: at a ratio of 2 it would be 72 px, and two notches
	// would ask for 144 px.
	EXPECT_DOUBLE_EQ(line, 36.0 * impl.viewport.DpRatio());
	Rml::Element *list = impl.CanonicalElement("list");
	ASSERT_NE(list, nullptr);
	const Rml::Vector2f at = list->GetAbsoluteOffset(Rml::BoxArea::Border);
	const Rml::Vector2f size = list->GetBox().GetSize(Rml::BoxArea::Border);
	// The wheel goes to whatever lies under the pointer, so it is first moved to the middle of the
	// list's border box.
	view.PointerMove(at.x + size.x / 2, at.y + size.y / 2, 1.1);
	// Copied by value on purpose, since bar.scroll->identity itself moves on with the next scroll.
	const uint64_t identity = bar.scroll->identity;
	double time = 1.2;
	for (int notch = 1; notch <= 2; notch++) {
		view.PointerWheel(1, time += 0.01);
		// The offset grows by a line per notch until the range stops it. With a line of 72 px and
		// a range of 100 px, the notches would end at 72 and then 100.
		EXPECT_FLOAT_EQ(list->GetScrollTop(), std::min(static_cast<float>(notch * line),
		                                               static_cast<float>(bar.scroll->geometry.range)));
	}
	// Every scroll is measured anew under a new identity, so a command made before it is stale.
	EXPECT_GT(bar.scroll->identity, identity);
	EXPECT_DOUBLE_EQ(bar.scroll->geometry.offset, list->GetScrollTop());
	// Scope and gesture tokens are the current ones and just the identity is old, so the refusal
	// below can come from nothing but the outdated geometry.
	ScrollCommand stale{"list.scrollbar", interaction.scopeToken, identity, interaction.gestureToken,
	                    ScrollStep::Start, false, 0.0, 0.0};
	EXPECT_FALSE(interaction.CanDispatchScrollCommand(stale));
	// End goes to the clamp of the core, in float.
	ASSERT_TRUE(interaction.ScrollPulse("list.scrollbar", ScrollStep::End));
	// A pulse just queues the step. The list does not move until the queue is applied here,
	// whereas the wheel calls above show their result straight away.
	impl.ApplyScrollCommands();
	EXPECT_FLOAT_EQ(list->GetScrollTop(), list->GetScrollHeight() - list->GetClientHeight());
	view.PointerWheel(-1, time += 0.01);
	EXPECT_FLOAT_EQ(list->GetScrollTop(),
	                static_cast<float>(list->GetScrollHeight() - list->GetClientHeight() - line));
	// The snapshot's offsets are in dp.
	const auto offsets = impl.scrollbars.CaptureOffsets(interaction);
	ASSERT_EQ(offsets.count("list.scrollbar"), 1u);
	// The list scrolls in float px while the snapshot keeps double dp, so the division leaves a
	// small rounding difference and an exact comparison would be too strict.
	EXPECT_NEAR(offsets.at("list.scrollbar"), list->GetScrollTop() / impl.viewport.DpRatio(), 1e-4);
}

// Covers the two meanings of a press on the bar: outside the thumb it pages, on the thumb it
// starts a drag that follows the pointer until release. Expected offsets come from the same
// geometry functions, fed with the geometry from before the action.
TEST(ScrollbarView, PressesOnTheTrackPageAndTheThumbDrags) {
	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"),
	                          diagnostics));
	ASSERT_TRUE(view.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
	ASSERT_TRUE(view.Layout(velmor::ui::Viewport(), 1.0));
	Runtime::Impl &impl = RuntimeTestAccess::Impl(view);
	const auto &bar = impl.interaction.items.at("list.scrollbar");
	ASSERT_TRUE(bar.scroll.has_value() && bar.scroll->geometry.usable);
	Rml::Element *list = impl.CanonicalElement("list");
	Rml::Element *track = impl.CanonicalElement("list.scrollbar.track");
	ASSERT_NE(list, nullptr);
	ASSERT_NE(track, nullptr);
	const Rml::Vector2f at = track->GetAbsoluteOffset(Rml::BoxArea::Border);
	const Rml::Vector2f size = track->GetBox().GetSize(Rml::BoxArea::Border);
	const double length = size.y;
	// A copy, because the page changes bar.scroll and the expected offset must be worked out from
	// the geometry the press was made against.
	const velmor::ui::ScrollGeometry g = bar.scroll->geometry;
	double time = 1.1;
	// Below the thumb: a page forward.
	view.PointerMove(at.x + size.x / 2, at.y + size.y - 1, time += 0.01);
	ASSERT_EQ(view.HoveredControl(), "list.scrollbar");
	view.PointerButton(true, time += 0.01);
	view.PointerButton(false, time += 0.01);
	double page = 0.0;
	ASSERT_TRUE(velmor::ui::ScrollStepOffset(g, ScrollStep::PageForward, bar.scroll->lineStep, page));
	EXPECT_FLOAT_EQ(list->GetScrollTop(), static_cast<float>(page));
	// The moved thumb is laid out with the next frame.
	ASSERT_TRUE(view.Layout(velmor::ui::Viewport(), time += 0.01));
	// Grab the thumb where it is now, at its middle, and drag it 10 px down.
	const velmor::ui::ScrollGeometry now = bar.scroll->geometry;
	// Turns the thumb's middle from track units into a screen position. With position 30, thumb
	// 40, and both track and length 160, it is (30 + 20) / 160 * 160 = 50 px below the top of the
	// track.
	const float grab = at.y + static_cast<float>((now.position + now.thumb / 2) / now.track * length);
	view.PointerMove(at.x + size.x / 2, grab, time += 0.01);
	view.PointerButton(true, time += 0.01);
	// Shows that the press was taken as a grab. A press on the bare track would page, and the
	// comparison after the move would then test the wrong thing.
	ASSERT_EQ(impl.interaction.dragControl, "list.scrollbar");
	view.PointerMove(at.x + size.x / 2, grab + 10, time += 0.01);
	double dragged = 0.0;
	// The inverse of the conversion above: the pointer's distance from the track's top, back in
	// track units. With the numbers there, 10 px further down gives 60. The 0.5 matches the grab
	// at the thumb's middle, so the thumb keeps its place under the pointer.
	ASSERT_TRUE(velmor::ui::ScrollDragOffset(now, (grab + 10 - at.y) / length * now.track, 0.5, dragged));
	EXPECT_NEAR(list->GetScrollTop(), dragged, 1e-3);
	view.PointerButton(false, time += 0.01);
	EXPECT_TRUE(impl.interaction.dragControl.empty());
}

// Follows a saved offset through its whole life: written in dp, pending after the restore, kept by
// another save, then applied and released by a layout pass. While it is pending the bar is not
// eligible for interaction.
TEST(ScrollbarView, ARestoredOffsetIsAppliedAndAcknowledgedByTheNextPass) {
	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"),
	                          diagnostics));
	ASSERT_TRUE(view.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
	velmor::ui::Viewport viewport;
	viewport.density = 2.0f;
	ASSERT_TRUE(view.Layout(viewport, 1.0));
	Runtime::Impl &impl = RuntimeTestAccess::Impl(view);
	Rml::Element *list = impl.CanonicalElement("list");
	ASSERT_NE(list, nullptr);
	const Rml::Vector2f at = list->GetAbsoluteOffset(Rml::BoxArea::Border);
	const Rml::Vector2f size = list->GetBox().GetSize(Rml::BoxArea::Border);
	view.PointerMove(at.x + size.x / 2, at.y + size.y / 2, 1.1);
	view.PointerWheel(1, 1.2);
	const float scrolled = list->GetScrollTop();
	ASSERT_GT(scrolled, 0.0f);
	std::string snapshot, error;
	ASSERT_TRUE(view.SaveSnapshot(snapshot, error, 1.3)) << error;
	// The list goes back to its start after saving, so that the restored offset differs from the
	// current one and its arrival can be seen.
	ASSERT_TRUE(impl.interaction.ScrollPulse("list.scrollbar", ScrollStep::Start));
	impl.ApplyScrollCommands();
	ASSERT_EQ(list->GetScrollTop(), 0.0f);

	ASSERT_TRUE(view.RestoreSnapshot(snapshot, error, 1.4)) << error;
	const auto pending = impl.interaction.PendingScrollOffset("list.scrollbar");
	ASSERT_TRUE(pending.has_value());
	// The pending value is in dp, so the px offset is divided by the ratio: 72 px at a ratio of 2
	// would wait as 36.
	EXPECT_NEAR(*pending, scrolled / impl.viewport.DpRatio(), 1e-4);
	// Held until the view applies it: saving again keeps it, and no other offset releases it.
	std::string again;
	// The list still stands at 0 here. A save that read the element rather than the pending offset
	// would write 0 and lose the user's position.
	ASSERT_TRUE(view.SaveSnapshot(again, error, 1.45)) << error;
	const size_t entry = again.find("\"list.scrollbar\":{");
	ASSERT_NE(entry, std::string::npos);
	// Cuts the entry out up to its first closing brace, so the checks cannot match another
	// widget's offset. This relies on the entry having no nested object ahead of the offset.
	const std::string saved = again.substr(entry, again.find('}', entry) - entry);
	EXPECT_NE(saved.find("\"scrollOffsetDp\":"), std::string::npos) << saved;
	// A textual prefix check: it rejects 0 and also fractions such as 0.5, which is fine because
	// the saved offset is a whole wheel notch.
	EXPECT_EQ(saved.find("\"scrollOffsetDp\":0"), std::string::npos) << saved;
	// Acknowledging must name the pending offset. One that is 1 dp off is turned down, and the
	// restore stays in force.
	EXPECT_FALSE(impl.interaction.AcknowledgeScrollRestore("list.scrollbar", *pending + 1.0));
	EXPECT_FALSE(impl.interaction.Eligible("list.scrollbar"));

	ASSERT_TRUE(view.Layout(viewport, 1.5));
	EXPECT_FALSE(impl.interaction.PendingScrollOffset("list.scrollbar").has_value());
	EXPECT_FLOAT_EQ(list->GetScrollTop(), scrolled);
	EXPECT_TRUE(impl.interaction.Eligible("list.scrollbar"));
	const auto &bar = impl.interaction.items.at("list.scrollbar");
	ASSERT_TRUE(bar.scroll.has_value());
	EXPECT_FLOAT_EQ(static_cast<float>(bar.scroll->geometry.offset), scrolled);
}

// The scroll list page at a layout density: a list of 40 rows with a vertical bar, and a grid
// scrolling both ways.
struct ListFixture {
	// Uses EXPECT because the fatal ASSERT macros return from the function, which a constructor
	// does not allow. The test body checks for failures before it runs a case.
	ListFixture() {
		std::vector<Diagnostic> diagnostics;
		const std::string path = "guis/test/retained/scroll_list.rui";
		EXPECT_TRUE(document.Load(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + path),
		                          diagnostics));
		EXPECT_TRUE(view.LoadDocument(document, path, diagnostics));
		EXPECT_TRUE(Frame());
	}
	// A frame after the test changed the document behind the runtime's back.
	bool Frame() {
		// Tests set properties and scroll offsets directly on elements, which the runtime is not
		// told about. Marking the layout invalid makes the pass measure again even though the
		// viewport is the same.
		Impl().layoutInvalid = 1;
		return view.Layout(viewport, time += 0.01);
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	velmor::ui::Interaction &Interaction() { return Impl().interaction; }
	Rml::Element *Element(const std::string &id) { return Impl().CanonicalElement(id); }
	// The id must belong to a bound bar, as at() throws otherwise. The result refers to the view's
	// own state, so copy a value out before a frame if the old one is needed.
	const velmor::ui::ScrollbarView::Entry &Entry(const std::string &id) {
		return Impl().scrollbars.State().entries.at(id);
	}
	double Ratio() { return Impl().viewport.DpRatio(); }
	// Returns an empty string when the element has no local value, which lets a case tell a
	// property that was never written, or was removed, from one the view has set.
	std::string Local(const std::string &id, const std::string &property) {
		const Rml::Property *local = Element(id)->GetLocalProperty(property);
		return local != nullptr ? local->ToString() : std::string();
	}
	// Runs the view's sync alone, without a layout pass, and returns whether it changed something.
	// It expects no error, so cases about refused densities call the view directly.
	bool Sync(bool restore = false) {
		std::string error;
		const bool changed = Impl().scrollbars.Sync(Interaction(), Ratio(), restore, error, true);
		EXPECT_EQ(error, "");
		return changed;
	}

	// Declared before the runtime that is constructed from it: members are built in declaration
	// order and destroyed in reverse, so the host outlives the runtime.
	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	velmor::ui::Viewport viewport;
	double time = 1.0;
};

// The name doubles as the test's name once its punctuation is replaced, so two cases must not
// differ in punctuation alone.
struct ListCase {
	const char *name;
	std::function<void(ListFixture &)> run;
};

const ListCase LIST_CASES[] = {
    {"a viewport whose overflow is visible is bound but never available and its commands are dropped",
     [](ListFixture &f) {
	     Rml::Element *list = f.Element("list");
	     ASSERT_TRUE(f.Entry("list.scrollbar").readback.available);
	     // Queued while the bar is still available, so there is a command waiting when the
	     // viewport stops scrolling.
	     ASSERT_TRUE(f.Interaction().ScrollPulse("list.scrollbar", ScrollStep::LineForward));
	     ASSERT_TRUE(list->SetProperty("overflow", "visible"));
	     ASSERT_TRUE(f.Frame());
	     // The bar remains bound although it cannot scroll, so it can become available again
	     // without a new initialisation.
	     EXPECT_TRUE(f.Impl().scrollbars.HasScrollbars());
	     EXPECT_FALSE(f.Entry("list.scrollbar").readback.available);
	     EXPECT_FALSE(f.Interaction().Eligible("list.scrollbar"));
	     EXPECT_FALSE(f.Impl().scrollbars.ApplyCommands(f.Interaction()));
	     EXPECT_EQ(list->GetScrollTop(), 0.0f);
     }},
    {"an unchanged layout keeps the token and a track one pixel longer renews it",
     [](ListFixture &f) {
	     const uint64_t token = f.Entry("list.scrollbar").readback.identity;
	     // Zero is what the counter hands out once it is used up, so a measured geometry must
	     // carry another value.
	     ASSERT_NE(token, 0u);
	     ASSERT_TRUE(f.Frame());
	     ASSERT_TRUE(f.Frame());
	     EXPECT_EQ(f.Entry("list.scrollbar").readback.identity, token);
	     EXPECT_EQ(f.Interaction().items.at("list.scrollbar").scroll->identity, token);
	     Rml::Element *track = f.Element("list.scrollbar.track");
	     const float height = track->GetBox().GetSize(Rml::BoxArea::Content).y;
	     // A single pixel is enough to matter: commands and drags are worked out against the
	     // track's length, so any made for the old length must go stale.
	     ASSERT_TRUE(track->SetProperty("height", velmor::ui::Pixels(height + 1.0f)));
	     ASSERT_TRUE(f.Frame());
	     EXPECT_GT(f.Entry("list.scrollbar").readback.identity, token);
	     EXPECT_DOUBLE_EQ(f.Entry("list.scrollbar").readback.geometry.track, height + 1.0);
     }},
    {"a density change keeps the offset in dp and restores it at the new density",
     [](ListFixture &f) {
	     Rml::Element *list = f.Element("list");
	     const double before = f.Ratio();
	     list->SetScrollTop(120.0f);
	     // Lets the view record the 120 px at the old ratio. Changing the density first would
	     // leave it to convert an offset it had not yet seen.
	     ASSERT_TRUE(f.Frame());
	     f.viewport.density *= 2.0f;
	     ASSERT_TRUE(f.Frame());
	     const double after = f.Ratio();
	     ASSERT_NE(after, before);
	     // The position in dp stays the same, so the px offset scales with the ratio: from ratio 1
	     // to 2, 120 px is 120 dp and becomes 240 px.
	     EXPECT_FLOAT_EQ(list->GetScrollTop(), static_cast<float>(120.0 / before * after));
	     EXPECT_FALSE(f.Entry("list.scrollbar").preservedOffset.has_value());
	     EXPECT_NEAR(f.Impl().scrollbars.CaptureOffsets(f.Interaction()).at("list.scrollbar"), 120.0 / before, 1e-4);
	     // At the end of the list the new range limits it.
	     list->SetScrollTop(1e6f);
	     ASSERT_TRUE(f.Frame());
	     f.viewport.height = 360;
	     f.viewport.density /= 2.0f;
	     ASSERT_TRUE(f.Frame());
	     EXPECT_FLOAT_EQ(list->GetScrollTop(), list->GetScrollHeight() - list->GetClientHeight());
     }},
    {"a restored offset beyond the range is clamped and still acknowledged",
     [](ListFixture &f) {
	     f.Element("list")->SetScrollTop(80.0f);
	     ASSERT_TRUE(f.Frame());
	     std::string snapshot, error;
	     ASSERT_TRUE(f.view.SaveSnapshot(snapshot, error, f.time += 0.01)) << error;
	     const std::string key = "\"scrollOffsetDp\":";
	     // The searches nest so that the offset found belongs to this bar's entry within the
	     // widgets section. A failed inner search yields npos, which makes the outer ones fail
	     // too, so the one check below covers all three.
	     const size_t at = snapshot.find(key, snapshot.find("\"list.scrollbar\":{", snapshot.find("\"widgets\"")));
	     ASSERT_NE(at, std::string::npos);
	     const size_t end = snapshot.find_first_of(",}", at + key.size());
	     snapshot.replace(at + key.size(), end - at - key.size(), "5000");
	     ASSERT_TRUE(f.view.RestoreSnapshot(snapshot, error, f.time += 0.01)) << error;
	     ASSERT_TRUE(f.Interaction().PendingScrollOffset("list.scrollbar").has_value());
	     ASSERT_TRUE(f.Frame());
	     Rml::Element *list = f.Element("list");
	     // The list cannot reach 5000 dp, yet the restore must count as done. If it stayed
	     // pending, the bar would remain ineligible and wheel steps would have no effect.
	     EXPECT_FALSE(f.Interaction().PendingScrollOffset("list.scrollbar").has_value());
	     EXPECT_FLOAT_EQ(list->GetScrollTop(), list->GetScrollHeight() - list->GetClientHeight());
	     EXPECT_TRUE(f.Interaction().Eligible("list.scrollbar"));
     }},
    {"a wheel over a list whose bar still waits for its restore leaves the list where it is",
     [](ListFixture &f) {
	     Rml::Element *list = f.Element("list");
	     list->SetScrollTop(80.0f);
	     ASSERT_TRUE(f.Frame());
	     std::string snapshot, error;
	     ASSERT_TRUE(f.view.SaveSnapshot(snapshot, error, f.time += 0.01)) << error;
	     list->SetScrollTop(0.0f);
	     ASSERT_TRUE(f.Frame());
	     ASSERT_TRUE(f.view.RestoreSnapshot(snapshot, error, f.time += 0.01)) << error;
	     ASSERT_TRUE(f.Interaction().PendingScrollOffset("list.scrollbar").has_value());
	     const Rml::Vector2f at = list->GetAbsoluteOffset(Rml::BoxArea::Border);
	     f.view.PointerMove(at.x + 40.0f, at.y + 40.0f, f.time += 0.01);
	     // No frame runs between the restore and this wheel step, so the offset is still pending.
	     // Scrolling now would move the list from a position that is about to be replaced.
	     f.view.PointerWheel(1, f.time += 0.01);
	     EXPECT_EQ(list->GetScrollTop(), 0.0f);
	     ASSERT_TRUE(f.Frame());
	     EXPECT_FLOAT_EQ(list->GetScrollTop(), 80.0f);
     }},
    {"a content box thumb's length leaves out its padding and a border box thumb's keeps it",
     [](ListFixture &f) {
	     // A track of 160 px over a viewport of a quarter of its content gives a 40 px thumb.
	     Rml::Element *list = f.Element("list");
	     ASSERT_FLOAT_EQ(list->GetScrollHeight(), 4.0f * list->GetClientHeight());
	     ASSERT_TRUE(f.Element("list.scrollbar.track")->SetProperty("height", "160px"));
	     ASSERT_TRUE(f.Element("list.scrollbar.thumb")->SetProperty("padding-top", "2px"));
	     ASSERT_TRUE(f.Element("list.scrollbar.thumb")->SetProperty("padding-bottom", "2px"));
	     ASSERT_TRUE(f.Frame());
	     ASSERT_DOUBLE_EQ(f.Entry("list.scrollbar").readback.geometry.thumb, 40.0);
	     // The height property of a content box excludes padding, so 40 - 2 - 2 = 36 px is written
	     // for a thumb that measures 40 px on screen.
	     EXPECT_EQ(f.Local("list.scrollbar.thumb", "height"), "36px");
	     ASSERT_TRUE(f.Element("list.scrollbar.thumb")->SetProperty("box-sizing", "border-box"));
	     ASSERT_TRUE(f.Frame());
	     EXPECT_EQ(f.Local("list.scrollbar.thumb", "height"), "40px");
	     EXPECT_FLOAT_EQ(f.Element("list.scrollbar.thumb")->GetBox().GetSize(Rml::BoxArea::Border).y, 40.0f);
     }},
    {"the same thumb length is written once and again after something else changes it",
     [](ListFixture &f) {
	     // Settles whatever is still outstanding, so its result is ignored. From here on a sync
	     // that reports a change has found a real difference.
	     f.Sync();
	     EXPECT_FALSE(f.Sync());
	     const std::string height = f.Local("list.scrollbar.thumb", "height");
	     ASSERT_NE(height, "");
	     Rml::Element *thumb = f.Element("list.scrollbar.thumb");
	     ASSERT_TRUE(thumb->SetProperty("height", "3px"));
	     // The view has to notice that the element no longer holds the length it wrote, although
	     // the geometry is the same. Remembering just its own last value would leave the thumb at
	     // 3px.
	     EXPECT_TRUE(f.Sync());
	     EXPECT_EQ(f.Local("list.scrollbar.thumb", "height"), height);
	     EXPECT_FALSE(f.Sync());
	     thumb->RemoveProperty("top");
	     EXPECT_TRUE(f.Sync());
	     EXPECT_NE(f.Local("list.scrollbar.thumb", "top"), "");
     }},
    {"the thumb is placed at the geometry's position along the track",
     [](ListFixture &f) {
	     Rml::Element *list = f.Element("list");
	     list->SetScrollTop(list->GetScrollHeight() - list->GetClientHeight());
	     ASSERT_TRUE(f.Frame());
	     // The first frame measures the new offset and places the thumb, and the second lays the
	     // thumb out there, so its absolute offset can be compared.
	     ASSERT_TRUE(f.Frame());
	     const velmor::ui::ScrollGeometry &g = f.Entry("list.scrollbar").readback.geometry;
	     ASSERT_GT(g.position, 0.0);
	     Rml::Element *track = f.Element("list.scrollbar.track");
	     Rml::Element *thumb = f.Element("list.scrollbar.thumb");
	     const float trackEnd = track->GetAbsoluteOffset(Rml::BoxArea::Content).y +
	                            track->GetBox().GetSize(Rml::BoxArea::Content).y;
	     // Position is counted from the track's content box. At the end of the range position and
	     // thumb length add up to the track: a 40 px thumb on a 160 px track starts at 120.
	     EXPECT_NEAR(thumb->GetAbsoluteOffset(Rml::BoxArea::Border).y,
	                 track->GetAbsoluteOffset(Rml::BoxArea::Content).y + g.position, 1e-3);
	     EXPECT_NEAR(thumb->GetAbsoluteOffset(Rml::BoxArea::Border).y +
	                     thumb->GetBox().GetSize(Rml::BoxArea::Border).y,
	                 trackEnd, 1e-3);
     }},
    {"a wheel inside a viewport with both axes scrolls the vertical bar",
     [](ListFixture &f) {
	     auto &bars = f.Impl().scrollbars;
	     // The target is found from the element under the pointer: content of the grid leads to
	     // its vertical bar, a part of a bar to that bar itself, and an element outside the
	     // viewports to an empty id.
	     EXPECT_EQ(bars.WheelTarget(f.Element("grid.cell.1.1"), f.Interaction()), "grid.vscroll");
	     EXPECT_EQ(bars.WheelTarget(f.Element("grid.hscroll.thumb"), f.Interaction()), "grid.hscroll");
	     EXPECT_EQ(bars.WheelTarget(f.Element("list.row.3.label"), f.Interaction()), "list.scrollbar");
	     EXPECT_EQ(bars.WheelTarget(f.Element("scroll"), f.Interaction()), "");
	     EXPECT_TRUE(bars.OwnsAxis(f.Element("grid"), false));
	     EXPECT_TRUE(bars.OwnsAxis(f.Element("grid"), true));
	     // The flag picks the axis, true for vertical. The list has just a vertical bar, so it
	     // does not own the horizontal axis.
	     EXPECT_FALSE(bars.OwnsAxis(f.Element("list"), false));
	     EXPECT_TRUE(bars.Affects(f.Element("grid.cell.0.0")));
	     EXPECT_TRUE(bars.Affects(f.Element("scroll")));
	     // With no element given, the view has to assume that its bars may be concerned.
	     EXPECT_TRUE(bars.Affects(nullptr));
     }},
    {"a command made against an older geometry is dropped",
     [](ListFixture &f) {
	     Rml::Element *list = f.Element("list");
	     ASSERT_TRUE(f.Interaction().ScrollPulse("list.scrollbar", ScrollStep::End));
	     // Moved by something else since the command was queued: the view sees a new geometry.
	     list->SetScrollTop(40.0f);
	     EXPECT_FALSE(f.Impl().scrollbars.ApplyCommands(f.Interaction()));
	     EXPECT_EQ(list->GetScrollTop(), 40.0f);
	     // Handed over, the same step goes through.
	     f.Sync();
	     ASSERT_TRUE(f.Interaction().ScrollPulse("list.scrollbar", ScrollStep::End));
	     EXPECT_TRUE(f.Impl().scrollbars.ApplyCommands(f.Interaction()));
	     EXPECT_FLOAT_EQ(list->GetScrollTop(), list->GetScrollHeight() - list->GetClientHeight());
     }},
    {"a missing thumb fails initialising and keeps the bindings before",
     [](ListFixture &f) {
	     auto &bars = f.Impl().scrollbars;
	     Rml::Element *thumb = f.Element("grid.hscroll.thumb");
	     Rml::Element *track = thumb->GetParentNode();
	     // The returned pointer owns the thumb. It must stay alive through the failed call, since
	     // the existing binding still points to the element, and it is put back afterwards.
	     Rml::ElementPtr removed = track->RemoveChild(thumb);
	     ASSERT_NE(removed, nullptr);
	     std::string error;
	     EXPECT_FALSE(bars.Initialize(*f.Impl().appliedModel, *f.Impl().root, error));
	     EXPECT_EQ(error, "Missing authored scrollbar parts");
	     ASSERT_EQ(bars.State().entries.size(), 3u);
	     EXPECT_EQ(bars.State().entries.at("grid.hscroll").thumb, thumb);
	     // A failed call leaves the density of the last sync in place along with the entries,
	     // while a successful one resets it to 0 until the next sync.
	     EXPECT_GT(bars.State().density, 0.0);
	     track->AppendChild(std::move(removed));
	     EXPECT_TRUE(bars.Initialize(*f.Impl().appliedModel, *f.Impl().root, error));
	     EXPECT_EQ(error, "");
	     EXPECT_EQ(bars.State().density, 0.0);
     }},
    {"captured offsets are in dp and 0 before the first sync",
     [](ListFixture &f) {
	     velmor::ui::ScrollbarView fresh;
	     std::string error;
	     ASSERT_TRUE(fresh.Initialize(*f.Impl().appliedModel, *f.Impl().root, error));
	     f.Element("list")->SetScrollTop(90.0f);
	     // This view has bindings but has not synced, so it has no ratio for turning 90 px into
	     // dp. It reports 0 for its bars and not a px value that would pass for dp.
	     const std::map<std::string, double> none = fresh.CaptureOffsets(f.Interaction());
	     EXPECT_EQ(none, (std::map<std::string, double>{{"grid.hscroll", 0.0}, {"grid.vscroll", 0.0},
	                                                     {"list.scrollbar", 0.0}}));
	     ASSERT_TRUE(f.Frame());
	     EXPECT_NEAR(f.Impl().scrollbars.CaptureOffsets(f.Interaction()).at("list.scrollbar"), 90.0 / f.Ratio(), 1e-4);
	     EXPECT_FALSE(fresh.Sync(f.Interaction(), 0.0, true, error, true));
	     EXPECT_EQ(error, "Invalid scrollbar layout density");
     }},
    {"a density that is not a positive number is refused",
     [](ListFixture &f) {
	     std::string error;
	     // NaN needs its own place here: comparisons with it are false, so a check for density <=
	     // 0 alone would let it through.
	     for (const double density : {0.0, -1.0, std::nan("")}) {
		     EXPECT_FALSE(f.Impl().scrollbars.Sync(f.Interaction(), density, true, error, true));
		     EXPECT_EQ(error, "Invalid scrollbar layout density");
	     }
     }},
};

class ScrollListTest : public testing::TestWithParam<ListCase> {};

TEST_P(ScrollListTest, Behaves) {
	ListFixture fixture;
	// The fixture is built in the body, and its failed expectations do not stop the test. Without
	// this check a case would go on to use elements of a page that did not load.
	ASSERT_FALSE(testing::Test::HasFailure());
	GetParam().run(fixture);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrollListTest, testing::ValuesIn(LIST_CASES),
                         [](const testing::TestParamInfo<ListCase> &info) {
	                         // GoogleTest accepts letters, digits and underscores in parameter
	                         // names, so other characters become underscores: "geometry's
	                         // position" turns into "geometry_s_position".
	                         std::string name;
	                         for (const char *c = info.param.name; *c != '\0'; c++) {
		                         name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
	                         }
	                         return name;
                         });

TEST(ScrollbarView, GeometryTokensCountFromTheCounterAndStopAtTheLast) {
	// Put back afterwards, so tokens keep growing for the tests after this one.
	const uint64_t was = velmor::ui::NextGeometry();
	velmor::ui::SetGeometryCounterForTest(~uint64_t(0) - 1);
	EXPECT_EQ(velmor::ui::NextGeometry(), ~uint64_t(0) - 1);
	// The counter has reached the largest value, which is not handed out. It returns 0 from then
	// on and does not wrap round, as small tokens could equal ones given out earlier and make
	// stale commands look current.
	EXPECT_EQ(velmor::ui::NextGeometry(), 0u);
	EXPECT_EQ(velmor::ui::NextGeometry(), 0u);
	velmor::ui::SetGeometryCounterForTest(was + 1);
}

TEST(ScrollbarView, PixelsAreTheShortestRoundTripText) {
	EXPECT_EQ(velmor::ui::Pixels(36.0), "36px");
	EXPECT_EQ(velmor::ui::Pixels(0.1), "0.1px");
	EXPECT_EQ(velmor::ui::Pixels(-2.5), "-2.5px");
	// NaN and infinity have no form as a length, so they become 0px and the style still gets text
	// it can parse.
	EXPECT_EQ(velmor::ui::Pixels(std::nan("")), "0px");
	EXPECT_EQ(velmor::ui::Pixels(HUGE_VAL), "0px");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
