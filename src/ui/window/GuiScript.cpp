#include "ui/window/GuiScript.h"

#include <unordered_set>

#include "lib/strings/Str.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

namespace {

// Every live list; created on first use and never freed, so a list destroyed during static
// destruction still finds it.
std::unordered_set<const kaGuiScriptList *> &GuiScriptLists() {
	static auto *lists = new std::unordered_set<const kaGuiScriptList *>();
	return *lists;
}

} // namespace

const scriptCommandDef_t kaGuiScript::commandList[] = {
	{"set", nullptr, 2, 999},
	{"setFocus", nullptr, 1, 1},
	{"endGame", nullptr, 0, 0},
	{"resetTime", nullptr, 0, 2},
	{"showCursor", nullptr, 1, 1},
	{"resetCinematics", nullptr, 0, 2},
	{"transition", nullptr, 4, 6},
	{"localSound", nullptr, 1, 1},
	{"setlightcolor", nullptr, 1, 1},
	{"runScript", nullptr, 1, 1},
	{"evalRegs", nullptr, 0, 0},
	{"namedevent", nullptr, 1, 1},
	{"stoptransitions", nullptr, 1, 1},
	{"consolecmd", nullptr, 1, 1},
	{"resetVideo", nullptr, 1, 1},
	{"videoCompleteEvent", nullptr, 2, 2},
	{"nonInteractive", nullptr, 1, 1},
};
const int kaGuiScript::scriptCommandCount = static_cast<int>(sizeof(commandList) / sizeof(commandList[0]));

kaGuiScript::~kaGuiScript() {
	delete ifList;
	delete elseList;
	for (int i = 0; i < parms.Num(); i++) {
		if (parms[i].own) {
			delete parms[i].var;
		}
	}
}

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
	if (command != nullptr && (parms.Num() < command->minParms || parms.Num() > command->maxParms)) {
		src->Error("incorrect number of parameters for script %s", command->name);
	}
	return true;
}

int kaGuiScript::Size() const {
	int sz = static_cast<int>(sizeof(*this)) + static_cast<int>(parms.Allocated());
	for (int i = 0; i < parms.Num(); i++) {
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

bool kaGuiScriptList::IsValid(const kaGuiScriptList *list) {
	return list != nullptr && GuiScriptLists().count(list) != 0;
}

void kaGuiScriptList::Execute(kaWindow *win) {
	for (int i = 0; IsValid(this) && i < list.Num(); i++) {
		kaGuiScript *gs = list[i];
		if (gs == nullptr) {
			continue;
		}
		if (gs->conditionReg >= 0 && win->ops.Num() != 0) {
			const float value = win->EvalRegs(gs->conditionReg, false);
			// NaN counts as true, as any value that is not 0.
			win->RunScriptList(value != 0.0f ? gs->ifList : gs->elseList);
		}
		if (gs->handler != nullptr) {
			gs->handler(win, &gs->parms);
		}
	}
}

kaGuiScriptList::~kaGuiScriptList() {
	GuiScriptLists().erase(this);
	for (int i = 0; i < list.Num(); i++) {
		delete list[i];
	}
}

void kaGuiScriptList::FixupParms(kaWindow *win) {
	for (int i = 0; i < list.Num(); i++) {
		kaGuiScript *gs = list[i];
		gs->FixupParms(win);
		if (gs->ifList != nullptr) {
			gs->ifList->FixupParms(win);
		}
		if (gs->elseList != nullptr) {
			gs->elseList->FixupParms(win);
		}
	}
}

int kaGuiScriptList::Size() const {
	int sz = static_cast<int>(sizeof(*this)) + static_cast<int>(list.Allocated());
	for (int i = 0; i < list.Num(); i++) {
		sz += list[i]->Size();
	}
	return sz;
}
