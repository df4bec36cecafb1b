// Random sequences of menu input, wheel pulses, pointer moves and presses, layouts, invalidations,
// enablement and host scopes against what must hold after every call: the focus and the press
// name usable controls, the queues stay bounded, feedback reports exactly the changed looks, and
// the held and quarantined keys follow a small model of their own.

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ControlBounds;
using velmor::ui::ControlRole;
using velmor::ui::ControlState;
using velmor::ui::DocumentModel;
using velmor::ui::Interaction;
using velmor::ui::MenuInput;
using velmor::ui::Node;

// Leaves the control unset, so a group by itself is only a container; Control builds on it and
// fills that field in.
Node Group(const std::string &id, std::vector<Node> children = {}) {
	Node node;
	node.id = id;
	node.type = "group";
	node.children = std::move(children);
	return node;
}

// The links map a key's name to a target id for that control. Sliders and scrollbars need a spec,
// and a slider also needs a value binding.
Node Control(const std::string &id, ControlRole role, bool focusable = true,
             std::map<std::string, std::string> links = {}) {
	Node node = Group(id);
	velmor::ui::Control control;
	control.role = role;
	control.focusable = focusable;
	control.navigation = std::move(links);
	if (role == ControlRole::Slider) {
		control.spec = velmor::ui::SliderSpec();
		control.value.emplace(); // a number binding
	} else if (role == ControlRole::Scrollbar) {
		control.spec = velmor::ui::ScrollSpec();
	}
	// Each state gets a look name of its own, such as "a_0" and "a_1", so a change of state is
	// also a change of look.
	for (ControlState state : {ControlState::Default, ControlState::Hover, ControlState::Focus, ControlState::Pressed,
	                           ControlState::Disabled}) {
		control.states[state] = id + "_" + std::to_string(static_cast<uint32_t>(state));
	}
	node.control = control;
	return node;
}

// Must name every control in the model below: layouts, pointer targets, enablement and the final
// feedback check draw on this list alone. The groups "root" and "host" carry no control and stay
// out.
const std::vector<std::string> CONTROLS = {"a", "b", "self", "plain", "slider", "bar", "c", "d"};

// The held and quarantined directional keys as the rules say they move.
struct HeldModel {
	std::set<MenuInput> held;
	// Stays a subset of held: it is only ever copied from held, and a release erases the key from
	// both sets.
	std::set<MenuInput> quarantined;
};

// Keys such as Next or Home count as directional too. Accept and Back are kept out of the model,
// so the interaction's two key sets must not contain them either.
bool Directional(MenuInput input) {
	return input != MenuInput::Accept && input != MenuInput::Back;
}

