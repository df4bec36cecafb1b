#pragma once

class kaCVar;
class kaMaterial;
struct modernShadowLightDescriptor_s;
struct modernShadowPlannerStats_s;
struct viewDef_s;
struct viewLight_s;

// The shadow planner's self-tests: the planner's and the projected diagnostic's synthetic scenes.
bool RendererShadowPlanner_RunSelfTest();
bool RendererShadowProjectedDiagnostic_RunSelfTest();
// The probe atlas's: the pixel transfer with a modern context, then packing and slot choice.
bool RendererSpecularProbeAtlas_RunSelfTest();
struct modernSpecularProbeAtlasPlacement_s;
// Tests: may move a slot's placement before it is checked.
extern void (*rb_probeAtlasSelfTestPlacementHook)(int slot, modernSpecularProbeAtlasPlacement_s &placement);

// A console variable set for the planner's test; its destruction writes the saved value back.
struct rendererShadowPlannerBoolCVarRestore_t {
	rendererShadowPlannerBoolCVarRestore_t(kaCVar &cvar, bool value);
	~rendererShadowPlannerBoolCVarRestore_t();
	rendererShadowPlannerBoolCVarRestore_t(const rendererShadowPlannerBoolCVarRestore_t &) = delete;
	rendererShadowPlannerBoolCVarRestore_t &operator=(const rendererShadowPlannerBoolCVarRestore_t &) = delete;
	kaCVar *cvar;
	bool saved;
};

struct rendererShadowPlannerIntCVarRestore_t {
	rendererShadowPlannerIntCVarRestore_t(kaCVar &cvar, int value);
	~rendererShadowPlannerIntCVarRestore_t();
	rendererShadowPlannerIntCVarRestore_t(const rendererShadowPlannerIntCVarRestore_t &) = delete;
	rendererShadowPlannerIntCVarRestore_t &operator=(const rendererShadowPlannerIntCVarRestore_t &) = delete;
	kaCVar *cvar;
	int saved;
};

// Keeps its own copy of the text, freed with the guard.
struct rendererShadowPlannerStringCVarRestore_t {
	rendererShadowPlannerStringCVarRestore_t(kaCVar &cvar, const char *value);
	~rendererShadowPlannerStringCVarRestore_t();
	rendererShadowPlannerStringCVarRestore_t(const rendererShadowPlannerStringCVarRestore_t &) = delete;
	rendererShadowPlannerStringCVarRestore_t &operator=(const rendererShadowPlannerStringCVarRestore_t &) = delete;
	kaCVar *cvar;
	char *saved = nullptr;
};

// The named light material when it may cast shadows; else a white light parsed once that always
// does; else the named one, or the default material.
const kaMaterial *R_ModernShadowPlanner_SelfTestLightShader(const char *name);
// Whether a planner descriptor says what the ARB2 path builds for the same light; adds 1 to count
// when it does, else prints the first difference.
bool R_ModernShadowPlanner_CompareDescriptorToArb2Parity(const char *name, const modernShadowLightDescriptor_s *d,
                                                         const viewLight_s *light, const viewDef_s *view, int &count);
// Both finite and within tolerance.
bool R_ModernShadowPlanner_FloatClose(float a, float b, float tolerance);
// Tests: may change the cascades-on statistics before the class budget is checked.
extern void (*rendererShadowPlannerPhase7HookForTest)(modernShadowPlannerStats_s &stats);
