// Modal scopes, the action queue and value proposals over a document built here: the chain check
// and its shut-out, pushed and popped scopes, the queue's and the cues' caps, the token counter's
// exhaustion, proposal runs that are dispatchable only once the state catches up, and the slider
// and choice keys with decimal-exact slider steps, and a saved focus an Accept button cannot hold.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ChoiceOption;
using velmor::ui::ChoiceSpec;
using velmor::ui::ControlAction;
using velmor::ui::ControlBounds;
using velmor::ui::ControlReadback;
using velmor::ui::ControlRole;
using velmor::ui::DocumentModel;
using velmor::ui::Interaction;
using velmor::ui::MenuInput;
using velmor::ui::ModalSpec;
using velmor::ui::Node;
using velmor::ui::SliderSpec;
using velmor::ui::StateValue;

// Compared word for word by Fixture::Sync, so a change of the message in the interaction must be
// made here as well.
const char *const BROKEN = "Visible authored modals must form one nested ancestry chain";

// Kind 0 is a control's action and kind 1 a modal back. The document must equal the model's id.
// Scope token, serial and values keep their defaults; Queue stamps the token, and a test that
// bypasses Queue sets it itself.
ControlAction Act(uint32_t kind, const std::string &control, const std::string &action,
                  const std::string &event = "") {
	ControlAction made;
	made.kind = kind;
	made.document = "doc";
	made.control = control;
	made.action = action;
	made.event = event;
	return made;
}

// Sets nothing but the value, so assigning the result over an existing entry also drops its mixed
// flag and option data.
ControlReadback Readback(const StateValue &value) {
	ControlReadback readback;
	readback.value = value;
	return readback;
}

// Puts the shared counter back far from both ends for the tests that follow.
struct CounterGuard {
	// Runs even when an ASSERT leaves the test early. Declare the guard before the Fixture, so
	// that it is destroyed last and the counter stays as the test set it until then.
	~CounterGuard() { velmor::ui::SetTokenCounterForTest(uint64_t(1) << 62); }
};

Node Group(const std::string &id, std::vector<Node> children = {}) {
	Node node;
	node.id = id;
	node.type = "group";
	node.children = std::move(children);
	return node;
}

// The action is the id plus ".act", so hand-made actions for "go" must say "go.act". The binding's
// type has to fit the role: the default for a number, 1 for a boolean, 2 for a string.
Node ControlNode(const std::string &id, ControlRole role = ControlRole::Button) {
	Node node = Group(id);
	velmor::ui::Control control;
	control.role = role;
	control.action = id + ".act";
	if (role == ControlRole::Slider) {
		SliderSpec slider;
		slider.minimum = 0.0;
		slider.maximum = 1.0;
		// Gives ticks 0 to 10. The step has no exact binary form, which is what makes the decimal
		// rounding of ticks observable.
		slider.step = 0.1;
		control.spec = slider;
		control.value.emplace(); // a number binding
	} else if (role == ControlRole::Choice) {
		ChoiceSpec choice;
		for (const char *value : {"a", "b", "c"}) {
			ChoiceOption option;
			// The id differs from the value on purpose: readbacks and proposals name "a", never
			// "opt_a".
			option.id = std::string("opt_") + value;
			option.value = std::string(value);
			choice.options.push_back(option);
		}
		control.spec = choice;
		control.value.emplace();
		control.value->type = 2; // a string binding
	} else if (role == ControlRole::Toggle) {
		control.spec = velmor::ui::ToggleSpec();
		control.value.emplace();
		control.value->type = 1; // a boolean binding
	}
	node.control = control;
	return node;
}

// The initial focus names a control among the children, and back is the event that a modal back
// for this scope has to carry.
Node Modal(const std::string &id, const std::string &initialFocus, const std::string &back,
           std::vector<Node> children) {
	Node node = Group(id, std::move(children));
	node.modal = ModalSpec{initialFocus, back};
	return node;
}

