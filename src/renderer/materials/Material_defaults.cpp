// The texts of materials no file declares: the retained user interface names its layers, masks,
// atlases, model scenes and blur passes by prefix; any other name maps the image of that name.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/strings/Str.h"
#include "renderer/materials/Material.h"

namespace {

// Bytes for the implicit text, its terminator included. The name is written into it twice, so a
// name of about half this size is already cut.
const int IMPLICIT_TEXT_SIZE = 2048;

// Only the prefix's own length is compared, so a name that equals the prefix also matches and
// leaves an empty rest. IsDigits and IsPath refuse that rest.
bool HasPrefix(const char *name, const char *prefix) {
	return kaStr::Icmpn(name, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

// Empty text is refused, so a bare "_retainedMask/" names nothing. There is no range check and the
// digits are never converted: "007" goes into the image name as "007".
bool IsDigits(const char *text) {
	if (*text == '\0') {
		return false;
	}
	for (; *text != '\0'; text++) {
		if (*text < '0' || *text > '9') {
			return false;
		}
	}
	return true;
}

// Letters, "-" to "9" (minus, period, slash, digits) and "_": nothing that could end the quoted
// name or start another token.
bool IsPath(const char *text) {
	// A prefix with nothing after it names no image.
	if (*text == '\0') {
		return false;
	}
	for (; *text != '\0'; text++) {
		const char c = *text;
		const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
		if (!letter && !(c >= '-' && c <= '9') && c != '_') {
			return false;
		}
	}
	return true;
}

// The whole text, however long the name: the buffer is sized by a first bounded pass.
std::string Format(const char *format, ...) KA_PRINTF_FORMAT(1, 2);
std::string Format(const char *format, ...) {
	va_list ap;
	va_start(ap, format);
	va_list copy;
	// The measuring pass uses up the list it reads, so it gets a copy and ap stays fresh for the
	// pass that writes.
	va_copy(copy, ap);
	const int needed = std::vsnprintf(nullptr, 0, format, copy);
	va_end(copy);
	std::string out;
	// A formatting error gives a negative count; that and an empty result both return an empty
	// string.
	if (needed > 0) {
		// One byte more than the text, because vsnprintf also writes a terminator. The second
		// resize drops it again.
		out.resize(static_cast<size_t>(needed) + 1);
		std::vsnprintf(&out[0], out.size(), format, ap);
		out.resize(static_cast<size_t>(needed));
	}
	va_end(ap);
	return out;
}

} // namespace

// Returns false, with text untouched, when a name has a reserved prefix but its rest is not the
// digits or path that the prefix needs. The prefixes all end in a slash and none begins another,
// so at most one prefix branch fits a name. Names that fit no branch reach the last one, which
// accepts them.
bool R_DefaultMaterialText(const char *name, std::string &text) {
	if (name == nullptr) {
		name = "";
	}
	static const char *const model = "_retainedModel/";
	static const char *const modelResolve = "_retainedModelResolve/";
	static const char *const linearMask = "_retainedLinearMask/";
	static const char *const mask = "_retainedMask/";
	static const char *const layer = "_retainedLayer/";
	static const char *const generated = "_retainedGenerated/";
	static const char *const multiplyAtlas = "_retainedMultiplyAtlas/";
	static const char *const atlas = "_retainedAtlas/";
	static const char *const add = "_retainedAdd/";
	static const char *const plain = "_retained/";
	// Steps over the prefix by length without comparing, so it may be used only once HasPrefix has
	// matched. The rest keeps the case it was written in.
	const auto suffix = [name](const char *prefix) { return name + std::strlen(prefix); };
	const auto same = [name](const char *whole) { return kaStr::Icmp(name, whole) == 0; };

	if (HasPrefix(name, model)) {
		if (!IsDigits(suffix(model))) {
			return false;
		}
		text = Format("material %s { sort gui twoSided { blend gl_one, gl_one_minus_src_alpha vertexColor nopicmip "
		              "linear clamp map _retainedModelImage%s } }",
		              name, suffix(model));
	} else if (HasPrefix(name, modelResolve)) {
		// One number picks both inputs: "_retainedModelResolve/3" reads _retainedModelColour3 and
		// _retainedModelDepth3.
		const char *digits = suffix(modelResolve);
		if (!IsDigits(digits)) {
			return false;
		}
		text = Format("material %s { sort gui twoSided { blend gl_one, gl_zero glslProgram _retained/modelResolve "
		              "shaderTexture Colour nearest clamp nopicmip _retainedModelColour%s shaderTexture Depth nearest "
		              "clamp nopicmip _retainedModelDepth%s } }",
		              name, digits, digits);
	} else if (HasPrefix(name, linearMask)) {
		const char *digits = suffix(linearMask);
		if (!IsDigits(digits)) {
			return false;
		}
		// Only the exact text "0" selects _white; "00" would read _retainedLayerImage00.
		const std::string source = std::strcmp(digits, "0") == 0 ? "_white" : Format("_retainedLayerImage%s", digits);
		text = Format("material %s { sort gui twoSided { blend gl_one, gl_one_minus_src_alpha vertexColor glslProgram "
		              "glsl/retained_linear_mask.glsl shaderParm maskConfig parm0, parm1, parm2, parm3 shaderTexture "
		              "Source nearest clamp nopicmip %s } }",
		              name, source.c_str());
	} else if (same("_retainedPauseScene")) {
		text = "material _retainedPauseScene { sort gui twoSided { blend gl_one, gl_zero vertexColor nopicmip nearest "
		       "clamp map _retainedPauseSceneImage } }";
	} else if (HasPrefix(name, mask)) {
		if (!IsDigits(suffix(mask))) {
			return false;
		}
		// The blend writes no colour of its own: it scales what is already drawn by the image's
		// alpha. Mask and layer share images, so "_retainedMask/2" and "_retainedLayer/2" both
		// read _retainedLayerImage2.
		text = Format("material %s { sort gui twoSided { blend gl_zero, gl_src_alpha vertexColor nopicmip nearest clamp "
		              "map _retainedLayerImage%s } }",
		              name, suffix(mask));
	} else if (HasPrefix(name, layer)) {
		if (!IsDigits(suffix(layer))) {
			return false;
		}
		text = Format("material %s { sort gui twoSided { blend gl_one, gl_one_minus_src_alpha vertexColor nopicmip "
		              "nearest clamp map _retainedLayerImage%s } }",
		              name, suffix(layer));
	} else if (HasPrefix(name, generated)) {
		if (!IsDigits(suffix(generated))) {
			return false;
		}
		text = Format("material %s { sort gui twoSided { blend gl_one, gl_one_minus_src_alpha vertexColor nopicmip "
		              "linear clamp map _retainedGeneratedImage%s } }",
		              name, suffix(generated));
	} else if (same("_retainedBlur/reducedResult")) {
		text = "material _retainedBlur/reducedResult { sort gui twoSided { blend gl_one, gl_zero vertexColor nopicmip "
		       "linear clamp map _retainedReducedBlurResult } }";
	} else if (same("_retainedBlur/backdrop") || same("_retainedBlur/scratch") || same("_retainedBlur/reducedScratch")) {
		// Index 14 is the first letter after "_retainedBlur/". The three names accepted here
		// differ in that letter (b, s, r), and both cases are tested because the match ignored
		// case.
		const char which = name[14];
		const char *source = which == 'b' || which == 'B'   ? "_retainedBackdrop"
		                     : which == 'r' || which == 'R' ? "_retainedReducedBlurScratch"
		                                                    : "_retainedBlurScratch";
		text = Format("material %s { sort gui twoSided { blend gl_one, gl_zero glslProgram glsl/retained_blur.glsl "
		              "shaderParm blur parm0, parm1, parm2, parm3 shaderTexture Source linear clamp nopicmip %s } }",
		              name, source);
	} else if (same("_retainedBlur/streak")) {
		text = Format("material %s { sort gui twoSided { blend gl_one, gl_zero glslProgram glsl/retained_streak.glsl "
		              "shaderParm streak parm0, parm1, parm2, parm3 shaderTexture Source linear clamp nopicmip "
		              "_retainedBlurScratch } }",
		              name);
	} else if (same("_retainedBlur/glitch") || same("_retainedBlur/glitchWindow")) {
		// "_retainedBlur/glitch" is 20 characters long, so index 20 holds its terminator, while
		// "glitchWindow" has its W there. A new name in this branch would have to keep that
		// difference.
		const char *source = name[20] != '\0' ? "_retainedBackdrop" : "_retainedBlurScratch";
		text = Format("material %s { sort gui twoSided { blend gl_one, gl_zero glslProgram glsl/retained_glitch.glsl "
		              "shaderParm fault parm0, parm1, parm2, parm3 shaderTexture Source linear clamp nopicmip %s } }",
		              name, source);
	} else if (same("_retainedSolid")) {
		text = "material _retainedSolid { sort gui twoSided { blend gl_one, gl_one_minus_src_alpha vertexColor map "
		       "_white } }";
	} else if (same("_retainedPremultiplied")) {
		// The retained UI host's untextured draws, whose colours come premultiplied.
		text = "material _retainedPremultiplied { { blend GL_ONE, GL_ONE_MINUS_SRC_ALPHA map _white vertexColor "
		       "colored clamp } }";
	} else if (same("_retainedMultiply")) {
		text = "material _retainedMultiply { sort gui twoSided { blend gl_dst_color, gl_zero vertexColor map _white } }";
	} else if (HasPrefix(name, multiplyAtlas) || HasPrefix(name, atlas)) {
		// Both kinds read the same _retainedAtlasImage; only the blend differs. With gl_dst_color,
		// gl_zero the image multiplies what is already drawn, otherwise it is laid over as
		// premultiplied colour.
		const bool multiply = HasPrefix(name, multiplyAtlas);
		const char *digits = suffix(multiply ? multiplyAtlas : atlas);
		if (!IsDigits(digits)) {
			return false;
		}
		text = Format("material %s { sort gui twoSided { blend %s vertexColor nopicmip nearest clamp map "
		              "_retainedAtlasImage%s } }",
		              name, multiply ? "gl_dst_color, gl_zero" : "gl_one, gl_one_minus_src_alpha", digits);
	} else if (HasPrefix(name, add) || HasPrefix(name, plain)) {
		const bool adds = HasPrefix(name, add);
		const char *path = suffix(adds ? add : plain);
		// The marker has to be removed before the path is checked and used, because its characters
		// are all valid in a path and would end up in the image name. "_retained/_repeat/gfx/a"
		// maps "gfx/a" without clamp.
		const bool repeat = HasPrefix(path, "_repeat/");
		if (repeat) {
			path += std::strlen("_repeat/");
		}
		// The path is also part of the name, which is written unquoted after "material", so this
		// check protects both places from characters that would split a token.
		if (!IsPath(path)) {
			return false;
		}
		text = Format("material %s { sort gui twoSided { blend %s vertexColor nopicmip linear %s map \"%s\" } }", name,
		              adds ? "add" : "blend", repeat ? "" : "clamp", path);
	} else {
		// Names under these two folders add nopicmip to the implicit stage.
		const bool gui = HasPrefix(name, "gfx/guis/") || HasPrefix(name, "fonts/");
		char buffer[IMPLICIT_TEXT_SIZE];
		// A name too long for the buffer gives a cut text, which then fails to parse and defaults.
		std::snprintf(buffer, sizeof(buffer),
		              "material %s // IMPLICITLY GENERATED\n{\n{\nblend blend\ncolored\nmap \"%s\"\nclamp\n%s}\n}\n",
		              name, name, gui ? "nopicmip\n" : "");
		text = buffer;
	}
	return true;
}

// On false the material's text is left as it was, either because there is no base or because
// R_DefaultMaterialText refused the name.
bool kaMaterial::SetDefaultText() {
	if (base == nullptr) {
		return false;
	}
	std::string text;
	if (!R_DefaultMaterialText(GetName(), text)) {
		return false;
	}
	SetText(text.c_str());
	return true;
}
