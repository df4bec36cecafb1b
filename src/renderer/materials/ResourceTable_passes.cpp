// The ordered GUI and world passes of the material resource table: a referenced record's ambient
// stages become back-end-neutral passes, one contiguous span per record in the frame's GUI or
// world pool, so the classic domains draw without reading the material.

#include <cstring>

#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/system/RenderCVars.h"

namespace {

// Lets one compile routine serve both pools. Count and overflow counter are pointers into the
// static table, so advancing them takes effect there directly.
struct passPool_t {
	rendererMaterialPass_s *passes;
	uint32_t *count;
	int32_t *overflowCounter;
};

passPool_t GuiPool() {
	materialResourceTable_s &t = rg_materialResourceTable;
	return {t.guiPasses, &t.guiPassCount, &t.stats.guiPoolOverflow};
}

passPool_t WorldPool() {
	materialResourceTable_s &t = rg_materialResourceTable;
	return {t.worldPasses, &t.worldPassCount, &t.stats.worldPoolOverflow};
}

// What separates a GUI compile from a world compile. The three numbers are copied into the pass,
// while the flag turns depth testing off for GUI passes and on for world passes.
struct passVariant_t {
	bool gui;
	uint32_t category;
	uint32_t variant;
	uint32_t order;
};

const passVariant_t guiPassVariant = {true, 4, 1, 5};
const passVariant_t worldPassVariant = {false, 0, 1, 0};

// Rejects negative indices as well, and with a count of 0 it rejects everything, so a material
// without registers cannot produce a pass.
bool RegisterInRange(int reg, int count) {
	return reg >= 0 && reg < count;
}

// Fills the pass from the stage's draw state; false when the state has no pass form.
bool MapDrawState(const materialResourceTableRecord_s &r, const shaderStage_t &stage, const passVariant_t &v,
                  rendererMaterialPass_s &pass) {
	// Unsigned, so that masking with bit 31 involves no sign conversion.
	const uint32_t bits = static_cast<uint32_t>(stage.drawStateBits);
	// Accepts only the bits decoded below: 0 to 12, 16 to 18 and 28 to 30. Anything else fails the
	// stage instead of being dropped, since the pass would otherwise draw differently from the
	// stage.
	if ((bits & 0x8FF8E000u) != 0) {
		return false;
	}
	rendererBlendFactor_t src;
	rendererBlendFactor_t dst;
	// Both halves of the blend must map. For example 0x65 has source code 5, SRC_ALPHA, and
	// destination code 6, ONE_MINUS_SRC_ALPHA.
	if (!R_MaterialResourceTable_MapSourceBlendFactor(static_cast<int>(bits), src) ||
	    !R_MaterialResourceTable_MapDestinationBlendFactor(static_cast<int>(bits), dst)) {
		return false;
	}
	pass.depthTest = !v.gui;
	// The bit disables depth writes, so a stage with no state bits set does write depth.
	pass.depthWrite = (bits & 0x100u) == 0;
	const uint32_t depth = bits & 0x30000u;
	// The two depth bits are alternatives. Both together select no single comparison, so the stage
	// is refused before the mapping below could quietly fall through to 3.
	if (depth == 0x30000u) {
		return false;
	}
	pass.depthFunc = depth == 0x10000u ? 7 : depth == 0x20000u ? 2 : 3;
	// Culling belongs to the material, so it comes from the record and is the same for all passes
	// compiled from it.
	switch (r.cull) {
		case CULL_FRONT:
			pass.cull = 1;
			break;
		case CULL_BACK:
			pass.cull = 2;
			break;
		case CULL_TWO_SIDED:
			pass.cull = 0;
			break;
		default:
			return false;
	}
	// The range is checked before the cast, because a negative value would turn into a huge
	// unsigned one.
	if (stage.vertexColor < VERTEX_COLOR_IGNORE || stage.vertexColor > VERTEX_COLOR_INVERSE_MODULATE) {
		return false;
	}
	pass.vertexColour = static_cast<uint32_t>(stage.vertexColor);
	// A zero low byte means ONE and ZERO, which simply overwrites the target, so blending can stay
	// off.
	pass.blendEnabled = (bits & 0xFFu) != 0;
	pass.srcBlend = src;
	pass.dstBlend = dst;
	pass.blendOp = 0;
	pass.alphaBlendOp = 0;
	// This bit replaces the alpha factors and leaves the colour factors alone. Where the products
	// are added, source and target alpha of 0.5 give 0.5 + 0.5 * 0.5 = 0.75, while SRC_ALPHA and
	// ONE_MINUS_SRC_ALPHA would give 0.5.
	if ((bits & 0x40000u) != 0) {
		pass.srcAlphaBlend = RENDERER_BLEND_ONE;
		pass.dstAlphaBlend = RENDERER_BLEND_ONE_MINUS_SRC_ALPHA;
	} else {
		pass.srcAlphaBlend = src;
		pass.dstAlphaBlend = dst;
	}
	// The state bits switch channels off, while the pass mask lists channels that are written,
	// hence the inversion. 0x1000 alone gives 7, and 0xE00 gives 8.
	uint32_t mask = 15;
	mask &= (bits & 0x200u) != 0 ? ~1u : ~0u;
	mask &= (bits & 0x400u) != 0 ? ~2u : ~0u;
	mask &= (bits & 0x800u) != 0 ? ~4u : ~0u;
	mask &= (bits & 0x1000u) != 0 ? ~8u : ~0u;
	pass.colourMask = mask;
	// The three bits are exclusive modes, so any combination of them is refused. Thresholds are
	// constants here; tests driven by registers were already turned away in CheckStage.
	switch (bits & 0x70000000u) {
		case 0:
			pass.alphaTest = false;
			break;
		case 0x20000000u:
			pass.alphaTest = true;
			pass.alphaFunc = 1;
			pass.alphaRef = RendererContracts_Constant(0.5f);
			break;
		case 0x40000000u:
			pass.alphaTest = true;
			pass.alphaFunc = 6;
			pass.alphaRef = RendererContracts_Constant(0.5f);
			break;
		case 0x10000000u:
			pass.alphaTest = true;
			pass.alphaFunc = 2;
			pass.alphaRef = RendererContracts_Constant(1.0f);
			break;
		default:
			return false;
	}
	float offset = stage.privatePolygonOffset;
	// The material's offset is a fallback for a stage without one. CheckStage refuses a stage
	// where both exist, so no precedence between them is ever needed.
	if (offset == 0.0f && r.materialPolygonOffset) {
		offset = r.polygonOffset;
	}
	if (offset != 0.0f) {
		pass.polygonOffset = true;
		pass.polygonOffsetFactor = RendererContracts_Constant(r_offsetFactor.GetFloat());
		// Only the units scale with the offset: an offset of 2 with the setting at 50 gives 100
		// units, while the factor is taken as set. Both settings are read at compile time and
		// frozen into the pass.
		pass.polygonOffsetUnits = RendererContracts_Constant(offset * r_offsetUnits.GetFloat());
	}
	pass.order = v.order;
	return true;
}

// The first failing check of one ambient stage, before its pass is built.
materialResourceGuiPassFailure_t CheckStage(const materialResourceTableRecord_s &r, const shaderStage_t &stage,
                                            int stageIndex, const materialResourceTextureBinding_s *&binding) {
	// May be null here. The checks on the stage come first and do not touch the image, so a custom
	// program or dynamic stage reports that cause instead of a missing image.
	const kaImage *image = stage.texture.image;
	if (stage.newStage != nullptr) {
		return MRGF_CUSTOM_PROGRAM;
	}
	// Tested before the dynamic kind so that a cinematic gets its own reason even if the stage is
	// also marked dynamic.
	if (stage.texture.cinematic != nullptr) {
		return MRGF_CINEMATIC_IMAGE;
	}
	if (stage.texture.dynamic != DYNAMIC_STATIC) {
		return MRGF_DYNAMIC_IMAGE;
	}
	if (stage.texture.texgen != TEXGEN_EXPLICIT) {
		return MRGF_UNSUPPORTED_TEXGEN;
	}
	if (r.materialPolygonOffset && stage.privatePolygonOffset != 0.0f) {
		return MRGF_UNSUPPORTED_STATE;
	}
	if (stage.hasAlphaTest) {
		return MRGF_UNSUPPORTED_ALPHA_TEST;
	}
	// Has to precede the checks below, which read the image.
	if (image == nullptr) {
		return MRGF_MISSING_IMAGE;
	}
	if (R_MaterialResourceTable_ImageIsPostProcess(image) || R_IsMutableRenderImage(image)) {
		return MRGF_CURRENT_RENDER_IMAGE;
	}
	// Checked ahead of loading, so an image that is both defaulted and not loaded is reported as
	// defaulted.
	if (image->defaulted) {
		return MRGF_DEFAULTED_IMAGE;
	}
	if (!image->IsLoaded()) {
		return MRGF_UNLOADED_IMAGE;
	}
	binding = nullptr;
	// The first binding with this stage number wins if several carry it. The search uses the
	// material's stage index, which is why the caller passes its loop counter unchanged.
	for (int b = 0; b < r.bindingCount; b++) {
		if (r.bindings[b].stage == stageIndex) {
			binding = &r.bindings[b];
			break;
		}
	}
	if (binding == nullptr || binding->resourceHandle == 0) {
		return MRGF_TEXTURE_BINDING_OVERFLOW;
	}
	return MRGF_NONE;
}

// The stage is -1 when the failure concerns the material as a whole, and on success.
struct compileResult_t {
	materialResourceGuiPassFailure_t failure;
	int stage;
};

// All or nothing: the first ambient stage that fails ends the compile, because drawing the
// remaining passes alone would change the material's look. The list may then be partly filled, and
// the caller must ignore it.
compileResult_t Compile(const materialResourceTableRecord_s &r, const passVariant_t &v,
                        rendererMaterialPassList_s &list) {
	const kaMaterial *material = r.material;
	if (material == nullptr) {
		return {MRGF_MISSING_MATERIAL, -1};
	}
	// A material without stages but with a GUI gets past this test and ends further down as having
	// no ambient stages.
	if (material->GetNumStages() <= 0 && !material->HasGui()) {
		return {MRGF_NOT_DRAWN, -1};
	}
	if ((material->GetMaterialFlags() & MTL_NEEDS_CURRENT_RENDER) != 0) {
		return {MRGF_NEEDS_CURRENT_RENDER, -1};
	}
	if (r.sort >= 2.0f && r.sort < 3.0f) {
		return {MRGF_DECAL_SORT, -1};
	}
	if (r.sort >= 100.0f) {
		return {MRGF_POST_PROCESS_SORT, -1};
	}
	// Empty without clearing all 256 passes: only the appended ones are ever read.
	list.count = 0;
	list.overflow = false;
	// Taken from the material itself, so a register reference stored in a pass cannot point past
	// the registers of the material that owns it.
	const int registerCount = material->GetNumRegisters();
	for (int s = 0; s < material->GetNumStages(); s++) {
		const shaderStage_t &stage = *material->GetStage(s);
		// Other lighting kinds are skipped without failing the material. If stages 0 and 1 are
		// bump and diffuse and stage 2 is ambient, the list's first pass has stageIndex 2.
		if (stage.lighting != STAGE_AMBIENT) {
			continue;
		}
		const materialResourceTextureBinding_s *binding = nullptr;
		const materialResourceGuiPassFailure_t failure = CheckStage(r, stage, s, binding);
		if (failure != MRGF_NONE) {
			return {failure, s};
		}
		rendererMaterialPass_s pass = RendererContracts_DefaultMaterialPass();
		pass.stageIndex = s;
		pass.category = v.category;
		pass.variant = v.variant;
		pass.binding = binding->resourceHandle;
		if (!RegisterInRange(stage.conditionRegister, registerCount)) {
			return {MRGF_INVALID_REGISTER, s};
		}
		// Stored as a register reference and not evaluated, so a stage whose condition is
		// currently zero still gets its pass.
		pass.condition = RendererContracts_Register(stage.conditionRegister);
		for (int c = 0; c < 4; c++) {
			if (!RegisterInRange(stage.colorRegisters[c], registerCount)) {
				return {MRGF_INVALID_REGISTER, s};
			}
			pass.colour[c] = RendererContracts_Register(stage.colorRegisters[c]);
		}
		if (stage.texture.hasMatrix) {
			for (int m = 0; m < 6; m++) {
				// Flattens two rows of three: element 4 comes from row 1, column 1. Without a
				// matrix the default pass values stay in place.
				const int reg = stage.texture.matrix[m / 3][m % 3];
				if (!RegisterInRange(reg, registerCount)) {
					return {MRGF_INVALID_REGISTER, s};
				}
				pass.textureMatrix[m] = RendererContracts_Register(reg);
			}
		}
		// On failure the pass may be half filled, but it is a local that has not been appended
		// yet, so it just goes away.
		if (!MapDrawState(r, stage, v, pass)) {
			return {MRGF_UNSUPPORTED_STATE, s};
		}
		if (!RendererContracts_AppendMaterialPass(list, pass)) {
			// A full list is told apart from a pass the append itself turned down by looking at
			// the count after the call.
			return {list.count >= RENDERER_MAX_MATERIAL_PASSES ? MRGF_PASS_POOL_OVERFLOW : MRGF_INVALID_PASS, s};
		}
	}
	if (list.count == 0) {
		return {MRGF_NO_AMBIENT_STAGES, -1};
	}
	return {MRGF_NONE, -1};
}

bool CompileInto(materialResourceTableRecord_s &r, const passVariant_t &v, const passPool_t &pool, bool referenced,
                 int32_t &start, int32_t &count, bool &eligible, materialResourceGuiPassFailure_t &failure,
                 int32_t &failingStage) {
	// The outputs are cleared before anything can fail, so every early return leaves an ineligible
	// record with an empty span and no trace of an earlier compile.
	eligible = false;
	start = -1;
	count = 0;
	failingStage = -1;
	if (!referenced) {
		failure = MRGF_NOT_REFERENCED;
		return false;
	}
	failure = MRGF_NOT_COMPILED;
	// Off the stack: a list holds 256 passes.
	static rendererMaterialPassList_s list;
	// The list is static and shared by GUI and world compiles, so its content is good only until
	// the next call. This relies on the build staying on one thread.
	const compileResult_t result = Compile(r, v, list);
	if (result.failure != MRGF_NONE) {
		failure = result.failure;
		failingStage = result.stage;
		return false;
	}
	const uint32_t used = *pool.count;
	const uint32_t n = list.count;
	// The first comparison keeps the unsigned subtraction from wrapping. With 4090 passes used, 6
	// are left: a list of 6 fits, a list of 10 is refused.
	if (used <= MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES && MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES - used >= n) {
		std::memcpy(&pool.passes[used], list.passes, sizeof(rendererMaterialPass_s) * n);
		start = static_cast<int32_t>(used);
		count = static_cast<int32_t>(n);
		*pool.count = used + n;
		eligible = true;
		failure = MRGF_NONE;
		return true;
	}
	(*pool.overflowCounter)++;
	// The pool count has not moved, so a later record with a shorter list can still fit. The
	// failing stage stays -1, as no stage was at fault.
	failure = MRGF_PASS_POOL_OVERFLOW;
	return false;
}

// Checks the record against the table as it is now instead of relying on the eligible flag, which
// says nothing about whether the pool still belongs to the same build.
bool SpanUsable(const materialResourceTableRecord_s &r, bool gui) {
	const materialResourceTable_s &t = rg_materialResourceTable;
	const bool referenced = gui ? r.guiReferenced : r.worldReferenced;
	const bool eligible = gui ? r.guiEligible : r.worldEligible;
	const materialResourceGuiPassFailure_t failure = gui ? r.guiFailure : r.worldFailure;
	const int32_t start = gui ? r.guiPassStart : r.worldPassStart;
	const int32_t count = gui ? r.guiPassCount : r.worldPassCount;
	const uint32_t poolCount = gui ? t.guiPassCount : t.worldPassCount;
	if (!referenced || !eligible || failure != MRGF_NONE || r.generation != t.generation) {
		return false;
	}
	// The record must sit in the table at its own index. The range test comes first so the slot
	// address is formed only for a valid index; a copied record fails the address comparison.
	if (r.index < 0 || r.index >= t.recordCount || &t.records[r.index] != &r) {
		return false;
	}
	// The upper limit also matters to CopySpan, which copies this many passes into a fixed-size
	// list.
	if (start < 0 || count < 1 || count > static_cast<int32_t>(RENDERER_MAX_MATERIAL_PASSES)) {
		return false;
	}
	// Added in 64 bits so the sum cannot overflow. A span may end exactly at the pool count: start
	// 10 with count 2 needs a count of at least 12.
	return static_cast<uint64_t>(start) + static_cast<uint64_t>(count) <= poolCount;
}

const rendererMaterialPass_s *Span(const materialResourceTableRecord_s &r, bool gui, int &count) {
	// Set before the test, so a caller that loops over the count without checking for null does
	// nothing.
	count = 0;
	if (!SpanUsable(r, gui)) {
		return nullptr;
	}
	const materialResourceTable_s &t = rg_materialResourceTable;
	count = gui ? r.guiPassCount : r.worldPassCount;
	return gui ? &t.guiPasses[r.guiPassStart] : &t.worldPasses[r.worldPassStart];
}

bool CopySpan(const materialResourceTableRecord_s &r, bool gui, rendererMaterialPassList_s &list) {
	// The passes past the copied count are never read, so only the list's head is reset.
	list.count = 0;
	list.overflow = false;
	int count = 0;
	const rendererMaterialPass_s *passes = Span(r, gui, count);
	if (passes == nullptr) {
		return false;
	}
	std::memcpy(list.passes, passes, sizeof(rendererMaterialPass_s) * static_cast<size_t>(count));
	list.count = static_cast<uint32_t>(count);
	return true;
}

} // namespace

