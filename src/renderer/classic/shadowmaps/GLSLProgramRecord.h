#pragma once

#include <cstdint>
#include <string>

/*
	The GLSL programs of the shadow-map back end and its receivers: a record per program, its sources
	"<name>.vs" and "<name>.fs" read through the file system, built in the GL context generation of
	the render system and rebuilt when that changes. A failed build keeps no objects, so the next use
	tries again.
*/

// Vertex attributes bound to fixed indexes before every link.
enum glslProgramAttribute_t {
	GLSL_ATTRIB_TEXCOORD0 = 8, // "attr_TexCoord0"
	GLSL_ATTRIB_TANGENT = 9,   // "attr_Tangent"
	GLSL_ATTRIB_BITANGENT = 10, // "attr_Bitangent"
	GLSL_ATTRIB_NORMAL = 11,    // "attr_Normal"
};

const int GLSL_PROGRAM_MAX_UNIFORMS = 96;

// Program and shader objects (0 when none), the generation it was last built or tried in (the
// context generation for the casters, the video generation for the receivers), whether that build
// linked, one location per uniform of its list (-1 when the program lacks it), then the variant
// built (receivers and the point caster).
struct glslProgramRecord_s {
	uint32_t program;
	uint32_t vertexShader;
	uint32_t fragmentShader;
	int32_t generation;
	bool loaded;
	int32_t uniforms[GLSL_PROGRAM_MAX_UNIFORMS];
	bool depthCompare;
	bool layered;
};

// What one program is built from. The prologues go after the first line of their shader (its
// "#version"), and only into a text that has a line break; a text without one goes whole.
struct glslProgramSource_s {
	const char *name;                // "glprogs/shadow_proj_caster"
	const char *const *uniformNames; // in record order
	int uniformCount;
	const char *sourceKind;     // "shadow caster": "Couldn't load shadow caster GLSL sources '%s' and '%s'"
	const char *vertexPrologue;   // null for none
	const char *fragmentPrologue; // null for none
	const char *loadedSuffix;     // after "Loaded GLSL program '%s'", null for none
	// Optional: a line replacing the fragment shader's first line ("#version 130\n"), and texts put
	// after the prologues (defines) and after the body (libraries, only with the defines).
	const char *fragmentVersion = nullptr;
	const char *insertDefines = nullptr;
	const char *vertexLibrary = nullptr;
	const char *fragmentLibrary = nullptr;
};

// True when the record linked in the current context generation.
bool RB_GLSLProgramRecordCurrent(const glslProgramRecord_s &record);
// Builds the record unless it is current; true when it is loaded. Prints the info log of a failed
// compile or link and "Loaded GLSL program '%s'\n" on success.
bool RB_LoadGLSLProgramRecord(glslProgramRecord_s &record, const glslProgramSource_s &source);
// Deletes the record's objects and clears it (every location -1).
void RB_FreeGLSLProgramRecord(glslProgramRecord_s &record);
// A cleared record, as after RB_FreeGLSLProgramRecord, for static initialisation.
glslProgramRecord_s RB_EmptyGLSLProgramRecord();
// Warns with a shader's or program's info log, labelled with the stage ("fragment shader compile")
// and the program name (the receivers' reader).
void RB_ShadowMapPrintInfoLog(uint32_t object, const char *stage, const char *programName);

// The GLSL flag and every entry point a build calls (a driver may expose the flag with one of them
// missing).
bool RB_GLSLShaderObjectsAvailable();
// A whole source file through the file system; false when it is not there. The text keeps whatever
// bytes the file holds: it goes to GL with its length.
bool RB_ReadGLSLSource(const char *path, std::string &text);
// Detaches and deletes the record's shader and program objects; the record itself is left as it is.
void RB_DeleteGLSLProgramObjects(const glslProgramRecord_s &record);

// A new shader object compiled from text, with prologue (when given) inserted after its first line;
// 0 when no object could be made. The compile status is the caller's to check.
uint32_t RB_CompileGLSLShaderText(uint32_t type, const std::string &text, const char *prologue);

// Where a vertex and fragment shader pair's build stopped.
enum glslShaderPairLink_t { GLSL_PAIR_LINKED, GLSL_PAIR_VERTEX, GLSL_PAIR_FRAGMENT, GLSL_PAIR_NO_PROGRAM, GLSL_PAIR_LINK };
// Checks the compiles of two compiled shaders (both non-zero) and links them into a new program with
// the fixed attributes bound, given in *program. A failed step prints its object's info log under
// programName and deletes every object.
glslShaderPairLink_t RB_LinkGLSLShaderPair(uint32_t vertex, uint32_t fragment, const char *programName,
                                           uint32_t *program);
