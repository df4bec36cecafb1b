// What a control asks of its host and when the host may still do it: the action, cue and feedback
// queues, activation by role, value proposals with their serials and acknowledgement, and the
// slider and choice keys. Slider ticks are computed in extended precision and read back through
// decimal text, so a step of 0.1 lands on 0.3 rather than on 0.30000000000000004.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/retained/FloatChars.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

namespace {

// Activation and keys become queued actions for the host. Toggles, sliders and choices go through
// Propose, which draws a serial and keeps the value as proposed until AcknowledgeProposal settles
// it. EditingValue prefers that pending value to the readback, so quick presses build on each
// other. Before an action is carried out, CanDispatchControlAction compares its tokens, serial and
// previous value with the present state. The slider functions are plain arithmetic on the spec.
bool IsNumber(const std::optional<StateValue> &value) {
	return value.has_value() && std::holds_alternative<double>(*value);
}

// Halves away from zero.
long double RoundIndex(long double x) {
	// Gives 3 for 2.5 and -3 for -2.5. The long double overload is chosen, so the index keeps its
	// extra precision.
	return std::round(x);
}

// A NaN fails both comparisons and comes back unchanged.
double ClampTo(double v, double minimum, double maximum) {
	return v < minimum ? minimum : (v > maximum ? maximum : v);
}

} // namespace

void Interaction::Queue(const ControlAction &action) {
	ControlAction queued = action;
	queued.scopeToken = scopeToken;
	// Only actions of kind 0 are looked up as controls. Others get no context token, and the test
	// for sliders below treats them like any other control.
	const auto item = queued.kind == 0 ? items.find(queued.control) : items.end();
	if (item != items.end() && item->second.control.context.has_value()) {
		queued.contextToken = item->second.contextToken;
	}
	// The action is dropped and only the flag tells of it, as there is no return value. Propose
	// therefore tests the limit itself before it records anything.
	if (scopeToken == 0 || actions.size() >= MAX_ACTIONS) {
		actionOverflow = true;
		return;
	}
	// Sliders propose continuously while dragged: a cue for each would be noise.
	if (item == items.end() || item->second.control.role != ControlRole::Slider) {
		// Must come before the move below, which empties the control name used here.
		Cue(InteractionCue{1, queued.control});
	}
	actions.push_back(std::move(queued));
}

void Interaction::Cue(const InteractionCue &cue) {
	// A host that never takes its cues cannot make the queue grow with every key.
	if (cues.size() < MAX_CUES) {
		cues.push_back(cue);
	}
}

std::vector<ControlAction> Interaction::TakeActions() {
	std::vector<ControlAction> taken = std::move(actions);
	actions.clear();
	// The flag covers the time since the last take, so a host that wants to know of lost actions
	// has to read it before this call.
	actionOverflow = false;
	return taken;
}

std::vector<InteractionCue> Interaction::TakeCues() {
	std::vector<InteractionCue> taken = std::move(cues);
	cues.clear();
	return taken;
}

std::vector<ControlFeedback> Interaction::TakeFeedback() {
	std::vector<ControlFeedback> taken = std::move(feedback);
	feedback.clear();
	return taken;
}

std::optional<StateValue> Interaction::EditingValue(const Item &item) {
	// With a readback of 3 and a pending 4, the next step starts from 4 and proposes 5 instead of
	// proposing 4 again.
	if (item.proposed.has_value()) {
		return item.proposed;
	}
	if (item.readback.has_value()) {
		return item.readback->value;
	}
	return std::nullopt;
}

bool Interaction::OptionEligible(const Item &item, size_t index) {
	if (!item.readback.has_value()) {
		return false;
	}
	const ControlReadback &readback = *item.readback;
	// The count cuts off the end of the list: with a count of 2, index 2 is refused even if it is
	// marked available. An index past the availability list is refused too.
	if (readback.optionCount.has_value() && index >= *readback.optionCount) {
		return false;
	}
	return index < readback.optionAvailable.size() && readback.optionAvailable[index];
}

