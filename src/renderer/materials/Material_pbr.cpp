// The physically based block of a material: its maps and scalars, the packing of separate
// material-data maps and of the height map into one image, and the classic stages that keep such a
// material drawable on the classic interaction path.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/session/Session.h"
#include "lib/text/Lexer.h"
#include "renderer/codecs/ImageProgramText.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialParseData.h"
#include "renderer/materials/QualityInputs.h"
#include "renderer/system/CVarScope.h"
#include "renderer/materials/SelfTestMaterial.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// No fatal errors, no string concatenation or escapes, path names: the texts here are composed.
const int PROGRAM_LEXER_FLAGS = 156;
// The longest name the image registry takes.
const size_t MAX_PACKED_NAME = 255;

// The parse data is reached through an untyped pointer and dereferenced without a test, so callers
// must run while the material still holds its parse data.
materialParseData_t &PbrData(void *parseData) {
	return *static_cast<materialParseData_t *>(parseData);
}

// A material without a base yields an empty string, never null, so the result can go straight to a
// %s in the warnings below.
const char *PbrNameOf(const kaMaterial &material) {
	return material.base != nullptr ? material.GetName() : "";
}

// Matching the token type as well as the text means that a quoted "}" does not count as the brace
// closing the block.
bool PbrIsPunct(const kaToken &token, const char *text) {
	return token.type == TOKEN_PUNCTUATION && token == text;
}

// Entries are compared with whole tokens, ignoring case. An image path is read as one token, so
// textures/red passes although "red" alone is refused. Stage keywords such as "blend" or "map" are
// listed too, so a semantic followed by one of them is rejected instead of loading an image of
// that name.
const char *const unsupportedTokens[] = {
    "videoMap",      "soundMap",        "mirrorRenderMap",    "remoteRenderMap",   "reflectionRenderMap",
    "refractionRenderMap", "xrayRenderMap", "cameraCubeMap",  "cubeMap",           "program",
    "vertexProgram", "fragmentProgram", "fp20Program",        "glslProgram",       "vertexParm",
    "fragmentParm",  "fragmentMap",     "shaderParm",         "shaderTexture",     "customLighting",
    "blend",         "map",             "screen",             "screen2",           "glassWarp",
    "texGen",        "if",              "alphaTest",          "alphaFunc",         "scroll",
    "translate",     "centerScale",     "shear",              "rotate",            "vertexColor",
    "inverseVertexColor", "color",      "colored",            "red",               "green",
    "blue",          "alpha",           "rgb",                "rgba",              "maskRed",
    "maskGreen",     "maskBlue",        "maskAlpha",          "maskColor",         "maskDepth",
    "privatePolygonOffset", "polygonOffset", "ignoreAlphaTest",
};

// Downsizing and the quality hints are left out on purpose of the comparison: two maps that differ
// just in nopicmip count as equal here, and the packed image then silently takes the setting of
// whichever record supplies the sampling.
bool SameSampling(const pbrMaterialTexture_t &a, const pbrMaterialTexture_t &b) {
	return a.filter == b.filter && a.repeat == b.repeat && a.noMips == b.noMips;
}

// Null when the image manager does not exist yet, so callers cannot assume that falling back to
// this image gives a usable pointer.
kaImage *DefaultImage() {
	return globalImages != nullptr ? globalImages->defaultImage : nullptr;
}

// A record for an intrinsic image the generated stages draw.
pbrMaterialTexture_t IntrinsicRecord(kaImage *image, textureRepeat_t defaultRepeat) {
	pbrMaterialTexture_t record;
	record.image = image;
	// A null image gives a record marked absent. addStage tests the image pointer rather than this
	// flag and defaults the material in that case.
	record.present = image != nullptr;
	record.repeat = defaultRepeat;
	return record;
}

// The registry hands out its own image for an internal name, whatever parameters are asked.
kaImage *IntrinsicImage(const char *name) {
	return R_LoadMaterialImage(name, TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D, true, 0);
}

} // namespace

// Two separate tests: names of images that change while rendering come first, then the keyword
// list. ParsePBRImage calls this for the first token of a program and again for each token inside
// it.
bool R_IsUnsupportedPBRImageProgramToken(const kaToken &token) {
	if (R_IsMutableRenderImageName(token.c_str())) {
		return true;
	}
	for (const char *name : unsupportedTokens) {
		if (token.Icmp(name) == 0) {
			return true;
		}
	}
	return false;
}

