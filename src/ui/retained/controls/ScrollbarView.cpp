/*
 * Keeps authored scrollbars in step with the viewports they scroll. Initialize looks up the
 * elements; Sync then measures them, restores saved offsets, paints the thumbs and passes the
 * readbacks to Interaction, whose queued commands ApplyCommands carries out. An identity number
 * ties a command to the exact geometry it was made for. Saved offsets are in density-independent
 * units and live ones in pixels, so the density of the last Sync links the two. The elements found
 * by Initialize must stay alive until Reset or the next successful Initialize.
 */
#include "ui/retained/controls/ScrollbarView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include "ui/retained/FloatChars.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/layout/Box.h"
#include "ui/retained/rml/style/ComputedValues.h"
#include "ui/retained/rml/style/Property.h"

namespace velmor::ui {

namespace {

const char *const MISSING_PARTS = "Missing authored scrollbar parts";
const char *const INVALID_DENSITY = "Invalid scrollbar layout density";

// Starts at 1 because Observe reads identity 0 as no measurement yet.
std::atomic<uint64_t> geometryCounter{1};

using Entry = ScrollbarView::Entry;

// The element itself counts as inside; a null element gives false.
bool AtOrInside(const Rml::Element *element, const Rml::Element *ancestor) {
	for (const Rml::Element *at = element; at != nullptr; at = at->GetParentNode()) {
		if (at == ancestor) {
			return true;
		}
	}
	return false;
}

// The padding plus border of the box along the axis, in single precision as layout keeps it.
float Frame(const Rml::Element &element, bool vertical) {
	const Rml::Box &box = element.GetBox();
	const Rml::BoxEdge start = vertical ? Rml::BoxEdge::Top : Rml::BoxEdge::Left;
	const Rml::BoxEdge end = vertical ? Rml::BoxEdge::Bottom : Rml::BoxEdge::Right;
	return box.GetEdge(Rml::BoxArea::Padding, start) + box.GetEdge(Rml::BoxArea::Padding, end) +
	       box.GetEdge(Rml::BoxArea::Border, start) + box.GetEdge(Rml::BoxArea::Border, end);
}

float Along(Rml::Vector2f v, bool vertical) {
	return vertical ? v.y : v.x;
}

float ScrollOffset(const Rml::Element &viewport, bool vertical) {
	return vertical ? viewport.GetScrollTop() : viewport.GetScrollLeft();
}

void SetScrollOffset(Rml::Element &viewport, bool vertical, float offset) {
	if (vertical) {
		viewport.SetScrollTop(offset);
	} else {
		viewport.SetScrollLeft(offset);
	}
}

// Sets the viewport's offset; true when the offset read back moved.
bool Scroll(Rml::Element &viewport, bool vertical, double offset) {
	const float before = ScrollOffset(viewport, vertical);
	SetScrollOffset(viewport, vertical, static_cast<float>(offset));
	// Comparing what is read back, not what was asked for, means a request clamped to the current
	// offset reports no movement.
	return ScrollOffset(viewport, vertical) != before;
}

bool SameQuad(const std::array<Rml::Vector2f, 4> &a, const std::array<Rml::Vector2f, 4> &b) {
	for (size_t i = 0; i < a.size(); i++) {
		if (a[i].x != b[i].x || a[i].y != b[i].y) {
			return false;
		}
	}
	return true;
}

// Measures the entry at density d. The token survives only an exactly equal measurement, so a
// command made against any other geometry is never carried out.
void Observe(Entry &entry, double d) {
	const bool vertical = entry.spec.vertical;
	const Rml::Element &viewport = *entry.viewport;
	const float thumbFrame = Frame(*entry.thumb, vertical);
	ScrollMetrics metrics;
	metrics.viewport = vertical ? viewport.GetClientHeight() : viewport.GetClientWidth();
	metrics.content = vertical ? viewport.GetScrollHeight() : viewport.GetScrollWidth();
	metrics.offset = ScrollOffset(viewport, vertical);
	metrics.track = Along(entry.track->GetBox().GetSize(Rml::BoxArea::Content), vertical);
	// The thumb cannot be smaller than its own padding and border. An authored minimum of 16 at
	// density 2 asks for 32 pixels, and a frame of 6 leaves that unchanged.
	metrics.minimumThumb = std::max(static_cast<double>(thumbFrame), entry.spec.minimumThumb * d);
	const double linePixels = entry.spec.lineStep * d;

	ScrollGeometry geometry;
	// On failure geometry keeps its zeros, and the entry is recorded as unavailable below.
	const bool measured = MeasureScroll(metrics, geometry);
	const Rml::Style::ComputedValues &computed = viewport.GetComputedValues();
	const Rml::Style::Overflow overflow = vertical ? computed.overflow_y : computed.overflow_x;
	std::array<Rml::Vector2f, 4> quad{};
	bool available = measured && std::isfinite(thumbFrame) && thumbFrame >= 0.0f && thumbFrame <= metrics.track &&
	                 entry.scrollbar->IsVisible(true) && viewport.IsVisible(true) && entry.track->IsVisible(true) &&
	                 entry.thumb->IsVisible(true) &&
	                 (overflow == Rml::Style::Overflow::Auto || overflow == Rml::Style::Overflow::Scroll) &&
	                 computed.pointer_events == Rml::Style::PointerEvents::Auto;
	if (available) {
		available = entry.track->GetBorderBoxQuad(quad);
	}
	if (!available) {
		// Clears whatever a failed call may have written, so that two unavailable measurements can
		// compare equal.
		quad = {};
	}

	const ScrollReadback &old = entry.readback;
	// old refers to the readback that is overwritten next, so this comparison has to come first.
	// Even a changed density or a moved track quad makes a new identity.
	const bool same = old.identity != 0 && old.available == available && old.density == d &&
	                  old.lineStep == linePixels && old.geometry == geometry && SameQuad(entry.trackQuad, quad);
	entry.readback.geometry = geometry;
	entry.readback.density = d;
	entry.readback.lineStep = linePixels;
	entry.readback.available = available;
	if (!same) {
		entry.readback.identity = NextGeometry();
	}
	entry.trackQuad = quad;
}

// Sets one style property of the thumb unless it already holds what was set last.
bool Property(Entry &entry, const std::string &name, const std::string &value) {
	auto &[lastValue, lastText] = entry.propertyCache[name];
	const Rml::Property *local = entry.thumb->GetLocalProperty(name);
	// The element's own text is checked as well as the cached value, so a property changed or
	// removed elsewhere is set again. lastText holds the text as the element prints it, which may
	// differ from the value passed in.
	if (value == lastValue && local != nullptr && local->ToString() == lastText) {
		return false;
	}
	// A refused value leaves the cache alone, so the next Paint tries again.
	if (!entry.thumb->SetProperty(name, value)) {
		return false;
	}
	lastValue = value;
	local = entry.thumb->GetLocalProperty(name);
	lastText = local != nullptr ? local->ToString() : std::string();
	return true;
}

// Sizes and places the thumb from the geometry; true when a property changed.
bool Paint(Entry &entry) {
	const bool vertical = entry.spec.vertical;
	Rml::Element &thumb = *entry.thumb;
	const Rml::Element *parent = thumb.GetOffsetParent();
	const float origin = parent != nullptr ? Along(parent->GetAbsoluteOffset(Rml::BoxArea::Padding), vertical) : 0.0f;
	// The top and left properties count from the offset parent's padding box, so its absolute
	// position is taken off the track's.
	const float base = Along(entry.track->GetAbsoluteOffset(Rml::BoxArea::Content), vertical) - origin;
	const float margin = thumb.GetBox().GetEdge(Rml::BoxArea::Margin, vertical ? Rml::BoxEdge::Top : Rml::BoxEdge::Left);
	float length = std::max(static_cast<float>(entry.readback.geometry.thumb), 0.0f);
	// With content-box sizing the property excludes padding and border: a thumb of 40 with a frame
	// of 6 is set to 34.
	if (thumb.GetComputedValues().box_sizing == Rml::Style::BoxSizing::ContentBox) {
		length = std::max(length - Frame(thumb, vertical), 0.0f);
	}
	// The margin is subtracted because the property places the margin edge, while position is
	// meant for the visible box.
	const double offset = static_cast<double>(base) - margin + entry.readback.geometry.position;
	bool changed = Property(entry, vertical ? "height" : "width", Pixels(length));
	// The call stands left of || so that it runs even when the length has already changed.
	changed = Property(entry, vertical ? "top" : "left", Pixels(offset)) || changed;
	return changed;
}

// The innermost open modal, empty with none.
std::string Scope(const Interaction &interaction) {
	return interaction.modalStack.empty() ? std::string() : interaction.modalStack.back().modal;
}

} // namespace

// Hands out increasing numbers and returns 0 once they run out, instead of wrapping round to
// numbers already used. A failed exchange reloads current, so the loop retries with the newer
// value. Relaxed order is enough, as only the counter's own value matters.
uint64_t NextGeometry() {
	uint64_t current = geometryCounter.load(std::memory_order_relaxed);
	while (current != std::numeric_limits<uint64_t>::max()) {
		if (geometryCounter.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
			return current;
		}
	}
	return 0;
}

void SetGeometryCounterForTest(uint64_t next) {
	geometryCounter.store(next);
}

std::string Pixels(double value) {
	char text[64];
	const std::to_chars_result written =
	    float_chars_detail::Shortest(text, text + sizeof(text), value, float_chars_detail::Style::Plain);
	// A value that is not finite or cannot be written into the buffer becomes zero, so the style
	// property still receives a well-formed length.
	if (!std::isfinite(value) || written.ec != std::errc()) {
		return "0px";
	}
	return std::string(text, written.ptr) + "px";
}

ScrollbarView::ScrollbarView() : impl(std::make_unique<Impl>()) {}

ScrollbarView::~ScrollbarView() = default;

void ScrollbarView::Reset() {
	impl = std::make_unique<Impl>();
}

bool ScrollbarView::Initialize(const DocumentModel &model, Rml::ElementDocument &document, std::string &error) {
	// Everything is collected here and swapped in at the end, so a missing part leaves the
	// previous entries in use.
	auto next = std::make_unique<Impl>();
	std::vector<const Node *> stack{&model.root};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		// Children are pushed in reverse so that they come off the stack in document order.
		for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
			stack.push_back(&*child);
		}
		if (!node->control.has_value() || node->control->role != ControlRole::Scrollbar) {
			continue;
		}
		const auto *spec = std::get_if<ScrollSpec>(&node->control->spec);
		if (spec == nullptr) {
			continue;
		}
		Entry entry;
		entry.spec = *spec;
		entry.scrollbar = document.GetElementById(node->id);
		entry.viewport = document.GetElementById(spec->viewport);
		entry.track = document.GetElementById(spec->trackPart);
		entry.thumb = document.GetElementById(spec->thumbPart);
		if (entry.scrollbar == nullptr || entry.viewport == nullptr || entry.track == nullptr ||
		    entry.thumb == nullptr) {
			error = MISSING_PARTS;
			return false;
		}
		next->entries.emplace(node->id, std::move(entry));
	}
	impl = std::move(next);
	error.clear();
	return true;
}

