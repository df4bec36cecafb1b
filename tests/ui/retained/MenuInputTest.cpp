// Menu keys and the pointer on an interaction built here: held and quarantined inputs, Accept's
// press and release on one control, Back's modal back, wheel pulses, slider drags and scrollbar
// presses.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ControlAction;
using velmor::ui::ControlBounds;
using velmor::ui::ControlReadback;
using velmor::ui::ControlRole;
using velmor::ui::DocumentModel;
using velmor::ui::Interaction;
using velmor::ui::MenuInput;
using velmor::ui::Node;
using velmor::ui::ScrollStep;

Node Group(const std::string &id, std::vector<Node> children = {}) {
	Node node;
	node.id = id;
	node.type = "group";
	node.children = std::move(children);
	return node;
}

Node Control(const std::string &id, ControlRole role = ControlRole::Button) {
	Node node = Group(id);
	velmor::ui::Control control;
	control.role = role;
	control.action = "act_" + id;
	if (role == ControlRole::Slider) {
		velmor::ui::SliderSpec slider;
		slider.minimum = 0.0;
		slider.maximum = 10.0;
		slider.step = 1.0;
		control.spec = slider;
		control.value.emplace(); // a number binding
	} else if (role == ControlRole::Scrollbar) {
		control.spec = velmor::ui::ScrollSpec();
	}
	node.control = control;
	return node;
}

// Buttons a, b and c in a column, a slider, a scrollbar, and two modals: "authored" with a back
// event holding d, "silent" without one holding e; "host" is a plain group holding f for PushModal.
struct Page {
	Page() {
		DocumentModel model;
		model.id = "doc";
		model.root = Group("root", {Control("a"), Control("b"), Control("c"), Control("slider", ControlRole::Slider),
		                            Control("bar", ControlRole::Scrollbar)});
		Node authored = Group("authored", {Control("d")});
		authored.modal = velmor::ui::ModalSpec{"d", "closeAuthored"};
		Node silent = Group("silent", {Control("e")});
		silent.modal = velmor::ui::ModalSpec{"e", ""};
		model.root.children.push_back(authored);
		model.root.children.push_back(silent);
		model.root.children.push_back(Group("host", {Control("f")}));
		interaction.Reset(model);
		std::string error;
		ControlReadback slider;
		slider.value = 3.0;
		EXPECT_TRUE(interaction.SetReadbacks({{"slider", slider}}, error)) << error;
		velmor::ui::ScrollReadback scroll;
		scroll.identity = 1;
		scroll.available = true;
		scroll.density = 1.0;
		scroll.lineStep = 10.0;
		// A 100 px track whose thumb spans 40..60.
		scroll.geometry = velmor::ui::ScrollGeometry{100, 400, 160, 100, 20, 40, 80, true};
		interaction.items.at("bar").scroll = scroll;
		Layout();
	}
	void Layout() {
		std::map<std::string, ControlBounds> bounds;
		const char *ids[] = {"a", "b", "c", "slider", "bar", "d", "e", "f"};
		float y = 0.0f;
		for (const char *id : ids) {
			bounds[id] = ControlBounds{0.0f, y, 100.0f, 20.0f, true};
			y += 40.0f;
		}
		interaction.SetBounds(bounds, true);
	}
	void Tap(MenuInput input) {
		interaction.Input(input, true);
		interaction.Input(input, false);
	}
	void Click() {
		interaction.Pointer(true);
		interaction.Pointer(false);
	}
	std::vector<ControlAction> Actions() { return interaction.TakeActions(); }

	Interaction interaction;
};

TEST(MenuInput, DownHeldIntoAModalStaysQuarantinedWhileAWheelStepStillMoves) {
	Page page;
	Interaction &in = page.interaction;
	ASSERT_TRUE(in.Focus("a"));
	in.Input(MenuInput::Down, true);
	ASSERT_EQ(in.focused, "b");
	ASSERT_TRUE(in.PushModal("root"));
	ASSERT_TRUE(in.Focus("a"));
	// Repeats of the held key do nothing in the new scope.
	in.Input(MenuInput::Down, true);
	in.Input(MenuInput::Down, true);
	EXPECT_EQ(in.focused, "a");
	in.NavigationPulse(MenuInput::Down);
	EXPECT_EQ(in.focused, "b");
	EXPECT_EQ(in.quarantinedInputs.count(MenuInput::Down), 1u);
	EXPECT_EQ(in.heldInputs.count(MenuInput::Down), 1u);
	in.Input(MenuInput::Down, true);
	EXPECT_EQ(in.focused, "b");
	// Released and pressed again, it acts.
	in.Input(MenuInput::Down, false);
	in.Input(MenuInput::Down, true);
	EXPECT_EQ(in.focused, "c");
	// A repeat of a held key that is not quarantined goes on moving.
	in.Input(MenuInput::Down, true);
	EXPECT_EQ(in.focused, "slider");
}