void Interaction::Activate(const std::string &id) {
	const auto found = items.find(id);
	if (found == items.end()) {
		return;
	}
	Item &item = found->second;
	const Control &control = item.control;
	switch (control.role) {
		case ControlRole::Button: {
			if (control.input != ControlInput::None) {
				// The button stands for the menu input: it does what the key would.
				const MenuInput input = control.input == ControlInput::Accept ? MenuInput::Accept : MenuInput::Back;
				// While the same input is already held nothing is sent, since the release sent
				// here would come before that of the held key.
				const bool held = heldInputs.count(input) != 0 || (input == MenuInput::Accept ? acceptHeld : backHeld);
				if (!held) {
					Input(input, true);
					Input(input, false);
				}
				return;
			}
			ControlAction action;
			action.document = documentId;
			action.control = id;
			action.action = control.action;
			action.event = control.event;
			Queue(action);
			return;
		}
		case ControlRole::Toggle: {
			const std::optional<StateValue> editing = EditingValue(item);
			bool value = true;
			// A mixed toggle turns on first; a second press before the host answers turns it off.
			if (!(item.readback.has_value() && item.readback->mixed && !item.proposed.has_value())) {
				if (!editing.has_value() || !std::holds_alternative<bool>(*editing)) {
					return;
				}
				value = !std::get<bool>(*editing);
			}
			Propose(id, StateValue(value));
			return;
		}
		case ControlRole::Choice:
			OpenPopup(id);
			// OpenPopup's outcome is read from popupControl, so the cue is given only if this
			// control's popup is now the open one.
			if (popupControl == id) {
				Cue(InteractionCue{1, id});
			}
			return;
		case ControlRole::Number: {
			std::string error;
			if (BeginNumberEdit(id, error)) {
				Cue(InteractionCue{1, id});
			}
			return;
		}
		case ControlRole::Slider:
		case ControlRole::Scrollbar:
			return;
	}
}

bool Interaction::Propose(const std::string &id, const StateValue &value) {
	const auto found = items.find(id);
	// The last condition compares variant alternatives: a proposal must have the same type as the
	// readback, so a number cannot replace a bool.
	if (found == items.end() || !Eligible(id) || !found->second.readback.has_value() || !ValidStateValue(value) ||
	    value.index() != found->second.readback->value.index()) {
		return false;
	}
	Item &item = found->second;
	// Tested before the serial is drawn, so that a full queue leaves the item unchanged rather
	// than holding a proposal the host will never receive.
	if (actions.size() >= MAX_ACTIONS) {
		actionOverflow = true;
		return false;
	}
	const uint64_t serial = DrawToken();
	if (serial == 0) {
		actionOverflow = true;
		return false;
	}
	ControlAction action;
	action.document = documentId;
	action.control = id;
	action.action = item.control.action;
	action.event = item.control.event;
	action.value = value;
	action.serial = serial;
	// Taken before the item's proposal is replaced below, so it names the value this one follows:
	// the earlier proposal if there is one, otherwise the readback.
	action.previous = EditingValue(item);
	// The first proposal of a run opens it; later ones replace the value in flight.
	if (!item.proposed.has_value()) {
		item.baseSerial = serial;
		action.mixed = item.readback->mixed;
	}
	Queue(action);
	item.proposed = value;
	item.proposalSerial = serial;
	item.rejected.reset();
	if (item.numberEditor.has_value()) {
		item.numberEditor->stamp = serial;
	}
	return true;
}