// Reads sampling options in any order, then one image program. Work goes into a local record that
// is copied to map at the very end, so a failed parse leaves map as it was. Each failure warns,
// sets MTL_DEFAULTED and returns false, which lets the caller return without reporting again.
bool kaMaterial::ParsePBRImage(kaLexer &src, pbrMaterialTexture_t &map, textureUsage_t usage,
                               textureRepeat_t defaultRepeat) {
	const char *name = PbrNameOf(*this);
	const materialParseData_t &data = PbrData(parseData);
	const materialQualityInputs_t quality{data.ignoreHighQuality != 0, data.makingBuild != 0};
	// The present flag doubles as the duplicate check: a second albedoMap in the same block fails
	// here before any of its tokens are read.
	if (map.present) {
		src.Warning("duplicate PBR image semantic in material '%s'", name);
		materialFlags |= MTL_DEFAULTED;
		return false;
	}
	pbrMaterialTexture_t record;
	// Starts from the material's own repeat mode. A clamp keyword replaces it, and when several
	// are given the last one wins.
	record.repeat = defaultRepeat;
	uint32_t imageFlags = 0;
	kaToken token;
	while (true) {
		// Options and the start of the program must share the keyword's line. "albedoMap nearest"
		// with nothing after it therefore fails here instead of taking the next line's keyword as
		// an image name.
		if (!src.ReadTokenOnLine(&token)) {
			src.Warning("PBR image semantic expects an image program in material '%s'", name);
			materialFlags |= MTL_DEFAULTED;
			return false;
		}
		if (token.Icmp("nearest") == 0) {
			record.filter = TF_NEAREST;
		} else if (token.Icmp("linear") == 0) {
			record.filter = TF_LINEAR;
		} else if (token.Icmp("clamp") == 0) {
			record.repeat = TR_CLAMP;
		} else if (token.Icmp("noclamp") == 0) {
			record.repeat = TR_REPEAT;
		} else if (token.Icmp("zeroclamp") == 0) {
			record.repeat = TR_CLAMP_TO_ZERO;
		} else if (token.Icmp("alphazeroclamp") == 0) {
			record.repeat = TR_CLAMP_TO_ZERO_ALPHA;
		} else if (token.Icmp("mirroredrepeat") == 0) {
			record.repeat = TR_MIRRORED_REPEAT;
		} else if (token.Icmp("nopicmip") == 0) {
			record.allowDownsize = false;
		} else if (token.Icmp("nomips") == 0) {
			// The choice is kept in the record besides the resolved flags, because later loads of
			// the same map or of a packed image work their flags out again from noMips.
			record.noMips = true;
			imageFlags = R_ResolveMaterialNoMipFlags(quality, imageFlags);
		} else if (token.Icmp("forceHighQuality") == 0) {
			// Forcing implies the hint, so code that reads just highQualityHint sees both cases.
			// The reverse does not hold: "uncompressed" and "highquality" set the hint alone.
			record.highQualityHint = true;
			record.forceHighQuality = true;
		} else if (token.Icmp("uncompressed") == 0 || token.Icmp("highquality") == 0) {
			record.highQualityHint = true;
		} else {
			break;
		}
	}
	// Checked before the image program parser sees the token, so "albedoMap glslProgram" is
	// reported as a dynamic image and not looked up as a file.
	if (R_IsUnsupportedPBRImageProgramToken(token)) {
		src.Warning("dynamic or cube image token '%s' is not supported in the PBR block for '%s'", token.c_str(), name);
		materialFlags |= MTL_DEFAULTED;
		return false;
	}
	// The token that ended the option loop is the first token of the program, so it has to go back
	// for the program parser to read the whole text.
	src.UnreadToken(&token);
	const char *parsed = R_ParsePastImageProgram(src);
	// A null result is turned into an empty string, so the length test below covers both outcomes.
	const kaStr program = parsed != nullptr ? parsed : "";
	if (program.Length() == 0) {
		src.Warning("PBR image semantic has an empty image program in material '%s'", name);
		materialFlags |= MTL_DEFAULTED;
		return false;
	}
	{
		// Nested calls may hide a dynamic image inside an otherwise static program.
		kaLexer check;
		// The collected text is split into tokens a second time. For "add( _white, glslProgram )"
		// the first token, add, passed the test above, and this loop is what finds glslProgram.
		check.LoadMemory(program.c_str(), program.Length(), "pbrImageProgram");
		check.SetFlags(PROGRAM_LEXER_FLAGS);
		kaToken inner;
		while (check.ReadToken(&inner)) {
			if (R_IsUnsupportedPBRImageProgramToken(inner)) {
				src.Warning("dynamic or cube image token '%s' is not supported in the PBR block for '%s'",
				            inner.c_str(), name);
				materialFlags |= MTL_DEFAULTED;
				return false;
			}
		}
	}
	kaImage *image = R_LoadMaterialImage(program.c_str(), record.filter, record.repeat, usage, CF_2D,
	                                     record.allowDownsize, imageFlags, name);
	// A failed load is not a parse error: the semantic still counts as present and carries the
	// default image, or null when there is none.
	if (image == nullptr) {
		image = DefaultImage();
	}
	// The token tests judge names. This one judges the image that was actually returned, so a
	// mutable image reached under another name is refused as well.
	if (image != nullptr && R_IsMutableRenderImage(image)) {
		src.Warning("mutable render image '%s' is not supported in the PBR block for '%s'", program.c_str(), name);
		materialFlags |= MTL_DEFAULTED;
		return false;
	}
	record.image = image;
	record.present = true;
	map = record;
	return true;
}

