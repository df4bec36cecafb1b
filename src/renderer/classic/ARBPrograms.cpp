/*
 * Keeps a fixed table of ARB assembly programs, found by target and extensionless name, and loads
 * their text into GL. A lookup returns a matching record's number, trying the load again while
 * that number is 0, or appends a record and loads it. A program the driver refused keeps its
 * nonzero number, so callers have to ask R_IsARBProgramValid before relying on it.
 */
#include "renderer/classic/ARBPrograms.h"

#include <GL/glew.h>

#include <cstring>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"
#include "renderer/system/RenderSystemLocal.h"

arbProgramRecord_t r_arbPrograms[MAX_ARB_PROGRAMS] = {};
int r_numArbPrograms = 0;

namespace {

// The name as the table keeps it: slashes, at most 255 characters.
kaStr StoredName(const char *name) {
	// Lookups cut the wanted name the same way, so an overlong name still finds its own record.
	// Null counts as an empty name.
	kaStr stored = kaStr(name != nullptr ? name : "").Mid(0, sizeof(arbProgramRecord_t::name) - 1);
	stored.BackSlashesToSlashes();
	return stored;
}

kaStr WithoutExtension(const char *name) {
	kaStr stripped = StoredName(name);
	stripped.StripFileExtension();
	return stripped;
}

bool TargetAvailable(uint32_t target) {
	if (!tr.IsOpenGLRunning() || glGenProgramsARB == nullptr || glProgramStringARB == nullptr ||
	    glBindProgramARB == nullptr) {
		return false;
	}
	// Any target other than the vertex one is judged by fragment program support.
	return target == ARB_VERTEX_PROGRAM_TARGET ? glConfig.hasVertexPrograms : glConfig.hasFragmentPrograms;
}

// Reads and compiles the record's file; leaves program 0 when there is nothing to load.
void LoadProgram(arbProgramRecord_t &record) {
	// Program stays 0 here and when the file is not found, which makes the next lookup try again.
	if (!TargetAvailable(record.target) || fileSystem == nullptr) {
		return;
	}
	const kaStr path = kaStr("glprogs/") + record.name;
	void *buffer = nullptr;
	const int length = fileSystem->ReadFile(path.c_str(), &buffer);
	if (length < 0 || buffer == nullptr) {
		common->Printf("%s: File not found\n", path.c_str());
		return;
	}
	GLuint program = 0;
	glGenProgramsARB(1, &program);
	glBindProgramARB(record.target, program);
	// Drains errors left by earlier GL calls, so the glGetError after the upload speaks for this
	// program alone.
	while (glGetError() != GL_NO_ERROR) {
	}
	glProgramStringARB(record.target, GL_PROGRAM_FORMAT_ASCII_ARB, length, buffer);
	fileSystem->FreeFile(buffer);
	GLint errorPosition = -1;
	glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorPosition);
	const GLenum error = glGetError();
	record.valid = error == GL_NO_ERROR && errorPosition == -1;
	if (!record.valid) {
		const GLubyte *text = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
		common->Printf("%s: GL program error at %d: %s\n", path.c_str(), static_cast<int>(errorPosition),
		               text != nullptr ? reinterpret_cast<const char *>(text) : "");
	}
	// Stored for refused programs too, so later lookups do not compile them again.
	record.program = static_cast<int32_t>(program);
}

} // namespace

bool R_IsARBProgramValid(uint32_t target, int program) {
	if (program == 0) {
		return false;
	}
	const int count = r_numArbPrograms < MAX_ARB_PROGRAMS ? r_numArbPrograms : MAX_ARB_PROGRAMS;
	for (int i = 0; i < count; i++) {
		if (r_arbPrograms[i].target == target && r_arbPrograms[i].program == program) {
			return r_arbPrograms[i].valid;
		}
	}
	return false;
}

int R_FindARBProgram(uint32_t target, const char *name) {
	const kaStr wanted = WithoutExtension(name);
	const int count = r_numArbPrograms < MAX_ARB_PROGRAMS ? r_numArbPrograms : MAX_ARB_PROGRAMS;
	for (int i = 0; i < count; i++) {
		arbProgramRecord_t &record = r_arbPrograms[i];
		// Both sides are normalised: "a\Foo.vfp" finds a record stored as "a/foo.vp" if the
		// targets match.
		if (record.target == target && WithoutExtension(record.name).Icmp(wanted) == 0) {
			// Added before a context existed: it loads once one runs.
			if (record.program == 0) {
				LoadProgram(record);
			}
			return record.program;
		}
	}
	if (count >= MAX_ARB_PROGRAMS) {
		common->Error("R_FindARBProgram: MAX_GLPROGS");
		return 0;
	}
	arbProgramRecord_t &record = r_arbPrograms[count];
	// Zeroing the record leaves the last byte of name 0, which terminates a name that fills all
	// 255 characters strncpy may write.
	record = arbProgramRecord_t{};
	record.target = target;
	const kaStr stored = StoredName(name);
	std::strncpy(record.name, stored.c_str(), sizeof(record.name) - 1);
	r_numArbPrograms = count + 1;
	LoadProgram(record);
	return record.program;
}