TEST(MenuInput, AcceptActivatesOnlyAFreshPressReleasedOnTheSameFocusedControl) {
	const struct {
		const char *name;
		void (*between)(Page &); // run between Accept's press and its release
		const char *activated;   // empty: nothing
	} cases[] = {
	    {"press and release", [](Page &) {}, "a"},
	    // The move ends the first press; a second press while held must not press "b".
	    {"a second press while held does nothing",
	     [](Page &p) {
		     p.Tap(MenuInput::Down);
		     p.interaction.Input(MenuInput::Accept, true);
		     EXPECT_TRUE(p.interaction.pressed.empty());
	     },
	     ""},
	    {"the focus moved away", [](Page &p) { p.Tap(MenuInput::Down); }, ""},
	    {"the focus moved away and back",
	     [](Page &p) {
		     p.Tap(MenuInput::Down);
		     p.Tap(MenuInput::Up);
	     },
	     ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Page page;
		ASSERT_TRUE(page.interaction.Focus("a"));
		page.interaction.Input(MenuInput::Accept, true);
		EXPECT_EQ(page.interaction.pressed, "a");
		c.between(page);
		page.interaction.Input(MenuInput::Accept, false);
		const std::vector<ControlAction> actions = page.Actions();
		if (*c.activated == '\0') {
			EXPECT_TRUE(actions.empty());
		} else {
			ASSERT_EQ(actions.size(), 1u);
			EXPECT_EQ(actions[0].control, c.activated);
		}
		EXPECT_FALSE(page.interaction.acceptHeld);
		// A second release does nothing.
		page.interaction.Input(MenuInput::Accept, false);
		EXPECT_TRUE(page.Actions().empty());
	}
}

TEST(MenuInput, ReleasingAcceptAfterAPointerPressDoesNotActivate) {
	Page page;
	Interaction &in = page.interaction;
	in.Hover("b");
	in.Pointer(true);
	ASSERT_EQ(in.pressed, "b");
	EXPECT_EQ(in.focused, "b");
	in.Input(MenuInput::Accept, true);
	in.Input(MenuInput::Accept, false);
	EXPECT_TRUE(page.Actions().empty());
	// The pointer's own release over it does.
	in.Pointer(false);
	const std::vector<ControlAction> actions = page.Actions();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].control, "b");
}

TEST(MenuInput, APointerReleaseActivatesOnlyOverThePressedControl) {
	Page page;
	Interaction &in = page.interaction;
	in.Hover("b");
	in.Pointer(true);
	in.Hover("c");
	EXPECT_EQ(in.State("b"), velmor::ui::ControlState::Focus); // no longer shown pressed
	in.Pointer(false);
	EXPECT_TRUE(page.Actions().empty());
	EXPECT_TRUE(in.pressed.empty());
	// Press off, come back, release: it activates.
	in.Hover("c");
	in.Pointer(true);
	in.Hover("");
	in.Hover("c");
	in.Pointer(false);
	ASSERT_EQ(page.Actions().size(), 1u);
	// A press while the button is already down is ignored.
	in.Pointer(true);
	in.Hover("a");
	in.Pointer(true);
	EXPECT_EQ(in.pressed, "c");
}

TEST(MenuInput, BackQueuesTheInnermostScopesBack) {
	const struct {
		const char *name;
		void (*open)(Interaction &);
		bool queued;
		const char *control;
		const char *event;
	} cases[] = {
	    {"no scope", [](Interaction &) {}, true, "", ""},
	    {"a host scope", [](Interaction &in) { EXPECT_TRUE(in.PushModal("host")); }, true, "host", ""},
	    {"an authored modal with a back event",
	     [](Interaction &in) {
		     std::string error;
		     EXPECT_TRUE(in.SyncAuthoredModals({"authored"}, error)) << error;
	     },
	     true, "authored", "closeAuthored"},
	    {"an authored modal without one",
	     [](Interaction &in) {
		     std::string error;
		     EXPECT_TRUE(in.SyncAuthoredModals({"silent"}, error)) << error;
	     },
	     false, "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Page page;
		c.open(page.interaction);
		page.Layout();
		page.Actions();
		page.interaction.Input(MenuInput::Back, true);
		// Held, a second press does nothing.
		page.interaction.Input(MenuInput::Back, true);
		const std::vector<ControlAction> actions = page.Actions();
		if (!c.queued) {
			EXPECT_TRUE(actions.empty());
		} else {
			ASSERT_EQ(actions.size(), 1u);
			EXPECT_EQ(actions[0].kind, 1u);
			EXPECT_EQ(actions[0].control, c.control);
			EXPECT_EQ(actions[0].event, c.event);
			EXPECT_TRUE(page.interaction.CanDispatchModalBack(actions[0]));
		}
		page.interaction.Input(MenuInput::Back, false);
		page.interaction.Input(MenuInput::Back, true);
		EXPECT_EQ(page.Actions().size(), c.queued ? 1u : 0u);
	}
}

TEST(MenuInput, ASliderDragProposesItsLastValueOnceAtRelease) {
	Page page;
	Interaction &in = page.interaction;
	in.PointerPart("slider", 0.2, "track", false, false);
	in.Pointer(true);
	EXPECT_EQ(in.dragControl, "slider");
	EXPECT_EQ(in.focused, "slider");
	in.PointerPart("slider", 0.5, "track", false, false);
	in.PointerPart("slider", 0.71, "track", false, false);
	EXPECT_TRUE(page.Actions().empty()); // nothing while dragging
	in.Pointer(false);
	std::vector<ControlAction> actions = page.Actions();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].control, "slider");
	ASSERT_TRUE(actions[0].value.has_value());
	EXPECT_EQ(std::get<double>(*actions[0].value), 7.0);
	EXPECT_TRUE(in.dragControl.empty());
	in.Pointer(false);
	EXPECT_TRUE(page.Actions().empty());

	// Without a known position the press starts no drag and proposes nothing.
	in.Hover("slider");
	in.Pointer(true);
	EXPECT_TRUE(in.dragControl.empty());
	EXPECT_TRUE(in.pressed.empty());
	in.Pointer(false);
	EXPECT_TRUE(page.Actions().empty());
	// A drag that loses its position ends without a proposal.
	in.PointerPart("slider", 0.3, "track", false, false);
	in.Pointer(true);
	in.PointerPart("slider", std::nullopt, "track", false, false);
	EXPECT_TRUE(in.dragControl.empty());
	in.Pointer(false);
	EXPECT_TRUE(page.Actions().empty());
}

