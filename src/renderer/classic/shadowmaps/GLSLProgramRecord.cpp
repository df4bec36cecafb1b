/*
 * Builds GLSL programs from a vertex and a fragment source file and keeps each result in a record
 * that is valid for one GL context generation. A load returns early for a current record;
 * otherwise it frees the old objects, reads both texts, compiles them, links the pair and looks up
 * the uniform locations. The two shader objects change hands on the way: the loader deletes them
 * if either could not be created, the link step deletes them if it fails, and after success the
 * record holds them. Each failed load leaves the record empty, not loaded and stamped with the
 * present generation.
 */
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"
#include "renderer/materials/GlslSource.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// The names must match the attributes the shader sources declare, and the indexes are the ones the
// receivers' vertex arrays are pointed at.
const struct {
	int index;
	const char *name;
} fixedAttributes[] = {
    {GLSL_ATTRIB_TEXCOORD0, "attr_TexCoord0"},
    {GLSL_ATTRIB_TANGENT, "attr_Tangent"},
    {GLSL_ATTRIB_BITANGENT, "attr_Bitangent"},
    {GLSL_ATTRIB_NORMAL, "attr_Normal"},
};

// Sources one shader: the file whole, or split after its first line (replaced by version when
// given) around the prologue, the inserted defines and, after the body, the library.
GLhandleARB CompileShader(GLenum type, const std::string &text, const char *prologue, const char *version = nullptr,
                          const char *defines = nullptr, const char *library = nullptr) {
	const GLhandleARB shader = glCreateShaderObjectARB(type);
	if (shader == 0) {
		return 0;
	}
	// Null and empty texts both count as not given, so an empty prologue alone causes no split.
	const auto given = [](const char *p) { return p != nullptr && p[0] != '\0'; };
	const size_t lineEnd = text.find('\n');
	// A text without a line break has no first line to insert after, so it goes whole and the
	// additions are left out.
	if (lineEnd != std::string::npos && (given(prologue) || given(version) || given(defines))) {
		// Five is the most that can be added: first line or version, prologue, defines, body,
		// library.
		const GLcharARB *strings[5];
		GLint lengths[5];
		int n = 0;
		const auto add = [&](const char *p, size_t length) {
			strings[n] = p;
			lengths[n] = GLint(length);
			n++;
		};
		if (given(version)) {
			add(version, std::strlen(version));
		} else {
			// The line break stays with the first line, so the next piece starts on its own line:
			// for "#version 130\n" lineEnd is 12 and 13 characters are added.
			add(text.data(), lineEnd + 1);
		}
		if (given(prologue)) {
			add(prologue, std::strlen(prologue));
		}
		if (given(defines)) {
			add(defines, std::strlen(defines));
		}
		add(text.data() + lineEnd + 1, text.size() - lineEnd - 1);
		if (given(defines) && given(library)) {
			add(library, std::strlen(library));
		}
		// GL copies the strings during this call, so the local arrays and the caller's text may go
		// afterwards.
		glShaderSourceARB(shader, n, strings, lengths);
	} else {
		const GLcharARB *strings[1] = {text.data()};
		const GLint lengths[1] = {GLint(text.size())};
		glShaderSourceARB(shader, 1, strings, lengths);
	}
	glCompileShaderARB(shader);
	return shader;
}

bool ObjectStatus(GLhandleARB object, GLenum parameter) {
	// Starts at 0, so a query that GL rejects without writing a value counts as a failure.
	GLint status = 0;
	glGetObjectParameterivARB(object, parameter, &status);
	return status != 0;
}

// Locations become -1, not 0, because GL ignores uniform calls to -1 while 0 can be a real
// uniform.
void ClearRecord(glslProgramRecord_s &record) {
	record.program = record.vertexShader = record.fragmentShader = 0;
	record.generation = 0;
	record.loaded = record.depthCompare = record.layered = false;
	std::fill(std::begin(record.uniforms), std::end(record.uniforms), -1);
}

// A build that failed: no objects kept, tried again at the next use.
bool Failed(glslProgramRecord_s &record) {
	ClearRecord(record);
	// The generation is stamped but loaded stays false, so RB_GLSLProgramRecordCurrent still
	// refuses this record.
	record.generation = tr.glContextGeneration;
	return false;
}

} // namespace

