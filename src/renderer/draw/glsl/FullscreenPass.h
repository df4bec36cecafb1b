#pragma once

/*
	The screen-space passes' shared drawing: one textured quad over a rectangle of the current target
	with the fixed-function state neutralised, and the GLSL record each effect keeps its program in.
	A pass runs RB_BeginFullscreenPostProcessPass, binds its program and textures, draws the quad and
	ends with RB_EndFullscreenPostProcessPass, which pops the projection the beginning pushed.
*/

class kaVec4;
struct viewDef_s;
struct newShaderStage_t;

// Units a pass resets: the smaller of the context's two texture-unit limits, at most eight.
int RB_FullscreenPassUnits();
// The current unit's texture generation off (S, T, R and Q) and its texture matrix the identity;
// model-view stays the selected matrix.
void RB_ClearUnitTexGenAndMatrix();
// No GLSL program; ARB vertex and fragment programs disabled and unbound.
void RB_FullscreenPassUnbindPrograms();
// Scissors to the rectangle (the viewport must already cover the target), unbinds every program,
// puts a 0..1 orthographic projection over an identity model-view, draws with depth always, no
// depth writes, blend one/zero and no culling, and clears units 0..7 (or fewer, as the context
// has) of texture generation, texture matrix and texture; depth and stencil tests end off.
void RB_BeginFullscreenPostProcessPass(int x, int y, int width, int height);
// RB_BeginFullscreenPostProcessPass over the view's scissor inside its viewport (offset by the
// window origin when drawing to the window), recorded as the back end's scissor.
void RB_BeginViewScissorPostProcessPass(const viewDef_s *view);
// The unit quad, white, with texture coordinates reaching width/textureWidth and
// height/textureHeight: the lower-left width x height texels of the texture one per pixel.
void RB_DrawFullscreenPostProcessQuad(int width, int height, int textureWidth, int textureHeight);
// The unit quad with texture coordinates 0..1.
void RB_DrawFullscreenPostProcessQuadUnitUV();
// The closing sequence: no program, units highestBoundUnit down to 0 left without a texture (-1
// leaves the units alone), the projection popped, depth and stencil tests on, model-view selected
// and front-sided culling.
void RB_EndFullscreenPostProcessPass(int highestBoundUnit);

// The one-dimensional Gaussian tap table (standard deviation 3 texels) for a viewport extent of size:
// taps 0, +1 .. +7, -7 .. -1 in that order, offsets in x as a fraction of size. weights may be null.
void RB_CalculateStockGaussianCoefficients1D(int size, kaVec4 offsets[15], kaVec4 weights[15]);

// One uniform of an effect's constant table: its name and how many floats it takes (1 to 4).
struct rbEffectUniform_t {
	const char *name;
	int components;
};

// Clears the record and fills its GLSL part: the fragment program name, the uniforms in table order
// and the samplers in unit order. False (the record left cleared, so it never validates) when a
// name is missing or too long, a component count is outside 1..4 or a count exceeds the record.
bool RB_InitEffectStage(newShaderStage_t &stage, const char *fragmentProgram, const rbEffectUniform_t *uniforms,
                        int numUniforms, const char *const *samplers, int numSamplers);
// Initialises the record the first time, marking initialised; true when the record holds a program part.
bool RB_EnsureEffectStage(newShaderStage_t &stage, bool &initialised, const char *fragmentProgram,
                          const rbEffectUniform_t *uniforms, int numUniforms, const char *const *samplers,
                          int numSamplers);
// Uses the record's program and gives sampler i texture unit i, skipping the samplers the program
// does not declare.
void RB_UseEffectStageProgram(const newShaderStage_t &stage);
// Uploads uniform index of the record by its component count; nothing for an undeclared uniform.
void RB_SetEffectStageUniform(const newShaderStage_t &stage, int index, const float *value);
