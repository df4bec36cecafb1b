// The scrollbar of a choice popup with more rows than it shows: the view places its track beside the
// rows and its thumb along the track, measures the scroll and publishes it to the interaction, which
// takes scroll input only against a geometry measured by a pass that changed nothing.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/controls/ScrollGeometry.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/interaction/CssExtent.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/layout/Box.h"

namespace velmor::ui {

namespace {

// The token counter stops at this value instead of wrapping round to 0, so an entry never hands
// out the same identity twice.
constexpr uint64_t LAST_TOKEN = std::numeric_limits<uint64_t>::max();

// Padding and border of both ends together, without margins: the part of a border-box height that
// is not content. ChoiceScrollbar takes it off the track to get the length the thumb can run
// along.
float TrackFrameY(const Rml::Element &element) {
	const Rml::Box &box = element.GetBox();
	return box.GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Top) +
	       box.GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Bottom) +
	       box.GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Top) + box.GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Bottom);
}

float TrackFrameX(const Rml::Element &element, Rml::BoxArea area) {
	const Rml::Box &box = element.GetBox();
	return box.GetEdge(area, Rml::BoxEdge::Left) + box.GetEdge(area, Rml::BoxEdge::Right);
}

// Where the offset parent's padding box starts; the origin without one.
Rml::Vector2f TrackOffsetOrigin(const Rml::Element &element) {
	const Rml::Element *parent = element.GetOffsetParent();
	return parent != nullptr ? parent->GetAbsoluteOffset(Rml::BoxArea::Padding) : Rml::Vector2f();
}

} // namespace

// Popup calls this before it measures anything, so a pass that gives up halfway leaves the
// withdrawn readback behind and not the one of the pass before. With the popup closed, or with no
// readback stored yet, there is nothing to withdraw.
void ValueControlView::RenewChoiceScroll(Entry &entry, const ChoiceSpec &spec, const WidgetViewState &widget,
                                         Interaction &interaction, const std::string &id) {
	if (!spec.scrollbar.has_value() || !widget.popupOpen || !widget.scroll.readback.has_value() ||
	    entry.scrollToken == LAST_TOKEN) {
		return;
	}
	// Input aimed at the geometry stored last is refused until this pass measures its own.
	entry.scrollToken++;
	// The copy keeps the last geometry, density and line step; only the identity and the
	// availability differ.
	ScrollReadback withdrawn = *widget.scroll.readback;
	withdrawn.identity = entry.scrollToken;
	withdrawn.available = false;
	interaction.SetChoiceScrollReadback(id, widget.scroll.popupToken, widget.scroll.scrollRevision, withdrawn, false);
}

