// Program stages: ARB programs with numbered parameters and texture maps, GLSL programs with named
// uniforms and samplers, the MD5R variant of a vertex program, and whether a material lights itself
// through a custom GLSL program or through the stock interaction stages.

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "lib/text/Lexer.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/codecs/ImageProgramText.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialParseData.h"
#include "renderer/materials/QualityInputs.h"

namespace {

const char *ProgramNameOf(const kaMaterial &material) {
	return material.base != nullptr ? material.GetName() : "";
}

// Turns the untyped parse data into the two switches that the quality rules look at. Null parse
// data gives both as false.
materialQualityInputs_t QualityOf(const void *parseData) {
	materialQualityInputs_t inputs{};
	if (parseData != nullptr) {
		const materialParseData_t &data = *static_cast<const materialParseData_t *>(parseData);
		inputs.ignoreHighQuality = data.ignoreHighQuality != 0;
		inputs.makingBuild = data.makingBuild != 0;
	}
	return inputs;
}

// Records that a stage asked for high quality, whatever the quality rules then made of the
// request. Without parse data the hint is dropped.
void NoteHighQualityHint(void *parseData) {
	if (parseData != nullptr) {
		static_cast<materialParseData_t *>(parseData)->highQualityHint = 1;
	}
}

// Index and unit tokens: numeric text on the same line; a number the lexer typed must lie in 0-7,
// numeric text of another type (a quoted "3") counts as 0.
bool ReadSlotIndex(kaLexer &src, int &index) {
	kaToken token;
	if (!src.ReadTokenOnLine(&token) || !token.IsNumeric()) {
		return false;
	}
	// This case comes before the range check, so a quoted "9" gives slot 0 instead of an error,
	// while a plain 9 is refused below.
	if (token.type != TOKEN_NUMBER) {
		index = 0;
		return true;
	}
	const int value = token.GetIntValue();
	if (value < 0 || value > 7) {
		return false;
	}
	// The index is written only on success, and a successful result lies in 0-7, so callers use it
	// directly as an array index.
	index = value;
	return true;
}

// strncpy adds no terminator when the source fills the space, so the last byte is set by hand.
// With size 4, "abcdef" becomes "abc". The size must be at least 1.
void CopyCut(char *to, size_t size, const char *from) {
	std::strncpy(to, from, size - 1);
	to[size - 1] = '\0';
}

struct namedSource_t {
	const char *name;
	int kind;
};

// Names accepted as the value of a shaderParm, matched without regard to case. Several spellings
// may share one number, such as lightProjectS, lightProjectionS and lightProject_s, all 3. No
// entry may use 0, because ParseShaderParm stores 0 for a parameter that is given by expressions.
const namedSource_t shaderParmSources[] = {
    {"localLightOrigin", 1},
    {"lightOrigin", 1},
    {"localViewOrigin", 2},
    {"lightProjectS", 3},
    {"lightProjectionS", 3},
    {"lightProject_s", 3},
    {"lightProjectT", 4},
    {"lightProjectionT", 4},
    {"lightProject_t", 4},
    {"lightProjectQ", 5},
    {"lightProjectionQ", 5},
    {"lightProject_q", 5},
    {"lightFalloffS", 6},
    {"lightFalloff_s", 6},
    {"bumpMatrixS", 7},
    {"bumpMatrix_s", 7},
    {"bumpMatrixT", 8},
    {"bumpMatrix_t", 8},
    {"diffuseMatrixS", 9},
    {"diffuseMatrix_s", 9},
    {"diffuseMatrixT", 10},
    {"diffuseMatrix_t", 10},
    {"specularMatrixS", 11},
    {"specularMatrix_s", 11},
    {"specularMatrixT", 12},
    {"specularMatrix_t", 12},
    {"colorModulate", 13},
    {"colorAdd", 14},
    {"diffuseColor", 15},
    {"diffuse", 15},
    {"specularColor", 16},
    {"specular", 16},
    {"viewOrigin", 17},
    {"colorMatrix0", 18},
    {"colorMatrix1", 19},
    {"colorMatrix2", 20},
    {"projectionRow0", 21},
    {"projectionMatrix0", 21},
    {"projectionRow1", 22},
    {"projectionMatrix1", 22},
    {"projectionRow2", 23},
    {"projectionMatrix2", 23},
    {"projectionRow3", 24},
    {"projectionMatrix3", 24},
    {"modelRow0", 25},
    {"modelMatrix0", 25},
    {"modelRow1", 26},
    {"modelMatrix1", 26},
    {"modelRow2", 27},
    {"modelMatrix2", 27},
    {"gaussianSampleOffsets", 28},
    {"gaussianSampleOffsetsHorizontal", 29},
    {"gaussianSampleOffsetsVertical", 30},
    {"gaussianSampleWeights", 31},
    {"gaussianSampleWeights2", 32},
    {"postProcessInvTexSize", 33},
    {"postProcessTexSize", 34},
    {"postProcessSourceColorSpace", 35},
    {"postProcessSMAAQuality", 36},
    {"currentRenderViewportOrigin", 37},
    {"currentRenderViewportSize", 38},
    {"currentRenderTextureScale", 39},
};

// The bound-at-draw-time sources of fragment maps and shader textures; 0 for an image program.
int SourceKind(const kaToken &token) {
	// Only the whole token is compared, and callers get here after the option words are used up.
	// Anything unmatched is taken as the first word of an image program, so a misspelled source
	// name ends up as an image to load.
	if (token.Icmp("lightfalloffImage") == 0) {
		return STK_LIGHT_FALLOFF;
	}
	if (token.Icmp("lightImage") == 0) {
		return STK_LIGHT_IMAGE;
	}
	if (token.Icmp("ambientNormalMap") == 0) {
		return STK_AMBIENT_NORMAL_MAP;
	}
	if (token.Icmp("normalCubeMap") == 0) {
		return STK_NORMAL_CUBE_MAP;
	}
	if (token.Icmp("specularTableImage") == 0) {
		return STK_SPECULAR_TABLE;
	}
	return STK_IMAGE;
}

// Finds the image for the kinds that have a fixed one, first through the pointer in globalImages
// and then by name if that pointer is null. The light image and light falloff kinds get null,
// because their image depends on the light being drawn; the stored kind is what identifies them.
kaImage *IntrinsicOfKind(int kind) {
	if (globalImages == nullptr) {
		return nullptr;
	}
	switch (kind) {
	case STK_AMBIENT_NORMAL_MAP:
		return globalImages->ambientNormalMap != nullptr ? globalImages->ambientNormalMap
		                                                 : globalImages->GetImage("_ambient");
	case STK_NORMAL_CUBE_MAP:
		return globalImages->normalCubeMapImage != nullptr ? globalImages->normalCubeMapImage
		                                                   : globalImages->GetImage("_normalCubeMap");
	case STK_SPECULAR_TABLE:
		return globalImages->specularTableImage != nullptr ? globalImages->specularTableImage
		                                                   : globalImages->GetImage("_specularTable");
	default:
		return nullptr;
	}
}

kaImage *ProgramDefaultImage() {
	return globalImages != nullptr ? globalImages->defaultImage : nullptr;
}

// The sampling options shared by fragment maps and shader textures.
struct mapOptions_t {
	// The two Given flags are needed because a value alone does not show whether it was written:
	// an explicit noclamp stores TR_REPEAT, which is also the default. ParseShaderTexture relies
	// on this difference.
	textureFilter_t filter = TF_DEFAULT;
	textureRepeat_t repeat = TR_REPEAT;
	textureUsage_t usage = TD_DEFAULT;
	bool allowDownSize = true;
	cubeFiles_t cubeMap = CF_2D;
	uint32_t imageFlags = 0;
	bool filterGiven = false;
	bool repeatGiven = false;
};

// One option word; false when the token is not an option of this kind of map.
bool ApplyMapOption(const kaToken &token, mapOptions_t &options, bool shaderTexture, void *parseData) {
	// The callers feed words in one at a time until this returns false, and that first refused
	// word begins the image. Options must therefore stand before the image name. When two words
	// set the same field, the later one wins, as in "nearest linear", which gives linear.
	const materialQualityInputs_t inputs = QualityOf(parseData);
	if (token.Icmp("cubeMap") == 0) {
		options.cubeMap = CF_NATIVE;
	} else if (token.Icmp("cameraCubeMap") == 0) {
		options.cubeMap = CF_CAMERA;
	} else if (shaderTexture && token.Icmp("volumeMap") == 0) {
		options.cubeMap = CF_VOLUME;
	} else if (shaderTexture && token.Icmp("arrayMap") == 0) {
		options.cubeMap = CF_ARRAY;
	} else if (token.Icmp("nearest") == 0) {
		options.filter = TF_NEAREST;
		options.filterGiven = true;
	} else if (token.Icmp("linear") == 0) {
		options.filter = TF_LINEAR;
		options.filterGiven = true;
	} else if (token.Icmp("clamp") == 0) {
		options.repeat = TR_CLAMP;
		options.repeatGiven = true;
	} else if (token.Icmp("noclamp") == 0) {
		options.repeat = TR_REPEAT;
		options.repeatGiven = true;
	} else if (token.Icmp("zeroclamp") == 0) {
		options.repeat = TR_CLAMP_TO_ZERO;
		options.repeatGiven = true;
	} else if (token.Icmp("alphazeroclamp") == 0) {
		options.repeat = TR_CLAMP_TO_ZERO_ALPHA;
		options.repeatGiven = true;
	} else if (token.Icmp("mirroredrepeat") == 0) {
		options.repeat = TR_MIRRORED_REPEAT;
		options.repeatGiven = true;
	} else if (!shaderTexture && token.Icmp("dsdt") == 0) {
		options.usage = TD_BUMP;
	} else if (token.Icmp("forceHighQuality") == 0) {
		options.usage = TD_HIGHQUALITY;
	} else if (token.Icmp("uncompressed") == 0 || token.Icmp("highquality") == 0) {
		// The usage gathered so far is passed in, so the order of words on the line can matter.
		options.usage = R_ResolveMaterialHighQualityUsage(inputs, options.usage, false);
		NoteHighQualityHint(parseData);
	} else if (token.Icmp("nopicmip") == 0) {
		options.allowDownSize = false;
	} else if (token.Icmp("nomips") == 0) {
		options.imageFlags = R_ResolveMaterialNoMipFlags(inputs, options.imageFlags);
	} else {
		return false;
	}
	return true;
}

// A stage is on when its condition register is not zero. Null registers mean that the conditions
// are not to be judged, and every stage then counts as on. NaN also counts as on. The array must
// reach as far as the stage's conditionRegister.
bool StageIsActive(const shaderStage_t &stage, const float *registers) {
	if (registers == nullptr) {
		return true;
	}
	const float value = registers[stage.conditionRegister];
	return value != 0.0f || std::isnan(value);
}

} // namespace

