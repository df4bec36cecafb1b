/*
 * Builds a per-frame table of scene materials: their texture bindings, the features that force a
 * fallback, their PBR and shadow readiness, and the GL names for a texture array. Preparing a
 * frame resets the table, marks which materials GUI and world draws refer to, appends records in
 * source order, then assigns array layers. The steps that fill a record depend on their order,
 * because the first fallback reason sticks and later steps read earlier bindings and flags. All of
 * it lives in one global table, whose generation number keeps handles from an earlier frame from
 * resolving.
 */
#include "renderer/materials/ResourceTable.h"

#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"

// Init and Shutdown clear this with memset, so its contents must stay plain data for which all
// zero bytes are a valid empty state.
materialResourceTable_s rg_materialResourceTable;

namespace {

materialResourceTable_s &T() {
	return rg_materialResourceTable;
}

// Cuts text that does not fit and still terminates it. Callers that care about the loss compare
// lengths themselves and call NoteTruncation.
void SetText(char *dst, size_t size, const char *text) {
	std::snprintf(dst, size, "%s", text);
}

// Counts every cut, but keeps only the first cause of the frame in source.
void NoteTruncation(const char *what) {
	materialResourceTableStats_s &s = T().stats;
	s.debugTruncations++;
	if (s.source[0] == '\0') {
		SetText(s.source, sizeof(s.source), what);
	}
}

// Both semantic tests are range checks, so they rely on the enum keeping the classic values
// together, followed by the PBR ones.
bool IsClassicSemantic(int semantic) {
	return semantic >= MRTS_BUMP && semantic <= MRTS_POST;
}

bool IsPBRSemantic(int semantic) {
	return semantic >= MRTS_PBR_ALBEDO && semantic <= MRTS_PBR_EMISSIVE;
}

bool IsFilterByte(int blendByte) {
	return blendByte == 0x03 || blendByte == 0x31 || blendByte == 0x33 || blendByte == 0x41;
}

// Flags accumulate while the reason is set once, so the order of the calls decides what is
// reported. A material with a polygon offset and a custom program carries both flags but reports
// the polygon offset, which is tested first.
void SetFallback(materialResourceTableRecord_s &r, uint32_t flags, materialResourceFallbackReason_t reason) {
	r.fallbackFlags |= flags;
	if (r.fallbackReason == MRFR_NONE) {
		r.fallbackReason = reason;
	}
}

// The PBR reason also keeps its first value, but it has no flag word, so later causes leave no
// trace in the record.
void SetPBRFallback(materialResourceTableRecord_s &r, materialResourcePBRFallbackReason_t reason) {
	if (r.pbrFallbackReason == MRPF_NONE) {
		r.pbrFallbackReason = reason;
	}
}

// Answers null for a semantic without a binding, whose index is -1. The semantic itself is not
// checked here; callers must pass one that is inside the firstBinding array.
const materialResourceTextureBinding_s *FirstBinding(const materialResourceTableRecord_s &r, int semantic) {
	const int b = r.firstBinding[semantic];
	return b >= 0 && b < r.bindingCount ? &r.bindings[b] : nullptr;
}

// The blend factors sit in the low eight bits; depth and colour mask bits lie above them. State
// 0x165 gives blend byte 0x65.
int BlendByte(const materialResourceTextureBinding_s &b) {
	return static_cast<int>(b.drawStateBits & 0xFFu);
}

// False for a register whose value is not constant, even if it happens to evaluate to one at draw
// time.
bool IsConstantOne(const kaMaterial &material, int reg) {
	float value = 0.0f;
	return material.GetConstantRegisterValue(reg, value) && value == 1.0f;
}

// The unit count the back end samples with: the image units, or the fixed units without them.
int CapsUnitCount(const renderBackendCaps_s &caps) {
	return caps.maxTextureImageUnits > 0 ? caps.maxTextureImageUnits : caps.maxTextureUnits;
}

// An alpha test on any stage wins over blending; otherwise stage 0 alone decides. A translucent
// material never comes out opaque: with no stages, or with a blend byte not recognised as add or
// filter, it is MRBM_BLEND.
materialResourceBlendMode_t BlendFromStages(materialResourceTableRecord_s &r, const kaMaterial *material) {
	const bool translucent = r.materialClass == RMC_TRANSLUCENT;
	if (material == nullptr || material->GetNumStages() <= 0) {
		return translucent ? MRBM_BLEND : MRBM_OPAQUE;
	}
	for (int s = 0; s < material->GetNumStages(); s++) {
		if (material->GetStage(s)->hasAlphaTest) {
			// A side effect besides the return value: the record is marked as alpha, which later
			// rules out the source-alpha blend contract.
			r.alpha = true;
			return MRBM_ALPHA_TEST;
		}
	}
	const int blendByte = material->GetStage(0)->drawStateBits & 0xFF;
	if (blendByte == 0x20) {
		return MRBM_ADD;
	}
	if (IsFilterByte(blendByte)) {
		return MRBM_FILTER;
	}
	if (translucent) {
		return MRBM_BLEND;
	}
	return blendByte == 0x65 ? MRBM_BLEND : MRBM_OPAQUE;
}

// Maps sort values to classes by range, with exact matches for the negative ones. For example 0
// and 1.5 are opaque, 2 is a decal, 3 up to just below 100 is translucent, and -1 is unknown.
int SortClassFromValue(const kaMaterial *material, float sort) {
	if (material == nullptr) {
		return MRSC_UNKNOWN;
	}
	if (sort == -4.0f) {
		return MRSC_SUBVIEW;
	}
	if (sort == -2.0f || sort == -3.0f) {
		return MRSC_GUI;
	}
	if (sort >= 100.0f) {
		return MRSC_POST_PROCESS;
	}
	if (sort >= 0.0f && sort < 2.0f) {
		return MRSC_OPAQUE;
	}
	if (sort < 0.0f) {
		return MRSC_UNKNOWN;
	}
	if (sort < 3.0f) {
		return MRSC_DECAL;
	}
	if (sort < 100.0f) {
		return MRSC_TRANSLUCENT;
	}
	// NaN fails every comparison above, so it is the one value that gets this far.
	return MRSC_UNKNOWN; // NaN
}

void CountFlagBits(uint32_t flags) {
	materialResourceTableStats_s &s = T().stats;
	struct {
		uint32_t bit;
		int32_t *counter;
	} const counters[] = {
		{MRFF_MISSING_MATERIAL, &s.missingMaterial},   {MRFF_NO_DRAW_STAGES, &s.noDrawStages},
		{MRFF_MISSING_IMAGE, &s.missingImage},         {MRFF_CUSTOM_PROGRAM, &s.customProgram},
		{MRFF_CUSTOM_GLSL, &s.customGLSL},             {MRFF_DYNAMIC_IMAGE, &s.dynamicImage},
		{MRFF_CURRENT_RENDER_IMAGE, &s.currentRenderImage}, {MRFF_SCREEN_TEXGEN, &s.screenTexgen},
		{MRFF_SKY_TEXGEN, &s.skyTexgen},               {MRFF_UNSUPPORTED_TEXGEN, &s.unsupportedTexgen},
		{MRFF_NEEDS_CURRENT_RENDER, &s.needsCurrentRender}, {MRFF_STAGE_CONDITION, &s.stageCondition},
		{MRFF_STAGE_COLOR, &s.stageColor},             {MRFF_TEXTURE_MATRIX, &s.textureMatrix},
		{MRFF_VERTEX_COLOR, &s.vertexColor},           {MRFF_POLYGON_OFFSET, &s.polygonOffset},
		{MRFF_TOO_MANY_TEXTURES, &s.tooManyTextures},
	};
	// A record with several flags raises several counters, so their sum can exceed the number of
	// fallback records.
	for (const auto &c : counters) {
		if ((flags & c.bit) != 0) {
			(*c.counter)++;
		}
	}
}

// Must run once per record, after its flags, reasons and pass counts are final, since it only adds
// to the totals and nothing takes a record out again.
void CountRecord(const materialResourceTableRecord_s &r) {
	materialResourceTableStats_s &s = T().stats;
	if (r.guiReferenced) {
		s.guiReferenced++;
		if (r.guiEligible) {
			s.guiEligible++;
			s.guiPasses += r.guiPassCount;
		} else {
			s.guiFallback++;
		}
	}
	if (r.worldReferenced) {
		s.worldReferenced++;
		if (r.worldEligible) {
			s.worldEligible++;
			s.worldPasses += r.worldPassCount;
		} else {
			s.worldFallback++;
		}
	}
	// Indexed by material class, so the order must follow the enum. Entry 0 is null and the range
	// check below keeps it from being used.
	int32_t *const classes[] = {nullptr,          &s.shadowOnlyRecords, &s.opaqueRecords,  &s.perforatedRecords,
	                            &s.translucentRecords, &s.guiRecords, &s.subviewRecords, &s.postProcessRecords};
	if (r.materialClass >= RMC_SHADOW_ONLY && r.materialClass <= RMC_POST_PROCESS) {
		(*classes[r.materialClass])++;
	}
	if (r.alpha) {
		s.alphaRecords++;
	}
	if (r.blendMode >= MRBM_BLEND && r.blendMode <= MRBM_POST_PROCESS) {
		s.blendedRecords++;
	}
	if (r.fallbackReason != MRFR_NONE) {
		s.fallbackRecords++;
		CountFlagBits(r.fallbackFlags);
	}
	if (!r.pbr) {
		// Classic records stop here, so the PBR totals, including those for missing maps, cover
		// PBR records only.
		s.classicRecords++;
		return;
	}
	s.pbrRecords++;
	s.pbrResourceReady += r.pbrResourceReady ? 1 : 0;
	s.pbrModernReady += r.pbrModernReady ? 1 : 0;
	s.pbrPacked += r.packed ? 1 : 0;
	s.pbrSeparate += r.separate ? 1 : 0;
	s.pbrAuthored += r.authored ? 1 : 0;
	s.pbrExplicitGenerated += r.explicitPBR && r.generated ? 1 : 0;
	s.pbrGenerated += r.generated ? 1 : 0;
	s.pbrApproximate += r.approximate ? 1 : 0;
	s.pbrMissingFallback += r.missingFallback ? 1 : 0;
	s.pbrMissingAlbedo += r.hasAlbedo ? 0 : 1;
	s.pbrMissingNormal += r.hasNormal ? 0 : 1;
	s.pbrMissingORM += r.hasORM ? 0 : 1;
	if (r.pbrFallbackReason != MRPF_NONE) {
		s.pbrFallback++;
		if (r.pbrFallbackReason > MRPF_NONE && r.pbrFallbackReason < MRPF_COUNT) {
			// The array has no slot for MRPF_NONE, so reason n is counted at index n - 1.
			s.pbrFallbackReasons[r.pbrFallbackReason - 1]++;
		}
	}
}

// Drops the low four address bits, which alignment tends to make equal, and spreads the rest with
// a multiplier. The mask replaces a modulo and needs the slot count to be a power of two. Address
// 0x1000 becomes 0x100, that is 256, and 256 * 433 = 110848 before masking.
uint32_t MaterialHashSlot(const kaMaterial *material) {
	const uint32_t truncated = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(material) >> 4);
	return (truncated * 433u) & (MATERIAL_RESOURCE_TABLE_HASH_SLOTS - 1);
}

