// What of the demo widgets page's value controls lies under the pointer: a slider track with the
// pointer's place along the thumb's travel, rows of an open popup, and a popup whose measurement
// no longer holds or whose scrollbar geometry went stale.

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/ValueControlPage.h"
#include "ui/retained/controls/ControlViews.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/document/Control.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using valueControlPage::Page;
using velmor::ui::ChoiceSpec;
using velmor::ui::SliderSpec;
using velmor::ui::ValueControlView;
using Part = ValueControlView::ValuePointerPart;

// The slider's track 200 px long with a 20 px thumb, along its axis.
void Upright(Page &page, bool vertical, const char *thumb = "20px") {
	page.SpecOf<SliderSpec>("slider").vertical = vertical;
	page.Bind();
	Rml::Element *track = page.At("slider.track");
	track->SetProperty(vertical ? "height" : "width", "200px");
	track->SetProperty(vertical ? "width" : "height", "8px");
	page.At("slider.thumb")->SetProperty(vertical ? "height" : "width", thumb);
	page.Update();
}

TEST(ValuePointer, ASliderTrackGivesThePlaceAlongTheThumbsTravel) {
	const struct {
		const char *name;
		bool vertical;
		float along; // pixels from the track's content start
		double position;
	} cases[] = {
	    {"half a thumb from the start", false, 10.0f, 0.0},
	    {"the middle", false, 100.0f, 0.5},
	    {"half a thumb from the end", false, 190.0f, 1.0},
	    {"vertical, half a thumb below the top", true, 10.0f, 1.0},
	    {"vertical, the middle", true, 100.0f, 0.5},
	};
	for (const auto &c : cases) {
		Page page;
		Upright(page, c.vertical);
		Rml::Element *track = page.At("slider.track");
		const Rml::Vector2f at = track->GetAbsoluteOffset(Rml::BoxArea::Content);
		const float x = c.vertical ? at.x + 4.0f : at.x + c.along;
		const float y = c.vertical ? at.y + c.along : at.y + 4.0f;
		const Part part = page.view.PointerPart(track, x, y, page.Interaction());
		EXPECT_EQ(part.control, "slider") << c.name;
		EXPECT_FALSE(part.cancel) << c.name;
		ASSERT_TRUE(part.position.has_value()) << c.name;
		EXPECT_NEAR(*part.position, c.position, 1e-6) << c.name;
	}
}

TEST(ValuePointer, AHeldSliderIsReportedOffItsTrackAndAPressBeforeLayoutHitsNothing) {
	Page page;
	Upright(page, false);
	velmor::ui::Interaction &interaction = page.Interaction();
	Rml::Element *track = page.At("slider.track");
	const Rml::Vector2f at = track->GetAbsoluteOffset(Rml::BoxArea::Content);
	// Off the track and not held: nothing.
	EXPECT_TRUE(page.view.PointerPart(page.At("widgets"), at.x - 50.0f, at.y, interaction).control.empty());
	// Held: positions beyond either end, unclamped.
	interaction.dragControl = "slider";
	const Part before = page.view.PointerPart(page.At("widgets"), at.x - 80.0f, at.y, interaction);
	EXPECT_EQ(before.control, "slider");
	ASSERT_TRUE(before.position.has_value());
	EXPECT_NEAR(*before.position, -0.5, 1e-6);
	const Part after = page.view.PointerPart(nullptr, at.x + 280.0f, at.y, interaction);
	ASSERT_TRUE(after.position.has_value());
	EXPECT_NEAR(*after.position, 1.5, 1e-6);
	// A held control is asked alone: the track of another is not seen.
	interaction.dragControl = "list.scrollbar";
	EXPECT_TRUE(page.view.PointerPart(track, at.x + 100.0f, at.y, interaction).control.empty());
	interaction.dragControl.clear();
	// Once layout is invalid a press on the track is not the slider's until bounds are set again.
	interaction.InvalidateLayout();
	EXPECT_TRUE(page.view.PointerPart(track, at.x + 100.0f, at.y, interaction).control.empty());
	ASSERT_TRUE(page.Impl().UpdateInteraction(1.2, true, false));
	EXPECT_EQ(page.view.PointerPart(track, at.x + 100.0f, at.y, interaction).control, "slider");
}