bool Interaction::AcknowledgeProposal(const std::string &id, uint64_t serial, bool accepted) {
	const auto found = items.find(id);
	// Only the newest proposal can be settled. An answer to serial 7 when 8 is pending returns
	// false and changes nothing.
	if (serial == 0 || found == items.end() || serial != found->second.proposalSerial ||
	    !found->second.proposed.has_value()) {
		return false;
	}
	Item &item = found->second;
	if (item.control.role == ControlRole::Number && item.numberEditor.has_value()) {
		const StateValue proposed = *item.proposed;
		// Accepted, and the readback already shows the value: the editor carries on from the new
		// base, or is retired if that fails.
		if (accepted && item.readback.has_value() && SameStateValue(item.readback->value, proposed)) {
			std::string error;
			if (!RebaseNumber(item, error)) {
				RetireNumber(id, item);
			}
		} else {
			// The edit's identity moves on, so a step aimed at the settled proposal is refused.
			const uint64_t token = DrawToken();
			// Without a fresh token the proposal stays pending and unsettled, and the caller sees
			// false.
			if (token == 0) {
				return false;
			}
			if (item.numberEditor.has_value()) {
				item.numberEditor->revision = token;
				item.numberEditor->stamp = token;
				// Accepted, but the readback shows something else or is absent: the edit is marked
				// as in conflict, which also stops its dispatch.
				if (accepted) {
					item.numberEditor->conflict = true;
				}
			}
			if (!accepted) {
				item.rejected = proposed;
			}
		}
		if (accepted) {
			item.rejected.reset();
		}
	} else if (accepted) {
		item.rejected.reset();
	} else {
		item.rejected = item.proposed;
	}
	item.proposed.reset();
	// With the serial back at zero, a second answer to the same proposal is refused.
	item.proposalSerial = 0;
	return true;
}

bool Interaction::CanDispatchControlAction(const ControlAction &action) const {
	if (action.kind == 1) {
		return CanDispatchModalBack(action);
	}
	// Refuses actions queued under an earlier scope token. The at lookup below throws on an
	// unknown id, so it depends on Eligible having refused such ids.
	if (action.kind != 0 || focusPending || action.document != documentId || action.scopeToken == 0 ||
	    action.scopeToken != scopeToken || !Eligible(action.control)) {
		return false;
	}
	const Item &item = items.at(action.control);
	const Control &control = item.control;
	if (control.role == ControlRole::Scrollbar || action.action != control.action || action.event != control.event) {
		return false;
	}
	if (control.context.has_value() && (action.contextToken == 0 || action.contextToken != item.contextToken)) {
		return false;
	}
	switch (control.role) {
		case ControlRole::Button:
			return true;
		case ControlRole::Number: {
			if (action.control != focused || !item.numberEditor.has_value()) {
				return false;
			}
			const NumberEditor &editor = *item.numberEditor;
			// Stricter than for the other roles: the serial must be the latest one, not just one
			// of the run, and the edit token and revision must match the editor as it is now.
			return !editor.idle && !editor.conflict && item.proposed.has_value() && action.value.has_value() &&
			       SameStateValue(*item.proposed, *action.value) && action.serial != 0 &&
			       action.serial == item.proposalSerial && action.editToken == editor.editToken &&
			       action.editRevision == editor.revision;
		}
		default:
			break;
	}
	// A proposal of the current run, dispatched only once the state shows the value it replaces.
	if (!item.proposed.has_value() || !action.value.has_value() || action.serial == 0 ||
	    action.serial < item.baseSerial || action.serial > item.proposalSerial || !action.previous.has_value() ||
	    !item.readback.has_value() || !SameStateValue(item.readback->value, *action.previous) ||
	    item.readback->mixed != action.mixed) {
		return false;
	}
	if (control.role == ControlRole::Choice) {
		const auto *choice = std::get_if<ChoiceSpec>(&control.spec);
		if (choice == nullptr) {
			return false;
		}
		// Availability may have changed since the action was queued, so the value must still
		// belong to an option that is eligible now.
		for (size_t i = 0; i < choice->options.size(); i++) {
			if (OptionEligible(item, i) && SameStateValue(choice->options[i].value, *action.value)) {
				return true;
			}
		}
		return false;
	}
	return true;
}

