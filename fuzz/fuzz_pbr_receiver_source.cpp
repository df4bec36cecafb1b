// The native PBR receiver sources are data files: arbitrary bytes (NUL bytes, no newline, no
// "#version", a first line of 1 MiB) with an optional prologue and library go through the
// version-line split and the four-string assembly into a glShaderSourceARB that checks what it is
// handed: the first line with its newline, the prologue, the rest, the library, each with its
// length and nothing read past a buffer (each input sits in a heap block of its exact size, which
// the sanitizers guard). A text without a leading "#version" line never reaches GL. The compile
// status comes from the input, so both the success and the info-log paths run.

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/recgl/RecordingGL.h"

namespace {

struct pbrExpected {
	const char *strings[4];
	int lengths[4];
};
pbrExpected pbrWant;
bool pbrCalled = false;
int32_t pbrStatus = 1;

void GLAPIENTRY PbrShaderSource(GLhandleARB, GLsizei count, const GLcharARB **strings, const GLint *lengths) {
	pbrCalled = true;
	Check(count == 4 && lengths != nullptr);
	for (int i = 0; i < 4; i++) {
		// An absent prologue or library is some empty string.
		Check(strings[i] != nullptr && (pbrWant.lengths[i] == 0 || strings[i] == pbrWant.strings[i]));
		Check(lengths[i] == pbrWant.lengths[i] && lengths[i] >= 0);
		volatile char sink = 0;
		for (int k = 0; k < lengths[i]; k++) {
			sink = char(sink ^ strings[i][k]);
		}
	}
}

void GLAPIENTRY PbrObjectParameter(GLhandleARB, GLenum parameter, GLint *params) {
	*params = parameter == GL_OBJECT_INFO_LOG_LENGTH_ARB ? 64 : pbrStatus;
}

void GLAPIENTRY PbrInfoLog(GLhandleARB, GLsizei maxLength, GLsizei *length, GLcharARB *infoLog) {
	if (infoLog != nullptr && maxLength > 0) {
		std::memset(infoLog, 'e', size_t(maxLength));
	}
	if (length != nullptr) {
		*length = maxLength;
	}
}

std::unique_ptr<char[]> PbrText(const std::string &bytes) {
	std::unique_ptr<char[]> text(new char[bytes.size() + 1]);
	std::memcpy(text.get(), bytes.data(), bytes.size());
	text[bytes.size()] = '\0';
	return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static recGLExtensionScope *extensions = nullptr;
	if (extensions == nullptr) {
		FuzzStartConsoleWithCVars();
		extensions = new recGLExtensionScope;
		glConfig.isInitialized = true;
		glConfig.hasGlsl = true;
	}
	glShaderSourceARB = PbrShaderSource;
	glGetObjectParameterivARB = PbrObjectParameter;
	glGetInfoLogARB = PbrInfoLog;
	FuzzBytes in{data, size};

	const uint8_t flags = in.Byte();
	const size_t prologueSize = in.Byte() % 64;
	const size_t librarySize = in.Byte() % 64;
	std::string prologue, library;
	for (size_t i = 0; i < prologueSize; i++) {
		prologue += char(in.Byte() | 1); // zero-terminated texts hold no NUL
	}
	for (size_t i = 0; i < librarySize; i++) {
		library += char(in.Byte() | 1);
	}
	std::string bytes;
	if ((flags & 4) != 0) {
		bytes = "#version 130";
	}
	if ((flags & 8) != 0) {
		bytes.append(size_t(1) << 20, 'x'); // a first line of 1 MiB
	}
	while (in.at < size) {
		bytes += char(in.Byte());
	}
	const std::unique_ptr<char[]> text = PbrText(bytes);
	const std::unique_ptr<char[]> prologueText = PbrText(prologue);
	const std::unique_ptr<char[]> libraryText = PbrText(library);
	const char *prologueArg = (flags & 1) != 0 ? prologueText.get() : nullptr;
	const char *libraryArg = (flags & 2) != 0 ? libraryText.get() : nullptr;
	pbrStatus = (flags & 16) != 0 ? 0 : 1;

	const int length = int(bytes.size());
	const void *newline = std::memchr(text.get(), '\n', bytes.size());
	const bool valid = length >= 8 && std::memcmp(text.get(), "#version", 8) == 0 && newline != nullptr;
	if (valid) {
		const int first = int(static_cast<const char *>(newline) - text.get()) + 1;
		pbrWant.strings[0] = text.get();
		pbrWant.lengths[0] = first;
		pbrWant.strings[1] = prologueArg != nullptr ? prologueArg : "";
		pbrWant.lengths[1] = int(prologueArg != nullptr ? prologue.size() : 0);
		pbrWant.strings[2] = text.get() + first;
		pbrWant.lengths[2] = length - first;
		pbrWant.strings[3] = libraryArg != nullptr ? libraryArg : "";
		pbrWant.lengths[3] = int(libraryArg != nullptr ? library.size() : 0);
	}
	pbrCalled = false;
	const bool compiled = RB_GLPBR_CompileShader(1, text.get(), length, prologueArg, libraryArg, "fuzz",
	                                             "fragment shader compile");
	Check(pbrCalled == valid);
	Check(compiled == (valid && pbrStatus != 0));
	return 0;
}
