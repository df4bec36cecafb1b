/*
 * Holds two GUI sources that share the window names ammo, health and pick but place ammo and
 * health differently.
 */
#pragma once

// The two layouts of the legacy GUI record targets.

inline const char *const LEGACY_SAVE_FUZZ_A = R"(windowDef Desktop {
	rect 0, 0, 640, 480
	float score 0
	windowDef ammo { rect 10, 10, 50, 20 text "A" float level 1 }
	windowDef health { rect 0, 400, 80, 40 text "gui::health" }
	windowDef list { rect 0, 0, 10, 10 onNamedEvent show { set "text" "gui::*slot" ; } }
	choiceDef pick { rect 0, 40, 100, 20 choices "a;b;c" }
	onNamedEvent change { set "ammo::text" "changed" ; set "ammo::level" "5" ; }
})";

// Leaves out the score variable, the list window and both named events, so the two layouts differ
// in content too.
inline const char *const LEGACY_SAVE_FUZZ_B = R"(windowDef Desktop {
	rect 0, 0, 640, 480
	windowDef ammo { rect 300, 10, 50, 20 text "B" float level 1 }
	windowDef health { rect 560, 400, 80, 40 text "gui::health" }
	choiceDef pick { rect 0, 40, 100, 20 choices "a;b;c" }
})";
