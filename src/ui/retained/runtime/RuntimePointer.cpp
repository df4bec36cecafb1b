// The pointer side of a view: moves, presses, wheel notches and cancellation, the touch recogniser
// on top of them (tap, long press, vertical scroll with its overscroll rim, horizontal tab swipe),
// the inertial fling a touch scroll leaves behind, and the hit test that finds what input reaches.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace {

// The recogniser's constants; lengths in dp, times in seconds.
constexpr float TAP_SLOP_DP = 8.0f;
constexpr double LONG_PRESS_DELAY = 0.5;
// Release speed is measured over this last stretch only, so a finger that rests before lifting
// leaves no fling.
constexpr double SAMPLE_WINDOW = 0.1;
// Keeps the speed division away from a zero or tiny span: two samples half a millisecond apart
// start no fling.
constexpr double MIN_SAMPLE_SPAN = 0.001;
constexpr float RIM_DRAG_DP = 64.0f;
constexpr float SWIPE_DISTANCE_DP = 48.0f;
// Swipes recognised while this many events wait are dropped; TakeGestureEvents makes room again.
constexpr size_t GESTURE_QUEUE_LIMIT = 16;
// Moves that arrive faster than the clock advances would otherwise pile up inside the window.
constexpr size_t SAMPLE_LIMIT = 256;
constexpr double FLING_SPEED_CAP_DP = 8000.0;
constexpr double FLING_MIN_SPEED_DP = 50.0;
// Time constant of the exponential slow-down: speed falls to about 37% every 0.325 s, so a fling
// from 1000 dp/s would coast about 325 dp in all.
constexpr double FLING_DECAY = 0.325;
constexpr double FLING_STOP_SPEED_DP = 20.0;
constexpr double RIM_FLING_DP = 2000.0;
constexpr float WHEEL_STEP_DP = 36.0f;
constexpr float HIT_OPACITY = 0.01f;

// The strength of a rim: a non-finite ratio (an overscroll that overflowed) is a full one.
float RimStrength(double overscroll, double full) {
	const double ratio = overscroll / full;
	if (!std::isfinite(ratio)) {
		return 1.0f;
	}
	return static_cast<float>(std::clamp(ratio, 0.0, 1.0));
}

// The largest valid scroll position: content of 900 in a client height of 600 gives 300, and
// content shorter than its box gives 0 rather than a negative range.
float ScrollRange(const Rml::Element &element) {
	return std::max(0.0f, element.GetScrollHeight() - element.GetClientHeight());
}

// The empty string stands for no modal, so a fling begun with none open is dropped as soon as one
// opens.
std::string TopModal(const Interaction &interaction) {
	return interaction.modalStack.empty() ? std::string() : interaction.modalStack.back().modal;
}

// The node behind an element of the canonical tree, when it has one.
const Node *ElementNode(const Rml::Element *element) {
	const auto *vector = dynamic_cast<const VectorElement *>(element);
	return vector != nullptr ? vector->node : nullptr;
}

// A missing, non-numeric or non-finite opacity counts as fully opaque, so the element stays within
// reach of input.
float PresentedOpacity(const Runtime::Impl &view, const Node *node) {
	if (node == nullptr) {
		return 1.0f;
	}
	const std::optional<Value> value =
	    Runtime::Impl::Property(view.state, view.motion, PropertyKey(node->id, "opacity"));
	if (!value.has_value() || value->kind != ValueType::Number || !std::isfinite(value->components[0])) {
		return 1.0f;
	}
	return static_cast<float>(std::clamp(value->components[0], 0.0, 1.0));
}

// Searching backwards from position 0 is a prefix test: "tab_home" matches and "my_tab_home" does
// not.
bool IsTabEvent(const std::string &event) {
	return event.rfind("tab_", 0) == 0 || event == "ontabprevious" || event == "ontabnext";
}

} // namespace

bool Runtime::Impl::ScrollableInScope(Rml::Element *element) const {
	return element != nullptr && interaction.AllowsNode(element->GetId());
}

// The container is kept by id and looked up anew each time, so one that was removed or fell out of
// scope during the gesture gives null instead of a dangling pointer.
Rml::Element *Runtime::Impl::TouchContainer() const {
	Rml::Element *element = touch.container.empty() ? nullptr : CanonicalElement(touch.container);
	return ScrollableInScope(element) ? element : nullptr;
}