// Open addressing with linear probing. Entries hold the record index plus one, so that 0 can mean
// an empty slot and a cleared table is an empty one.
void EnterMaterialHash(const materialResourceTableRecord_s &r) {
	if (r.material == nullptr) {
		return;
	}
	uint32_t slot = MaterialHashSlot(r.material);
	for (int probe = 0; probe < MATERIAL_RESOURCE_TABLE_HASH_SLOTS; probe++) {
		int16_t &entry = T().materialHash[slot];
		if (entry == 0) {
			entry = static_cast<int16_t>(r.index + 1);
			return;
		}
		// The same material is already entered, so the earlier record stays the one that lookups
		// find.
		if (T().records[entry - 1].material == r.material) {
			return;
		}
		slot = (slot + 1) & (MATERIAL_RESOURCE_TABLE_HASH_SLOTS - 1);
	}
}

// Zero is skipped on wraparound, because a binding made under generation 0 gets no handle.
void AdvanceGeneration() {
	T().generation++;
	if (T().generation == 0) {
		T().generation = 1;
	}
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Names.

const char *MaterialResourceTextureSemantic_Name(int semantic) {
	// These name tables are indexed by enum value. A new enumerator needs its name at the same
	// position, or every later name shifts.
	static const char *const names[] = {"none",     "bump",      "diffuse",     "specular",    "emissive",
	                                    "gui",      "post",      "pbrAlbedo",   "pbrNormal",   "pbrORM",
	                                    "pbrMetallic", "pbrRoughness", "pbrAO", "pbrEmissive"};
	return semantic >= 0 && semantic < MATERIAL_RESOURCE_TEXTURE_SEMANTICS ? names[semantic] : "none";
}

uint32_t MaterialResourceTextureSemantic_Bit(int semantic) {
	// Bit n stands for semantic n, so bump (1) gives 0x2 and PBR emissive (13) gives 0x2000.
	// Out-of-range values give 0, which leaves a mask unchanged.
	return semantic >= MRTS_BUMP && semantic <= MRTS_PBR_EMISSIVE ? 1u << semantic : 0u;
}

const char *MaterialResourceBlendMode_Name(int mode) {
	static const char *const names[] = {"opaque", "alphaTest", "blend", "add", "filter", "gui", "postProcess"};
	return mode >= 0 && mode <= MRBM_POST_PROCESS ? names[mode] : "unknown";
}

const char *MaterialResourceSortClass_Name(int sortClass) {
	static const char *const names[] = {"unknown", "subview", "gui", "opaque", "decal", "translucent", "postProcess"};
	return sortClass >= 0 && sortClass <= MRSC_POST_PROCESS ? names[sortClass] : "unknown";
}

const char *MaterialResourceFallbackReason_Name(int reason) {
	static const char *const names[] = {"none",           "missingMaterial",    "noDrawStages",   "missingImage",
	                                    "customProgram",  "customGLSL",         "dynamicImage",   "currentRenderImage",
	                                    "screenTexgen",   "skyTexgen",          "unsupportedTexgen",
	                                    "needsCurrentRender", "stageCondition", "stageColor",     "textureMatrix",
	                                    "vertexColor",    "polygonOffset",      "tooManyTextures"};
	// Reasons follow the enum order, and the bound is MRFR_COUNT, so the table needs exactly one
	// name per reason.
	return reason >= 0 && reason < MRFR_COUNT ? names[reason] : "unknown";
}

const char *MaterialResourcePBRFallbackReason_Name(int reason) {
	static const char *const names[] = {"none",          "disabled",          "unsupportedWorkflow",
	                                    "unsupportedMaterialClass", "missingAlbedo", "missingNormalFormat",
	                                    "conflictingLayout", "unsupportedTextureLayout", "missingImage",
	                                    "classicFeature", "tooManyTextures",  "shaderPathUnavailable"};
	return reason >= 0 && reason < MRPF_COUNT ? names[reason] : "unknown";
}

// ---------------------------------------------------------------------------------------------
// Lifetime.

void R_MaterialResourceTable_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet) {
	materialResourceTable_s &t = T();
	// The generation outlives a device restart, so a handle kept from the previous device never
	// matches a binding of the new one.
	const uint32_t generation = t.generation;
	std::memset(&t, 0, sizeof(t));
	t.generation = generation;
	AdvanceGeneration();
	t.caps = caps;
	t.featureSet = featureSet;
	t.stats.initialized = true;
	const int units = CapsUnitCount(caps);
	// Classic bindings may use at most 16 units: 8 reported units give a limit of 8, while 32 or
	// none reported give 16.
	t.classicUnitLimit = units >= 1 && units <= 16 ? units : 16;
	t.stats.available = featureSet.scenePackets;
	t.stats.bindlessAvailable = featureSet.bindless && caps.bindlessTexture;
	// The tiers that turn the modern path on are the ones that sample texture arrays.
	const bool arraysWanted = featureSet.modern;
	// Arrays need at least 12 texture units. With fewer, only the texture view capability is
	// recorded and the array table stays off.
	if (arraysWanted && caps.textureArray && units > 11) {
		t.stats.textureArraysEnabled = true;
		t.stats.textureViews = caps.textureView;
		t.stats.arrayCapacity = units >= 1 && units <= 12 ? units : 12;
	} else if (arraysWanted) {
		t.stats.textureViews = caps.textureView;
	}
	SetText(t.stats.status, sizeof(t.stats.status), t.stats.available ? "ready" : "scene packets unavailable");
}

void R_MaterialResourceTable_Shutdown() {
	// Traced, so tests see where shutdown and the device restart drop the table.
	R_StandInReached("R_MaterialResourceTable_Shutdown");
	materialResourceTable_s &t = T();
	// The generation is kept but not advanced; with no records left, old handles already fail, and
	// the next Init moves to a new generation.
	const uint32_t generation = t.generation;
	std::memset(&t, 0, sizeof(t));
	t.generation = generation;
	SetText(t.stats.status, sizeof(t.stats.status), "shutdown");
}