// root: go, flag (toggle), level (slider 0..1 by 0.1), res (choice a/b/c), outer modal {okOuter,
// inner modal {okInner}}, free {pushed}.
struct Fixture {
	Fixture() {
		DocumentModel model;
		model.id = "doc";
		model.root = Group("root", {ControlNode("go"), ControlNode("flag", ControlRole::Toggle),
		                            ControlNode("level", ControlRole::Slider), ControlNode("res", ControlRole::Choice),
		                            Modal("outer", "okOuter", "closeOuter",
		                                  {ControlNode("okOuter"), Modal("inner", "okInner", "closeInner",
		                                                                 {ControlNode("okInner")})}),
		                            Group("free", {ControlNode("pushed")})});
		// Comes before the readbacks and the bounds, since both refer to controls by the ids of
		// this model.
		interaction.Reset(model);
		readbacks["flag"].value = false;
		readbacks["level"].value = 0.3;
		readbacks["res"].value = std::string("a");
		// One flag for each option, in the order a, b, c.
		readbacks["res"].optionAvailable = {true, true, true};
		Read();
		Layout();
	}
	// Sends the whole map each time, so a test edits readbacks and calls this to make the change
	// visible. A failed ASSERT here leaves only this method; the test itself runs on.
	void Read() {
		std::string error;
		ASSERT_TRUE(interaction.SetReadbacks(readbacks, error)) << error;
	}
	// Boxes 10 high at y = 0, 20, up to 120, so no two overlap and the column order matches the
	// document order.
	void Layout() {
		std::map<std::string, ControlBounds> bounds;
		float y = 0.0f;
		for (const char *id : {"go", "flag", "level", "res", "okOuter", "okInner", "pushed"}) {
			bounds[id] = ControlBounds{0.0f, y, 10.0f, 10.0f, true};
			y += 20.0f;
		}
		interaction.SetBounds(bounds, true);
	}
	// Checks the error text both ways: empty after success, BROKEN after a refusal. The layout is
	// repeated in either case, so the caller looks at the focus only after fresh bounds have
	// arrived.
	bool Sync(const std::vector<std::string> &visible) {
		std::string error;
		const bool synced = interaction.SyncAuthoredModals(visible, error);
		EXPECT_EQ(error, synced ? "" : BROKEN);
		Layout();
		return synced;
	}
	// The queue must not be empty. The result is a copy and outlives later changes to the queue or
	// TakeActions.
	ControlAction Last() const { return interaction.actions.back(); }

	Interaction interaction;
	std::map<std::string, ControlReadback> readbacks;
};

TEST(ModalsActions, AnExhaustedCounterYieldsZeroAndProposalsFailWithOverflow) {
	CounterGuard guard;
	Fixture f;
	// Set after the fixture is built, so that its own scope still has a usable token.
	velmor::ui::SetTokenCounterForTest(std::numeric_limits<uint64_t>::max());
	EXPECT_EQ(velmor::ui::DrawToken(), 0u);
	// A second draw shows that the counter stays spent and does not wrap round to hand out old
	// tokens again.
	EXPECT_EQ(velmor::ui::DrawToken(), 0u);
	// The refusal must leave no trace but the overflow flag: nothing queued and no pending value
	// on the item.
	EXPECT_FALSE(f.interaction.Propose("level", StateValue(0.5)));
	EXPECT_TRUE(f.interaction.actionOverflow);
	EXPECT_TRUE(f.interaction.actions.empty());
	EXPECT_FALSE(f.interaction.items.at("level").proposed.has_value());
	// A scope renewed on the spent counter has token 0: what it queues is dropped.
	f.interaction.Focus("go");
	f.interaction.PushModal("free");
	EXPECT_EQ(f.interaction.scopeToken, 0u);
	// Taking the actions also clears the overflow flag left by the failed proposal, so the flag
	// checked at the end can only come from the Queue call below.
	f.interaction.TakeActions();
	f.interaction.Queue(Act(0, "pushed", "pushed.act"));
	EXPECT_TRUE(f.interaction.actions.empty());
	EXPECT_TRUE(f.interaction.actionOverflow);
}

TEST(ModalsActions, TheQueueKeeps256ActionsAnd64Cues) {
	Fixture f;
	// One more than the queue holds: calls 0 to 255 are accepted and call 256 raises the flag.
	for (int i = 0; i < 257; i++) {
		f.interaction.Queue(Act(0, "go", "go.act"));
		EXPECT_EQ(f.interaction.actionOverflow, i == 256) << i;
	}
	// Cues stop at their own smaller cap while actions go on being accepted. Since the flag was
	// still down at call 255, a dropped cue does not count as overflow.
	EXPECT_EQ(f.interaction.cues.size(), Interaction::MAX_CUES);
	// A full queue refuses a proposal too, before it draws a serial.
	EXPECT_FALSE(f.interaction.Propose("level", StateValue(0.5)));
	EXPECT_FALSE(f.interaction.items.at("level").proposed.has_value());
	const std::vector<ControlAction> taken = f.interaction.TakeActions();
	EXPECT_EQ(taken.size(), 256u);
	// The flag describes the queue that was just emptied, so it goes down together with it.
	EXPECT_FALSE(f.interaction.actionOverflow);
	// Act left the token unset; Queue filled in the current scope's.
	EXPECT_EQ(taken[0].scopeToken, f.interaction.scopeToken);
}