bool ScrollbarView::HasScrollbars() const {
	return !impl->entries.empty();
}

// Matches the viewport element itself, not its descendants; Affects is the wider test.
bool ScrollbarView::OwnsAxis(const Rml::Element *element, bool vertical) const {
	if (element == nullptr) {
		return false;
	}
	for (const auto &[id, entry] : impl->entries) {
		if (entry.viewport == element && entry.spec.vertical == vertical) {
			return true;
		}
	}
	return false;
}

bool ScrollbarView::Affects(const Rml::Element *element) const {
	if (element == nullptr) {
		// Null stands for an unknown element, so the answer is yes whenever there are scrollbars.
		return !impl->entries.empty();
	}
	for (const auto &[id, entry] : impl->entries) {
		for (const Rml::Element *part : {entry.scrollbar, entry.viewport}) {
			// Both directions matter: a change inside a viewport can alter its content's extent,
			// and a change in an ancestor can resize the viewport.
			if (AtOrInside(element, part) || AtOrInside(part, element)) {
				return true;
			}
		}
	}
	return false;
}

// Must run before the Sync that brings the new density, because it divides by the old one. An
// offset of 150 pixels at density 1.5 is saved as 100, and Sync at density 2 restores it as 200
// pixels.
void ScrollbarView::PreserveDensity(double newDensity) {
	if (!std::isfinite(newDensity) || newDensity <= 0.0 || impl->density <= 0.0 || impl->density == newDensity) {
		return;
	}
	for (auto &[id, entry] : impl->entries) {
		// An offset still waiting to be restored is kept, so several density changes in a row do
		// not replace the first saved value.
		if (!entry.preservedOffset.has_value()) {
			entry.preservedOffset = ScrollOffset(*entry.viewport, entry.spec.vertical) / impl->density;
		}
	}
}