// Starts a new frame. Only the capability flags survive in the statistics. The records themselves
// are not wiped: a zero count and a new generation put them out of reach, and each slot is cleared
// when it is reused.
void R_MaterialResourceTable_ResetFrameStats() {
	materialResourceTable_s &t = T();
	const materialResourceTableStats_s kept = t.stats;
	std::memset(&t.stats, 0, sizeof(t.stats));
	t.stats.initialized = kept.initialized;
	t.stats.available = kept.available;
	t.stats.bindlessAvailable = kept.bindlessAvailable;
	t.stats.textureArraysEnabled = kept.textureArraysEnabled;
	t.stats.textureViews = kept.textureViews;
	std::memset(t.arrayTable, 0, sizeof(t.arrayTable));
	t.arrayTableCount = 0;
	// Hash entries are record numbers, so they must go together with the records; a leftover entry
	// would point at whatever material takes that slot next.
	std::memset(t.materialHash, 0, sizeof(t.materialHash));
	t.guiPassCount = 0;
	t.worldPassCount = 0;
	t.recordCount = 0;
	AdvanceGeneration();
	SetText(t.stats.status, sizeof(t.stats.status), t.stats.available ? "ready" : "unavailable");
}

uint32_t R_MaterialResourceTable_Generation() {
	return T().generation;
}

// Adapts a scene packet frame to the plain arrays the real work takes. Element 0 is asked for only
// when there is one, and the later indexing relies on the packets lying next to each other in
// memory.
void R_MaterialResourceTable_PrepareFrame(const kaScenePacketFrame &frame) {
	materialResourceFrameSource_s source;
	source.recordCount = frame.NumMaterialRecords();
	source.records = source.recordCount > 0 ? &frame.MaterialRecord(0) : nullptr;
	source.drawCount = frame.NumDrawPackets();
	source.draws = source.drawCount > 0 ? &frame.DrawPacket(0) : nullptr;
	R_MaterialResourceTable_PrepareFrameFromSource(source);
}

void R_MaterialResourceTable_PrepareFrameFromSource(const materialResourceFrameSource_s &source) {
	kaGLDebugScope scope("MaterialResourceTable::PrepareFrame", 0);
	materialResourceTable_s &t = T();
	R_MaterialResourceTable_ResetFrameStats();
	t.stats.prepared = true;
	const int sourceCount = source.records != nullptr && source.recordCount > 0 ? source.recordCount : 0;
	t.stats.sourceRecords = sourceCount;

	// Static to keep these arrays off the stack, and therefore cleared on each call. A material's
	// index in them is its index in the source.
	static bool guiReferenced[MATERIAL_RESOURCE_TABLE_MAX_RECORDS];
	static bool worldReferenced[MATERIAL_RESOURCE_TABLE_MAX_RECORDS];
	std::memset(guiReferenced, 0, sizeof(guiReferenced));
	std::memset(worldReferenced, 0, sizeof(worldReferenced));
	const int referenceable = sourceCount < MATERIAL_RESOURCE_TABLE_MAX_RECORDS ? sourceCount
	                                                                            : MATERIAL_RESOURCE_TABLE_MAX_RECORDS;
	const int drawCount = source.draws != nullptr && source.drawCount > 0 ? source.drawCount : 0;
	for (int i = 0; i < drawCount; i++) {
		const drawPacket_s &draw = source.draws[i];
		const int index = draw.materialIndex;
		// A negative index means the draw has no material, so it does not count as a reference.
		if (index < 0) {
			continue;
		}
		t.stats.drawReferences++;
		const bool inRange = index < referenceable;
		// GUI use needs both the pass and the scene to be GUI. A GUI pass inside the world scene,
		// such as a screen on a wall, counts as world use instead.
		if (draw.passCategory == RPC_GUI && draw.sceneCategory == SPC_GUI && inRange) {
			guiReferenced[index] = true;
		}
		if ((draw.passCategory == RPC_GUI || draw.passCategory == RPC_AMBIENT) && draw.sceneCategory == SPC_WORLD &&
		    inRange) {
			worldReferenced[index] = true;
		}
	}

	// Without scene packets no records are made and the status ends as "empty".
	if (t.stats.available) {
		for (int i = 0; i < sourceCount; i++) {
			const bool inRange = i < MATERIAL_RESOURCE_TABLE_MAX_RECORDS;
			// Records past the limit are still offered, which is how the overflow gets noticed. As
			// one record is appended per source entry from an empty table, record and source index
			// match.
			R_MaterialResourceTable_AddRecordFromSource(source.records[i], i, true, inRange && guiReferenced[i],
			                                            inRange && worldReferenced[i]);
		}
	}
	// Needs the finished records, because it fills in the layers of their bindings.
	R_MaterialResourceTable_BuildTextureArrayTable();
	t.stats.records = t.recordCount;
	SetText(t.stats.status, sizeof(t.stats.status),
	        t.stats.overflow ? "overflow" : t.recordCount > 0 ? "ready" : "empty");
}

// ---------------------------------------------------------------------------------------------
// Records.

bool R_MaterialResourceTable_StageHasCondition(const kaMaterial &material, const shaderStage_t &stage) {
	float value = 0.0f;
	// Only a constant non-zero register means the stage is unconditionally on. A constant zero
	// counts as a condition too, as does a register that must be evaluated.
	return !(material.GetConstantRegisterValue(stage.conditionRegister, value) && value != 0.0f);
}

