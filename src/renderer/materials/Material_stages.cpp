// Material stages: the stage keywords, blends, texture matrices, and how a stage's image is named
// and loaded.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclTable.h"
#include "lib/text/Lexer.h"
#include "renderer/codecs/ImageProgramText.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialParseData.h"
#include "renderer/materials/QualityInputs.h"
#include "lib/memory/Heap.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// Counted without the terminator: TakeImageName cuts longer names to this length and
// R_LoadMaterialImage refuses them.
const int MAX_IMAGE_NAME = 255;
// A bit for the image flags, set by FinishStage on decal stages.
const int IMAGE_FLAG_ALPHA_PASS = 2;

// There is no null check, so this may be called only while parseData points at live parse data.
materialParseData_t &StageData(void *parseData) {
	return *static_cast<materialParseData_t *>(parseData);
}

// A material without a base yields an empty name, so warnings and prefix tests need no check of
// their own.
const char *StageNameOf(const kaMaterial &material) {
	return material.base != nullptr ? material.GetName() : "";
}

struct blendName_t {
	const char *name;
	int bits;
};

// Source and destination have separate tables because the same GL name stands for different bits
// on each side.
const blendName_t srcBlendNames[] = {
    {"GL_ONE", GLS_SRC_ONE},
    {"GL_ZERO", GLS_SRC_ZERO},
    {"GL_DST_COLOR", GLS_SRC_DST_COLOR},
    {"GL_ONE_MINUS_DST_COLOR", GLS_SRC_ONE_MINUS_DST_COLOR},
    {"GL_SRC_ALPHA", GLS_SRC_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRC_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_SRC_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", GLS_SRC_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_COLOR", GLS_SRC_SRC_COLOR},
    {"GL_ONE_MINUS_SRC_COLOR", GLS_SRC_ONE_MINUS_SRC_COLOR},
    {"GL_SRC_ALPHA_SATURATE", GLS_SRC_ALPHA_SATURATE},
};

// GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR and GL_SRC_ALPHA_SATURATE are absent here, so as
// destination factors they count as unknown and default the material.
const blendName_t dstBlendNames[] = {
    {"GL_ONE", GLS_DST_ONE},
    {"GL_ZERO", GLS_DST_ZERO},
    {"GL_SRC_ALPHA", GLS_DST_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", GLS_DST_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_DST_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", GLS_DST_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_COLOR", GLS_DST_SRC_COLOR},
    {"GL_ONE_MINUS_SRC_COLOR", GLS_DST_ONE_MINUS_SRC_COLOR},
};

// The name a stage's map or cube map reads, cut to what the registry takes.
void TakeImageName(kaStr &imageName, const char *program) {
	if (program == nullptr) {
		program = "";
	}
	// The scan stops after 256 characters however long the text is. A name of 255 is taken whole;
	// one of 256 loses its last character and so still passes the length test in
	// R_LoadMaterialImage.
	if (strnlen(program, MAX_IMAGE_NAME + 1) <= static_cast<size_t>(MAX_IMAGE_NAME)) {
		imageName = program;
	} else {
		imageName = kaStr(program).Mid(0, MAX_IMAGE_NAME);
	}
}

// Lets an image registered under a special name win over the built-in one that name would
// otherwise stand for. Without an image manager the answer is false.
bool RegisteredImage(const char *name) {
	return globalImages != nullptr && globalImages->GetImage(name) != nullptr;
}

} // namespace

/*
==============================================================
	Images
==============================================================
*/