// Returns whether something scrolled or was repainted. Failure returns false too, so callers tell
// the two apart by error; when SetScrollReadbacks fails, thumbs may already have moved.
bool ScrollbarView::Sync(Interaction &interaction, double density, bool restore, std::string &error,
                         bool deferRefresh) {
	error.clear();
	if (!std::isfinite(density) || density <= 0.0) {
		error = INVALID_DENSITY;
		return false;
	}
	impl->density = density;
	bool changed = false;
	std::map<std::string, ScrollReadback> readbacks;
	for (auto &[id, entry] : impl->entries) {
		Observe(entry, density);
		const std::optional<double> pending = interaction.PendingScrollOffset(id);
		// An offset pending in Interaction outranks the one saved by PreserveDensity.
		const std::optional<double> target = pending.has_value() ? pending : entry.preservedOffset;
		// While the viewport is hidden or has no extent, the target is kept for a later Sync.
		if (restore && target.has_value() && entry.viewport->IsVisible(true) && entry.readback.geometry.viewport > 0.0) {
			const double pixels = std::min(std::max(*target * density, 0.0), entry.readback.geometry.range);
			changed = Scroll(*entry.viewport, entry.spec.vertical, pixels) || changed;
			if (pending.has_value()) {
				// Acknowledged with the requested value, even if it was clamped to a shorter
				// range.
				interaction.AcknowledgeScrollRestore(id, *pending);
			}
			entry.preservedOffset.reset();
			// The scroll has moved the offset, so a second measurement is needed before Paint and
			// the readback use it.
			Observe(entry, density);
		}
		changed = Paint(entry) || changed;
		readbacks.emplace(id, entry.readback);
	}
	if (!interaction.SetScrollReadbacks(readbacks, error, deferRefresh)) {
		return false;
	}
	return changed;
}

