// The specular-probe block of a material: a static cube image with its tint, intensity, blend
// fraction, priority and box-parallax switch, validated before the material keeps any of it.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "lib/text/Lexer.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"

namespace {

// The one image flag passed when a probe cube is loaded.
const uint32_t IMAGE_FLAG_NO_MIPS = 1;

// A material can exist without a base, so the name in messages falls back to an empty string
// instead of going through GetName().
const char *ProbeNameOf(const kaMaterial &material) {
	return material.base != nullptr ? material.GetName() : "";
}

// Decimal number text: digits with an optional fraction and exponent, and nothing else ("nan" and
// "inf" are words, not numbers).
bool IsNumericText(const char *text) {
	const char *p = text;
	if (*p == '+' || *p == '-') {
		p++;
	}
	// One flag covers both sides of the point, so "5." and ".5" both count as numbers, while ".",
	// "+" and an empty string do not.
	bool digits = false;
	while (*p >= '0' && *p <= '9') {
		p++;
		digits = true;
	}
	if (*p == '.') {
		p++;
		while (*p >= '0' && *p <= '9') {
			p++;
			digits = true;
		}
	}
	if (!digits) {
		return false;
	}
	// An exponent needs at least one digit of its own: "1e-3" passes, "1e" and "1e+" fail.
	if (*p == 'e' || *p == 'E') {
		p++;
		if (*p == '+' || *p == '-') {
			p++;
		}
		if (!(*p >= '0' && *p <= '9')) {
			return false;
		}
		while (*p >= '0' && *p <= '9') {
			p++;
		}
	}
	// Text left over after the number fails the whole token, so "1.5f" is rejected.
	return *p == '\0';
}

} // namespace

// Reads exactly count numbers from the rest of the current line. Values are stored as they are
// read, so a failure on the third number leaves the first two written; callers pass a local array
// or variable and copy it into the record only after success. Range checks are left to the caller.
bool R_ReadSpecularProbeNumbers(kaLexer &src, const char *keyword, const char *materialName, float *values,
                                int count) {
	kaToken token;
	for (int i = 0; i < count; i++) {
		if (!src.ReadTokenOnLine(&token) || !IsNumericText(token.c_str())) {
			src.Warning("velMorSpecularProbe %s expects %d numeric value%s in material '%s'", keyword, count,
			            count == 1 ? "" : "s", materialName);
			return false;
		}
		// Numeric text that the lexer did not type as a number, such as a quoted "2", counts as 0.
		// A quoted tint component is therefore accepted as 0, while a quoted intensity becomes 0
		// and fails the caller's lower bound.
		if (token.type == TOKEN_NUMBER) {
			// Overflow is judged on what the renderer will hold: the float.
			const float value = static_cast<float>(std::strtod(token.c_str(), nullptr));
			// For example, 1e39 is a finite double but becomes infinite as a 32-bit IEEE float, so
			// it is refused here.
			if (!std::isfinite(value)) {
				src.Warning("velMorSpecularProbe %s is not finite in material '%s'", keyword, materialName);
				return false;
			}
			values[i] = value;
		} else {
			values[i] = 0.0f;
		}
	}
	// Success means the line is used up: "intensity 2 3" fails on the 3, which would otherwise be
	// read as the next parameter name.
	if (src.ReadTokenOnLine(&token)) {
		src.Warning("velMorSpecularProbe %s has an unexpected value '%s' in material '%s'", keyword, token.c_str(),
		            materialName);
		return false;
	}
	return true;
}

