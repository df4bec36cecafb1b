// The retained views' input router: scripted key, pointer, frame and cancel calls against the
// routed inputs they leave, and the bound on what piles up while nobody takes them.

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/input/Input.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Input;
using velmor::ui::MenuInput;
using velmor::ui::RoutedInput;
using Kind = RoutedInput::Kind;

// Each value selects one call in RunScript. Take compares the events with what the step expects,
// Drain takes them and throws them away, and Now checks the router's clock without changing it.
enum class Op { Menu, Pointer, Claim, Advance, Cancel, ReleaseQuarantined, Take, Drain, Now };

// One scripted call with its arguments and expected outcome. The helpers below fill it by
// position, so op, source, input, pressed and time must keep this order.
struct Step {
	Op op;
	uint32_t source = 0;
	uint32_t input = 0;
	bool pressed = false;
	// For Now this is the clock value expected, not a time passed in.
	double time = 0.0;
	// Claim: the key identity; Cancel: forget when non-zero; Claim also carries its result.
	uint64_t key = 0;
	int result = 0;
	bool blocked = false;
	// Read by Take alone; left empty, it demands that no event is waiting.
	std::vector<RoutedInput> expected;
};

RoutedInput M(MenuInput input, bool pressed) {
	return {Kind::Menu, input, pressed};
}

Step Press(uint32_t source, MenuInput input, double time, bool blocked = false) {
	// Blocked lies beyond the positional fields, so it is set by name.
	Step step{Op::Menu, source, static_cast<uint32_t>(input), true, time};
	step.blocked = blocked;
	return step;
}
Step Release(uint32_t source, MenuInput input, double time) {
	return {Op::Menu, source, static_cast<uint32_t>(input), false, time};
}
Step Frame(double time) {
	return {Op::Advance, 0, 0, false, time};
}
Step Expect(std::vector<RoutedInput> expected) {
	Step step{Op::Take};
	step.expected = std::move(expected);
	return step;
}
Step Claim(uint32_t source, uint64_t key, bool pressed, int result, bool blocked = false) {
	Step step{Op::Claim, source, 0, pressed};
	step.key = key;
	step.result = result;
	step.blocked = blocked;
	return step;
}
Step CancelStep(bool forget) {
	Step step{Op::Cancel};
	// Cancel has no key, so this field carries the flag: RunScript passes true to Cancel for any
	// non-zero key.
	step.key = forget ? 1 : 0;
	return step;
}
Step NowIs(double time) {
	Step step{Op::Now};
	step.time = time;
	return step;
}

// Frames every 0.05 s from `from` to `to`, each taken at once: a press of `input` in the frames at
// `repeats`, nothing in the others.
void Frames(std::vector<Step> &steps, int from, int to, MenuInput input, std::vector<int> repeats) {
	// Both ends are included, and each frame is followed by its own Take, so a repeat one frame
	// early or late fails at that step.
	for (int k = from; k <= to; k++) {
		steps.push_back(Frame(k * 0.05));
		bool repeat = false;
		for (int r : repeats) {
			repeat = repeat || r == k;
		}
		steps.push_back(Expect(repeat ? std::vector<RoutedInput>{M(input, true)} : std::vector<RoutedInput>{}));
	}
}

// Lists the events in order, with kind and input as their enum numbers, so a failed comparison
// prints both whole sequences.
std::string Text(const std::vector<RoutedInput> &events) {
	std::string text;
	for (const RoutedInput &event : events) {
		text += "(" + std::to_string(static_cast<int>(event.kind)) + "," +
		        std::to_string(static_cast<int>(event.input)) + "," + (event.pressed ? "down" : "up") + ")";
	}
	return text;
}