// Popup calls this once the row offset and the viewport height are settled. pass.changed arrives
// holding what Popup has changed so far, including a popup shown in this pass, and leaves with the
// scrollbar's own writes added. False means that a part is missing or the scroll could not be
// measured; Popup then ends its pass early, and entry.scrollMeasured keeps the false that Popup
// gave it at the start.
bool ValueControlView::ChoiceScrollbar(Entry &entry, const ChoiceSpec &spec, const WidgetViewState &widget,
                                       Interaction &interaction, const std::string &id, float density,
                                       PopupScroll &pass) {
	const ScrollSpec &scroll = *spec.scrollbar;
	Rml::Element *popup = Element(spec.popupPart);
	Rml::Element *viewport = Element(spec.viewportPart);
	Rml::Element *track = Element(scroll.trackPart);
	Rml::Element *thumb = Element(scroll.thumbPart);
	if (popup == nullptr || viewport == nullptr || track == nullptr || thumb == nullptr) {
		return false;
	}
	const float trackFrame = TrackFrameY(*track);
	const float thumbFrame = TrackFrameY(*thumb);
	const float trackWidth = track->GetBox().GetSize(Rml::BoxArea::Border).x;

	// From the popup's border box to its content width, with the track flush against the right
	// end. For a popup 200 wide with borders of 1 and paddings of 4 on each side, inner is 190; a
	// track 10 wide starts at 180, and at density 1 a viewport with no offset of its own gets 180
	// - 8 = 172.
	const float inner = std::max(pass.popupWidth - TrackFrameX(*popup, Rml::BoxArea::Border) -
	                                 TrackFrameX(*popup, Rml::BoxArea::Padding),
	                             0.0f);
	const float trackX = inner - trackWidth;
	const Rml::Vector2f popupContent = popup->GetAbsoluteOffset(Rml::BoxArea::Content);
	// 8 dp keep the rows off the track.
	const float viewportWidth =
	    std::max(trackX - 8.0f * density - (viewport->GetAbsoluteOffset(Rml::BoxArea::Border).x - popupContent.x), 0.0f);
	pass.changed |= Property(spec.viewportPart, "width", Pixels(CssExtent(viewport, viewportWidth, false)));

	// Inline left and top count from the offset parent's padding box and place the margin edge.
	// Each position is therefore worked out on screen first, then reduced by that origin and by
	// the element's own margin.
	const Rml::Vector2f trackOrigin = TrackOffsetOrigin(*track);
	const Rml::Box &trackBox = track->GetBox();
	pass.changed |= Property(scroll.trackPart, "left",
	                         Pixels(popupContent.x - trackOrigin.x + trackX -
	                                trackBox.GetEdge(Rml::BoxArea::Margin, Rml::BoxEdge::Left)));
	// The track starts at the viewport's padding edge and is as tall as the viewport without its
	// borders, so it lines up with the rows and not with the frame around them.
	pass.changed |= Property(scroll.trackPart, "top",
	                         Pixels(viewport->GetAbsoluteOffset(Rml::BoxArea::Padding).y - trackOrigin.y -
	                                trackBox.GetEdge(Rml::BoxArea::Margin, Rml::BoxEdge::Top)));
	pass.changed |= Property(scroll.trackPart, "height", Pixels(CssExtent(track, pass.viewportHeight, true)));

	const float trackLength = std::max(pass.viewportHeight - trackFrame, 0.0f);
	ScrollMetrics metrics;
	metrics.viewport = pass.viewportHeight;
	metrics.content = pass.contentHeight;
	metrics.offset = pass.start;
	metrics.track = trackLength;
	// The thumb's border box cannot be smaller than its own padding and border, so the authored
	// minimum is raised to that frame if it is lower.
	metrics.minimumThumb = std::max(static_cast<double>(thumbFrame), scroll.minimumThumb * density);
	const double linePixels = scroll.lineStep * density;
	// Without room for the viewport inside its borders, for the thumb's frame inside the track, or
	// for the track's own width, the bar is hidden.
	const bool show = viewportWidth > TrackFrameX(*viewport, Rml::BoxArea::Border) && trackLength >= thumbFrame &&
	                  trackWidth > 0.0f;
	ScrollGeometry geometry;
	if (!MeasureScroll(metrics, geometry)) {
		return false;
	}
	const bool visible = show && geometry.usable;
	// Set before Fingerprint runs below, which expects the track and thumb to be visible or not
	// according to this flag.
	entry.scrollHidden = !visible;
	pass.changed |= Property(scroll.trackPart, "visibility", visible ? "visible" : "hidden");

	const float thumbOrigin = TrackOffsetOrigin(*thumb).y;
	// geometry.position counts from the top of the track's content box. With that top at 100, the
	// thumb's origin at 90, a position of 30 and no margin, top becomes 40.
	pass.changed |= Property(scroll.thumbPart, "height",
	                         Pixels(CssExtent(thumb, static_cast<float>(geometry.thumb), true)));
	pass.changed |= Property(scroll.thumbPart, "top",
	                         Pixels(track->GetAbsoluteOffset(Rml::BoxArea::Content).y - thumbOrigin +
	                                static_cast<float>(geometry.position) -
	                                thumb->GetBox().GetEdge(Rml::BoxArea::Margin, Rml::BoxEdge::Top)));

	if (entry.scrollToken == LAST_TOKEN) {
		// Every identity is spent: nothing more is published, so scroll input stays refused.
		return true;
	}
	// This is the second step of a full pass, after the one in RenewChoiceScroll: from 6, the
	// withdrawn readback carries 7 and the measured one 8.
	entry.scrollToken++;
	std::vector<float> fingerprint = Fingerprint(entry, spec);
	// Only a pass that changed nothing measured what the interaction will act on.
	const bool available = !pass.changed && show && !fingerprint.empty() &&
	                       (entry.bounds == nullptr || Contained(entry, spec));
	entry.scrollOpening = widget.scroll.popupToken;
	entry.scrollRevision = widget.scroll.scrollRevision;
	entry.scrollMeasured = available;
	entry.scrollFingerprint = std::move(fingerprint);
	ScrollReadback readback;
	readback.geometry = geometry;
	readback.density = density;
	readback.lineStep = linePixels;
	readback.identity = entry.scrollToken;
	readback.available = available;
	// If the interaction turns the readback down, the entry must not claim a measured scroll. The
	// result is still true, because the measuring itself worked and Popup can go on.
	if (!interaction.SetChoiceScrollReadback(id, widget.scroll.popupToken, widget.scroll.scrollRevision, readback,
	                                         widget.scroll.revealToken != 0)) {
		entry.scrollMeasured = false;
	}
	return true;
}

} // namespace velmor::ui
