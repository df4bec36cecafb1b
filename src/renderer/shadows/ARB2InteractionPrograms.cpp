/*
 * Decides which interaction programs the ARB path uses and how their colour parameters are fed,
 * and resets GL after the pass. The colour mode comes from a global holding what the program text
 * asks for; the cvar is compared with it and recorded, but never replaces it. The restore step
 * forgets cached state before it issues GL calls, so that the tracked state and the driver agree
 * when it ends.
 */
#include "renderer/shadows/ARB2InteractionPrograms.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

int g_interactionVertexProgramAutoColorMode = INTERACTION_COLOR_MODE_PACKED;
int g_interactionVertexProgramColorMode = INTERACTION_COLOR_MODE_PACKED;
int g_interactionVertexProgramOverride = 0;
bool g_interactionShaderRescueWarned = false;
bool g_arb2InteractionBypassStateBreadcrumb = false;

const char *RB_InteractionColorModeName(int mode) {
	switch (mode) {
	case INTERACTION_COLOR_MODE_PACKED: return "packed env16.xy";
	case INTERACTION_COLOR_MODE_VECTOR: return "vector env16/env17";
	default: return "unknown";
	}
}

// Reads the auto mode, so that must be set for the current program text before this runs.
void RB_UpdateInteractionColorMode() {
	const int requested = r_interactionColorMode.GetInteger();
	const int autoMode = g_interactionVertexProgramAutoColorMode;
	const char *autoName = RB_InteractionColorModeName(autoMode);
	if (requested <= 0) {
		g_interactionVertexProgramColorMode = autoMode;
		g_interactionVertexProgramOverride = 0;
		common->Printf(": interaction color mode = %s (auto=%s, override=%s)\n",
		               RB_InteractionColorModeName(g_interactionVertexProgramColorMode), autoName, "auto");
		return;
	}
	// The mode in force always follows the program's own text: the cvar can only confirm it.
	const bool vector = requested >= 2;
	const int wanted = vector ? INTERACTION_COLOR_MODE_VECTOR : INTERACTION_COLOR_MODE_PACKED;
	const char *overrideName = vector ? "vector" : "packed";
	if (autoMode != wanted) {
		common->Warning("r_interactionColorMode=%d (%s) is incompatible with interaction.vfp (%s); forcing compatible "
		                "mode",
		                vector ? 2 : 1, RB_InteractionColorModeName(wanted), autoName);
	}
	// For example, a cvar of 2 with a packed program warns, keeps the packed mode and still
	// records override 2.
	g_interactionVertexProgramColorMode = autoMode;
	g_interactionVertexProgramOverride = vector ? 2 : 1;
	common->Printf(": interaction color mode = %s (auto=%s, override=%s)\n", autoName, autoName, overrideName);
}

bool RB_UseSimpleInteractionShader() {
	const uint32_t quirks = RendererDriverQuirks_LastReport()->flags;
	// The cvar forces the simple pair unless the driver quirk that disables ARB2 interactions is
	// set; then the choice falls through to the capabilities below.
	if ((quirks & RENDERER_QUIRK_DISABLE_ARB2_INTERACTIONS) == 0 && r_useSimpleInteraction.GetBool()) {
		return true;
	}
	// Once the ARB2 path is enabled, the capability flag alone decides; the quirk that prefers the
	// simple pair counts only when both flags are off.
	if (glConfig.arb2PathEnabled || glConfig.prefersSimpleInteractions) {
		return glConfig.prefersSimpleInteractions;
	}
	return (quirks & RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION) != 0;
}

// An entry without built-in source and with the file name "a\b.vfp" gets "glprogs/a/b.vfp"; a path
// longer than the field is cut.
void RB_SetARBProgramPath(progDef_t &program) {
	kaStr path = program.builtinSource != nullptr ? "builtin/" : "glprogs/";
	path += program.fileName;
	path.BackSlashesToSlashes();
	kaStr::Copynz(program.path, path.c_str(), sizeof(program.path));
}

bool RB_IsRequiredLightingARBProgram(const progDef_t &program) {
	switch (program.programId) {
	case 1:
	case 11:
	case 19:
	case 20: return true;
	default: break;
	}
	// The names are compared without regard to case, so an entry loaded under another id still
	// counts as required.
	return kaStr::Icmp(program.fileName, "interaction.vfp") == 0 ||
	       kaStr::Icmp(program.fileName, "SimpleInteraction.vfp") == 0;
}

void RB_ARB2_RestoreInteractionState(bool bypassed) {
	const auto bindNull = [] {
		if (globalImages != nullptr) {
			globalImages->BindNull();
		}
	};
	// -1 matches no unit, so the cached value cannot make the next selection look redundant.
	backEnd.currentTextureUnit = -1;
	const int units = std::min(glConfig.maxTextureUnits, glConfig.maxTextureImageUnits);
	if (units > 1) {
		// Counts down and leaves unit 0 for the code after the loop, so unit 0 is the active one
		// at the end. At most units 6 to 1 are cleared; with a single unit the loop is skipped.
		for (int unit = std::min(std::min(units, MAX_TRACKED_TEXTURE_UNITS) - 1, 6); unit >= 1; unit--) {
			GL_SelectTexture(unit);
			bindNull();
			glDisable(GL_TEXTURE_GEN_S);
			glDisable(GL_TEXTURE_GEN_T);
			glDisable(GL_TEXTURE_GEN_R);
			glDisable(GL_TEXTURE_GEN_Q);
			GL_TexEnv(GL_MODULATE);
			glDisableClientState(GL_TEXTURE_COORD_ARRAY);
		}
	}
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
	bindNull();
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);
	glDisableClientState(GL_NORMAL_ARRAY);
	// GLEW leaves the pointer null where the extension is missing, hence the test before the call.
	if (glDisableVertexAttribArrayARB != nullptr) {
		for (const GLuint attribute : {1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
			glDisableVertexAttribArrayARB(attribute);
		}
	}
	if (glConfig.hasVertexPrograms) {
		glDisable(GL_VERTEX_PROGRAM_ARB);
		if (glBindProgramARB != nullptr) {
			glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
		}
	}
	if (glConfig.hasFragmentPrograms) {
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
		if (glBindProgramARB != nullptr) {
			glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
		}
	}
	if (glUseProgram != nullptr) {
		glUseProgram(0);
	} else if (glUseProgramObjectARB != nullptr) {
		glUseProgramObjectARB(0);
	}
	glStencilFunc(GL_ALWAYS, 128, 255);
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	GL_ClearStateDelta();
	// The flag limits the startup record to the first bypassed restore; later ones still reset the
	// GL state but record nothing.
	if (bypassed && !g_arb2InteractionBypassStateBreadcrumb) {
		g_arb2InteractionBypassStateBreadcrumb = true;
		R_RecordRendererStartupPhase(RENDERER_STARTUP_ARB2_BYPASS_STATE_RESTORED);
	}
}