bool R_MaterialResourceTable_AddRecordFromSource(const scenePacketMaterialRecord_s &source, int sourceIndex,
                                                 bool useStages, bool guiReferenced, bool worldReferenced) {
	materialResourceTable_s &t = T();
	materialResourceTableStats_s &stats = t.stats;
	// 1.
	if (t.recordCount >= MATERIAL_RESOURCE_TABLE_MAX_RECORDS) {
		// The record is refused and the table stays as it was; earlier records remain usable.
		stats.overflow = true;
		SetText(stats.status, sizeof(stats.status), "material table overflow");
		return false;
	}
	// 2.
	materialResourceTableRecord_s &r = t.records[t.recordCount];
	std::memset(&r, 0, sizeof(r));
	// Zero is a valid binding index, so the cleared array has to be set to -1 to mean none.
	for (int32_t &b : r.firstBinding) {
		b = -1;
	}
	const kaMaterial *material = source.material;
	r.index = t.recordCount;
	r.generation = t.generation;
	r.sourceIndex = sourceIndex;
	r.declarationId = material != nullptr ? source.declIndex : -1;
	r.material = material;
	// -1 marks the PBR workflow and normal format as not given; step 15 tests for it when a normal
	// map is present.
	r.pbrWorkflow = -1;
	r.pbrNormalFormat = -1;
	// 3.
	const char *name = material == nullptr ? "<missing>" : material->base != nullptr ? material->GetName() : nullptr;
	// A material without a base has no name to ask for and gets an empty one, which tells it apart
	// from a missing material.
	if (name == nullptr) {
		name = "";
	}
	if (std::strlen(name) >= sizeof(r.name)) {
		NoteTruncation("material record name");
	}
	SetText(r.name, sizeof(r.name), name);
	// 4.
	r.materialClass = source.materialClass;
	r.sort = material != nullptr ? material->GetSort() : 0.0f;
	// 5.
	if (r.materialClass == RMC_GUI) {
		// For GUI and post-process materials the class decides sort and blend, whatever the stages
		// say. A subview fixes only the sort class and still takes its blend mode from the stages.
		r.sortClass = MRSC_GUI;
		r.blendMode = MRBM_GUI;
	} else if (r.materialClass == RMC_POST_PROCESS) {
		r.sortClass = MRSC_POST_PROCESS;
		r.blendMode = MRBM_POST_PROCESS;
	} else if (r.materialClass == RMC_SUBVIEW) {
		r.sortClass = MRSC_SUBVIEW;
		r.blendMode = BlendFromStages(r, material);
	} else {
		r.sortClass = SortClassFromValue(material, r.sort);
		if (r.materialClass == RMC_PERFORATED) {
			r.blendMode = MRBM_ALPHA_TEST;
			r.alpha = true;
		} else {
			r.blendMode = BlendFromStages(r, material);
		}
	}
	// 6.
	if (material != nullptr) {
		const int flags = material->GetMaterialFlags();
		r.drawn = material->IsDrawn();
		// Any stage that is not ambient makes the material lit: 4 stages with 1 ambient is lit, 2
		// with 2 is not.
		r.light = material->GetNumStages() != material->GetNumAmbientStages();
		// Forcing shadows wins when both flags are set.
		r.castsShadows = (flags & MTL_FORCE_SHADOWS) != 0 || (flags & MTL_NO_SHADOWS) == 0;
		r.cull = material->GetCullType();
		r.twoSided = r.cull == CULL_TWO_SIDED;
		r.backSides = material->ShouldCreateBackSides();
		r.current = (flags & MTL_NEEDS_CURRENT_RENDER) != 0;
		r.gui = material->HasGui();
		r.subview = material->HasSubview();
		r.materialPolygonOffset = (flags & MTL_POLYGON_OFFSET) != 0;
		r.polygonOffset = material->GetPolygonOffset();
		r.registerFirst = 0;
		r.registerCount = material->GetNumRegisters();
	}
	if (source.coverage == COVERAGE_PERFORATED) {
		r.alpha = true;
	}
	// 7.
	r.guiPassStart = r.worldPassStart = -1;
	r.guiPassCount = r.worldPassCount = 0;
	r.guiReferenced = guiReferenced;
	r.worldReferenced = worldReferenced;
	// Set to the pessimistic answer first. A referenced material counts as not compiled until the
	// pass compilers further down have run.
	r.guiFailure = guiReferenced ? MRGF_NOT_COMPILED : MRGF_NOT_REFERENCED;
	r.worldFailure = worldReferenced ? MRGF_NOT_COMPILED : MRGF_NOT_REFERENCED;
	r.guiFailingStage = r.worldFailingStage = -1;
	r.alphaTestBinding = -1;
	r.fallbackReason = MRFR_NONE;
	// 8.
	if (r.materialPolygonOffset) {
		SetFallback(r, MRFF_POLYGON_OFFSET, MRFR_POLYGON_OFFSET);
		stats.unsupported++;
	}
	// 9.
	if (!useStages) {
		// Without stages, the bindings come only from the images in the source record.
		R_MaterialResourceTable_AddSourceImages(r, source);
		if (material == nullptr) {
			SetFallback(r, MRFF_MISSING_MATERIAL, MRFR_MISSING_MATERIAL);
		}
	} else if (material == nullptr) {
		// 10.
		SetFallback(r, MRFF_MISSING_MATERIAL, MRFR_MISSING_MATERIAL);
	} else {
		r.stagesTotal = material->GetNumStages();
		// A material whose only content is a GUI has nothing to draw in stages, which is not a
		// failure.
		if (r.stagesTotal <= 0 && !material->HasGui()) {
			SetFallback(r, MRFF_NO_DRAW_STAGES, MRFR_NO_DRAW_STAGES);
		}
		if (r.current) {
			SetFallback(r, MRFF_NEEDS_CURRENT_RENDER, MRFR_NEEDS_CURRENT_RENDER);
		}
		for (int s = 0; s < r.stagesTotal; s++) {
			const shaderStage_t &stage = *material->GetStage(s);
			const kaImage *image = stage.texture.image;
			r.stagesVisited++;
			// The stage checks are independent, so one stage can raise several flags and add to
			// the unsupported count several times. The walk goes on after a failure, so the record
			// still describes the whole material.
			const bool condition = R_MaterialResourceTable_StageHasCondition(*material, stage);
			if (condition) {
				r.stageCondition = true;
				SetFallback(r, MRFF_STAGE_CONDITION, MRFR_STAGE_CONDITION);
				stats.unsupported++;
			}
			if (stage.texture.hasMatrix) {
				r.textureMatrix = true;
				SetFallback(r, MRFF_TEXTURE_MATRIX, MRFR_TEXTURE_MATRIX);
				stats.unsupported++;
			}
			if (stage.vertexColor != VERTEX_COLOR_IGNORE) {
				r.vertexColor = true;
				SetFallback(r, MRFF_VERTEX_COLOR, MRFR_VERTEX_COLOR);
				stats.unsupported++;
			}
			if (stage.privatePolygonOffset != 0.0f) {
				r.stagePolygonOffset = true;
				SetFallback(r, MRFF_POLYGON_OFFSET, MRFR_POLYGON_OFFSET);
				stats.unsupported++;
			}
			const int blendByte = stage.drawStateBits & 0xFF;
			if (blendByte == 0x20) {
				r.additiveStages++;
			} else if (blendByte == 0x65) {
				r.blendStages++;
			} else if (IsFilterByte(blendByte)) {
				r.filterStages++;
			}
			if (stage.hasAlphaTest) {
				r.alpha = true;
				// The registers come from the first alpha-tested stage, while the matrix and
				// vertex colour flags below collect from all of them.
				if (!r.hasAlphaTestStage) {
					r.alphaTestRegisters[0] = r.shadowAlphaTestRegisters[0] = stage.alphaTestRegister;
					r.alphaTestRegisters[1] = r.shadowAlphaTestRegisters[1] = stage.alphaFunc;
				}
				r.hasAlphaTestStage = true;
				r.alphaTestWithMatrix |= stage.texture.hasMatrix;
				r.alphaTestWithVertexColor |= stage.vertexColor != VERTEX_COLOR_IGNORE;
			}
			if (stage.newStage != nullptr) {
				r.customProgram = true;
				if (!stage.newStage->hasGlslProgram) {
					SetFallback(r, MRFF_CUSTOM_PROGRAM, MRFR_CUSTOM_PROGRAM);
				} else {
					r.customGLSL = true;
					// A GLSL stage sets both flags but reports the more specific reason.
					SetFallback(r, MRFF_CUSTOM_PROGRAM | MRFF_CUSTOM_GLSL, MRFR_CUSTOM_GLSL);
				}
				stats.unsupported++;
			}
			if (stage.texture.dynamic != DYNAMIC_STATIC) {
				r.dynamic = true;
				SetFallback(r, MRFF_DYNAMIC_IMAGE, MRFR_DYNAMIC_IMAGE);
				stats.unsupported++;
			}
			// An image the renderer writes during the frame cannot be treated as a fixed texture,
			// so it is recorded as a capture that needs the current render.
			if (image != nullptr && R_IsMutableRenderImage(image)) {
				r.capture = true;
				SetFallback(r, MRFF_CURRENT_RENDER_IMAGE | MRFF_NEEDS_CURRENT_RENDER, MRFR_CURRENT_RENDER_IMAGE);
				stats.unsupported++;
			}
			const int texgen = stage.texture.texgen;
			// Generated coordinates raise the general unsupported flag besides the specific one:
			// mode 6 sets the screen pair, mode 2 the sky pair, and a mode outside 0 to 8 only the
			// general flag.
			if (texgen >= 5 && texgen <= 8) {
				r.screenTexgen = true;
				SetFallback(r, MRFF_SCREEN_TEXGEN | MRFF_UNSUPPORTED_TEXGEN, MRFR_SCREEN_TEXGEN);
				stats.unsupported++;
			} else if (texgen >= 1 && texgen <= 4) {
				r.skyTexgen = true;
				SetFallback(r, MRFF_SKY_TEXGEN | MRFF_UNSUPPORTED_TEXGEN, MRFR_SKY_TEXGEN);
				stats.unsupported++;
			} else if (texgen != 0) {
				SetFallback(r, MRFF_UNSUPPORTED_TEXGEN, MRFR_UNSUPPORTED_TEXGEN);
				stats.unsupported++;
			}
			int semantic;
			// The order is a priority. Anything that reads the current render becomes a post
			// binding, even in a bump or diffuse stage; then comes the lighting role, then the
			// material class, and what is left counts as emissive.
			if (r.current || R_MaterialResourceTable_ImageIsPostProcess(image)) {
				semantic = MRTS_POST;
			} else if (stage.lighting == STAGE_BUMP || stage.lighting == STAGE_DIFFUSE ||
			           stage.lighting == STAGE_SPECULAR) {
				semantic = stage.lighting; // bump 1, diffuse 2, specular 3
			} else if (r.materialClass == RMC_GUI) {
				semantic = MRTS_GUI;
			} else if (r.materialClass == RMC_POST_PROCESS) {
				semantic = MRTS_POST;
			} else {
				semantic = MRTS_EMISSIVE;
			}
			const int binding = R_MaterialResourceTable_AddTextureBinding(r, semantic, image, &stage, s);
			// Takes the first alpha-tested stage that really got a binding; a missing image or a
			// full record yields -1 and leaves the search open.
			if (stage.hasAlphaTest && r.alphaTestBinding < 0 && binding >= 0) {
				r.alphaTestBinding = binding;
			}
		}
		// Provisional: the shadow step near the end recomputes shadowReady from shadowFlags, once
		// later steps have added their fallbacks. The flag bits set here carry over.
		r.shadowReady = r.castsShadows && r.fallbackReason == MRFR_NONE;
		if (r.fallbackReason != MRFR_NONE) {
			r.shadowReady = false;
			r.shadowFlags = r.fallbackFlags;
		}
		if (r.hasAlphaTestStage && r.alphaTestBinding < 0) {
			r.shadowFlags |= 0x4;
			r.shadowReady = false;
		}
		if (r.alphaTestWithMatrix) {
			r.shadowFlags |= 0x20;
			r.shadowReady = false;
		}
		if (r.alphaTestWithVertexColor || r.twoSided) {
			r.shadowFlags |= 0x8;
			r.shadowReady = false;
		}
		// Comes after the stage loop, so an image from a stage keeps its semantic and the source
		// image only fills a gap.
		R_MaterialResourceTable_AddSourceImages(r, source);
		if (guiReferenced) {
			R_MaterialResourceTable_CompileOrderedGuiPasses(r);
		}
		// Both pass compilers run once the classic bindings exist, and before the PBR images are
		// added.
		if (worldReferenced) {
			R_MaterialResourceTable_CompileOrderedWorldPasses(r);
		}
	}
	// 11.
	if (source.pbr) {
		r.pbr = true;
		r.pbrWorkflow = source.pbrWorkflow;
		r.pbrNormalFormat = source.pbrNormalMapFormat;
		r.authored = source.pbrOptions[0] != 0;
		r.explicitPBR = source.pbrOptions[1] != 0;
		r.generated = source.pbrOptions[2] != 0;
		r.approximate = source.pbrOptions[3] != 0;
		r.missingFallback = source.pbrOptions[4] != 0;
		r.pbrParameterRegisters[0] = source.metallicRegister;
		r.pbrParameterRegisters[1] = source.roughnessRegister;
		r.pbrParameterRegisters[2] = source.ambientOcclusionRegister;
		r.pbrParameterRegisters[3] = source.normalScaleRegister;
		for (int i = 0; i < 3; i++) {
			r.emissiveColorRegisters[i] = source.emissiveRegisters[i];
		}
		for (int i = 0; i < 7; i++) {
			// A null image is simply a map the material does not have; passing it on would record
			// a missing image as the PBR fallback.
			if (source.pbrImages[i] != nullptr) {
				// The image order matches the semantics from PBR albedo on: slot 2 is ORM (7 + 2 =
				// 9) and slot 6 is emissive (13).
				R_MaterialResourceTable_AddTextureBinding(r, MRTS_PBR_ALBEDO + i, source.pbrImages[i], nullptr, -1);
			}
		}
		r.packed = source.pbrImages[2] != nullptr;
		r.separate = source.pbrImages[3] != nullptr || source.pbrImages[4] != nullptr || source.pbrImages[5] != nullptr;
	}
	// 12.
	const rendererMaterialClass_t cls = r.materialClass;
	// Bump or specular alone does not give the surface anything to show. The gui flag exempts both
	// materials with an embedded GUI and those with a GUI binding, since adding such a binding
	// sets it.
	if ((cls == RMC_OPAQUE || cls == RMC_PERFORATED || cls == RMC_TRANSLUCENT || cls == RMC_GUI ||
	     cls == RMC_POST_PROCESS) &&
	    r.firstBinding[MRTS_DIFFUSE] < 0 && r.firstBinding[MRTS_EMISSIVE] < 0 && r.firstBinding[MRTS_POST] < 0 &&
	    !r.gui) {
		SetFallback(r, MRFF_MISSING_IMAGE, MRFR_MISSING_IMAGE);
		r.hasMissingImage = true;
		stats.missing++;
	}
	// 13.
	const bool sourceAlphaContract = R_MaterialResourceTable_HasPBRSourceAlphaBlendContract(r);
	const bool emissiveContract = R_MaterialResourceTable_HasPBREmissiveContract(r);
	// Diffuse and emissive stages with different colours cannot share one colour. Register numbers
	// are compared rather than values, so equal constants in different registers also count as
	// different. The two PBR contracts are exempt, having checked their colours themselves.
	if (!sourceAlphaContract && !emissiveContract) {
		const materialResourceTextureBinding_s *diffuse = FirstBinding(r, MRTS_DIFFUSE);
		const materialResourceTextureBinding_s *emissive = FirstBinding(r, MRTS_EMISSIVE);
		if (diffuse != nullptr && emissive != nullptr && diffuse->stage >= 0 && emissive->stage >= 0 &&
		    std::memcmp(diffuse->colorRegisters, emissive->colorRegisters, sizeof(diffuse->colorRegisters)) != 0) {
			// Read before SetFallback sets the flag, so a record adds at most one to the
			// unsupported count for stage colour.
			const bool isNew = (r.fallbackFlags & MRFF_STAGE_COLOR) == 0;
			SetFallback(r, MRFF_STAGE_COLOR, MRFR_STAGE_COLOR);
			if (isNew) {
				stats.unsupported++;
			}
		}
	}
	// 14.
	R_MaterialResourceTable_ValidateAmbientOverlayContract(r);
	// 15.
	if (r.pbr) {
		// An if chain rather than separate tests, since only the first reason is kept; it runs
		// from missing inputs to unsupported features.
		if (r.firstBinding[MRTS_PBR_ALBEDO] < 0) {
			SetPBRFallback(r, MRPF_MISSING_ALBEDO);
		} else if (r.firstBinding[MRTS_PBR_NORMAL] >= 0 && r.pbrNormalFormat == -1) {
			SetPBRFallback(r, MRPF_MISSING_NORMAL_FORMAT);
		} else if (r.packed && r.separate) {
			SetPBRFallback(r, MRPF_CONFLICTING_LAYOUT);
		} else if (r.pbrWorkflow != 1) {
			SetPBRFallback(r, MRPF_UNSUPPORTED_WORKFLOW);
		} else if (cls != RMC_OPAQUE && cls != RMC_PERFORATED && cls != RMC_TRANSLUCENT) {
			SetPBRFallback(r, MRPF_UNSUPPORTED_MATERIAL_CLASS);
		} else if ((cls == RMC_TRANSLUCENT || r.blendMode == MRBM_BLEND || r.blendStages > 0) && !sourceAlphaContract) {
			SetPBRFallback(r, MRPF_CLASSIC_FEATURE);
		}
		// Only albedo is demanded outright. The other flags are set when a binding is added, so an
		// absent map is accepted, while a present one has to be usable.
		const struct {
			int semantic;
			bool required;
		} maps[] = {{MRTS_PBR_ALBEDO, true},          {MRTS_PBR_NORMAL, r.hasNormal},
		            {MRTS_PBR_ORM, r.hasORM},          {MRTS_PBR_METALLIC, r.hasMetallic},
		            {MRTS_PBR_ROUGHNESS, r.hasRoughness}, {MRTS_PBR_AO, r.hasAO},
		            {MRTS_PBR_EMISSIVE, r.hasPBREmissive}};
		bool ready = true;
		for (const auto &m : maps) {
			ready = ready && R_MaterialResourceTable_PBRBindingReady(r, m.semantic, m.required);
		}
		if (!ready) {
			SetPBRFallback(r, MRPF_MISSING_IMAGE);
			r.pbrResourceReady = r.pbrModernReady = false;
		} else if (r.fallbackReason != MRFR_NONE) {
			// Any classic fallback also rules out PBR, though a more specific PBR reason found
			// above stays in place.
			SetPBRFallback(r, MRPF_CLASSIC_FEATURE);
			r.pbrResourceReady = r.pbrModernReady = false;
		} else {
			r.pbrResourceReady = r.pbrFallbackReason == MRPF_NONE;
			if (r.pbrResourceReady) {
				// The textures are fine at this point, so switching the cvars off leaves
				// pbrResourceReady true and only denies the modern path.
				r.pbrModernReady = r_rendererModernQuality.GetInteger() != 0 && r_pbrMaterials.GetInteger() != 0;
				if (!r.pbrModernReady) {
					SetPBRFallback(r, MRPF_DISABLED);
				}
			}
		}
	}
	// 16.
	if (!useStages) {
		// Records without stages skipped the shadow work above, so their flags start from the
		// fallback flags alone.
		r.shadowReady = r.castsShadows && r.fallbackReason == MRFR_NONE;
		r.shadowFlags = r.fallbackFlags;
	}
	// 17.
	R_MaterialResourceTable_FinalizeShadowContract(r);
	// 18.
	int first = r.registerCount > 0 ? r.registerCount : 0;
	// Finds the smallest span covering the registers of all bindings. Ranges of 3 from register 4
	// and 2 from register 10 give first 4, end 12 and a count of 8, gaps included. Bindings
	// without registers are left out, and if none has any, the span is empty.
	int end = 0;
	for (int b = 0; b < r.bindingCount; b++) {
		const materialResourceTextureBinding_s &binding = r.bindings[b];
		if (binding.registerCount > 0) {
			if (binding.registerFirst < first) {
				first = binding.registerFirst;
			}
			if (binding.registerFirst + binding.registerCount > end) {
				end = binding.registerFirst + binding.registerCount;
			}
		}
	}
	if (end > first) {
		r.stageRegisterFirst = first;
		r.stageRegisterCount = end - first;
	} else {
		r.stageRegisterFirst = 0;
		r.stageRegisterCount = 0;
	}
	// 19.
	CountRecord(r);
	// 20.
	EnterMaterialHash(r);
	// 21.
	t.recordCount++;
	// Kept in step after each record, so callers that add records directly see a current total
	// too.
	stats.records = t.recordCount;
	return true;
}

