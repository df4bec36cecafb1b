// The material text parser: the parse itself with what it derives afterwards, and the global
// keywords of a material (surface parameters, sorts, deforms, decal information, implicit stages).

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclMatType.h"
#include "engine/decls/DeclTable.h"
#include "lib/memory/Heap.h"
#include "lib/text/Lexer.h"
#include "renderer/codecs/ImageProgramText.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialParseData.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderSystemLocal.h"
#include "ui/UserInterfaceManager.h"

namespace {

// No fatal errors, no string concatenation or escapes, path names, multi-character literals and
// backslash string concatenation: material text is authored loosely.
const int MATERIAL_LEXER_FLAGS = 0x189c;
// The shorthand and implicit stages' own texts.
const int STAGE_TEXT_LEXER_FLAGS = 0x9c;
// Counts the closing NUL as well, so a written stage text can hold at most 1023 characters.
const int STAGE_TEXT_SIZE = 1024;

const int CONTENTS_SOLID = 0x1;
const int CONTENTS_OPAQUE = 0x2;
// The low four bits of the surface flags hold one number from 0 to 15, the surface type, and not
// separate flags. A new type therefore has to replace the old one instead of being or-ed onto it.
const int SURF_TYPE_MASK = 0xF;
const int SURF_NOIMPACT = 0x100;
const int SURF_DISCRETE_DECAL = 0x4000;
// A portal distance counts as given when it is below this value; Parse tests both distances
// against it before it supplies a portal image.
const float PORTAL_DISTANCE_UNSET = 262144.0f;

// One keyword and what it does to the material: both flag sets are or-ed in, and clearSolid then
// takes the solid bit away again.
struct surfaceParm_t {
	const char *name;
	bool clearSolid;
	int surfaceFlags;
	int contents;
};

// CheckSurfaceParm finds these names through an index grouped by first letter, which is built from
// this table, so an entry can be added anywhere. Names must stay unique without regard to case,
// and the table must stay below 256 entries because the index is made of bytes.
const surfaceParm_t surfaceParms[] = {
    {"solid", false, 0, 0x1},
    {"water", true, 0, 0x4},
    {"lava", true, 0, 0x4000000},
    {"slime", true, 0, 0x8000000},
    {"playerclip", false, 0, 0x8},
    {"monsterclip", false, 0, 0x10},
    {"moveableclip", false, 0, 0x20},
    {"ikclip", false, 0, 0x40},
    {"blood", false, 0, 0x80},
    {"trigger", false, 0, 0x1000},
    {"projectileclip", false, 0, 0x1000000},
    {"aassolid", false, 0, 0x2000},
    {"aasobstacle", false, 0, 0x4000},
    {"flashlight_trigger", false, 0, 0x8000},
    {"sightclip", false, 0, 0x10000},
    {"shotclip", false, 0, 0x200},
    {"largeshotclip", false, 0, 0x20000},
    {"notacticalfeatures", false, 0, 0x40000},
    {"vehicleclip", false, 0, 0x80000},
    {"flyclip", false, 0, 0x400000},
    {"itemclip", false, 0, 0x800000},
    {"nonsolid", true, 0, 0},
    {"nullNormal", false, 0x1000, 0},
    {"areaportal", true, 0, 0x100000},
    {"qer_nocarve", true, 0, 0x200000},
    {"discrete", true, 0x400, 0},
    {"noFragment", false, 0x800, 0},
    {"slick", false, 0x20, 0},
    {"collision", false, 0x40, 0},
    {"noimpact", false, 0x100, 0},
    {"nodamage", false, 0x10, 0},
    {"bounce", false, 0x2000, 0},
    {"ladder", false, 0x80, 0},
    {"nosteps", false, 0x200, 0},
    {"metal", false, 1, 0},
    {"stone", false, 2, 0},
    {"flesh", false, 3, 0},
    {"wood", false, 4, 0},
    {"cardboard", false, 5, 0},
    {"liquid", false, 6, 0},
    {"glass", false, 7, 0},
    {"plastic", false, 8, 0},
    {"ricochet", false, 9, 0},
    {"surftype10", false, 10, 0},
    {"surftype11", false, 11, 0},
    {"surftype12", false, 12, 0},
    {"surftype13", false, 13, 0},
    {"surftype14", false, 14, 0},
    {"surftype15", false, 15, 0},
};

// A word that "sort" accepts in place of a number. Some of these values are also compared
// literally in Parse: -4 marks a subview, 1 is left alone by the scene capture rule, and 100 keeps
// the depth bits of the stages as they are.
struct sortName_t {
	const char *name;
	float sort;
};
const sortName_t sortNames[] = {
    {"subview", -4.0f}, {"gui", -2.0f},    {"opaque", 0.0f},        {"decal", 2.0f},
    {"far", 3.0f},      {"medium", 4.0f},  {"close", 5.0f},         {"almostNearest", 6.0f},
    {"nearest", 7.0f},  {"postProcess", 100.0f}, {"portalSky", 1.0f},
};

// Valid only while a parse runs: Parse sets the material's parseData before ParseMaterial and
// clears it afterwards, and the result here is a dereferenced pointer with no null check.
materialParseData_t &ParseData(void *parseData) {
	return *static_cast<materialParseData_t *>(parseData);
}

// A parse of a few stages writes a few hundred bytes of its buffer; zeroing all of it for every
// material was most of the parse. Spares are kept per thread, so parses on several threads never
// share one; a deep "guisurf" nesting takes more buffers than are kept.
const int MAX_SPARE_PARSE_BUFFERS = 4;

// Up to four idle buffers of one thread. The spares below count are owned here, are already zeroed
// and are deleted with the thread; the slots from count upwards are stale and must not be read.
struct spareParseBuffers_t {
	materialParseData_t *spares[MAX_SPARE_PARSE_BUFFERS] = {};
	int count = 0;
	~spareParseBuffers_t();
};

// Set once the thread's spares are destroyed: a parse at thread exit then uses a buffer of its own.
thread_local bool spareParseBuffersGone = false;
thread_local spareParseBuffers_t spareParseBuffers;

// The flag is a plain bool with no destructor, so it can still be read after the pool itself is
// gone. Acquire and release test it before they touch the pool.
spareParseBuffers_t::~spareParseBuffers_t() {
	spareParseBuffersGone = true;
	for (int i = 0; i < count; i++) {
		delete spares[i];
	}
	count = 0;
}

// Brings a used mark into 0..limit before it sizes a memset: -1 gives 0, and a mark past the
// array's end gives the array's length, so the clearing never runs outside the array.
size_t UsedCount(int32_t used, int limit) {
	return static_cast<size_t>(used < 0 ? 0 : used > limit ? limit : used);
}

// Lets a unique_ptr hand the buffer back to the spares instead of deleting it, on normal returns
// and on unwinding alike.
struct parseDataRelease_t {
	void operator()(materialParseData_t *data) const { R_ReleaseMaterialParseData(data); }
};

// A quoted string with the same characters does not count, so "(" in quotes is never taken for an
// opening parenthesis.
bool ParseIsPunct(const kaToken &token, const char *text) {
	return token.type != TOKEN_STRING && R_IsText(token, text);
}

// The declaration's name, or nothing for a material made outside the declaration manager.
const char *NameOf(const kaMaterial &material) {
	return material.base != nullptr ? material.GetName() : "";
}

// Whether an image program is one name that the stage text "map <name>" would read back as the
// same single name: name characters only, starting as a name does, no backslash (which a read
// turns into a slash) and short enough that the stage text is never cut.
bool IsPlainImageName(const char *program) {
	// Plain ASCII ranges keep the answer independent of the C locale. "textures/base/wall_d.tga"
	// passes; "addnormals(a, b)" fails at its parenthesis, and an empty program fails on its first
	// character.
	const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
	if (!letter(program[0])) {
		return false;
	}
	size_t length = 0;
	for (const char *p = program; *p != '\0'; p++, length++) {
		if (!letter(*p) && !(*p >= '0' && *p <= '9') && *p != '/' && *p != ':' && *p != '.') {
			return false;
		}
	}
	return length <= 255;
}

// A decimal integer that saturates instead of wrapping.
int SaturatingInt(const char *text) {
	errno = 0;
	// Text that does not start with a number reads as 0. Where long is 64 bits, 3000000000 becomes
	// INT_MAX in the next line; where it is 32 bits, strtol has already clamped it.
	const long value = std::strtol(text, nullptr, 10);
	return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

} // namespace

// Writes value only when a finite number was read. On a read error, or for "nan" and "inf", the
// caller's value stays, so it must hold the default before the call.
void R_ParseMaterialFloat(kaLexer &src, const char *keyword, const char *material, float &value) {
	bool error = false;
	const float read = src.ParseFloat(&error);
	if (error) {
		return;
	}
	if (!std::isfinite(read)) {
		src.Warning("%s is not a finite number in material '%s': the default is kept", keyword, material);
		return;
	}
	value = read;
}

// Hands out a zeroed buffer, either a spare that was cleaned on release or a new value-initialised
// one. The caller owns it until R_ReleaseMaterialParseData, and nested parses each get their own
// because a spare leaves the pool while it is in use.
materialParseData_t *R_AcquireMaterialParseData() {
	if (!spareParseBuffersGone) {
		spareParseBuffers_t &pool = spareParseBuffers;
		if (pool.count > 0) {
			return pool.spares[--pool.count];
		}
	}
	return new materialParseData_t();
}

// Zeroes what the parse used and keeps the buffer for the thread, or deletes it when four are
// already kept or the pool is gone. This relies on the used marks: an entry written beyond its
// mark would survive into the next material's parse.
void R_ReleaseMaterialParseData(materialParseData_t *data) {
	if (data == nullptr) {
		return;
	}
	const size_t registers = UsedCount(data->registersUsed, MAX_EXPRESSION_REGISTERS);
	std::memset(data->temporaryFlags, 0, registers * sizeof(data->temporaryFlags[0]));
	std::memset(data->registerValues, 0, registers * sizeof(data->registerValues[0]));
	std::memset(data->shaderOps, 0, UsedCount(data->opsUsed, MAX_EXPRESSION_OPS) * sizeof(materialOp_t));
	std::memset(data->parseStages, 0, UsedCount(data->stagesUsed, MAX_SHADER_STAGES) * sizeof(shaderStage_t));
	// The flags, the depth and the used marks themselves.
	uint8_t *tail = &data->allRegistersConstant;
	// Clears from allRegistersConstant to the end of the struct in one go. Fields declared after
	// it are covered without further work, while a field placed before it needs a clearing of its
	// own above. The used marks lie in this range, so the counts have to be taken first.
	std::memset(tail, 0, static_cast<size_t>(reinterpret_cast<uint8_t *>(data + 1) - tail));
	if (!spareParseBuffersGone) {
		spareParseBuffers_t &pool = spareParseBuffers;
		if (pool.count < MAX_SPARE_PARSE_BUFFERS) {
			pool.spares[pool.count++] = data;
			return;
		}
	}
	delete data;
}

// Falls back to 16384 as long as glConfig holds no positive texture size.
int R_LargestRenderMapSide() {
	return glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : 16384;
}

/*
==============================================================
	Parse
==============================================================
*/

bool kaMaterial::Parse(const char *text, const int textLength) {
	// Refused before anything is changed, so the material keeps its previous stages and flags.
	if (!R_ImagePolicyContentMutation()) {
		return false;
	}
	const bool policyThread = R_ConsumedPolicyThread();
	bool counted = false;
	if (policyThread) {
		consumedPolicy = materialConsumedPolicy_t{};
		// The depth is counted in unsigned arithmetic, where wrapping is defined. At the highest
		// value it is not raised, and counted stays false so that the scope's destructor does not
		// lower a depth that was never raised.
		if (static_cast<uint32_t>(parseDepth) == 0xffffffffu) {
			R_ConsumedPolicyInvalidateThread();
		} else {
			parseDepth = static_cast<int32_t>(static_cast<uint32_t>(parseDepth) + 1u);
			counted = true;
		}
	}
	// Each parse draws a new identity. If the same material is parsed again on the policy thread
	// before this parse ends, parseIdentity no longer equals this local copy, and the outer parse
	// does not record its policy as valid.
	const uint64_t identity = R_ImagePolicyNewResourceIdentity();
	if (policyThread) {
		parseIdentity = identity;
	}
	// Taken before the cvars are read and compared again at the end, so an epoch that moved in
	// between shows that the values read here may not belong together.
	const uint64_t epoch = R_ConsumedPolicyObservationEpoch();
	// By name: the cvars are the engine's, and the renderer module reaches them only through the system.
	const bool ignoreHighQuality = cvarSystem != nullptr && cvarSystem->GetCVarInteger("image_ignoreHighQuality") != 0;
	const bool makingBuild = cvarSystem != nullptr && cvarSystem->GetCVarInteger("com_makingBuild") != 0;

	// The claim, the depth and the buffer are given back on every way out, errors included.
	std::unique_ptr<materialParseData_t, parseDataRelease_t> data(R_AcquireMaterialParseData());
	// Declared after data and therefore destroyed before it: the stages can still be freed from
	// the buffer, and parseData is cleared, before the buffer returns to the spares.
	struct parseScope_t {
		kaMaterial &material;
		bool counted;
		bool claimed;
		// The parse buffer's stages until the material takes them: an engine error that unwinds
		// the parse must not leave their program records and cinematics behind.
		materialParseData_t *pending = nullptr;
		~parseScope_t() {
			// The bound includes the slot just after the counted stages, since a stage being
			// filled may not be counted yet. Untouched slots are zero, and for them the delete and
			// the null test do nothing.
			for (int i = 0; pending != nullptr && i <= material.stageCount && i < MAX_SHADER_STAGES; i++) {
				shaderStage_t &stage = pending->parseStages[i];
				delete stage.texture.cinematic;
				stage.texture.cinematic = nullptr;
				if (stage.newStage != nullptr) {
					Mem_Free(stage.newStage);
					stage.newStage = nullptr;
				}
			}
			material.parseData = nullptr;
			if (counted) {
				material.parseDepth = static_cast<int32_t>(static_cast<uint32_t>(material.parseDepth) - 1u);
			}
		}
	} scope{*this, counted, policyThread};

	// A re-parse releases what the previous one made.
	FreeStages();

	kaLexer src;
	src.LoadMemory(text != nullptr ? text : "", text != nullptr ? textLength : 0,
	               base != nullptr ? GetFileName() : "", base != nullptr ? GetLineNum() : 1);
	src.SetFlags(MATERIAL_LEXER_FLAGS);
	// Skips whatever stands before the body, such as the name. ParseMaterial expects the opening
	// brace to be consumed already and stops at the matching closing one.
	src.SkipUntilString("{");

	CommonInit();
	parseData = data.get();
	scope.pending = data.get();
	data->ignoreHighQuality = ignoreHighQuality ? 1 : 0;
	data->makingBuild = makingBuild ? 1 : 0;
	ParseMaterial(src);
	// A text cut short, a NUL byte, a stage text past its buffer or a broken guide stops the parse
	// without a word of its own: say once which material defaulted, and where.
	if ((materialFlags & MTL_DEFAULTED) != 0 && src.GetMessagesPrinted() == 0 && text != nullptr && textLength > 0) {
		common->Warning("material '%s' in %s is defaulted: its text ends early or holds what no material can",
		                NameOf(*this), base != nullptr ? GetFileName() : "<implicit file>");
	}

	if (cvarSystem != nullptr && cvarSystem->GetCVarInteger("fs_copyFiles") != 0 && editorImage == nullptr) {
		GetEditorImage();
	}

	shaderStage_t *parsed = data->parseStages;
	ambientStageCount = 0;
	for (int i = 0; i < stageCount; i++) {
		// A stage whose program does its own lighting is marked ambient too, but is left out of
		// this count.
		if (parsed[i].lighting == STAGE_AMBIENT &&
		    (parsed[i].newStage == nullptr || !parsed[i].newStage->customLighting)) {
			ambientStageCount++;
		}
	}

	// True for an explicit subview sort, which "mirror" and "sort subview" both set, or as soon as
	// one stage has a texture that is not static.
	hasSubview = sort == -4.0f;
	for (int i = 0; i < stageCount && !hasSubview; i++) {
		hasSubview = parsed[i].texture.dynamic != DYNAMIC_STATIC;
	}

	// Coverage that no keyword fixed is derived from the stages. Without stages it is translucent,
	// and with one lit stage it is opaque. If all are ambient, the first stage decides: with a
	// blend of one and one, the destination factor is not zero, what lies behind shows through,
	// and the material is translucent.
	if (coverage == COVERAGE_UNSET) {
		if (stageCount == 0) {
			coverage = COVERAGE_TRANSLUCENT;
		} else {
			bool lit = false;
			for (int i = 0; i < stageCount; i++) {
				lit = lit || parsed[i].lighting != STAGE_AMBIENT;
			}
			if (lit) {
				coverage = COVERAGE_OPAQUE;
			} else {
				const int srcBlend = parsed[0].drawStateBits & GLS_SRC_BITS;
				const int dstBlend = parsed[0].drawStateBits & GLS_DST_BITS;
				const bool readsDestination =
				    srcBlend == GLS_SRC_DST_COLOR || srcBlend == GLS_SRC_ONE_MINUS_DST_COLOR ||
				    srcBlend == GLS_SRC_DST_ALPHA || srcBlend == GLS_SRC_ONE_MINUS_DST_ALPHA;
				coverage = dstBlend != GLS_DST_ZERO || readsDestination ? COVERAGE_TRANSLUCENT : COVERAGE_OPAQUE;
			}
		}
	}

	// A sort of -1 stands for "not chosen" here. A translucent material then gets 4 and an opaque
	// one 0, but polygon offset gives 2 to both, the same value as "sort decal". Coverage must be
	// settled before this step.
	const bool offset = (materialFlags & MTL_POLYGON_OFFSET) != 0;
	if (coverage == COVERAGE_TRANSLUCENT) {
		editorAlpha = 0.5f;
		materialFlags |= MTL_NO_SHADOWS;
		if (sort == -1.0f) {
			sort = offset ? 2.0f : 4.0f;
		}
	} else {
		contentFlags |= CONTENTS_OPAQUE;
		editorAlpha = 1.0f;
		if (sort == -1.0f) {
			sort = offset ? 2.0f : 0.0f;
		}
	}

	// A stage that samples a captured scene image needs the scene drawn first, so the material
	// moves to sort 100. The images of a stage's programs count as well as its own texture. A sort
	// of 1, which "sort portalSky" sets, is left alone.
	if (!(materialFlags & MTL_NEEDS_CURRENT_RENDER)) {
		bool captures = false;
		for (int i = 0; i < stageCount && !captures; i++) {
			captures = R_IsSceneCaptureImage(parsed[i].texture.image);
			const newShaderStage_t *program = parsed[i].newStage;
			for (int j = 0; program != nullptr && j < program->numFragmentMaps && j < MAX_FRAGMENT_IMAGES; j++) {
				captures = captures || R_IsSceneCaptureImage(program->fragmentMaps[j]);
			}
			for (int j = 0; program != nullptr && j < program->numShaderTextures && j < MAX_GLSL_SHADER_TEXTURES;
			     j++) {
				captures = captures || R_IsSceneCaptureImage(program->shaderTextureImages[j]);
			}
		}
		if (captures && sort != 1.0f) {
			sort = 100.0f;
			coverage = COVERAGE_TRANSLUCENT;
		}
	}

	// Runs after the sort and coverage are final, since both choose the bits. An opaque stage
	// draws only where its depth equals what the depth buffer already holds; a translucent one, or
	// one with ignoreAlphaTest, just does not write depth. At sort 100 the stages keep the bits
	// they were parsed with.
	for (int i = 0; i < stageCount; i++) {
		if (sort == 100.0f) {
			continue;
		}
		if (coverage == COVERAGE_TRANSLUCENT || parsed[i].ignoreAlphaTest) {
			parsed[i].drawStateBits |= GLS_NO_DEPTH_WRITE;
		} else {
			parsed[i].drawStateBits |= GLS_DEPTH_EQUAL | GLS_NO_DEPTH_WRITE;
		}
	}

	// "forceOverlays" wins over "noOverlays" wherever the two stand in the text, because it is
	// only noted during the parse and applied here. Without it, overlays are refused for materials
	// that draw nothing, are not opaque or carry the no-impact flag.
	if (data->forceOverlays) {
		allowOverlays = true;
	} else if ((stageCount == 0 && entityGui == 0 && gui == nullptr) || coverage != COVERAGE_OPAQUE ||
	           (surfaceFlags & SURF_NOIMPACT)) {
		allowOverlays = false;
	}

	// One distance below the unset value is enough to need an image; black stands in when the
	// material named none.
	if ((portalDistanceNear < PORTAL_DISTANCE_UNSET || portalDistanceFar < PORTAL_DISTANCE_UNSET) &&
	    portalImage == nullptr && globalImages != nullptr) {
		portalImage = globalImages->blackImage;
	}

	// The stages are copied byte by byte, so the cinematics and program records they point to now
	// belong to the material. Clearing pending right afterwards keeps the scope from freeing them
	// a second time; nothing that can unwind may come between the two.
	if (stageCount > 0) {
		stages = static_cast<shaderStage_t *>(R_StaticAlloc(sizeof(shaderStage_t) * stageCount));
		std::memcpy(stages, parsed, sizeof(shaderStage_t) * stageCount);
	}
	scope.pending = nullptr;
	customGLSLLighting = false;
	for (int i = 0; i < stageCount; i++) {
		const newShaderStage_t *program = stages[i].newStage;
		customGLSLLighting = customGLSLLighting || (program != nullptr && program->hasGlslProgram && program->customLighting);
	}

	R_FinishMaterialExpressions(*this, *data);
	// Packs two inputs into one number, the cvar in the high byte and the hint in the low one: 1
	// and 0 give 256.
	qualityInputs = static_cast<uint16_t>((data->ignoreHighQuality << 8) | data->highQualityHint);

	// A re-parse finds the flag set and skips the lock; the set is shared, so the insertion itself
	// is done under its mutex.
	if (!inParsedMaterials) {
		parsedMaterials_t &set = R_ParsedMaterials();
		std::lock_guard<std::mutex> lock(set.mutex);
		set.materials.insert(this);
		inParsedMaterials = true;
	}
	// From here on the buffer may be handed to another parse on this thread, so neither data nor
	// parsed may be used below this point.
	parseData = nullptr;
	data.reset();

	// A material with a declaration is rebuilt as the default; one without only reports failure.
	// The consumed policy is reset in both cases when this parse ran on the policy thread.
	if (materialFlags & MTL_DEFAULTED) {
		if (base != nullptr) {
			MakeDefault();
		}
		if (scope.claimed) {
			consumedPolicy = materialConsumedPolicy_t{};
		}
		return false;
	}
	// The policy is recorded only if this is still the material's latest parse and the epoch has
	// not moved since the cvars were read. Otherwise a claimed record is emptied, so that it never
	// describes values the stages were not built from.
	if (policyThread && identity != 0 && identity == parseIdentity && R_ConsumedPolicyObservationEpoch() == epoch) {
		consumedPolicy.contentIdentity = resourceIdentity;
		consumedPolicy.parseIdentity = identity;
		consumedPolicy.observationEpoch = epoch;
		consumedPolicy.ignoreHighQuality = ignoreHighQuality;
		consumedPolicy.makingBuild = makingBuild;
		consumedPolicy.valid = true;
	} else if (scope.claimed) {
		consumedPolicy = materialConsumedPolicy_t{};
	}
	return true;
}

/*
==============================================================
	Global keywords
==============================================================
*/

bool kaMaterial::MatchToken(kaLexer &src, const char *match) {
	if (!src.ExpectTokenString(match)) {
		materialFlags |= MTL_DEFAULTED;
		return false;
	}
	return true;
}

namespace {

// The surface parameters by the first letter of their names, folded as R_IsKeyword folds: every
// global keyword of a material is tried against them all, and no two names are the same, so only
// those of its first letter need be.
struct surfaceParmsByLetter_t {
	// The parameters' indexes grouped by letter, in table order: letter c's run is order[start[c]]
	// up to order[start[c + 1]].
	uint8_t order[std::size(surfaceParms)] = {};
	// One entry more than there are byte values, so that start[c + 1] exists for c = 255 too.
	uint8_t start[257] = {};
	surfaceParmsByLetter_t() {
		// The subtraction is unsigned, so characters below 'A' wrap to huge values and fail the
		// test. Only 'A' to 'Z' gain 32: 'S' (83) becomes 's' (115).
		const auto fold = [](unsigned int c) { return c + (static_cast<unsigned int>(c - 'A' < 26u) << 5); };
		const auto letterOf = [&fold](size_t i) { return fold(static_cast<unsigned char>(surfaceParms[i].name[0])); };
		// A counting sort. The first loop counts the names of letter c in start[c + 1], and the
		// second sums these into run starts. Three names begin with 'a' and two with 'b', so the
		// run of 'a' is order[0] to order[2], that of 'b' is order[3] and order[4], and 'c' starts
		// at 5.
		for (size_t i = 0; i < std::size(surfaceParms); i++) {
			start[letterOf(i) + 1]++;
		}
		for (int c = 0; c < 256; c++) {
			start[c + 1] = static_cast<uint8_t>(start[c + 1] + start[c]);
		}
		// A moving copy of the run starts: start itself must stay as it is, because the lookup
		// reads it. Walking the table forwards keeps table order within a run, so 'a' gets the
		// indexes 11, 12 and 23.
		uint8_t next[256];
		std::memcpy(next, start, sizeof(next));
		for (size_t i = 0; i < std::size(surfaceParms); i++) {
			order[next[letterOf(i)]++] = static_cast<uint8_t>(i);
		}
	}
};
static_assert(std::size(surfaceParms) < 256, "the grouped indexes are bytes");

// Built on first use; a function-local static is initialised once even when several threads arrive
// together.
const surfaceParmsByLetter_t &SurfaceParmsByLetter() {
	static const surfaceParmsByLetter_t table;
	return table;
}

} // namespace

// Applies the parameter itself and returns whether the token was one, which is why its branch in
// ParseMaterial has an empty body. An empty token folds to letter 0, whose run is empty, and gives
// false.
bool kaMaterial::CheckSurfaceParm(const kaToken *token) {
	const auto fold = [](unsigned int c) { return c + (static_cast<unsigned int>(c - 'A' < 26u) << 5); };
	const surfaceParmsByLetter_t &byLetter = SurfaceParmsByLetter();
	const unsigned int letter = fold(static_cast<unsigned char>(token->c_str()[0]));
	for (int n = byLetter.start[letter]; n < byLetter.start[letter + 1]; n++) {
		const surfaceParm_t &parm = surfaceParms[byLetter.order[n]];
		if (!R_IsKeyword(*token, parm.name)) {
			continue;
		}
		// Without this clearing, "metal" (1) followed by "wood" (4) would leave 5, which is
		// "cardboard". Parameters whose low four bits are zero leave the type alone.
		if (parm.surfaceFlags & SURF_TYPE_MASK) {
			surfaceFlags &= ~SURF_TYPE_MASK;
		}
		surfaceFlags |= parm.surfaceFlags;
		contentFlags |= parm.contents;
		// Done after the or, so the last keyword decides: "solid" then "nonsolid" ends not solid,
		// the other way round ends solid.
		if (parm.clearSolid) {
			contentFlags &= ~CONTENTS_SOLID;
		}
		return true;
	}
	return false;
}

// Takes a known word, without regard to case, or a number from the same line. A word that is
// neither reads as 0, the value of "opaque"; an empty rest of the line defaults the material.
void kaMaterial::ParseSort(kaLexer &src) {
	kaToken token;
	if (!src.ReadTokenOnLine(&token)) {
		src.Warning("missing sort parameter");
		materialFlags |= MTL_DEFAULTED;
		return;
	}
	for (const sortName_t &entry : sortNames) {
		if (token.Icmp(entry.name) == 0) {
			sort = entry.sort;
			return;
		}
	}
	// "nan" and "inf" read as numbers too; a sort that is no finite number would break every
	// ordering of draw surfaces after it.
	const float value = static_cast<float>(std::strtod(token.c_str(), nullptr));
	sort = std::isfinite(value) ? value : 0.0f;
}

void kaMaterial::ParseDecalInfo(kaLexer &src) {
	// The text gives seconds and the material keeps milliseconds: 2.5 becomes 2500. A stay that is
	// not a number leaves the previous value.
	const float stay = src.ParseFloat() * 1000.0f;
	if (!std::isnan(stay)) {
		// Past the 32-bit range the truncation would be undefined; the stay saturates instead.
		decalStayMilliseconds = stay >= 2147483647.0f    ? INT_MAX
		                        : stay <= -2147483648.0f ? INT_MIN
		                                                 : static_cast<int>(stay);
	}
	kaToken token;
	if (!src.ReadToken(&token)) {
		return;
	}
	if (ParseIsPunct(token, ",")) {
		R_ParseMaterialFloat(src, "decalInfo fade", NameOf(*this), decalFade);
		return;
	}
	if (token.type == TOKEN_NUMBER || ParseIsPunct(token, ".") || ParseIsPunct(token, "-")) {
		// A fade written without its comma: the colour rows that follow are read and not kept.
		float rows[4];
		src.Parse1DMatrix(4, rows);
		src.Parse1DMatrix(4, rows);
		return;
	}
	// The token belongs to the next keyword and is given back, so the comma and the fade are
	// optional.
	src.UnreadToken(&token);
}

void kaMaterial::ParseDeform(kaLexer &src) {
	kaToken token;
	if (!src.ReadToken(&token)) {
		return;
	}
	// Shared by the four deforms that turn or rebuild the surface towards the viewer: they are
	// drawn from both sides and cast no shadow. The other deforms leave culling and shadows as
	// they are.
	const auto faceCamera = [this](deform_t kind) {
		deform = kind;
		cullType = CULL_TWO_SIDED;
		materialFlags |= MTL_NO_SHADOWS;
	};
	if (R_IsKeyword(token, "sprite")) {
		faceCamera(DFRM_SPRITE);
	} else if (R_IsKeyword(token, "rectsprite")) {
		faceCamera(DFRM_RECTSPRITE);
	} else if (R_IsKeyword(token, "tube")) {
		faceCamera(DFRM_TUBE);
	} else if (R_IsKeyword(token, "flare")) {
		faceCamera(DFRM_FLARE);
		deformRegisters[0] = ParseExpression(src);
	} else if (R_IsKeyword(token, "expand")) {
		deform = DFRM_EXPAND;
		deformRegisters[0] = ParseExpression(src);
	} else if (R_IsKeyword(token, "move")) {
		deform = DFRM_MOVE;
		deformRegisters[0] = ParseExpression(src);
	} else if (R_IsKeyword(token, "turbulent")) {
		deform = DFRM_TURBULENT;
		if (!src.ReadToken(&token)) {
			src.Warning("deform particle missing particle name");
			materialFlags |= MTL_DEFAULTED;
			return;
		}
		// Without a declaration manager the table is null, but the three expressions below are
		// still read, so the parse stays in step with the text.
		deformTable = declManager != nullptr
		                  ? static_cast<const kaDeclTable *>(declManager->FindType(DECL_TABLE, token.c_str(), true))
		                  : nullptr;
		deformRegisters[0] = ParseExpression(src);
		deformRegisters[1] = ParseExpression(src);
		deformRegisters[2] = ParseExpression(src);
	} else if (R_IsKeyword(token, "eyeBall")) {
		deform = DFRM_EYEBALL;
	} else {
		src.Warning("Bad deform type '%s'", token.c_str());
		materialFlags |= MTL_DEFAULTED;
	}
}

// The text begins inside the stage, after its opening brace, and must bring its own closing brace
// for ParseStage to stop at.
void kaMaterial::ParseStageText(const char *name, const char *text, textureRepeat_t trpDefault) {
	kaLexer newSrc;
	newSrc.LoadMemory(text, static_cast<int>(std::strlen(text)), name);
	newSrc.SetFlags(STAGE_TEXT_LEXER_FLAGS);
	ParseStage(newSrc, trpDefault);
}

// Completes the set of lit stages once all written stages are known. A purely ambient material
// gets nothing. At most one stage is added: the diffuse needs neither diffuse nor specular
// present, which by the first test means there is a bump. So one free slot is enough.
void kaMaterial::AddImplicitStages(textureRepeat_t trpDefault) {
	const shaderStage_t *parsed = ParseData(parseData).parseStages;
	bool hasBump = false, hasDiffuse = false, hasSpecular = false, hasReflection = false;
	for (int i = 0; i < stageCount; i++) {
		hasBump = hasBump || parsed[i].lighting == STAGE_BUMP;
		hasDiffuse = hasDiffuse || parsed[i].lighting == STAGE_DIFFUSE;
		hasSpecular = hasSpecular || parsed[i].lighting == STAGE_SPECULAR;
		hasReflection = hasReflection || parsed[i].texture.texgen == TEXGEN_REFLECT_CUBE;
	}
	if ((!hasBump && !hasDiffuse && !hasSpecular) || stageCount == MAX_SHADER_STAGES) {
		return;
	}
	// What "blend bumpmap", "map _flat" and "blend diffusemap", "map _white" would make.
	if (!hasBump) {
		AddImplicitStage(STAGE_BUMP, "_flat", trpDefault);
	}
	if (!hasDiffuse && !hasSpecular && !hasReflection) {
		AddImplicitStage(STAGE_DIFFUSE, "_white", trpDefault);
	}
}

// Sorts the stages by lighting kind within groups, a group running from one bump stage up to the
// next. With bumps at 0 and 3 of five stages, 0 to 2 and 3 to 4 are sorted apart, so each bump
// stays with its own maps. If the first stage is no bump, all stages form one group.
void kaMaterial::SortInteractionStages() {
	shaderStage_t *parsed = ParseData(parseData).parseStages;
	for (int start = 0; start < stageCount;) {
		int end = stageCount;
		if (parsed[start].lighting == STAGE_BUMP) {
			end = start + 1;
			while (end < stageCount && parsed[end].lighting != STAGE_BUMP) {
				end++;
			}
		}
		// Equal kinds keep their order.
		for (bool swapped = true; swapped;) {
			swapped = false;
			for (int i = start; i + 1 < end; i++) {
				if (parsed[i].lighting > parsed[i + 1].lighting) {
					const shaderStage_t held = parsed[i];
					parsed[i] = parsed[i + 1];
					parsed[i + 1] = held;
					swapped = true;
				}
			}
		}
		start = end;
	}
}

// Reads keywords until the closing brace, then adds and orders stages. Helpers report failure only
// through MTL_DEFAULTED, so the flag is tested after each keyword; Parse does the deriving that
// follows and builds the default if needed.
void kaMaterial::ParseMaterial(kaLexer &src) {
	materialParseData_t &data = ParseData(parseData);
	R_BeginMaterialExpressions(*this, data);
	opCount = 0;
	stageCount = 0;
	textureRepeat_t trpDefault = TR_REPEAT;
	if (materialFlags & MTL_DEFAULTED) {
		return;
	}
	const char *name = NameOf(*this);
	kaToken token;
	while (true) {
		if (!src.ReadToken(&token)) {
			materialFlags |= MTL_DEFAULTED;
			return;
		}
		if (token.type == TOKEN_PUNCTUATION && R_IsText(token, "}")) {
			break;
		}
		// A stage is the most common thing a material holds, and no keyword below is punctuation:
		// tried first, it skips a hundred keyword comparisons.
		if (token.type == TOKEN_PUNCTUATION && R_IsText(token, "{")) {
			ParseStage(src, trpDefault);
		} else if (R_IsKeyword(token, "qer_editorimage")) {
			if (src.ReadTokenOnLine(&token)) {
				editorImageName = token.c_str();
			}
			src.SkipRestOfLine();
		} else if (R_IsKeyword(token, "materialImage")) {
			if (src.ReadTokenOnLine(&token) && declManager != nullptr) {
				// The keyword may appear twice, so the array held so far is released before a new
				// one replaces it. The sizes stay 0 when no array came back.
				if (materialTypeArray != nullptr) {
					declManager->FreeMaterialTypeArray(materialTypeArray);
					materialTypeArray = nullptr;
				}
				int width = 0, height = 0;
				materialTypeArray = declManager->GetMaterialTypeArray(token.c_str(), width, height);
				materialTypeWidth = materialTypeArray != nullptr ? width : 0;
				materialTypeHeight = materialTypeArray != nullptr ? height : 0;
				materialTypeImage = token.c_str();
			}
		} else if (R_IsKeyword(token, "description")) {
			if (src.ReadTokenOnLine(&token)) {
				description = token.c_str();
			}
		} else if (CheckSurfaceParm(&token)) {
		} else if (R_IsKeyword(token, "polygonOffset")) {
			materialFlags |= MTL_POLYGON_OFFSET;
			if (src.ReadTokenOnLine(&token)) {
				// A bare keyword means 1 and a number means itself, while another word on the line
				// gives 0.
				polygonOffset = token.type == TOKEN_NUMBER ? token.GetFloatValue() : 0.0f;
				if (!std::isfinite(polygonOffset)) {
					src.Warning("polygonOffset is not a finite number in material '%s': the default is kept", name);
					polygonOffset = 1.0f;
				}
			} else {
				polygonOffset = 1.0f;
			}
		} else if (R_IsKeyword(token, "noShadows")) {
			materialFlags |= MTL_NO_SHADOWS | MTL_EXPLICIT_NO_SHADOWS;
		} else if (R_IsKeyword(token, "notfix")) {
			surfaceFlags |= SURF_DISCRETE_DECAL;
		} else if (R_IsKeyword(token, "sky")) {
			materialFlags |= MTL_SKY;
		} else if (R_IsKeyword(token, "needCurrentRender")) {
			materialFlags |= MTL_NEEDS_CURRENT_RENDER;
		} else if (R_IsKeyword(token, "suppressInSubview")) {
			suppressInSubview = true;
		} else if (R_IsKeyword(token, "materialType")) {
			if (!src.ReadToken(&token)) {
				materialFlags |= MTL_DEFAULTED;
			} else if (declManager != nullptr) {
				materialType = declManager->FindMaterialType(token.c_str(), true);
				if (materialType != nullptr && materialType->base != nullptr && materialType->IsImplicit()) {
					common->Warning("UNKNOWN: materialType '%s' in '%s'", token.c_str(), name);
				}
			}
		} else if (R_IsKeyword(token, "portalDistanceNear")) {
			R_ParseMaterialFloat(src, "portalDistanceNear", name, portalDistanceNear);
		} else if (R_IsKeyword(token, "portalDistanceFar")) {
			R_ParseMaterialFloat(src, "portalDistanceFar", name, portalDistanceFar);
		} else if (R_IsKeyword(token, "portalImage")) {
			if (src.ReadTokenOnLine(&token)) {
				portalImage = R_LoadMaterialImage(token.c_str(), TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D, true, 0, name);
				src.SkipRestOfLine();
			} else {
				src.Warning("missing parameter for 'portalImage' in '%s'", name);
			}
		} else if (R_IsKeyword(token, "portalSky")) {
			portalSky = true;
		} else if (R_IsKeyword(token, "noSelfShadow")) {
			materialFlags |= MTL_NO_SELF_SHADOW;
		} else if (R_IsKeyword(token, "noPortalFog")) {
			materialFlags |= MTL_NO_PORTAL_FOG;
		} else if (R_IsKeyword(token, "forceShadows")) {
			materialFlags |= MTL_FORCE_SHADOWS;
		} else if (R_IsKeyword(token, "noOverlays")) {
			allowOverlays = false;
		} else if (R_IsKeyword(token, "forceOverlays")) {
			data.forceOverlays = 1;
		} else if (R_IsKeyword(token, "translucent")) {
			coverage = COVERAGE_TRANSLUCENT;
		} else if (R_IsKeyword(token, "zeroclamp")) {
			// The repeat keywords change the default for the stages after them; a stage parsed
			// earlier was already given the old one.
			trpDefault = TR_CLAMP_TO_ZERO;
		} else if (R_IsKeyword(token, "clamp")) {
			trpDefault = TR_CLAMP;
		} else if (R_IsKeyword(token, "alphazeroclamp")) {
			trpDefault = TR_CLAMP_TO_ZERO;
		} else if (R_IsKeyword(token, "mirroredrepeat")) {
			trpDefault = TR_MIRRORED_REPEAT;
		} else if (R_IsKeyword(token, "forceOpaque")) {
			coverage = COVERAGE_OPAQUE;
		} else if (R_IsKeyword(token, "twoSided")) {
			cullType = CULL_TWO_SIDED;
			materialFlags |= MTL_NO_SHADOWS;
		} else if (R_IsKeyword(token, "backSided")) {
			cullType = CULL_BACK;
			materialFlags |= MTL_NO_SHADOWS;
		} else if (R_IsKeyword(token, "fogLight")) {
			fogLight = true;
		} else if (R_IsKeyword(token, "blendLight")) {
			blendLight = true;
		} else if (R_IsKeyword(token, "ambientLight")) {
			ambientLight = true;
		} else if (R_IsKeyword(token, "mirror")) {
			// Parse later reads this sort as a subview, and with coverage fixed here it does not
			// look at the blend of the stages.
			sort = -4.0f;
			coverage = COVERAGE_OPAQUE;
		} else if (R_IsKeyword(token, "noFog")) {
			noFog = true;
		} else if (R_IsKeyword(token, "unsmoothedTangents")) {
			unsmoothedTangents = true;
		} else if (R_IsKeyword(token, "lightFalloffImage")) {
			const char *program = R_ParsePastImageProgram(src);
			lightFalloffImage = R_LoadMaterialImage(program, TF_DEFAULT, TR_CLAMP, TD_LIGHT, CF_2D, true, 0, name);
		} else if (R_IsKeyword(token, "guisurf")) {
			if (src.ReadTokenOnLine(&token)) {
				if (R_IsKeyword(token, "entity")) {
					entityGui = 1;
				} else if (R_IsKeyword(token, "entity2")) {
					entityGui = 2;
				} else if (R_IsKeyword(token, "entity3")) {
					entityGui = 3;
				} else {
					gui = uiManager != nullptr ? uiManager->FindGui(token.c_str(), true, false, false) : nullptr;
				}
			}
		} else if (R_IsKeyword(token, "sort")) {
			ParseSort(src);
		} else if (R_IsKeyword(token, "spectrum")) {
			if (src.ReadTokenOnLine(&token)) {
				spectrum = SaturatingInt(token.c_str());
			}
		} else if (R_IsKeyword(token, "deform")) {
			ParseDeform(src);
		} else if (R_IsKeyword(token, "decalInfo")) {
			ParseDecalInfo(src);
		} else if (R_IsKeyword(token, "renderbump")) {
			src.ParseRestOfLine(renderBump);
		} else if (R_IsKeyword(token, "inlineGuide") || R_IsKeyword(token, "guide")) {
			// The name, then an argument list only when one follows; nesting is counted, not recursed.
			if (src.ReadToken(&token) && src.ReadToken(&token)) {
				if (ParseIsPunct(token, "(")) {
					// For "(a (b) c)" the depth goes 1, 2, 1, 0 and the loop ends after the last
					// parenthesis. If the text ends first, the loop stops as well and the next
					// read of the outer loop defaults the material.
					for (int depth = 1; depth > 0 && src.ReadToken(&token);) {
						depth += ParseIsPunct(token, "(") ? 1 : ParseIsPunct(token, ")") ? -1 : 0;
					}
				} else {
					src.UnreadToken(&token);
				}
			}
		} else if (R_IsKeyword(token, "pbr") || R_IsKeyword(token, "physicallyBased")) {
			ParsePBRBlock(src, trpDefault);
		} else if (R_IsKeyword(token, "velMorSpecularProbe")) {
			ParseSpecularProbeBlock(src);
		} else if (R_IsKeyword(token, "diffusemap") || R_IsKeyword(token, "specularmap") || R_IsKeyword(token, "bumpmap")) {
			const kaStr keyword = token.c_str();
			const char *program = R_ParsePastImageProgram(src);
			if (program == nullptr || program[0] == '\0') {
				src.Warning("%s expects an image program in '%s'", keyword.c_str(), name);
			} else if (IsPlainImageName(program)) {
				// What the stage text below would make of it, without writing and reading it.
				const stageLightingKind_t lighting = keyword.Icmp("diffusemap") == 0    ? STAGE_DIFFUSE
				                                     : keyword.Icmp("specularmap") == 0 ? STAGE_SPECULAR
				                                                                        : STAGE_BUMP;
				AddImplicitStage(lighting, program, trpDefault);
			} else {
				char stageText[STAGE_TEXT_SIZE];
				// A program too long for the text is cut, and the cut stage then fails to parse.
				std::snprintf(stageText, sizeof(stageText), "blend %s\nmap %s\n}\n", keyword.c_str(), program);
				const char *lexerName = keyword.Icmp("diffusemap") == 0    ? "diffusemap"
				                        : keyword.Icmp("specularmap") == 0 ? "specularmap"
				                                                           : "bumpmap";
				ParseStageText(lexerName, stageText, trpDefault);
			}
		} else if (R_IsKeyword(token, "DECAL_MACRO")) {
			// Has the combined effect of "notfix", "nonsolid", a bare "polygonOffset", "noShadows"
			// and "sort decal".
			surfaceFlags |= SURF_DISCRETE_DECAL;
			contentFlags &= ~CONTENTS_SOLID;
			polygonOffset = 1.0f;
			sort = 2.0f;
			materialFlags |= MTL_POLYGON_OFFSET | MTL_NO_SHADOWS | MTL_EXPLICIT_NO_SHADOWS;
		} else {
			src.Warning("unknown general material parameter '%s' in '%s'", token.c_str(), name);
			materialFlags |= MTL_DEFAULTED;
			return;
		}
		if (materialFlags & MTL_DEFAULTED) {
			return;
		}
	}

	// A PBR material's classic stages come before the implicit ones, which then see them.
	AddPBRLegacyFallbackStages(trpDefault);
	if (materialFlags & MTL_DEFAULTED) {
		return;
	}
	// Passes TR_REPEAT rather than the material's own default, so "clamp" and its like do not
	// reach the implicit stages.
	AddImplicitStages(TR_REPEAT);
	if (pbr.hasPBR) {
		bool hasBump = false, hasDiffuse = false;
		for (int i = 0; i < stageCount; i++) {
			hasBump = hasBump || data.parseStages[i].lighting == STAGE_BUMP;
			hasDiffuse = hasDiffuse || data.parseStages[i].lighting == STAGE_DIFFUSE;
		}
		// Checked after the implicit stages were added, so an added "_flat" bump counts as the
		// classic bump.
		pbr.missingFallback = !(hasBump && hasDiffuse);
		if (pbr.missingFallback) {
			common->Warning("PBR material '%s' has no usable classic bump+diffuse fallback", name);
		}
	}
	SortInteractionStages();

	// Two-sided drawing is kept only for ambient stages with explicit texture coordinates. A
	// single stage outside that switches the whole material to front culling and asks for real
	// back sides instead.
	if (cullType == CULL_TWO_SIDED) {
		for (int i = 0; i < stageCount; i++) {
			const shaderStage_t &stage = data.parseStages[i];
			if (stage.lighting != STAGE_AMBIENT || stage.texture.texgen != TEXGEN_EXPLICIT ||
			    (stage.newStage != nullptr && stage.newStage->customLighting)) {
				cullType = CULL_FRONT;
				shouldCreateBackSides = true;
				break;
			}
		}
	}

	// Only checks and warns, nothing is stored: stages with explicit coordinates are passed over,
	// and the first that differs from an earlier generated kind ends the loop, so the warning
	// appears once.
	int texgen = TEXGEN_EXPLICIT;
	for (int i = 0; i < stageCount; i++) {
		const int stageTexgen = data.parseStages[i].texture.texgen;
		if (stageTexgen == TEXGEN_EXPLICIT) {
			continue;
		}
		if (texgen != TEXGEN_EXPLICIT && texgen != stageTexgen) {
			common->Warning("material '%s' has multiple stages with a texgen", name);
			break;
		}
		texgen = stageTexgen;
	}
}
