#pragma once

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
// The fragment body of a kind at a version, defines included.
std::string R_ModernGLShaderText_FragmentBody(int glslVersion, int kind);
// The lighting library, the shadow library and the baked light-grid block of the lit programs.
std::string R_ModernGLShaderText_Lighting();
std::string R_ModernGLShaderText_Shadow();
std::string R_ModernGLShaderText_BakedGrid();
