#pragma once

#include <cstdint>

struct drawInteraction_t;
struct drawSurf_s;

/*
	What the shadow-mapped receivers ask of the PBR path: whether a chain holds surfaces it owns,
	the texts of a PBR receiver build (draw/pbr/PBRShaderLibrary.cpp), its uniform record and the
	native pass around the draw. Until that path lands it owns no surface and binds nothing.
*/

// The PBR inputs' uniform locations of one receiver program (-1 absent).
struct glPBRReceiverUniforms_s {
	bool valid;
	int32_t locations[8];
};

// Settable for tests: which answer RB_GLPBR_ChainHasOwned gives.
struct glPBRReceiverAnswers_s {
	bool chainHasOwned;
};
extern glPBRReceiverAnswers_s glPBRReceiverAnswers;
// Mapped PBR interactions drawn so far.
extern int g_glPBRMappedInteractions;

bool RB_GLPBR_ChainHasOwned(const drawSurf_s *chain);
bool RB_GLPBR_ParallaxCompiled();
// The prologue a PBR receiver build puts after its "#version" line, and the libraries after its text.
const char *RB_GLPBR_ReceiverDefines(bool unshadowed);
const char *RB_GLPBR_VertexLibrary();
const char *RB_GLPBR_FragmentLibrary();
void RB_GLPBR_LookupReceiverUniforms(uint32_t program, glPBRReceiverUniforms_s &uniforms);
void RB_GLPBR_BeginNativePass();
void RB_GLPBR_EndNativePass();
void RB_GLPBR_UnbindReceiverUnits();
// Binds an interaction's PBR inputs through the uniform record.
void RB_GLPBR_BindReceiverInteraction(const glPBRReceiverUniforms_s &uniforms, const drawInteraction_t *interaction);
