// The scroll bar view over the demo widgets page: it measures the authored scroll bar's viewport
// for the interaction and carries out wheel steps as scroll commands on that viewport.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::ScrollCommand;
using velmor::ui::ScrollStep;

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
	ASSERT_TRUE(view.Layout(viewport, 1.0));
	Runtime::Impl &impl = RuntimeTestAccess::Impl(view);
	auto &interaction = impl.interaction;
	const auto &bar = interaction.items.at("list.scrollbar");
	ASSERT_TRUE(bar.scroll.has_value());
	ASSERT_TRUE(bar.scroll->available);
	ASSERT_TRUE(bar.scroll->geometry.usable);
	EXPECT_DOUBLE_EQ(bar.scroll->density, impl.viewport.DpRatio());
	const double line = bar.scroll->lineStep;
	EXPECT_DOUBLE_EQ(line, 36.0 * impl.viewport.DpRatio());
	Rml::Element *list = impl.CanonicalElement("list");
	ASSERT_NE(list, nullptr);
	const Rml::Vector2f at = list->GetAbsoluteOffset(Rml::BoxArea::Border);
	const Rml::Vector2f size = list->GetBox().GetSize(Rml::BoxArea::Border);
	view.PointerMove(at.x + size.x / 2, at.y + size.y / 2, 1.1);
	const uint64_t identity = bar.scroll->identity;
	double time = 1.2;
	for (int notch = 1; notch <= 2; notch++) {
		view.PointerWheel(1, time += 0.01);
		EXPECT_FLOAT_EQ(list->GetScrollTop(), std::min(static_cast<float>(notch * line),
		                                               static_cast<float>(bar.scroll->geometry.range)));
	}
	// Every scroll is measured anew under a new identity, so a command made before it is stale.
	EXPECT_GT(bar.scroll->identity, identity);
	EXPECT_DOUBLE_EQ(bar.scroll->geometry.offset, list->GetScrollTop());
	ScrollCommand stale{"list.scrollbar", interaction.scopeToken, identity, interaction.gestureToken,
	                    ScrollStep::Start, false, 0.0, 0.0};
	EXPECT_FALSE(interaction.CanDispatchScrollCommand(stale));
	// End goes to the clamp of the core, in float.
	ASSERT_TRUE(interaction.ScrollPulse("list.scrollbar", ScrollStep::End));
	impl.ApplyScrollCommands();
	EXPECT_FLOAT_EQ(list->GetScrollTop(), list->GetScrollHeight() - list->GetClientHeight());
	view.PointerWheel(-1, time += 0.01);
	EXPECT_FLOAT_EQ(list->GetScrollTop(),
	                static_cast<float>(list->GetScrollHeight() - list->GetClientHeight() - line));
	// The snapshot's offsets are in dp.
	const auto offsets = impl.scrollbars.CaptureOffsets(interaction);
	ASSERT_EQ(offsets.count("list.scrollbar"), 1u);
	EXPECT_NEAR(offsets.at("list.scrollbar"), list->GetScrollTop() / impl.viewport.DpRatio(), 1e-4);
}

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
	const float grab = at.y + static_cast<float>((now.position + now.thumb / 2) / now.track * length);
	view.PointerMove(at.x + size.x / 2, grab, time += 0.01);
	view.PointerButton(true, time += 0.01);
	ASSERT_EQ(impl.interaction.dragControl, "list.scrollbar");
	view.PointerMove(at.x + size.x / 2, grab + 10, time += 0.01);
	double dragged = 0.0;
	ASSERT_TRUE(velmor::ui::ScrollDragOffset(now, (grab + 10 - at.y) / length * now.track, 0.5, dragged));
	EXPECT_NEAR(list->GetScrollTop(), dragged, 1e-3);
	view.PointerButton(false, time += 0.01);
	EXPECT_TRUE(impl.interaction.dragControl.empty());
}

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
	ASSERT_TRUE(impl.interaction.ScrollPulse("list.scrollbar", ScrollStep::Start));
	impl.ApplyScrollCommands();
	ASSERT_EQ(list->GetScrollTop(), 0.0f);

	ASSERT_TRUE(view.RestoreSnapshot(snapshot, error, 1.4)) << error;
	const auto pending = impl.interaction.PendingScrollOffset("list.scrollbar");
	ASSERT_TRUE(pending.has_value());
	EXPECT_NEAR(*pending, scrolled / impl.viewport.DpRatio(), 1e-4);
	// Held until the view applies it: saving again keeps it, and no other offset releases it.
	std::string again;
	ASSERT_TRUE(view.SaveSnapshot(again, error, 1.45)) << error;
	EXPECT_EQ(again.find("\"scrollOffsetDp\":0"), std::string::npos);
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

} // namespace

} // namespace VELMOR_FILE_SCOPE