// Expects the opening brace as the next token. Keywords are gathered in any order, and rules that
// involve several of them wait until the closing brace. The normal map may then be reloaded,
// separate material maps are packed into pbr.orm, and the height map is packed on top of that
// result. Failures set MTL_DEFAULTED and return false; a failed pack merely warns.
bool kaMaterial::ParsePBRBlock(kaLexer &src, textureRepeat_t defaultRepeat) {
	const char *name = PbrNameOf(*this);
	const materialParseData_t &data = PbrData(parseData);
	const materialQualityInputs_t quality{data.ignoreHighQuality != 0, data.makingBuild != 0};
	const auto fail = [this]() {
		materialFlags |= MTL_DEFAULTED;
		return false;
	};
	if (pbr.hasPBR) {
		src.Warning("multiple PBR blocks in material '%s'", name);
		return fail();
	}
	if (!src.ExpectTokenString("{")) {
		return fail();
	}
	// Set before the contents are read, so a block that fails halfway still counts as the
	// material's one PBR block and a second is refused.
	pbr.hasPBR = true;
	// Gives these scalars a valid register even when the block never names them. heightScale and
	// heightReference are left out: a negative index there means unset, and the height step below
	// depends on telling the two apart.
	pbr.metallic = GetExpressionConstant(0.0f);
	pbr.roughness = GetExpressionConstant(0.5f);
	pbr.ao = GetExpressionConstant(1.0f);
	pbr.normalScale = GetExpressionConstant(1.0f);
	for (int &reg : pbr.emissiveColor) {
		reg = GetExpressionConstant(0.0f);
	}

	// Pairs a keyword with a pointer to the pbrMaterial_t member it fills and the usage it is
	// loaded with. Colour maps use the sRGB usage, material data the linear one, and the legacy
	// bump, diffuse and specular maps their classic usages. heightMap has its own branch further
	// down.
	struct mapEntry_t {
		const char *keyword;
		pbrMaterialTexture_t pbrMaterial_t::*map;
		textureUsage_t usage;
	};
	static const mapEntry_t maps[] = {
	    {"albedoMap", &pbrMaterial_t::albedo, TD_SRGB},
	    {"normalMap", &pbrMaterial_t::normal, TD_BUMP},
	    {"ormMap", &pbrMaterial_t::orm, TD_HIGHQUALITY_LINEAR},
	    {"metallicMap", &pbrMaterial_t::metallicMap, TD_HIGHQUALITY_LINEAR},
	    {"roughnessMap", &pbrMaterial_t::roughnessMap, TD_HIGHQUALITY_LINEAR},
	    {"aoMap", &pbrMaterial_t::aoMap, TD_HIGHQUALITY_LINEAR},
	    {"emissiveMap", &pbrMaterial_t::emissive, TD_SRGB},
	    {"legacyBumpMap", &pbrMaterial_t::legacyBump, TD_BUMP},
	    {"legacyDiffuseMap", &pbrMaterial_t::legacyDiffuse, TD_DIFFUSE},
	    {"legacySpecularMap", &pbrMaterial_t::legacySpecular, TD_SPECULAR},
	    {"legacyEmissiveMap", &pbrMaterial_t::legacyEmissive, TD_SRGB},
	};
	struct scalarEntry_t {
		const char *keyword;
		int32_t pbrMaterial_t::*reg;
	};
	static const scalarEntry_t scalars[] = {
	    {"metallic", &pbrMaterial_t::metallic},         {"roughness", &pbrMaterial_t::roughness},
	    {"ao", &pbrMaterial_t::ao},                     {"normalScale", &pbrMaterial_t::normalScale},
	    {"heightScale", &pbrMaterial_t::heightScale},   {"heightReference", &pbrMaterial_t::heightReference},
	};

	// Tells a block ended by its brace from one where the source ran out, since both leave the
	// loop.
	bool terminated = false;
	kaToken token;
	while (src.ReadToken(&token)) {
		if (PbrIsPunct(token, "}")) {
			terminated = true;
			break;
		}
		bool handled = false;
		for (const mapEntry_t &entry : maps) {
			if (token.Icmp(entry.keyword) == 0) {
				// ParsePBRImage has already warned and defaulted the material, so a plain return
				// is enough.
				if (!ParsePBRImage(src, pbr.*entry.map, entry.usage, defaultRepeat)) {
					return false;
				}
				handled = true;
				break;
			}
		}
		if (handled) {
			continue;
		}
		for (const scalarEntry_t &entry : scalars) {
			if (token.Icmp(entry.keyword) == 0) {
				// ParseExpression returns a register index and no status. Failure is therefore
				// read from MTL_DEFAULTED just below; the flag belongs to the whole material, so
				// an earlier failure also ends the block there.
				pbr.*entry.reg = ParseExpression(src);
				handled = true;
				break;
			}
		}
		if (handled) {
			if (materialFlags & MTL_DEFAULTED) {
				return false;
			}
			continue;
		}
		if (token.Icmp("workflow") == 0) {
			kaToken value;
			if (!src.ReadTokenOnLine(&value)) {
				src.Warning("PBR workflow expects a value in material '%s'", name);
				return fail();
			}
			// Workflow 0 is kept to mean "not given", which the check after the loop rejects; the
			// two accepted names map to 1 and 2.
			if (value.Icmp("metallicRoughness") == 0) {
				pbr.workflow = 1;
			} else if (value.Icmp("specularGlossiness") == 0) {
				pbr.workflow = 2;
			} else {
				src.Warning("unknown PBR workflow '%s' in material '%s'", value.c_str(), name);
				return fail();
			}
		} else if (token.Icmp("normalFormat") == 0) {
			kaToken value;
			if (!src.ReadTokenOnLine(&value)) {
				src.Warning("PBR normalFormat expects a value in material '%s'", name);
				return fail();
			}
			// Negative means not given. Format 0 keeps the bump usage and can feed a classic
			// bumpmap stage; formats 1 and 2 are reloaded as linear data after the loop.
			if (value.Icmp("tharn4AGB") == 0) {
				pbr.normalFormat = 0;
			} else if (value.Icmp("tangentRG") == 0) {
				pbr.normalFormat = 1;
			} else if (value.Icmp("tangentXYZ") == 0) {
				pbr.normalFormat = 2;
			} else {
				src.Warning("unknown PBR normalFormat '%s' in material '%s'", value.c_str(), name);
				return fail();
			}
		} else if (token.Icmp("heightMap") == 0) {
			if (pbr.height.present) {
				src.Warning("PBR heightMap is duplicated in material '%s'", name);
				return fail();
			}
			if (!ParsePBRImage(src, pbr.height, TD_HIGHQUALITY_LINEAR, defaultRepeat)) {
				return false;
			}
		} else if (token.Icmp("emissiveColor") == 0) {
			for (int i = 0; i < 3; i++) {
				pbr.emissiveColor[i] = ParseExpression(src);
				if (materialFlags & MTL_DEFAULTED) {
					return false;
				}
				kaToken comma;
				// Commas between the components are optional. With "0.1 0.2 0.3" the token after
				// the first value is 0.2, which is pushed back for the next expression. Nothing is
				// read after the third value, so the closing brace stays for the main loop.
				if (i < 2 && src.ReadToken(&comma) && !PbrIsPunct(comma, ",")) {
					src.UnreadToken(&comma);
				}
			}
		} else if (token.Icmp("autoLegacyFallback") == 0) {
			kaToken value;
			// The text itself is compared, not a number, so 0.5 is refused and so is any other
			// spelling of zero or one.
			if (!src.ReadTokenOnLine(&value) || (value != "0" && value != "1")) {
				src.Warning("PBR autoLegacyFallback expects 0 or 1 in material '%s'", name);
				return fail();
			}
			pbr.autoLegacyFallback = value == "1";
		} else {
			src.Warning("unknown PBR parameter '%s' in material '%s'", token.c_str(), name);
			return fail();
		}
	}
	if (!terminated) {
		src.Warning("unterminated PBR block in material '%s'", name);
		return fail();
	}
	if (pbr.workflow == 0) {
		src.Warning("PBR material '%s' has no workflow", name);
		return fail();
	}
	if (!pbr.albedo.present) {
		src.Warning("PBR material '%s' has no albedoMap", name);
		return fail();
	}
	// Tested after the loop because normalFormat may stand before or after normalMap. A
	// normalFormat without a normalMap is accepted.
	if (pbr.normal.present && pbr.normalFormat < 0) {
		src.Warning("PBR normalMap in '%s' requires normalFormat", name);
		return fail();
	}
	// The first load used the bump usage because the format might not have been known yet. Format
	// 0 keeps that image, and a null image has no name to load again.
	if (pbr.normal.present && pbr.normalFormat != 0 && pbr.normal.image != nullptr) {
		// Tangent-space layouts are sampled linearly: the same name again under the linear usage.
		const kaStr imageName = pbr.normal.image->GetName();
		const uint32_t flags = pbr.normal.noMips ? R_ResolveMaterialNoMipFlags(quality, 0) : 0;
		kaImage *image = R_LoadMaterialImage(imageName.c_str(), pbr.normal.filter, pbr.normal.repeat,
		                                     TD_HIGHQUALITY_LINEAR, CF_2D, pbr.normal.allowDownsize, flags, name);
		pbr.normal.image = image != nullptr ? image : DefaultImage();
	}
	const bool separate = pbr.metallicMap.present || pbr.roughnessMap.present || pbr.aoMap.present;
	if (pbr.orm.present && separate) {
		src.Warning("PBR material '%s' cannot combine ormMap with separate metallic/roughness/AO maps", name);
		return fail();
	}

	const auto noMipFlags = [&quality](const pbrMaterialTexture_t &sampling) {
		return sampling.noMips ? R_ResolveMaterialNoMipFlags(quality, 0) : 0u;
	};
	// The default image stands for a failed load here. Without this test a pack whose sources are
	// missing would replace the material's own maps with the placeholder.
	const auto loaded = [](kaImage *image) { return image != nullptr && image != DefaultImage(); };

	if (!pbr.orm.present && separate) {
		// The order is the argument order of packORM: AO, roughness, metallic. A missing part
		// becomes _white, so a lone roughnessMap named a/r gives "packORM( _white, a/r, _white )".
		const pbrMaterialTexture_t *parts[3] = {&pbr.aoMap, &pbr.roughnessMap, &pbr.metallicMap};
		std::string text = "packORM( ";
		const pbrMaterialTexture_t *first = nullptr;
		bool differs = false;
		for (int i = 0; i < 3; i++) {
			const pbrMaterialTexture_t &part = *parts[i];
			if (i > 0) {
				text += ", ";
			}
			text += part.present && part.image != nullptr ? part.image->GetName() : "_white";
			if (!part.present) {
				continue;
			}
			// The first present part in AO, roughness, metallic order supplies the sampling,
			// whatever order the material text used. The condition above guarantees at least one
			// present part, so first is not null after the loop.
			if (first == nullptr) {
				first = &part;
			} else if (!SameSampling(*first, part)) {
				differs = true;
			}
		}
		text += " )";
		if (differs) {
			src.Warning("PBR material '%s' packs separate material-data maps with differing sampling; the first "
			            "map's sampling serves all three",
			            name);
		}
		// Holds the failure that would be reported if work stopped at this point. It moves on once
		// a load is tried and becomes null on success. A text of 255 characters is still tried;
		// 256 is not.
		const char *reason = "image names too long";
		if (text.size() <= MAX_PACKED_NAME) {
			kaImage *packed = R_LoadMaterialImage(text.c_str(), first->filter, first->repeat, TD_HIGHQUALITY_LINEAR,
			                                      CF_2D, first->allowDownsize, noMipFlags(*first), name);
			reason = "image load failed";
			if (loaded(packed)) {
				// Clearing the three records on success is a signal as well as a tidy-up: the
				// height step below takes any that are still present as proof that packing failed.
				// On failure they keep their images and pbr.orm stays absent.
				pbr.orm = *first;
				pbr.orm.image = packed;
				pbr.orm.present = true;
				pbr.aoMap = pbrMaterialTexture_t{};
				pbr.roughnessMap = pbrMaterialTexture_t{};
				pbr.metallicMap = pbrMaterialTexture_t{};
				pbr.ormPacked = true;
				reason = nullptr;
			}
		}
		if (reason != nullptr) {
			src.Warning("PBR material '%s' could not pack its separate material-data maps into one ORM image (%s); "
			            "Vulkan ambient lights use its scalar roughness",
			            name, reason);
		}
	}

	if (!pbr.height.present) {
		// Setting a height scalar without a map is harmless to the rest of the block, so it warns
		// and parsing still succeeds.
		if (pbr.heightScale >= 0 || pbr.heightReference >= 0) {
			src.Warning("PBR material '%s' sets heightScale or heightReference without a heightMap", name);
		}
	} else {
		// Defaults are filled in here and not at the top, so that the test above can see whether
		// the author wrote the values.
		if (pbr.heightScale < 0) {
			pbr.heightScale = GetExpressionConstant(0.04f);
		}
		if (pbr.heightReference < 0) {
			pbr.heightReference = GetExpressionConstant(1.0f);
		}
		// True for an authored ormMap and equally for one packed a moment ago, so this step must
		// follow the ORM packing. With a/orm and a/h the text is "packORMH( a/orm, a/h )"; without
		// an ORM image its place is taken by _white.
		const bool ormImage = pbr.orm.present && pbr.orm.image != nullptr;
		std::string text = "packORMH( ";
		text += ormImage ? pbr.orm.image->GetName() : "_white";
		text += ", ";
		text += pbr.height.image != nullptr ? pbr.height.image->GetName() : "_white";
		text += " )";
		// Packing height with _white now would put an ORM image in place while the separate maps
		// still hold the real data, so the height map is given up instead.
		if (pbr.metallicMap.present || pbr.roughnessMap.present || pbr.aoMap.present) {
			src.Warning("PBR material '%s' has a heightMap but its separate material-data maps could not be packed; "
			            "it draws without parallax",
			            name);
		} else if (text.size() > MAX_PACKED_NAME) {
			src.Warning("PBR material '%s' has a heightMap but the packed image name is too long; it draws without "
			            "parallax",
			            name);
		} else {
			// An existing ORM image decides the sampling. If there is none, the height map's own
			// settings are used and pbr.orm comes into being from them.
			const pbrMaterialTexture_t sampling = ormImage ? pbr.orm : pbr.height;
			if (ormImage && !SameSampling(pbr.orm, pbr.height)) {
				src.Warning("PBR material '%s' packs its heightMap with differing sampling; the ORM map's sampling "
				            "serves both",
				            name);
			}
			kaImage *packed = R_LoadMaterialImage(text.c_str(), sampling.filter, sampling.repeat, TD_HIGHQUALITY_LINEAR,
			                                      CF_2D, sampling.allowDownsize, noMipFlags(sampling), name);
			if (loaded(packed)) {
				// On this path pbr.orm holds the combined image. pbr.height stays present either
				// way, so heightPacked is what tells whether the height data was combined, and
				// heightPackedWithWhite that no real ORM data lies beside it. A failed load leaves
				// pbr.orm untouched.
				pbr.orm = sampling;
				pbr.orm.image = packed;
				pbr.orm.present = true;
				pbr.heightPacked = true;
				pbr.heightPackedWithWhite = !ormImage;
			} else {
				src.Warning("PBR material '%s' could not pack its heightMap into the ORM image; it draws without "
				            "parallax",
				            name);
			}
		}
	}
	pbr.hasLegacyMaps = pbr.legacyBump.present || pbr.legacyDiffuse.present || pbr.legacySpecular.present ||
	                    pbr.legacyEmissive.present;
	return true;
}