// Turns a semantic into its named flag. The pointer table must follow the enum, with null for
// entry 0. A GUI binding sets gui, the same flag that an embedded GUI sets.
void R_MaterialResourceTable_UpdateRecordSemanticFlags(materialResourceTableRecord_s &r, int semantic,
                                                       const kaImage *image) {
	if (image == nullptr) {
		return;
	}
	bool *const flags[] = {nullptr,       &r.hasBump,   &r.hasDiffuse,  &r.hasSpecular,  &r.hasEmissive,
	                       &r.gui,        &r.hasPost,   &r.hasAlbedo,   &r.hasNormal,    &r.hasORM,
	                       &r.hasMetallic, &r.hasRoughness, &r.hasAO,   &r.hasPBREmissive};
	if (semantic >= MRTS_BUMP && semantic <= MRTS_PBR_EMISSIVE) {
		*flags[semantic] = true;
	}
}

// Appends a binding and returns its index, or -1 when the semantic is unknown, the image is null
// or the record is full; each failure also leaves a reason in the record. A null stage marks an
// image from the source record or the PBR set.
int R_MaterialResourceTable_AddTextureBinding(materialResourceTableRecord_s &r, int semantic, const kaImage *image,
                                              const shaderStage_t *stage, int stageIndex) {
	materialResourceTable_s &t = T();
	materialResourceTableStats_s &stats = t.stats;
	// 1.
	if (!IsClassicSemantic(semantic) && !IsPBRSemantic(semantic)) {
		SetFallback(r, MRFF_MISSING_IMAGE, MRFR_MISSING_IMAGE);
		r.hasMissingImage = true;
		stats.missing++;
		return -1;
	}
	if (image == nullptr) {
		// A missing classic image puts the whole material on the fallback path, while a missing
		// PBR image affects only the PBR answer.
		if (IsClassicSemantic(semantic)) {
			SetFallback(r, MRFF_MISSING_IMAGE, MRFR_MISSING_IMAGE);
			r.hasMissingImage = true;
		} else {
			SetPBRFallback(r, MRPF_MISSING_IMAGE);
		}
		stats.missing++;
		return -1;
	}
	// 2.
	if (stage == nullptr && r.firstBinding[semantic] >= 0) {
		// An image without a stage never adds a second binding for a semantic. Stage bindings do,
		// since each stage may sample something different.
		R_MaterialResourceTable_UpdateRecordSemanticFlags(r, semantic, image);
		return r.firstBinding[semantic];
	}
	// 3.
	if (r.bindingCount >= MATERIAL_RESOURCE_TABLE_MAX_TEXTURES) {
		if (IsPBRSemantic(semantic)) {
			SetPBRFallback(r, MRPF_TOO_MANY_TEXTURES);
		} else {
			SetFallback(r, MRFF_TOO_MANY_TEXTURES, MRFR_TOO_MANY_TEXTURES);
		}
		stats.unsupported++;
		return -1;
	}
	// 4.
	const int index = r.bindingCount;
	materialResourceTextureBinding_s &b = r.bindings[index];
	std::memset(&b, 0, sizeof(b));
	b.semantic = static_cast<materialResourceTextureSemantic_t>(semantic);
	b.image = image;
	// The handle packs the generation, the record number and the binding number, the latter two
	// counted from one so that 0 can mean no handle. Generation 3, record 0, binding 1 gives
	// 0x0000000300010002.
	b.resourceHandle = t.generation != 0 && r.index >= 0 && r.index < MATERIAL_RESOURCE_TABLE_MAX_RECORDS
	                       ? (static_cast<uint64_t>(t.generation) << 32) |
	                             (static_cast<uint64_t>(r.index + 1) << 16) | static_cast<uint64_t>(index + 1)
	                       : 0;
	// GL reserves texture name 0, so it serves here as the mark for an image without a texture.
	b.textureName = image->texnum != kaImage::TEXTURE_NOT_LOADED ? static_cast<uint32_t>(image->texnum) : 0;
	b.filter = image->filter;
	b.repeat = image->repeat;
	// 5.
	if (IsClassicSemantic(semantic)) {
		// Classic semantics have fixed units, bump at 0 and post at 5. Where a device has fewer,
		// the binding is kept without a unit and the material falls back.
		b.unit = semantic - 1;
		if (b.unit >= t.classicUnitLimit) {
			SetFallback(r, MRFF_TOO_MANY_TEXTURES, MRFR_TOO_MANY_TEXTURES);
			b.unit = -1;
		}
	} else {
		b.unit = -1;
	}
	// 6.
	b.stage = stageIndex;
	if (stage != nullptr) {
		b.drawStateBits = static_cast<uint32_t>(stage->drawStateBits);
		b.conditionRegister = stage->conditionRegister;
		b.hasCondition = r.material != nullptr && R_MaterialResourceTable_StageHasCondition(*r.material, *stage);
		b.alphaTest = stage->hasAlphaTest;
		b.alphaTestRegisters[0] = stage->alphaTestRegister;
		b.alphaTestRegisters[1] = stage->alphaFunc;
		b.registerFirst = stage->firstRegister;
		b.registerCount = stage->registerCount;
		b.texgen = stage->texture.texgen;
		b.vertexColor = stage->vertexColor;
		b.polygonOffset = stage->privatePolygonOffset;
		for (int i = 0; i < 4; i++) {
			b.colorRegisters[i] = stage->colorRegisters[i];
		}
		for (int i = 0; i < 6; i++) {
			// Flattens the two matrix rows of three registers: entry 4 is row 1, column 1.
			b.textureMatrixRegisters[i] = stage->texture.matrix[i / 3][i % 3];
		}
		b.hasMatrix = stage->texture.hasMatrix;
		b.blend = (b.drawStateBits & 0xFFu) != 0;
		// The depth bit means writing is off, so a clear bit reads as true. Any of the three
		// colour mask bits makes the mask partial.
		b.depthWrite = (b.drawStateBits & 0x100u) == 0;
		b.partialColorMask = (b.drawStateBits & 0xE00u) != 0;
	} else {
		for (int32_t &c : b.colorRegisters) {
			// Zero is a valid register, so a binding without a stage needs -1 to show that it has
			// no colour registers.
			c = -1;
		}
	}
	// 7.
	b.loaded = image->IsLoaded();
	b.defaulted = image->defaulted;
	// A first estimate; building the array table later sets the flag and layer for good, according
	// to whether the texture got a place.
	b.array = b.loaded && stats.textureArraysEnabled && b.textureName != 0;
	b.arrayLayer = -1;
	b.view = stats.textureViews;
	b.bindlessAvailable = stats.bindlessAvailable;
	b.bindless = false;
	// 8.
	const char *semanticName = MaterialResourceTextureSemantic_Name(semantic);
	// The image name is added only at metrics level 2 or higher, which spares the formatting
	// otherwise.
	if (r_rendererMetrics.GetInteger() >= 2) {
		const char *imageName = image->GetName();
		if (imageName == nullptr || imageName[0] == '\0') {
			imageName = "<unnamed>";
		}
		const int written = std::snprintf(b.debugName, sizeof(b.debugName), "%s:%s", semanticName, imageName);
		if (written < 0 || written >= static_cast<int>(sizeof(b.debugName))) {
			NoteTruncation("texture binding debugName");
		}
	} else {
		if (std::strlen(semanticName) >= sizeof(b.debugName)) {
			NoteTruncation("texture binding semantic");
		}
		SetText(b.debugName, sizeof(b.debugName), semanticName);
	}
	r.bindingCount++;
	// 9.
	if (r.firstBinding[semantic] < 0) {
		// The first binding of a semantic represents it in the contract checks and lookups; later
		// ones are reached only by walking the bindings.
		r.firstBinding[semantic] = index;
	}
	const uint32_t bit = MaterialResourceTextureSemantic_Bit(semantic);
	r.semanticMask |= bit;
	if (b.textureName != 0) {
		// Goes by the texture name, not by the loaded flag, so a binding can count here although
		// its image does not report itself loaded.
		r.loadedMask |= bit;
		if ((bit & MATERIAL_RESOURCE_COLOUR_SEMANTICS) != 0) {
			r.loadedColorMask |= bit;
		}
	}
	R_MaterialResourceTable_UpdateRecordSemanticFlags(r, semantic, image);
	// 10.
	if (b.defaulted) {
		r.hasDefaultedImage = true;
		stats.defaulted++;
	}
	stats.textures++;
	if (b.unit >= 0) {
		stats.classicTextures++;
	}
	if (b.view) {
		stats.views++;
	}
	return index;
}