uint32_t RB_CompileGLSLShaderText(uint32_t type, const std::string &text, const char *prologue) {
	return CompileShader(GLenum(type), text, prologue);
}

glslProgramRecord_s RB_EmptyGLSLProgramRecord() {
	glslProgramRecord_s record;
	ClearRecord(record);
	return record;
}

// The generation is compared because a new context can hand out the same object numbers again for
// other objects.
bool RB_GLSLProgramRecordCurrent(const glslProgramRecord_s &record) {
	return record.loaded && record.program != 0 && record.generation == tr.glContextGeneration;
}

void RB_FreeGLSLProgramRecord(glslProgramRecord_s &record) {
	// Objects of an earlier context died with it; only this context's are deleted.
	if (record.generation == tr.glContextGeneration) {
		RB_DeleteGLSLProgramObjects(record);
	}
	ClearRecord(record);
}

void RB_DeleteGLSLProgramObjects(const glslProgramRecord_s &record) {
	if (glDeleteObjectARB == nullptr) {
		return;
	}
	// Detached first, since GL only marks a shader for deletion while it is still attached to a
	// program.
	if (record.program != 0 && glDetachObjectARB != nullptr) {
		if (record.vertexShader != 0) {
			glDetachObjectARB(record.program, record.vertexShader);
		}
		if (record.fragmentShader != 0) {
			glDetachObjectARB(record.program, record.fragmentShader);
		}
	}
	for (const uint32_t object : {record.vertexShader, record.fragmentShader, record.program}) {
		if (object != 0) {
			glDeleteObjectARB(object);
		}
	}
}

bool RB_GLSLShaderObjectsAvailable() {
	return glConfig.hasGlsl && glCreateShaderObjectARB != nullptr && glShaderSourceARB != nullptr &&
	       glCompileShaderARB != nullptr && glGetObjectParameterivARB != nullptr && glGetInfoLogARB != nullptr &&
	       glCreateProgramObjectARB != nullptr && glAttachObjectARB != nullptr && glDetachObjectARB != nullptr &&
	       glDeleteObjectARB != nullptr && glLinkProgramARB != nullptr && glBindAttribLocationARB != nullptr &&
	       glGetUniformLocationARB != nullptr;
}

bool RB_ReadGLSLSource(const char *path, std::string &text) {
	text.clear();
	if (fileSystem == nullptr || R_ProgramFileTooLong(path)) {
		return false;
	}
	void *buffer = nullptr;
	const int length = fileSystem->ReadFile(path, &buffer);
	// A length of 0 with a buffer is a success and gives an empty text; a negative length or a
	// null buffer is a failure, and a buffer that came with it is still freed.
	if (length < 0 || buffer == nullptr) {
		if (buffer != nullptr) {
			fileSystem->FreeFile(buffer);
		}
		return false;
	}
	text.assign(static_cast<const char *>(buffer), static_cast<size_t>(length));
	fileSystem->FreeFile(buffer);
	return true;
}