// Parses from the opening brace on. Everything is gathered in a local record and copied to
// probeRecord only at the end, so a block that fails midway leaves no half-filled probe behind.
// Each failure also sets MTL_DEFAULTED, so a caller can see it in the flags as well as in the
// result.
bool kaMaterial::ParseSpecularProbeBlock(kaLexer &src) {
	const char *name = ProbeNameOf(*this);
	const auto fail = [this]() {
		materialFlags |= MTL_DEFAULTED;
		return false;
	};
	// A second block also discards the first one, so neither of the two wins. The check comes
	// before the brace is read, which leaves the second block's text unread in the lexer.
	if (probeRecord.present) {
		src.Warning("multiple velMorSpecularProbe blocks in material '%s'", name);
		probeRecord = specularProbeRecord_t{};
		return fail();
	}
	if (!src.ExpectTokenString("{")) {
		return fail();
	}
	// Parameters missing from the block keep the record's initial values. The self-test below pins
	// them: tint 1 1 1, intensity 1, blend fraction 0.25, priority 0 and no box parallax.
	specularProbeRecord_t record;
	bool haveCube = false, haveTint = false, haveIntensity = false, haveBlend = false, havePriority = false;
	bool terminated = false;
	kaToken token;
	while (src.ReadToken(&token)) {
		// The type test keeps a quoted "}" from closing the block; it falls through to the
		// unknown-parameter error.
		if (token.type == TOKEN_PUNCTUATION && token == "}") {
			terminated = true;
			break;
		}
		// Both spellings share haveCube, so a block with one cubeMap and one cameraCubeMap is a
		// duplicate too.
		if (token.Icmp("cubeMap") == 0 || token.Icmp("cameraCubeMap") == 0) {
			const kaStr keyword = token.c_str();
			if (haveCube) {
				src.Warning("velMorSpecularProbe in material '%s' has multiple cube maps", name);
				return fail();
			}
			kaToken image, extra;
			// The line must hold one plain name. In "add( normalCubeMap, normalCubeMap )" the word
			// "add" is taken as the image and the parenthesis after it is the extra token that
			// causes the rejection.
			if (!src.ReadTokenOnLine(&image) || image.type == TOKEN_NUMBER || image.type == TOKEN_PUNCTUATION ||
			    src.ReadTokenOnLine(&extra)) {
				src.Warning("velMorSpecularProbe %s expects one static image name in material '%s'", keyword.c_str(),
				            name);
				return fail();
			}
			// The name is judged before loading, so a refused one never reaches
			// R_LoadMaterialImage.
			if (R_IsUnsupportedPBRImageProgramToken(image) || R_IsMutableRenderImageName(image.c_str())) {
				src.Warning("mutable or dynamic probe image '%s' is not supported in material '%s'", image.c_str(),
				            name);
				return fail();
			}
			const cubeFiles_t kind = keyword.Icmp("cubeMap") == 0 ? CF_NATIVE : CF_CAMERA;
			kaImage *cube = R_LoadMaterialImage(image.c_str(), TF_LINEAR, TR_CLAMP, TD_HIGHQUALITY, kind, false,
			                                    IMAGE_FLAG_NO_MIPS, name);
			// A file image not loaded yet (no device) is judged when it loads. A generated one has a
			// fixed kind even before it runs: of those only the normal cube map is a cube.
			const bool generated2D = cube != nullptr && cube->generatorFunction != nullptr &&
			                         cube->texnum == kaImage::TEXTURE_NOT_LOADED &&
			                         cube != globalImages->normalCubeMapImage;
			// Three cases pass: a file image that is not loaded yet, the normal cube map before it
			// is generated, and a loaded image that is cubic and not defaulted. A flat generated
			// image is refused either way, by generated2D before it is loaded and by its texture
			// type afterwards.
			const bool accepted = cube != nullptr && !R_IsMutableRenderImage(cube) && !generated2D &&
			                      (cube->texnum == kaImage::TEXTURE_NOT_LOADED ||
			                       (!cube->defaulted && cube->opts.textureType == TT_CUBIC));
			if (!accepted) {
				src.Warning("probe cube image '%s' is unavailable or invalid in material '%s'", image.c_str(), name);
				return fail();
			}
			record.cubeImage = cube;
			record.cubeKind = kind;
			haveCube = true;
		} else if (token.Icmp("tint") == 0) {
			float tint[3];
			if (haveTint || !R_ReadSpecularProbeNumbers(src, "tint", name, tint, 3)) {
				src.Warning("velMorSpecularProbe tint is duplicated or invalid in material '%s'", name);
				return fail();
			}
			// Both ends are allowed, so a component of 0 or 64 passes. The record is written only
			// after all three components have passed.
			for (float value : tint) {
				if (value < 0.0f || value > 64.0f) {
					src.Warning("velMorSpecularProbe tint must be in [0,64] in material '%s'", name);
					return fail();
				}
			}
			std::memcpy(record.tint, tint, sizeof(tint));
			haveTint = true;
		} else if (token.Icmp("intensity") == 0) {
			float value = 0.0f;
			// Zero is excluded here, unlike for tint. haveIntensity is tested first, so a
			// duplicate is refused without reading its value.
			if (haveIntensity || !R_ReadSpecularProbeNumbers(src, "intensity", name, &value, 1) || !(value > 0.0f) ||
			    value > 64.0f) {
				src.Warning("velMorSpecularProbe intensity must be in (0,64] in material '%s'", name);
				return fail();
			}
			record.intensity = value;
			haveIntensity = true;
		} else if (token.Icmp("blendFraction") == 0) {
			float value = 0.0f;
			if (haveBlend || !R_ReadSpecularProbeNumbers(src, "blendFraction", name, &value, 1) ||
			    !(value > 0.0f) || value > 1.0f) {
				src.Warning("velMorSpecularProbe blendFraction must be in (0,1] in material '%s'", name);
				return fail();
			}
			record.blendFraction = value;
			haveBlend = true;
		} else if (token.Icmp("priority") == 0) {
			kaToken value, extra;
			// The integer test on the token turns away "1.5" before any conversion.
			if (havePriority || !src.ReadTokenOnLine(&value) || value.type != TOKEN_NUMBER ||
			    !(value.subtype & NUMBER_INTEGER) || src.ReadTokenOnLine(&extra)) {
				src.Warning("velMorSpecularProbe priority expects one integer in material '%s'", name);
				return fail();
			}
			// strtol sets errno on overflow but does not clear it on success, so an old error
			// would otherwise reject a good value.
			errno = 0;
			char *end = nullptr;
			const long priority = std::strtol(value.c_str(), &end, 10);
			// The end checks require the whole token to be decimal. For "0x10", base 10 stops at
			// the x with value 0, and the leftover text rejects it.
			if (errno != 0 || end == value.c_str() || *end != '\0' || priority < 0 || priority > 255) {
				src.Warning("velMorSpecularProbe priority must be in [0,255] in material '%s'", name);
				return fail();
			}
			record.priority = static_cast<int32_t>(priority);
			havePriority = true;
		} else if (token.Icmp("boxParallax") == 0) {
			// The record's own switch doubles as the duplicate flag, since it starts false and is
			// set only here. The word takes no value: in "boxParallax 1" the 1 is read as the next
			// parameter and fails as unknown.
			if (record.boxParallax) {
				src.Warning("velMorSpecularProbe boxParallax is duplicated in material '%s'", name);
				return fail();
			}
			record.boxParallax = true;
		} else {
			src.Warning("unknown velMorSpecularProbe parameter '%s' in material '%s'", token.c_str(), name);
			return fail();
		}
	}
	// The loop also ends when the text runs out, and only the flag tells that apart from a closing
	// brace.
	if (!terminated) {
		src.Warning("unterminated velMorSpecularProbe block in material '%s'", name);
		return fail();
	}
	if (!haveCube) {
		src.Warning("velMorSpecularProbe material '%s' has no cubeMap", name);
		return fail();
	}
	// The commit point: present becomes true only for a block that passed every check, cube image
	// included.
	record.present = true;
	probeRecord = record;
	return true;
}