TEST(ModalsActions, ASliderProposesWithoutACueAndAButtonQueuesOne) {
	Fixture f;
	ASSERT_TRUE(f.interaction.Propose("level", StateValue(0.5)));
	// The proposal counts as the first action, so the button press below makes two, and the single
	// cue can only be the button's.
	EXPECT_EQ(f.interaction.actions.size(), 1u);
	EXPECT_TRUE(f.interaction.cues.empty());
	ASSERT_TRUE(f.interaction.Focus("go"));
	f.interaction.Input(MenuInput::Accept, true);
	f.interaction.Input(MenuInput::Accept, false);
	ASSERT_EQ(f.interaction.actions.size(), 2u);
	const ControlAction button = f.Last();
	EXPECT_EQ(button.control, "go");
	EXPECT_EQ(button.action, "go.act");
	EXPECT_FALSE(button.value.has_value());
	// Serial 0 marks an action that belongs to no proposal run, and such an action is still
	// dispatchable.
	EXPECT_EQ(button.serial, 0u);
	ASSERT_EQ(f.interaction.cues.size(), 1u);
	EXPECT_EQ(f.interaction.cues[0].control, "go");
	EXPECT_EQ(f.interaction.cues[0].kind, 1u);
	EXPECT_TRUE(f.interaction.CanDispatchControlAction(button));
}

TEST(ModalsActions, ProposalsAreRefusedForTheWrongKindOrAnInvalidValue) {
	Fixture f;
	// Each row fails for a different reason. "level" takes only numbers, and 2e12 is finite, so it
	// is refused for its size; the lone 0xff byte is not valid UTF-8; the buttons have no value to
	// propose; the last id does not exist.
	const struct {
		const char *control;
		StateValue value;
	} refused[] = {
	    {"level", StateValue(true)},
	    {"level", StateValue(std::numeric_limits<double>::infinity())},
	    {"level", StateValue(2e12)},
	    {"res", StateValue(std::string("\xff"))},
	    {"go", StateValue(1.0)}, // no readback
	    {"okOuter", StateValue(1.0)},
	    {"missing", StateValue(1.0)},
	};
	for (const auto &c : refused) {
		EXPECT_FALSE(f.interaction.Propose(c.control, c.value)) << c.control;
	}
	EXPECT_TRUE(f.interaction.actions.empty());
	// The flag is kept for lack of room or tokens, so a refused value must not raise it.
	EXPECT_FALSE(f.interaction.actionOverflow);
}

TEST(ModalsActions, AMixedToggleTurnsOnFirstAndASecondPressBeforeTheAnswerTurnsItOff) {
	Fixture f;
	// The readback's value stays false; mixed only says that this value does not tell the whole
	// state.
	f.readbacks["flag"].mixed = true;
	f.Read();
	ASSERT_TRUE(f.interaction.Focus("flag"));
	// No readback arrives between the presses, so the second one works from the pending value:
	// false and mixed gives true, then true gives false.
	for (int press = 0; press < 2; press++) {
		f.interaction.Input(MenuInput::Accept, true);
		f.interaction.Input(MenuInput::Accept, false);
	}
	ASSERT_EQ(f.interaction.actions.size(), 2u);
	const ControlAction first = f.interaction.actions[0];
	const ControlAction second = f.interaction.actions[1];
	EXPECT_EQ(first.value, StateValue(true));
	EXPECT_EQ(first.previous, StateValue(false));
	EXPECT_TRUE(first.mixed);
	EXPECT_EQ(second.value, StateValue(false));
	EXPECT_EQ(second.previous, StateValue(true));
	// The second proposal starts from the pending true, which is a definite value, so the
	// readback's mixed flag is not carried over.
	EXPECT_FALSE(second.mixed);
	const auto &item = f.interaction.items.at("flag");
	// The base serial stays at the first proposal of the run while the proposal serial moves on to
	// the latest.
	EXPECT_EQ(item.baseSerial, first.serial);
	EXPECT_EQ(item.proposalSerial, second.serial);
	// The first matches the mixed readback it was made on; the second waits for the state to show
	// true (and no longer mixed).
	EXPECT_TRUE(f.interaction.CanDispatchControlAction(first));
	EXPECT_FALSE(f.interaction.CanDispatchControlAction(second));
	// Replaces the whole entry, which clears mixed along with setting the value; both have to
	// match what the second proposal started from.
	f.readbacks["flag"] = Readback(StateValue(true));
	f.Read();
	EXPECT_TRUE(f.interaction.CanDispatchControlAction(second));
}

