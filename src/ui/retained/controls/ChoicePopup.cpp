// A choice's popup laid out in screen space. Initialize lifted it to the end of the document, so it
// gets back the typography and opacity its authored place gave it, and each pass measures its rows,
// opens it on the free side of its control inside the safe area (or inside its placement bounds),
// scrolls the highlighted row into view and tells the interaction whether the placement is one it
// may take input against.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/controls/PopupGeometry.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/interaction/CssExtent.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/layout/Box.h"
#include "ui/retained/rml/style/ComputedValues.h"
#include "ui/retained/rml/style/Property.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"

namespace velmor::ui {

namespace {

// A label longer than this is not measured: no popup row holds that much text.
constexpr size_t LABEL_BYTES = 65536;

float PopupEdge(const Rml::Element &element, Rml::BoxArea area, Rml::BoxEdge edge) {
	return element.GetBox().GetEdge(area, edge);
}

float PopupFrameY(const Rml::Element &element, Rml::BoxArea area) {
	return PopupEdge(element, area, Rml::BoxEdge::Top) + PopupEdge(element, area, Rml::BoxEdge::Bottom);
}

float PopupFrameX(const Rml::Element &element, Rml::BoxArea area) {
	return PopupEdge(element, area, Rml::BoxEdge::Left) + PopupEdge(element, area, Rml::BoxEdge::Right);
}

bool PopupFinite(double value) {
	return std::isfinite(value);
}

// The text as layout shows it: transformed, blanks collapsed where they collapse, preserved
// newlines kept as '\n'.
std::string LabelShownText(const Rml::ElementText &node) {
	const Rml::Style::ComputedValues &c = node.GetComputedValues();
	std::string text = node.GetText();
	if (c.text_transform == Rml::Style::TextTransform::Uppercase) {
		text = Rml::StringUtilities::ToUpper(text);
	} else if (c.text_transform == Rml::Style::TextTransform::Lowercase) {
		text = Rml::StringUtilities::ToLower(text);
	}
	const Rml::Style::WhiteSpace ws = c.white_space;
	const bool collapse =
	    ws == Rml::Style::WhiteSpace::Normal || ws == Rml::Style::WhiteSpace::Nowrap || ws == Rml::Style::WhiteSpace::Preline;
	const bool newlines = ws != Rml::Style::WhiteSpace::Normal && ws != Rml::Style::WhiteSpace::Nowrap;
	std::string out;
	out.reserve(text.size());
	bool blank = false;
	for (const char ch : text) {
		const bool isBlank = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f';
		if (ch == '\n' && newlines) {
			while (collapse && !out.empty() && out.back() == ' ') {
				out.pop_back();
			}
			out.push_back('\n');
			blank = collapse;
			continue;
		}
		if (isBlank && collapse) {
			if (!blank) {
				out.push_back(' ');
			}
			blank = true;
			continue;
		}
		out.push_back(isBlank ? ' ' : ch);
		blank = false;
	}
	return out;
}

// The byte length of the UTF-8 character that starts at text[at]; a stray byte counts alone.
size_t LabelCharacterLength(const std::string &text, size_t at) {
	const unsigned char lead = static_cast<unsigned char>(text[at]);
	size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
	if (at + length > text.size()) {
		return 1;
	}
	for (size_t i = 1; i < length; i++) {
		if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) {
			return 1;
		}
	}
	return length;
}

} // namespace