void RunScript(const std::string &name, const std::vector<Step> &steps) {
	// Each script gets a new router, so held keys, quarantine and clock do not carry over from one
	// case to the next.
	Input input;
	for (size_t i = 0; i < steps.size(); i++) {
		const Step &step = steps[i];
		SCOPED_TRACE(name + " step " + std::to_string(i));
		switch (step.op) {
			case Op::Menu:
				input.Menu(step.source, static_cast<MenuInput>(step.input), step.pressed, step.blocked, step.time);
				// A scripted menu release also ends the source's quarantine, after Menu has seen
				// the release. Pointer and Claim steps do not, so scripts that need it there must
				// say so with their own step.
				if (!step.pressed) {
					input.ReleaseQuarantined(step.source);
				}
				break;
			case Op::Pointer:
				input.Pointer(step.source, step.pressed, step.time);
				break;
			case Op::Claim:
				EXPECT_EQ(input.ClaimTextKey(step.source, step.key, step.pressed, step.blocked), step.result);
				break;
			case Op::Advance:
				input.Advance(step.time);
				break;
			case Op::Cancel:
				input.Cancel(step.key != 0);
				break;
			case Op::ReleaseQuarantined:
				input.ReleaseQuarantined(step.source);
				break;
			case Op::Take:
				EXPECT_EQ(Text(input.Take()), Text(step.expected));
				break;
			case Op::Drain:
				input.Take();
				break;
			case Op::Now:
				EXPECT_EQ(input.Now(), step.time);
				break;
		}
	}
}

// The router gets these only as source ids; the menu input is passed separately. That is why a
// script may press HOME with Accept, or hold Down from DOWN and 0x300 at once.
constexpr uint32_t ENTER = 13;
constexpr uint32_t KP_ENTER = 200;
constexpr uint32_t UP = 132;
constexpr uint32_t DOWN = 133;
constexpr uint32_t RIGHT = 135;
constexpr uint32_t ESCAPE = 27;
constexpr uint32_t LETTER = 'a';
constexpr uint32_t MOUSE1 = 187;
constexpr uint32_t HOME = 147;

