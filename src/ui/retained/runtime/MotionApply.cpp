// Presented values on the elements: what timelines and state overrides produce becomes inline
// properties of the canonical elements, or direct calls on the vector element where the style
// system should not see every frame's value. One record per presented key keeps unchanged values
// free, an incremental pass touches only what changed, hidden elements wait, and the root font size
// follows the text ratio.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace {

// ApplyMotion compares the state revision, the timeline changes and the text ratio with what it
// last applied, then does nothing, applies the changed keys or walks the whole set of presented
// values. Both walks hand their values to Application::Apply, which lets a state value win over
// the timeline and routes the result to the vector element or to an inline property, raising
// layoutInvalid or paintInvalid where needed. appliedKeys and appliedInputs run in parallel: a
// key's position in one is its record's position in the other. ResetMotionApplication forgets
// these records, so the next pass is a full one.
const char *const OPACITY = "opacity";
const char *const TRANSFORM_REJECTED = "Canonical transform rejected: ";
const char *const IMAGE_REJECTED = "Canonical image rejected: ";
const char *const OPACITY_REJECTED = "Canonical opacity rejected: ";
const char *const PROPERTY_REJECTED = "Canonical property rejected: ";

// These three share one backdrop-filter text, so a change to one changes the text for all of them;
// Apply therefore does not take its unchanged shortcut for them.
bool Composed(const std::string &property) {
	return property == "backdrop-blur" || property == "backdrop-saturate" || property == "backdrop-streak";
}

bool ImageCoordinate(const std::string &property) {
	return property == "image-offset-x" || property == "image-offset-y" || property == "image-scale-x" ||
	       property == "image-scale-y";
}

bool ImagePlacement(const std::string &property) {
	return property == "image-fit" || property == "image-align-x" || property == "image-align-y" ||
	       property == "image-blend";
}

// ProduceCss multiplies dp and px lengths of these by the text ratio, so their css can change
// while the value stays the same.
bool TextScaled(const std::string &property) {
	return property == "font-size" || property == "line-height" || property == "letter-spacing";
}

// Same kind, the same numbers bit for bit and the same strings: a -0 or a NaN payload is a change.
bool SameValue(const Value &a, const Value &b) {
	// Comparing bytes also makes a NaN equal to itself, so it is not applied again on each pass as
	// a floating-point comparison would have it.
	return a.kind == b.kind && std::memcmp(a.components.data(), b.components.data(), sizeof(a.components)) == 0 &&
	       a.unit == b.unit && a.text == b.text;
}

// The element or one of its ancestors is not displayed.
bool Hidden(const Rml::Element *element) {
	// Display is not inherited: a child of an undisplayed element can still compute as displayed,
	// so the whole chain has to be asked.
	for (const Rml::Element *e = element; e != nullptr; e = e->GetParentNode()) {
		if (e->GetComputedValues().display == Rml::Style::Display::None) {
			return true;
		}
	}
	return false;
}

// Lets lower_bound search a list of key pointers by the keys' own order and not by their
// addresses.
bool KeyLess(const PropertyKey *a, const PropertyKey &b) {
	return *a < b;
}

// What the state puts on a property: a presentation write, else the value its binding gives; null
// when the state leaves it to the timelines and the authored value.
const Value *StateValueOf(const State &state, const PropertyKey &key) {
	// The result points into one of the state's two maps, so it holds only until that map changes.
	// With an override and a binding on the same key, the binding is not looked at.
	const std::map<PropertyKey, PresentationPropertyOverride> &overrides = state.presentation.Read().overrides;
	const auto overridden = overrides.find(key);
	if (overridden != overrides.end()) {
		return &overridden->second.value;
	}
	const auto bound = state.properties.Read().find(key);
	return bound != state.properties.Read().end() ? &bound->second : nullptr;
}

} // namespace

