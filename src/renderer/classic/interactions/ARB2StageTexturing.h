#pragma once

/*
	Material stages on packed MD5R surfaces: their vertexes are posed only on the GPU, so a stage's
	texture coordinate generation runs in a packed stage vertex program picked by the generation
	and the surface's packed vertex format. Preparing a stage binds that program, the packed arrays
	it reads and its parameters, and records the surface for the packed stage draw; every refusal
	is silent and leaves the surface unprepared for the caller's own fallback. Back-end thread
	only, inside a view's drawing.

	The stage programs compute their colour as vertex colour x env 91 + env 92, take the MVP rows,
	the local view origin and the palette where the packed draw loads them, the texture matrix rows
	S and T in env 85 and 86, the sky-box record in env 80-83 and the model matrix rows in env 87-89.
	Attributes: 1 blend indexes, 5 blend weights, 8 texture coordinates, 2 normals, 6 tangents and
	7 binormals.
*/

struct drawSurf_s;
struct shaderStage_t;

// The texture matrix rows S and T of a stage without a matrix.
inline constexpr float RB_ARB2_MD5RIdentityTextureMatrixRows[2][4] = {{1.0f, 0.0f, 0.0f, 0.0f},
                                                                      {0.0f, 1.0f, 0.0f, 0.0f}};

// Prepares the stage for the packed stage draw; success shows as g_packedStageSurf == surf.
// depthPass: the depth-fill and depth-capture passes, which need only the stage's alpha.
void RB_ARB2_PrepareStageTexturing(const shaderStage_t *stage, const drawSurf_s *surf, bool depthPass);
// The colour parameters 91 and 92 of the stage programs.
void RB_ARB2_LoadMD5RStageColor(const shaderStage_t *stage, const drawSurf_s *surf, bool depthPass);
// Undoes a stage's texturing after its draw, for packed and unpacked surfaces alike.
void RB_ARB2_DisableStageTexturing(const shaderStage_t *stage, const drawSurf_s *surf);