TEST(MenuInput, AScrollbarPressPagesOffTheThumbAndDragsOnIt) {
	const struct {
		const char *name;
		double position; // of the 100 px track; the thumb spans 40..60
		bool onThumb;
		bool drag;
		int pages; // -1 back, 0 none, 1 forward
	} cases[] = {
	    {"before the thumb", 0.2, false, false, -1},
	    {"after the thumb", 0.8, false, false, 1},
	    {"beside the thumb's span, not on it", 0.5, false, false, 0},
	    {"on the thumb", 0.5, true, true, 0},
	    {"on the thumb's edge", 0.6, true, true, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Page page;
		Interaction &in = page.interaction;
		ASSERT_TRUE(in.Focus("a"));
		in.PointerPart("bar", c.position, "track", c.onThumb, false);
		in.Pointer(true);
		EXPECT_EQ(in.focused, "a"); // a scrollbar press never takes the focus
		EXPECT_EQ(in.dragControl, c.drag ? "bar" : "");
		if (c.pages == 0) {
			EXPECT_TRUE(in.scrollCommands.empty());
		} else {
			ASSERT_EQ(in.scrollCommands.size(), 1u);
			EXPECT_EQ(in.scrollCommands[0].step, c.pages < 0 ? ScrollStep::PageBack : ScrollStep::PageForward);
			EXPECT_EQ(in.scrollCommands[0].gestureToken, in.gestureToken);
		}
		if (c.drag) {
			in.PointerPart("bar", 0.7, "track", true, false);
			ASSERT_EQ(in.scrollCommands.size(), 1u);
			EXPECT_TRUE(in.scrollCommands[0].drag);
			EXPECT_DOUBLE_EQ(in.scrollCommands[0].position, 70.0);
			EXPECT_DOUBLE_EQ(in.scrollCommands[0].anchor, c.position == 0.5 ? 0.5 : 1.0);
		}
		in.Pointer(false);
		EXPECT_TRUE(in.dragControl.empty());
	}
}

TEST(MenuInput, InputThatCannotActChangesOnlyTheHeldState) {
	Page page;
	Interaction &in = page.interaction;
	ASSERT_TRUE(in.Focus("a"));
	in.TakeFeedback();
	// A pending focus.
	in.InvalidateLayout();
	in.Input(MenuInput::Down, true);
	EXPECT_EQ(in.heldInputs.count(MenuInput::Down), 1u);
	in.Input(MenuInput::Down, false);
	page.Layout();
	EXPECT_EQ(in.focused, "a");
	// Quarantined Accept: the next press counts as a repeat, its release does nothing.
	in.QuarantineInput(MenuInput::Accept, true);
	in.Input(MenuInput::Accept, true);
	EXPECT_TRUE(in.pressed.empty());
	in.Input(MenuInput::Accept, false);
	EXPECT_TRUE(page.Actions().empty());
	// Lost input devices forget every held input but keep the press in progress.
	in.Input(MenuInput::Accept, true);
	in.Input(MenuInput::Left, true);
	in.ReleaseInputSources();
	EXPECT_FALSE(in.acceptHeld);
	EXPECT_TRUE(in.heldInputs.empty());
	EXPECT_EQ(in.pressed, "a");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