std::string Runtime::Impl::AppliedInput::AuthoredCss() const {
	// Unlike ProduceCss this gives no "none" at full opacity, so a record filled here at 1 holds
	// an opacity(...) text that differs from what a style write would produce.
	if (key != nullptr && key->second == OPACITY) {
		return "opacity(" + value.Css() + ")";
	}
	return value.Css();
}

std::optional<Value> Runtime::Impl::Property(const State &state, const Motion &motion, const PropertyKey &key) {
	// The timelines are asked only if the state has nothing for the key. The value is copied out,
	// so the caller may keep it after either source moves on.
	if (const Value *stateValue = StateValueOf(state, key)) {
		return *stateValue;
	}
	const MotionValues values = motion.Values();
	const MotionValues::const_iterator produced = values.find(key);
	if (produced == values.end()) {
		return std::nullopt;
	}
	return *produced;
}

std::optional<Value> Runtime::PresentedValue(const std::string &node, const std::string &property) const {
	return Impl::Property(impl->state, impl->motion, PropertyKey(node, property));
}

void Runtime::Impl::Feedback(double time) {
	// The clock only moves forward here: with now at 5, a time of 3, a NaN or an infinity leaves
	// it at 5, and the parts below are played at 5.
	if (std::isfinite(time) && time > now) {
		now = time;
	}
	for (const ControlFeedback &change : interaction.TakeFeedback()) {
		// The part serves as the timeline's name; an empty one has nothing to play.
		if (!change.part.empty()) {
			PlayMotion(change.part, now);
		}
	}
}

// An out_of_range from Play becomes a log line and false, while other exceptions pass to the
// caller. The remembered text includes the reason, so the same timeline failing for a different
// reason is logged again.
bool Runtime::Impl::PlayMotion(const std::string &timeline, double time) {
	try {
		return motion.Play(timeline, time);
	} catch (const std::out_of_range &error) {
		const std::string text = "Retained timeline '" + timeline + "' cannot play: " + error.what();
		if (loggedRefusals.insert(text).second) {
			host.Log(true, text);
		}
		return false;
	}
}

namespace detail {

// Clearing appliedBuilt rules out both the early return and the incremental pass. The key pointers
// are dropped together with appliedPrimary, the map they belong to. reapplyRequest lets the next
// pass recognise values the canonical tree already declares instead of writing them again.
void ResetMotionApplication(Runtime::Impl &view) {
	view.appliedInputs.clear();
	view.appliedKeys.clear();
	view.appliedPrimary.reset();
	view.appliedModel.reset();
	view.appliedBuilt = false;
	view.deferredKeys.clear();
	view.changedProjections.clear();
	view.changedProjectionSet.clear();
	view.loggedRefusals.clear();
	view.reapplyRequest = 1;
}

namespace {

// One application: what the pass allows and what it found.
class Application {
public:
	Application(Runtime::Impl &impl, const RuntimeCanvasIdentity *given) : view(impl), identity(given) {}

	// Without an identity there is nothing to lose. With one, the canvas must match in number and
	// in generation, so a canvas that has the same number under another generation does not pass.
	bool IdentityHolds() const {
		if (identity == nullptr) {
			return true;
		}
		const Runtime::Canvas &canvas = *view.canvas;
		return canvas.alive != 0 && canvas.retired == 0 && canvas.number == identity->number &&
		       canvas.generation == identity->generation;
	}

	// False once the identity is lost.
	bool Apply(Runtime::Impl::AppliedInput &record, const PropertyKey &key, const Value &motionValue,
	           const Value *stateValue);