// Drops everything at once, including a rim still showing and gestures not yet taken. EndTouch is
// the gentler way out, which lets the rim go through its release.
void Runtime::Impl::ResetTouch() {
	touch = Touch();
	fling = Fling();
	rim = Rim();
	longPressSubject.clear();
	gestureEvents.clear();
}

// Leaves the fling alone, because ReleaseTouch sets one just before calling this. A rim that is
// already released keeps its first release time and strength.
void Runtime::Impl::EndTouch() {
	touch = Touch();
	if (!rim.container.empty() && !rim.released) {
		rim.released = true;
		rim.releaseStrength = rim.strength;
		rim.releaseTime = now;
	}
}

void Runtime::Impl::SampleTouch() {
	touch.samples.push_back({now, pointer[1]});
	size_t drop = 0;
	// The newest sample always survives, however old the others are. At now 2.0, samples from
	// 1.85, 1.95 and 2.0 lose only the first, which lies outside the 0.1 s window.
	while (touch.samples.size() - drop > 1 &&
	       (touch.samples[drop].time < now - SAMPLE_WINDOW || touch.samples.size() - drop > SAMPLE_LIMIT)) {
		drop++;
	}
	touch.samples.erase(touch.samples.begin(), touch.samples.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Must follow the interaction's own handling of the press, since dragControl tells whether that
// press was captured.
void Runtime::Impl::BeginTouch() {
	touch = Touch();
	// A scroll bar or popup drag the press captured belongs to the interaction.
	if (touchPointer == 0 || !interaction.dragControl.empty()) {
		return;
	}
	touch.active = true;
	touch.start[0] = pointer[0];
	touch.start[1] = pointer[1];
	touch.startTime = now;
	touch.samples.push_back({now, pointer[1]});
	if (!interaction.hovered.empty() && document != nullptr) {
		const Node *node = document->Model().FindNode(interaction.hovered);
		if (node != nullptr && node->control.has_value() && node->control->role == ControlRole::Button) {
			const std::optional<DocumentModel::Detail> &detail = document->Model().detail;
			// A long press needs both a detail on the button itself and a document that names a
			// card for it; without either the target stays empty and LongPress never fires.
			if (node->control->detail.has_value() && detail.has_value() && !detail->card.empty()) {
				touch.target = interaction.hovered;
			}
			if (IsTabEvent(node->control->event)) {
				// A swipe can start only on a tab button, and only when the document handles at
				// least one of the two directions; ReleaseTouch checks the actual direction.
				touch.swipeAllowed = document->Model().events.count("ontabprevious") != 0 ||
				                     document->Model().events.count("ontabnext") != 0;
			}
		}
	}
	Rml::Element *hit = detail::HitElement(*this);
	Rml::Element *container = hit != nullptr ? hit->GetClosestScrollableContainer() : nullptr;
	// An element without an id is of no use here, as later moves find the container by id. Content
	// that fits its box leaves nothing to scroll.
	if (container != nullptr && !container->GetId().empty() && ScrollableInScope(container) &&
	    container->GetScrollHeight() > container->GetClientHeight()) {
		touch.container = container->GetId();
		touch.startScrollTop = container->GetScrollTop();
	}
}

void Runtime::Impl::MoveTouch() {
	if (!touch.active) {
		return;
	}
	if (pointerPresent == 0) {
		EndTouch();
		return;
	}
	SampleTouch();
	const float dp = viewport.DpRatio();
	const float dy = pointer[1] - touch.start[1];
	const float dx = pointer[0] - touch.start[0];
	if (!touch.dragging) {
		// Asked before the slop test, so a finger that has rested long enough and then moves opens
		// the detail rather than starting a drag.
		if (detail::LongPress(*this)) {
			return;
		}
		if (std::max(std::fabs(dx), std::fabs(dy)) <= TAP_SLOP_DP * dp) {
			return;
		}
		interaction.Cancel();
		touch.dragging = true;
		// Past the slop the gesture is classified once. With a container, a vertical or exactly
		// diagonal drag scrolls; a mainly horizontal one from a tab swipes; anything else drops
		// the touch. For dx 30 and dy 30, scrolling wins if there is a container.
		if (!touch.container.empty() && std::fabs(dy) >= std::fabs(dx)) {
			touch.scrolling = true;
		} else if (touch.swipeAllowed && std::fabs(dx) > std::fabs(dy)) {
			touch.swiping = true;
			return;
		} else {
			touch = Touch();
			return;
		}
	} else if (!touch.scrolling) {
		// A swipe moves nothing while the finger travels; its distance is judged at release.
		return;
	}
	Rml::Element *container = TouchContainer();
	if (container == nullptr) {
		EndTouch();
		return;
	}
	// Counted from the start of the touch, not from the last move, so errors do not add up: a
	// start at 100 with the finger 40 further down gives 60. The slop is included, so the first
	// step catches up with the finger.
	const float newTop = touch.startScrollTop - dy;
	container->SetScrollTop(newTop);
	const float range = ScrollRange(*container);
	double overscroll = 0.0;
	bool bottom = false;
	// The overscroll comes from the requested position, not the one the container holds. With a
	// range of 300 and a request of 332, it is 32 at the bottom, a rim of strength 0.5 at ratio 1.
	if (newTop < 0.0f) {
		overscroll = -static_cast<double>(newTop);
	} else if (newTop > range) {
		overscroll = static_cast<double>(newTop) - range;
		bottom = true;
	}
	if (overscroll > 0.0) {
		rim = Rim{touch.container, bottom, false, RimStrength(overscroll, RIM_DRAG_DP * dp), 0.0f, 0.0};
	} else if (rim.container == touch.container && !rim.released) {
		rim = Rim();
	}
	// Marks the focused control as scrolled away by the user, so the next Layout does not reveal
	// it again.
	rememberedFocusVisible = 0;
	layoutInvalid = 1;
}

void Runtime::Impl::ReleaseTouch() {
	if (!touch.active) {
		return;
	}
	// The release adds a sample at the current time, so a pause before lifting pushes the fast
	// samples out of the window.
	SampleTouch();
	if (!touch.dragging && detail::LongPress(*this)) {
		return;
	}
	const float dp = viewport.DpRatio();
	const float dx = pointer[0] - touch.start[0];
	const float dy = pointer[1] - touch.start[1];
	// At ratio 1, a release at dx -60 and dy 20 is far enough and mainly horizontal, and queues
	// the next-tab event; dx -40 falls short of 48 and queues nothing.
	if (touch.swiping && pointerPresent != 0 && std::fabs(dx) >= SWIPE_DISTANCE_DP * dp &&
	    std::fabs(dx) > std::fabs(dy) && gestureEvents.size() < GESTURE_QUEUE_LIMIT) {
		const auto &events = document->Model().events;
		if (dx < 0.0f && events.count("ontabnext") != 0) {
			gestureEvents.push_back("onTabNext");
		} else if (dx >= 0.0f && events.count("ontabprevious") != 0) {
			gestureEvents.push_back("onTabPrevious");
		}
	}
	Rml::Element *container = touch.scrolling ? TouchContainer() : nullptr;
	if (container != nullptr) {
		const double vmax = FLING_SPEED_CAP_DP * dp;
		double velocity = 0.0;
		const TouchSample &first = touch.samples.front();
		const TouchSample &last = touch.samples.back();
		if (touch.samples.size() >= 2 && last.time - first.time > MIN_SAMPLE_SPAN) {
			// The sign is turned because the content moves against the finger: y going from 300 to
			// 240 in 0.05 s gives +1200 per second, a growing scroll position.
			velocity = -(static_cast<double>(last.y) - first.y) / (last.time - first.time);
			velocity = std::isfinite(velocity) ? std::clamp(velocity, -vmax, vmax) : 0.0;
		}
		const double top = container->GetScrollTop();
		// No fling starts towards an edge the container already rests against.
		const bool canMove = velocity > 0.0 ? top < ScrollRange(*container) : top > 0.0;
		if (std::fabs(velocity) >= FLING_MIN_SPEED_DP * dp && canMove) {
			// The focus and top modal are stored with the fling so that AdvanceFling can drop it
			// once either differs.
			fling = Fling{touch.container, interaction.focused, TopModal(interaction), top, velocity, now};
		}
	}
	// Comes last because the sample references and the container id above all live in the touch
	// this clears.
	EndTouch();
}

namespace detail {

// Moves, releases and layouts all ask this, and whichever first finds the delay over fires it.
// Resetting the touch makes it fire once per press. While focus is pending it only declines, so a
// later call can still succeed.
bool LongPress(Runtime::Impl &view) {
	Runtime::Impl::Touch &touch = view.touch;
	if (!touch.active || touch.dragging || touch.target.empty() || view.now - touch.startTime < LONG_PRESS_DELAY ||
	    view.interaction.focusPending || !view.interaction.Eligible(touch.target)) {
		return false;
	}
	view.longPressSubject = touch.target;
	touch = Runtime::Impl::Touch();
	view.interaction.Cancel();
	view.layoutInvalid = 1;
	return true;
}

void AdvanceFling(Runtime::Impl &view) {
	Runtime::Impl::Fling &fling = view.fling;
	if (fling.container.empty()) {
		return;
	}
	Rml::Element *container = view.CanonicalElement(fling.container);
	if (container == nullptr || view.interaction.focused != fling.focus ||
	    TopModal(view.interaction) != fling.modal || !view.ScrollableInScope(container)) {
		fling = Runtime::Impl::Fling();
		return;
	}
	const double dt = view.now - fling.time;
	// A second layout at the same time leaves the fling as it is.
	if (!(dt > 0.0)) {
		return;
	}
	const double dp = view.viewport.DpRatio();
	const double g = std::exp(-dt / FLING_DECAY);
	// The exact integral of the decaying speed, so the path does not depend on how often layouts
	// run. At speed 1000 and dt 0.1, g is about 0.735: the position advances by about 86 and the
	// speed drops to 735.
	const double position = fling.position + FLING_DECAY * fling.velocity * (1.0 - g);
	fling.velocity *= g;
	fling.time = view.now;
	const double range = ScrollRange(*container);
	view.rememberedFocusVisible = 0;
	view.layoutInvalid = 1;
	if (position >= 0.0 && position <= range) {
		container->SetScrollTop(static_cast<float>(position));
		if (std::fabs(fling.velocity) < FLING_STOP_SPEED_DP * dp) {
			fling = Runtime::Impl::Fling();
		} else {
			// The position is carried on as a double rather than read back from the container, so
			// narrowing to float does not add up over many steps.
			fling.position = position;
		}
		return;
	}
	const bool bottom = position > range;
	container->SetScrollTop(bottom ? static_cast<float>(range) : 0.0f);
	// The speed left at the edge becomes a rim that starts out released, as no finger holds it:
	// 1000 dp/s gives strength 0.5.
	const float strength = RimStrength(std::fabs(fling.velocity), RIM_FLING_DP * dp);
	view.rim = Runtime::Impl::Rim{fling.container, bottom, true, strength, strength, view.now};
	fling = Runtime::Impl::Fling();
}

Rml::Element *HitElement(Runtime::Impl &view) {
	if (view.pointerPresent == 0 || view.context == nullptr || view.root == nullptr) {
		return nullptr;
	}
	const float x = view.pointer[0];
	const float y = view.pointer[1];
	// Written as a negated range test so that a NaN coordinate misses too. The right and bottom
	// edges lie outside.
	if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(view.viewport.width) &&
	      y < static_cast<float>(view.viewport.height))) {
		return nullptr;
	}
	Rml::ElementDocument *root = view.root;
	const float point[2] = {x, y};
	// Each element is judged once per call: the search asks again for every candidate below.
	std::unordered_map<const Rml::Element *, bool> passed;
	const auto judge = [&](Rml::Element *candidate) {
		const auto known = passed.find(candidate);
		if (known != passed.end()) {
			return known->second;
		}
		view.Statistics().hitFilterEvaluations++;
		bool accepted = true;
		float opacity = 1.0f;
		bool controlFound = false;
		bool controlInScope = true;
		// Climbs from the candidate towards the root, so one ancestor that is hidden, ignores the
		// pointer or is masked out at this point rejects everything beneath it.
		for (Rml::Element *at = candidate; at != nullptr && at != root; at = at->GetParentNode()) {
			const Rml::String &tag = at->GetTagName();
			if (tag != "tz-node" && tag != "tz-vector") {
				continue;
			}
			if (!at->IsVisible(false) || at->GetComputedValues().pointer_events == Rml::Style::PointerEvents::None) {
				accepted = false;
				break;
			}
			// A masked element takes the pointer only where its mask is painted.
			auto *vector = dynamic_cast<VectorElement *>(at);
			if (vector != nullptr && vector->hasMask && !vector->maskArtwork.HitTest(*at, Rml::Vector2f(point[0], point[1]))) {
				accepted = false;
				break;
			}
			// A node's presented opacity reaches the core as a filter, so it is read from motion.
			const Node *node = ElementNode(at);
			opacity *= at->GetComputedValues().opacity * PresentedOpacity(view, node);
			// Only the innermost control that cannot take focus is checked for scope; the opacity
			// product still gathers the whole chain.
			if (!controlFound && node != nullptr && node->control.has_value() && !node->control->focusable) {
				controlFound = true;
				controlInScope = view.interaction.AllowsNode(node->id);
			}
		}
		if (accepted && controlFound) {
			// Scope and opacity decide only when such a control was found; other candidates pass
			// on visibility, pointer events and mask alone. Two nested opacities of 0.05 multiply
			// to 0.0025 and reject the control.
			accepted = controlInScope && opacity > HIT_OPACITY;
		}
		passed.emplace(candidate, accepted);
		return accepted;
	};
	return view.context->GetElementAtPoint(Rml::Vector2f(x, y), nullptr, root, judge);
}

} // namespace detail

