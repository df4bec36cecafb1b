// A window's time step, time line and transitions on a GUI time the test sets, and the
// interpolation under the transitions against a float32 reference model.

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "lib/math/Interpolate.h"
#include "lib/text/Parser.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Stands in for a parsed script statement's handler, so a fired event leaves the known text "go"
// in the window's command text.
void AddGo(kaWindow *w, kaList<kaGSWinVar> *) {
	w->AddCommand("go");
}

// Global because the handler gets no fixture. A row that reads it has to set it to 0 first.
int frameRuns = 0;
void CountFrame(kaWindow *, kaList<kaGSWinVar> *) {
	frameRuns++;
}

class WindowTimeTest : public LibTest {
public:
	// The table rows below reach the fixture from lambdas.
	FakeCommon &Fake() { return Common(); }
	// The trace level is a static cvar: it takes a value once registered, whichever suites ran before.
	void SetUp() override {
		// Filled only when null, so a system that is already installed stays in place.
		if (kaLib::cvarSystem == nullptr) {
			kaLib::cvarSystem = cvarSystem;
		}
		kaCVar::RegisterStaticVars();
	}
	// Parses a one-desktop GUI from text.
	kaWindow *Load(const std::string &body) {
		// The tests match this name in the warning and trace text.
		gui.SetSourceFile("guis/time.gui");
		kaWindow *desktop = new kaWindow(&gui);
		gui.SetDesktop(desktop);
		// The body lands inside the Desktop braces, so it must be whole window statements. The
		// parser gets a raw pointer into this string, which is declared first and so outlives it.
		const std::string text = "Desktop { rect 0, 0, 640, 480 " + body + " }";
		kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/time.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		// EXPECT rather than ASSERT, because ASSERT needs a void function. A failed parse is
		// recorded with its warnings and the window is still returned.
		EXPECT_TRUE(desktop->Parse(&src, true)) << Common().WarningLines();
		desktop->FixupParms();
		return desktop;
	}
	// Moves the GUI clock and the window's step to the same ms. The result tells whether the step
	// ran: after 1000, a call at 1016 gives false.
	bool Step(kaWindow *w, int ms) {
		gui.SetTime(ms);
		return w->RunTimeEvents(ms);
	}
	// One digit per time line event in list order, '1' for an event still to fire, so "0011" means
	// the first two are done.
	static std::string Pending(const kaWindow *w) {
		std::string out;
		for (int i = 0; i < w->timeLineEvents.Num(); i++) {
			out += w->timeLineEvents[i]->pending ? '1' : '0';
		}
		return out;
	}

	kaUserInterfaceLocal gui;
};

// The times sit before, exactly on and after the 500 used with ResetTime.
const char *const TIMELINE = "onTime 0 { } onTime 400 { } onTime 500 { } onTime 900 { }";