TEST(ModalsActions, ASliderRunIsDispatchedStepByStepAndSettledByItsLatestSerial) {
	Fixture f;
	// The run goes 0.3 to 0.4 to 0.5. The first step starts from the readback and the second from
	// the pending 0.4.
	ASSERT_TRUE(f.interaction.Propose("level", StateValue(0.4)));
	ASSERT_TRUE(f.interaction.Propose("level", StateValue(0.5)));
	const ControlAction first = f.interaction.actions[0];
	const ControlAction second = f.interaction.actions[1];
	EXPECT_EQ(first.previous, StateValue(0.3));
	EXPECT_EQ(second.previous, StateValue(0.4));
	EXPECT_LT(first.serial, second.serial);
	EXPECT_TRUE(f.interaction.CanDispatchControlAction(first));
	EXPECT_FALSE(f.interaction.CanDispatchControlAction(second));
	// The state reaching 0.4 moves the run on: the first step's previous value of 0.3 no longer
	// matches, and the second's does.
	f.readbacks["level"].value = 0.4;
	f.Read();
	EXPECT_FALSE(f.interaction.CanDispatchControlAction(first));
	EXPECT_TRUE(f.interaction.CanDispatchControlAction(second));
	// A changed action, a stale document or a forged serial is not the proposal.
	for (const auto &change : std::vector<void (*)(ControlAction &)>{
	         [](ControlAction &a) { a.action = "other"; }, [](ControlAction &a) { a.document = "other"; },
	         [](ControlAction &a) { a.serial = 0; }, [](ControlAction &a) { a.serial += 1; },
	         [](ControlAction &a) { a.previous.reset(); }, [](ControlAction &a) { a.value.reset(); },
	         [](ControlAction &a) { a.mixed = true; }, [](ControlAction &a) { a.kind = 2; }}) {
		// Starts from the action just shown to be dispatchable and alters one field of the copy,
		// so each refusal is due to that field alone.
		ControlAction forged = second;
		change(forged);
		EXPECT_FALSE(f.interaction.CanDispatchControlAction(forged));
	}
	// The run is settled by its latest serial only.
	EXPECT_FALSE(f.interaction.AcknowledgeProposal("level", first.serial, true));
	// Zero means no proposal and can never settle one.
	EXPECT_FALSE(f.interaction.AcknowledgeProposal("level", 0, true));
	EXPECT_FALSE(f.interaction.AcknowledgeProposal("missing", second.serial, true));
	// The last argument says whether the proposal was accepted. Refusing it keeps 0.5 as the
	// rejected value and closes the run, with its serial back at 0.
	EXPECT_TRUE(f.interaction.AcknowledgeProposal("level", second.serial, false));
	// A reference, so the checks further down see what the later calls do to the same item.
	const auto &item = f.interaction.items.at("level");
	EXPECT_EQ(item.rejected, StateValue(0.5));
	EXPECT_FALSE(item.proposed.has_value());
	EXPECT_EQ(item.proposalSerial, 0u);
	// The run is already closed, so the same serial cannot settle it twice.
	EXPECT_FALSE(f.interaction.AcknowledgeProposal("level", second.serial, false));
	EXPECT_FALSE(f.interaction.CanDispatchControlAction(second));
	// The next proposal clears the refusal and starts a run of its own.
	ASSERT_TRUE(f.interaction.Propose("level", StateValue(0.6)));
	EXPECT_FALSE(item.rejected.has_value());
	// A run of one proposal has the same first and latest serial.
	EXPECT_EQ(item.baseSerial, item.proposalSerial);
	EXPECT_TRUE(f.interaction.AcknowledgeProposal("level", item.proposalSerial, true));
	EXPECT_FALSE(item.rejected.has_value());
}

TEST(ModalsActions, AChoiceProposalMustNameAnOfferedOption) {
	Fixture f;
	ASSERT_TRUE(f.interaction.Propose("res", StateValue(std::string("b"))));
	const ControlAction offered = f.Last();
	// Propose checks only that the value is a valid string; whether it names an offered option is
	// decided when the action is about to be dispatched.
	ASSERT_TRUE(f.interaction.Propose("res", StateValue(std::string("zzz"))));
	// Makes the second proposal's previous value match, so that only the unknown option "zzz" is
	// left as a reason to refuse it.
	f.readbacks["res"].value = std::string("b");
	f.Read();
	EXPECT_FALSE(f.interaction.CanDispatchControlAction(f.Last()));
	f.readbacks["res"].value = std::string("a");
	// With the value back at "a" the first proposal's previous value matches again, and "b" being
	// unavailable is what refuses it.
	f.readbacks["res"].optionAvailable = {true, false, true};
	f.Read();
	EXPECT_FALSE(f.interaction.CanDispatchControlAction(offered));
	f.readbacks["res"].optionAvailable = {true, true, true};
	// A count of 1 leaves just the first option, "a". All the flags are true again, so "b" is
	// refused for lying beyond the count.
	f.readbacks["res"].optionCount = 1;
	f.Read();
	EXPECT_FALSE(f.interaction.CanDispatchControlAction(offered));
	f.readbacks["res"].optionCount.reset();
	f.Read();
	// The earlier refusals left no mark on the proposal; the check reads the current readback
	// afresh each time.
	EXPECT_TRUE(f.interaction.CanDispatchControlAction(offered));
}