// After any result but GLSL_PAIR_LINKED the caller must not use or delete the two shaders again. A
// linked pair stays attached and alive, and the caller keeps the handles to free later.
glslShaderPairLink_t RB_LinkGLSLShaderPair(uint32_t vertex, uint32_t fragment, const char *programName,
                                           uint32_t *program) {
	*program = 0;
	const auto deleteShaders = [&] {
		glDeleteObjectARB(vertex);
		glDeleteObjectARB(fragment);
	};
	// The vertex shader is checked first, so when both compiles failed only its log is printed.
	// The log is read before the object that holds it is deleted.
	if (!ObjectStatus(vertex, GL_OBJECT_COMPILE_STATUS_ARB)) {
		RB_ShadowMapPrintInfoLog(vertex, "vertex shader compile", programName);
		deleteShaders();
		return GLSL_PAIR_VERTEX;
	}
	if (!ObjectStatus(fragment, GL_OBJECT_COMPILE_STATUS_ARB)) {
		RB_ShadowMapPrintInfoLog(fragment, "fragment shader compile", programName);
		deleteShaders();
		return GLSL_PAIR_FRAGMENT;
	}
	const GLhandleARB linked = glCreateProgramObjectARB();
	if (linked == 0) {
		deleteShaders();
		return GLSL_PAIR_NO_PROGRAM;
	}
	glAttachObjectARB(linked, vertex);
	glAttachObjectARB(linked, fragment);
	for (const auto &attribute : fixedAttributes) {
		// An attribute binding takes effect at the next link, so this must come before
		// glLinkProgramARB.
		glBindAttribLocationARB(linked, GLuint(attribute.index), attribute.name);
	}
	glLinkProgramARB(linked);
	if (!ObjectStatus(linked, GL_OBJECT_LINK_STATUS_ARB)) {
		RB_ShadowMapPrintInfoLog(linked, "program link", programName);
		glDetachObjectARB(linked, vertex);
		glDetachObjectARB(linked, fragment);
		deleteShaders();
		glDeleteObjectARB(linked);
		return GLSL_PAIR_LINK;
	}
	*program = uint32_t(linked);
	return GLSL_PAIR_LINKED;
}

bool RB_LoadGLSLProgramRecord(glslProgramRecord_s &record, const glslProgramSource_s &source) {
	if (RB_GLSLProgramRecordCurrent(record)) {
		return true;
	}
	RB_FreeGLSLProgramRecord(record);
	// The upper limit keeps the location loop below inside the record's uniforms array; a count of
	// 0 may come with null names.
	if (!RB_GLSLShaderObjectsAvailable() || source.name == nullptr || source.uniformCount < 0 ||
	    (source.uniformCount > 0 && source.uniformNames == nullptr) ||
	    source.uniformCount > GLSL_PROGRAM_MAX_UNIFORMS) {
		return Failed(record);
	}
	const kaStr vertexPath = kaStr(source.name) + ".vs";
	const kaStr fragmentPath = kaStr(source.name) + ".fs";
	std::string vertexText, fragmentText;
	if (!RB_ReadGLSLSource(vertexPath.c_str(), vertexText) || !RB_ReadGLSLSource(fragmentPath.c_str(), fragmentText)) {
		common->Warning("Couldn't load %s GLSL sources '%s' and '%s'", source.sourceKind ? source.sourceKind : "GLSL",
		                vertexPath.c_str(), fragmentPath.c_str());
		return Failed(record);
	}

	const GLhandleARB vertex = CompileShader(GL_VERTEX_SHADER_ARB, vertexText, source.vertexPrologue, nullptr,
	                                         source.insertDefines, source.vertexLibrary);
	const GLhandleARB fragment = CompileShader(GL_FRAGMENT_SHADER_ARB, fragmentText, source.fragmentPrologue,
	                                           source.fragmentVersion, source.insertDefines, source.fragmentLibrary);
	const auto deleteShaders = [&] {
		for (const GLhandleARB shader : {vertex, fragment}) {
			if (shader != 0) {
				glDeleteObjectARB(shader);
			}
		}
	};
	// The link step needs two real objects, so a shader created without its partner is deleted
	// here.
	if (vertex == 0 || fragment == 0) {
		deleteShaders();
		return Failed(record);
	}
	uint32_t program = 0;
	// The link step has already deleted both shaders when it fails, so deleteShaders must not run
	// here.
	if (RB_LinkGLSLShaderPair(vertex, fragment, source.name, &program) != GLSL_PAIR_LINKED) {
		return Failed(record);
	}

	ClearRecord(record);
	record.program = program;
	record.vertexShader = vertex;
	record.fragmentShader = fragment;
	record.generation = tr.glContextGeneration;
	record.loaded = true;
	for (int i = 0; i < source.uniformCount; i++) {
		// Locations exist only once the program is linked. With 3 names, entries 0-2 are filled
		// and the rest keep the -1 from ClearRecord.
		record.uniforms[i] = glGetUniformLocationARB(program, source.uniformNames[i]);
	}
	common->Printf("Loaded GLSL program '%s'%s\n", source.name, source.loadedSuffix ? source.loadedSuffix : "");
	return true;
}
