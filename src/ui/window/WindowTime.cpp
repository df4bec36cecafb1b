// A window's clock: the time step, the "onTime" time line, the script-list runner and the
// transitions that animate colours, rectangles and numbers.

#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

kaCVar gui_debugScript("gui_debugScript", "0", CVAR_GUI | CVAR_INTEGER | CVAR_STATIC,
	"log gui script execution details (0=off, 1=key events, 2=verbose, 3=sets/transitions/cmds, 4=state changes, "
	"5=redraw trace)");

namespace {

const char *TimeSourceOf(const kaUserInterfaceLocal *gui) {
	return gui != nullptr ? gui->GetSourceFile() : "";
}

// A window takes its parent's interface when it has none or a different one (a subtree moved
// between trees); true when it has one afterwards.
bool TimeAdoptParentGui(kaWindow *win) {
	kaWindow *parent = win->GetParent();
	if (parent != nullptr && parent->gui != nullptr && parent->gui != win->gui) {
		win->gui = parent->gui;
	}
	return win->gui != nullptr;
}

} // namespace

bool kaWindow::RunTimeEvents(int time) {
	if (!TimeAdoptParentGui(this)) {
		return false;
	}
	const int hz = common != nullptr ? common->GetUserCmdHz() : 60;
	const float frame = 1000.0f / static_cast<float>(hz > 0 ? hz : 60);
	if (lastTimeRun > time) {
		// The clock went back (a restarted GUI, a loaded game): run this step rather than wait.
		const int64_t back = static_cast<int64_t>(time) - static_cast<int64_t>(std::ceil(frame));
		lastTimeRun = back < INT32_MIN ? INT32_MIN : static_cast<int>(back);
	}
	const int64_t elapsed = static_cast<int64_t>(time) - static_cast<int64_t>(lastTimeRun);
	if (timeLine > time) {
		timeLine = time;
	}
	if (frame > static_cast<float>(elapsed)) {
		return false;
	}
	lastTimeRun = time;

	for (int i = 0; i < updateVars.Num(); i++) {
		updateVars[i]->Update();
	}
	if (expressionRegisters.Num() != 0 && ops.Num() != 0) {
		EvalRegs(-1, false);
	}
	if ((flags & WINFLAG_INTRANSITION) != 0) {
		Transition();
	}
	Time();
	RunScriptList(scripts[ON_FRAME]);
	// Recursion is bounded by the parse's nesting limit.
	for (int i = 0; i < children.Num(); i++) {
		children[i]->RunTimeEvents(time);
	}
	return true;
}

void kaWindow::Time() {
	if (!TimeAdoptParentGui(this)) {
		return;
	}
	if (noTime) {
		return;
	}
	const int now = gui->GetTime();
	if (timeLine > now || timeLine == -1) {
		timeLine = now;
	}
	commandText.Empty();
	const int64_t lineTime = static_cast<int64_t>(now) - static_cast<int64_t>(timeLine);
	// A script of an event may reset the time line or add events; the count is read each pass.
	for (int i = 0; i < timeLineEvents.Num(); i++) {
		timeLineEvent_t *ev = timeLineEvents[i];
		if (ev->pending && lineTime >= ev->time) {
			ev->pending = false;
			if (gui_debugScript.GetInteger() >= 2) {
				common->Printf("GUI: onTime window=%s time=%d gui=%s\n", name.c_str(), ev->time, TimeSourceOf(gui));
			}
			RunScriptList(ev->event);
		}
	}
	if (gui->Active() && commandText.Length() != 0) {
		kaStr &pending = gui->GetPendingCmd();
		if (pending.Length() != 0) {
			pending += " ; ";
		}
		pending += commandText;
	}
}

void kaWindow::ResetTime(int t) {
	const int now = gui != nullptr ? gui->GetTime() : 0;
	const int64_t start = static_cast<int64_t>(now) - static_cast<int64_t>(t);
	timeLine = start < INT32_MIN ? INT32_MIN : (start > INT32_MAX ? INT32_MAX : static_cast<int>(start));
	for (int i = 0; i < timeLineEvents.Num(); i++) {
		if (timeLineEvents[i]->time >= t) {
			timeLineEvents[i]->pending = true;
		}
	}
	noTime = false;
	const float nowF = static_cast<float>(now);
	int kept = 0;
	for (int i = 0; i < transitions.Num(); i++) {
		kaTransitionData &td = transitions[i];
		if (td.target != nullptr && !(td.interp.GetEndTime() > nowF)) {
			continue;
		}
		if (kept != i) {
			transitions[kept] = td;
		}
		kept++;
	}
	transitions.SetNum(kept);
}

namespace {

// Scripts that raise themselves (a named event inside itself, "resetTime" re-running its own
// time line) would recurse until the stack runs out: each interface nests at most this deep.
const int MAX_SCRIPT_RUN_DEPTH = 64;
// Depth alone does not bound a named event that every window of a large tree raises again: one
// call into the interface (or one GUI time) may start at most this many lists.
const int MAX_SCRIPT_RUNS_PER_CALL = 10000;

struct scriptNesting_t {
	int depth = 0;
	int runs = 0;
	int budgetTime = 0;
	bool warned = false;
	bool warnedRuns = false;
};

std::unordered_map<const kaUserInterfaceLocal *, scriptNesting_t> &ScriptNestings() {
	static auto *nestings = new std::unordered_map<const kaUserInterfaceLocal *, scriptNesting_t>();
	return *nestings;
}

} // namespace