TEST(ModalsActions, ChoiceKeysStepThroughTheOfferedOptionsAndWrap) {
	// The flags follow the option order a, b, c, and the value may be one whose flag is false.
	const struct {
		const char *name;
		std::vector<bool> available;
		std::string value;
		MenuInput input;
		bool proposes;
		std::string expected;
	} cases[] = {
	    {"right to the next", {true, true, true}, "a", MenuInput::Right, true, "b"},
	    {"left wraps to the last", {true, true, true}, "a", MenuInput::Left, true, "c"},
	    {"right wraps to the first", {true, true, true}, "c", MenuInput::Right, true, "a"},
	    {"an option not offered is skipped", {true, false, true}, "a", MenuInput::Right, true, "c"},
	    {"a value not offered goes to the first on right", {false, true, true}, "a", MenuInput::Right, true, "b"},
	    {"and to the last on left", {false, true, true}, "a", MenuInput::Left, true, "c"},
	    {"one offered option that is the value stays", {true, false, false}, "a", MenuInput::Right, false, ""},
	    {"nothing offered", {false, false, false}, "a", MenuInput::Right, false, ""},
	    {"up is no choice key", {true, true, true}, "a", MenuInput::Up, false, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Fixture f;
		f.readbacks["res"].optionAvailable = c.available;
		f.readbacks["res"].value = c.value;
		f.Read();
		// ChoiceKey takes no control id; it works on the focused control.
		ASSERT_TRUE(f.interaction.Focus("res"));
		EXPECT_EQ(f.interaction.ChoiceKey(c.input), c.proposes);
		if (c.proposes) {
			EXPECT_EQ(f.Last().value, StateValue(c.expected));
			// The previous value is the readback's own, even where that option is not offered,
			// since dispatch compares it with the state.
			EXPECT_EQ(f.Last().previous, StateValue(c.value));
		} else {
			EXPECT_TRUE(f.interaction.actions.empty());
		}
	}
}

TEST(ModalsActions, SliderTicksAreDecimalExact) {
	SliderSpec spec;
	spec.minimum = 0.0;
	spec.maximum = 1.0;
	spec.step = 0.1;
	// The plain sum rounds to 0.30000000000000004; the tick reads back through one decimal.
	const double sum = static_cast<double>(0.0L + 3.0L * static_cast<long double>(0.1));
	// Guards the test itself: if the plain sum gave 0.3, the tick check below would pass without
	// any decimal rounding.
	EXPECT_NE(sum, 0.3);
	// Tick 3 is 0 + 3 * 0.1, written with the one decimal that the step needs and read back as the
	// double nearest to 0.3.
	const double tick = Interaction::SliderTickValue(spec, 3.0L);
	const double nearest = 0.3;
	EXPECT_EQ(std::memcmp(&tick, &nearest, sizeof(double)), 0);
	// The range has ten steps, so ticks -1 and 11 lie outside it and give the minimum and the
	// maximum.
	EXPECT_EQ(Interaction::SliderTickValue(spec, -1.0L), 0.0);
	EXPECT_EQ(Interaction::SliderTickValue(spec, 11.0L), 1.0);
	// SliderValue takes a position along the track from 0 to 1. Here 0.3 lands on tick 3;
	// positions past an end stop there, and NaN gives the minimum.
	EXPECT_EQ(Interaction::SliderValue(spec, 0.3), 0.3);
	EXPECT_EQ(Interaction::SliderValue(spec, -0.5), 0.0);
	EXPECT_EQ(Interaction::SliderValue(spec, 1.0), 1.0);
	EXPECT_EQ(Interaction::SliderValue(spec, std::numeric_limits<double>::quiet_NaN()), 0.0);
	// Halves go away from zero: an eighth of the track is tick 0.5 of a quarter step, so tick 1.
	SliderSpec quarter = spec;
	quarter.step = 0.25;
	EXPECT_EQ(Interaction::SliderValue(quarter, 0.125), 0.25);
	// Counts the decimals needed to write the number without an exponent: 1.5e-7 is 0.00000015,
	// hence 8, while 1e21 is whole, hence 0. The sign does not matter.
	const struct {
		double x;
		int places;
	} places[] = {{0.25, 2}, {1e-05, 5}, {100.0, 0}, {0.1, 1}, {1e21, 0}, {1.5e-7, 8}, {-0.125, 3}, {0.0, 0}};
	for (const auto &c : places) {
		EXPECT_EQ(Interaction::SliderDecimalPlaces(c.x), c.places) << c.x;
	}
	EXPECT_EQ(Interaction::SliderDecimalPlaces(std::numeric_limits<double>::infinity()), 0);
}

// The slider arithmetic against an independent transcription in Python with NumPy's x87 long
// double and the decimal module: every result compared bit for bit.
TEST(ModalsActions, SliderArithmeticAgreesWithTheReference) {
	// The path is quoted because popen passes the line to a shell, and -B keeps Python from
	// writing cache files beside the fixtures. The last argument is the number of specs expected
	// at the end.
	const std::string command = "/usr/bin/python3 -B " +
	                            ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/slider_reference.py") +
	                            " cases 332 100000";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	const auto number = [](std::istringstream &in) {
		std::string text;
		in >> text;
		// strtod also reads hexadecimal floats, infinities and NaN, which a stream's own
		// extraction into a double may not.
		return std::strtod(text.c_str(), nullptr);
	};
	// Compares bits, so 0.0 and -0.0 count as different, which a plain == would let through.
	const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; };
	size_t specs = 0, agreeing = 0, reported = 0;
	bool specAgrees = true;
	char *line = nullptr;
	size_t capacity = 0;
	// getline grows the buffer as needed and reuses it for every line; it is released once after
	// the loop.
	while (getline(&line, &capacity, pipe) > 0) {
		std::istringstream in(line);
		std::string kind;
		in >> kind;
		bool agrees = true;
		if (kind == "D") {
			// Each spec's group starts with its decimal-places line.
			if (specs != 0 && specAgrees) {
				// Credits the group that has just ended, before the flag is set anew for the next
				// one.
				agreeing++;
			}
			specs++;
			specAgrees = true;
			const double x = number(in);
			// Stays -1 only if nothing was read; a missing number is stored as 0.
			int places = -1;
			in >> places;
			agrees = Interaction::SliderDecimalPlaces(x) == places;
		} else {
			SliderSpec spec;
			// One statement for each number keeps the reads in the order of the line; as arguments
			// of a single call their order would not be fixed.
			spec.minimum = number(in);
			spec.maximum = number(in);
			spec.step = number(in);
			if (kind == "T") {
				long long index = 0;
				in >> index;
				agrees = same(Interaction::SliderTickValue(spec, static_cast<long double>(index)), number(in));
			} else if (kind == "V") {
				// Read into a variable first, because the expected result follows it on the same
				// line and must be read second.
				const double position = number(in);
				agrees = same(Interaction::SliderValue(spec, position), number(in));
			} else if (kind == "K") {
				const double current = number(in);
				int input = 0;
				std::string expected;
				in >> input >> expected;
				// An empty result means that the key proposes nothing, which the reference writes
				// as "none".
				const std::optional<double> target =
				    Interaction::SliderKeyTarget(spec, current, static_cast<MenuInput>(input));
				agrees = expected == "none" ? !target.has_value()
				                            : target.has_value() && same(*target, std::strtod(expected.c_str(), nullptr));
			} else {
				// An unknown kind of line counts as a disagreement, so stray output cannot pass
				// unnoticed.
				agrees = false;
			}
		}
		if (!agrees) {
			specAgrees = false;
			// Prints the first five disagreements only; the totals still count every spec.
			if (reported++ < 5) {
				ADD_FAILURE() << "disagrees: " << line;
			}
		}
	}
	// The last group has no decimal-places line after it to close it, so it is counted here.
	if (specs != 0 && specAgrees) {
		agreeing++;
	}
	free(line);
	// Catches a script that failed even if every line it managed to print agreed.
	EXPECT_EQ(pclose(pipe), 0);
	std::printf("slider cases: %zu of %zu agree with the reference\n", agreeing, specs);
	// Without the fixed count, missing output would pass as 0 of 0.
	EXPECT_EQ(specs, 100000u);
	EXPECT_EQ(agreeing, specs);
}