// Adds the images named by the source record. GUI and post-process materials list the diffuse
// image a second time under their own semantic, so that lookups by either one find it.
void R_MaterialResourceTable_AddSourceImages(materialResourceTableRecord_s &r,
                                             const scenePacketMaterialRecord_s &source) {
	auto add = [&r](int semantic, const kaImage *image) {
		if (image != nullptr) {
			R_MaterialResourceTable_AddTextureBinding(r, semantic, image, nullptr, -1);
		}
	};
	add(MRTS_BUMP, source.bumpImage);
	add(MRTS_DIFFUSE, source.diffuseImage);
	add(MRTS_SPECULAR, source.specularImage);
	if (r.materialClass == RMC_GUI) {
		add(MRTS_GUI, source.diffuseImage);
	}
	if (r.materialClass == RMC_POST_PROCESS) {
		add(MRTS_POST, source.diffuseImage);
	}
}

// Recognises the captured render and depth images by name. A null image is not one of them; the
// caller passes stage images unchecked.
bool R_MaterialResourceTable_ImageIsPostProcess(const kaImage *image) {
	if (image == nullptr) {
		return false;
	}
	const char *name = image->GetName();
	if (name == nullptr) {
		return false;
	}
	return kaStr::Icmp(name, "_currentRender") == 0 || kaStr::Icmp(name, "BlurTexture1") == 0 ||
	       kaStr::Icmp(name, "_currentDepth") == 0 || kaStr::Icmp(name, "DepthTexture") == 0;
}