/*
==============================================================
	Self-test
==============================================================
*/

namespace {

// Parses one text on a declaration of its own; the outcome and the probe it left.
struct probeParse_t {
	bool parsed = false;
	// Starts as defaulted, so a run that got no material at all reads as a failure.
	bool defaulted = true;
	specularProbeRecord_t probe;
	int stages = 0;
	kaStr firstStageImage;
};

// Wraps the body in a material declaration, parses it on a newly allocated decl and frees that
// decl again. The probe and the image name are copied into the result because the material is gone
// when this returns.
probeParse_t ParseProbeText(const char *body) {
	probeParse_t out;
	kaDecl *decl = declManager != nullptr ? declManager->AllocateDecl(DECL_MATERIAL) : nullptr;
	kaMaterial *material = dynamic_cast<kaMaterial *>(decl);
	if (material != nullptr) {
		const std::string text = std::string("material _probeSelfTest {\n") + body + "}\n";
		out.parsed = material->Parse(text.c_str(), static_cast<int>(text.size()), false);
		out.defaulted = material->IsDefaulted();
		out.probe = material->SpecularProbe();
		out.stages = material->GetNumStages();
		const shaderStage_t *stage = material->GetStage(0);
		out.firstStageImage = stage != nullptr && stage->texture.image != nullptr ? stage->texture.image->GetName() : "";
	}
	if (decl != nullptr) {
		// The base pointer is saved before it is cleared, so that it can still be deleted once the
		// decl itself is gone. This function owns both objects.
		kaDeclBase *record = decl->base;
		decl->base = nullptr;
		decl->FreeData();
		delete decl;
		delete record;
	}
	return out;
}

bool Close(float a, float b) {
	return std::fabs(a - b) <= 1e-4f;
}

} // namespace