// The edge cases of the clock, the time line and transitions, one row each.
TEST_F(WindowTimeTest, EdgeCases) {
	// The lambdas capture nothing and get the fixture as an argument. The rows run in order on one
	// gui, each with its own desktop.
	const struct timeCase_t {
		const char *name;
		std::function<void(WindowTimeTest &)> run;
	} cases[] = {
		{"a step at an earlier time runs at once",
			[](WindowTimeTest &t) {
				kaWindow *w = t.Load("");
				EXPECT_TRUE(t.Step(w, 1000));
				// 400 lies before the last run at 1000, yet the step runs and becomes the new last
				// run, so 405 is only 5 ms later and is refused.
				EXPECT_TRUE(t.Step(w, 400));
				EXPECT_EQ(w->lastTimeRun, 400);
				EXPECT_FALSE(t.Step(w, 405));
			}},
		{"a second call within 16 ms does nothing",
			[](WindowTimeTest &t) {
				kaWindow *w = t.Load("");
				EXPECT_TRUE(t.Step(w, 1000));
				EXPECT_FALSE(t.Step(w, 1016));
				EXPECT_EQ(w->lastTimeRun, 1000);
				EXPECT_TRUE(t.Step(w, 1017));
			}},
		{"ResetTime(0) makes every event pending, ResetTime(500) keeps earlier ones",
			[](WindowTimeTest &t) {
				kaWindow *w = t.Load(TIMELINE);
				t.Step(w, 1000);
				EXPECT_EQ(Pending(w), "0111"); // the first step starts the time line
				// The time line started at 1000, so 1000 ms have passed and even the event at 900
				// has fired.
				t.Step(w, 2000);
				EXPECT_EQ(Pending(w), "0000");
				w->ResetTime(500);
				EXPECT_EQ(Pending(w), "0011");
				// The start moves to 2000 - 500 = 1500, which puts the time line at 500. The event
				// at exactly 500 counts as still to come.
				EXPECT_EQ(w->timeLine, 1500);
				w->ResetTime(0);
				EXPECT_EQ(Pending(w), "1111");
				EXPECT_EQ(w->timeLine, 2000);
				// 2450 - 2000 = 450 passes the events at 0 and 400 but not the one at 500.
				t.Step(w, 2450);
				EXPECT_EQ(Pending(w), "0011");
			}},
		{"a transition of time 0 reaches its end at the next step",
			[](WindowTimeTest &t) {
				kaWindow *w = t.Load("");
				t.Step(w, 1000);
				w->AddTransition(&w->backColor, kaVec4(0, 0, 0, 0), kaVec4(1, 0.5f, 0.25f, 1), 0, 0, 0);
				w->StartTransition();
				// 1017 is the first time after 1000 at which a step runs.
				t.Step(w, 1017);
				EXPECT_EQ(w->backColor.ToVec4(), kaVec4(1, 0.5f, 0.25f, 1));
				EXPECT_EQ(w->flags & WINFLAG_INTRANSITION, 0u);
			}},
		{"accel 0.75 and decel 0.75 become 500 and 500 with no linear phase",
			[](WindowTimeTest &t) {
				kaWindow *w = t.Load("");
				t.gui.SetTime(0);
				// The fractions add up to 1.5, so each is scaled to 0.75 / 1.5 = 0.5 of the 1000
				// ms.
				w->AddTransition(&w->textScale, kaVec4(0, 0, 0, 0), kaVec4(1, 0, 0, 0), 1000, 0.75f, 0.75f);
				const auto &interp = w->transitions[0].interp;
				EXPECT_EQ(interp.accelTime, 500.0f);
				EXPECT_EQ(interp.linearTime, 0.0f);
				EXPECT_EQ(interp.decelTime, 500.0f);
				// Evaluating a copy leaves the transition held by the window untouched.
				auto copy = interp;
				// With two 500 ms ramps the top speed is 1/500 per ms. The value at 500 is half
				// the way, and at 250 it is 0.5 * 250 * 250 / (500 * 500) = 0.125.
				EXPECT_NEAR(copy.GetCurrentValue(500.0f).x, 0.5f, 1e-6f);
				EXPECT_NEAR(copy.GetCurrentValue(250.0f).x, 0.125f, 1e-6f);
			}},
		{"the first of two transitions keeps its end value until the second ends",
			[](WindowTimeTest &t) {
				kaWindow *w = t.Load("");
				t.Step(w, 1000);
				// Both start at 1000, so rotate ends at 1100 and rect at 2000.
				w->AddTransition(&w->rotate, kaVec4(0, 0, 0, 0), kaVec4(90, 0, 0, 0), 100, 0, 0);
				w->AddTransition(&w->rect, kaVec4(0, 0, 10, 10), kaVec4(100, 0, 10, 10), 1000, 0, 0);
				w->StartTransition();
				t.Step(w, 1200);
				EXPECT_EQ(static_cast<float>(w->rotate), 90.0f);
				w->rotate = 5.0f; // an expression writing the same variable
				t.Step(w, 1500);
				// The finished transition still writes its end value on each step while the other
				// one runs, so the 5 is overwritten.
				EXPECT_EQ(static_cast<float>(w->rotate), 90.0f);
				EXPECT_NEAR(w->rect.x(), 50.0f, 1e-3f);
				EXPECT_NE(w->flags & WINFLAG_INTRANSITION, 0u);
				// The last transition ends here, which clears the flag and empties the list. From
				// then on a written value stays, as the next step shows.
				t.Step(w, 2000);
				EXPECT_EQ(w->rect.x(), 100.0f);
				EXPECT_EQ(w->flags & WINFLAG_INTRANSITION, 0u);
				EXPECT_EQ(w->NumTransitions(), 0);
				w->rotate = 5.0f;
				t.Step(w, 2100);
				EXPECT_EQ(static_cast<float>(w->rotate), 5.0f);
			}},
		{"notime freezes the time line while transitions and onEvent run",
			[](WindowTimeTest &t) {
				// onEvent needs a statement in it, since the next line replaces the handler of its
				// first entry.
				kaWindow *w = t.Load(std::string("notime 1 onEvent { set \"a\" \"b\" ; } ") + TIMELINE);
				(*w->GetScript(kaWindow::ON_FRAME))[0]->handler = CountFrame;
				frameRuns = 0;
				// No time is set before this, so the transition starts at whatever time gui
				// already holds. The step to 3000 has to land at least 100 ms past that.
				w->AddTransition(&w->textScale, kaVec4(0, 0, 0, 0), kaVec4(1, 0, 0, 0), 100, 0, 0);
				w->StartTransition();
				t.Step(w, 1000);
				t.Step(w, 3000);
				EXPECT_EQ(Pending(w), "1111");
				// -1 is the value of a time line that has not started.
				EXPECT_EQ(w->timeLine, -1);
				EXPECT_EQ(frameRuns, 2);
				EXPECT_EQ(static_cast<float>(w->textScale), 1.0f);
			}},
		{"a transition without a target warns and keeps the window in transition",
			[](WindowTimeTest &t) {
				kaWindow *w = t.Load("");
				w->AddTransition(nullptr, kaVec4(0, 0, 0, 0), kaVec4(1, 0, 0, 0), 10, 0, 0);
				w->StartTransition();
				t.Step(w, 1000);
				t.Step(w, 2000);
				// The 10 ms are long over, but without a target the transition never counts as
				// finished.
				EXPECT_NE(w->flags & WINFLAG_INTRANSITION, 0u);
				EXPECT_NE(t.Fake().WarningLines().find("Invalid transitional data for window Desktop in gui "
														 "guis/time.gui"),
					std::string::npos);
				w->ResetTime(0); // only transitions with a target are dropped when finished
				EXPECT_EQ(w->transitions.Num(), 1);
			}},
		{"children step on their own clocks with the parent's time",
			[](WindowTimeTest &t) {
				// Only the desktop is stepped. Both time lines start at 1000, so at 1200 they are
				// 200 ms in, past the events at 100 and 50.
				kaWindow *w = t.Load("windowDef a { onTime 100 { } windowDef b { onTime 50 { } } }");
				t.Step(w, 1000);
				t.Step(w, 1200);
				kaWindow *a = w->GetChild(0);
				EXPECT_EQ(Pending(a), "0");
				EXPECT_EQ(Pending(a->GetChild(0)), "0");
				EXPECT_EQ(a->GetChild(0)->lastTimeRun, 1200);
			}},
	};
	for (const timeCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		// Each row must find only its own warnings.
		Common().warnings.clear();
		c.run(*this);
		// Detaches the row's window before the next Load, so no row may keep a window pointer for
		// a later one.
		gui.SetDesktop(nullptr);
	}
}