void kaWindow::ForgetScriptNesting(const kaUserInterfaceLocal *owner) {
	ScriptNestings().erase(owner);
}

void kaWindow::BeginScriptBudget(const kaUserInterfaceLocal *owner) {
	auto it = ScriptNestings().find(owner);
	if (it != ScriptNestings().end() && it->second.depth == 0) {
		it->second.runs = 0;
		it->second.budgetTime = owner != nullptr ? owner->LastTime() : 0;
	}
}

bool kaWindow::RunScriptList(kaGuiScriptList *src) {
	if (src == nullptr) {
		return false;
	}
	if (!kaGuiScriptList::IsValid(src)) {
		common->Warning("GUI: skipping invalid script list %p for window %p", static_cast<void *>(src),
			static_cast<void *>(this));
		return false;
	}
	const kaUserInterfaceLocal *owner = gui;
	scriptNesting_t &nesting = ScriptNestings()[owner];
	if (nesting.depth >= MAX_SCRIPT_RUN_DEPTH) {
		if (!nesting.warned) {
			nesting.warned = true;
			common->Warning("GUI: script nesting deeper than 64 in window '%s' in gui '%s'", name.c_str(),
				TimeSourceOf(gui));
		}
		return false;
	}
	const int now = owner != nullptr ? owner->LastTime() : 0;
	if (nesting.depth == 0 && now != nesting.budgetTime) {
		nesting.runs = 0;
		nesting.budgetTime = now;
	}
	if (++nesting.runs > MAX_SCRIPT_RUNS_PER_CALL) {
		if (!nesting.warnedRuns) {
			nesting.warnedRuns = true;
			common->Warning("GUI: more than %d scripts started by one script in window '%s' in gui '%s'",
				MAX_SCRIPT_RUNS_PER_CALL, name.c_str(), TimeSourceOf(gui));
		}
		return false;
	}
	nesting.depth++;
	src->Execute(this);
	// The script may have deleted this window and its interface: touch neither.
	auto it = ScriptNestings().find(owner);
	if (it != ScriptNestings().end() && it->second.depth > 0) {
		it->second.depth--;
	}
	return true;
}

void kaWindow::AddTransition(kaWinVar *dest, const kaVec4 &from, const kaVec4 &to, int time, float accelTime,
	float decelTime) {
	kaTransitionData data;
	data.target = dest;
	const float start = static_cast<float>(gui != nullptr ? gui->GetTime() : 0);
	const float length = static_cast<float>(time);
	data.interp.Init(start, length * accelTime, length * decelTime, length, from, to);
	transitions.Append(data);
}

void kaWindow::StartTransition() {
	flags |= WINFLAG_INTRANSITION;
}

void kaWindow::Transition() {
	bool clear = true;
	const float now = static_cast<float>(gui != nullptr ? gui->GetTime() : 0);
	for (int i = 0; i < transitions.Num(); i++) {
		kaTransitionData &td = transitions[i];
		if (td.target == nullptr) {
			common->Warning("Invalid transitional data for window %s in gui %s", name.c_str(), TimeSourceOf(gui));
			clear = false;
			continue;
		}
		// Finished transitions keep their end value until all of them finish, so an expression
		// that writes the same variable cannot snap it back meanwhile.
		const bool done = now >= td.interp.GetEndTime();
		const kaVec4 value = done ? td.interp.GetEndValue() : td.interp.GetCurrentValue(now);
		if (!done) {
			clear = false;
		}
		if (kaWinRectangle *r = dynamic_cast<kaWinRectangle *>(td.target)) {
			*r = value;
		} else if (kaWinVec4 *v = dynamic_cast<kaWinVec4 *>(td.target)) {
			*v = value;
		} else if (kaWinFloat *f = dynamic_cast<kaWinFloat *>(td.target)) {
			*f = value.x;
		} else if (kaWinFloatPtr *p = dynamic_cast<kaWinFloatPtr *>(td.target)) {
			*p = value.x;
		}
	}
	if (clear) {
		transitions.SetNum(0);
		flags &= ~WINFLAG_INTRANSITION;
	}
}

int kaWindow::NumTransitions() {
	int count = transitions.Num();
	for (int i = 0; i < children.Num(); i++) {
		count += children[i]->NumTransitions();
	}
	return count;
}

int kaWindow::TransitionFieldOffset(bool simple, int index) {
	const int count = simple ? 7 : 28;
	if (index < 0 || index >= count) {
		return -1;
	}
	return simple ? simpleWindowTargetCodes[index] : fullWindowTargetCodes[index];
}

int kaWindow::TransitionFieldIndex(bool simple, int code) {
	const int count = simple ? 7 : 28;
	const int *codes = simple ? simpleWindowTargetCodes : fullWindowTargetCodes;
	for (int i = 0; i < count; i++) {
		if (codes[i] == code) {
			return i;
		}
	}
	return -1;
}