// Two image objects count as the same if they share a non-empty name. Filter and repeat must match
// as well, because the same texture sampled differently does not give the same result.
bool R_MaterialResourceTable_BindingsSampleSameImage(const materialResourceTextureBinding_s &a,
                                                     const materialResourceTextureBinding_s &b) {
	if (a.image == nullptr || b.image == nullptr) {
		return false;
	}
	bool same = a.image == b.image;
	if (!same) {
		const char *an = a.image->GetName();
		const char *bn = b.image->GetName();
		same = an != nullptr && bn != nullptr && an[0] != '\0' && bn[0] != '\0' && kaStr::Icmp(an, bn) == 0;
	}
	return same && a.filter == b.filter && a.repeat == b.repeat;
}

// Tells whether the material's single blended stage only repeats its PBR albedo, so that a PBR
// draw with source-alpha blending can stand for it. Anything that alters the result, such as a
// condition, a matrix, a mask, a depth write or a colour other than constant one, breaks the
// contract.
bool R_MaterialResourceTable_HasPBRSourceAlphaBlendContract(const materialResourceTableRecord_s &r) {
	if (!r.pbr || r.blendMode != MRBM_BLEND || r.blendStages != 1 || r.additiveStages != 0 || r.filterStages != 0 ||
	    r.alpha) {
		return false;
	}
	const materialResourceTextureBinding_s *albedo = FirstBinding(r, MRTS_PBR_ALBEDO);
	if (albedo == nullptr) {
		return false;
	}
	const materialResourceTextureBinding_s *blended = nullptr;
	int count = 0;
	// Walks the bindings, since blendStages counts stages, and a stage whose image is missing has
	// no binding.
	for (int i = 0; i < r.bindingCount; i++) {
		if (r.bindings[i].stage >= 0 && BlendByte(r.bindings[i]) == 0x65) {
			blended = &r.bindings[i];
			count++;
		}
	}
	if (count != 1) {
		return false;
	}
	const materialResourceTextureBinding_s &b = *blended;
	if (b.semantic != MRTS_EMISSIVE || !b.blend || b.depthWrite || b.partialColorMask || b.hasCondition ||
	    b.alphaTest || b.hasMatrix || b.polygonOffset != 0.0f || b.texgen != 0) {
		return false;
	}
	if (!R_MaterialResourceTable_BindingsSampleSameImage(b, *albedo) || r.material == nullptr) {
		return false;
	}
	for (int c = 0; c < 4; c++) {
		if (!IsConstantOne(*r.material, b.colorRegisters[c])) {
			return false;
		}
	}
	return true;
}

// Tells whether the one additive stage shows the same light as the PBR emissive map, so the two
// need not both be drawn. The stage must be plain, sample the same image and use the same colour.
bool R_MaterialResourceTable_HasPBREmissiveContract(const materialResourceTableRecord_s &r) {
	if (!r.pbr || !r.hasPBREmissive || r.material == nullptr || r.additiveStages != 1 || r.filterStages != 0 ||
	    r.blendStages != 0) {
		return false;
	}
	const materialResourceTextureBinding_s *e = FirstBinding(r, MRTS_EMISSIVE);
	if (e == nullptr || e->stage < 0 || BlendByte(*e) != 0x20 || e->partialColorMask || e->hasCondition ||
	    e->alphaTest || e->hasMatrix || e->polygonOffset != 0.0f || e->texgen != 0) {
		return false;
	}
	const materialResourceTextureBinding_s *pe = FirstBinding(r, MRTS_PBR_EMISSIVE);
	if (pe == nullptr || !R_MaterialResourceTable_BindingsSampleSameImage(*e, *pe)) {
		return false;
	}
	const int count = r.material->GetNumRegisters();
	for (int c = 0; c < 3; c++) {
		const int stageReg = e->colorRegisters[c];
		const int emissiveReg = r.emissiveColorRegisters[c];
		if (stageReg < 0 || stageReg >= count || emissiveReg < 0 || emissiveReg >= count) {
			return false;
		}
		// The same register agrees whatever its value. Different registers agree only if both are
		// constant and equal; the alpha register is not compared.
		if (stageReg == emissiveReg) {
			continue;
		}
		float a = 0.0f;
		float b = 0.0f;
		if (!r.material->GetConstantRegisterValue(stageReg, a) || !r.material->GetConstantRegisterValue(emissiveReg, b) ||
		    a != b) {
			return false;
		}
	}
	return true;
}

// Flags a lit opaque or perforated material whose emissive stage is blended over its surface,
// unless a PBR contract already covers that stage. It must run after the PBR bindings are added,
// because both contracts read them.
void R_MaterialResourceTable_ValidateAmbientOverlayContract(materialResourceTableRecord_s &r) {
	if (R_MaterialResourceTable_HasPBRSourceAlphaBlendContract(r) || R_MaterialResourceTable_HasPBREmissiveContract(r)) {
		return;
	}
	if (r.materialClass != RMC_OPAQUE && r.materialClass != RMC_PERFORATED) {
		return;
	}
	if (r.firstBinding[MRTS_BUMP] < 0 && r.firstBinding[MRTS_DIFFUSE] < 0 && r.firstBinding[MRTS_SPECULAR] < 0) {
		return;
	}
	const materialResourceTextureBinding_s *e = FirstBinding(r, MRTS_EMISSIVE);
	if (e == nullptr || e->stage < 0 || e->semantic != MRTS_EMISSIVE) {
		return;
	}
	const int blendByte = BlendByte(*e);
	const bool known = blendByte == 0x03 || blendByte == 0x20 || blendByte == 0x31 || blendByte == 0x33 ||
	                   blendByte == 0x41 || blendByte == 0x65;
	// Blend byte 0 is no overlay. The listed bytes always are; another byte is one only if the
	// stage skips depth writes or masks colour. So 0x20 is an overlay, while an unlisted byte with
	// full depth and colour writes is not.
	const bool overlay = !(blendByte == 0 || (!known && e->depthWrite && !e->partialColorMask));
	if (overlay) {
		const bool isNew = (r.fallbackFlags & MRFF_STAGE_COLOR) == 0;
		SetFallback(r, MRFF_STAGE_COLOR, MRFR_STAGE_COLOR);
		if (isNew) {
			T().stats.unsupported++;
		}
	}
}

// required matters only when there is no binding. A binding that exists must be usable even if
// optional: loaded, not a default image and not one the renderer writes to. The image is asked
// directly instead of trusting the copies in the binding.
bool R_MaterialResourceTable_PBRBindingReady(const materialResourceTableRecord_s &r, int semantic, bool required) {
	if (semantic < 0 || semantic >= MATERIAL_RESOURCE_TEXTURE_SEMANTICS) {
		return !required;
	}
	const materialResourceTextureBinding_s *b = FirstBinding(r, semantic);
	if (b == nullptr) {
		return !required;
	}
	return b->image != nullptr && b->image->IsLoaded() && !b->image->defaulted && !R_IsMutableRenderImage(b->image);
}