void Runtime::PointerMove(float x, float y, double time) {
	if (!Mutate(false)) {
		return;
	}
	Impl &view = *impl;
	const std::string lit = view.LitTarget();
	view.pointerPresentation = 1;
	view.interaction.SetPointerPresentation(true);
	// The window point is kept beside the mapped one so that Layout can map it again when the
	// viewport changes under a resting pointer.
	view.pointerWindow[0] = x;
	view.pointerWindow[1] = y;
	view.viewport.WindowToDocument(x, y, view.pointer[0], view.pointer[1]);
	// A finite window point the mapping overflows is as absent as a non-finite one.
	view.pointerPresent = std::isfinite(x) && std::isfinite(y) && std::isfinite(view.pointer[0]) &&
	                              std::isfinite(view.pointer[1])
	                          ? 1
	                          : 0;
	if (view.touchPointer == 0 && view.pointerPresent != 0) {
		view.longPressSubject.clear();
	}
	// The clock must move before MoveTouch, whose samples and long-press test read it.
	if (std::isfinite(time) && time >= 0.0 && time > view.now) {
		view.now = time;
	}
	view.MoveTouch();
	if (!view.UpdateInteraction(time, false, true)) {
		return;
	}
	view.CueLit(lit, true);
	view.Feedback(time);
}