// Runs three passes: a full block with every parameter, a block with only a cube, and a list of
// texts that must be refused. Without a declManager the first pass already fails, because nothing
// was parsed.
bool R_SpecularProbeMaterialParserSelfTest() {
	// A stage follows the probe block on purpose. One stage with the image _white shows that the
	// parser stopped right after the block's closing brace and went on normally.
	const probeParse_t valid = ParseProbeText(" velMorSpecularProbe {\n  cubeMap normalCubeMap\n  tint 0.75 1 1.25\n"
	                                          "  intensity 2\n  blendFraction 0.4\n  priority 17\n  boxParallax\n }\n"
	                                          " { blend add\n  map _white\n }\n");
	const specularProbeRecord_t &p = valid.probe;
	const bool validOk = valid.parsed && !valid.defaulted && p.present && globalImages != nullptr &&
	                     p.cubeImage == globalImages->normalCubeMapImage && p.cubeImage != nullptr &&
	                     p.cubeKind == CF_NATIVE && Close(p.tint[0], 0.75f) && Close(p.tint[1], 1.0f) &&
	                     Close(p.tint[2], 1.25f) && Close(p.intensity, 2.0f) && Close(p.blendFraction, 0.4f) &&
	                     p.priority == 17 && p.boxParallax && valid.stages == 1 && valid.firstStageImage == "_white";
	if (!validOk) {
		common->Printf("RendererSpecularProbe material parser self-test: valid contract failed\n");
		return false;
	}
	const probeParse_t defaults = ParseProbeText(" velMorSpecularProbe {\n  cubeMap normalCubeMap\n }\n");
	const specularProbeRecord_t &d = defaults.probe;
	// Exact comparison works here because 1, 0.25 and 0 have exact binary float values and are
	// never computed.
	if (!defaults.parsed || defaults.defaulted || !d.present || d.tint[0] != 1.0f || d.tint[1] != 1.0f ||
	    d.tint[2] != 1.0f || d.intensity != 1.0f || d.blendFraction != 0.25f || d.priority != 0 || d.boxParallax) {
		common->Printf("RendererSpecularProbe material parser self-test: default policy failed\n");
		return false;
	}
	// Each text breaks one rule, in this order: second block, repeated switch, switch with a
	// value, no cube, flat image, mutable image, image program, zero intensity, fractional
	// priority.
	static const char *const rejected[] = {
	    " velMorSpecularProbe {\n  cubeMap normalCubeMap\n }\n velMorSpecularProbe {\n  cubeMap normalCubeMap\n }\n",
	    " velMorSpecularProbe {\n  cubeMap normalCubeMap\n  boxParallax\n  boxParallax\n }\n",
	    " velMorSpecularProbe {\n  cubeMap normalCubeMap\n  boxParallax 1\n }\n",
	    " velMorSpecularProbe {\n  intensity 2\n }\n",
	    " velMorSpecularProbe {\n  cubeMap _white\n }\n",
	    " velMorSpecularProbe {\n  cubeMap _currentRender\n }\n",
	    " velMorSpecularProbe {\n  cubeMap add( normalCubeMap, normalCubeMap )\n }\n",
	    " velMorSpecularProbe {\n  cubeMap normalCubeMap\n  intensity 0\n }\n",
	    " velMorSpecularProbe {\n  cubeMap normalCubeMap\n  priority 1.5\n }\n",
	};
	for (const char *body : rejected) {
		const probeParse_t out = ParseProbeText(body);
		// A rejected text must make Parse return false, and a probe that is still present is
		// tolerated only on a defaulted material.
		if (out.parsed || (out.probe.present && !out.defaulted)) {
			return false;
		}
	}
	return true;
}
