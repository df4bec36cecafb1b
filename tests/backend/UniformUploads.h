#pragma once

// The float uniforms a pass uploads, by name: the recorders stand behind GLEW's glUniform*ARB
// pointers and keep the last value each named location received.

#include <GL/glew.h>

#include <map>
#include <string>
#include <vector>

#include "support/recgl/RecordingGL.h"

namespace uniformUploads {

inline std::map<std::string, std::vector<double>> values;
inline std::map<int, std::string> names;

inline void Upload(GLint location, int n, const GLfloat *v) {
	const auto it = names.find(location);
	if (it != names.end()) {
		values[it->second].assign(v, v + n);
	}
}
inline void GLAPIENTRY Uniform1f(GLint location, GLfloat v) { Upload(location, 1, &v); }
inline void GLAPIENTRY Uniform1fv(GLint location, GLsizei, const GLfloat *v) { Upload(location, 1, v); }
inline void GLAPIENTRY Uniform2fv(GLint location, GLsizei, const GLfloat *v) { Upload(location, 2, v); }
inline void GLAPIENTRY Uniform3fv(GLint location, GLsizei, const GLfloat *v) { Upload(location, 3, v); }
inline void GLAPIENTRY Uniform4fv(GLint location, GLsizei, const GLfloat *v) { Upload(location, 4, v); }

// Gives each name a location from first up and puts the recorders in place (inside a
// recGLExtensionScope, which restores GLEW's pointers).
inline void Install(const char *const *uniforms, int count, int first) {
	values.clear();
	names.clear();
	for (int i = 0; i < count; i++) {
		recGL::State().uniformLocations[uniforms[i]] = first + i;
		names[first + i] = uniforms[i];
	}
	glUniform1fARB = Uniform1f;
	glUniform1fvARB = Uniform1fv;
	glUniform2fvARB = Uniform2fv;
	glUniform3fvARB = Uniform3fv;
	glUniform4fvARB = Uniform4fv;
}

} // namespace uniformUploads