const char *MaterialResourceGuiPassFailure_Name(int failure) {
	// Indexed by the enum value, so the order has to match the declaration; entry 19, for example,
	// is the pass pool overflow.
	static const char *const names[] = {
		"none",          "notReferenced",     "notCompiled",      "missingMaterial",   "notDrawn",
		"noAmbientStages", "needsCurrentRender", "decalSort",      "postProcessSort",   "dynamicImage",
		"cinematicImage", "currentRenderImage", "customProgram",   "unsupportedTexgen", "unsupportedAlphaTest",
		"missingImage",  "defaultedImage",    "unloadedImage",    "textureBindingOverflow", "passPoolOverflow",
		"invalidRegister", "unsupportedState", "invalidPass"};
	return failure >= 0 && failure < MRGF_COUNT ? names[failure] : "unknown";
}

const char *MaterialResourceWorldPassFailure_Name(int failure) {
	return MaterialResourceGuiPassFailure_Name(failure);
}

// Writes only the GUI fields of the record, so the GUI and world compiles of one record do not
// disturb each other's results.
bool R_MaterialResourceTable_CompileOrderedGuiPasses(materialResourceTableRecord_s &r) {
	return CompileInto(r, guiPassVariant, GuiPool(), r.guiReferenced, r.guiPassStart, r.guiPassCount, r.guiEligible,
	                   r.guiFailure, r.guiFailingStage);
}