	Runtime::Impl &view;
	const RuntimeCanvasIdentity *identity;
	// Set when just the changed keys are visited; the opacity replay and the direct transform in
	// Apply depend on it.
	bool incremental = false;
	bool deferHidden = false;
	// Controls, modals or a pointer are present, which narrows the opacity replay to elements
	// outside the control and modal trees.
	bool interactive = false;
	bool reapply = false;
	bool revisionChanged = false;
	// An element was not found. The full pass then marks itself unfinished, so the next call tries
	// again.
	bool missing = false;
	float textRatio = 1.0f;

private:
	void Refused(const std::string &message, const std::string &what) {
		// Once per distinct text while the document stays loaded: a refused animation would log
		// every frame.
		const std::string text = message + what;
		if (view.loggedRefusals.insert(text).second) {
			view.host.Log(true, text);
		}
	}
	bool InteractionElement(const Rml::Element *element) const;
	bool ValueControlVisible();

	std::optional<bool> valueControlVisible;
	std::string ComposedBackdrop(const std::string &node) const;
	std::string ProduceCss(const PropertyKey &key, const Value &value) const;
	// The key's address is stored and later compared, so key must refer to the timelines' own map
	// and not to a local copy. Clearing deferred ends a hidden element's wait.
	void Keep(Runtime::Impl::AppliedInput &record, const PropertyKey &key, const Value &value, bool overridden,
	          Rml::Element *element) const {
		record.key = &key;
		record.value = value;
		record.overridden = overridden;
		record.element = element;
		record.deferred = false;
	}
};

// The elements of the control and modal trees: the nodes that are controls or modals.
bool Application::InteractionElement(const Rml::Element *element) const {
	const std::string &id = element->GetId();
	// The live interaction is asked first; the model covers nodes that declare a control or modal
	// but have no entry there.
	if (view.interaction.items.count(id) != 0 || view.interaction.modals.count(id) != 0) {
		return true;
	}
	const Node *node = view.document->Model().FindNode(id);
	return node != nullptr && (node->control.has_value() || node->modal.has_value());
}

// Asked once a pass: the value controls do not change visibility while values are applied.
bool Application::ValueControlVisible() {
	// The optional tells "not asked yet" from "asked, none visible", so a negative answer is
	// remembered too.
	if (!valueControlVisible.has_value()) {
		valueControlVisible = false;
		for (const Rml::Element *element : view.loadLists.valueControls) {
			if (element->IsVisible(true)) {
				valueControlVisible = true;
				break;
			}
		}
	}
	return *valueControlVisible;
}

std::string Application::ComposedBackdrop(const std::string &node) const {
	// The three are read through Property, so state values count here as well, and whichever of
	// them changed leads to the same complete text.
	const std::optional<Value> blur = Runtime::Impl::Property(view.state, view.motion, {node, "backdrop-blur"});
	const std::optional<Value> saturate = Runtime::Impl::Property(view.state, view.motion, {node, "backdrop-saturate"});
	const std::optional<Value> streak = Runtime::Impl::Property(view.state, view.motion, {node, "backdrop-streak"});
	std::string css = BackdropFilterCss(blur ? &*blur : nullptr, saturate ? &*saturate : nullptr,
	                                    streak ? &*streak : nullptr);
	// A missing fault is written as 0 to keep the positions: with only backdrop-glitch present and
	// reading 0.5, the text is glitch(0 0.5 0). With none of them present the function is left
	// out.
	const char *const faults[] = {"backdrop-dither", "backdrop-glitch", "backdrop-glitch-phase"};
	std::string glitch;
	bool any = false;
	for (const char *fault : faults) {
		const std::optional<Value> value = Runtime::Impl::Property(view.state, view.motion, {node, fault});
		glitch += glitch.empty() ? "" : " ";
		glitch += value ? value->Css() : "0";
		any = any || value.has_value();
	}
	if (any) {
		glitch = "glitch(" + glitch + ")";
		// "none" cannot stand beside another filter function, so the glitch replaces it instead of
		// following it.
		css = css == "none" ? glitch : css + " " + glitch;
	}
	return css;
}

std::string Application::ProduceCss(const PropertyKey &key, const Value &value) const {
	const std::string &property = key.second;
	// At a text ratio of 1.25 a font size of 14dp becomes 17.5dp. Lengths in other units go
	// through unscaled.
	if (value.kind == ValueType::Length && (value.unit == "dp" || value.unit == "px") && TextScaled(property)) {
		Value scaled = value;
		scaled.components[0] *= textRatio;
		return scaled.Css();
	}
	if (Composed(property)) {
		return ComposedBackdrop(key.first);
	}
	if (property == OPACITY) {
		// At 1 and above the filter is taken away with "none"; 0.5 gives opacity(0.5).
		return value.components[0] < 1.0 ? "opacity(" + value.Css() + ")" : "none";
	}
	if (value.kind == ValueType::Text) {
		return view.host.Translate(value.text);
	}
	return value.Css();
}

// The first step that fits ends the call. True lets the pass go on, also when the element is
// missing or its value has to wait; on false the caller stops at once.
bool Application::Apply(Runtime::Impl::AppliedInput &record, const PropertyKey &key, const Value &motionValue,
                        const Value *stateValue) {
	const std::string &property = key.second;
	// 2. The override wins.
	const Value &value = stateValue != nullptr ? *stateValue : motionValue;
	const bool overridden = stateValue != nullptr;
	// 1. Unchanged values cost one comparison.
	if (record.key == &key && value.kind != ValueType::Text && SameValue(value, record.value) &&
	    !(revisionChanged && record.overridden) && !Composed(property)) {
		// Three cases are kept from this exit: a text, whose translation may differ now; a
		// composed property, whose siblings may have changed; and an overridden value after a new
		// state revision.
		return true;
	}
	// The cached element counts only for the very key it was found for; otherwise it is looked up
	// by node name.
	Rml::Element *element = record.element != nullptr && record.key == &key ? record.element
	                                                                         : view.CanonicalElement(key.first);
	if (element == nullptr) {
		missing = true;
		return true;
	}
	auto *vector = dynamic_cast<VectorElement *>(element);
	// 3. Hidden elements wait.
	if (deferHidden && Hidden(element)) {
		// The flag keeps a key from being queued twice. Dropping record.key makes the value count
		// as changed when its turn comes and has the element looked up again.
		if (!record.deferred) {
			view.deferredKeys.push_back(key);
		}
		record.deferred = true;
		record.key = nullptr;
		return true;
	}
	// 4.
	if (ImageCoordinate(property)) {
		// Neither layout nor paint is flagged on this route, and for an element of another class
		// the value is just recorded.
		if (vector != nullptr) {
			vector->SetImageCoordinate(property, value.components[0]);
		}
		Keep(record, key, value, overridden, element);
		return IdentityHolds();
	}
	// 5. The backdrop faults are the element's own numbers.
	if (const int fault = BackdropFaultIndex(property); fault >= 0) {
		if (vector != nullptr && vector->backdropFaults != nullptr) {
			(*vector->backdropFaults)[static_cast<size_t>(fault)] = static_cast<float>(value.components[0]);
		}
		Keep(record, key, value, overridden, element);
		return IdentityHolds();
	}
	// 6. An opacity may only need the recorded frame replayed at the new opacity.
	bool replay = false;
	if (property == OPACITY) {
		// Called before the replay decision, so the vector element hears of the new opacity even
		// when the value goes on through the style system.
		const bool accepted =
		    vector != nullptr && vector->UpdateReplayOpacity(static_cast<float>(value.components[0]));
		// Replay needs an incremental pass and no pending layout. When the view is interactive it
		// also needs a replay slot, an element outside the control trees and no visible value
		// control; the walk over those controls comes last, so it runs only when it decides.
		replay = incremental && view.layoutInvalid == 0 &&
		         (!interactive || (vector != nullptr && vector->replayOpacity != nullptr &&
		                           !InteractionElement(element) && !ValueControlVisible()));
		if (replay && accepted) {
			Keep(record, key, value, overridden, element);
			// A current css text is left alone: the inline property was not touched, so the text
			// must go on describing what it was last given.
			if (record.cssStale || !record.cssCurrent) {
				record.css = record.AuthoredCss();
				record.cssStale = false;
				record.cssCurrent = true;
			}
			return IdentityHolds();
		}
	}
	// 7. A transform of an ordinary element bypasses the style system.
	if (property == "transform" && value.kind == ValueType::Transform && incremental && view.layoutInvalid == 0 &&
	    vector != nullptr && !InteractionElement(element)) {
		if (!vector->SetPresentationTransform(value, view.viewport.DpRatio(),
		                                      Rml::Vector2f(static_cast<float>(view.viewport.width),
		                                                    static_cast<float>(view.viewport.height)))) {
			// The refused transform is recorded below like an accepted one, so it is not tried
			// again until the value changes.
			Refused(TRANSFORM_REJECTED, key.first);
			view.paintInvalid = 1;
		}
		Keep(record, key, value, overridden, element);
		// The inline property no longer tells what the element shows, so the next write through
		// the style system must go ahead and not be compared away.
		record.cssCurrent = false;
		record.cssStale = false;
		// Once: the paint empties the list, and with it what the set remembers.
		if (view.changedProjections.empty()) {
			view.changedProjectionSet.clear();
		}
		if (view.changedProjectionSet.insert(vector).second) {
			view.changedProjections.push_back(vector);
		}
		return IdentityHolds();
	}
	// 8.
	std::string css = ProduceCss(key, value);
	// On a reapply, a value equal to the authored one is taken as present, with no style write and
	// no layout. A 14dp font size at ratio 1 matches its authored text; at 1.25 the css is 17.5dp
	// and has to be written.
	if (reapply && property != OPACITY && !record.cssCurrent && view.loadLists.choicePopups.count(key.first) == 0) {
		const MotionValueMap &primary = *view.motion.Values().primary;
		const auto authored = primary.find(key);
		// Only what the canonical tree declared is already there: texts are not declared, and a
		// length scaled by the text ratio was declared unscaled.
		if (authored != primary.end() && SameValue(value, authored->second) && value.kind != ValueType::Text &&
		    (Composed(property) || css == authored->second.Css())) {
			Keep(record, key, value, overridden, element);
			record.cssCurrent = true;
			// The text is not stored yet; it is worked out from the value when a later change has
			// to be compared with it.
			record.cssStale = true;
			return IdentityHolds();
		}
	}
	// 9.
	if (!IdentityHolds()) {
		return false;
	}
	// 10. The image decorator reads these when the image is next set.
	if (ImagePlacement(property)) {
		Keep(record, key, value, overridden, element);
		record.css = css;
		record.cssCurrent = true;
		record.cssStale = false;
		return true;
	}
	// 11.
	if (property == OPACITY && css != "none" && vector != nullptr && vector->replayOpacity != nullptr) {
		// With a replay slot the filter is spelled like tz-opacity(0.5). The record keeps that
		// spelling, so the plain form counts as a different text.
		css = "tz-" + css;
	}
	// 12.
	if (record.cssCurrent) {
		if (record.cssStale) {
			record.css = record.AuthoredCss();
			record.cssStale = false;
		}
		// Different values can give the same css, as opacities 1 and 1.2 both give "none"; ending
		// here spares the style write and the layout.
		if (record.css == css) {
			Keep(record, key, value, overridden, element);
			return IdentityHolds();
		}
	}
	// 13. A displayed element's change needs a layout.
	if (!replay && (property == "display" || !Hidden(element))) {
		// Display counts even while the element is hidden, since it is the property that may show
		// it. Other changes on a hidden element are written without asking for a layout.
		view.layoutInvalid = 1;
	}
	// 14.
	const Rml::Vector2f size(static_cast<float>(view.viewport.width), static_cast<float>(view.viewport.height));
	if (value.kind == ValueType::Text) {
		if (vector != nullptr) {
			vector->SetCanonicalText(css);
		}
	} else if (value.kind == ValueType::Image) {
		// If the vector element does not take the source, the image becomes a decorator built from
		// the node's own settings and the source.
		if (vector == nullptr || !vector->SetImageSource(value.text)) {
			const Node *node = view.document->Model().FindNode(key.first);
			if (node != nullptr && !element->SetProperty("decorator", ImageDecorator(*node, value.text))) {
				Refused(IMAGE_REJECTED, key.first);
			}
		}
	} else if (property == OPACITY && replay) {
		// Reached when replay was allowed but the slot did not accept the opacity: the filter goes
		// straight to the element, and a repaint replaces the layout.
		if (vector == nullptr || !vector->SetPresentationOpacity(css, view.viewport.DpRatio(), size)) {
			Refused(OPACITY_REJECTED, key.first);
		}
		view.paintInvalid = 1;
	} else {
		const std::string name = property == OPACITY ? "filter" : Composed(property) ? "backdrop-filter" : property;
		if (!element->SetProperty(name, css)) {
			Refused(PROPERTY_REJECTED, key.first + "." + property);
		}
	}
	// 15.
	Keep(record, key, value, overridden, element);
	// This also runs after a refusal, so a rejected value does not return to the style system each
	// frame.
	record.css = std::move(css);
	record.cssCurrent = true;
	record.cssStale = false;
	return IdentityHolds();
}

} // namespace
} // namespace detail