// Carries no position: a press or release acts where the last PointerMove left the pointer.
void Runtime::PointerButton(bool pressed, double time) {
	if (!Mutate(false)) {
		return;
	}
	Impl &view = *impl;
	view.pointerPresentation = 1;
	view.interaction.SetPointerPresentation(true);
	if (!view.UpdateInteraction(time, false, true)) {
		return;
	}
	if (pressed) {
		// A press on the text of the field under edit puts its caret there; asked before the press
		// reaches the interaction, while the field still shows what was painted.
		std::optional<NumberHit> caret;
		const std::optional<WidgetViewState> focused =
		    view.interaction.focused.empty() ? std::nullopt : view.interaction.Widget(view.interaction.focused);
		if (view.document != nullptr && view.pointerPresent != 0 && focused.has_value() &&
		    focused->number.has_value() && focused->number->active) {
			caret = view.numberControls.Hit(detail::HitElement(view), view.pointer[0], view.pointer[1],
			                                view.interaction, std::string());
		}
		view.fling = Impl::Fling();
		view.longPressSubject.clear();
		// The interaction sees the press first, because BeginTouch backs off when it has captured
		// a drag.
		view.interaction.Pointer(true);
		view.ApplyScrollCommands();
		detail::RememberFocusLayout(view);
		view.BeginTouch();
		if (caret.has_value()) {
			// Refused, and harmless, when the press moved the focus or the edit.
			std::string refused;
			// The same offset for both ends makes an empty selection, which is just a caret.
			view.interaction.SetNumberSelection(caret->control, caret->identity, caret->offset, caret->offset, refused);
		}
	} else {
		// The touch is judged while the interaction still holds the press, so a long press found
		// at release can cancel it before the release arrives.
		view.ReleaseTouch();
		view.interaction.Pointer(false);
		view.ApplyScrollCommands();
	}
	view.Feedback(time);
}