TEST(ValuePointer, UnusableSliderGeometryCancels) {
	const struct {
		const char *name;
		const char *thumb;
		float x;
	} cases[] = {
	    {"a thumb as large as its track", "200px", 100.0f},
	    {"a thumb larger than its track", "240px", 100.0f},
	    {"a pointer that is not finite", "20px", std::numeric_limits<float>::infinity()},
	    {"a pointer that is NaN", "20px", std::numeric_limits<float>::quiet_NaN()},
	};
	for (const auto &c : cases) {
		Page page;
		Upright(page, false, c.thumb);
		Rml::Element *track = page.At("slider.track");
		const Rml::Vector2f at = track->GetAbsoluteOffset(Rml::BoxArea::Content);
		const Part part = page.view.PointerPart(track, at.x + c.x, at.y + 4.0f, page.Interaction());
		EXPECT_EQ(part.control, "slider") << c.name;
		EXPECT_TRUE(part.cancel) << c.name;
		EXPECT_FALSE(part.position.has_value()) << c.name;
	}
	// Without a document nothing is hit.
	Page page;
	EXPECT_TRUE(page.view.PointerPart(page.At("slider.track"), 10.0f, 10.0f, page.Interaction()).control.empty());
}

// The page's choice opened on the runtime's interaction, its popup shown below the control by hand
// (the test's view lays no popup out) and laid out.
struct OpenPopup {
	Page page;
	std::string id;
	uint64_t token = 0;

	explicit OpenPopup(const std::string &choice) : id(choice) {
		page.Bind();
		// Painted closed once, so the view knows the viewport.
		page.Paint(page.Readbacks());
		velmor::ui::Interaction &interaction = page.Interaction();
		EXPECT_TRUE(interaction.Focus(id));
		EXPECT_TRUE(interaction.OpenChoicePopup(id));
		token = interaction.popupToken;
		ValueControlView &view = page.view;
		const ChoiceSpec &spec = Spec();
		const Rml::Vector2f owner = page.At(id)->GetAbsoluteOffset(Rml::BoxArea::Border);
		view.Display(spec.popupPart, true);
		view.Property(spec.popupPart, "left", ValueControlView::Pixels(owner.x + 8.0f));
		view.Property(spec.popupPart, "top", ValueControlView::Pixels(owner.y + 56.0f));
		// A gap under the first row.
		page.At(spec.options[0].node)->SetProperty("margin-bottom", "10px");
		page.Update();
	}
	const ChoiceSpec &Spec() { return std::get<ChoiceSpec>(Entry().control.spec); }
	ValueControlView::Entry &Entry() { return page.view.State().entries.at(id); }
	Rml::Element *Row(size_t i) { return page.At(Spec().options[i].node); }
	Part At(Rml::Element *element, float x, float y) { return page.view.PointerPart(element, x, y, page.Interaction()); }
	// The middle of row i, and the element under it.
	Part OnRow(size_t i) {
		Rml::Element *row = Row(i);
		const Rml::Vector2f at = row->GetAbsoluteOffset(Rml::BoxArea::Border);
		const Rml::Vector2f size = row->GetBox().GetSize(Rml::BoxArea::Border);
		return At(row, at.x + size.x / 2.0f, at.y + size.y / 2.0f);
	}
	// Records the placement as its layout would once it measured the popup where it stands.
	void Measure() {
		ValueControlView &view = page.view;
		ValueControlView::Entry &entry = Entry();
		const velmor::ui::Viewport &viewport = page.Impl().viewport;
		entry.placed = true;
		entry.placedOpening = token;
		entry.context = view.Context(entry, viewport.width, viewport.height, 1.0f);
		entry.fingerprint = view.Fingerprint(entry, Spec());
	}
};