TEST(ModalsActions, SliderKeysGoFromTheNearestTick) {
	// Off a tick, a key goes to the neighbour on its side: 0.35 gives 0.4 or 0.3. On a tick it
	// moves one step. 7.0 is first brought down to the maximum, so Left gives 0.9. A move that
	// would stay in place proposes nothing.
	const struct {
		double value;
		MenuInput input;
		double expected; // NaN: nothing proposed
	} cases[] = {
	    {0.35, MenuInput::Right, 0.4}, {0.35, MenuInput::Left, 0.3},    {0.3, MenuInput::Right, 0.4},
	    {0.3, MenuInput::Down, 0.2},   {0.0, MenuInput::PageUp, 1.0},   {1.0, MenuInput::PageDown, 0.0},
	    {0.5, MenuInput::Home, 0.0},   {0.5, MenuInput::End, 1.0},      {1.0, MenuInput::Up, std::nan("")},
	    {0.0, MenuInput::Home, std::nan("")}, {7.0, MenuInput::Left, 0.9}, {0.7, MenuInput::Accept, std::nan("")},
	    // Within 1e-9 of a tick counts as on it.
	    {0.3 + 1e-12, MenuInput::Right, 0.4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.value) + " " + std::to_string(static_cast<int>(c.input)));
		Fixture f;
		f.readbacks["level"].value = c.value;
		f.Read();
		ASSERT_TRUE(f.interaction.Focus("level"));
		f.interaction.SliderKey(c.input);
		// NaN never equals itself, so this row marker has to be tested with isnan.
		if (std::isnan(c.expected)) {
			EXPECT_TRUE(f.interaction.actions.empty());
		} else {
			ASSERT_EQ(f.interaction.actions.size(), 1u);
			EXPECT_EQ(f.Last().value, StateValue(c.expected));
		}
	}
}

