#pragma once

struct progDef_t;

/*
	What the ARB interaction path of the shadow-map unit decides about the program table: the
	interaction colour mode (how the vertex colour's scale and add reach "interaction.vfp"), the
	choice between the full and the simple interaction pair, the program path and which programs
	the lighting requires.
*/

// Colour modes: 0 "packed env16.xy" (environment 16 = scale, add, 0, 0), 1 "vector env16/env17".
static const int INTERACTION_COLOR_MODE_PACKED = 0;
static const int INTERACTION_COLOR_MODE_VECTOR = 1;

// The mode "interaction.vfp" itself asks for, as the loader read it.
extern int g_interactionVertexProgramAutoColorMode;
// The mode the interaction draws set parameters 16 and 17 by.
extern int g_interactionVertexProgramColorMode;
// What r_interactionColorMode asked for: 0 auto, 1 packed, 2 vector.
extern int g_interactionVertexProgramOverride;
// The interaction fallback warns once per program reload.
extern bool g_interactionShaderRescueWarned;
// The state restore after an interaction bypass was reported once.
extern bool g_arb2InteractionBypassStateBreadcrumb;

// "packed env16.xy", "vector env16/env17" or "unknown".
const char *RB_InteractionColorModeName(int mode);
// Combines the auto mode with r_interactionColorMode; a request the program cannot serve is
// refused with a warning. Prints the loader's suffix ": interaction color mode = ...".
void RB_UpdateInteractionColorMode();
// Whether the interaction pass binds "SimpleInteraction.vfp" (ids 19, 20) instead of
// "interaction.vfp" (ids 1, 11).
bool RB_UseSimpleInteractionShader();
// "builtin/" or "glprogs/" and the file name, backslashes as slashes, into the entry's path.
void RB_SetARBProgramPath(progDef_t &program);
// Ids 1, 11, 19, 20 and the files "interaction.vfp" and "SimpleInteraction.vfp".
bool RB_IsRequiredLightingARBProgram(const progDef_t &program);

// Puts the GL back after the ARB interaction pass: units, texgens, arrays, attributes 1, 2, 5-11,
// programs, stencil, space and the state word. bypassed: the pass skipped the interactions.
void RB_ARB2_RestoreInteractionState(bool bypassed);