bool ValueControlView::LabelWidth(const Rml::Element *label, float &width, bool minimum) {
	if (label == nullptr) {
		return false;
	}
	if (label->GetNumChildren(true) == 0 && label->GetInnerRML().empty()) {
		width = 0.0f;
		return true;
	}
	if (label->GetNumChildren(true) != 1 || label->GetChild(0) == nullptr || !label->GetChild(0)->IsText()) {
		return false;
	}
	const auto &node = static_cast<const Rml::ElementText &>(*label->GetChild(0));
	const Rml::FontFaceHandle face = node.GetFontFaceHandle();
	if (face == 0 || node.GetText().size() > LABEL_BYTES) {
		return false;
	}
	Rml::FontEngineInterface *fonts = Rml::GetFontEngineInterface();
	if (fonts == nullptr) {
		return false;
	}
	const Rml::Style::ComputedValues &c = node.GetComputedValues();
	const std::string language;
	Rml::TextShapingContext shaping{language};
	shaping.letter_spacing = std::isfinite(c.letter_spacing) ? c.letter_spacing : 0.0f;
	const bool wraps = c.white_space != Rml::Style::WhiteSpace::Pre && c.white_space != Rml::Style::WhiteSpace::Nowrap;
	// The text node holds its text decoded already: measuring it as stored keeps an "&amp;lt;" label
	// at the width of the "&lt;" it shows.
	const std::string text = LabelShownText(node);
	float widest = 0.0f;
	if (minimum && wraps && c.word_break != Rml::Style::WordBreak::Normal) {
		// Such a label may break between any two characters.
		for (size_t at = 0; at < text.size();) {
			const size_t length = LabelCharacterLength(text, at);
			if (text[at] != ' ' && text[at] != '\n') {
				const float w = static_cast<float>(fonts->GetStringWidth(face, std::string_view(text).substr(at, length), shaping));
				if (!(w >= 0.0f) || !std::isfinite(w)) {
					return false;
				}
				widest = std::max(widest, w);
			}
			at += length;
		}
		width = widest;
		return true;
	}
	// Lines break at preserved newlines, and in minimum mode where the text wraps at every blank.
	const bool collapse = c.white_space == Rml::Style::WhiteSpace::Normal ||
	                      c.white_space == Rml::Style::WhiteSpace::Nowrap ||
	                      c.white_space == Rml::Style::WhiteSpace::Preline;
	size_t start = 0;
	while (start < text.size()) {
		size_t stop = start;
		while (stop < text.size() && text[stop] != '\n' && !(minimum && wraps && text[stop] == ' ')) {
			stop++;
		}
		size_t begin = start;
		size_t end = stop;
		if (collapse) {
			while (begin < end && text[begin] == ' ') {
				begin++;
			}
			while (end > begin && text[end - 1] == ' ') {
				end--;
			}
		}
		if (end > begin) {
			const float w = static_cast<float>(fonts->GetStringWidth(face, std::string_view(text).substr(begin, end - begin), shaping));
			if (!(w >= 0.0f) || !std::isfinite(w)) {
				return false;
			}
			widest = std::max(widest, w);
		}
		start = stop + 1;
	}
	width = widest;
	return true;
}

bool ValueControlView::Inheritance(Entry &entry, const ChoiceSpec &spec) {
	const Rml::Element *parent = entry.popupParent;
	if (parent == nullptr) {
		return false;
	}
	const auto props = impl->properties.find(spec.popupPart);
	const auto authors = [&](const char *name) {
		return props != impl->properties.end() && props->second->count(name) != 0;
	};
	const Rml::Style::ComputedValues &c = parent->GetComputedValues();
	bool changed = false;
	// An empty family names no face and would not parse.
	if (!authors("font-family") && !c.font_family.empty()) {
		changed |= Property(spec.popupPart, "font-family", c.font_family);
	}
	if (!authors("font-size")) {
		changed |= Property(spec.popupPart, "font-size", Pixels(c.font_size));
	}
	if (!authors("line-height")) {
		changed |= Property(spec.popupPart, "line-height", Pixels(parent->GetLineHeight()));
	}
	if (!authors("letter-spacing")) {
		changed |= Property(spec.popupPart, "letter-spacing", Pixels(c.letter_spacing));
	}
	for (const char *name : {"font-weight", "font-style", "color", "text-align", "text-transform", "white-space",
	                         "word-break", "direction"}) {
		if (authors(name)) {
			continue;
		}
		if (const Rml::Property *property = parent->GetProperty(name)) {
			changed |= Property(spec.popupPart, name, property->ToString());
		}
	}
	return changed;
}

