/*
 * Turns a program kind number into the name shown in messages; the strings must stay in kind
 * order, and a number outside 0 to MGSP_KIND_COUNT - 1 gives "unknown".
 */
#include "renderer/modern/shaders/ShaderLibrary.h"

const char *ModernGLShaderProgramKind_Name(int kind) {
	static const char *const names[MGSP_KIND_COUNT] = {
	    "depth",          "shadowDepth",          "flatMaterial",           "lightGrid",
	    "fogBlend",       "gbufferOpaque",        "gbufferAlphaTest",       "deferredLightResolve",
	    "clusteredForwardOpaque", "clusteredForwardAlphaTest", "transparentForward", "gui",
	    "postCopy",       "debugVisualization",
	};
	return kind >= 0 && kind < MGSP_KIND_COUNT ? names[kind] : "unknown";
}