bool R_MaterialResourceTable_CompileOrderedWorldPasses(materialResourceTableRecord_s &r) {
	return CompileInto(r, worldPassVariant, WorldPool(), r.worldReferenced, r.worldPassStart, r.worldPassCount,
	                   r.worldEligible, r.worldFailure, r.worldFailingStage);
}

bool R_MaterialResourceTable_GuiPassEligible(const materialResourceTableRecord_s &record) {
	return SpanUsable(record, true);
}

bool R_MaterialResourceTable_WorldPassEligible(const materialResourceTableRecord_s &record) {
	return SpanUsable(record, false);
}

const rendererMaterialPass_s *R_MaterialResourceTable_GuiPasses(const materialResourceTableRecord_s &record, int &count) {
	return Span(record, true, count);
}

const rendererMaterialPass_s *R_MaterialResourceTable_WorldPasses(const materialResourceTableRecord_s &record,
                                                                  int &count) {
	return Span(record, false, count);
}

bool R_MaterialResourceTable_CopyGuiPassList(const materialResourceTableRecord_s &record,
                                             rendererMaterialPassList_s &list) {
	return CopySpan(record, true, list);
}

bool R_MaterialResourceTable_CopyWorldPassList(const materialResourceTableRecord_s &record,
                                               rendererMaterialPassList_s &list) {
	return CopySpan(record, false, list);
}