kaImage *R_LoadMaterialImage(const char *name, textureFilter_t filter, textureRepeat_t repeat, textureUsage_t usage,
                             cubeFiles_t cubeMap, bool allowDownSize, uint32_t imageFlags, const char *materialName) {
	// Null is handled as an empty name, so the length test and the first-letter test below can
	// read it.
	if (name == nullptr) {
		name = "";
	}
	if (std::strlen(name) > MAX_IMAGE_NAME) {
		// The registry's length error would unwind through the parse; every caller has a default.
		common->Warning("image name too long in material '%s'", materialName != nullptr ? materialName : "");
		return nullptr;
	}
	if (globalImages == nullptr) {
		return nullptr;
	}
	// Every special name below starts with one of these letters, without case; any other name is
	// used as it is, without a copy.
	const char first = static_cast<char>(name[0] | 0x20);
	// Setting bit 0x20 folds case: 'D' (0x44) becomes 'd' (0x64). An underscore (0x5f) becomes
	// 0x7f and matches none of the letters, so internal names skip the string copy.
	const bool special = first == 'd' || first == 'b' || first == 'a' || first == 'n' || first == 's' || first == 'f';
	kaStr resolved;
	if (special) {
		resolved = name;
		if (R_IsKeyword(resolved, "DepthTexture")) {
			// The alias applies only while no image is registered under the name as written; the
			// same goes for BlurTexture1 below.
			if (!RegisteredImage(name)) {
				resolved = "_currentDepth";
			}
		} else if (R_IsKeyword(resolved, "BlurTexture1")) {
			if (!RegisteredImage(name)) {
				resolved = "_currentRender";
			}
		} else if (R_IsKeyword(resolved, "ambientNormalMap")) {
			resolved = "_ambient";
		} else if (R_IsKeyword(resolved, "normalCubeMap")) {
			resolved = "_normalCubeMap";
		} else if (R_IsKeyword(resolved, "specularTableImage")) {
			resolved = "_specularTable";
		} else if (resolved.Icmpn("fonts/", 6) == 0) {
			// Only the fontdat extension is dropped: "fonts/a.fontdat" loads as "fonts/a", while a
			// font image with another extension keeps its full name.
			kaStr extension;
			resolved.ExtractFileExtension(extension);
			if (extension.Icmp("fontdat") == 0) {
				resolved.StripFileExtension();
			}
		}
	}
	// So would the registry's error for a file image named before with another cube kind: the stage
	// takes the default image instead. An internal name ("_flat"), which the check passes, need not
	// be looked up for it, unless it is the default's, whose lookup the media listing shows.
	const char *image = special ? resolved.c_str() : name;
	if (image[0] == '_' && kaStr::Icmp(image, "_default") != 0) {
		return globalImages->ImageFromFile(image, filter, repeat, usage, cubeMap, allowDownSize, imageFlags);
	}
	bool otherCube = false;
	kaImage *found = globalImages->ImageFromFileOfCubeKind(image, filter, repeat, usage, cubeMap, allowDownSize,
	                                                       imageFlags, otherCube);
	if (otherCube) {
		common->Warning("image '%s' is referenced with conflicting cube map states in material '%s'", image,
		                materialName != nullptr ? materialName : "");
	}
	return found;
}

// Tells whether an image holds a capture of the scene, first by comparing with the manager's own
// pointers and then by name, so it still works by name when there is no manager.
bool R_IsSceneCaptureImage(const kaImage *image) {
	if (image == nullptr) {
		return false;
	}
	if (globalImages != nullptr &&
	    (image == globalImages->currentRenderImage || image == globalImages->currentRenderImage2 ||
	     image == globalImages->currentDepthImage)) {
		return true;
	}
	// The first character rules out ordinary names before the longer compares. The counts 14 and
	// 13 are the lengths of the two literals, which makes these prefix tests: "_currentRender2"
	// matches too.
	return image->GetName()[0] == '_' && (kaStr::Icmpn(image->GetName(), "_currentRender", 14) == 0 ||
	                                      kaStr::Icmpn(image->GetName(), "_currentDepth", 13) == 0);
}

/*
==============================================================
	Blends and matrices
==============================================================
*/

int kaMaterial::NameToSrcBlendMode(const kaStr &name) {
	for (const blendName_t &entry : srcBlendNames) {
		if (name.Icmp(entry.name) == 0) {
			return entry.bits;
		}
	}
	// A usable factor is returned even on failure, so ParseBlend can still combine the bits; the
	// defaulted flag is what makes ParseStage drop the stage on its next round.
	common->Warning("unknown blend mode '%s' in material '%s'", name.c_str(), StageNameOf(*this));
	materialFlags |= MTL_DEFAULTED;
	return GLS_SRC_ONE;
}

// Works as the source lookup does, with its own table and GLS_DST_ONE as the fallback.
int kaMaterial::NameToDstBlendMode(const kaStr &name) {
	for (const blendName_t &entry : dstBlendNames) {
		if (name.Icmp(entry.name) == 0) {
			return entry.bits;
		}
	}
	common->Warning("unknown blend mode '%s' in material '%s'", name.c_str(), StageNameOf(*this));
	materialFlags |= MTL_DEFAULTED;
	return GLS_DST_ONE;
}