/*
==============================================================
	Program lookups
==============================================================
*/

int R_FindMD5RVertexProgramForStageProgram(const char *name) {
	// 0 stands for "no variant" throughout, both for an empty name and for a file that does not
	// exist.
	if (name == nullptr || name[0] == '\0') {
		return 0;
	}
	// The prefix goes directly in front of the name: "foo.vfp" becomes "md5rfoo.vfp" and is looked
	// for as "glprogs/md5rfoo.vfp". The program itself is then requested without the folder.
	kaStr program = kaStr("md5r") + name;
	program.BackSlashesToSlashes();
	const kaStr path = kaStr("glprogs/") + program;
	// The read with a null buffer only asks whether the file exists. Asking first keeps
	// R_FindARBProgram from being called for the many programs that have no such variant.
	if (fileSystem == nullptr || fileSystem->ReadFile(path.c_str(), nullptr) < 0) {
		return 0;
	}
	return static_cast<int>(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, program.c_str()));
}

/*
==============================================================
	Program keywords
==============================================================
*/

void kaMaterial::ParseProgramName(kaLexer &src, newShaderStage_t *stage, bool vertex, bool fragment) {
	// A missing name leaves the stage as it was and, unlike the GLSL keywords, does not mark the
	// material as defaulted.
	kaToken token;
	if (!src.ReadTokenOnLine(&token)) {
		return;
	}
	if (vertex) {
		stage->vertexProgram = R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, token.c_str());
	}
	if (fragment) {
		stage->fragmentProgram = R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, token.c_str());
	}
	// The variant is looked up only for vertex programs. The keyword "program" passes both
	// switches, so one name serves the vertex and the fragment target.
	if (vertex) {
		stage->md5rVertexProgram = R_FindMD5RVertexProgramForStageProgram(token.c_str());
	}
}

