#pragma once

#include <cstdint>

struct drawInteraction_t;
struct drawSurf_s;
struct srfTriangles_s;

/*
	What the shadow-mapped receivers ask of the native PBR path (draw/pbr/DrawPBR.cpp): whether a
	chain holds surfaces it owns, the texts of a PBR receiver build (draw/pbr/PBRShaderLibrary.cpp),
	its uniform record, the material inputs of one interaction and the native pass around the draw.
*/

// The PBR inputs' uniform locations of one receiver program (-1 absent), in this order.
enum glPBRReceiverUniform_e {
	PBRU_MATERIAL,
	PBRU_LAYOUT,
	PBRU_MODE,
	PBRU_METALLIC_MAP,
	PBRU_AO_MAP,
	PBRU_TRANSPARENT,
	PBRU_SCREEN_AO,
	PBRU_SCREEN_AO_MAP,
	PBRU_PARALLAX,
	PBRU_PARALLAX_FADE,
	PBRU_COUNT
};
struct glPBRReceiverUniforms_s {
	int32_t locations[PBRU_COUNT];
};

// Some surface of the chain has a PBR block, is not translucent and is admitted.
bool RB_GLPBR_ChainHasOwned(const drawSurf_s *chain);
// r_parallaxOcclusion is on and GL_ARB_shader_texture_lod is available.
bool RB_GLPBR_ParallaxCompiled();
// The prologue a PBR receiver build puts after its "#version" line, and the libraries after its text.
const char *RB_GLPBR_ReceiverDefines(bool unshadowed);
const char *RB_GLPBR_VertexLibrary();
const char *RB_GLPBR_FragmentLibrary();
// Fills the locations from a linked program and sets its three receiver samplers to units 9, 10, 14.
void RB_GLPBR_LookupReceiverUniforms(uint32_t program, glPBRReceiverUniforms_s &uniforms);
void RB_GLPBR_BeginNativePass();
void RB_GLPBR_EndNativePass();
// Texture 0 on units 9, 10 and 14, the tracked unit active again.
void RB_GLPBR_UnbindReceiverUnits();
// Uploads the interaction's material uniforms and binds its material images into the bound
// program; returns the geometry to draw.
const srfTriangles_s *RB_GLPBR_BindReceiverInteraction(const glPBRReceiverUniforms_s &uniforms,
                                                       const drawInteraction_t *interaction);
// One interaction drawn by a shadow-mapped PBR receiver.
void RB_GLPBR_CountMappedInteraction();
