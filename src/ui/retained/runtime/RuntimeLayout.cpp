// A view's layout: the viewport and clock it is laid out at, the core update that runs only when
// something changed, and the settle passes that let focus and the control views agree.

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace detail {


namespace {

// An unordered comparison (a NaN) counts as different.
bool SameFloat(float a, float b) {
	// The final equality is what rejects a NaN: both ordered tests are false for it, so the
	// negations alone would report a match.
	return !(a < b) && !(a > b) && a == b;
}

// A NaN in either ratio or in any inset makes the viewport count as changed on every layout, which
// forces a core update each time.
bool ViewportChanged(const Viewport &stored, const Viewport &next) {
	return next.width != stored.width || next.height != stored.height ||
	       !SameFloat(next.TextRatio(), stored.TextRatio()) || !SameFloat(next.DpRatio(), stored.DpRatio()) ||
	       !SameFloat(next.safeLeft, stored.safeLeft) || !SameFloat(next.safeTop, stored.safeTop) ||
	       !SameFloat(next.safeRight, stored.safeRight) || !SameFloat(next.safeBottom, stored.safeBottom);
}

// The view is idle while nothing in it can react: no control, no modal, no scroll bar, no pointer.
bool LayoutIdle(const Runtime::Impl &view) {
	// A view without a document is not idle: Layout updates it on every call, and the settle
	// passes then follow.
	if (view.document == nullptr) {
		return false;
	}
	return view.loadLists.controlIds.empty() && view.interaction.modals.empty() &&
	       !view.scrollbars.HasScrollbars() && view.pointerPresent == 0;
}

// The focused control's number edit is open: its caret blinks, so every layout updates.
bool NumberEditOpen(const Runtime::Impl &view) {
	if (view.interaction.focused.empty()) {
		return false;
	}
	const std::optional<WidgetHostView> widget = view.interaction.HostWidget(view.interaction.focused);
	return widget.has_value() && widget->number.has_value() && widget->numberOpen;
}

// True when either Paint call returned true; the settle loop takes that as a reason for another
// core update and another pass.
struct ControlPaint {
	bool painted = false;
};

ControlPaint PaintControlViews(Runtime::Impl &view, const Viewport &viewport) {
	const std::map<std::string, ControlReadback> &readbacks = view.state.readbacks.Read();
	// A node's presented opacity as motion and presentation writes leave it; 1 when it has none.
	const auto opacity = [&view](const std::string &id) {
		const std::optional<Value> value = Runtime::Impl::Property(view.state, view.motion, PropertyKey(id, "opacity"));
		return value.has_value() && value->kind == ValueType::Number ? static_cast<float>(value->components[0]) : 1.0f;
	};
	const float ratio = viewport.DpRatio();
	// Both results go into locals before they are combined, so a true from the value controls
	// cannot short-circuit the number controls' Paint.
	const bool values = view.valueControls.Paint(view.interaction, readbacks, static_cast<float>(viewport.width),
	                                             static_cast<float>(viewport.height), ratio, opacity,
	                                             view.state.revision);
	const bool numbers = view.numberControls.Paint(view.interaction, ratio, view.now, view.motion.reducedMotion);
	return {values || numbers};
}

} // namespace

} // namespace detail

