#pragma once

#include <cstdint>

class kaCmdArgs;

/*
	The one table of ARB assembly programs the classic path draws with: 48 built-in entries (the
	light-interaction pairs, the MD5R vertex programs, a built-in debug colour program) and the
	programs materials name, appended in order. Entries are never removed; a reload replaces the
	program string under the same GL name, so the ids materials hold stay good across restarts.
	Programs are bound under the table's fixed ids (1-47, 251) or slot + 51 for appended ones;
	names are never generated through the GL and never deleted.
*/

static const uint32_t ARB_VERTEX_PROGRAM_TARGET = 0x8620;   // GL_VERTEX_PROGRAM_ARB
static const uint32_t ARB_FRAGMENT_PROGRAM_TARGET = 0x8804; // GL_FRAGMENT_PROGRAM_ARB

static const int MAX_GLPROGS = 200;

struct progDef_t {
	uint32_t target;    // ARB_VERTEX_PROGRAM_TARGET or ARB_FRAGMENT_PROGRAM_TARGET
	uint32_t programId; // GL name it is bound under; 0 until assigned
	char fileName[64];
	const char *builtinSource; // text compiled into the renderer, or null
	bool valid;                // the last load succeeded
	bool invalidWarned;        // the "is invalid" warning was printed since the last load
	bool required;             // one of the required lighting programs
	int32_t errorPosition;     // of the last failed load; -1 when none
	char failureReason[256];   // empty while valid
	char path[96];             // "glprogs/" or "builtin/" and the file name
	bool usesSceneDepthReject; // carries the heat-haze scene-depth reject
};

// Slot order; the first entry with an empty fileName ends the table. The interaction path looks
// entries up here by target and id.
extern progDef_t progs[MAX_GLPROGS];

// Set by R_ARB2_Init for the Apple OpenGL 2.1 corridor's automatic route; the interaction path reads it.
extern bool g_appleGL21AutomaticInteractionPath;
// One-shot notes of the interaction path, re-armed at every GL start-up.
extern bool g_firstARB2InteractionHandoffBreadcrumb;
extern bool g_arb2InteractionDriverBypassWarned;

// The id of the entry of that target whose file name matches without extension and case, appended
// (and loaded) when there is none; 0 while that entry never reached the GL. A full table is the
// recoverable error "R_FindARBProgram: MAX_GLPROGS".
uint32_t R_FindARBProgram(uint32_t target, const char *fileName);
// (Re)loads one entry; the outcome is in the entry and on the console.
void R_LoadARBProgram(int slot);
// Binds a valid program and answers true; otherwise false, with a warning when reportAlways is set
// or r_shaderReport is 2 or more (an invalid entry once per load, an unknown id every time).
bool R_BindARBProgram(uint32_t target, uint32_t programId, const char *useLabel, bool reportAlways);
bool R_IsARBProgramValid(uint32_t target, uint32_t programId);
bool R_ARBProgramUsesSceneDepthReject(uint32_t programId);
// The entry of that target and id, or null; id 0 never matches.
progDef_t *R_ARBProgramEntry(uint32_t target, uint32_t programId);
// Entries in use.
int R_NumARBPrograms();

// "reloadARBprograms" and "reportShaderPrograms"; both ignore their arguments.
void R_ReloadARBPrograms_f(const kaCmdArgs &args);
void R_ReportShaderPrograms_f(const kaCmdArgs &args);

// Decides at every GL start-up whether the ARB2 path runs and which driver preferences apply.
void R_ARB2_Init();
void RB_ResetARB2InteractionHandoffBreadcrumb();

// The table as at program start: the 48 built-in entries, never loaded.
void R_ResetARBProgramTableForTest();