// Moves viewports only; the thumbs and Interaction's readbacks catch up at the next Sync.
bool ScrollbarView::ApplyCommands(Interaction &interaction) {
	bool moved = false;
	for (const ScrollCommand &command : interaction.TakeScrollCommands()) {
		const auto found = impl->entries.find(command.control);
		if (found == impl->entries.end() || impl->density <= 0.0) {
			continue;
		}
		Entry &entry = found->second;
		// Measuring again first gives any changed geometry a new identity. If two commands carry
		// the same identity and the first one moves the viewport, the second no longer matches and
		// is dropped.
		Observe(entry, impl->density);
		if (command.identity != entry.readback.identity || !interaction.CanDispatchScrollCommand(command) ||
		    interaction.modalsBroken || !interaction.Within(entry.spec.viewport, Scope(interaction)) ||
		    !entry.readback.available) {
			continue;
		}
		double offset = 0.0;
		const bool ok = command.drag ? ScrollDragOffset(entry.readback.geometry, command.position, command.anchor, offset)
		                             : ScrollStepOffset(entry.readback.geometry, command.step,
		                                                entry.readback.lineStep, offset);
		if (ok) {
			moved = Scroll(*entry.viewport, entry.spec.vertical, offset) || moved;
		}
	}
	return moved;
}

