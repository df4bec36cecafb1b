// The receiver sources are data files: arbitrary bytes as a file, as the insertion defines text and
// as the library text go through the receiver source assembly into a glShaderSourceARB that
// checks what it is handed: the strings in their order (first line or version line, define line,
// defines, body, library), the first line ending at the first newline and passed with its length,
// a file without a newline as one string, nothing read past a buffer (each input sits in a heap
// block of its exact size, which the sanitizers guard). Then the info-log reader against a driver
// reporting lengths from -1 to 3 MB and writing back lengths beyond what was asked.

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/recgl/RecordingGL.h"

namespace {

struct rsfExpected {
	std::vector<const char *> strings;
	std::vector<int> lengths; // -1: zero-terminated
};
rsfExpected rsfWant;
bool rsfCalled = false;

void GLAPIENTRY RsfShaderSource(GLhandleARB, GLsizei count, const GLcharARB **strings, const GLint *lengths) {
	rsfCalled = true;
	Check(count >= 1 && size_t(count) == rsfWant.strings.size());
	for (GLsizei i = 0; i < count; i++) {
		Check(strings[i] == rsfWant.strings[size_t(i)]);
		const int length = lengths != nullptr ? lengths[i] : -1;
		Check(length == rsfWant.lengths[size_t(i)]);
		// Read each string as GL would: its length, or to its terminator.
		const size_t n = length >= 0 ? size_t(length) : std::strlen(strings[i]);
		volatile char sink = 0;
		for (size_t k = 0; k < n; k++) {
			sink = char(sink ^ strings[i][k]);
		}
	}
}

// The info-log driver: the reported length, and what glGetInfoLogARB claims to have written.
int32_t rsfReportedLength = 0;
int32_t rsfReturnedExtra = 0;
int32_t rsfLargestRequest = -1;

void GLAPIENTRY RsfObjectParameter(GLhandleARB, GLenum, GLint *params) { *params = rsfReportedLength; }

void GLAPIENTRY RsfInfoLog(GLhandleARB, GLsizei maxLength, GLsizei *length, GLcharARB *infoLog) {
	rsfLargestRequest = maxLength;
	Check(maxLength <= 1048576);
	if (infoLog != nullptr && maxLength > 0) {
		std::memset(infoLog, 'e', size_t(maxLength)); // the whole buffer, no terminator
	}
	if (length != nullptr) {
		*length = maxLength + rsfReturnedExtra;
	}
}

// A heap block holding exactly the bytes and a terminator.
std::unique_ptr<char[]> RsfText(FuzzBytes &in, size_t n) {
	std::unique_ptr<char[]> text(new char[n + 1]);
	for (size_t i = 0; i < n; i++) {
		text[i] = char(in.Byte());
	}
	text[n] = '\0';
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
	glShaderSourceARB = RsfShaderSource;
	glGetObjectParameterivARB = RsfObjectParameter;
	glGetInfoLogARB = RsfInfoLog;
	FuzzBytes in{data, size};

	const uint8_t flags = in.Byte();
	const size_t definesSize = in.Byte() % 64;
	const size_t librarySize = in.Byte() % 64;
	const std::unique_ptr<char[]> defines = RsfText(in, definesSize);
	const std::unique_ptr<char[]> library = RsfText(in, librarySize);
	const size_t fileSize = size > in.at ? size - in.at : 0;
	const std::unique_ptr<char[]> file = RsfText(in, fileSize);

	const char *version = (flags & 1) != 0 ? "#version 130\n" : nullptr;
	const char *define = (flags & 2) != 0 ? "#define VELMOR_POINT_SHADOW_COMPARE 1\n" : nullptr;
	g_receiverProgramDefines = (flags & 4) != 0 ? defines.get() : nullptr;
	const char *libraryText = (flags & 8) != 0 ? library.get() : nullptr;

	// What the shader must get.
	rsfWant = {};
	const char *text = file.get();
	const char *newline = std::strchr(text, '\n');
	if (newline == nullptr) {
		rsfWant.strings = {text};
		rsfWant.lengths = {-1};
	} else {
		rsfWant.strings.push_back(version != nullptr ? version : text);
		rsfWant.lengths.push_back(version != nullptr ? -1 : int(newline - text + 1));
		if (define != nullptr) {
			rsfWant.strings.push_back(define);
			rsfWant.lengths.push_back(-1);
		}
		if (g_receiverProgramDefines != nullptr) {
			rsfWant.strings.push_back(g_receiverProgramDefines);
			rsfWant.lengths.push_back(-1);
		}
		rsfWant.strings.push_back(newline + 1);
		rsfWant.lengths.push_back(-1);
		if (g_receiverProgramDefines != nullptr && libraryText != nullptr) {
			rsfWant.strings.push_back(libraryText);
			rsfWant.lengths.push_back(-1);
		}
	}
	rsfCalled = false;
	RB_ReceiverShaderSource(1, text, version, define, libraryText);
	Check(rsfCalled);
	g_receiverProgramDefines = nullptr;

	// The info log.
	const int32_t lengths[] = {-1, 0, 1, 2, 40, 1048575, 1048576, 1048577, 3000000, int32_t(0x7fffffff)};
	rsfReportedLength = lengths[(flags >> 4) % 10];
	const int32_t extras[] = {0, 1, 1000, int32_t(0x7fffffff) - 1048576, -5};
	rsfReturnedExtra = extras[in.Byte() % 5];
	rsfLargestRequest = -1;
	RB_ShadowMapPrintInfoLog(2, "fragment shader compile", "fuzz");
	if (rsfReportedLength < 2) {
		Check(rsfLargestRequest == -1);
	} else {
		Check(rsfLargestRequest == (rsfReportedLength > 1048576 ? 1048576 : rsfReportedLength));
	}
	return 0;
}