TEST(InputRouterTest, ScriptedSequences) {
	struct Case {
		std::string name;
		std::vector<Step> steps;
	};
	std::vector<Case> cases;

	// The input is down while at least one source holds it. The second press adds no event, and
	// Enter's release at 0.02 is silent because the keypad key still holds Accept.
	cases.push_back({"two keys on one input press once and release on the last",
	                 {Press(ENTER, MenuInput::Accept, 0.0), Press(KP_ENTER, MenuInput::Accept, 0.01),
	                  Expect({M(MenuInput::Accept, true)}), Release(ENTER, MenuInput::Accept, 0.02), Expect({}),
	                  Release(KP_ENTER, MenuInput::Accept, 0.03), Expect({M(MenuInput::Accept, false)})}});

	{
		// Pressed at 0.0, Down is due at 0.32, so frame 7 (0.35) emits. The next is due 0.11 after
		// that frame, at 0.46: frame 9 (0.45) is too early and frame 10 (0.50) emits. Then 0.61 is
		// due, just after frame 12 (0.60), and the release at 0.62 comes before another frame, so
		// 0.9 brings no repeat.
		std::vector<Step> steps{Press(DOWN, MenuInput::Down, 0.0), Expect({M(MenuInput::Down, true)})};
		Frames(steps, 1, 12, MenuInput::Down, {7, 10});
		steps.push_back(Release(DOWN, MenuInput::Down, 0.62));
		steps.push_back(Frame(0.9));
		steps.push_back(Expect({M(MenuInput::Down, false)}));
		cases.push_back({"held Down repeats after 0.32 s then every 0.11 s from the emitting frame", steps});
	}

	{
		// Right at 0.1 takes the repeat with a fresh delay (due 0.42); its release at 0.5 gives it
		// back to Down, due 0.82.
		std::vector<Step> steps{Press(DOWN, MenuInput::Down, 0.0), Expect({M(MenuInput::Down, true)})};
		steps.push_back(Frame(0.05));
		steps.push_back(Press(RIGHT, MenuInput::Right, 0.1));
		steps.push_back(Expect({M(MenuInput::Right, true)}));
		// Down's first due time, 0.32, passes in silence at frame 7 because Right has taken over.
		// Right, due at 0.42, emits in frame 9 (0.45).
		Frames(steps, 3, 9, MenuInput::Right, {9});
		steps.push_back(Release(RIGHT, MenuInput::Right, 0.5));
		steps.push_back(Expect({M(MenuInput::Right, false)}));
		// Down is still held and gets no new press event when it takes over again. Frame 16 (0.80)
		// is before its due time of 0.82, frame 17 (0.85) after it.
		Frames(steps, 11, 17, MenuInput::Down, {17});
		cases.push_back({"the latest held direction repeats, each time with a fresh delay", steps});
	}

	for (MenuInput never : {MenuInput::Accept, MenuInput::Back, MenuInput::Home, MenuInput::End, MenuInput::PageUp,
	                        MenuInput::PageDown}) {
		std::vector<Step> steps{Press(HOME, never, 0.0), Expect({M(never, true)})};
		Frames(steps, 1, 40, never, {});
		// HOME was not released, so this is a duplicate press and stays silent. Its time lies
		// before the last frame at 2.0.
		steps.push_back(Press(HOME, never, 1.0));
		steps.push_back(Expect({}));
		cases.push_back({"input " + std::to_string(static_cast<int>(never)) + " never repeats", steps});
	}

	// Missed repeats are not made up: the frame at 5.0 emits one, though over forty intervals have
	// passed since 0.32. The next is due at 5.11, between the last two frames.
	cases.push_back({"a long stall emits one repeat, the next timed from it",
	                 {Press(DOWN, MenuInput::Down, 0.0), Expect({M(MenuInput::Down, true)}), Frame(5.0),
	                  Expect({M(MenuInput::Down, true)}), Frame(5.1), Expect({}), Frame(5.12),
	                  Expect({M(MenuInput::Down, true)})}});

	// A blocked press does not count as held: it starts no repeat and its release emits nothing.
	// The later press is accepted as a first one.
	cases.push_back({"a blocked press and its release are ignored",
	                 {Press(UP, MenuInput::Up, 0.0, true), Frame(1.0), Release(UP, MenuInput::Up, 1.1), Frame(2.0),
	                  Expect({}), Press(UP, MenuInput::Up, 2.1), Expect({M(MenuInput::Up, true)})}});

	// Repeats come from Advance, and no frame runs here, so an extra event could come only from
	// the duplicate presses.
	cases.push_back({"the operating system's repeat of a held key is ignored",
	                 {Press(ENTER, MenuInput::Accept, 0.0), Press(ENTER, MenuInput::Accept, 0.5),
	                  Press(DOWN, MenuInput::Down, 0.6), Press(DOWN, MenuInput::Down, 0.65),
	                  Press(DOWN, MenuInput::Down, 0.7),
	                  Expect({M(MenuInput::Accept, true), M(MenuInput::Down, true)})}});

	// The events start with Cancel, then releases of Accept, Back and the pointer whether held or
	// not, then the held directions. Down is released once though two sources hold it. At the end,
	// UP is held but not quarantined, so ReleaseQuarantined leaves it and its press at 2.3 is a
	// duplicate; 0x300 has been quarantined since the cancel, so the call frees it and its press
	// emits.
	cases.push_back(
	    {"Cancel(false) releases everything once and quarantines what is held",
	     {Press(ESCAPE, MenuInput::Back, 0.0), Press(UP, MenuInput::Up, 0.0), Press(DOWN, MenuInput::Down, 0.0),
	      Press(0x300, MenuInput::Down, 0.0), Press(HOME, MenuInput::Home, 0.0), {Op::Pointer, MOUSE1, 0, true, 0.0},
	      CancelStep(false),
	      Expect({{Kind::Cancel, MenuInput::Accept, false},
	              M(MenuInput::Accept, false),
	              M(MenuInput::Back, false),
	              {Kind::Pointer, MenuInput::Accept, false},
	              M(MenuInput::Up, false),
	              M(MenuInput::Down, false)}),
	      // Held but quarantined: no repeat, a second press before the release is still ignored.
	      Frame(2.0), Press(UP, MenuInput::Up, 2.0), Expect({}), Release(UP, MenuInput::Up, 2.1),
	      Release(ESCAPE, MenuInput::Back, 2.1), Release(HOME, MenuInput::Home, 2.1),
	      {Op::Pointer, MOUSE1, 0, false, 2.1}, Expect({}),
	      // Released: accepted again.
	      Press(UP, MenuInput::Up, 2.2), Expect({M(MenuInput::Up, true)}),
	      // The host's call on every release: only a quarantined source goes.
	      {Op::ReleaseQuarantined, UP}, Press(UP, MenuInput::Up, 2.3), {Op::ReleaseQuarantined, 0x300},
	      Press(0x300, MenuInput::Down, 2.3), Expect({M(MenuInput::Down, true)})}});

	// The queued press and release of Accept are gone, and the fixed releases come even though
	// nothing is held.
	cases.push_back({"Cancel drops what was not taken",
	                 {Press(ENTER, MenuInput::Accept, 0.0), Release(ENTER, MenuInput::Accept, 0.1), CancelStep(true),
	                  Expect({{Kind::Cancel, MenuInput::Accept, false},
	                          M(MenuInput::Accept, false),
	                          M(MenuInput::Back, false),
	                          {Kind::Pointer, MenuInput::Accept, false}})}});

	// Drain removes the cancel's own events, so the next Take shows only the new press. Its repeat
	// is due at 0.42, counted from the second press.
	cases.push_back({"Cancel(true) forgets, so the same key presses again before its release",
	                 {Press(DOWN, MenuInput::Down, 0.0), CancelStep(true), Step{Op::Drain},
	                  Press(DOWN, MenuInput::Down, 0.1), Expect({M(MenuInput::Down, true)}), Frame(0.43),
	                  Expect({M(MenuInput::Down, true)})}});

	// A source keeps the key identity it was claimed with. Once key 8 arrives on it, even key 7 is
	// swallowed until a release, which is itself swallowed; the next press is a fresh one.
	// Identity 0, or a release with no claim before it, is not claimed, while a blocked press is
	// swallowed.
	cases.push_back(
	    {"text entry claims keys from navigation",
	     {Claim(LETTER, 7, true, Input::TEXT_PRESS), Claim(LETTER, 7, true, Input::TEXT_REPEAT),
	      // Another key event on the same held source: swallowed, and the source is quarantined.
	      Claim(LETTER, 8, true, Input::TEXT_SWALLOWED), Claim(LETTER, 7, true, Input::TEXT_SWALLOWED),
	      Claim(LETTER, 7, false, Input::TEXT_SWALLOWED), Claim(LETTER, 7, true, Input::TEXT_PRESS),
	      Claim(LETTER, 7, false, Input::TEXT_SWALLOWED),
	      // Navigation holds Down: not text entry's.
	      Press(DOWN, MenuInput::Down, 0.0), Claim(DOWN, 9, true, Input::TEXT_NOT_CLAIMED),
	      Claim(ENTER, 0, true, Input::TEXT_NOT_CLAIMED), Claim(ENTER, 5, false, Input::TEXT_NOT_CLAIMED),
	      Claim(ENTER, 5, true, Input::TEXT_SWALLOWED, true), Expect({M(MenuInput::Down, true)})}});

	cases.push_back({"a claimed key never emits nor repeats, even through Button",
	                 {Claim(RIGHT, 11, true, Input::TEXT_PRESS), Press(RIGHT, MenuInput::Right, 0.0), Frame(1.0),
	                  Frame(2.0), Release(RIGHT, MenuInput::Right, 2.1), Frame(3.0), Expect({})}});

	// The frame at 1.0 is well past the 0.32 delay, so it would also show the value being held as
	// a repeating direction.
	cases.push_back({"input 12 is ignored", {Press(DOWN, static_cast<MenuInput>(12), 0.0), Frame(1.0), Expect({})}});

	// A press with an unusable time still counts; only its time is dropped. Up is the later of the
	// two held directions, so it is the one that repeats, due at 2.32, between the last two
	// frames.
	cases.push_back({"time never goes back and NaN leaves it alone",
	                 {Frame(2.0), NowIs(2.0), Frame(1.0), NowIs(2.0), Frame(std::nan("")), NowIs(2.0),
	                  Press(DOWN, MenuInput::Down, std::numeric_limits<double>::infinity()), NowIs(2.0),
	                  Press(UP, MenuInput::Up, 1.0), NowIs(2.0),
	                  Expect({M(MenuInput::Down, true), M(MenuInput::Up, true)}),
	                  // Up's delay counts from now (2.0), not from the earlier time it came with.
	                  Frame(2.31), Expect({}), Frame(2.33), Expect({M(MenuInput::Up, true)})}});

	for (const Case &c : cases) {
		RunScript(c.name, c.steps);
	}
}