TEST(MenuInputProperty, RandomSequencesKeepFocusPressQueuesAndFeedbackConsistent) {
	DocumentModel model;
	model.id = "doc";
	// The links cover awkward graphs: "self" points left at itself, "c" points down at itself, and
	// "c" and "d" point up at each other. "plain" can be pressed but not focused.
	model.root = Group("root", {Control("a", ControlRole::Button), Control("b", ControlRole::Button),
	                            Control("self", ControlRole::Button, true, {{"left", "self"}, {"down", "c"}}),
	                            Control("plain", ControlRole::Button, false), Control("slider", ControlRole::Slider),
	                            Control("bar", ControlRole::Scrollbar),
	                            Group("host", {Control("c", ControlRole::Button, true, {{"up", "d"}, {"down", "c"}}),
	                                           Control("d", ControlRole::Button, true, {{"up", "c"}})})});
	constexpr int SEQUENCES = 5000;
	constexpr int CALLS = 40;
	for (int sequence = 0; sequence < SEQUENCES; sequence++) {
		// The seed depends only on the sequence number, so a failing sequence can be replayed
		// alone. The unsigned product wraps; sequence 0 gives 17.
		std::mt19937 random(static_cast<uint32_t>(sequence) * 2654435761u + 17u);
		// Yields 0 to n - 1; n must be above zero.
		const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
		Interaction in;
		in.Reset(model);
		velmor::ui::ControlReadback readback;
		readback.value = 0.5;
		std::string error;
		ASSERT_TRUE(in.SetReadbacks({{"slider", readback}}, error)) << error;
		velmor::ui::ScrollReadback scroll;
		scroll.identity = 1;
		scroll.available = true;
		scroll.density = 1.0;
		scroll.lineStep = 10.0;
		scroll.geometry = velmor::ui::ScrollGeometry{100, 400, 160, 100, 20, 40, 80, true};
		in.items.at("bar").scroll = scroll;
		std::map<std::string, uint32_t> shown;
		// Drains what the setup reported, so the map starts from the looks already announced and
		// later reports are judged against them.
		for (const velmor::ui::ControlFeedback &f : in.TakeFeedback()) {
			shown[f.control] = f.state;
		}
		HeldModel keys;
		const auto layout = [&]() {
			std::map<std::string, ControlBounds> bounds;
			for (const std::string &id : CONTROLS) {
				// Of twelve kinds, 0 leaves the control out, 1 clears the box's flag, 2 makes it
				// zero wide and 3 gives it a NaN position; the other eight are ordinary boxes,
				// which may coincide.
				const int kind = pick(12);
				if (kind == 0) {
					continue; // not laid out
				}
				ControlBounds box{static_cast<float>(pick(5) * 30), static_cast<float>(pick(5) * 30), 20.0f, 20.0f,
				                  kind != 1};
				if (kind == 2) {
					box.width = 0.0f;
				} else if (kind == 3) {
					box.x = std::numeric_limits<float>::quiet_NaN();
				}
				bounds[id] = box;
			}
			in.SetBounds(bounds, pick(4) != 0);
		};
		layout();
		for (int call = 0; call < CALLS; call++) {
			// The ranges below are weights in percent: 40 for keys, 8 for pulses, 12 each for
			// pointer moves and buttons, and so on down to 4 for a pop.
			const int op = pick(100);
			const MenuInput input = static_cast<MenuInput>(pick(12));
			std::string what;
			if (op < 40) {
				const bool pressed = pick(3) != 0;
				what = std::string("Input ") + std::to_string(static_cast<int>(input)) + (pressed ? " down" : " up");
				in.Input(input, pressed);
				// A press of a quarantined key leaves it quarantined; only the release lifts that.
				// Repeated presses change nothing in the set.
				if (Directional(input) && pressed) {
					keys.held.insert(input);
				} else if (Directional(input)) {
					keys.held.erase(input);
					keys.quarantined.erase(input);
				}
			} else if (op < 48) {
				what = "NavigationPulse " + std::to_string(static_cast<int>(input));
				// A pulse has no release, so the model's held keys stay as they are.
				in.NavigationPulse(input);
			} else if (op < 60) {
				// One index past the list stands for the pointer being over no control, passed as
				// an empty id.
				const int target = pick(static_cast<int>(CONTROLS.size()) + 1);
				const std::string id = target < static_cast<int>(CONTROLS.size()) ? CONTROLS[target] : std::string();
				std::optional<double> position;
				if (pick(4) != 0) {
					position = pick(8) == 0 ? std::numeric_limits<double>::infinity() : pick(101) / 100.0;
				}
				what = "PointerPart " + id;
				in.PointerPart(id, position, pick(2) != 0 ? "track" : "", pick(2) != 0, pick(6) == 0);
			} else if (op < 72) {
				const bool pressed = pick(2) != 0;
				what = pressed ? "Pointer down" : "Pointer up";
				in.Pointer(pressed);
			} else if (op < 80) {
				what = "SetBounds";
				layout();
			} else if (op < 84) {
				what = "InvalidateLayout";
				in.InvalidateLayout();
				// A key held across the invalidation must be released before it acts again.
				keys.quarantined = keys.held;
			} else if (op < 92) {
				const std::string &id = CONTROLS[pick(static_cast<int>(CONTROLS.size()))];
				what = "SetEnabled " + id;
				EXPECT_TRUE(in.SetEnabled(id, pick(3) != 0));
			} else if (op < 96) {
				what = "PushModal";
				// A refused push, for instance while "host" is already open, must leave the
				// quarantine untouched, so the model follows the return value.
				if (in.PushModal("host")) {
					keys.quarantined = keys.held;
				}
			} else {
				what = "PopModal";
				if (in.PopModal()) {
					keys.quarantined = keys.held;
				}
			}
			SCOPED_TRACE("sequence " + std::to_string(sequence) + " call " + std::to_string(call) + ": " + what);
			ASSERT_TRUE(in.focused.empty() || in.Focusable(in.focused)) << in.focused;
			ASSERT_TRUE(in.pressed.empty() || in.Eligible(in.pressed)) << in.pressed;
			ASSERT_LE(in.actions.size(), Interaction::MAX_ACTIONS);
			ASSERT_LE(in.cues.size(), Interaction::MAX_CUES);
			ASSERT_LE(in.scrollCommands.size(), Interaction::MAX_SCROLL_COMMANDS);
			// Draining after each call means a look that changes and reverts within one call must
			// not be reported as the look already shown.
			for (const velmor::ui::ControlFeedback &f : in.TakeFeedback()) {
				const auto before = shown.find(f.control);
				ASSERT_TRUE(before == shown.end() || before->second != f.state) << f.control << " repeated " << f.state;
				shown[f.control] = f.state;
			}
			for (const std::string &id : CONTROLS) {
				// A control never reported reads as 0 here, since the lookup inserts a zero, so it
				// must still be in the state numbered 0.
				ASSERT_EQ(static_cast<uint32_t>(*in.State(id)), shown[id]) << id << " changed without feedback";
			}
			ASSERT_EQ(in.heldInputs, keys.held);
			ASSERT_EQ(in.quarantinedInputs, keys.quarantined);
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