void Runtime::PointerWheel(int steps, double time) {
	if (!Mutate(false)) {
		return;
	}
	Impl &view = *impl;
	const std::string lit = view.LitTarget();
	view.fling = Impl::Fling();
	if (!view.UpdateInteraction(time, false, true) || steps == 0) {
		return;
	}
	// Only the sign of steps counts: 3 notches in one call scroll as far as 1.
	const bool down = steps > 0;
	const ScrollStep scrollStep = down ? ScrollStep::LineForward : ScrollStep::LineBack;
	// An open popup takes the wheel first.
	const std::string popup = view.interaction.popupControl;
	if (!popup.empty() && view.interaction.items.count(popup) != 0) {
		view.pointerPresentation = 0;
		view.interaction.SetPointerPresentation(false);
		const auto *choice = std::get_if<ChoiceSpec>(&view.interaction.items.at(popup).control.spec);
		if (choice != nullptr && choice->scrollbar.has_value()) {
			// With an open popup the wheel goes no further, even when its list cannot take a step
			// at this moment.
			if (view.valueControls.ChoiceScrollFresh(popup, view.interaction)) {
				view.interaction.ChoiceScrollPulse(popup, scrollStep);
			}
		} else {
			view.interaction.NavigationPulse(down ? MenuInput::Down : MenuInput::Up);
			view.CueLit(lit, false);
		}
		view.Feedback(time);
		return;
	}
	if (view.document == nullptr) {
		return;
	}
	Rml::Element *hit = detail::HitElement(view);
	if (hit == nullptr) {
		return;
	}
	const std::string target = view.scrollbars.WheelTarget(hit, view.interaction);
	if (!target.empty()) {
		view.rememberedFocusVisible = 0;
		view.interaction.ScrollPulse(target, scrollStep);
		view.ApplyScrollCommands();
		view.Feedback(time);
		return;
	}
	Rml::Element *container = hit->GetClosestScrollableContainer();
	// A viewport with an authored vertical bar moves only through that bar, which may not take a
	// step now (a restore still pending, nothing to scroll).
	if (container == nullptr || !view.ScrollableInScope(container) || view.scrollbars.OwnsAxis(container, true)) {
		return;
	}
	view.rememberedFocusVisible = 0;
	// One step is 54 pixels at a ratio of 1.5; the sign follows the wheel.
	const float step = (down ? WHEEL_STEP_DP : -WHEEL_STEP_DP) * view.viewport.DpRatio();
	container->SetScrollTop(container->GetScrollTop() + step);
	view.layoutInvalid = 1;
	view.CueLit(lit, false);
}

