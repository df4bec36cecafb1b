#pragma once

// Menu texts the loading screen shows before the menus that own them are built.

// The localised long name of a multiplayer game type; empty for an empty type, the type itself
// when it is not a known one.
const char *Session_GetLongMPGameTypeName(const char *gameType);
// The localised name of the skill level "g_skill", clamped to 0..4.
const char *Session_GetSkillName();