bool R_MaterialResourceTable_MapSourceBlendFactor(int drawStateBits, rendererBlendFactor_t &factor) {
	// Codes 2 and 12 to 15 have no source factor and are marked -1.
	static const int map[16] = {RENDERER_BLEND_ONE,
	                            RENDERER_BLEND_ZERO,
	                            -1,
	                            RENDERER_BLEND_DST_COLOUR,
	                            RENDERER_BLEND_ONE_MINUS_DST_COLOUR,
	                            RENDERER_BLEND_SRC_ALPHA,
	                            RENDERER_BLEND_ONE_MINUS_SRC_ALPHA,
	                            RENDERER_BLEND_DST_ALPHA,
	                            RENDERER_BLEND_ONE_MINUS_DST_ALPHA,
	                            RENDERER_BLEND_SRC_ALPHA_SATURATE,
	                            RENDERER_BLEND_SRC_COLOUR,
	                            RENDERER_BLEND_ONE_MINUS_SRC_COLOUR,
	                            -1,
	                            -1,
	                            -1,
	                            -1};
	// Masking keeps the index between 0 and 15 whatever the other state bits are, so the full
	// state can be passed in.
	const int mapped = map[drawStateBits & 0xF];
	if (mapped < 0) {
		return false;
	}
	factor = static_cast<rendererBlendFactor_t>(mapped);
	return true;
}