// Must run after the PBR block and the authored stages have been parsed, because it fills in just
// the stage kinds they lack. Author-supplied legacy maps are used first; approximations made from
// the PBR maps come second. There is no return value: a failure shows as MTL_DEFAULTED and stops
// further stages.
void kaMaterial::AddPBRLegacyFallbackStages(textureRepeat_t defaultRepeat) {
	if (!pbr.hasPBR) {
		return;
	}
	const shaderStage_t *parsed = PbrData(parseData).parseStages;
	// Scanned once, before anything is added. Later code updates these flags by hand, so a new
	// kind of generated stage must set its own flag if later steps depend on it.
	bool hasAmbient = false, hasBump = false, hasDiffuse = false, hasSpecular = false;
	for (int i = 0; i < stageCount; i++) {
		hasAmbient = hasAmbient || parsed[i].lighting == STAGE_AMBIENT;
		hasBump = hasBump || parsed[i].lighting == STAGE_BUMP;
		hasDiffuse = hasDiffuse || parsed[i].lighting == STAGE_DIFFUSE;
		hasSpecular = hasSpecular || parsed[i].lighting == STAGE_SPECULAR;
	}
	// Recorded before stages are generated, so it reflects what the author wrote and stays false
	// when bump or diffuse is supplied below.
	pbr.authoredClassicInteraction = hasBump && hasDiffuse;

	// Writes the record out as stage text and hands it to the ordinary stage parser, so generated
	// stages follow the same rules as written ones. The text has a closing brace but no opening
	// one. A forced, nearest-filtered diffuse map gives "blend diffusemap", "nearest",
	// "forceHighQuality", then the map line and the brace.
	const auto addStage = [this, defaultRepeat](const pbrMaterialTexture_t &map, const char *blend) {
		// A missing image and a full stage array are both treated as errors of the material, not
		// as a stage to skip quietly.
		if (map.image == nullptr || stageCount >= MAX_SHADER_STAGES) {
			materialFlags |= MTL_DEFAULTED;
			return false;
		}
		std::string text = std::string("blend ") + blend + "\n";
		if (map.filter == TF_LINEAR) {
			text += "linear\n";
		} else if (map.filter == TF_NEAREST) {
			text += "nearest\n";
		}
		// The stage parser is given the same defaultRepeat, so a keyword is needed just where the
		// map departs from it.
		if (map.repeat != defaultRepeat) {
			switch (map.repeat) {
			case TR_REPEAT:
				text += "noclamp\n";
				break;
			case TR_MIRRORED_REPEAT:
				text += "mirroredrepeat\n";
				break;
			case TR_CLAMP:
				text += "clamp\n";
				break;
			case TR_CLAMP_TO_ZERO:
				text += "zeroclamp\n";
				break;
			case TR_CLAMP_TO_ZERO_ALPHA:
				text += "alphazeroclamp\n";
				break;
			}
		}
		if (!map.allowDownsize) {
			text += "nopicmip\n";
		}
		if (map.noMips) {
			text += "nomips\n";
		}
		// One keyword suffices, since forcing already implies the hint.
		if (map.forceHighQuality) {
			text += "forceHighQuality\n";
		} else if (map.highQualityHint) {
			text += "highquality\n";
		}
		// The map is named by its loaded image, so the stage parser resolves that name again with
		// the options written above.
		text += std::string("map ") + map.image->GetName() + "\n}\n";
		ParseStageText("pbrLegacyFallback", text.c_str(), defaultRepeat);
		return (materialFlags & MTL_DEFAULTED) == 0;
	};

	// These maps were chosen by the author, so such stages set generatedFallback but not
	// approximateFallback and cause no warning at the end. An authored stage of the same kind
	// takes precedence over the legacy map.
	if (!hasBump && pbr.legacyBump.present) {
		if (!addStage(pbr.legacyBump, "bumpmap")) {
			return;
		}
		hasBump = true;
		pbr.generatedFallback = true;
	}
	if (!hasDiffuse && pbr.legacyDiffuse.present) {
		if (!addStage(pbr.legacyDiffuse, "diffusemap")) {
			return;
		}
		hasDiffuse = true;
		pbr.generatedFallback = true;
	}
	if (!hasSpecular && pbr.legacySpecular.present) {
		if (!addStage(pbr.legacySpecular, "specularmap")) {
			return;
		}
		hasSpecular = true;
		pbr.generatedFallback = true;
	}
	// The emissive map becomes an additive stage, which belongs to the ambient kind. Any authored
	// ambient stage therefore suppresses it.
	if (!hasAmbient && pbr.legacyEmissive.present) {
		if (!addStage(pbr.legacyEmissive, "add")) {
			return;
		}
		hasAmbient = true;
		pbr.generatedFallback = true;
	}

	// Approximation starts only if bump or diffuse is still lacking and both the material and the
	// cvar allow it. A material with both but no specular stage gets nothing from this part.
	if ((!hasBump || !hasDiffuse) && pbr.autoLegacyFallback && r_pbrGeneratedLegacyFallback.GetInteger() != 0) {
		const auto generate = [&](const pbrMaterialTexture_t &map, const char *blend) {
			if (!addStage(map, blend)) {
				return false;
			}
			pbr.generatedFallback = true;
			pbr.approximateFallback = true;
			return true;
		};
		if (!hasBump) {
			// Only format 0 can be drawn by a classic bumpmap stage as it is. The other layouts
			// are replaced by _flat, so a tangentRG normal map loses its relief on this path.
			const bool ownNormal = pbr.normal.present && pbr.normalFormat == 0;
			if (!generate(ownNormal ? pbr.normal : IntrinsicRecord(IntrinsicImage("_flat"), defaultRepeat),
			              "bumpmap")) {
				return;
			}
		}
		if (!hasDiffuse) {
			if (!generate(pbr.albedo.present ? pbr.albedo : IntrinsicRecord(IntrinsicImage("_white"), defaultRepeat),
			              "diffusemap")) {
				return;
			}
		}
		if (!hasSpecular) {
			// A black map keeps the specular term empty instead of inventing highlights from
			// metallic and roughness.
			if (!generate(IntrinsicRecord(IntrinsicImage("_black"), defaultRepeat), "specularmap")) {
				return;
			}
		}
		if (!hasAmbient && pbr.emissive.present) {
			if (!generate(pbr.emissive, "add")) {
				return;
			}
		}
	}
	// Comes once per material, however many stages were approximated; the early returns above skip
	// it because the material is defaulted by then.
	if (pbr.approximateFallback) {
		common->Warning("PBR material '%s' uses an approximate generated classic fallback", PbrNameOf(*this));
	}
}

