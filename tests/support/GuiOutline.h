/*
 * Walks a live window tree and appends its text form to one string that the whole recursion
 * shares. GuiOutline starts the walk at the desktop with depth 0, and GuiOutlineOf finishes a
 * window's line before it descends, so parents come before their children and siblings keep their
 * order.
 */
#pragma once

// A window tree as tests/fixtures/ui/gui_outline.py writes it: one line per window, depth first,
// with its depth, name, class keyword, flags, event kinds, time-line times, named events and
// defined variables.

#include <cstdio>
#include <string>

#include "ui/widgets/BindWindow.h"
#include "ui/widgets/ChoiceWindow.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/FieldWindow.h"
#include "ui/widgets/minigames/GameBearShootWindow.h"
#include "ui/widgets/minigames/GameBustOutWindow.h"
#include "ui/widgets/minigames/GameSSDWindow.h"
#include "ui/widgets/LevelEditorWindow.h"
#include "ui/widgets/ListWindow.h"
#include "ui/widgets/MarkerWindow.h"
#include "ui/widgets/RenderWindow.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/window/Window.h"

// The first cast that succeeds decides, so a class derived from one listed here reports its base's
// keyword. A window that matches none falls through to windowDef.
inline const char *GuiOutlineClass(kaWindow *w) {
	if (dynamic_cast<kaEditWindow *>(w)) return "editDef";
	if (dynamic_cast<kaChoiceWindow *>(w)) return "choiceDef";
	if (dynamic_cast<kaSliderWindow *>(w)) return "sliderDef";
	if (dynamic_cast<kaMarkerWindow *>(w)) return "markerDef";
	if (dynamic_cast<kaBindWindow *>(w)) return "bindDef";
	if (dynamic_cast<kaListWindow *>(w)) return "listDef";
	if (dynamic_cast<kaFieldWindow *>(w)) return "fieldDef";
	if (dynamic_cast<kaLevelEditorWindow *>(w)) return "editorViewDef";
	if (dynamic_cast<kaRenderWindow *>(w)) return "renderDef";
	if (dynamic_cast<kaGameSSDWindow *>(w)) return "gameSSDDef";
	if (dynamic_cast<kaGameBearShootWindow *>(w)) return "gameBearShootDef";
	if (dynamic_cast<kaGameBustOutWindow *>(w)) return "gameBustOutDef";
	return "windowDef";
}

// A window with flags 1 and scripts in slots 0 and 3 gives "0 Desktop windowDef 00000001
// events=0,3 time= named= vars=". Empty lists keep their label, so the number of fields stays
// fixed.
inline void GuiOutlineOf(kaWindow *w, int depth, std::string &out) {
	char head[64];
	std::snprintf(head, sizeof(head), " %08x events=", w->flags);
	out += std::to_string(depth) + " " + w->GetName() + " " + GuiOutlineClass(w) + head;
	// Empty slots are skipped, so the index can't tell which entry is first; the separator turns
	// into a comma after the first one written.
	const char *sep = "";
	for (int i = 0; i < kaWindow::SCRIPT_COUNT; i++) {
		if (w->GetScript(i) != nullptr) {
			out += sep + std::to_string(i);
			sep = ",";
		}
	}
	out += " time=";
	for (int i = 0; i < w->timeLineEvents.Num(); i++) {
		out += (i ? "," : "") + std::to_string(w->timeLineEvents[i]->time);
	}
	out += " named=";
	for (int i = 0; i < w->namedEvents.Num(); i++) {
		out += (i ? "," : "") + std::string(w->namedEvents[i]->name.c_str());
	}
	out += " vars=";
	for (int i = 0; i < w->definedVars.Num(); i++) {
		out += (i ? "," : "") + std::string(w->definedVars[i]->GetName());
	}
	out += "\n";
	for (int i = 0; i < w->children.Num(); i++) {
		GuiOutlineOf(w->children[i], depth + 1, out);
	}
}

inline std::string GuiOutline(kaWindow *desktop) {
	std::string out;
	GuiOutlineOf(desktop, 0, out);
	return out;
}
