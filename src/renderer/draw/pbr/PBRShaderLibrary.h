#pragma once

#include <string>

/*
	The GLSL texts of native PBR shading: the receiver prologues, the vertex library, the fragment
	library (scalar functions, material functions, the parallax kernel and the direct light) and the
	emission program. Receivers are game data: the prologue goes right after their "#version" line
	and a library after their own text. Built once per process; every text is static.
*/

// Every scalar shading function and constant; the modern path compiles this same text.
extern const char *const VELMOR_PBR_SCALAR_GLSL;
// The parallax kernel: fade, trace with secant refinement and the self-shadow ray.
extern const char *const VELMOR_PARALLAX_GLSL;
// The prologues for a receiver, by parallax and shadowing.
extern const char *const glPBRReceiverPrologue[2][2]; // [parallax][unshadowed]

// The material functions (uniforms, samplers, parallax fetches, normal and material decoding),
// shared by the fragment library and the environment program.
void RB_GLPBR_AppendMaterialGLSL(std::string &text);
// The direct-light function of a receiver and the response to uniform light.
void RB_GLPBR_AppendDirectGLSL(std::string &text);
void RB_GLPBR_BuildFragmentLibrary(std::string &text);

// The baked light grid's irradiance (ModernBakedIrradiance, ModernBakedClamp); the modern path
// compiles this same text. Needs VelmorBakedBasis(i), the view-to-world axes.
extern const char *const VELMOR_BAKED_IRRADIANCE_GLSL;

// The environment atlas lookups (PBREnvironmentLevel, PBREnvironmentTile, PBROctahedral,
// PBRProbeDiffuse, PBRPrefiltered), GLSL 1.30; they read the sampler uEnvironmentAtlas.
extern const char *const VELMOR_PBR_ENVIRONMENT_LOOKUP_GLSL;

// The probe records' validity rules and PBRProbeBlend; they read uProbeHeader, uProbeRecords and
// uProbeIndices and need the lookups and the scalar library.
extern const char *const VELMOR_PBR_PROBE_BLEND_GLSL;

// The environment program, GLSL 1.30 ("builtin/pbr_environment"): its vertex text (the vertex
// library follows it), the defines that go after its "#version" line, and the fragment text
// without that line.
const char *RB_GLPBR_EnvironmentVertexText();
const char *RB_GLPBR_EnvironmentDefines(bool parallax);
const char *RB_GLPBR_EnvironmentFragmentText();

// The emission program, GLSL 1.10 ("builtin/pbr_emission").
const char *RB_GLPBR_EmissionVertexText();
const char *RB_GLPBR_EmissionFragmentText();