bool Runtime::ScrollDetail(float amount, double time) {
	if (!Mutate(false) || !std::isfinite(amount) || amount == 0.0f) {
		return false;
	}
	Impl &view = *impl;
	if (!view.UpdateInteraction(time, false, true)) {
		return false;
	}
	for (const std::string &id : view.interaction.controls) {
		const std::optional<WidgetHostView> widget = view.interaction.HostWidget(id);
		if (widget.has_value() && widget->popupOpen) {
			return false;
		}
	}
	Rml::Element *area = detail::DetailArea(view);
	if (area == nullptr) {
		return false;
	}
	const float old = area->GetScrollTop();
	area->SetScrollTop(old + amount * view.viewport.DpRatio());
	// Reading the position back shows whether the area really moved; at the end of its range it
	// does not, and the caller gets false.
	if (area->GetScrollTop() == old) {
		return false;
	}
	view.layoutInvalid = 1;
	return true;
}

void Runtime::CancelInput(double time) {
	if (!Mutate(false)) {
		return;
	}
	Impl &view = *impl;
	view.EndTouch();
	view.fling = Impl::Fling();
	view.longPressSubject.clear();
	// Hit tests find nothing until a PointerMove with a finite position brings the pointer back.
	view.pointerPresent = 0;
	view.pointerPresentation = 0;
	view.interaction.SetPointerPresentation(false);
	view.interaction.Cancel();
	view.Feedback(time);
}

void Runtime::SetTouchPointer(bool touch) {
	if (!Mutate(false)) {
		return;
	}
	Impl &view = *impl;
	view.touchPointer = touch ? 1 : 0;
	// Turning touch off mid-gesture ends it without a fling or swipe event, since ReleaseTouch is
	// not involved.
	if (!touch && view.touch.active) {
		view.EndTouch();
	}
}

// Hands out each queued gesture once, in the order they were recognised.
std::vector<std::string> Runtime::TakeGestureEvents() {
	std::vector<std::string> taken = std::move(impl->gestureEvents);
	impl->gestureEvents.clear();
	return taken;
}

void Runtime::ReleaseInputSources() {
	if (!Mutate(false)) {
		return;
	}
	impl->interaction.ReleaseInputSources();
}

std::string Runtime::HoveredControl() const {
	return impl->interaction.hovered;
}

} // namespace velmor::ui