// Reads what follows the blend keyword: a shorthand, a lighting kind, or a source and destination
// pair split by a comma. Blends assign the draw state instead of adding to it, so they replace
// bits set earlier in the stage, colour masks included. The three lighting kinds leave the draw
// state as it is.
void kaMaterial::ParseBlend(kaLexer &src, shaderStage_t *stage) {
	kaToken token;
	if (!src.ReadToken(&token)) {
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	if (R_IsKeyword(token, "blend")) {
		stage->drawStateBits = GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA;
	} else if (R_IsKeyword(token, "add")) {
		stage->drawStateBits = GLS_SRC_ONE | GLS_DST_ONE;
	} else if (R_IsKeyword(token, "filter") || R_IsKeyword(token, "modulate")) {
		// The source is multiplied by the destination colour and the destination by zero, which
		// leaves the product of the two.
		stage->drawStateBits = GLS_SRC_DST_COLOR | GLS_DST_ZERO;
	} else if (R_IsKeyword(token, "none")) {
		// The source counts for nothing and the destination is kept whole, so the stage leaves the
		// colour buffer as it was.
		stage->drawStateBits = GLS_SRC_ZERO | GLS_DST_ONE;
	} else if (R_IsKeyword(token, "bumpmap")) {
		stage->lighting = STAGE_BUMP;
	} else if (R_IsKeyword(token, "diffusemap")) {
		stage->lighting = STAGE_DIFFUSE;
	} else if (R_IsKeyword(token, "specularmap")) {
		stage->lighting = STAGE_SPECULAR;
	} else {
		const int srcBlend = NameToSrcBlendMode(token);
		MatchToken(src, ",");
		if (!src.ReadToken(&token)) {
			materialFlags |= MTL_DEFAULTED;
			return;
		}
		const int dstBlend = NameToDstBlendMode(token);
		stage->drawStateBits = srcBlend | dstBlend;
	}
}

// Appends a transform to the stage's texture matrix. The entries are register indices, not
// numbers, so the product is emitted as expression operations. The third row is implied as 0 0 1,
// and the new matrix goes on the right, so the later keyword acts on the coordinates first: scale
// 2, 2 followed by translate 1, 0 gives s' = 2s + 2.
void kaMaterial::MultiplyTextureMatrix(textureStage_t *ts, int registers[2][3]) {
	if (!ts->hasMatrix) {
		ts->hasMatrix = true;
		std::memcpy(ts->matrix, registers, sizeof(ts->matrix));
		return;
	}
	// The old indices are copied because the loop overwrites the matrix while later entries still
	// need them.
	int old[2][3];
	std::memcpy(old, ts->matrix, sizeof(old));
	for (int i = 0; i < 2; i++) {
		for (int j = 0; j < 2; j++) {
			const int first = EmitOp(old[i][0], registers[0][j], OP_TYPE_MULTIPLY);
			const int second = EmitOp(old[i][1], registers[1][j], OP_TYPE_MULTIPLY);
			ts->matrix[i][j] = EmitOp(first, second, OP_TYPE_ADD);
		}
		const int first = EmitOp(old[i][0], registers[0][2], OP_TYPE_MULTIPLY);
		const int second = EmitOp(old[i][1], registers[1][2], OP_TYPE_MULTIPLY);
		const int sum = EmitOp(first, second, OP_TYPE_ADD);
		// The old translation is added unscaled, since the implied third row multiplies it by one.
		ts->matrix[i][2] = EmitOp(sum, old[i][2], OP_TYPE_ADD);
	}
}

/*
==============================================================
	Stages
==============================================================
*/

void kaMaterial::ClearStage(shaderStage_t *ss) {
	ss->drawStateBits = 0;
	// The starting points are noted before the first constant is asked for, so registers added for
	// the defaults fall inside the stage's own range. FinishStage turns both starts into counts.
	ss->firstRegister = registerCount;
	ss->registerCount = 0;
	ss->firstOp = opCount;
	ss->opCount = 0;
	ss->conditionRegister = GetExpressionConstant(1.0f);
	// The same value the alphaFunc keyword uses for "greater"; with the register below, the
	// default test is against 0.5.
	ss->alphaFunc = 0x204;
	ss->alphaTestRegister = GetExpressionConstant(0.5f);
	// The colours take the register the condition got: asked again, the constant is found there.
	// Only a full register file (0, and a warning each time) asks again.
	for (int &reg : ss->colorRegisters) {
		reg = ss->conditionRegister != 0 ? ss->conditionRegister : GetExpressionConstant(1.0f);
	}
}

// What a stage's keywords say of its image, loaded when the stage ends.
struct kaMaterial::stageImage_t {
	// Stays empty until map, cubeMap or cameraCubeMap names something; FinishStage takes an empty
	// name to mean that no image was asked for.
	kaStr name;
	textureFilter_t filter = TF_DEFAULT;
	textureRepeat_t repeat = TR_REPEAT;
	// TD_DEFAULT means undecided, and FinishStage then derives the usage from the stage's
	// lighting.
	textureUsage_t usage = TD_DEFAULT;
	cubeFiles_t cubeMap = CF_2D;
	bool allowDownSize = true;
	uint32_t imageFlags = 0;
};

// Prepares the next free stage slot and the image defaults. It does not advance stageCount, which
// FinishStage does, so the slot of a dropped stage can be taken again. Null means the slots are
// full or the material is already defaulted, and the caller must then stop without finishing the
// stage.
shaderStage_t *kaMaterial::BeginStage(kaLexer *src, textureRepeat_t trpDefault, stageImage_t &image) {
	materialParseData_t &data = StageData(parseData);
	const char *materialName = StageNameOf(*this);
	if (stageCount >= MAX_SHADER_STAGES) {
		materialFlags |= MTL_DEFAULTED;
		common->Warning("material '%s' exceeded %i stages", materialName, MAX_SHADER_STAGES);
		// The stage's text is passed over so that the lexer stands behind it; an implicit stage
		// has no text to skip.
		if (src != nullptr) {
			src->SkipBracedSection(false);
		}
		return nullptr;
	}
	shaderStage_t *ss = &data.parseStages[stageCount];
	// Keeps the highest number of slots ever touched, which does not go down when a stage is
	// dropped.
	if (data.stagesUsed <= stageCount) {
		data.stagesUsed = stageCount + 1;
	}
	// Must come before ClearStage, which sets only some of the fields. The cinematic and program
	// pointers have to start as null, because later code tests them before deleting or using them.
	std::memset(ss, 0, sizeof(*ss));
	ClearStage(ss);
	image.repeat = trpDefault;
	// Materials in the light folders get their usage here; being no longer TD_DEFAULT, it is not
	// replaced by one derived from the lighting.
	image.usage = R_HasPrefixNoCase(materialName, "lights/") || R_HasPrefixNoCase(materialName, "gfx/lights/")
	                  ? TD_LIGHT
	                  : TD_DEFAULT;
	return (materialFlags & MTL_DEFAULTED) != 0 ? nullptr : ss;
}

// Adds a stage that has no text of its own, passing through the same start and finish as a parsed
// one, so the stage limit, the usage choice and the default image apply equally.
void kaMaterial::AddImplicitStage(stageLightingKind_t lighting, const char *imageName, textureRepeat_t trpDefault) {
	stageImage_t image;
	shaderStage_t *ss = BeginStage(nullptr, trpDefault, image);
	if (ss == nullptr) {
		return;
	}
	ss->lighting = lighting;
	image.name = imageName;
	FinishStage(ss, image, nullptr, false);
}

// Reads stage keywords up to the closing brace. They only fill in the stage slot, the image
// description and the program part; the image is loaded in FinishStage, because filter, clamp or
// usage keywords may follow the map they apply to. Every way out after the slot is obtained either
// finishes the stage or drops its cinematic.
void kaMaterial::ParseStage(kaLexer &src, textureRepeat_t trpDefault) {
	materialParseData_t &data = StageData(parseData);
	const char *materialName = StageNameOf(*this);
	stageImage_t image;
	shaderStage_t *ss = BeginStage(&src, trpDefault, image);
	if (ss == nullptr) {
		return;
	}
	textureStage_t *ts = &ss->texture;

	// These are references into image, so what the keywords set reaches FinishStage.
	kaStr &imageName = image.name;
	textureFilter_t &filter = image.filter;
	textureRepeat_t &repeat = image.repeat;
	textureUsage_t &usage = image.usage;
	cubeFiles_t &cubeMap = image.cubeMap;
	bool &allowDownSize = image.allowDownSize;
	uint32_t &imageFlags = image.imageFlags;
	// Remembers that shader keywords were seen, which silences the warning about a stage with no
	// image.
	bool programContent = false;
	const materialQualityInputs_t quality{data.ignoreHighQuality != 0, data.makingBuild != 0};
	// The program part until the stage ends, when a stage with programs gets its own copy. It is
	// some 3.5 KB, cleared only once a stage names something no earlier keyword took.
	newShaderStage_t program;
	bool programCleared = false;
	const auto programPart = [&program, &programCleared]() {
		if (!programCleared) {
			std::memset(&program, 0, sizeof(program));
			programCleared = true;
		}
		return &program;
	};

	// A stage that is not added must not keep the cinematic it allocated.
	const auto dropStage = [ts] {
		if (ts->cinematic != nullptr) {
			ts->cinematic->Close();
			delete ts->cinematic;
			ts->cinematic = nullptr;
		}
	};
	// A stage owns at most one cinematic, so a second videomap or soundmap closes and deletes the
	// first.
	const auto setCinematic = [ts](kaCinematic *cinematic) {
		if (ts->cinematic != nullptr) {
			ts->cinematic->Close();
			delete ts->cinematic;
		}
		ts->cinematic = cinematic;
	};
	// Separate statements keep the reading order: the first expression in the text has to land in
	// a.
	const auto twoExpressions = [&](int &a, int &b) {
		a = ParseExpression(src);
		MatchToken(src, ",");
		b = ParseExpression(src);
	};

	kaToken token;
	while (true) {
		// Tested at the start of each round, so a keyword that fails need only set the flag. As
		// this comes before the closing brace is read, a stage whose last keyword failed is
		// dropped too.
		if (materialFlags & MTL_DEFAULTED) {
			dropStage();
			return;
		}
		// The text ended before the closing brace, so the stage is incomplete and the whole
		// material is defaulted.
		if (!src.ReadToken(&token)) {
			materialFlags |= MTL_DEFAULTED;
			dropStage();
			return;
		}
		// The token type is tested as well, so a quoted brace does not end the stage.
		if (token.type == TOKEN_PUNCTUATION && R_IsText(token, "}")) {
			break;
		}
		if (R_IsKeyword(token, "name")) {
			src.SkipRestOfLine();
		} else if (R_IsKeyword(token, "if")) {
			ss->conditionRegister = ParseExpression(src);
		} else if (R_IsKeyword(token, "blend")) {
			ParseBlend(src, ss);
		} else if (R_IsKeyword(token, "map")) {
			const char *program = R_ParsePastImageProgram(src);
			// A later map or cube map replaces this name, so only the last one named is loaded.
			TakeImageName(imageName, program);
		} else if (R_IsKeyword(token, "nomips")) {
			imageFlags = R_ResolveMaterialNoMipFlags(quality, imageFlags);
		} else if (R_IsKeyword(token, "remoteRenderMap") || R_IsKeyword(token, "mirrorRenderMap") ||
		           R_IsKeyword(token, "reflectionRenderMap") || R_IsKeyword(token, "refractionRenderMap") ||
		           R_IsKeyword(token, "xrayRenderMap")) {
			ts->dynamic = R_IsKeyword(token, "remoteRenderMap")       ? DYNAMIC_REMOTE_RENDER
			              : R_IsKeyword(token, "mirrorRenderMap")     ? DYNAMIC_MIRROR_RENDER
			              : R_IsKeyword(token, "reflectionRenderMap") ? DYNAMIC_REFLECTION_RENDER
			              : R_IsKeyword(token, "refractionRenderMap") ? DYNAMIC_REFRACTION_RENDER
			                                                        : DYNAMIC_XRAY_RENDER;
			ts->width = src.ParseInt();
			ts->height = src.ParseInt();
			// The size becomes a render crop: more than the device holds, or none, cannot be drawn.
			const int largest = R_LargestRenderMapSide();
			if (ts->width < 1 || ts->height < 1 || ts->width > largest || ts->height > largest) {
				// With a largest side of 4096, a size of 0 by 5000 becomes 1 by 4096. std::clamp
				// requires the upper bound to be no less than the lower, so largest must be at
				// least 1.
				const int width = std::clamp(ts->width, 1, largest);
				const int height = std::clamp(ts->height, 1, largest);
				src.Warning("%s %d %d in material '%s' is clamped to %d %d", token.c_str(), ts->width, ts->height,
				            StageNameOf(*this), width, height);
				ts->width = width;
				ts->height = height;
			}
			// Mirror, refraction and x-ray maps are looked up by screen position; remote and
			// reflection maps keep whatever texgen the stage has.
			if (ts->dynamic != DYNAMIC_REMOTE_RENDER && ts->dynamic != DYNAMIC_REFLECTION_RENDER) {
				ts->texgen = TEXGEN_SCREEN;
			}
		} else if (R_IsKeyword(token, "screen")) {
			ts->texgen = TEXGEN_SCREEN;
		} else if (R_IsKeyword(token, "screen2")) {
			ts->texgen = TEXGEN_SCREEN2;
		} else if (R_IsKeyword(token, "glassWarp")) {
			ts->texgen = TEXGEN_GLASS_WARP;
		} else if (R_IsKeyword(token, "videomap")) {
			bool looping = false;
			// The word "loop" is optional and comes before the file name, so when it is found
			// another token has to be read.
			bool named = src.ReadToken(&token);
			if (named && R_IsKeyword(token, "loop")) {
				looping = true;
				named = src.ReadToken(&token);
			}
			if (!named) {
				// A missing file name only warns; the material is not defaulted and the stage goes
				// on.
				common->Warning("missing parameter for 'videoMap' keyword in material '%s'", materialName);
			} else {
				setCinematic(kaCinematic::Alloc());
				ts->cinematic->InitFromFile(token.c_str(), looping);
			}
		} else if (R_IsKeyword(token, "soundmap")) {
			if (!src.ReadToken(&token)) {
				common->Warning("missing parameter for 'soundmap' keyword in material '%s'", materialName);
			} else {
				// The sound window uses the same slot as a video, so the later of the two keywords
				// wins.
				setCinematic(new kaSndWindow());
				ts->cinematic->InitFromFile(token.c_str(), true);
			}
		} else if (R_IsKeyword(token, "cubeMap") || R_IsKeyword(token, "cameraCubeMap")) {
			cubeMap = R_IsKeyword(token, "cubeMap") ? CF_NATIVE : CF_CAMERA;
			const char *program = R_ParsePastImageProgram(src);
			TakeImageName(imageName, program);
		} else if (R_IsKeyword(token, "ignoreAlphaTest")) {
			ss->ignoreAlphaTest = true;
		} else if (R_IsKeyword(token, "nearest")) {
			filter = TF_NEAREST;
		} else if (R_IsKeyword(token, "linear")) {
			filter = TF_LINEAR;
		} else if (R_IsKeyword(token, "clamp")) {
			repeat = TR_CLAMP;
		} else if (R_IsKeyword(token, "noclamp")) {
			repeat = TR_REPEAT;
		} else if (R_IsKeyword(token, "zeroclamp")) {
			repeat = TR_CLAMP_TO_ZERO;
		} else if (R_IsKeyword(token, "alphazeroclamp")) {
			repeat = TR_CLAMP_TO_ZERO_ALPHA;
		} else if (R_IsKeyword(token, "mirroredrepeat")) {
			repeat = TR_MIRRORED_REPEAT;
		} else if (R_IsKeyword(token, "uncompressed") || R_IsKeyword(token, "highquality")) {
			usage = R_ResolveMaterialHighQualityUsage(quality, usage, false);
			// Noted whatever usage the call above returns. forceHighQuality leaves no such note.
			data.highQualityHint = 1;
		} else if (R_IsKeyword(token, "forceHighQuality")) {
			usage = R_ResolveMaterialHighQualityUsage(quality, usage, true);
		} else if (R_IsKeyword(token, "nopicmip")) {
			allowDownSize = false;
		} else if (R_IsKeyword(token, "vertexColor")) {
			ss->vertexColor = VERTEX_COLOR_MODULATE;
		} else if (R_IsKeyword(token, "inverseVertexColor")) {
			ss->vertexColor = VERTEX_COLOR_INVERSE_MODULATE;
		} else if (R_IsKeyword(token, "privatePolygonOffset")) {
			// The value is optional and must stand on the same line. The token is only peeked at
			// and put back for the float parser; a bare keyword means 1.
			if (src.ReadTokenOnLine(&token)) {
				src.UnreadToken(&token);
				ss->privatePolygonOffset = 1.0f;
				R_ParseMaterialFloat(src, "privatePolygonOffset", StageNameOf(*this), ss->privatePolygonOffset);
			} else {
				ss->privatePolygonOffset = 1.0f;
			}
		} else if (R_IsKeyword(token, "texGen")) {
			if (!src.ReadToken(&token)) {
				materialFlags |= MTL_DEFAULTED;
			} else if (R_IsKeyword(token, "normal")) {
				ts->texgen = TEXGEN_DIFFUSE_CUBE;
			} else if (R_IsKeyword(token, "reflect")) {
				ts->texgen = TEXGEN_REFLECT_CUBE;
			} else if (R_IsKeyword(token, "skybox")) {
				ts->texgen = TEXGEN_SKYBOX;
			} else if (R_IsKeyword(token, "wobbleSky")) {
				ts->texgen = TEXGEN_WOBBLE_SKY;
				// The three registers belong to the material, not to the stage, and their
				// expressions follow one another without commas.
				texGenRegisters[0] = ParseExpression(src);
				texGenRegisters[1] = ParseExpression(src);
				texGenRegisters[2] = ParseExpression(src);
			} else if (R_IsKeyword(token, "potCorrection")) {
				// The correction is asked for only where the device lacks textures with sides that
				// are not powers of two; elsewhere the keyword is accepted and changes nothing.
				if (!glConfig.hasNonPowerOfTwo) {
					ts->texgen = TEXGEN_POT_CORRECTION;
				}
			} else {
				common->Warning("bad texGen '%s' in material %s", token.c_str(), materialName);
				materialFlags |= MTL_DEFAULTED;
			}
		} else if (R_IsKeyword(token, "scroll") || R_IsKeyword(token, "translate")) {
			int a, b;
			twoExpressions(a, b);
			const int one = GetExpressionConstant(1.0f);
			const int zero = GetExpressionConstant(0.0f);
			// Rows give s' = s + a and t' = t + b.
			int matrix[2][3] = {{one, zero, a}, {zero, one, b}};
			MultiplyTextureMatrix(ts, matrix);
		} else if (R_IsKeyword(token, "scale")) {
			int a, b;
			twoExpressions(a, b);
			const int zero = GetExpressionConstant(0.0f);
			int matrix[2][3] = {{a, zero, zero}, {zero, b, zero}};
			MultiplyTextureMatrix(ts, matrix);
		} else if (R_IsKeyword(token, "centerScale")) {
			int a, b;
			twoExpressions(a, b);
			const int zero = GetExpressionConstant(0.0f);
			const int half = GetExpressionConstant(0.5f);
			// The offset 0.5 - 0.5 * a keeps the middle of the texture in place: for a = 2 it is
			// -0.5, and s = 0.5 maps to 2 * 0.5 - 0.5 = 0.5.
			const int sa = EmitOp(half, EmitOp(half, a, OP_TYPE_MULTIPLY), OP_TYPE_SUBTRACT);
			const int sb = EmitOp(half, EmitOp(half, b, OP_TYPE_MULTIPLY), OP_TYPE_SUBTRACT);
			int matrix[2][3] = {{a, zero, sa}, {zero, b, sb}};
			MultiplyTextureMatrix(ts, matrix);
		} else if (R_IsKeyword(token, "shear")) {
			int a, b;
			twoExpressions(a, b);
			const int one = GetExpressionConstant(1.0f);
			const int minusHalf = GetExpressionConstant(-0.5f);
			// The offsets centre the shear: s' = s + a * (t - 0.5), so points on the middle line t
			// = 0.5 do not move in s.
			const int sa = EmitOp(minusHalf, a, OP_TYPE_MULTIPLY);
			const int sb = EmitOp(minusHalf, b, OP_TYPE_MULTIPLY);
			int matrix[2][3] = {{one, a, sa}, {b, one, sb}};
			MultiplyTextureMatrix(ts, matrix);
		} else if (R_IsKeyword(token, "rotate")) {
			const int a = ParseExpression(src);
			const kaDecl *sinTable = declManager != nullptr ? declManager->FindType(DECL_TABLE, "sinTable", false) : nullptr;
			const kaDecl *cosTable = declManager != nullptr ? declManager->FindType(DECL_TABLE, "cosTable", false) : nullptr;
			if (sinTable == nullptr) {
				common->Warning("no sinTable for rotate defined");
				materialFlags |= MTL_DEFAULTED;
			} else if (cosTable == nullptr) {
				common->Warning("no cosTable for rotate defined");
				materialFlags |= MTL_DEFAULTED;
			} else {
				// For a table operation the first operand is the declaration's index, not a
				// register.
				const int sinReg = EmitOp(sinTable->Index(), a, OP_TYPE_TABLE);
				const int cosReg = EmitOp(cosTable->Index(), a, OP_TYPE_TABLE);
				const int zero = GetExpressionConstant(0.0f);
				const int half = GetExpressionConstant(0.5f);
				const int minusHalf = GetExpressionConstant(-0.5f);
				int matrix[2][3];
				matrix[0][0] = cosReg;
				// The negative sine is built as zero minus the sine.
				matrix[0][1] = EmitOp(zero, sinReg, OP_TYPE_SUBTRACT);
				// The offsets turn the texture about its middle instead of its corner. For sine 1
				// and cosine 0 the rows become s' = 1 - t and t' = s, which leaves (0.5, 0.5)
				// where it is.
				const int s0 = EmitOp(minusHalf, cosReg, OP_TYPE_MULTIPLY);
				const int s1 = EmitOp(half, sinReg, OP_TYPE_MULTIPLY);
				matrix[0][2] = EmitOp(EmitOp(s0, s1, OP_TYPE_ADD), half, OP_TYPE_ADD);
				matrix[1][0] = sinReg;
				matrix[1][1] = cosReg;
				const int t0 = EmitOp(minusHalf, sinReg, OP_TYPE_MULTIPLY);
				const int t1 = EmitOp(minusHalf, cosReg, OP_TYPE_MULTIPLY);
				matrix[1][2] = EmitOp(EmitOp(t0, t1, OP_TYPE_ADD), half, OP_TYPE_ADD);
				MultiplyTextureMatrix(ts, matrix);
			}
		} else if (R_IsKeyword(token, "maskRed")) {
			// The mask keywords add bits and keep the blend already set.
			ss->drawStateBits |= GLS_NO_RED;
		} else if (R_IsKeyword(token, "maskGreen")) {
			ss->drawStateBits |= GLS_NO_GREEN;
		} else if (R_IsKeyword(token, "maskBlue")) {
			ss->drawStateBits |= GLS_NO_BLUE;
		} else if (R_IsKeyword(token, "maskAlpha")) {
			ss->drawStateBits |= GLS_NO_ALPHA;
		} else if (R_IsKeyword(token, "maskColor")) {
			ss->drawStateBits |= GLS_NO_COLOR;
		} else if (R_IsKeyword(token, "maskDepth")) {
			ss->drawStateBits |= GLS_NO_DEPTH_WRITE;
		} else if (R_IsKeyword(token, "alphaTest")) {
			ss->hasAlphaTest = true;
			ss->alphaTestRegister = ParseExpression(src);
			// An alphaFunc read earlier keeps its comparison, so the two keywords can come in
			// either order.
			if (!ss->alphaFuncSet) {
				ss->alphaFunc = 0x204;
			}
			// One alpha-tested stage sets the coverage for the whole material.
			coverage = COVERAGE_PERFORATED;
		} else if (R_IsKeyword(token, "alphaFunc")) {
			ss->hasAlphaTest = true;
			ss->alphaFuncSet = true;
			// Set first, so a missing or unknown comparison word leaves "greater" in force; an
			// unknown word warns without defaulting the material.
			ss->alphaFunc = 0x204;
			if (src.ReadTokenOnLine(&token)) {
				if (R_IsKeyword(token, "less")) {
					ss->alphaFunc = 0x201;
				} else if (R_IsKeyword(token, "equal")) {
					ss->alphaFunc = 0x202;
				} else if (R_IsKeyword(token, "greater")) {
					ss->alphaFunc = 0x204;
				} else {
					src.Warning("unknown alphaFunc '%s' in material '%s'", token.c_str(), materialName);
				}
			}
			coverage = COVERAGE_PERFORATED;
		} else if (R_IsKeyword(token, "colored")) {
			for (int i = 0; i < 4; i++) {
				// Red to alpha read registers 1 to 4 directly instead of a constant or an
				// expression result, so the registers can no longer all be treated as constant.
				ss->colorRegisters[i] = 1 + i;
			}
			data.allRegistersConstant = 0;
		} else if (R_IsKeyword(token, "color")) {
			ss->colorRegisters[0] = ParseExpression(src);
			MatchToken(src, ",");
			ss->colorRegisters[1] = ParseExpression(src);
			MatchToken(src, ",");
			ss->colorRegisters[2] = ParseExpression(src);
			MatchToken(src, ",");
			ss->colorRegisters[3] = ParseExpression(src);
		} else if (R_IsKeyword(token, "red")) {
			ss->colorRegisters[0] = ParseExpression(src);
		} else if (R_IsKeyword(token, "green")) {
			ss->colorRegisters[1] = ParseExpression(src);
		} else if (R_IsKeyword(token, "blue")) {
			ss->colorRegisters[2] = ParseExpression(src);
		} else if (R_IsKeyword(token, "alpha")) {
			ss->colorRegisters[3] = ParseExpression(src);
		} else if (R_IsKeyword(token, "rgb")) {
			const int reg = ParseExpression(src);
			// The expression is parsed once and its register shared by the three channels; alpha
			// keeps its own.
			ss->colorRegisters[0] = ss->colorRegisters[1] = ss->colorRegisters[2] = reg;
		} else if (R_IsKeyword(token, "rgba")) {
			const int reg = ParseExpression(src);
			for (int &colour : ss->colorRegisters) {
				colour = reg;
			}
		} else if (ParseProgramKeyword(src, token, programPart())) {
			// Once set it stays set, whatever program keywords follow.
			programContent = programContent || R_IsKeyword(token, "glslProgram") || R_IsKeyword(token, "shaderParm") ||
			                 R_IsKeyword(token, "shaderTexture") || R_IsKeyword(token, "customLighting");
		} else {
			// Unlike a missing video name, an unknown keyword defaults the material, and the next
			// round drops the stage.
			src.Warning("unknown token '%s' in material '%s'", token.c_str(), materialName);
			materialFlags |= MTL_DEFAULTED;
		}
	}

	// If the program part was never cleared its bytes are uninitialised, so null is passed in its
	// place.
	FinishStage(ss, image, programCleared ? &program : nullptr, programContent);
}

// Completes a stage that BeginStage handed out: it copies the program part, closes the register
// and operation ranges, counts the stage and loads its image. The image usage has to be settled
// before the load, since it is passed along with the name.
void kaMaterial::FinishStage(shaderStage_t *ss, stageImage_t &image, const newShaderStage_t *program,
                             bool programContent) {
	const char *materialName = StageNameOf(*this);
	textureStage_t *ts = &ss->texture;
	const kaStr &imageName = image.name;
	textureUsage_t &usage = image.usage;
	uint32_t &imageFlags = image.imageFlags;
	// Only a part that names a vertex, fragment or GLSL program is kept. The source is the
	// caller's local variable, so the stage needs its own block, which comes from Mem_Alloc and
	// not from new.
	if (program != nullptr && (program->vertexProgram != 0 || program->fragmentProgram != 0 || program->hasGlslProgram)) {
		ss->newStage = static_cast<newShaderStage_t *>(Mem_Alloc(sizeof(newShaderStage_t)));
		std::memcpy(ss->newStage, program, sizeof(*program));
	}
	// A stage that started at register 10 and ends with 14 in use owns 4. A constant found in an
	// earlier register lies outside this range.
	ss->registerCount = registerCount - ss->firstRegister;
	ss->opCount = opCount - ss->firstOp;
	// Only the low byte is compared, so mask bits higher up do not hide an ordinary alpha blend.
	if (R_HasPrefixNoCase(materialName, "_retained/") &&
	    (ss->drawStateBits & 0xff) == (GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA)) {
		ss->drawStateBits |= GLS_RETAINED_ALPHA;
	}
	// From here the slot counts as taken, and the next BeginStage hands out the one after it.
	stageCount++;

	const bool named = imageName.Length() > 0;
	// Light and high-quality usages are already decided and stay. For the rest, bump and diffuse
	// stages get their own usage and any other lit stage gets the specular one.
	if (usage == TD_DEFAULT && named && ss->lighting != STAGE_AMBIENT) {
		usage = ss->lighting == STAGE_BUMP ? TD_BUMP : ss->lighting == STAGE_DIFFUSE ? TD_DIFFUSE : TD_SPECULAR;
	} else if (named && ss->lighting == STAGE_AMBIENT &&
	           ((ss->drawStateBits & 0xff) == 0x03 || (ss->drawStateBits & 0xff) == 0x31) &&
	           (materialFlags & MTL_POLYGON_OFFSET) && (usage == TD_DEFAULT || usage == TD_HIGHQUALITY)) {
		// Decals blend over what is below; their transparent texels must not bleed colour.
		imageFlags |= IMAGE_FLAG_ALPHA_PASS;
	}
	kaImage *defaultImage = globalImages != nullptr ? globalImages->defaultImage : nullptr;
	if (named) {
		ts->image = R_LoadMaterialImage(imageName.c_str(), image.filter, image.repeat, usage, image.cubeMap,
		                                image.allowDownSize, imageFlags, materialName);
		// A name that is too long or a missing image manager gives null here. Without a manager
		// the default image is null as well, so the stage may still end up with none.
		if (ts->image == nullptr) {
			ts->image = defaultImage;
		}
	} else if (ts->cinematic == nullptr && ts->dynamic == DYNAMIC_STATIC && ss->newStage == nullptr) {
		// Reached only when nothing else supplies a picture. Stages with a cinematic, a dynamic
		// render or a program keep a null image.
		ts->image = defaultImage;
		// Shader keywords that did not add up to a program still get the default image, but
		// without the warning.
		if (!programContent) {
			common->Warning("material '%s' had stage with no image", materialName);
		}
	}
}