// Gives the final shadow answer, so it runs after the last fallback is recorded. The alpha-test
// bits are applied again because shadowReady is recomputed from scratch here.
void R_MaterialResourceTable_FinalizeShadowContract(materialResourceTableRecord_s &r) {
	r.shadowFlags |= r.fallbackFlags;
	const bool checkBinding = r.hasAlphaTestStage;
	if (r.materialClass == RMC_OPAQUE && !r.hasAlphaTestStage) {
		// Stage colour does not change what an opaque surface covers.
		r.shadowFlags &= ~MRFF_STAGE_COLOR;
	}
	// An alpha-tested or perforated surface keeps the stage colour flag and is therefore not ready
	// if it has one.
	r.shadowReady = r.castsShadows && r.shadowFlags == 0;
	if (checkBinding && r.alphaTestBinding < 0) {
		r.shadowFlags |= 0x4;
		r.shadowReady = false;
	}
	if (r.alphaTestWithMatrix) {
		r.shadowFlags |= 0x20;
		r.shadowReady = false;
	}
	if (r.alphaTestWithVertexColor || r.twoSided) {
		r.shadowFlags |= 0x8;
		r.shadowReady = false;
	}
}

// ---------------------------------------------------------------------------------------------
// The texture-array table.

int R_MaterialResourceTable_AddTextureArrayTableHandle(uint32_t textureName) {
	materialResourceTable_s &t = T();
	if (textureName == 0) {
		return -1;
	}
	// Searched before the capacity test, so a texture already listed still gets its layer from a
	// full table.
	for (int i = 0; i < t.arrayTableCount; i++) {
		if (t.arrayTable[i] == textureName) {
			return i;
		}
	}
	const int capacity = t.stats.arrayCapacity >= 1 && t.stats.arrayCapacity <= MATERIAL_RESOURCE_TABLE_MAX_ARRAY_TEXTURES
	                         ? t.stats.arrayCapacity
	                         : MATERIAL_RESOURCE_TABLE_MAX_ARRAY_TEXTURES;
	if (!t.stats.textureArraysEnabled || t.arrayTableCount >= capacity) {
		// Counts each refused request, so one texture used by three bindings counts three times.
		t.stats.arrayOverflow++;
		return -1;
	}
	t.arrayTable[t.arrayTableCount] = textureName;
	return t.arrayTableCount++;
}

void R_MaterialResourceTable_BuildTextureArrayTable() {
	materialResourceTable_s &t = T();
	t.arrayTableCount = 0;
	std::memset(t.arrayTable, 0, sizeof(t.arrayTable));
	if (!t.stats.textureArraysEnabled) {
		t.stats.arrayCapacity = 0;
		return;
	}
	const int units = CapsUnitCount(t.caps);
	// Never more layers than texture units or table entries, and at least one. The frame reset
	// cleared the previous capacity, so it is worked out again here.
	t.stats.arrayCapacity = units < 1 ? 1 : units > MATERIAL_RESOURCE_TABLE_MAX_ARRAY_TEXTURES
	                                              ? MATERIAL_RESOURCE_TABLE_MAX_ARRAY_TEXTURES
	                                              : units;
	if (globalImages != nullptr) {
		// Added before the materials, so these shared images get their layers first and a crowded
		// frame cannot push them out.
		const kaImage *const intrinsic[] = {globalImages->defaultImage, globalImages->whiteImage,
		                                    globalImages->blackImage, globalImages->flatNormalMap};
		for (const kaImage *image : intrinsic) {
			if (image != nullptr && image->texnum != kaImage::TEXTURE_NOT_LOADED) {
				R_MaterialResourceTable_AddTextureArrayTableHandle(static_cast<uint32_t>(image->texnum));
			}
		}
	}
	for (int i = 0; i < t.recordCount; i++) {
		materialResourceTableRecord_s &r = t.records[i];
		for (int b = 0; b < r.bindingCount; b++) {
			materialResourceTextureBinding_s &binding = r.bindings[b];
			// PBR records are left out of the array. Their bindings are reset here, as
			// AddTextureBinding may have marked them as array candidates.
			if (!r.pbr && binding.loaded && binding.textureName != 0) {
				binding.arrayLayer = R_MaterialResourceTable_AddTextureArrayTableHandle(binding.textureName);
				binding.array = binding.arrayLayer >= 0;
				if (binding.array) {
					// Counts bindings rather than distinct textures; two bindings of one texture
					// share a layer but add two.
					t.stats.arrayTextures++;
					t.stats.descriptors++;
				}
			} else {
				binding.array = false;
				binding.arrayLayer = -1;
			}
		}
	}
	t.stats.arrayTableCount = t.arrayTableCount;
	t.stats.arrayTableActive = t.arrayTableCount > 0;
}

// ---------------------------------------------------------------------------------------------
// Accessors.

const materialResourceTableStats_s *R_MaterialResourceTable_Stats() {
	return &T().stats;
}

// The pointer refers to table storage: after the next frame is prepared it may hold another
// material.
const materialResourceTableRecord_s *R_MaterialResourceTable_RecordForIndex(int index) {
	return index >= 0 && index < T().recordCount ? &T().records[index] : nullptr;
}

const materialResourceTextureBinding_s *R_MaterialResourceTable_TextureBindingForSemantic(
	const materialResourceTableRecord_s &record, int semantic) {
	// Checked here because FirstBinding indexes its array without a test.
	if (semantic <= MRTS_NONE || semantic > MRTS_PBR_EMISSIVE) {
		return nullptr;
	}
	return FirstBinding(record, semantic);
}

// Follows the same probe sequence as EnterMaterialHash. Entries are never removed singly, so an
// empty slot proves the material is absent; the probe limit ends the search in a full table.
const materialResourceTableRecord_s *R_MaterialResourceTable_FindRecordForMaterial(const kaMaterial *material) {
	if (material == nullptr) {
		return nullptr;
	}
	const materialResourceTable_s &t = T();
	uint32_t slot = MaterialHashSlot(material);
	for (int probe = 0; probe < MATERIAL_RESOURCE_TABLE_HASH_SLOTS; probe++) {
		const int entry = t.materialHash[slot];
		if (entry == 0) {
			return nullptr;
		}
		if (entry - 1 < t.recordCount && t.records[entry - 1].material == material) {
			return &t.records[entry - 1];
		}
		slot = (slot + 1) & (MATERIAL_RESOURCE_TABLE_HASH_SLOTS - 1);
	}
	return nullptr;
}

// Decodes a handle and checks each part before using it. 0x0000000300010002 asks for generation 3,
// record number 1 (index 0) and binding number 2 (index 1). A stale generation or a number out of
// range gives null, so callers must expect that after each new frame.
const materialResourceTextureBinding_s *R_MaterialResourceTable_ResolveTextureResource(uint64_t handle) {
	const materialResourceTable_s &t = T();
	if (handle == 0 || static_cast<uint32_t>(handle >> 32) != t.generation) {
		return nullptr;
	}
	const int recordNumber = static_cast<int>((handle >> 16) & 0xFFFFu);
	const int bindingNumber = static_cast<int>(handle & 0xFFFFu);
	if (recordNumber < 1 || recordNumber - 1 >= t.recordCount) {
		return nullptr;
	}
	const materialResourceTableRecord_s &r = t.records[recordNumber - 1];
	if (r.generation != t.generation || r.index != recordNumber - 1) {
		return nullptr;
	}
	if (bindingNumber < 1 || bindingNumber - 1 >= r.bindingCount) {
		return nullptr;
	}
	const materialResourceTextureBinding_s &b = r.bindings[bindingNumber - 1];
	// The stored handle has the last word, covering a binding that was made without one.
	return b.resourceHandle == handle ? &b : nullptr;
}

// Gives direct access to the table; only the first count entries are in use, and the next build
// overwrites them.
const uint32_t *R_MaterialResourceTable_TextureArrayTable(int &count) {
	count = T().arrayTableCount;
	return T().arrayTable;
}

// A pure lookup: unlike the adding function it never inserts and leaves the overflow count alone.
int R_MaterialResourceTable_TextureArrayTableIndexForHandle(uint32_t textureName) {
	if (textureName == 0) {
		return -1;
	}
	for (int i = 0; i < T().arrayTableCount; i++) {
		if (T().arrayTable[i] == textureName) {
			return i;
		}
	}
	return -1;
}