TEST(ValuePointer, AnOpenPopupsRowsAreItsPartsAndTheGapBetweenIsNone) {
	OpenPopup open("rows");
	const Part row = open.OnRow(1);
	EXPECT_EQ(row.control, "rows");
	EXPECT_EQ(row.part, open.Spec().options[1].id);
	EXPECT_FALSE(row.popupChrome);
	// The gap under the first row: the content is under the pointer.
	Rml::Element *first = open.Row(0);
	const Rml::Vector2f at = first->GetAbsoluteOffset(Rml::BoxArea::Border);
	const float gap = at.y + first->GetBox().GetSize(Rml::BoxArea::Border).y + 5.0f;
	const Part between = open.At(open.page.At(open.Spec().contentPart), at.x + 20.0f, gap);
	EXPECT_EQ(between.control, "rows");
	EXPECT_TRUE(between.part.empty());
	// An element claimed to be under the pointer outside the popup's box hits nothing.
	Rml::Element *popup = open.page.At(open.Spec().popupPart);
	const Rml::Vector2f corner = popup->GetAbsoluteOffset(Rml::BoxArea::Border);
	EXPECT_TRUE(open.At(open.Row(1), corner.x - 5.0f, corner.y - 5.0f).control.empty());
	// A row outside the viewport's box (scrolled out below it) is no part.
	Rml::Element *viewport = open.page.At(open.Spec().viewportPart);
	const Rml::Vector2f below = viewport->GetAbsoluteOffset(Rml::BoxArea::Border) +
	                            Rml::Vector2f(10.0f, viewport->GetBox().GetSize(Rml::BoxArea::Border).y);
	const Part outside = open.At(open.Row(9), below.x, below.y);
	EXPECT_TRUE(outside.part.empty());
	// Closed, the popup is nobody's.
	ASSERT_TRUE(open.page.Interaction().CloseChoicePopup("rows", open.token));
	EXPECT_TRUE(open.OnRow(1).control.empty());
}

TEST(ValuePointer, AConstrainedPopupIsChromeUntilMeasuredWhereItStands) {
	OpenPopup open("placed");
	// Not measured yet.
	Part part = open.OnRow(1);
	EXPECT_EQ(part.control, "placed");
	EXPECT_TRUE(part.popupChrome);
	EXPECT_TRUE(part.part.empty());
	open.Measure();
	ASSERT_TRUE(open.page.view.Contained(open.Entry(), open.Spec()));
	part = open.OnRow(1);
	EXPECT_FALSE(part.popupChrome);
	EXPECT_EQ(part.part, open.Spec().options[1].id);
	// Its bounds move: chrome again, with no part, until measured again.
	open.page.At("widgets")->SetProperty("padding-left", "30px");
	open.page.Update();
	part = open.OnRow(1);
	EXPECT_EQ(part.control, "placed");
	EXPECT_TRUE(part.popupChrome);
	EXPECT_TRUE(part.part.empty());
	open.Measure();
	EXPECT_EQ(open.OnRow(1).part, open.Spec().options[1].id);
	// Another opening of the popup is not the one measured.
	open.Entry().placedOpening++;
	EXPECT_TRUE(open.OnRow(1).popupChrome);
}

// Answers ChoiceScrollFresh for the view.
struct FreshScript : velmor::ui::ControlViewScript {
	bool fresh = false;
	bool ChoiceScrollFresh(const std::string &, const velmor::ui::Interaction &) const override { return fresh; }
	std::optional<velmor::ui::NumberGeometry> Geometry(const std::string &, const velmor::ui::Interaction &) const override {
		return std::nullopt;
	}
	std::shared_ptr<const velmor::ui::TextRun> CommandRun(const std::string &, const velmor::ui::NumberEditIdentity &,
	                                                      const velmor::ui::Interaction &, std::string &) const override {
		return nullptr;
	}
};