TEST(ModalsActions, AuthoredModalsFollowTheVisibleChainWithTheirFocus) {
	Fixture f;
	ASSERT_TRUE(f.interaction.Focus("go"));
	f.interaction.Queue(Act(0, "go", "go.act"));
	// Queued in the scope without a modal; it turns stale once the modal opens and the scope token
	// changes.
	const ControlAction before = f.Last();
	ASSERT_TRUE(f.Sync({"outer"}));
	EXPECT_EQ(f.interaction.focused, "okOuter");
	EXPECT_FALSE(f.interaction.CanDispatchControlAction(before));
	EXPECT_FALSE(f.interaction.Eligible("go"));
	// Navigation stays inside the scope (the inner modal's control is inside it too).
	for (const char *expected : {"okInner", "okOuter", "okInner", "okOuter"}) {
		// "outer" holds two focusable controls, so four steps go round twice. "go" and the others
		// outside are never reached.
		f.interaction.Navigate(MenuInput::Next);
		EXPECT_EQ(f.interaction.focused, expected);
	}
	ASSERT_TRUE(f.Sync({"outer", "inner"}));
	EXPECT_EQ(f.interaction.focused, "okInner");
	ASSERT_EQ(f.interaction.modalStack.size(), 2u);
	// Each scope remembers the focus it took over, so closing "inner" goes back to "okOuter" and
	// closing "outer" to "go".
	EXPECT_EQ(f.interaction.modalStack[1].returnFocus, "okOuter");
	// A scope opened by the document's own modal closes only through a sync, not through PopModal.
	EXPECT_FALSE(f.interaction.PopModal());
	ASSERT_TRUE(f.Sync({"outer"}));
	EXPECT_EQ(f.interaction.focused, "okOuter");
	ASSERT_TRUE(f.Sync({}));
	EXPECT_EQ(f.interaction.focused, "go");
	// The same chain again changes nothing.
	const uint64_t scope = f.interaction.scopeToken;
	ASSERT_TRUE(f.Sync({}));
	// An unchanged chain keeps its token, so repeating the sync does not make queued actions
	// stale.
	EXPECT_EQ(f.interaction.scopeToken, scope);
}

TEST(ModalsActions, ABrokenChainShutsOutInputOnceUntilAConsistentOne) {
	Fixture f;
	ASSERT_TRUE(f.interaction.Focus("go"));
	const uint64_t scope = f.interaction.scopeToken;
	for (const std::vector<std::string> &broken : std::vector<std::vector<std::string>>{
	         {"inner", "outer"}, {"outer", "outer"}, {"free"}, {"missing"}}) {
		// A fresh fixture for each row, because an interaction already broken would no longer show
		// that this chain breaks it.
		Fixture g;
		EXPECT_FALSE(g.Sync(broken)) << broken[0];
	}
	// The innermost modal is listed first here; the chain has to run from the outermost inwards.
	EXPECT_FALSE(f.Sync({"inner", "outer"}));
	EXPECT_TRUE(f.interaction.modalsBroken);
	EXPECT_NE(f.interaction.scopeToken, scope);
	EXPECT_TRUE(f.interaction.focusPending);
	// The focus is remembered while input is shut out, which lets the mending sync below put it
	// back on "go".
	EXPECT_EQ(f.interaction.pendingFocus, "go");
	EXPECT_TRUE(f.interaction.modalStack.empty());
	const uint64_t brokenScope = f.interaction.scopeToken;
	EXPECT_FALSE(f.Sync({"inner", "outer"}));
	// Only the first broken sync renews the scope; further ones leave the token alone.
	EXPECT_EQ(f.interaction.scopeToken, brokenScope);
	// While broken, even an ordinary control outside the modals is shut out, and neither scopes
	// nor proposals get through.
	EXPECT_FALSE(f.interaction.Eligible("go"));
	EXPECT_FALSE(f.interaction.PushModal("free"));
	EXPECT_FALSE(f.interaction.Propose("level", StateValue(0.5)));
	// The same (empty) chain as before mends it with a scope of its own.
	EXPECT_TRUE(f.Sync({}));
	EXPECT_FALSE(f.interaction.modalsBroken);
	EXPECT_NE(f.interaction.scopeToken, brokenScope);
	EXPECT_EQ(f.interaction.focused, "go");
}

TEST(ModalsActions, PushedScopesAreRefusedUnlessNestedAndNotAuthored) {
	Fixture f;
	ASSERT_TRUE(f.interaction.Focus("go"));
	// "outer" is an authored modal and may only be opened by a sync. The next id does not exist,
	// and the pop finds no scope.
	EXPECT_FALSE(f.interaction.PushModal("outer"));
	EXPECT_FALSE(f.interaction.PushModal("nowhere"));
	EXPECT_FALSE(f.interaction.PopModal());
	ASSERT_TRUE(f.interaction.PushModal("free"));
	EXPECT_EQ(f.interaction.focused, "pushed");
	// The scope is already open, and "go" lies outside it; a new scope must sit strictly inside
	// the current one.
	EXPECT_FALSE(f.interaction.PushModal("free"));
	EXPECT_FALSE(f.interaction.PushModal("go"));
	// A control may be a scope of its own. It contains itself, so the focus can stay on it.
	ASSERT_TRUE(f.interaction.PushModal("pushed"));
	ASSERT_TRUE(f.interaction.PopModal());
	EXPECT_EQ(f.interaction.focused, "pushed");
	ASSERT_TRUE(f.interaction.PopModal());
	EXPECT_EQ(f.interaction.focused, "go");
	// The return focus that can no longer take the focus gives way to the first that can.
	ASSERT_TRUE(f.interaction.PushModal("free"));
	// Disabled while "free" covers it, so the saved return focus is unusable by the time of the
	// pop; "flag" is the next in document order.
	f.interaction.SetEnabled("go", false);
	ASSERT_TRUE(f.interaction.PopModal());
	EXPECT_EQ(f.interaction.focused, "flag");
}