// Returns true only when the layout ran to its end, which is also the only place here that sets
// laidOut. A refused mutation, a missing context or root, an empty viewport and a refused
// interaction update all return false.
bool Runtime::Layout(const Viewport &viewport, double time) {
	if (!Mutate(false)) {
		return false;
	}
	Impl &view = *impl;
	// 1. Nothing to lay out.
	if (view.context == nullptr || view.root == nullptr) {
		return false;
	}
	// 2. An empty view keeps no hit areas and still plays its feedback.
	if (viewport.width <= 0 || viewport.height <= 0) {
		// Only the size is copied. It is enough to make the next non-empty viewport differ from
		// the stored one, so that layout counts as changed and updates the core.
		view.viewport.width = viewport.width;
		view.viewport.height = viewport.height;
		view.interaction.InvalidateLayout();
		view.interaction.Cancel();
		view.Feedback(time);
		return false;
	}
	// 3-6.
	const bool changed = detail::ViewportChanged(view.viewport, viewport);
	// Like the comparison above, this needs the old viewport and must come before the assignment
	// below overwrites it.
	const bool textRatioChanged = !detail::SameFloat(view.viewport.TextRatio(), viewport.TextRatio());
	view.scrollbars.PreserveDensity(viewport.DpRatio());
	view.viewport = viewport;
	view.valueControls.SetSafeArea(viewport.safeLeft, viewport.safeTop, viewport.safeRight, viewport.safeBottom);
	// 7. A moved or rescaled view keeps hit-testing right.
	if (view.pointerPresent != 0) {
		viewport.WindowToDocument(view.pointerWindow[0], view.pointerWindow[1], view.pointer[0], view.pointer[1]);
	}
	// 8. The clock never runs backwards.
	if (std::fabs(time) <= std::numeric_limits<double>::max() && time > view.now) {
		// A NaN or infinite time fails the first test and an equal or earlier one the second; the
		// clock then keeps its value.
		view.now = time;
	}
	// 9.
	detail::ServicesBinding binding(*view.services, view);
	RuntimeStatistics &statistics = view.Statistics();
	const bool timing = statistics.collectTimings != 0;
	using Clock = std::chrono::steady_clock;

	// 10-14.
	if (view.document != nullptr) {
		// These read the clock just moved, so a long press can fire for a finger held still with
		// no move arriving. LongPress and AdvanceFling may set layoutInvalid, and running them
		// ahead of the update test below lays out their effect in this same call.
		detail::LongPress(view);
		detail::AdvanceFling(view);
		detail::AdvanceRim(view);
	}
	const Clock::time_point sourcesStart = timing ? Clock::now() : Clock::time_point();
	detail::ReadStateSources(view);
	const Clock::time_point motionStart = timing ? Clock::now() : Clock::time_point();
	view.motion.Advance(view.now);
	std::string focusRequest;
	if (detail::RunCompletions(view, view.state, view.motion, view.now, view.completionWrites, &focusRequest)) {
		detail::ApplyControlBindings(view);
	}
	// An empty result must not erase a focus request that is still waiting from earlier.
	if (!focusRequest.empty()) {
		view.focusRequest = focusRequest;
	}
	const Clock::time_point applyStart = timing ? Clock::now() : Clock::time_point();
	view.ApplyMotion(nullptr);
	const Clock::time_point layoutStart = timing ? Clock::now() : Clock::time_point();
	// 15.
	if (timing) {
		// The spans overlap: animationMs covers the other three together, so steps of 1, 2 and 3
		// ms add 6 ms to it.
		statistics.stateSourceMs += detail::ElapsedMilliseconds(sourcesStart, motionStart);
		statistics.motionMs += detail::ElapsedMilliseconds(motionStart, applyStart);
		statistics.applyMs += detail::ElapsedMilliseconds(applyStart, layoutStart);
		statistics.animationMs += detail::ElapsedMilliseconds(sourcesStart, layoutStart);
	}

	// 16.
	Rml::Context &context = *view.context;
	context.SetDimensions(Rml::Vector2i(viewport.width, viewport.height));
	context.SetDensityIndependentPixelRatio(viewport.DpRatio());

	// 17. The core is updated only when something changed.
	bool updated = false;
	bool mainUpdate = false;
	const auto update = [&](bool skipHidden) {
		context.Update(skipHidden);
		statistics.layoutUpdates++;
		view.paintInvalid = 1;
		updated = true;
	};
	const auto scheduleNext = [&] {
		// Turns the core's relative delay into a time on the view's clock. At now 10, a delay of
		// 0.25 gives 10.25 and a negative one gives 10; a non-finite delay means that no update
		// falls due by time alone.
		const double delay = context.GetNextUpdateDelay();
		view.nextUpdate = std::isfinite(delay) ? view.now + (delay > 0.0 ? delay : 0.0)
		                                       : std::numeric_limits<double>::infinity();
	};
	if (view.document == nullptr || detail::NumberEditOpen(view) || view.interaction.pointerHeld) {
		update(false);
		mainUpdate = true;
	} else if (changed || view.now >= view.nextUpdate || view.layoutInvalid != 0) {
		update(true);
		mainUpdate = true;
	} else if (view.state.revision != view.seenRevision) {
		// When only the state moved on, the control views are painted first, and the core is
		// updated only if that painting changed something. With no visible value control the
		// update is skipped altogether.
		view.seenRevision = view.state.revision;
		bool visible = false;
		for (Rml::Element *element : view.loadLists.valueControls) {
			if (element->IsVisible(true)) {
				visible = true;
				break;
			}
		}
		if (visible && detail::PaintControlViews(view, viewport).painted) {
			update(true);
			scheduleNext();
		}
	}
	if (mainUpdate) {
		view.layoutInvalid = 0;
		scheduleNext();
	}
	// The full updates above have taken in the current state as well, so the revision is recorded
	// for every branch; otherwise the next layout would treat the same change as new.
	view.seenRevision = view.state.revision;

	// 18. Settle passes: focus and the control views until nothing changes, at most four times.
	const bool idle = detail::LayoutIdle(view);
	bool settle = false;
	if (!idle) {
		// Settling can be due without a core update: a request may be pending, or input may have
		// moved the focus since it was last remembered.
		settle = updated || view.interactionRequest != 0 || view.focusRevealRequest != 0 ||
		         view.controlPaintRequest != 0 || !view.focusRequest.empty() ||
		         view.interaction.focused != view.rememberedFocus;
	}
	if (settle) {
		Rml::Element &root = *context.GetRootElement();
		// The loop ends at the first pass that paints nothing, has no paint request, moves no
		// focus and reveals nothing. The cap stops focus and control views that keep changing each
		// other from holding the layout forever.
		for (int pass = 0; pass < 4; pass++) {
			root.UpdateGeometryForProjection();
			const std::string before = view.interaction.focused;
			if (!view.UpdateInteraction(-1.0, true, false)) {
				return false;
			}
			const bool focusChanged = view.interaction.focused != before;
			// The flag is never set when the text ratio changed. Otherwise a resize with the focus
			// unmoved sets it, while a focus move sets it only if a reveal was requested.
			const bool keepAxes = !textRatioChanged &&
			                      (view.focusRevealRequest != 0 || (!focusChanged && changed));
			bool revealed = false;
			bool reveal = focusChanged || (pass == 0 && (changed || view.focusRevealRequest != 0));
			// Catches a focused control that was visible and has shifted although neither the
			// viewport nor the focus changed. Touch, fling and wheel scrolling zero
			// rememberedFocusVisible, so this does not pull the view back after the user scrolled
			// away.
			if (!reveal && !changed && view.focusRevealRequest == 0 &&
			    view.interaction.focused == view.rememberedFocus && view.rememberedFocusVisible != 0 &&
			    detail::FocusLayout(view) != view.rememberedFocusLayout) {
				reveal = true;
			}
			if (reveal) {
				revealed = detail::RevealFocus(view, keepAxes);
			}
			if (focusChanged) {
				view.ApplyMotion(nullptr);
			}
			const detail::ControlPaint painted = detail::PaintControlViews(view, viewport);
			if (!painted.painted && view.controlPaintRequest == 0 && !focusChanged && !revealed) {
				break;
			}
			view.controlPaintRequest = 0;
			view.paintInvalid = 1;
			context.Update(false);
			updated = true;
		}
	}

	// 19.
	view.focusRevealRequest = 0;
	bool detailChanged = false;
	// A new subject is laid out before its card is placed, so placement works on the new content;
	// a placement that changes something then costs a second update.
	if (detail::UpdateDetailSubject(view)) {
		context.Update(false);
		detailChanged = true;
		if (detail::PlaceDetailCard(view)) {
			context.Update(false);
		}
	} else if (detail::PlaceDetailCard(view)) {
		context.Update(false);
		detailChanged = true;
	}
	if (detailChanged) {
		view.layoutInvalid = 0;
		view.paintInvalid = 1;
		updated = true;
	}
	if (updated) {
		// The geometry is brought up to date first, because the focus layout remembered here is
		// what the next call compares against; a stale one would look like a shift and trigger a
		// reveal.
		context.GetRootElement()->UpdateGeometryForProjection();
		detail::RememberFocusLayout(view);
	} else if (settle) {
		detail::RememberFocusLayout(view);
	}
	// 20.
	if (timing) {
		statistics.layoutMs += detail::ElapsedMilliseconds(layoutStart, Clock::now());
	}
	view.laidOut = 1;
	return true;
}

} // namespace velmor::ui
