// GLSL program names to source pairs through the file system.

#include "renderer/materials/GlslSource.h"

#include "engine/common/Common.h"

#include "engine/files/FileSystem.h"

namespace {

// This name is served from the texts below without touching the file system. The two "builtin:"
// paths only label the result.
const char *const builtinName = "_retained/modelResolve";
const char *const builtinVertexPath = "builtin:retained/modelResolve.vp";
const char *const builtinFragmentPath = "builtin:retained/modelResolve.fp";
const char *const builtinVertexText = "\nvarying vec2 modelTexCoord;\n"
                                      "void main(void) {\n"
                                      "    modelTexCoord = gl_MultiTexCoord0.xy;\n"
                                      "    gl_Position = ftransform();\n"
                                      "}\n";
// Alpha becomes 1 wherever depth is below 1.0, and otherwise keeps the colour's own alpha clamped
// to 0..1. Depth 0.5 gives 1.0; depth 1.0 with alpha 0.3 gives 0.3.
const char *const builtinFragmentText =
    "\nuniform sampler2D Colour;\n"
    "uniform sampler2D Depth;\n"
    "varying vec2 modelTexCoord;\n"
    "void main(void) {\n"
    "    vec4 colour = texture2D(Colour, modelTexCoord);\n"
    "    float coverage = texture2D(Depth, modelTexCoord).r < 1.0 ? 1.0 : 0.0;\n"
    "    gl_FragColor = vec4(colour.rgb, max(coverage, clamp(colour.a, 0.0, 1.0)));\n"
    "}\n";

// Paths as derived from the program name, before RB_NormalizeGLSLPath puts them under "glprogs/".
struct candidate_t {
	kaStr vertex;
	kaStr fragment;
};

// A whole file as text; false when it is not there or too long. The buffer is freed before
// returning.
bool ReadWhole(const kaStr &path, kaStr &text, int &length) {
	// The size is asked for first, so an oversized file is refused with a warning before its
	// contents are loaded.
	if (fileSystem == nullptr || R_ProgramFileTooLong(path.c_str())) {
		return false;
	}
	void *buffer = nullptr;
	const int read = fileSystem->ReadFile(path.c_str(), &buffer);
	if (read < 0 || buffer == nullptr) {
		if (buffer != nullptr) {
			fileSystem->FreeFile(buffer);
		}
		return false;
	}
	// The file system ends every buffer with a zero byte; a shader holds no zero of its own.
	text = kaStr(static_cast<const char *>(buffer)).Mid(0, read);
	// Taken from the stored text, so the length and the string handed back agree.
	length = text.Length();
	fileSystem->FreeFile(buffer);
	return true;
}

} // namespace

bool R_ProgramFileTooLong(const char *path) {
	if (fileSystem == nullptr || path == nullptr) {
		return false;
	}
	const int length = fileSystem->ReadFile(path, nullptr, nullptr);
	// A negative length passes as not too long, so a missing file causes no warning here;
	// ReadWhole finds out when it reads.
	if (length <= R_MAX_PROGRAM_TEXT) {
		return false;
	}
	common->Warning("program file '%s' is %d bytes, more than the %d a program may have: not loaded", path, length,
	                R_MAX_PROGRAM_TEXT);
	return true;
}

kaStr RB_NormalizeGLSLPath(const char *path) {
	kaStr normalized = path != nullptr ? path : "";
	normalized.BackSlashesToSlashes();
	// The prefix test ignores case: "GLPROGS/a.vs" stays as it is, while "a.vs" becomes
	// "glprogs/a.vs". A null path yields just "glprogs/".
	if (normalized.Icmpn("glprogs/", 8) != 0) {
		normalized = kaStr("glprogs/") + normalized;
	}
	return normalized;
}