int Interaction::SliderDecimalPlaces(double x) {
	char text[64];
	const std::to_chars_result written =
	    float_chars_detail::Shortest(text, text + sizeof(text), x, float_chars_detail::Style::Plain);
	if (written.ec != std::errc()) {
		return 0;
	}
	const char *end = written.ptr;
	const char *exponentAt = static_cast<const char *>(std::memchr(text, 'e', static_cast<size_t>(end - text)));
	const char *mantissaEnd = exponentAt != nullptr ? exponentAt : end;
	// Searches only the mantissa, so that the digits counted below stop before the exponent.
	const char *point = static_cast<const char *>(std::memchr(text, '.', static_cast<size_t>(mantissaEnd - text)));
	long digits = point != nullptr ? static_cast<long>(mantissaEnd - point - 1) : 0;
	long exponent = 0;
	if (exponentAt != nullptr) {
		const char *at = exponentAt + 1;
		bool negative = false;
		if (at < end && (*at == '+' || *at == '-')) {
			negative = *at == '-';
			at++;
		}
		if (at == end) {
			return 0;
		}
		for (; at < end; at++) {
			// The limit on the exponent stops the sum long before it could overflow. Such a number
			// counts as having no decimals.
			if (*at < '0' || *at > '9' || exponent > 100000) {
				return 0;
			}
			exponent = exponent * 10 + (*at - '0');
		}
		exponent = negative ? -exponent : exponent;
	}
	// For the text 1.5e-07 this is 1 + 7 = 8 places; for 1e+20 it is -20, which becomes 0.
	const long places = digits - exponent;
	return places < 0 ? 0 : static_cast<int>(places);
}

double Interaction::SliderTickValue(const SliderSpec &spec, long double index) {
	// Written as a negation so that a NaN index also gives the minimum.
	if (!(index > 0.0L)) {
		return spec.minimum;
	}
	const double v = static_cast<double>(static_cast<long double>(spec.minimum) +
	                                     index * static_cast<long double>(spec.step));
	if (v < spec.minimum) {
		return spec.minimum < spec.maximum ? spec.minimum : spec.maximum;
	}
	if (v > spec.maximum) {
		return spec.maximum;
	}
	// The ends are returned as they are. The places below come from step and minimum alone, so a
	// maximum with more decimals would be rounded.
	if (v == spec.minimum || v == spec.maximum) {
		return v;
	}
	// The minimum counts too: from 0.05 in steps of 0.1, the first tick needs two places to read
	// 0.15.
	const int places = std::max(SliderDecimalPlaces(spec.step), SliderDecimalPlaces(spec.minimum));
	// Room for any double in fixed notation with as many decimals as a subnormal's shortest text.
	char text[1100];
	const std::to_chars_result written = float_chars_detail::Precise(text, text + sizeof(text), v,
	                                                                 float_chars_detail::Style::Fixed, places);
	if (written.ec != std::errc()) {
		return v;
	}
	double read = 0.0;
	const std::from_chars_result parsed =
	    float_chars_detail::Parse(text, written.ptr, read, std::chars_format::fixed);
	if (parsed.ec != std::errc() || parsed.ptr != written.ptr || !std::isfinite(read)) {
		return v;
	}
	// Rounding to decimal text can carry the value just past an end, so it is clamped once more.
	return ClampTo(read, spec.minimum, spec.maximum);
}

double Interaction::SliderValue(const SliderSpec &spec, double position) {
	// A NaN position counts as the start, like one below it.
	if (!(position > 0.0)) {
		position = 0.0;
	}
	// The far end gives the maximum even when no tick falls on it: from 0 to 10 in steps of 3,
	// position 1 gives 10.
	if (position >= 1.0) {
		return spec.maximum;
	}
	// In that same range, position 0.5 gives 5 / 3 = 1.67, which rounds to tick 2 and the value 6.
	const long double index = static_cast<long double>(position) *
	                          (static_cast<long double>(spec.maximum) - static_cast<long double>(spec.minimum)) /
	                          static_cast<long double>(spec.step);
	return SliderTickValue(spec, RoundIndex(index));
}