ScrollPointerPart ScrollbarView::PointerPart(Rml::Element *element, float x, float y,
                                             const Interaction &interaction) const {
	const std::string &captured = interaction.dragControl;
	const Entry *match = nullptr;
	const std::string *matchId = nullptr;
	for (const auto &[id, entry] : impl->entries) {
		// During a drag the captured control is the answer wherever the pointer is, even off the
		// track. Otherwise the pointer must be on the track of an eligible control in a valid
		// layout.
		const bool matches = !captured.empty() ? id == captured
		                                       : !interaction.layoutInvalid && interaction.Eligible(id) &&
		                                             AtOrInside(element, entry.track);
		if (matches) {
			match = &entry;
			matchId = &id;
			break;
		}
	}
	ScrollPointerPart part;
	if (match == nullptr) {
		return part;
	}
	part.id = *matchId;
	part.onThumb = element != nullptr && AtOrInside(element, match->thumb);
	const bool vertical = match->spec.vertical;
	const double length = match->readback.geometry.track;
	Rml::Vector2f point(x, y);
	// Project rewrites point into the track's own space, so the fraction below also holds for a
	// transformed track.
	if (match->readback.available && length > 0.0 && std::isfinite(x) && std::isfinite(y) &&
	    match->track->Project(point)) {
		const double start = Along(match->track->GetAbsoluteOffset(Rml::BoxArea::Content), vertical);
		// With the track starting at 100 and 200 long, a point at 150 gives 0.25. A drag past
		// either end gives a value below 0 or above 1; it is not clamped here.
		const double fraction = (static_cast<double>(Along(point, vertical)) - start) / length;
		if (std::isfinite(fraction)) {
			part.trackPosition = fraction;
			return part;
		}
	}
	// The id and onThumb remain set, so the caller can tell a hit without a position from no hit
	// at all.
	part.unmeasured = true;
	return part;
}

// Walks outwards from the element, so the innermost scrollable level wins. Controls that are
// ineligible or outside the open modal are passed over, and an empty result means there is no
// target.
std::string ScrollbarView::WheelTarget(Rml::Element *element, const Interaction &interaction) const {
	if (interaction.layoutInvalid || interaction.modalsBroken) {
		return {};
	}
	const std::string scope = Scope(interaction);
	for (const Rml::Element *at = element; at != nullptr; at = at->GetParentNode()) {
		std::string horizontal;
		for (const auto &[id, entry] : impl->entries) {
			if (!interaction.Eligible(id) || !interaction.Within(entry.spec.viewport, scope)) {
				continue;
			}
			// The pointer on a scrollbar picks that bar whatever its axis; on a viewport, the
			// vertical bar wins at once.
			if (entry.scrollbar == at || (entry.viewport == at && entry.spec.vertical)) {
				return id;
			}
			if (entry.viewport == at) {
				// A horizontal bar is only remembered, since a vertical one for the same viewport
				// may still follow in the map.
				horizontal = id;
			}
		}
		if (!horizontal.empty()) {
			return horizontal;
		}
	}
	return {};
}

std::map<std::string, double> ScrollbarView::CaptureOffsets(const Interaction &interaction) const {
	std::map<std::string, double> offsets;
	for (const auto &[id, entry] : impl->entries) {
		// The same precedence as in Sync: an offset not yet restored is the one meant, and the
		// live offset may not show it. The live value is divided by the density to match the units
		// of the other two, and is 0 while no density is known.
		if (const std::optional<double> pending = interaction.PendingScrollOffset(id)) {
			offsets[id] = *pending;
		} else if (entry.preservedOffset.has_value()) {
			offsets[id] = *entry.preservedOffset;
		} else {
			offsets[id] = impl->density > 0.0
			                  ? ScrollOffset(*entry.viewport, entry.spec.vertical) / impl->density
			                  : 0.0;
		}
	}
	return offsets;
}

} // namespace velmor::ui