TEST_F(WindowTimeTest, OnTimeTraceAndForwardedActions) {
	ScopedCVar trace(gui_debugScript, "2");
	kaWindow *w = Load("onTime 0 { set \"a\" \"b\" ; } onTime 100 { set \"a\" \"b\" ; }");
	(*w->timeLineEvents[0]->event)[0]->handler = AddGo;
	(*w->timeLineEvents[1]->event)[0]->handler = AddGo;
	gui.GetPendingCmd() = "first";
	// The old text is dropped before the events run; otherwise the result would hold "stale" as
	// well as "go".
	w->commandText = "stale";
	Step(w, 1000); // inactive: the action text stays with the window
	EXPECT_STREQ(w->commandText.c_str(), "go");
	EXPECT_STREQ(gui.GetPendingCmd().c_str(), "first");
	bool traced = false;
	for (const std::string &p : Common().prints) {
		traced = traced || p == "GUI: onTime window=Desktop time=0 gui=guis/time.gui\n";
	}
	EXPECT_TRUE(traced);
	gui.SetActive(true);
	// Now active, the window passes its text on. It is appended after " ; " and holds one "go", so
	// the text from the first step is not sent again.
	Step(w, 1100);
	EXPECT_STREQ(gui.GetPendingCmd().c_str(), "first ; go");
}