bool R_FindGLSLSourcePair(const char *programName, kaStr &vertexPath, kaStr &fragmentPath, kaStr &vertexText,
                          kaStr &fragmentText, int *vertexLength, int *fragmentLength, bool *found) {
	// Texts, lengths and found are reset up front, so a failed search leaves no old source behind.
	// The two paths are written only on success.
	vertexText = "";
	fragmentText = "";
	if (vertexLength != nullptr) {
		*vertexLength = 0;
	}
	if (fragmentLength != nullptr) {
		*fragmentLength = 0;
	}
	if (found != nullptr) {
		*found = false;
	}
	kaStr name = programName != nullptr ? programName : "";
	name.BackSlashesToSlashes();

	// Slashes are already converted, so a backslash spelling matches too, but case must agree.
	if (name.Cmp(builtinName) == 0) {
		vertexPath = builtinVertexPath;
		fragmentPath = builtinFragmentPath;
		vertexText = builtinVertexText;
		fragmentText = builtinFragmentText;
		if (vertexLength != nullptr) {
			*vertexLength = vertexText.Length();
		}
		if (fragmentLength != nullptr) {
			*fragmentLength = fragmentText.Length();
		}
		if (found != nullptr) {
			*found = true;
		}
		return true;
	}

	kaStr base = name;
	base.StripFileExtension();
	kaStr extension;
	const int dot = name.Last('.');
	if (dot >= 0) {
		extension = name.Mid(dot + 1, name.Length() - dot - 1);
		extension.ToLower();
	}

	// Eight slots suffice: the extension adds at most two pairs and the general list six.
	candidate_t candidates[8];
	int count = 0;
	// A pair already listed is not read twice.
	const auto add = [&](const kaStr &vertex, const kaStr &fragment) {
		for (int i = 0; i < count; i++) {
			if (candidates[i].vertex == vertex && candidates[i].fragment == fragment) {
				return;
			}
		}
		candidates[count].vertex = vertex;
		candidates[count].fragment = fragment;
		count++;
	};
	// An extension puts its own pairs first. "water.vp" tries water.vp with water.fp before any
	// other pair.
	if (extension == "glsl") {
		add(base + ".glslvp", base + ".glslfp");
		add(base + ".vs", base + ".fs");
	} else if (extension == "fs") {
		add(base + ".vs", name);
	} else if (extension == "vs") {
		add(name, base + ".fs");
	} else if (extension == "fp") {
		add(base + ".vp", name);
	} else if (extension == "vp") {
		add(name, base + ".fp");
	}
	// For a name without extension, base equals name and the last three calls add nothing: "water"
	// leaves three pairs. The order sets priority, .vs/.fs before .glslvp/.glslfp before .vp/.fp.
	add(name + ".vs", name + ".fs");
	add(name + ".glslvp", name + ".glslfp");
	add(name + ".vp", name + ".fp");
	add(base + ".vs", base + ".fs");
	add(base + ".glslvp", base + ".glslfp");
	add(base + ".vp", base + ".fp");

	for (int i = 0; i < count; i++) {
		const kaStr vertex = RB_NormalizeGLSLPath(candidates[i].vertex.c_str());
		const kaStr fragment = RB_NormalizeGLSLPath(candidates[i].fragment.c_str());
		kaStr vertexSource;
		kaStr fragmentSource;
		int vertexRead = 0;
		int fragmentRead = 0;
		const bool haveVertex = ReadWhole(vertex, vertexSource, vertexRead);
		// Read even when the vertex half failed, so found also reports a lone fragment file. A
		// false result with found true means half a pair exists.
		const bool haveFragment = ReadWhole(fragment, fragmentSource, fragmentRead);
		if ((haveVertex || haveFragment) && found != nullptr) {
			*found = true;
		}
		// Both halves must come from the same candidate; the first complete pair wins and halves
		// of different pairs are never combined.
		if (haveVertex && haveFragment) {
			vertexText = vertexSource;
			fragmentText = fragmentSource;
			if (vertexLength != nullptr) {
				*vertexLength = vertexRead;
			}
			if (fragmentLength != nullptr) {
				*fragmentLength = fragmentRead;
			}
			vertexPath = vertex;
			fragmentPath = fragment;
			return true;
		}
	}
	return false;
}