// The ids 5000 and 5001 must lie above MAX_SOURCES, or the loop would already have pressed them
// and the refusals would prove nothing.
TEST(InputRouterTest, HeldSourcesAreBounded) {
	Input input;
	for (uint32_t source = 1; source <= Input::MAX_SOURCES; source++) {
		input.Menu(source, MenuInput::Accept, true, false, 0.0);
	}
	input.Menu(5000, MenuInput::Down, true, false, 0.0);
	EXPECT_EQ(Text(input.Take()), Text({M(MenuInput::Accept, true)}));
	// Text claims share the same places as menu keys. With none free the key is swallowed, not
	// handed back as unclaimed.
	EXPECT_EQ(input.ClaimTextKey(5001, 3, true, false), Input::TEXT_SWALLOWED);
	// A freed place is taken again.
	input.Menu(1, MenuInput::Accept, false, false, 0.1);
	// Source 1's release emitted nothing, since other sources still hold Accept, but it freed the
	// place this press needs.
	input.Menu(5000, MenuInput::Down, true, false, 0.2);
	EXPECT_EQ(Text(input.Take()), Text({M(MenuInput::Down, true)}));
}

// What a consumer would think is held after the events, failing on a release it was never given.
void Consume(const std::vector<RoutedInput> &events, std::map<std::pair<int, int>, bool> &held) {
	for (const RoutedInput &event : events) {
		// An input not seen before starts as up. The map belongs to the caller, so state can carry
		// on over several batches.
		bool &state = held[{static_cast<int>(event.kind), static_cast<int>(event.input)}];
		if (!event.pressed) {
			// Events from Cancel would fail here, because it releases inputs that were not
			// pressed.
			EXPECT_TRUE(state) << "release of an input never pressed: " << Text({event});
		} else if (state) {
			// A repeat is another press with no release between, so this is allowed just for menu
			// inputs numbered 5 or lower.
			EXPECT_TRUE(event.kind == Kind::Menu && static_cast<uint32_t>(event.input) <= 5)
			    << "second press without a release: " << Text({event});
		}
		state = event.pressed;
	}
}