TEST(ValuePointer, APopupScrollbarIsChromeAndAStaleOneHoldsItsDrag) {
	OpenPopup open("resolution");
	FreshScript script;
	open.page.view.script = &script;
	velmor::ui::Interaction &interaction = open.page.Interaction();
	const velmor::ui::ScrollSpec &bar = *open.Spec().scrollbar;
	Rml::Element *track = open.page.At(bar.trackPart);
	Rml::Element *thumb = open.page.At(bar.thumbPart);
	const Rml::Vector2f at = track->GetAbsoluteOffset(Rml::BoxArea::Content);
	const float height = track->GetBox().GetSize(Rml::BoxArea::Content).y;
	ASSERT_GT(height, 0.0f);
	// Stale and not held: chrome, no position, nothing held.
	Part part = open.At(thumb, at.x + 2.0f, at.y + 2.0f);
	EXPECT_EQ(part.control, "resolution");
	EXPECT_TRUE(part.popupChrome);
	EXPECT_FALSE(part.position.has_value());
	EXPECT_FALSE(part.hold);
	// Stale while its drag holds the pointer: the drag is left where it is.
	interaction.dragControl = "resolution";
	part = open.At(nullptr, at.x + 2.0f, at.y + 500.0f);
	EXPECT_EQ(part.control, "resolution");
	EXPECT_TRUE(part.hold);
	EXPECT_FALSE(part.cancel);
	// Fresh: the place along the track, unclamped while held, and whether it is on the thumb.
	script.fresh = true;
	part = open.At(nullptr, at.x + 2.0f, at.y + 2.0f * height);
	EXPECT_FALSE(part.hold);
	ASSERT_TRUE(part.position.has_value());
	EXPECT_NEAR(*part.position, 2.0, 1e-6);
	EXPECT_FALSE(part.onThumb);
	interaction.dragControl.clear();
	part = open.At(thumb, at.x + 2.0f, at.y + height / 4.0f);
	EXPECT_TRUE(part.popupChrome);
	EXPECT_TRUE(part.onThumb);
	ASSERT_TRUE(part.position.has_value());
	EXPECT_NEAR(*part.position, 0.25, 1e-6);
	// Rows of a popup with a scrollbar are parts only once its scroll geometry was measured as it
	// stands.
	EXPECT_TRUE(open.OnRow(1).control.empty());
	ValueControlView::Entry &entry = open.Entry();
	entry.scrollMeasured = true;
	entry.scrollOpening = open.token;
	entry.scrollRevision = interaction.items.at("resolution").scrollRevision;
	entry.scrollFingerprint = open.page.view.Fingerprint(entry, open.Spec());
	EXPECT_EQ(open.OnRow(1).part, open.Spec().options[1].id);
	entry.scrollRevision++;
	EXPECT_TRUE(open.OnRow(1).control.empty());
}

// The pointer over a control inside a rotated panel: a point just inside the tilted choice's
// rotated box, near its far corner, hovers it, and one just outside does not.
TEST(ValuePointer, AControlInATiltedPanelIsHoveredWhereItIsDrawn) {
	const struct {
		float down; // px from the top edge along its normal; negative is outside
		bool hovered;
	} cases[] = {{4.0f, true}, {-4.0f, false}};
	for (const auto &c : cases) {
		Page page;
		std::array<Rml::Vector2f, 4> quad;
		ASSERT_TRUE(page.At("tilted")->GetBorderBoxQuad(quad));
		// Near the top-right corner, moved along the left edge's direction (the box's own down).
		const Rml::Vector2f along = quad[1] - quad[0];
		const Rml::Vector2f down = quad[3] - quad[0];
		const float length = std::sqrt(down.x * down.x + down.y * down.y);
		const Rml::Vector2f at = quad[0] + along * 0.97f + down * (c.down / length);
		page.runtime.PointerMove(at.x, at.y, 2.0);
		velmor::ui::Viewport viewport;
		viewport.density = 1.0f;
		ASSERT_TRUE(page.runtime.Layout(viewport, 2.1));
		EXPECT_EQ(page.Interaction().hovered == "tilted", c.hovered) << c.down << " " << page.Interaction().hovered;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