void kaMaterial::ParseGlslProgram(kaLexer &src, newShaderStage_t *stage) {
	kaToken token;
	if (!src.ReadTokenOnLine(&token)) {
		common->Warning("missing glslProgram name in material '%s'", ProgramNameOf(*this));
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	// The first program stays in place; the second name has already been read, so it is not taken
	// for a keyword later.
	if (stage->hasGlslProgram) {
		common->Warning("multiple glslProgram declarations in material '%s'", ProgramNameOf(*this));
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	CopyCut(stage->glslProgramName, sizeof(stage->glslProgramName), token.c_str());
	// This flag is the gate for shaderParm and shaderTexture, so glslProgram has to come before
	// them in the stage.
	stage->hasGlslProgram = true;
	stage->glslShareable = true;
}

// Shared by vertex and fragment parameters: reads a slot number and then one to four expressions
// separated by commas. The slots hold the integers that ParseExpression and GetExpressionConstant
// return, not the float values themselves.
void kaMaterial::ParseProgramParm(kaLexer &src, int32_t (*parms)[4], int32_t &count, const char *badNumber) {
	int index = 0;
	if (!ReadSlotIndex(src, index)) {
		common->Warning("%s", badNumber);
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	// The count is the highest slot used plus one, not the number of lines read. Slot 5 followed
	// by slot 2 leaves it at 6, and slots in between may never have been set by this stage.
	if (count < index + 1) {
		count = index + 1;
	}
	int32_t *parm = parms[index];
	kaToken token;
	parm[0] = ParseExpression(src);
	if (!src.ReadTokenOnLine(&token) || token != ",") {
		// A single expression fills all four components: "vertexParm 0 time" gives the same entry
		// four times, and the expression is parsed only once.
		parm[1] = parm[2] = parm[3] = parm[0];
		return;
	}
	parm[1] = ParseExpression(src);
	if (!src.ReadTokenOnLine(&token) || token != ",") {
		// With two expressions the rest is filled up with 0 and 1, so "a, b" becomes a, b, 0, 1.
		// With three, only the last component is set to 1.
		parm[2] = GetExpressionConstant(0.0f);
		parm[3] = GetExpressionConstant(1.0f);
		return;
	}
	parm[2] = ParseExpression(src);
	if (!src.ReadTokenOnLine(&token) || token != ",") {
		parm[3] = GetExpressionConstant(1.0f);
		return;
	}
	parm[3] = ParseExpression(src);
}

void kaMaterial::ParseVertexParm(kaLexer &src, newShaderStage_t *stage) {
	ParseProgramParm(src, stage->vertexParms, stage->numVertexParms, "bad vertexParm number\n");
}

void kaMaterial::ParseFragmentParm(kaLexer &src, newShaderStage_t *stage) {
	ParseProgramParm(src, stage->fragmentParms, stage->numFragmentParms, "bad fragmentParm number\n");
}

void kaMaterial::ParseFragmentMap(kaLexer &src, newShaderStage_t *stage) {
	int unit = 0;
	if (!ReadSlotIndex(src, unit)) {
		common->Warning("bad fragmentMap number\n");
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	// As with the program parameters, this is the highest unit plus one: a lone fragmentMap 3
	// makes it 4.
	if (stage->numFragmentMaps < unit + 1) {
		stage->numFragmentMaps = unit + 1;
	}
	mapOptions_t options;
	// Unit 1 starts out as a bump map, the other units with the default usage. An option on the
	// line can still change either.
	options.usage = unit == 1 ? TD_BUMP : TD_DEFAULT;
	kaToken token;
	bool source = false;
	// The loop ends for two reasons, and source keeps them apart: false means that the line ran
	// out, true means that token holds the first word that is no option.
	while ((source = src.ReadTokenOnLine(&token)) && ApplyMapOption(token, options, false, parseData)) {
	}
	if (!source) {
		// Reading on would take the stage's own closing brace as the image.
		common->Warning("missing fragmentMap image in material '%s'", ProgramNameOf(*this));
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	const int kind = SourceKind(token);
	stage->fragmentMapKinds[unit] = kind;
	// An intrinsic source needs no loading, and the sampling options read before it are not used.
	// The map may stay null here, as it does for the light kinds.
	if (kind != STK_IMAGE) {
		stage->fragmentMaps[unit] = IntrinsicOfKind(kind);
		return;
	}
	// The word goes back so that the image program is read from its beginning; in "add( a, b )"
	// the word "add" is part of the program.
	src.UnreadToken(&token);
	const char *program = R_ParsePastImageProgram(src);
	kaImage *image = R_LoadMaterialImage(program != nullptr ? program : "", options.filter, options.repeat,
	                                     options.usage, options.cubeMap, options.allowDownSize, options.imageFlags,
	                                     ProgramNameOf(*this));
	// A failed load shows the default image instead of leaving the unit empty, and the material is
	// not marked as defaulted for it. The slot can still be null if the image manager is absent.
	stage->fragmentMaps[unit] = image != nullptr ? image : ProgramDefaultImage();
}

// Adds one named uniform to the stage. Its value is either one of the names in shaderParmSources,
// stored as a kind, or up to four expressions, stored as registers with a component count. The
// limit is checked before the entry is claimed, so the arrays are not written past their end.
void kaMaterial::ParseShaderParm(kaLexer &src, newShaderStage_t *stage) {
	const char *materialName = ProgramNameOf(*this);
	if (!stage->hasGlslProgram) {
		common->Warning("shaderParm specified before glslProgram in material '%s'", materialName);
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	if (stage->numShaderParms >= MAX_GLSL_SHADER_PARMS) {
		common->Warning("material '%s' exceeded MAX_GLSL_SHADER_PARMS", materialName);
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	kaToken name;
	if (!src.ReadTokenOnLine(&name)) {
		common->Warning("missing shaderParm name in material '%s'", materialName);
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	// The entry is claimed and cleared before its value is read. If the value is missing, the
	// entry remains counted, with kind 0 and 0 components, and the material is defaulted.
	const int entry = stage->numShaderParms++;
	CopyCut(stage->shaderParmNames[entry], sizeof(stage->shaderParmNames[entry]), name.c_str());
	stage->shaderParmKinds[entry] = 0;
	stage->shaderParmComponents[entry] = 0;
	for (int32_t &reg : stage->shaderParmRegisters[entry]) {
		reg = 0;
	}
	kaToken value;
	if (!src.ReadTokenOnLine(&value)) {
		common->Warning("missing shaderParm value for '%s' in material '%s'", stage->shaderParmNames[entry],
		                materialName);
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	// Source names are tried before expressions, so a word from the table can't be used as the
	// start of an expression here. For a match the component count stays 0.
	for (const namedSource_t &source : shaderParmSources) {
		if (value.Icmp(source.name) == 0) {
			stage->shaderParmKinds[entry] = source.kind;
			return;
		}
	}
	src.UnreadToken(&value);
	int read = 0;
	stage->shaderParmRegisters[entry][read++] = ParseExpression(src);
	kaToken token;
	// The limit is tested before reading, so after the fourth expression no further token is
	// taken. "1, 2" gives 2 components and leaves the other two registers at 0; unlike vertexParm,
	// missing values are not filled up and a single one is not spread.
	while (read < 4 && src.ReadTokenOnLine(&token)) {
		if (token != ",") {
			src.UnreadToken(&token);
			break;
		}
		stage->shaderParmRegisters[entry][read++] = ParseExpression(src);
	}
	// Written last, so the count covers exactly the expressions that were read.
	stage->shaderParmComponents[entry] = read;
}

// Adds one named sampler. It takes the same path as a fragment map, options first and then a
// source or an image program, but finds its slot by counting up instead of by a number in the
// text, and it also settles the filter and repeat mode of the sampler.
void kaMaterial::ParseShaderTexture(kaLexer &src, newShaderStage_t *stage) {
	const char *materialName = ProgramNameOf(*this);
	if (!stage->hasGlslProgram) {
		common->Warning("shaderTexture specified before glslProgram in material '%s'", materialName);
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	if (stage->numShaderTextures >= MAX_GLSL_SHADER_TEXTURES) {
		common->Warning("material '%s' exceeded shaderTexture limit (%d)", materialName, MAX_GLSL_SHADER_TEXTURES);
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	kaToken name;
	if (!src.ReadTokenOnLine(&name)) {
		common->Warning("missing shaderTexture name in material '%s'", materialName);
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	// Claimed before the image is known: a line without an image leaves a counted entry of kind
	// STK_IMAGE and a defaulted material.
	const int entry = stage->numShaderTextures++;
	CopyCut(stage->shaderTextureNames[entry], sizeof(stage->shaderTextureNames[entry]), name.c_str());
	stage->shaderTextureKinds[entry] = STK_IMAGE;
	mapOptions_t options;
	kaToken token;
	bool source = false;
	while ((source = src.ReadTokenOnLine(&token)) && ApplyMapOption(token, options, true, parseData)) {
	}
	if (!source) {
		common->Warning("missing shaderTexture image for '%s' in material '%s'", stage->shaderTextureNames[entry],
		                materialName);
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	const int kind = SourceKind(token);
	stage->shaderTextureKinds[entry] = kind;
	kaImage *image = nullptr;
	if (kind == STK_IMAGE) {
		src.UnreadToken(&token);
		const char *program = R_ParsePastImageProgram(src);
		image = R_LoadMaterialImage(program != nullptr ? program : "", options.filter, options.repeat, options.usage,
		                            options.cubeMap, options.allowDownSize, options.imageFlags, materialName);
		if (image == nullptr) {
			image = ProgramDefaultImage();
		}
	} else {
		image = IntrinsicOfKind(kind);
	}
	stage->shaderTextureImages[entry] = image;
	textureFilter_t filter = options.filter;
	textureRepeat_t repeat = options.repeat;
	// What the line does not state is taken from the image itself. With "nearest" and no repeat
	// word, the filter is nearest and the repeat mode is the image's own. Light images are not
	// known yet, so they keep the options as parsed, defaults included.
	if (kind != STK_LIGHT_FALLOFF && kind != STK_LIGHT_IMAGE && image != nullptr) {
		if (!options.filterGiven) {
			filter = image->filter;
		}
		if (!options.repeatGiven) {
			repeat = image->repeat;
		}
	}
	stage->shaderTextureFilters[entry] = filter;
	stage->shaderTextureRepeats[entry] = repeat;
}

// Dispatches one stage keyword to its parser. False means only that the word is not a program
// keyword, so the caller can treat it as something else. A known keyword with bad arguments still
// returns true, and the fault shows in materialFlags.
bool kaMaterial::ParseProgramKeyword(kaLexer &src, const kaToken &token, newShaderStage_t *stage) {
	if (token.Icmp("program") == 0) {
		ParseProgramName(src, stage, true, true);
	} else if (token.Icmp("vertexProgram") == 0) {
		ParseProgramName(src, stage, true, false);
	} else if (token.Icmp("fragmentProgram") == 0 || token.Icmp("fp20Program") == 0) {
		ParseProgramName(src, stage, false, true);
	} else if (token.Icmp("megaTexture") == 0) {
		// The argument is read and dropped, so it is not mistaken for the next keyword.
		kaToken ignored;
		src.ReadTokenOnLine(&ignored);
	} else if (token.Icmp("vertexParm") == 0) {
		ParseVertexParm(src, stage);
	} else if (token.Icmp("fragmentParm") == 0) {
		ParseFragmentParm(src, stage);
	} else if (token.Icmp("fragmentMap") == 0) {
		ParseFragmentMap(src, stage);
	} else if (token.Icmp("glslProgram") == 0) {
		ParseGlslProgram(src, stage);
	} else if (token.Icmp("shaderParm") == 0) {
		ParseShaderParm(src, stage);
	} else if (token.Icmp("shaderTexture") == 0) {
		ParseShaderTexture(src, stage);
	} else if (token.Icmp("customLighting") == 0) {
		// Marks the stage only. It has no effect on the lighting checks below unless the stage
		// also has a GLSL program; the two keywords may come in either order.
		stage->customLighting = true;
	} else {
		return false;
	}
	return true;
}

/*
==============================================================
	Stage lighting
==============================================================
*/

bool MaterialStagesHaveActiveCustomGLSLLighting(const shaderStage_t *stages, int count, const float *registers) {
	// A null list or a count below 1 has no lighting, so callers need not check for a material
	// without stages.
	if (stages == nullptr || count < 1) {
		return false;
	}
	for (int i = 0; i < count; i++) {
		const newShaderStage_t *program = stages[i].newStage;
		// One stage must meet all the conditions itself; custom lighting in one stage and a GLSL
		// program in another do not add up.
		if (program != nullptr && program->customLighting && program->hasGlslProgram &&
		    StageIsActive(stages[i], registers)) {
			return true;
		}
	}
	return false;
}

bool MaterialStagesHaveActiveStockLightingInteractions(const shaderStage_t *stages, int count,
                                                       const float *registers) {
	if (stages == nullptr || count < 1) {
		return false;
	}
	bool bump = false;
	bool diffuseOrSpecular = false;
	for (int i = 0; i < count; i++) {
		const shaderStage_t &stage = stages[i];
		// Program stages are left out even if their lighting type is bump or diffuse, and so are
		// stages without an image or with a false condition.
		if (stage.newStage != nullptr || stage.texture.image == nullptr || !StageIsActive(stage, registers)) {
			continue;
		}
		// The two flags collect over all stages, so the bump map and the diffuse or specular map
		// usually come from different ones. A bump map alone is not enough, nor is a diffuse map
		// alone.
		bump = bump || stage.lighting == STAGE_BUMP;
		diffuseOrSpecular = diffuseOrSpecular || stage.lighting == STAGE_DIFFUSE || stage.lighting == STAGE_SPECULAR;
	}
	return bump && diffuseOrSpecular;
}

// The material's own flag is tested first, which saves the walk over the stages for materials that
// do not use custom lighting.
bool kaMaterial::HasActiveCustomGLSLLighting(const float *registers) const {
	return customGLSLLighting && MaterialStagesHaveActiveCustomGLSLLighting(stages, stageCount, registers);
}

bool kaMaterial::HasActiveStockLightingInteractions(const float *registers) const {
	return MaterialStagesHaveActiveStockLightingInteractions(stages, stageCount, registers);
}

// Needs both kinds of lighting active under the same registers: the custom GLSL stage and, next to
// it, a full stock set of bump plus diffuse or specular.
bool kaMaterial::CanUseStockShadowMapReceiverForCustomGLSLLighting(const float *registers) const {
	return customGLSLLighting && MaterialStagesHaveActiveCustomGLSLLighting(stages, stageCount, registers) &&
	       MaterialStagesHaveActiveStockLightingInteractions(stages, stageCount, registers);
}

// The receiver rule on built stage lists: a bump, a diffuse and a custom-lit GLSL stage under
// condition registers 0, 1 and 2 with the values 1, 1, 1, 0, and the conditions moved to the
// register that is 0.
bool R_MaterialCustomGLSLReceiverHelperSelfTest() {
	// Static, so it is built once, on the first call. Only its address matters: the stock check
	// asks no more than whether a stage has an image.
	static kaImage stageImage("_selfTestStageImage");
	newShaderStage_t glsl{};
	glsl.hasGlslProgram = true;
	glsl.customLighting = true;
	shaderStage_t stages[3] = {};
	stages[0].lighting = STAGE_BUMP;
	stages[0].conditionRegister = 0;
	stages[0].texture.image = &stageImage;
	stages[1].lighting = STAGE_DIFFUSE;
	stages[1].conditionRegister = 1;
	stages[1].texture.image = &stageImage;
	stages[2].lighting = STAGE_AMBIENT;
	stages[2].conditionRegister = 2;
	stages[2].newStage = &glsl;
	const float registers[4] = {1.0f, 1.0f, 1.0f, 0.0f};

	bool ok = MaterialStagesHaveActiveCustomGLSLLighting(stages, 3, registers) &&
	          MaterialStagesHaveActiveStockLightingInteractions(stages, 3, registers);
	// The GLSL stage alone must not count as stock lighting, as it has no bump or diffuse map to
	// offer.
	ok = ok && !MaterialStagesHaveActiveStockLightingInteractions(&stages[2], 1, registers);
	// Register 3 holds 0, so the GLSL stage is now off. Custom lighting has to disappear while the
	// stock pair stays active.
	stages[2].conditionRegister = 3;
	ok = ok && !MaterialStagesHaveActiveCustomGLSLLighting(stages, 3, registers) &&
	     MaterialStagesHaveActiveStockLightingInteractions(stages, 3, registers);
	// The opposite case: the GLSL stage is back on and the diffuse stage is off, which leaves a
	// lone bump map and therefore no stock interaction.
	stages[2].conditionRegister = 2;
	stages[1].conditionRegister = 3;
	ok = ok && MaterialStagesHaveActiveCustomGLSLLighting(stages, 3, registers) &&
	     !MaterialStagesHaveActiveStockLightingInteractions(stages, 3, registers);
	return ok;
}