std::optional<double> Interaction::SliderKeyTarget(const SliderSpec &spec, double v, MenuInput input) {
	const double h = ClampTo(v, spec.minimum, spec.maximum);
	double target = 0.0;
	if (input == MenuInput::Home) {
		target = spec.minimum;
	} else if (input == MenuInput::End) {
		target = spec.maximum;
	} else {
		bool up = false;
		switch (input) {
			case MenuInput::Up:
			case MenuInput::Right:
			case MenuInput::PageUp:
				up = true;
				break;
			case MenuInput::Down:
			case MenuInput::Left:
			case MenuInput::PageDown:
				break;
			default:
				return std::nullopt;
		}
		const long double c = (static_cast<long double>(h) - static_cast<long double>(spec.minimum)) /
		                      static_cast<long double>(spec.step);
		long double b = RoundIndex(c);
		// Between ticks, the step goes to the tick on that side rather than past it.
		if (SliderTickValue(spec, b) != h && std::fabs(c - b) > static_cast<long double>(1e-9)) {
			b = c;
		}
		const long double e = input == MenuInput::PageUp || input == MenuInput::PageDown ? 10.0L : 1.0L;
		target = up ? SliderTickValue(spec, std::floor(b) + e) : SliderTickValue(spec, std::ceil(b) - e);
	}
	// Compares with the value as given, not the clamped one. A value of 12 with a maximum of 10 is
	// thus brought back to 10 by a step up, while 10 itself yields nothing.
	if (target == v) {
		return std::nullopt;
	}
	return target;
}

void Interaction::SliderKey(MenuInput input) {
	const auto found = items.find(focused);
	if (found == items.end() || found->second.control.role != ControlRole::Slider) {
		return;
	}
	const auto *spec = std::get_if<SliderSpec>(&found->second.control.spec);
	if (spec == nullptr) {
		return;
	}
	pressed.clear();
	const std::optional<StateValue> editing = EditingValue(found->second);
	if (!IsNumber(editing)) {
		return;
	}
	const std::optional<double> target = SliderKeyTarget(*spec, std::get<double>(*editing), input);
	if (target.has_value()) {
		Propose(focused, StateValue(*target));
	}
}

bool Interaction::ChoiceKey(MenuInput input) {
	const auto found = items.find(focused);
	if ((input != MenuInput::Left && input != MenuInput::Right) || found == items.end() ||
	    found->second.control.role != ControlRole::Choice) {
		return false;
	}
	const auto *choice = std::get_if<ChoiceSpec>(&found->second.control.spec);
	if (choice == nullptr) {
		return false;
	}
	std::vector<size_t> offered;
	for (size_t i = 0; i < choice->options.size(); i++) {
		if (OptionEligible(found->second, i)) {
			offered.push_back(i);
		}
	}
	if (offered.empty()) {
		return false;
	}
	const std::optional<StateValue> editing = EditingValue(found->second);
	// The list size stands for a current value that is missing or not among the offered options.
	size_t c = offered.size();
	for (size_t k = 0; k < offered.size() && editing.has_value(); k++) {
		if (SameStateValue(choice->options[offered[k]].value, *editing)) {
			c = k;
			break;
		}
	}
	const size_t n = offered.size();
	size_t target = 0;
	// With no current place in the list, Right starts at the first offered option and Left at the
	// last.
	if (c == n) {
		target = input == MenuInput::Right ? offered.front() : offered.back();
	} else if (n == 1) {
		return false;
	} else {
		// Wraps at both ends. Adding n before taking 1 away keeps the unsigned index from going
		// below zero: with n = 3 and c = 0, Left gives 2.
		target = offered[input == MenuInput::Right ? (c + 1) % n : (c + n - 1) % n];
	}
	pressed.clear();
	return Propose(focused, choice->options[target].value);
}

} // namespace velmor::ui