/*
==============================================================
	Self-test
==============================================================
*/

namespace {

// Fails for a register that varies at run time as well as for a wrong value, so a passing check
// also proves that the register was recognised as constant.
bool Near(const kaMaterial &material, int reg, float expected) {
	float value = 0.0f;
	return material.GetConstantRegisterValue(reg, value) && std::fabs(value - expected) <= 1e-4f;
}

// Asks the registry for the same name and sampling under the expected usage and compares pointers.
// A map loaded under another usage would come back as a different image, or none.
bool SameImage(const pbrMaterialTexture_t &map, textureUsage_t usage) {
	return map.image != nullptr && globalImages != nullptr &&
	       globalImages->GetImageWithParameters(map.image->GetName(), map.filter, map.repeat, usage, CF_2D,
	                                            map.allowDownsize, map.image->imageFlags) == map.image;
}

// Hand-written bump and diffuse stages beside a full PBR block: the block must parse completely
// and add no stage, so the count stays at two. The tangentRG normal map must also end up with the
// linear usage, which proves the reload after the loop.
bool DualCase() {
	static const char text[] =
	    "material _pbrSelfTest/dual {\n"
	    " { blend bumpmap\n map _flat\n }\n"
	    " { blend diffusemap\n map _white\n }\n"
	    " pbr {\n"
	    "  workflow metallicRoughness\n"
	    "  albedoMap add( textures/pbrselftest/albedo, _black )\n"
	    "  normalMap textures/pbrselftest/normal\n"
	    "  normalFormat tangentRG\n"
	    "  ormMap textures/pbrselftest/orm\n"
	    "  emissiveMap textures/pbrselftest/emissive\n"
	    "  metallic 0.25\n  roughness 0.6\n  ao 0.9\n  normalScale 0.75\n"
	    "  emissiveColor 0.1 0.2 0.3\n"
	    " }\n}\n";
	kaSelfTestMaterial test;
	if (!test.Parse(text)) {
		common->Printf("RendererPBRMaterial parser self-test: dual declaration did not parse\n");
		return false;
	}
	const kaMaterial &m = *test.material;
	const pbrMaterial_t &pbr = m.Pbr();
	const bool registers[7] = {Near(m, pbr.metallic, 0.25f),         Near(m, pbr.roughness, 0.6f),
	                           Near(m, pbr.ao, 0.9f),                Near(m, pbr.normalScale, 0.75f),
	                           Near(m, pbr.emissiveColor[0], 0.1f), Near(m, pbr.emissiveColor[1], 0.2f),
	                           Near(m, pbr.emissiveColor[2], 0.3f)};
	// Minus one stands for a missing image, so the comparison below fails and the printed report
	// shows why.
	const int albedoUsage = pbr.albedo.image != nullptr ? pbr.albedo.image->usage : -1;
	const int normalUsage = pbr.normal.image != nullptr ? pbr.normal.image->usage : -1;
	const bool albedoCached = SameImage(pbr.albedo, TD_SRGB);
	const bool normalCached = SameImage(pbr.normal, TD_HIGHQUALITY_LINEAR) && SameImage(pbr.orm, TD_HIGHQUALITY_LINEAR);
	bool ok = pbr.hasPBR && pbr.workflow == 1 && pbr.normalFormat == 1 && pbr.albedo.present && pbr.normal.present &&
	          pbr.orm.present && albedoUsage == TD_SRGB && normalUsage == TD_HIGHQUALITY_LINEAR &&
	          pbr.orm.image != nullptr && pbr.orm.image->usage == TD_HIGHQUALITY_LINEAR && albedoCached &&
	          normalCached && pbr.authoredClassicInteraction && !pbr.generatedFallback && m.GetNumStages() == 2;
	for (bool inRange : registers) {
		ok = ok && inRange;
	}
	if (!ok) {
		common->Printf("RendererPBRMaterial parser self-test: dual contract failed has=%d workflow=%d normal=%d "
		               "maps=%d/%d/%d usage=%d/%d cache=%d/%d stages=%d authored=%d generated=%d "
		               "registers=%d/%d/%d/%d/%d/%d/%d\n",
		               pbr.hasPBR ? 1 : 0, pbr.workflow, pbr.normalFormat, pbr.albedo.present ? 1 : 0,
		               pbr.normal.present ? 1 : 0, pbr.orm.present ? 1 : 0, albedoUsage, normalUsage,
		               albedoCached ? 1 : 0, normalCached ? 1 : 0, m.GetNumStages(),
		               pbr.authoredClassicInteraction ? 1 : 0, pbr.generatedFallback ? 1 : 0, registers[0] ? 1 : 0,
		               registers[1] ? 1 : 0, registers[2] ? 1 : 0, registers[3] ? 1 : 0, registers[4] ? 1 : 0,
		               registers[5] ? 1 : 0, registers[6] ? 1 : 0);
	}
	return ok;
}

// One varying scalar must not spoil the others: metallic depends on time and has to be refused as
// a constant, while roughness in the same block folds to 0.25 + 0.25 = 0.5.
bool IndividualConstantCase() {
	static const char text[] = "material _pbrSelfTest/registers {\n pbr {\n  workflow metallicRoughness\n"
	                           "  albedoMap _white\n  metallic time * 0.1\n  roughness 0.25 + 0.25\n"
	                           "  autoLegacyFallback 0\n }\n}\n";
	kaSelfTestMaterial test;
	float value = 0.0f;
	const bool ok = test.Parse(text) && Near(*test.material, test.material->Pbr().roughness, 0.5f) &&
	                !test.material->GetConstantRegisterValue(test.material->Pbr().metallic, value);
	if (!ok) {
		common->Printf("RendererPBRMaterial parser self-test: individual constant-register proof failed\n");
	}
	return ok;
}

bool ConstantRegisterCases() {
	// Each line must give the material a constant block. Besides plain arithmetic, such as 7 % 4 =
	// 3 or 3 / 4 > 0.5 giving 1, the list holds named inputs that are expected not to change
	// between evaluations.
	static const char *const constant[] = {
	    "rgb 0.25",          "rgb 0.75 - 0.25",   "rgb ( 3 / 4 ) > 0.5", "alphaTest 7 % 4", "rgb fragmentPrograms",
	    "rgb POTCorrectionX", "rgb POTCorrectionY", "rgb VideoWidth",      "rgb VideoHeight", "rgb IsMultiplayer",
	};
	// The opposite list: a single varying input anywhere, even inside a comparison or in a stage
	// condition, must keep the whole material from getting a block.
	static const char *const varying[] = {
	    "rgb time",         "rgb parm0",         "rgb parm1",       "rgb parm2",
	    "rgb parm3",        "rgb parm4",         "rgb parm5",       "rgb parm6",
	    "rgb parm7",        "rgb parm8",         "rgb parm9",       "rgb parm10",
	    "rgb parm11",       "rgb global0",       "rgb global1",     "rgb global2",
	    "rgb global3",      "rgb global4",       "rgb global5",     "rgb global6",
	    "rgb global7",      "rgb DecalLife",     "rgb DecalSpawn",  "rgb VertexRandomizer",
	    "rgb sound",        "rgb glslPrograms",  "rgb 0.5 + 0.25 * ( time > 2 )", "alphaTest 0.25 + parm3",
	    "if ( global2 )",   "colored",
	};
	const auto textOf = [](const char *line) {
		return std::string("material _pbrSelfTest/constant {\n {\n  blend add\n  map _white\n  ") + line + "\n }\n}\n";
	};
	const auto fail = [](const char *line, const char *why) {
		common->Printf("RendererPBRMaterial parser self-test: constant registers: stage '%s' %s\n", line, why);
		return false;
	};
	for (const char *line : constant) {
		kaSelfTestMaterial test;
		if (!test.Parse(textOf(line).c_str())) {
			return fail(line, "did not parse");
		}
		const kaMaterial &m = *test.material;
		const float *block = m.ConstantRegisters();
		if (block == nullptr) {
			return fail(line, "is constant but was given no block");
		}
		// Non-zero, distinct inputs: parms run from 0.125 to 1.5 and the globals from 0.0625 to
		// 0.5. A register wrongly taken as constant while reading one of them would then differ
		// from the block.
		float parms[12];
		for (int i = 0; i < 12; i++) {
			parms[i] = static_cast<float>(i + 1) * 0.125f;
		}
		std::unique_ptr<viewDef_s> view(new viewDef_s());
		view->shaderTimeSec = 3.25f;
		for (int i = 0; i < 8; i++) {
			view->request.globalParms[i] = static_cast<float>(i + 1) * 0.0625f;
		}
		std::vector<float> evaluated(static_cast<size_t>(m.GetNumRegisters()), 0.0f);
		m.EvaluateRegisters(evaluated.data(), parms, view.get(), nullptr);
		// Starts past the predefined registers, since those carry the inputs set above and are not
		// results of the material's expressions.
		for (int i = EXP_REG_NUM_PREDEFINED; i < m.GetNumRegisters(); i++) {
			if (std::fabs(block[i] - evaluated[static_cast<size_t>(i)]) > 1e-6f) {
				return fail(line, "constant block differs from an evaluation");
			}
		}
		// The cvar must act on a material that is already parsed. It is switched back on at once,
		// because with it off the varying cases below would pass without proving anything.
		r_useConstantMaterials.SetBool(false);
		const bool handedOut = m.ConstantRegisters() != nullptr;
		r_useConstantMaterials.SetBool(true);
		if (handedOut) {
			return fail(line, "r_useConstantMaterials 0 still hands out the constant block");
		}
	}
	for (const char *line : varying) {
		kaSelfTestMaterial test;
		if (!test.Parse(textOf(line).c_str())) {
			return fail(line, "did not parse");
		}
		if (test.material->ConstantRegisters() != nullptr) {
			return fail(line, "varies at run time but was given a constant block");
		}
	}
	return true;
}

// Follows every sampling option from the block through the generated stage text to the final
// image. Forced quality means the diffuse image is looked up as TD_HIGHQUALITY, not TD_DIFFUSE.
// Two stages are expected, bump and diffuse, with nothing approximated because autoLegacyFallback
// is 0.
bool LegacyDiffuseCase() {
	static const char text[] = "material _pbrSelfTest/legacy {\n pbr {\n  workflow metallicRoughness\n"
	                           "  albedoMap _white\n  legacyBumpMap _flat\n"
	                           "  legacyDiffuseMap nearest clamp nopicmip nomips forceHighQuality "
	                           "textures/pbrselftest/legacy\n"
	                           "  autoLegacyFallback 0\n }\n}\n";
	kaSelfTestMaterial test;
	if (!test.Parse(text)) {
		return false;
	}
	const pbrMaterial_t &pbr = test.material->Pbr();
	const pbrMaterialTexture_t &d = pbr.legacyDiffuse;
	const shaderStage_t *diffuse = test.StageOfKind(STAGE_DIFFUSE);
	kaImage *held = globalImages != nullptr ? globalImages->GetImageWithParameters("textures/pbrselftest/legacy",
	                                                                                TF_NEAREST, TR_CLAMP, TD_HIGHQUALITY,
	                                                                                CF_2D, false, 1)
	                                        : nullptr;
	return pbr.hasLegacyMaps && pbr.generatedFallback && !pbr.approximateFallback && d.filter == TF_NEAREST &&
	       d.repeat == TR_CLAMP && !d.allowDownsize && d.noMips && d.highQualityHint && d.forceHighQuality &&
	       test.material->GetNumStages() == 2 && diffuse != nullptr && held != nullptr &&
	       diffuse->texture.image == held;
}

// With the automatic fallback off and no legacy maps, the material still parses but has no stages,
// and missingFallback must say so.
bool AlbedoOnlyCase() {
	static const char text[] = "material _pbrSelfTest/albedo {\n pbr {\n  workflow metallicRoughness\n"
	                           "  albedoMap _white\n  autoLegacyFallback 0\n }\n}\n";
	kaSelfTestMaterial test;
	return test.Parse(text) && test.material->Pbr().hasPBR && test.material->Pbr().missingFallback &&
	       !test.material->Pbr().generatedFallback && test.material->GetNumStages() == 0;
}

// No classic stages are written, so bump, diffuse and specular are all approximated; without an
// emissive map there is no fourth. Comparing the diffuse and albedo pointers works despite their
// different usages because _white is an internal name, for which the registry returns its own
// image.
bool GeneratedStagesCase() {
	static const char text[] = "material _pbrSelfTest/generated {\n pbr {\n  workflow metallicRoughness\n"
	                           "  albedoMap _white\n  normalMap _flat\n  normalFormat tangentRG\n }\n}\n";
	kaSelfTestMaterial test;
	if (!test.Parse(text)) {
		return false;
	}
	const shaderStage_t *bump = test.StageOfKind(STAGE_BUMP);
	const shaderStage_t *diffuse = test.StageOfKind(STAGE_DIFFUSE);
	const shaderStage_t *specular = test.StageOfKind(STAGE_SPECULAR);
	const pbrMaterial_t &pbr = test.material->Pbr();
	return test.material->GetNumStages() == 3 && bump != nullptr && diffuse != nullptr && specular != nullptr &&
	       kaStr::Icmp(bump->texture.image->GetName(), "_flat") == 0 && diffuse->texture.image == pbr.albedo.image &&
	       kaStr::Icmp(specular->texture.image->GetName(), "_black") == 0 && pbr.generatedFallback &&
	       pbr.approximateFallback && !pbr.missingFallback;
}

// The two sides of the normal map choice: a computed tangentRG map must be replaced by _flat,
// while a tharn4AGB map must reach the bump stage under its own name.
bool ProgramNormalCases() {
	static const char made[] = "material _pbrSelfTest/madeNormal {\n pbr {\n  workflow metallicRoughness\n"
	                           "  albedoMap _white\n  normalMap addnormals( _flat, _flat )\n"
	                           "  normalFormat tangentRG\n }\n}\n";
	static const char own[] = "material _pbrSelfTest/ownNormal {\n pbr {\n  workflow metallicRoughness\n"
	                          "  albedoMap _white\n  normalMap textures/pbrselftest/agb\n"
	                          "  normalFormat tharn4AGB\n }\n}\n";
	kaSelfTestMaterial first;
	if (!first.Parse(made)) {
		return false;
	}
	const shaderStage_t *bump = first.StageOfKind(STAGE_BUMP);
	if (bump == nullptr || kaStr::Icmp(bump->texture.image->GetName(), "_flat") != 0) {
		return false;
	}
	kaSelfTestMaterial second;
	if (!second.Parse(own)) {
		return false;
	}
	bump = second.StageOfKind(STAGE_BUMP);
	return bump != nullptr && second.material->Pbr().normal.image != nullptr &&
	       kaStr::Icmp(bump->texture.image->GetName(), second.material->Pbr().normal.image->GetName()) == 0;
}

// Every block must fail to parse; one that is accepted fails the test. Cases cover a missing
// normalFormat, ormMap beside a separate map, a flag that is neither 0 nor 1, and forbidden names
// at the start of a program or nested in one. _currentRender and _reflectionRender are not in the
// keyword list, so they exercise the mutable image tests.
bool RejectedCases() {
	static const char *const blocks[] = {
	    "albedoMap _white\n  normalMap _flat",
	    "albedoMap _white\n  ormMap _white\n  roughnessMap _white",
	    "albedoMap _white\n  autoLegacyFallback 0.5",
	    "albedoMap reflectionRenderMap",
	    "albedoMap glslProgram",
	    "albedoMap add( _white, reflectionRenderMap )",
	    "albedoMap add( _white, glslProgram )",
	    "albedoMap add( _white, _currentRender )",
	    "albedoMap add( _white, _reflectionRender )",
	    "albedoMap add( _white, alphaTest )",
	};
	for (const char *block : blocks) {
		// A valid workflow is always supplied, so its absence cannot be the cause of the rejection
		// and hide a case that no longer works.
		const std::string text =
		    std::string("material _pbrSelfTest/rejected {\n pbr {\n  workflow metallicRoughness\n  ") + block +
		    "\n }\n}\n";
		kaSelfTestMaterial test;
		if (test.Parse(text.c_str())) {
			return false;
		}
	}
	return true;
}

} // namespace