TEST(InputRouterTest, PendingEventsAreBoundedAndReleasesArrive) {
	Input input;
	// A view nobody draws: presses, a held direction repeating every frame, and no Take.
	input.Menu(DOWN, MenuInput::Down, true, false, 0.0);
	// Each round gives Accept and Up a press and a release and lets Down repeat once. Up's release
	// restarts Down's delay, but the next Advance is 0.5 s later, past the 0.32 needed.
	for (int i = 0; i < 10000; i++) {
		const double time = 1.0 + i * 0.5;
		input.Menu(ENTER, MenuInput::Accept, true, false, time);
		input.Menu(ENTER, MenuInput::Accept, false, false, time);
		input.Advance(time + 0.1);
		input.Menu(UP, MenuInput::Up, true, false, time + 0.1);
		input.Menu(UP, MenuInput::Up, false, false, time + 0.1);
	}
	// These come when the queue has long been under pressure. Down's first press is still queued,
	// so its release must get in; Home must arrive as a pair or not at all, which Consume and the
	// loop below check.
	input.Menu(HOME, MenuInput::Home, true, false, 6000.0);
	input.Menu(DOWN, MenuInput::Down, false, false, 6000.0);
	input.Menu(HOME, MenuInput::Home, false, false, 6000.0);
	const std::vector<RoutedInput> events = input.Take();
	EXPECT_LE(events.size(), Input::MAX_EVENTS);
	std::map<std::pair<int, int>, bool> held;
	Consume(events, held);
	for (const auto &[key, state] : held) {
		EXPECT_FALSE(state) << "left held: " << key.first << "," << key.second;
	}
	// Stops the test here, since front() on an empty vector is undefined.
	ASSERT_FALSE(events.empty());
	EXPECT_EQ(events.front(), M(MenuInput::Down, true));
	// The first presses were kept in order; the repeats went first.
	EXPECT_EQ(events[1], M(MenuInput::Accept, true));
	EXPECT_EQ(events[2], M(MenuInput::Accept, false));
	EXPECT_TRUE(input.Take().empty());
	// Taken, the queue accepts presses again.
	input.Menu(ENTER, MenuInput::Accept, true, false, 6001.0);
	// A single Accept press shows that nothing is left over from before and that ENTER is not
	// still counted as held, whatever events were dropped.
	EXPECT_EQ(Text(input.Take()), Text({M(MenuInput::Accept, true)}));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