TEST_F(WindowTimeTest, ScriptListRunnerAndFieldCodes) {
	kaWindow *w = Load("");
	EXPECT_FALSE(w->RunScriptList(nullptr));
	kaGuiScriptList *list = new kaGuiScriptList;
	// An empty list counts as run; false is kept for a list that was refused.
	EXPECT_TRUE(w->RunScriptList(list));
	delete list;
	EXPECT_FALSE(w->RunScriptList(list)); // only compares the address, never reads it
	EXPECT_NE(Common().WarningLines().find("GUI: skipping invalid script list"), std::string::npos);

	// Index to code and back must give the same index for both layouts, with 7 and 28 fields. An
	// index just outside the range, or a code that belongs to no field, gives -1.
	for (int simple = 0; simple < 2; simple++) {
		const int count = simple ? 7 : 28;
		for (int i = 0; i < count; i++) {
			const int code = kaWindow::TransitionFieldOffset(simple != 0, i);
			EXPECT_GE(code, 0);
			EXPECT_EQ(kaWindow::TransitionFieldIndex(simple != 0, code), i);
		}
		EXPECT_EQ(kaWindow::TransitionFieldOffset(simple != 0, -1), -1);
		EXPECT_EQ(kaWindow::TransitionFieldOffset(simple != 0, count), -1);
		EXPECT_EQ(kaWindow::TransitionFieldIndex(simple != 0, 1), -1);
	}
}

// 4096 transitions on one window and one of 2,000,000,000 ms run without a stall or a bad value.
TEST_F(WindowTimeTest, HostileTransitions) {
	kaWindow *w = Load("");
	for (int i = 0; i < 4096; i++) {
		// All 4096 write the same variable, with durations from 1000 to 5095 ms, so all are over
		// well before the loop ends.
		w->AddTransition(&w->backColor, kaVec4(0, 0, 0, 0), kaVec4(1, 1, 1, 1), 1000 + i, 0.5f, 0.5f);
	}
	w->AddTransition(&w->rect, kaVec4(0, 0, 0, 0), kaVec4(640, 480, 640, 480), 2000000000, 0.25f, 0.25f);
	// NaN as a start value and as a fraction must not disturb the other transitions.
	w->AddTransition(&w->rotate, kaVec4(NAN, 0, 0, 0), kaVec4(1, 0, 0, 0), 100, NAN, 0.1f);
	w->StartTransition();
	// 17 ms is the smallest gap at which a step runs, so no iteration is skipped.
	for (int ms = 1000; ms < 20000; ms += 17) {
		Step(w, ms);
	}
	EXPECT_EQ(w->backColor.ToVec4(), kaVec4(1, 1, 1, 1));
	EXPECT_TRUE(std::isfinite(w->rect.x()));
	EXPECT_GE(w->rect.x(), 0.0f);
	// About 20 s into 2,000,000,000 ms the window is still in the acceleration phase and has
	// hardly moved.
	EXPECT_LT(w->rect.x(), 1.0f);
	// 4096 + 2: the finished ones stay in the list as long as the rect transition runs.
	EXPECT_EQ(w->NumTransitions(), 4098);
}

// Nine significant digits bring a float32 back exactly, so the model works on the same inputs.
std::string Num(float v) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.9g", v);
	return text;
}

// The tolerance is absolute up to 1 and relative above it: a model value of 500 allows 0.05. NaN
// needs its own branch because a comparison with it is false, even when both sides are NaN.
bool Agrees(float ours, float model) {
	if (std::isnan(ours) || std::isnan(model)) {
		return std::isnan(ours) && std::isnan(model);
	}
	return std::fabs(ours - model) <= 1e-4f * std::max(1.0f, std::fabs(model));
}