// Null means the test may run; otherwise the text gives the reason for not running it. Outside
// multiplayer, or with either cheat cvar set, nothing stands in the way.
const char *R_PBRMaterialSelfTestLocked() {
	// The cvar system refuses cheat-protected sets in such a game, and the test would fail on them.
	if (session == nullptr || !session->IsMultiplayer() || cvarSystem == nullptr ||
	    cvarSystem->GetCVarBool("net_allowCheats") || cvarSystem->GetCVarBool("sv_cheats")) {
		return nullptr;
	}
	return "it changes r_useConstantMaterials, com_makingBuild and r_pbrGeneratedLegacyFallback, which a "
	       "multiplayer game without cheats locks";
}

bool R_PBRMaterialParserSelfTest() {
	if (declManager == nullptr) {
		return false;
	}
	bool ok;
	{
		// ConstantRegisterCases expects this value and sets the cvar back to true after each of
		// its constant cases, and GeneratedStagesCase needs the fallback cvar on. The three scope
		// objects live until the inner block ends, so the specular probe test below runs after
		// they are gone.
		const kaCVarScope constants("r_useConstantMaterials", "1");
		const kaCVarScope build("com_makingBuild", "1");
		const kaCVarScope generated("r_pbrGeneratedLegacyFallback", "1");
		// Stops at the first failing case. Some cases print what went wrong and others just return
		// false.
		ok = DualCase() && IndividualConstantCase() && ConstantRegisterCases() && LegacyDiffuseCase() &&
		     AlbedoOnlyCase() && GeneratedStagesCase() && ProgramNormalCases() && RejectedCases();
	}
	return ok && R_SpecularProbeMaterialParserSelfTest();
}
