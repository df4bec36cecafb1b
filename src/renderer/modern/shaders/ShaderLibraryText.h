#pragma once

#include <cstdint>
#include <string>

/*
	The modern shader library's GLSL, built in (never read from the game's program folders): the two
	vertex texts, the fragment blocks and bodies, and the code the lit programs share. Each returns
	a text without a version line; the library puts "#version" and the defines in front.
*/

// The common vertex text; drawRecords selects the storage-record form (GLSL 430 and above).
std::string R_ModernGLShaderText_CommonVertex(bool drawRecords);
// The full-screen strip of the deferred resolve.
std::string R_ModernGLShaderText_FullscreenVertex();
// The scalar PBR block, the sRGB storage note and PBRScreenRoughness, inserted after the version line.
const char *R_ModernGLShaderText_PBRBlock();
// What a specialised variant leaves out (bits may be combined); 0 is the full program.
const uint32_t MODERN_GL_SPEC_NO_SHADOWS = 1;       // no light has a mapped shadow
const uint32_t MODERN_GL_SPEC_NO_FOG_BLEND = 2;     // no fog or blend light
const uint32_t MODERN_GL_SPEC_NO_BAKED_GRID = 4;    // the draw has no baked light grid
const uint32_t MODERN_GL_SPEC_CLASSIC_MATERIAL = 8; // the draw's material is not PBR
const uint32_t MODERN_GL_SPEC_NO_NORMAL_MAP = 16;   // the draw reads no normal map
const uint32_t MODERN_GL_SPEC_NO_SPECULAR_MAP = 32; // nor a specular or ORM map (nor the separate maps)
const uint32_t MODERN_GL_SPEC_NO_EMISSIVE_MAP = 64; // nor an emissive map
// The draw's maps sit on their own units (main 0, normal 1, specular 2, emissive 3) rather than being
// picked from the texture table by index: the executor binds the table's chosen elements there.
const uint32_t MODERN_GL_SPEC_DIRECT_TEXTURES = 128;
const uint32_t MODERN_GL_SPEC_FLAT_LIGHTING = 256;        // a flat classic diffuse material (no specular)
const uint32_t MODERN_GL_SPEC_ACCUMULATED_LIGHTING = 512; // lit by the classic accumulator, not the clusters
const uint32_t MODERN_GL_SPEC_NO_ALPHA_TEST = 1024;        // a depth draw that tests no alpha (nor coverage)
const uint32_t MODERN_GL_SPEC_DISPLAY_REFERRED = 2048;     // the frame's classic colours are not decoded to linear
const uint32_t MODERN_GL_SPEC_NO_DEBUG_VIEW = 4096;        // the draw shows no PBR debug view
// No light of the frame has an image read from the light image atlas (each is absent or of one colour).
const uint32_t MODERN_GL_SPEC_NO_LIGHT_IMAGE_READS = 8192;
// The frame's light and index records are read through uniform-block views of their storage buffers
// (R_ModernClusteredLighting_UniformViewsFit says when a frame's records fit them).
const uint32_t MODERN_GL_SPEC_UNIFORM_CLUSTER_VIEWS = 16384;
const uint32_t MODERN_GL_SPEC_ALL = 32767;
// The fragment body of a kind at a version, defines included.
std::string R_ModernGLShaderText_FragmentBody(int glslVersion, int kind, uint32_t specialisation = 0);
// The lighting library, the shadow library and the baked light-grid block of the lit programs.
std::string R_ModernGLShaderText_Lighting();
std::string R_ModernGLShaderText_Shadow();
std::string R_ModernGLShaderText_BakedGrid();
