/*
 * Turns the text of GUI script statements into calls on windows. Parse reads a command name and
 * keeps its parameters as owned strings. FixupParms then swaps those strings for window variables,
 * bound state values or vectors, according to the command, and asks for sounds and materials ahead
 * of use. Execute walks a list, picks the if or else branch of a conditional statement and calls
 * the handler with the parameters. The order matters, as FixupParms chooses its work by the
 * handler that Parse stored. A registry of live lists lets Execute notice that a script has
 * destroyed the list it is running.
 */
#include "ui/window/GuiScript.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/cvars/ScriptCommandPolicy.h"
#include "engine/decls/DeclManager.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/window/WinVar.h"
#include "renderer/materials/Material.h"
#include "sound/SoundSystem.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace {

// Every live list; created on first use and never freed, so a list destroyed during static
// destruction still finds it.
std::unordered_set<const kaGuiScriptList *> &GuiScriptLists() {
	static auto *lists = new std::unordered_set<const kaGuiScriptList *>();
	return *lists;
}

} // namespace


namespace {

// Keeps null out of the %s arguments of the log calls, where it would be undefined, and out of
// string building.
const char *NameOr(const char *s) {
	return s != nullptr ? s : "<null>";
}

const char *CallerOf(const kaWindow *win) {
	return win != nullptr ? win->GetName() : "<null>";
}

const char *GuiOf(const kaWindow *win) {
	return win != nullptr && win->GetGui() != nullptr ? NameOr(win->GetGui()->GetSourceFile()) : "<null>";
}

// Needs a window that is not null. Gives null for a window without a GUI, so callers test the
// result before searching from it.
kaWindow *DesktopOf(kaWindow *win) {
	return win->GetGui() != nullptr ? win->GetGui()->GetDesktop() : nullptr;
}

// Gives null both for an index past the end and for a parameter that is not a kaWinStr, so
// handlers can treat missing and unsuitable alike and may ask for optional parameters without
// counting first.
kaWinStr *ParmStr(kaList<kaGSWinVar> *parms, int index) {
	if (parms == nullptr || index < 0 || index >= parms->Num()) {
		return nullptr;
	}
	return dynamic_cast<kaWinStr *>((*parms)[index].var);
}

// The text still belongs to the variable: it must not be freed, nor kept past a change to that
// variable.
const char *ParmText(kaList<kaGSWinVar> *parms, int index) {
	kaWinStr *str = ParmStr(parms, index);
	return str != nullptr ? str->c_str() : nullptr;
}

// Reads decimal digits up to the first other character: "12abc" gives 12, "010" gives 10, and
// "abc" or null gives 0.
int ParmInt(const char *text) {
	return text != nullptr ? static_cast<int>(strtol(text, nullptr, 10)) : 0;
}

// Four floats from text: comma separated when it holds a comma, else blank separated; what does
// not parse stays 0.
kaVec4 ReadFourFloats(const char *text) {
	float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	if (text != nullptr) {
		// "1,2" gives (1, 2, 0, 0) and "5" gives (5, 0, 0, 0). Blanks after a comma are skipped,
		// but in the comma form a blank before one stops the scan: "1 ,2" gives (1, 0, 0, 0).
		sscanf(text, std::strchr(text, ',') != nullptr ? "%f,%f,%f,%f" : "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]);
	}
	return kaVec4(v[0], v[1], v[2], v[3]);
}

// The destination's name as the state dictionary sees it. A window's own register has no name of
// its own: it goes by the one scripts write, after its window's when that is not the caller.
kaStr ResolvedName(const kaWinVar *var, kaWindow *caller) {
	if (var == nullptr) {
		return "<null>";
	}
	if (var->GetDict() != nullptr) {
		return var->ResolvedKey();
	}
	if (var->GetName() != nullptr) {
		return var->GetName();
	}
	kaStr name;
	// The caller's own registers go by their bare name. With no caller there is no desktop to
	// search either, so the name stays empty.
	if (caller == nullptr || caller->BuiltInVarName(var, name)) {
		return name;
	}
	kaWindow *desktop = DesktopOf(caller);
	kaList<kaWindow *> pending;
	if (desktop != nullptr) {
		pending.Append(desktop);
	}
	// Walks the whole window tree with an explicit stack, taking the last entry first. A register
	// of a window called Title comes out as "Title::" followed by the register's name.
	while (pending.Num() > 0) {
		kaWindow *window = pending[pending.Num() - 1];
		pending.RemoveIndex(pending.Num() - 1);
		if (window->BuiltInVarName(var, name)) {
			return kaStr(window->GetName()) + "::" + name;
		}
		for (int i = 0; i < window->GetChildCount(); i++) {
			if (kaWindow *child = window->GetChild(i)) {
				pending.Append(child);
			}
		}
	}
	return name;
}

// A kaWinFloatPtr stands on a base variable with an eval flag of its own, so both are cleared;
// clearing the pointer alone would leave the base still marked.
void ClearEval(kaWinVar *var) {
	var->SetEval(false);
	if (kaWinFloatPtr *ptr = dynamic_cast<kaWinFloatPtr *>(var)) {
		if (ptr->GetBase() != nullptr) {
			ptr->GetBase()->SetEval(false);
		}
	}
}

// A drawWin_t can refer to a full window or to a simple one in simp. Commands that need a full
// window get null for a simple one, just as for a name that was not found.
kaWindow *FullWindow(drawWin_t *dw) {
	return dw != nullptr ? dw->win : nullptr;
}

void Script_Set(kaWindow *window, kaList<kaGSWinVar> *parms) {
	if (parms->Num() < 2) {
		return;
	}
	kaWinStr *dest = dynamic_cast<kaWinStr *>((*parms)[0].var);
	// The own test tells the literal word from a variable: once FixupParms has bound a destination
	// the slot is no longer owned, so a variable whose value happens to be "cmd" is still assigned
	// to normally.
	if (dest != nullptr && (*parms)[0].own && kaStr::Icmp(dest->c_str(), "cmd") == 0) {
		kaStr text = NameOr(ParmText(parms, 1));
		// The first word stays bare and the later ones are quoted, so the values play and click
		// become: play "click". A parameter holding blanks thus stays one token.
		if (parms->Num() > 2) {
			for (int i = 2; i < parms->Num(); i++) {
				text += " \"";
				text += NameOr(ParmText(parms, i));
				text += "\"";
			}
		}
		window->AddCommand(text.c_str());
		if (gui_debugScript.GetInteger() >= 3) {
			common->Printf("GUI: cmd \"%s\" (caller=%s gui=%s)\n", text.c_str(), CallerOf(window), GuiOf(window));
		}
		return;
	}
	kaWinVar *var = (*parms)[0].var;
	kaWinVar *value = (*parms)[1].var;
	if (var != nullptr && value != nullptr) {
		// The value travels as text, which the destination's own Set converts to its type. It is
		// read at this moment, so a parameter bound to a variable gives that variable's present
		// content.
		var->Set(value->c_str());
		ClearEval(var);
	}
	if (gui_debugScript.GetInteger() >= 3) {
		common->Printf("GUI: set %s = %s (caller=%s gui=%s)\n", ResolvedName(var, window).c_str(),
			value != nullptr ? value->c_str() : "<null>", CallerOf(window), GuiOf(window));
	}
}

void Script_SetFocus(kaWindow *window, kaList<kaGSWinVar> *parms) {
	kaWindow *desktop = DesktopOf(window);
	const char *name = ParmText(parms, 0);
	if (desktop == nullptr || name == nullptr) {
		return;
	}
	// Searches from the desktop, so a script can name a window outside its own branch; a name that
	// matches no full window leaves the focus alone.
	if (kaWindow *target = FullWindow(desktop->FindChildByName(name))) {
		window->SetFocus(target);
	}
}

void Script_EndGame(kaWindow *, kaList<kaGSWinVar> *) {
	if (cvarSystem == nullptr || cmdSystem == nullptr) {
		return;
	}
	cvarSystem->SetCVarBool("g_nightmare", true);
	// The text is appended to the command buffer rather than executed here, so this handler can
	// return to the running script first.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
}

// With two parameters the first names a window and the second is its new time: resetTime Intro
// 500. With one, the time is for the calling window. When the named window is not found as a full
// window, the last parameter is applied to the caller instead.
void Script_ResetTime(kaWindow *window, kaList<kaGSWinVar> *parms) {
	if (parms->Num() >= 2) {
		kaWindow *desktop = DesktopOf(window);
		const char *name = ParmText(parms, 0);
		const char *timeText = ParmText(parms, 1);
		kaWindow *target = desktop != nullptr && name != nullptr ? FullWindow(desktop->FindChildByName(name)) : nullptr;
		if (target != nullptr) {
			target->ResetTime(ParmInt(timeText));
			// The time has just changed, so the registers are evaluated now. Execute passes a
			// register number to read a condition; here -1 is passed and the result dropped, as
			// the call is made for its effect.
			target->EvalRegs(-1, true);
			if (gui_debugScript.GetInteger() >= 1) {
				common->Printf("GUI: resetTime window=%s time=%s (caller=%s gui=%s)\n", target->GetName(),
					NameOr(timeText), CallerOf(window), GuiOf(window));
			}
			return;
		}
	}
	// With no parameter the window starts its time line again.
	const char *timeText = parms->Num() > 0 ? ParmText(parms, parms->Num() - 1) : "0";
	window->ResetTime(ParmInt(timeText));
	window->EvalRegs(-1, true);
	if (gui_debugScript.GetInteger() >= 1) {
		common->Printf("GUI: resetTime window=%s time=%s (self)\n", window->GetName(), NameOr(timeText));
	}
}

void Script_ShowCursor(kaWindow *window, kaList<kaGSWinVar> *parms) {
	kaWindow *desktop = DesktopOf(window);
	const char *text = ParmText(parms, 0);
	if (desktop == nullptr || text == nullptr) {
		return;
	}
	// The flag is the reverse of the parameter: 1 clears WINFLAG_NOCURSOR and 0 sets it. It sits
	// on the desktop, so the choice is not tied to the calling window.
	if (ParmInt(text) != 0) {
		desktop->ClearFlag(WINFLAG_NOCURSOR);
	} else {
		desktop->SetFlag(WINFLAG_NOCURSOR);
	}
}

void Script_ResetCinematics(kaWindow *window, kaList<kaGSWinVar> *) {
	window->ResetCinematics();
}

void Script_Transition(kaWindow *window, kaList<kaGSWinVar> *parms) {
	if (parms->Num() < 4) {
		return;
	}
	kaWinVar *dest = (*parms)[0].var;
	// A transition works on up to four floats, so the destination must be one of these kinds. A
	// name that FixupParms could not resolve is still a kaWinStr and ends in the warning below.
	const bool kindOk = dynamic_cast<kaWinVec4 *>(dest) != nullptr || dynamic_cast<kaWinRectangle *>(dest) != nullptr ||
		dynamic_cast<kaWinFloat *>(dest) != nullptr || dynamic_cast<kaWinFloatPtr *>(dest) != nullptr;
	kaVec4 from(0.0f, 0.0f, 0.0f, 0.0f);
	kaVec4 to(0.0f, 0.0f, 0.0f, 0.0f);
	// Operands are read when the statement runs, so a source that is a live variable starts or
	// ends the transition at its value of that moment.
	const bool haveFrom = GuiScript_ReadTransitionOperand(&(*parms)[1], from);
	const bool haveTo = GuiScript_ReadTransitionOperand(&(*parms)[2], to);
	kaWinStr *timeStr = ParmStr(parms, 3);
	if (!kindOk || !haveFrom || !haveTo || timeStr == nullptr) {
		common->Warning("Bad transition in gui %s in window %s\n", GuiOf(window), CallerOf(window));
		return;
	}
	const int time = ParmInt(timeStr->c_str());
	float ac = 0.0f;
	float dc = 0.0f;
	// Both times are optional. With five parameters ParmText finds nothing at index 5, so dc stays
	// 0 while ac is taken from index 4.
	if (parms->Num() > 4) {
		const char *a = ParmText(parms, 4);
		const char *d = ParmText(parms, 5);
		ac = a != nullptr ? strtof(a, nullptr) : 0.0f;
		dc = d != nullptr ? strtof(d, nullptr) : 0.0f;
	}
	// Cleared before the transition is added, so the destination is no longer marked for
	// evaluation when the transition begins to drive it.
	ClearEval(dest);
	window->AddTransition(dest, from, to, time, ac, dc);
	window->StartTransition();
	if (gui_debugScript.GetInteger() >= 3) {
		const kaStr fromText = from.ToString(2);
		const kaStr toText = to.ToString(2);
		common->Printf("GUI: transition %s from=%s to=%s time=%d ac=%.3f dc=%.3f (caller=%s gui=%s)\n",
			ResolvedName(dest, window).c_str(), fromText.c_str(), toText.c_str(), time, static_cast<double>(ac),
			static_cast<double>(dc), CallerOf(window), GuiOf(window));
	}
}

void Script_LocalSound(kaWindow *, kaList<kaGSWinVar> *parms) {
	const char *name = ParmText(parms, 0);
	if (name == nullptr || soundSystem == nullptr) {
		return;
	}
	if (kaSoundWorld *world = soundSystem->GetSoundWorldFromId(2)) {
		world->PlayShaderDirectly(name, -1);
	}
}

void Script_SetLightColor(kaWindow *window, kaList<kaGSWinVar> *parms) {
	if (window->GetGui() == nullptr || parms->Num() < 1) {
		return;
	}
	// Hands over the variable itself and not its text. A name left unresolved by FixupParms is
	// still a kaWinStr, so the cast makes it null.
	window->GetGui()->SetLightColorVar(dynamic_cast<kaWinVec4 *>((*parms)[0].var));
}

void Script_RunScript(kaWindow *window, kaList<kaGSWinVar> *parms) {
	const char *name = ParmText(parms, 0);
	if (name == nullptr) {
		return;
	}
	// Nothing runs here: the call is added to the window's pending command text. The leading
	// semicolon separates it from what is there, so "play a" followed by runScript b becomes "play
	// a ; runScript b".
	window->commandText += " ; runScript ";
	window->commandText += name;
}

void Script_EvalRegs(kaWindow *window, kaList<kaGSWinVar> *) {
	window->EvalRegs(-1, true);
}

void Script_NamedEvent(kaWindow *window, kaList<kaGSWinVar> *parms) {
	const char *name = ParmText(parms, 0);
	if (name == nullptr) {
		return;
	}
	if (gui_debugScript.GetInteger() >= 2) {
		common->Printf("GUI: namedEvent '%s' (caller=%s gui=%s)\n", name, CallerOf(window), GuiOf(window));
	}
	// "Menu::Open" splits into window Menu and event Open. The search starts at the second
	// character so that a leading "::" never yields an empty window name; for an empty string it
	// starts at the terminator and does not step past it.
	const char *sep = std::strstr(name + (name[0] != '\0' ? 1 : 0), "::");
	if (sep != nullptr) {
		const kaStr winName = kaStr(name).Mid(0, static_cast<int>(sep - name));
		const char *eventName = sep + 2;
		kaWindow *root = DesktopOf(window);
		// A window without a GUI has no desktop, so its own subtree is searched instead.
		if (root == nullptr) {
			root = window;
		}
		kaWindow *target = FullWindow(root->FindChildByName(winName.c_str()));
		if (target != nullptr) {
			target->RunNamedEvent(eventName);
		} else if (root->FindChildByName(winName.c_str()) == nullptr && kaWindow::gui_debug.GetBool()) {
			// Reached when nothing bears the name at all. A match that is a simple window also
			// runs no event, but it is passed over without a warning.
			common->Warning("GUI: %s: unknown window %s for named event %s\n", CallerOf(window), winName.c_str(),
				eventName);
		}
		return;
	}
	// An event without a window name goes to the whole GUI; a window that has none handles the
	// event itself.
	if (window->GetGui() != nullptr) {
		window->GetGui()->HandleNamedEvent(name);
	} else {
		window->RunNamedEvent(name);
	}
}

void Script_StopTransitions(kaWindow *window, kaList<kaGSWinVar> *parms) {
	const char *name = ParmText(parms, 0);
	// Searches from the calling window, where setFocus and resetTime search from the desktop.
	kaWindow *target = name != nullptr ? FullWindow(window->FindChildByName(name)) : nullptr;
	if (target == nullptr) {
		return;
	}
	// Dropping the entries does not write to the variables: they stay at the values the
	// transitions last gave them.
	target->transitions.Clear();
	if (gui_debugScript.GetInteger() >= 2) {
		common->Printf("GUI: stopTransitions window=%s (caller=%s gui=%s)\n", target->GetName(), CallerOf(window),
			GuiOf(window));
	}
}

void Script_ConsoleCmd(kaWindow *window, kaList<kaGSWinVar> *parms) {
	const char *text = ParmText(parms, 0);
	if (text == nullptr || cmdSystem == nullptr) {
		return;
	}
	if (gui_debugScript.GetInteger() >= 3) {
		common->Printf("GUI: consoleCmd \"%s\" (caller=%s gui=%s)\n", text, CallerOf(window), GuiOf(window));
	}
	// The menus' own data drives the console with this; what a mod may not change is refused.
	velmor::CmdSystem_ExecuteScriptText(text, GuiOf(window));
}

void Script_ResetVideo(kaWindow *window, kaList<kaGSWinVar> *parms) {
	const char *name = ParmText(parms, 0);
	drawWin_t *dw = name != nullptr ? window->FindChildByName(name) : nullptr;
	// A name that is missing or unknown makes the command act on the calling window.
	if (dw == nullptr) {
		window->ResetCinematics();
		window->EvalRegs(-1, true);
		return;
	}
	if (dw->win != nullptr) {
		dw->win->ResetCinematics();
		dw->win->EvalRegs(-1, true);
	} else if (dw->simp != nullptr) {
		dw->simp->ResetCinematics();
	}
}

// Asks once, at the moment of the call, and remembers nothing: if the video is still playing no
// event is sent, and the script has to ask again later.
void Script_VideoCompleteEvent(kaWindow *window, kaList<kaGSWinVar> *parms) {
	const char *name = ParmText(parms, 0);
	const char *eventName = ParmText(parms, 1);
	if (name == nullptr || eventName == nullptr || window->GetGui() == nullptr) {
		return;
	}
	kaWindow *desktop = DesktopOf(window);
	drawWin_t *dw = desktop != nullptr ? desktop->FindChildByName(name) : nullptr;
	if (dw == nullptr) {
		// The desktop is searched first; the calling window's own subtree is the second chance,
		// for when there is no desktop or it does not know the name.
		dw = window->FindChildByName(name);
	}
	const bool complete = dw != nullptr && (dw->win != nullptr ? dw->win->IsBackgroundCinematicComplete()
	                                                           : dw->simp != nullptr && dw->simp->IsBackgroundCinematicComplete());
	if (complete) {
		window->GetGui()->HandleNamedEvent(eventName);
	}
}

void Script_NonInteractive(kaWindow *window, kaList<kaGSWinVar> *parms) {
	const char *text = ParmText(parms, 0);
	if (text == nullptr || window->GetGui() == nullptr) {
		return;
	}
	// The sense is reversed: nonInteractive 1 passes false. Text that is not a number reads as 0
	// and so makes the GUI interactive.
	window->GetGui()->SetInteractive(ParmInt(text) == 0);
}

} // namespace

// Each row gives the name, the handler and the least and greatest number of parameters, not
// counting the name. Parse matches names without regard to case. FixupParms recognises commands by
// handler, so a new command whose parameter names a variable, as the destination of set does,
// needs a branch there too.
const scriptCommandDef_t kaGuiScript::commandList[] = {
	{"set", Script_Set, 2, 999},
	{"setFocus", Script_SetFocus, 1, 1},
	{"endGame", Script_EndGame, 0, 0},
	{"resetTime", Script_ResetTime, 0, 2},
	{"showCursor", Script_ShowCursor, 1, 1},
	{"resetCinematics", Script_ResetCinematics, 0, 2},
	{"transition", Script_Transition, 4, 6},
	{"localSound", Script_LocalSound, 1, 1},
	{"setlightcolor", Script_SetLightColor, 1, 1},
	{"runScript", Script_RunScript, 1, 1},
	{"evalRegs", Script_EvalRegs, 0, 0},
	{"namedevent", Script_NamedEvent, 1, 1},
	{"stoptransitions", Script_StopTransitions, 1, 1},
	{"consolecmd", Script_ConsoleCmd, 1, 1},
	{"resetVideo", Script_ResetVideo, 1, 1},
	{"videoCompleteEvent", Script_VideoCompleteEvent, 2, 2},
	{"nonInteractive", Script_NonInteractive, 1, 1},
};
const int kaGuiScript::scriptCommandCount = static_cast<int>(sizeof(commandList) / sizeof(commandList[0]));

// Gives an operand's value for this run. Without a sourceVar it is the vector worked out by
// FixupParms; with one, the variable is read afresh. False means that FixupParms has not made a
// vector of the parameter.
bool GuiScript_ReadTransitionOperand(kaGSWinVar *parm, kaVec4 &out) {
	if (parm == nullptr) {
		return false;
	}
	if (parm->sourceVar == nullptr) {
		if (kaWinVec4 *v = dynamic_cast<kaWinVec4 *>(parm->var)) {
			out = v->ToVec4();
			return true;
		}
		return false;
	}
	if (kaWinVec4 *v = dynamic_cast<kaWinVec4 *>(parm->sourceVar)) {
		out = v->ToVec4();
	} else {
		// Other kinds go through their text, so a single float such as 5 becomes (5, 0, 0, 0).
		// Text that does not parse still counts as read and leaves zeros.
		out = ReadFourFloats(parm->sourceVar->c_str());
	}
	return true;
}

// Puts a variable in a slot and frees the old one if the statement owned it. Text taken from the
// old variable dies with it, which is why FixupParms copies such text into a kaStr first.
// sourceVar is left alone.
void kaGuiScript::ReplaceParm(int index, kaWinVar *var, bool own) {
	kaGSWinVar &parm = parms[index];
	if (parm.own && parm.var != var) {
		delete parm.var;
	}
	parm.var = var;
	parm.own = own;
}

// Meant to run once for a statement, after Parse. A second run on set would find the bound
// variable in the first slot and take its current value for a variable name.
void kaGuiScript::FixupParms(kaWindow *win) {
	if (win == nullptr) {
		return;
	}
	const char *guiName = GuiOf(win);
	if (handler == Script_LocalSound) {
		// The sound is asked for with the GUI, while its level loads, not at the first click.
		const char *name = ParmText(&parms, 0);
		if (name != nullptr && name[0] != '\0' && declManager != nullptr) {
			declManager->FindSound(name);
		}
	}
	if (handler == Script_Set) {
		if (parms.Num() < 1) {
			return;
		}
		bool precacheBackground = false;
		bool precacheSounds = false;
		const kaStr destText = parms[0].var != nullptr ? parms[0].var->c_str() : "";
		kaWinVar *dest = win->GetWinVarByName(destText.c_str(), true);
		if (dest != nullptr) {
			ReplaceParm(0, dest, false);
			// A background takes material names, so the values that follow can be looked up as
			// materials now.
			precacheBackground = dynamic_cast<kaWinBackground *>(dest) != nullptr;
		} else {
			precacheSounds = destText.Icmp("cmd") == 0;
		}
		for (int i = 1; i < parms.Num(); i++) {
			kaWinStr *str = dynamic_cast<kaWinStr *>(parms[i].var);
			// Skips what is not a string or is already bound to a variable that the statement does
			// not own.
			if (str == nullptr || !parms[i].own) {
				continue;
			}
			const kaStr text = str->c_str();
			if (kaStr::Icmpn(text.c_str(), "gui::", 5) == 0) {
				kaWinStr *bound = new kaWinStr();
				bound->Init(text.c_str(), win);
				bound->Update();
				// The window owns it from here; the statement only points at it.
				win->definedVars.Append(bound);
				ReplaceParm(i, bound, false);
			} else if (text[0] == '$') {
				kaWindow *desktop = DesktopOf(win);
				// The name after the $ is looked up from the desktop. If it is unknown the
				// parameter stays the literal text, $ included.
				kaWinVar *var = desktop != nullptr ? desktop->GetWinVarByName(text.c_str() + 1, true) : nullptr;
				if (var != nullptr) {
					ReplaceParm(i, var, false);
				}
			} else if (kaStr::Cmpn(text.c_str(), "#str_", 5) == 0) {
				// Replaces the key by its text here, once, so this statement keeps the text of the
				// language that was active at this point.
				if (const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr) {
					*str = dict->GetString(text.c_str());
				}
			} else if (precacheBackground) {
				// Asks for the material together with the GUI rather than when the script first
				// sets it.
				if (declManager != nullptr) {
					if (const kaMaterial *mat = declManager->FindMaterial(text.c_str())) {
						mat->SetSort(-2.0f);
					}
				}
			} else if (precacheSounds) {
				if (str->NeedsUpdate()) {
					str->Update();
				}
				const kaStr cmd = str->c_str();
				// The command can be any text, so the lexer is told to stay silent about what it
				// cannot read. From "play a ; play b" the loop below asks for the sounds a and b
				// and skips the other tokens.
				kaParser parser(cmd.c_str(), cmd.Length(), "command",
					LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT |
						LEXER_NO_FATAL_ERRORS | LEXER_NO_WARNINGS | LEXER_NO_ERRORS);
				kaToken token;
				while (parser.ReadToken(&token)) {
					if (token.Icmp("play") != 0) {
						continue;
					}
					if (parser.ReadToken(&token) && token.Length() != 0 && declManager != nullptr) {
						declManager->FindSound(token.c_str());
					}
				}
			}
		}
	} else if (handler == Script_SetLightColor) {
		if (parms.Num() < 1 || parms[0].var == nullptr) {
			return;
		}
		const kaStr text = parms[0].var->c_str();
		if (kaWinVar *var = win->GetWinVarByName(text.c_str(), true)) {
			// The slot now holds the variable that the handler passes on; in the failing case
			// below it keeps the plain string.
			ReplaceParm(0, var, false);
		} else {
			common->Warning("Window %s in gui %s: setLightColor command does not specify a valid var %s",
				win->GetName(), guiName, text.c_str());
		}
	} else if (handler == Script_Transition) {
		// Only warns, and goes on with the parameters that are there; the handler refuses to run
		// with fewer than four.
		if (parms.Num() < 4) {
			common->Warning("Window %s in gui %s has a bad transition definition", win->GetName(), guiName);
		}
		if (parms.Num() < 1 || parms[0].var == nullptr) {
			return;
		}
		// FindChildByName answers a window's own name in one shared record: copy each owner, so
		// the destination's and a source's never alias.
		drawWin_t destOwner;
		bool haveDestOwner = false;
		{
			const kaStr text = parms[0].var->c_str();
			drawWin_t *owner = nullptr;
			kaWinVar *dest = win->GetWinVarByName(text.c_str(), true, &owner);
			if (owner != nullptr) {
				destOwner = *owner;
				haveDestOwner = true;
			}
			if (dest != nullptr) {
				ReplaceParm(0, dest, false);
			} else {
				common->Warning("Window %s in gui %s: a transition does not have a valid destination var %s",
					win->GetName(), guiName, text.c_str());
			}
		}
		// Touches the from and to operands only. The time and the two optional values after it
		// stay strings, which the handler parses.
		for (int i = 1; i < 3 && i < parms.Num(); i++) {
			const kaStr text = parms[i].var != nullptr ? parms[i].var->c_str() : "";
			kaWinVec4 *operand = new kaWinVec4();
			*operand = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
			if (text[0] == '$') {
				drawWin_t *owner = nullptr;
				// Unlike set, this looks the name up from the statement's own window, and also
				// learns which window owns the variable.
				kaWinVar *var = win->GetWinVarByName(text.c_str() + 1, true, &owner);
				drawWin_t srcOwner;
				const bool haveSrcOwner = owner != nullptr;
				if (owner != nullptr) {
					srcOwner = *owner;
				}
				if (var == nullptr) {
					common->Warning("Window %s in gui %s: transition parameter %d references %s, which is not a "
									"valid var; the transition uses zero for it",
						win->GetName(), guiName, i, text.c_str());
				} else {
					// A rect is relative to its window's parent. When the source is the owning
					// window's own rect and both parents are known, it is taken to screen
					// coordinates and then into the destination's parent, so the two ends mean the
					// same place on screen.
					kaWindow *destParent = haveDestOwner && destOwner.win != nullptr ? destOwner.win->GetParent() : nullptr;
					kaWindow *srcParent = haveSrcOwner && srcOwner.win != nullptr ? srcOwner.win->GetParent() : nullptr;
					if (destParent != nullptr && srcParent != nullptr && var == &srcOwner.win->rect) {
						const kaVec4 v = srcOwner.win->rect.ToVec4();
						kaRectangle r(v.x, v.y, v.z, v.w);
						srcParent->ClientToScreen(&r);
						destParent->ScreenToClient(&r);
						*operand = kaVec4(r.x, r.y, r.w, r.h);
					} else {
						*operand = ReadFourFloats(var->c_str());
					}
					// A rectangle keeps the value computed here: with a sourceVar the handler
					// would read the raw rect again and lose the conversion. Other kinds are
					// remembered, so each run reads their current value.
					if (dynamic_cast<kaWinRectangle *>(var) == nullptr) {
						parms[i].sourceVar = var;
					}
				}
			} else {
				*operand = ReadFourFloats(text.c_str());
			}
			ReplaceParm(i, operand, true);
		}
	} else {
		// Commands with no branch of their own, localSound included, have each owned string
		// initialised with its own text, the same call that binds a "gui::" name in the set
		// branch. The text is copied first because Init works on the very variable it came from.
		for (int i = 0; i < parms.Num(); i++) {
			if (parms[i].var != nullptr && parms[i].own) {
				const kaStr text = parms[i].var->c_str();
				parms[i].var->Init(text.c_str(), win);
			}
		}
	}
}

// Frees both branches and the owned parameters. Bound variables and sourceVar belong to windows
// and are left alone.
kaGuiScript::~kaGuiScript() {
	delete ifList;
	delete elseList;
	for (int i = 0; i < parms.Num(); i++) {
		if (parms[i].own) {
			delete parms[i].var;
		}
	}
}

// Reads one statement, up to a semicolon or the end of the block. False is returned only when the
// text runs out; an unknown command or a wrong number of parameters is reported as an error but
// still gives true.
bool kaGuiScript::Parse(kaParser *src) {
	kaToken token;
	if (!src->ReadToken(&token)) {
		src->Error("Unexpected end of file");
		return false;
	}
	command = nullptr;
	for (int i = 0; i < scriptCommandCount; i++) {
		if (token.Icmp(commandList[i].name) == 0) {
			command = &commandList[i];
			handler = commandList[i].handler;
			break;
		}
	}
	if (command == nullptr) {
		// Reading goes on after this, so the parameters of the unknown command are consumed and
		// the parser stands at the next statement.
		src->Error("Uknown script call %s", token.c_str());
	}
	while (true) {
		if (!src->ReadToken(&token)) {
			src->Error("Unexpected end of file");
			return false;
		}
		if (token == ";") {
			break;
		}
		if (token == "}") {
			// The brace closes the enclosing block, so it is put back for the caller. This lets
			// the last statement of a block do without its semicolon.
			src->UnreadToken(&token);
			break;
		}
		kaGSWinVar parm;
		kaWinStr *str = new kaWinStr();
		*str = token.c_str();
		parm.var = str;
		parm.own = true;
		parms.Append(parm);
	}
	// A transition with three parameters fails here, as 3 is below its minimum of 4. The statement
	// keeps its parameters all the same, which is why handlers check again before they index.
	if (command != nullptr && (parms.Num() < command->minParms || parms.Num() > command->maxParms)) {
		src->Error("incorrect number of parameters for script %s", command->name);
	}
	return true;
}

int kaGuiScript::Size() const {
	int sz = static_cast<int>(sizeof(*this)) + static_cast<int>(parms.Allocated());
	for (int i = 0; i < parms.Num(); i++) {
		// Bound variables are left out, as their memory belongs to a window and not to the
		// statement.
		if (parms[i].own && parms[i].var != nullptr) {
			sz += parms[i].var->Size();
		}
	}
	if (ifList != nullptr) {
		sz += ifList->Size();
	}
	if (elseList != nullptr) {
		sz += elseList->Size();
	}
	return sz;
}

kaGuiScriptList::kaGuiScriptList() {
	GuiScriptLists().insert(this);
}

// Compares the address alone and never reads through it, so it can be asked about a list that has
// already been destroyed.
bool kaGuiScriptList::IsValid(const kaGuiScriptList *list) {
	return list != nullptr && GuiScriptLists().count(list) != 0;
}

void kaGuiScriptList::Execute(kaWindow *win) {
	// A handler or a branch may destroy this very list, so the registry is asked before list is
	// touched on each round. The test has to come first in the condition.
	for (int i = 0; IsValid(this) && i < list.Num(); i++) {
		kaGuiScript *gs = list[i];
		if (gs == nullptr) {
			continue;
		}
		// A negative conditionReg marks a statement without a condition. A window without ops has
		// nothing to evaluate, so neither branch runs.
		if (gs->conditionReg >= 0 && win->ops.Num() != 0) {
			const float value = win->EvalRegs(gs->conditionReg, false);
			// NaN counts as true, as any value that is not 0.
			win->RunScriptList(value != 0.0f ? gs->ifList : gs->elseList);
		}
		if (gs->handler != nullptr) {
			// The window must not be null here: handlers such as Script_ResetCinematics use it
			// untested.
			gs->handler(win, &gs->parms);
		}
	}
}

kaGuiScriptList::~kaGuiScriptList() {
	// Unregistered before the statements go, so the list already counts as invalid while they are
	// destroyed. Nested if and else lists leave the registry through their own destructors.
	GuiScriptLists().erase(this);
	for (int i = 0; i < list.Num(); i++) {
		delete list[i];
	}
}

void kaGuiScriptList::FixupParms(kaWindow *win) {
	for (int i = 0; i < list.Num(); i++) {
		kaGuiScript *gs = list[i];
		// The statement itself comes first, then its branches, which recurse through this method
		// to any depth of nesting.
		gs->FixupParms(win);
		if (gs->ifList != nullptr) {
			gs->ifList->FixupParms(win);
		}
		if (gs->elseList != nullptr) {
			gs->elseList->FixupParms(win);
		}
	}
}

// Counts the list object, its allocated pointer array and every statement, and through the
// statements the nested lists.
int kaGuiScriptList::Size() const {
	int sz = static_cast<int>(sizeof(*this)) + static_cast<int>(list.Allocated());
	for (int i = 0; i < list.Num(); i++) {
		sz += list[i]->Size();
	}
	return sz;
}