// The interpolation and extrapolation agree with the float32 model on random cases.
TEST_F(WindowTimeTest, InterpolationAgreesWithTheReference) {
	// The fixed seed repeats the same cases on every run of a build.
	std::mt19937 rng(238);
	std::uniform_real_distribution<float> value(-500.0f, 500.0f);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f);
	std::vector<std::string> lines;
	std::vector<kaVec4> ours;
	const auto vec = [&]() { return kaVec4(value(rng), value(rng), value(rng), value(rng)); };
	const auto text = [](const kaVec4 &v) {
		return Num(v.x) + " " + Num(v.y) + " " + Num(v.z) + " " + Num(v.w);
	};
	for (int i = 0; i < 2000; i++) {
		const float start = std::floor(unit(rng) * 100000.0f);
		// Some durations are 0 or negative, some fractions negative or adding past 1.
		const float duration = i % 13 == 0 ? (i % 2 ? 0.0f : -50.0f) : std::floor(unit(rng) * 5000.0f);
		// The factor runs from -0.1 to 1.1. Init takes milliseconds here, while AddTransition
		// takes fractions.
		const float accel = (unit(rng) * 1.2f - 0.1f) * duration;
		const float decel = (unit(rng) * 1.2f - 0.1f) * duration;
		const kaVec4 from = vec();
		const kaVec4 to = vec();
		// Samples from before the start to past the end. The floor of 100 keeps that spread when
		// the duration is 0 or negative.
		const float t = start + (unit(rng) * 1.4f - 0.2f) * std::max(duration, 100.0f);
		kaInterpolateAccelDecelLinear<kaVec4> interp;
		interp.Init(start, accel, decel, duration, from, to);
		// ours and lines grow together; the comparison below pairs them by index.
		ours.push_back(interp.GetCurrentValue(t));
		lines.push_back("I " + Num(start) + " " + Num(accel) + " " + Num(decel) + " " + Num(duration) + " " +
			text(from) + " " + text(to) + " " + Num(t));
	}
	const int kinds[] = {1, 2, 4, 8, 16, 32, 1 | 64, 2 | 64, 4 | 64, 8 | 64, 16 | 64, 32 | 64, 3};
	for (int i = 0; i < 2000; i++) {
		const int kind = kinds[i % 13];
		const float start = std::floor(unit(rng) * 10000.0f);
		// 17 and 13 share no factor, so a zero duration meets every kind within 221 cases.
		const float duration = i % 17 == 0 ? 0.0f : std::floor(unit(rng) * 3000.0f);
		const kaVec4 sv = vec(), bs = vec(), sp = vec();
		const float t = start + (unit(rng) * 1.6f - 0.2f) * std::max(duration, 100.0f);
		kaExtrapolate<kaVec4> ex;
		ex.Init(start, duration, sv, bs, sp, kind);
		ours.push_back(ex.GetCurrentValue(t));
		lines.push_back("E " + std::to_string(kind) + " " + Num(start) + " " + Num(duration) + " " + text(sv) + " " +
			text(bs) + " " + text(sp) + " " + Num(t));
	}
	ScopedTempDir dir("interp-oracle");
	const std::string path = dir.Path() + "/cases.txt";
	{
		// The inner scope closes the stream, so the file is complete before Python reads it.
		std::ofstream out(path);
		for (const std::string &line : lines) {
			out << line << "\n";
		}
	}
	const CommandResult run =
		RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/interp_reference.py", {"cases", path});
	// Stops here on failure, since the output would then not be a list of answers.
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream answers(run.out);
	std::string answer;
	size_t i = 0;
	int failures = 0;
	// One answer line per case, in the order written. The bound keeps extra output from indexing
	// past the cases.
	while (std::getline(answers, answer) && i < lines.size()) {
		std::istringstream in(answer);
		float model[4];
		in >> model[0] >> model[1] >> model[2] >> model[3];
		bool same = true;
		for (int k = 0; k < 4; k++) {
			same = same && Agrees(ours[i][k], model[k]);
		}
		// failures rises only on a mismatch, so the first ten are printed in full and the rest
		// stay quiet in a test that has already failed.
		if (!same && failures++ < 10) {
			ADD_FAILURE() << lines[i] << "\n  ours:  " << text(ours[i]) << "\n  model: " << answer;
		}
		i++;
	}
	// Catches a model that answered fewer cases than it was given.
	EXPECT_EQ(i, lines.size());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