TEST(ModalsActions, AModalBackBelongsToItsScope) {
	Fixture f;
	// Stamps the token current at the time of the call, so a refusal below comes from the control,
	// the event or the kind, except for the copy kept as stale.
	const auto back = [&f](const std::string &control, const std::string &event) {
		ControlAction action = Act(1, control, "", event);
		action.scopeToken = f.interaction.scopeToken;
		return action;
	};
	// With no scope open, a back names neither a control nor an event.
	EXPECT_TRUE(f.interaction.CanDispatchModalBack(back("", "")));
	EXPECT_FALSE(f.interaction.CanDispatchModalBack(back("outer", "closeOuter")));
	ASSERT_TRUE(f.Sync({"outer"}));
	EXPECT_TRUE(f.interaction.CanDispatchModalBack(back("outer", "closeOuter")));
	// The general check accepts kind 1 as well and must agree with the modal check.
	EXPECT_TRUE(f.interaction.CanDispatchControlAction(back("outer", "closeOuter")));
	EXPECT_FALSE(f.interaction.CanDispatchModalBack(back("outer", "")));
	EXPECT_FALSE(f.interaction.CanDispatchModalBack(back("outer", "closeInner")));
	EXPECT_FALSE(f.interaction.CanDispatchModalBack(back("", "")));
	// Keeps the token from before "inner" opens, so it is refused once that scope is on top.
	ControlAction stale = back("outer", "closeOuter");
	ASSERT_TRUE(f.Sync({"outer", "inner"}));
	EXPECT_FALSE(f.interaction.CanDispatchModalBack(stale));
	EXPECT_TRUE(f.interaction.CanDispatchModalBack(back("inner", "closeInner")));
	ControlAction asControl = back("inner", "closeInner");
	asControl.kind = 0;
	EXPECT_FALSE(f.interaction.CanDispatchModalBack(asControl));
	// A pushed scope has no authored event, so its back must carry an empty one, even inside an
	// authored modal.
	ASSERT_TRUE(f.interaction.PushModal("okInner"));
	EXPECT_TRUE(f.interaction.CanDispatchModalBack(back("okInner", "")));
	EXPECT_FALSE(f.interaction.CanDispatchModalBack(back("okInner", "closeInner")));
}

// A button standing for Accept cannot take the focus; a saved focus naming it is refused, since
// Accept on it would press it again for ever.
TEST(ModalsActions, ARestoredFocusOnAnAcceptButtonIsRefused) {
	DocumentModel model;
	model.id = "doc";
	Node ok = Group("ok");
	velmor::ui::Control input;
	input.role = ControlRole::Button;
	input.input = velmor::ui::ControlInput::Accept;
	input.focusable = false;
	ok.control = input;
	model.root = Group("root", {ControlNode("go"), ok});
	Interaction interaction;
	interaction.Reset(model);
	const auto layout = [&interaction]() {
		interaction.SetBounds({{"go", ControlBounds{0.0f, 0.0f, 10.0f, 10.0f, true}},
		                       {"ok", ControlBounds{0.0f, 20.0f, 10.0f, 10.0f, true}}},
		                      true);
	};
	layout();
	ASSERT_TRUE(interaction.Focus("go"));
	velmor::ui::InteractionSnapshot snapshot = interaction.Capture();
	ASSERT_EQ(snapshot.focus, "go");
	// Forges a snapshot that Capture would not give, starting from a valid one so that the rest of
	// it stays acceptable.
	snapshot.focus = "ok";
	// Swaps the shown looks to go with the forged focus, so that Restore cannot refuse the
	// snapshot over a mismatch there instead of over the focus.
	std::swap(snapshot.presented["go"], snapshot.presented["ok"]);
	std::string error;
	const bool restored = interaction.Restore(snapshot, error);
	if (restored) {
		// Had it been taken, Accept must still not press the button into itself.
		layout();
		interaction.Input(MenuInput::Accept, true);
		interaction.Input(MenuInput::Accept, false);
	}
	EXPECT_FALSE(restored);
	EXPECT_EQ(error, "Restored focus control cannot take the focus");
	// A refused restore must leave the present focus as it was.
	EXPECT_EQ(interaction.focused, "go");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