bool ValueControlView::PopupWidth(const ChoiceSpec &spec, float width, float density) {
	Rml::Element *popup = Element(spec.popupPart);
	bool changed = Property(spec.popupPart, "width", Pixels(CssExtent(popup, width, false)));
	if (spec.scrollbar.has_value() && popup != nullptr) {
		const Rml::Element *viewport = Element(spec.viewportPart);
		const Rml::Element *track = Element(spec.scrollbar->trackPart);
		if (viewport != nullptr && track != nullptr) {
			// 8 dp keep the rows off the track.
			const float viewportWidth = std::max(
			    width - PopupFrameX(*popup, Rml::BoxArea::Padding) - PopupFrameX(*popup, Rml::BoxArea::Border) -
			        TrackWidth(*track) - 8.0f * density -
			        (viewport->GetAbsoluteOffset(Rml::BoxArea::Border).x - popup->GetAbsoluteOffset(Rml::BoxArea::Content).x),
			    0.0f);
			changed |= Property(spec.viewportPart, "width", Pixels(CssExtent(viewport, viewportWidth, false)));
		}
	}
	return changed;
}

bool ValueControlView::Popup(Entry &entry, const ChoiceSpec &spec, const WidgetViewState &widget,
                             Interaction &interaction, const std::string &id, float density, int width, int height,
                             const std::function<float(const std::string &)> &opacity, bool rowsChanged) {
	const bool open = widget.popupOpen;
	const uint64_t opening = widget.scroll.popupToken;
	const bool scrolled = spec.scrollbar.has_value();
	const bool constrained = entry.bounds != nullptr;

	// Bookkeeping.
	entry.scrollMeasured = false;
	entry.placed = false;
	entry.placedOpening = open ? opening : 0;
	if (constrained) {
		entry.context = Context(entry, width, height, density);
	}
	RenewChoiceScroll(entry, spec, widget, interaction, id);

	Rml::Element *popup = Element(spec.popupPart);
	Rml::Element *viewport = Element(spec.viewportPart);
	Rml::Element *content = Element(spec.contentPart);
	if (popup == nullptr) {
		return false;
	}

	// Styling, on every call: a closed popup keeps what its next opening shows.
	bool changed = Inheritance(entry, spec);
	changed |= Property(spec.popupPart, "position", "absolute");
	changed |= Property(spec.popupPart, "z-index", "1000000");
	if (constrained) {
		changed |= Property(spec.popupPart, "transform", "none");
	}
	changed |= Property(spec.viewportPart, "overflow", "hidden");
	// A core without the property would refuse the write with a warning on every pass; its viewport
	// clips by its overflow alone.
	if (Rml::StyleSheetSpecification::GetProperty("clip") != nullptr) {
		changed |= Property(spec.viewportPart, "clip", "always");
	}

	// The opacity of the places it was lifted from.
	double product = 1.0;
	for (const std::string &ancestor : entry.popupAncestors) {
		const double o = opacity ? static_cast<double>(opacity(ancestor)) : 1.0;
		if (o < 0.0) {
			product *= 0.0;
		} else if (!(o > 1.0)) {
			product *= o;
		}
	}
	changed |= Property(spec.popupPart, "filter", product < 1.0 ? "opacity(" + Number(product, -1) + ")" : "none");

	// changed leaves out the show below: a popup this pass shows and hides again is as it was, and
	// counting that pair would ask for another pass forever while the popup cannot be placed.
	bool shown = false;
	const auto hide = [&] {
		const bool hidden = Display(spec.popupPart, false);
		return changed || (hidden && !shown);
	};
	if (!open || entry.owner == nullptr || !entry.owner->IsVisible(true) || width < 1 || height < 1 ||
	    viewport == nullptr || content == nullptr) {
		return hide();
	}
	shown = Display(spec.popupPart, true);
	const bool unsettled = shown || rowsChanged;

	// The control's border box on screen.
	std::array<Rml::Vector2f, 4> quad;
	if (!entry.owner->GetBorderBoxQuad(quad)) {
		return hide();
	}
	float x0 = quad[0].x, y0 = quad[0].y, x1 = quad[0].x, y1 = quad[0].y;
	for (const Rml::Vector2f &p : quad) {
		x0 = std::min(x0, p.x);
		y0 = std::min(y0, p.y);
		x1 = std::max(x1, p.x);
		y1 = std::max(y1, p.y);
	}
	if (!PopupFinite(x0) || !PopupFinite(y0) || !PopupFinite(x1 - x0) || !PopupFinite(y1 - y0)) {
		return hide();
	}

	// Rows, relative to the top of the content box.
	const size_t n = static_cast<size_t>(std::min<uint64_t>(spec.options.size(), entry.visibleOptions));
	std::vector<float> tops;
	std::vector<float> bottoms;
	tops.reserve(n);
	bottoms.reserve(n);
	float running = 0.0f;
	const float contentTop = content->GetAbsoluteOffset(Rml::BoxArea::Content).y;
	for (size_t i = 0; i < n; i++) {
		const Rml::Element *row = Element(spec.options[i].node);
		if (!scrolled) {
			const float h = row != nullptr ? row->GetBox().GetSize(Rml::BoxArea::Border).y : 0.0f;
			const float extent =
			    h > 0.0f ? std::max(h, 1.0f)
			             : std::max(AuthoredLength(spec.options[i].node, "height", density, 32.0f * density), 1.0f);
			const float rowTop = row != nullptr ? row->GetAbsoluteOffset(Rml::BoxArea::Border).y - contentTop : 0.0f;
			const float top = h > 0.0f && PopupFinite(rowTop) ? std::max(rowTop, running) : running;
			tops.push_back(top);
			running = top + extent;
			bottoms.push_back(running);
			continue;
		}
		// Rows under a transform are measured in the content's own plane.
		std::array<Rml::Vector2f, 4> corners;
		if (row == nullptr || !row->GetBorderBoxQuad(corners)) {
			return changed || shown;
		}
		float least = std::numeric_limits<float>::infinity();
		float most = -std::numeric_limits<float>::infinity();
		for (Rml::Vector2f corner : corners) {
			if (!content->Project(corner)) {
				return changed || shown;
			}
			const float y = corner.y - contentTop;
			if (!PopupFinite(y)) {
				return changed || shown;
			}
			least = std::min(least, y);
			most = std::max(most, y);
		}
		tops.push_back(least);
		bottoms.push_back(most);
		running = std::max(running, most);
	}
	const float contentHeight = running;

	size_t first = 0;
	if (scrolled) {
		if (tops.empty() || !(contentHeight > 0.0f)) {
			return changed || shown;
		}
	} else {
		if (tops.empty()) {
			return hide();
		}
		first = std::min<size_t>(widget.firstRow, tops.size() - 1);
	}
	// The reader keeps visibleRows at 1 or more; a choice built by hand still shows a row.
	const size_t last = std::min<size_t>(first + std::max<uint32_t>(spec.visibleRows, 1), tops.size());

	// The safe area, and the margin kept from its edges.
	const Impl &view = *impl;
	const float left = std::min(view.safeLeft, static_cast<float>(width));
	const float top = std::min(view.safeTop, static_cast<float>(height));
	const float safeWidth = static_cast<float>(width) - left - view.safeRight;
	const float safeHeight = static_cast<float>(height) - top - view.safeBottom;
	const float W = std::max(safeWidth, 0.0f);
	const float H = std::max(safeHeight, 0.0f);
	const float margin = std::min(0.1f * (safeWidth > 0.0f ? std::min(safeWidth, H) : 0.0f), 4.0f * density);

	// The popup's height that is not rows.
	const float viewportTop =
	    viewport->GetAbsoluteOffset(Rml::BoxArea::Border).y - popup->GetAbsoluteOffset(Rml::BoxArea::Content).y;
	float chrome = 0.0f;
	float firstTop = 0.0f;
	if (!scrolled) {
		chrome = std::max(PopupFrameY(*popup, Rml::BoxArea::Border) + PopupFrameY(*viewport, Rml::BoxArea::Border) +
		                      std::max(viewportTop, 0.0f),
		                  0.0f);
		firstTop = tops[first];
	} else {
		if (!PopupFinite(viewportTop) || viewport->GetAbsoluteOffset(Rml::BoxArea::Border).y <
		                                popup->GetAbsoluteOffset(Rml::BoxArea::Padding).y - 0.01f) {
			return hide();
		}
		chrome = std::max(PopupFrameY(*popup, Rml::BoxArea::Padding) + PopupFrameY(*popup, Rml::BoxArea::Border) +
		                      PopupFrameY(*viewport, Rml::BoxArea::Border) + viewportTop,
		                  0.0f);
	}
	const float preferredHeight = bottoms[last - 1] - firstTop + chrome;

	// Free placement: below when the rows fit there, else on the side with more room.
	float x = 0.0f, y = 0.0f, popupWidth = 0.0f, popupHeight = 0.0f, viewportHeight = 0.0f;
	{
		const float bottomLimit = top + H - margin;
		const float below = std::max(bottomLimit - y1, 0.0f);
		const float above = std::max(y0 - margin - top, 0.0f);
		bool opensAbove = false;
		float h = preferredHeight;
		if (preferredHeight <= below) {
			h = preferredHeight;
		} else if (above <= below) {
			h = below;
		} else {
			opensAbove = true;
			h = std::min(above, preferredHeight);
		}
		popupHeight = std::max(h, 0.0f);
		const float maxTop = bottomLimit - popupHeight;
		viewportHeight = std::max(popupHeight - chrome, 0.0f);
		popupWidth = std::max(std::min(std::max(x1 - x0, 1.0f), W - 2.0f * margin), 0.0f);
		x = std::clamp(x0, left + margin, std::max(left + margin, left + W - margin - popupWidth));
		y = std::clamp(opensAbove ? y0 - popupHeight : y1, top + margin, std::max(maxTop, top + margin));
	}

	if (constrained) {
		const auto refuse = [&] {
			interaction.InvalidateChoicePopup(id, opening);
			return hide();
		};
		// What the widest label needs, on one line and at its narrowest.
		float prefRow = 36.0f * density;
		float minRow = 36.0f * density;
		float maxExtent = 0.0f;
		for (size_t i = 0; i < tops.size(); i++) {
			const Rml::Element *row = Element(spec.options[i].node);
			const Rml::Element *label = Element(spec.options[i].labelPart);
			float natural = 0.0f;
			float minimal = 0.0f;
			if (row == nullptr || !LabelWidth(label, natural, false) || !LabelWidth(label, minimal, true)) {
				return unsettled ? true : refuse();
			}
			maxExtent = std::max(maxExtent, std::max(PopupEdge(*row, Rml::BoxArea::Margin, Rml::BoxEdge::Top), 0.0f) +
			                                    std::max(PopupEdge(*row, Rml::BoxArea::Margin, Rml::BoxEdge::Bottom), 0.0f) +
			                                    bottoms[i] - tops[i]);
			const float side =
			    std::max(label->GetAbsoluteOffset(Rml::BoxArea::Content).x - row->GetAbsoluteOffset(Rml::BoxArea::Border).x,
			             0.0f) +
			    std::max(PopupEdge(*label, Rml::BoxArea::Padding, Rml::BoxEdge::Right), 0.0f) +
			    std::max(PopupEdge(*row, Rml::BoxArea::Padding, Rml::BoxEdge::Right), 0.0f) +
			    std::max(PopupEdge(*row, Rml::BoxArea::Margin, Rml::BoxEdge::Left), 0.0f) +
			    std::max(PopupEdge(*row, Rml::BoxArea::Margin, Rml::BoxEdge::Right), 0.0f);
			prefRow = std::max(prefRow, natural + side);
			minRow = std::max(minRow, side + std::min(minimal, natural));
		}
		float frameX = PopupFrameX(*popup, Rml::BoxArea::Padding) + PopupFrameX(*popup, Rml::BoxArea::Border) +
		               PopupFrameX(*viewport, Rml::BoxArea::Border);
		if (scrolled) {
			const Rml::Element *track = Element(spec.scrollbar->trackPart);
			frameX += 8.0f * density + (track != nullptr ? TrackWidth(*track) : 0.0f);
		}
		const float floor = AuthoredLength(spec.popupPart, "min-width", density, 0.0f);
		const float minimumWidth = std::max(minRow + frameX, floor);
		const float preferredWidth = std::max(prefRow + frameX, floor);
		if (!entry.context.has_value()) {
			return refuse();
		}
		PopupRegion region;
		if (!Region(entry, width, height, density, region, true)) {
			return refuse();
		}
		// The width may shrink but not grow back within one opening and context: a width that
		// changes the rows' layout would otherwise swing between two widths pass after pass.
		if (entry.widthOpening != opening || entry.widthContext != entry.context) {
			entry.widthOpening = opening;
			entry.widthContext = entry.context;
			entry.widthCap = std::numeric_limits<float>::infinity();
		}
		const float minimumHeight = maxExtent + chrome;
		const float wantHeight = std::max(minimumHeight, preferredHeight);
		const float wantWidth = std::max(std::min(std::max(preferredWidth, x1 - x0), entry.widthCap), minimumWidth);
		const PopupRect anchor{x0, y0, x1 - x0, y1 - y0};
		PopupPlacement placement;
		bool fallback = false;
		if (!PlacePopup(region, anchor, wantWidth, minimumWidth, wantHeight, minimumHeight, placement)) {
			if (!PlacePopup(region, anchor, wantWidth, minimumWidth, 1.0, 1.0, placement)) {
				return unsettled ? true : refuse();
			}
			fallback = true;
		}
		if (!unsettled) {
			entry.widthCap = std::min(entry.widthCap, static_cast<float>(placement.rect.width));
		}
		const bool widthChanged = PopupWidth(spec, static_cast<float>(placement.rect.width), density);
		if (fallback) {
			return unsettled || widthChanged ? true : refuse();
		}
		x = static_cast<float>(placement.rect.x);
		y = static_cast<float>(placement.rect.y);
		popupWidth = static_cast<float>(placement.rect.width);
		popupHeight = static_cast<float>(placement.rect.height);
		viewportHeight = std::max(popupHeight - chrome, 0.0f);
		changed |= widthChanged;
	}

	if (viewportHeight < 1.0f || popupWidth < 1.0f) {
		return hide();
	}

	// Where the rows start showing.
	float start = scrolled ? density * static_cast<float>(widget.scroll.offset) : tops[first];
	if (!scrolled || widget.scroll.revealToken != 0) {
		for (size_t i = 0; i < tops.size(); i++) {
			if (spec.options[i].id != widget.highlightedOption) {
				continue;
			}
			if (bottoms[i] > start + viewportHeight) {
				start = bottoms[i] - viewportHeight;
			}
			if (start > tops[i]) {
				start = tops[i];
			}
			break;
		}
	}
	// Sub-pixel noise between passes of one opening does not move the rows.
	if (entry.offsetOpening == opening && std::fabs(start - entry.offset) < 0.01f) {
		start = entry.offset;
	}
	if (scrolled) {
		start = std::clamp(start, 0.0f, std::max(contentHeight - viewportHeight, 0.0f));
	}
	entry.offsetOpening = opening;
	entry.offset = start;

	// The geometry, in the document's own coordinates.
	const Rml::Vector2f doc = view.document->GetAbsoluteOffset(Rml::BoxArea::Padding);
	changed |= Property(spec.popupPart, "left", Pixels(x - doc.x - PopupEdge(*popup, Rml::BoxArea::Margin, Rml::BoxEdge::Left)));
	changed |= Property(spec.popupPart, "top", Pixels(y - doc.y - PopupEdge(*popup, Rml::BoxArea::Margin, Rml::BoxEdge::Top)));
	changed |= PopupWidth(spec, popupWidth, density);
	changed |= Property(spec.popupPart, "height", Pixels(CssExtent(popup, popupHeight, true)));
	changed |= Property(spec.viewportPart, "height",
	                    Pixels(CssExtent(viewport, PopupFrameY(*viewport, Rml::BoxArea::Border) + viewportHeight, true)));
	changed |= Property(spec.contentPart, "top", Pixels(-start));

	if (scrolled) {
		PopupScroll pass{popupWidth, viewportHeight, start, contentHeight, changed || shown};
		const bool measured = ChoiceScrollbar(entry, spec, widget, interaction, id, density, pass);
		changed = pass.changed;
		if (!measured) {
			return changed;
		}
	}
	changed |= shown;

	if (constrained) {
		entry.fingerprint = Fingerprint(entry, spec);
		const Rml::Vector2f size = popup->GetBox().GetSize(Rml::BoxArea::Border);
		bool ok = false;
		if (std::fabs(size.x - popupWidth) > 0.01f || std::fabs(size.y - popupHeight) > 0.01f || changed) {
			ok = false;
		} else if (entry.fingerprint.empty()) {
			entry.placed = false;
			interaction.InvalidateChoicePopup(id, opening);
			return hide();
		} else {
			ok = Contained(entry, spec);
		}
		entry.placed = ok;
		if (changed || ok) {
			interaction.SetChoicePopupMeasured(id, opening, ok);
			return changed;
		}
		interaction.InvalidateChoicePopup(id, opening);
		return hide();
	}
	return changed;
}

} // namespace velmor::ui