bool R_MaterialResourceTable_MapDestinationBlendFactor(int drawStateBits, rendererBlendFactor_t &factor) {
	// Codes 1 and 9 to 15 have no destination factor. State 0x20 therefore reads as source code 0
	// and destination code 2, ONE and ONE, which is additive blending.
	static const int map[16] = {RENDERER_BLEND_ZERO,
	                            -1,
	                            RENDERER_BLEND_ONE,
	                            RENDERER_BLEND_SRC_COLOUR,
	                            RENDERER_BLEND_ONE_MINUS_SRC_COLOUR,
	                            RENDERER_BLEND_SRC_ALPHA,
	                            RENDERER_BLEND_ONE_MINUS_SRC_ALPHA,
	                            RENDERER_BLEND_DST_ALPHA,
	                            RENDERER_BLEND_ONE_MINUS_DST_ALPHA,
	                            -1,
	                            -1,
	                            -1,
	                            -1,
	                            -1,
	                            -1,
	                            -1};
	const int mapped = map[(drawStateBits >> 4) & 0xF];
	if (mapped < 0) {
		return false;
	}
	factor = static_cast<rendererBlendFactor_t>(mapped);
	return true;
}

int R_MaterialResourceTable_GuiPoolCount() {
	return static_cast<int>(rg_materialResourceTable.guiPassCount);
}

int R_MaterialResourceTable_WorldPoolCount() {
	return static_cast<int>(rg_materialResourceTable.worldPassCount);
}