bool Runtime::Impl::ApplyMotion(const RuntimeCanvasIdentity *identity) {
	if (root == nullptr || document == nullptr) {
		return false;
	}
	detail::Application pass(*this, identity);
	if (!pass.IdentityHolds()) {
		return false;
	}
	// The root font size follows the text ratio.
	pass.reapply = reapplyRequest != 0;
	// Taken after the identity check, so a call that ends there leaves the request for the next
	// one.
	reapplyRequest = 0;
	const float ratio = viewport.TextRatio();
	const bool ratioChanged = !rootFontSet || ratio != rootFontRatio;
	bool fontChanged = false;
	if (ratioChanged) {
		Value size;
		size.kind = ValueType::Length;
		size.unit = "dp";
		// A ratio of 1.25 makes the root font size 20dp.
		size.components[0] = 16.0 * ratio;
		const std::string css = size.Css();
		if (!rootFontSet || css != rootFontCss) {
			root->SetProperty("font-size", css);
			rootFontCss = css;
			layoutInvalid = 1;
			fontChanged = true;
		}
		rootFontSet = true;
		rootFontRatio = ratio;
		// Scaled lengths need new css from unchanged values. With the old records kept, Apply
		// would skip a 14dp font size that now has to become 17.5dp.
		appliedInputs.clear();
		appliedBuilt = false;
	}
	pass.textRatio = ratio;

	// Choosing the pass.
	const bool revisionChanged = state.revision != appliedRevision;
	appliedRevision = state.revision;
	pass.revisionChanged = revisionChanged;
	std::vector<PropertyKey> motionKeys;
	// On false the key list does not stand for the whole change, and the full pass follows.
	const bool motionComplete = motion.TakeChanged(motionKeys);
	const MotionValues values = motion.Values();
	const size_t presented = values.size();
	// A pending layout together with waiting keys forbids the early return, because hidden
	// elements may be about to show.
	if ((layoutInvalid == 0 || deferredKeys.empty()) && !ratioChanged && !fontChanged && !revisionChanged &&
	    motionComplete && motionKeys.empty() && appliedBuilt && appliedModel == motion.model &&
	    appliedInputs.size() >= presented) {
		return pass.IdentityHolds();
	}
	RuntimeStatistics &counters = Statistics();
	// Records are found by position, so they fit only the same base map, compared by address,
	// holding the same number of values.
	const bool keysFit = appliedPrimary != nullptr && appliedPrimary == motion.baseValues && appliedKeys.size() == presented;
	// A caller that passes an identity does not get the incremental pass: it returns early when
	// nothing changed and otherwise goes through all values.
	if (identity == nullptr && motionComplete && appliedBuilt && appliedInputs.size() >= presented && keysFit) {
		pass.incremental = true;
		pass.interactive = !loadLists.controlIds.empty() || !interaction.modals.empty() ||
		                   pointerPresent != 0;
		std::vector<PropertyKey> keys = std::move(motionKeys);
		if (revisionChanged) {
			std::vector<PropertyKey> stateKeys;
			if (state.TakeChangedProperties(stateKeys)) {
				keys.insert(keys.end(), stateKeys.begin(), stateKeys.end());
			} else {
				// Without a usable list of changes, each key the state holds is visited.
				for (const auto &[key, value] : state.presentation.Read().overrides) {
					keys.push_back(key);
				}
				for (const auto &[key, value] : state.properties.Read()) {
					keys.push_back(key);
				}
			}
		}
		const bool displayChange =
		    std::any_of(keys.begin(), keys.end(), [](const PropertyKey &key) { return key.second == "display"; });
		// Values may wait only if nothing in this pass can reveal their elements; a single display
		// change is enough to apply them all, including those waiting from earlier passes.
		pass.deferHidden = layoutInvalid == 0 && !pass.interactive && !scrollbars.HasScrollbars() && !displayChange;
		if (!pass.deferHidden) {
			keys.insert(keys.end(), deferredKeys.begin(), deferredKeys.end());
			deferredKeys.clear();
		}
		// A key may come from the timelines, the state and the waiting list at once; sorted and
		// made unique, it is applied once.
		std::sort(keys.begin(), keys.end());
		keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
		for (const PropertyKey &key : keys) {
			const auto at = std::lower_bound(appliedKeys.begin(), appliedKeys.end(), key, KeyLess);
			if (at == appliedKeys.end() || **at != key) {
				continue;
			}
			AppliedInput &record = appliedInputs[static_cast<size_t>(at - appliedKeys.begin())];
			// Its key is already queued, and when the wait ends the value of that moment is
			// applied, so the ones in between cost nothing.
			if (pass.deferHidden && record.deferred) {
				continue;
			}
			const MotionValues::const_iterator produced = values.find(key);
			if (produced == values.end()) {
				continue;
			}
			counters.presentedValuesApplied++;
			// produced.Key() and not the loop's key: Apply stores the address, and the local
			// vector is gone after this call.
			if (!pass.Apply(record, produced.Key(), *produced, StateValueOf(state, key))) {
				return false;
			}
		}
		return pass.IdentityHolds();
	}

	// Full pass.
	counters.presentedValuesApplied += presented;
	std::vector<PropertyKey> dropped;
	// Takes the pending list and drops it, since the walk below covers those properties anyway.
	state.TakeChangedProperties(dropped);
	deferredKeys.clear();
	appliedInputs.resize(presented);
	if (!keysFit) {
		appliedKeys.clear();
		appliedKeys.reserve(presented);
		// The order of this walk is the order of the records, and the binary search of the
		// incremental pass relies on it.
		for (const auto &[key, value] : *values.primary) {
			appliedKeys.push_back(&key);
		}
		appliedPrimary = motion.baseValues;
		// The records' keys pointed into the map they were built for.
		for (AppliedInput &record : appliedInputs) {
			record.key = nullptr;
			record.element = nullptr;
		}
	}
	size_t index = 0;
	for (MotionValues::const_iterator it = values.begin(); it != values.end(); ++it, ++index) {
		if (!pass.Apply(appliedInputs[index], it.Key(), *it, StateValueOf(state, it.Key()))) {
			return false;
		}
	}
	// With an element missing, both marks stay unset, so each later call makes a full pass until
	// all elements are found.
	appliedBuilt = !pass.missing;
	appliedModel = pass.missing ? nullptr : motion.model;
	return pass.IdentityHolds();
}

} // namespace velmor::ui
