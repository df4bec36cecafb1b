// The material resource table's self-test. It builds synthetic records in the live table, so it
// keeps a copy of the table and puts it back on every way out: the frame that was prepared before
// the test stays readable, and nothing keeps pointing at the test's own declarations.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialSelfTests.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/materials/SelfTestMaterial.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Checks the material resource table by feeding it hand-made records and small parsed materials,
// then comparing classifications, pass lists and statistics with expected values. The run goes
// from a shadow check on a local record, through PBR, GUI and world passes, synthetic classes and
// overlays, to a whole packet frame, and ends at the first failure. Most stages share the one live
// table and reset it before adding records, so record pointers are good only until the next reset.
// A caller may set this hook to alter a record just before a stage judges it; while it is null the
// stages run unaltered.
void (*rg_materialResourceTableSelfTestPatch)(int stage, materialResourceTableRecord_s &record) = nullptr;

namespace {

// Lets a test break a stage's classification before the stage checks it.
void Patch(int stage, materialResourceTableRecord_s &record) {
	if (rg_materialResourceTableSelfTestPatch != nullptr) {
		rg_materialResourceTableSelfTestPatch(stage, record);
	}
}

// The pbr block supplies one ormMap and no separate metallic, roughness or ao maps, so the record
// must come out packed and not separate. The classic bump, diffuse and specular maps beside it
// provide the stage images that PBRStage copies into its source records.
const char pbrSelfTestDeclaration[] = "material _pbr_resource_table_selftest {\n bumpmap _flat\n diffusemap _white\n "
                                      "specularmap _black\n pbr {\n  workflow metallicRoughness\n  albedoMap _white\n  "
                                      "normalMap _flat\n  normalFormat tangentRG\n  ormMap _white\n  metallic 0.2\n  "
                                      "roughness 0.7\n  ao 1.0\n }\n}\n";

// Each keyword feeds a check in GuiPassStage: twoSided the cull value, polygonOffset the offset
// flag, the parm expressions the register references, and the masks the colour and depth writes.
// The two stages differ in blend, mask and vertex colour, so passes in the wrong order would be
// noticed.
const char guiSelfTestDeclaration[] =
	"material _gui_resource_table_selftest {\n twoSided\n polygonOffset 2\n {\n  if parm0\n  blend gl_src_alpha, "
	"gl_one_minus_src_alpha\n  map _white\n  color parm0, parm1, parm2, parm3\n  translate parm4, parm5\n  scale "
	"parm6, parm7\n  vertexColor\n  maskRed\n  maskAlpha\n  maskDepth\n }\n {\n  blend gl_dst_alpha, gl_one\n  map "
	"_black\n  inverseVertexColor\n  maskGreen\n }\n}\n";

// Returns false so that a stage can report and leave in one statement. Text beyond the 1024-byte
// buffer is cut off, not overrun.
bool Fail(const char *format, ...) {
	char text[1024];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	common->Printf("RendererMaterialResourceTable self-test failed: %s\n", text);
	return false;
}

// Starts from zeroed memory, so every image pointer is null until the caller fills it in; the
// missing-texture case relies on that. A null material is given opaque coverage.
scenePacketMaterialRecord_s SourceRecord(const kaMaterial *material, rendererMaterialClass_t cls) {
	scenePacketMaterialRecord_s r;
	std::memset(&r, 0, sizeof(r));
	r.material = material;
	r.materialClass = cls;
	r.coverage = material != nullptr ? material->Coverage() : COVERAGE_OPAQUE;
	// Zero would be a valid index, so the cleared value is replaced by -1 to mean no declaration.
	r.declIndex = -1;
	return r;
}

// Returns the image of the first stage with the given lighting, or null when the material has no
// such stage.
const kaImage *StageImage(const kaMaterial &material, stageLightingKind_t lighting) {
	for (int s = 0; s < material.GetNumStages(); s++) {
		if (material.GetStage(s)->lighting == lighting) {
			return material.GetStage(s)->texture.image;
		}
	}
	return nullptr;
}

// The test's own measure of a map that a PBR record can use. PBRStage derives the expected
// readiness from it, so the same test holds both with and without textures on the device.
bool Usable(const kaImage *image) {
	return image != nullptr && image->IsLoaded() && !image->defaulted && !R_IsMutableRenderImage(image);
}

// Works on a local record and never touches the table's records, so it can run before the table is
// initialized.
bool ShadowStage() {
	materialResourceTableRecord_s r;
	std::memset(&r, 0, sizeof(r));
	r.materialClass = RMC_OPAQUE;
	r.castsShadows = true;
	// An index of 0 would name the first binding, so the cleared field has to be set to -1 to say
	// there is none.
	r.alphaTestBinding = -1;
	// A stage colour fallback changes the colour of a surface, not which parts of it cast a
	// shadow, so this opaque record must still come out shadow ready.
	r.fallbackFlags = MRFF_STAGE_COLOR;
	r.fallbackReason = MRFR_STAGE_COLOR;
	R_MaterialResourceTable_FinalizeShadowContract(r);
	Patch(1, r);
	if (!r.shadowReady) {
		return Fail("RGB modulation changed opaque shadow coverage");
	}
	std::memset(&r, 0, sizeof(r));
	r.materialClass = RMC_PERFORATED;
	r.castsShadows = true;
	// The record claims an alpha-tested stage but has no binding to read alpha from. Its holes
	// could not be cut out of the shadow, so it must not be ready.
	r.hasAlphaTestStage = true;
	r.alphaTestBinding = -1;
	R_MaterialResourceTable_FinalizeShadowContract(r);
	if (r.shadowReady) {
		return Fail("missing alpha-test shadow input admitted");
	}
	return true;
}

// The source-alpha contract of a PBR record with one blended emissive stage over its albedo.
materialResourceTableRecord_s SourceAlphaVariant(const materialResourceTableRecord_s &base, int variant,
                                                 int constantOne) {
	// Variant 0 is meant to satisfy the contract, and each of 1 to 6 spoils one thing: depth
	// write, partial colour mask, record alpha, a black image, texgen, or a second blended stage.
	// The base record is copied, so the variants do not affect each other.
	materialResourceTableRecord_s r = base;
	r.blendMode = MRBM_BLEND;
	r.blendStages = variant == 6 ? 2 : 1;
	r.additiveStages = r.filterStages = 0;
	r.alpha = variant == 3;
	const int albedo = r.firstBinding[MRTS_PBR_ALBEDO];
	// Without an albedo there is nothing to copy the new binding from, and with a full array the
	// slot at bindingCount would lie past its end.
	if (albedo < 0 || r.bindingCount >= MATERIAL_RESOURCE_TABLE_MAX_TEXTURES) {
		return r;
	}
	for (int b = 0; b < r.bindingCount; b++) {
		r.bindings[b].drawStateBits = 0; // only the stage below blends
	}
	materialResourceTextureBinding_s &e = r.bindings[r.bindingCount];
	// Copying the albedo binding brings along its image and other resource fields; the lines below
	// then override those that matter to the contract. The slot becomes part of the record only
	// when bindingCount is raised at the end.
	e = r.bindings[albedo];
	e.semantic = MRTS_EMISSIVE;
	e.stage = 0;
	// Its low byte is 0x65, the value by which the table's dump picks out a blended binding.
	e.drawStateBits = 0x165;
	e.blend = true;
	e.depthWrite = variant == 1;
	e.partialColorMask = variant == 2;
	e.hasCondition = false;
	e.alphaTest = false;
	e.hasMatrix = false;
	e.polygonOffset = 0.0f;
	e.texgen = variant == 5 ? 1 : 0;
	// All four colour registers point at a constant 1. If the material has no such register,
	// constantOne is -1 and even variant 0 is expected to fail.
	for (int32_t &c : e.colorRegisters) {
		c = constantOne;
	}
	if (variant == 4 && globalImages != nullptr) {
		e.image = globalImages->blackImage;
	}
	r.bindingCount++;
	return r;
}

bool PBRStage() {
	// Counts as a pass: with no global images there is nothing to build the records from.
	if (globalImages == nullptr) {
		common->Printf("RendererMaterialResourceTable PBR self-test skipped: images unavailable\n");
		return true;
	}
	kaSelfTestMaterial decl;
	if (decl.material == nullptr) {
		return Fail("PBR declaration allocation");
	}
	if (!decl.Parse(pbrSelfTestDeclaration)) {
		return Fail("PBR declaration parse");
	}
	const kaMaterial &m = *decl.material;
	const pbrMaterial_t &pbr = m.Pbr();
	// Stands in as the albedo of the second record, which must then be reported as
	// MRPF_MISSING_IMAGE although its other maps match the first. It lives on the stack, so the
	// table has to be reset before this function returns.
	kaImage mutableImage("_pbr_resource_table_mutable_selftest");
	mutableImage.isScratch = true;
	mutableImage.texnum = 1;

	// Two sources from one material, alike except for the albedo image. Any difference between
	// their records therefore comes from that image.
	scenePacketMaterialRecord_s sources[2];
	for (int i = 0; i < 2; i++) {
		scenePacketMaterialRecord_s &s = sources[i];
		s = SourceRecord(&m, RMC_OPAQUE);
		s.bumpImage = StageImage(m, STAGE_BUMP);
		s.diffuseImage = StageImage(m, STAGE_DIFFUSE);
		s.specularImage = StageImage(m, STAGE_SPECULAR);
		s.pbr = 1;
		s.pbrWorkflow = pbr.workflow;
		s.pbrNormalMapFormat = pbr.normalFormat;
		s.pbrImages[0] = i == 1 ? &mutableImage : pbr.albedo.image;
		s.pbrImages[1] = pbr.normal.image;
		s.pbrImages[2] = pbr.orm.image;
		s.metallicRegister = pbr.metallic;
		s.roughnessRegister = pbr.roughness;
		s.ambientOcclusionRegister = pbr.ao;
		s.normalScaleRegister = pbr.normalScale;
		for (int c = 0; c < 3; c++) {
			s.emissiveRegisters[c] = pbr.emissiveColor[c];
		}
	}
	R_MaterialResourceTable_ResetFrameStats();
	bool added[10] = {};
	for (int i = 0; i < 2; i++) {
		added[i] = R_MaterialResourceTable_AddRecordFromSource(sources[i], i, true, false, false);
	}
	// The hook takes a reference to a record, so it is called only when the table really holds
	// one.
	if (rg_materialResourceTable.recordCount > 0) {
		Patch(2, rg_materialResourceTable.records[0]);
	}
	const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(0);
	const materialResourceTableRecord_s *mutableRecord = R_MaterialResourceTable_RecordForIndex(1);
	int constantOne = -1;
	// Finds the first register that is both constant and equal to 1, and stops there. Registers
	// without a constant value are passed over.
	for (int reg = 0; reg < m.GetNumRegisters() && constantOne < 0; reg++) {
		float value = 0.0f;
		if (m.GetConstantRegisterValue(reg, value) && value == 1.0f) {
			constantOne = reg;
		}
	}
	bool sourceAlpha[7] = {};
	// With no record the loop never starts and the results stay false; the null test in the
	// verdict then fails the stage.
	for (int v = 0; record != nullptr && v < 7; v++) {
		sourceAlpha[v] = R_MaterialResourceTable_HasPBRSourceAlphaBlendContract(SourceAlphaVariant(*record, v, constantOne));
	}
	// Ready exactly when the three maps reached the device (the server's images hold no texture) and
	// the classic stages need no fallback (an uninitialised table has no texture units for them).
	const bool maps = Usable(pbr.albedo.image) && Usable(pbr.normal.image) && Usable(pbr.orm.image);
	// A classic fallback on the first record lowers the expected readiness here, and the verdict
	// below accepts it only while the table is uninitialized.
	const bool classic = record != nullptr && record->fallbackReason == MRFR_NONE;
	const bool ready = maps && classic;
	const bool modern = ready && r_rendererModernQuality.GetInteger() != 0 && r_pbrMaterials.GetInteger() != 0;
	// The order of the tests is the order in which reasons must win. Without loaded maps the
	// answer is MRPF_MISSING_IMAGE whatever the settings; with maps, no classic fallback and a
	// quality of 0, the record is resource ready but not modern ready, and the reason is
	// MRPF_DISABLED.
	const materialResourcePBRFallbackReason_t reason = !maps       ? MRPF_MISSING_IMAGE
	                                                   : !classic  ? MRPF_CLASSIC_FEATURE
	                                                   : !modern   ? MRPF_DISABLED
	                                                               : MRPF_NONE;
	const materialResourceTableStats_s &s = *R_MaterialResourceTable_Stats();
	// Variant 0 must match whether a constant 1 was found, and the six spoiled variants must all
	// be refused. Both records count as PBR, including the one with the unusable albedo.
	const bool ok = added[0] && added[1] && record != nullptr && mutableRecord != nullptr && record->pbr &&
	                (classic || !rg_materialResourceTable.stats.initialized) && record->pbrResourceReady == ready &&
	                record->pbrModernReady == modern && record->pbrFallbackReason == reason && record->packed &&
	                !record->separate &&
	                !mutableRecord->pbrResourceReady && mutableRecord->pbrFallbackReason == MRPF_MISSING_IMAGE &&
	                sourceAlpha[0] == (constantOne >= 0) && !sourceAlpha[1] && !sourceAlpha[2] && !sourceAlpha[3] &&
	                !sourceAlpha[4] && !sourceAlpha[5] && !sourceAlpha[6] && s.pbrRecords == 2 &&
	                s.pbrMissingFallback == 0 && s.pbrMissingAlbedo == 0 && s.pbrMissingNormal == 0 &&
	                s.pbrMissingORM == 0;
	if (!ok) {
		common->Printf(
			"RendererMaterialResourceTable self-test failed: PBR contract added=%d/%d/%d/%d/%d/%d/%d/%d/%d/%d "
			"sourceAlpha=%d/%d/%d/%d/%d/%d/%d record=%d resource=%d modern=%d fallback=%s records=%d packed=%d "
			"separate=%d missingFallback=%d mapsMissing=%d/%d/%d\n",
			static_cast<int>(added[0]), static_cast<int>(added[1]), static_cast<int>(added[2]), static_cast<int>(added[3]), static_cast<int>(added[4]), static_cast<int>(added[5]), static_cast<int>(added[6]), static_cast<int>(added[7]),
			static_cast<int>(added[8]), static_cast<int>(added[9]), static_cast<int>(sourceAlpha[0]), static_cast<int>(sourceAlpha[1]), static_cast<int>(sourceAlpha[2]), static_cast<int>(sourceAlpha[3]),
			static_cast<int>(sourceAlpha[4]), static_cast<int>(sourceAlpha[5]), static_cast<int>(sourceAlpha[6]), static_cast<int>(record != nullptr),
			static_cast<int>(record != nullptr && record->pbrResourceReady), static_cast<int>(record != nullptr && record->pbrModernReady),
			MaterialResourcePBRFallbackReason_Name(record != nullptr ? record->pbrFallbackReason : MRPF_NONE),
			s.pbrRecords, s.pbrPacked, s.pbrSeparate, s.pbrMissingFallback, s.pbrMissingAlbedo, s.pbrMissingNormal,
			s.pbrMissingORM);
		// The reset comes after the message because the message still reads the record and the
		// live counters.
		R_MaterialResourceTable_ResetFrameStats();
		return false;
	}
	R_MaterialResourceTable_ResetFrameStats(); // no record outlives the declaration
	common->Printf("RendererMaterialResourceTable PBR contract self-test passed\n");
	return true;
}

bool GuiPassStage() {
	if (globalImages == nullptr) {
		common->Printf("RendererMaterialResourceTable GUI pass self-test skipped: images unavailable\n");
		return true;
	}
	kaSelfTestMaterial decl;
	if (decl.material == nullptr) {
		return Fail("GUI declaration allocation");
	}
	if (!decl.Parse(guiSelfTestDeclaration)) {
		return Fail("GUI declaration parse");
	}
	kaMaterial &m = *decl.material;
	const scenePacketMaterialRecord_s source = SourceRecord(&m, RMC_GUI);
	materialResourceTable_s &t = rg_materialResourceTable;
	// Its polygon offset sorts the declaration as a decal, which compiles no passes; the passes are
	// checked at an ordinary sort and the decal sort on its own below.
	const float sort = m.GetSort();
	// Must happen before the first record is added, since the sort the material has at that moment
	// decides whether passes are compiled.
	m.SetSort(0.0f);

	R_MaterialResourceTable_ResetFrameStats();
	// The last two arguments mark the record as referenced by GUI and by world drawing. With both
	// false it must take no passes, which has to be checked before the next add fills the pools.
	bool added = R_MaterialResourceTable_AddRecordFromSource(source, 0, true, false, false);
	const bool unreferenced = t.guiPassCount == 0 && t.worldPassCount == 0;
	// The call stands to the left of && so that the second record is added even if the first
	// failed; record 1 is the one examined below.
	added = R_MaterialResourceTable_AddRecordFromSource(source, 1, true, true, true) && added;
	if (t.recordCount > 1) {
		Patch(4, t.records[1]);
	}
	const materialResourceTableRecord_s *r = R_MaterialResourceTable_RecordForIndex(1);
	const bool eligible = r != nullptr && R_MaterialResourceTable_GuiPassEligible(*r) &&
	                      R_MaterialResourceTable_WorldPassEligible(*r);
	int guiCount = 0;
	int worldCount = 0;
	const rendererMaterialPass_s *gui = r != nullptr ? R_MaterialResourceTable_GuiPasses(*r, guiCount) : nullptr;
	const rendererMaterialPass_s *world = r != nullptr ? R_MaterialResourceTable_WorldPasses(*r, worldCount) : nullptr;
	bool groups[10] = {};
	int resolved[2] = {};
	int copied[2] = {};
	bool alphaDomain = false;
	// The checks index passes 0 and 1 of both lists, so they run only when each list holds exactly
	// two. Otherwise all groups stay false and the stage fails.
	if (gui != nullptr && world != nullptr && guiCount == 2 && worldCount == 2) {
		// The same stages are compiled twice with different depth rules: GUI passes skip the depth
		// test and world passes use it.
		groups[0] = !gui[0].depthTest && world[0].depthTest;
		groups[1] = gui[0].srcBlend == RENDERER_BLEND_SRC_ALPHA && gui[0].dstBlend == RENDERER_BLEND_ONE_MINUS_SRC_ALPHA;
		groups[2] = gui[1].srcBlend == RENDERER_BLEND_DST_ALPHA && gui[1].dstBlend == RENDERER_BLEND_ONE;
		// The mask holds the channels still written, out of 15. Masking red and alpha leaves green
		// 2 plus blue 4, which is 6; masking only green leaves 15 - 2 = 13.
		groups[3] = gui[0].colourMask == 6 && gui[1].colourMask == 13;
		// maskDepth on the first stage; the second writes depth as its blend leaves it.
		groups[4] = !gui[0].depthWrite && gui[1].depthWrite == ((m.GetStage(1)->drawStateBits & GLS_NO_DEPTH_WRITE) == 0);
		groups[5] = gui[0].cull == 0 && world[1].cull == 0;
		groups[6] = gui[0].vertexColour == 1 && gui[1].vertexColour == 2;
		groups[7] = gui[0].polygonOffset && gui[1].polygonOffset;
		// The condition and the translate and scale values come from parms, so they must remain
		// register references and not be folded into constants.
		groups[8] = gui[0].condition.kind == RENDERER_REF_REGISTER && gui[0].textureMatrix[0].kind == RENDERER_REF_REGISTER;
		groups[9] = gui[0].category == 4 && gui[0].order == 5 && world[0].category == 0 && world[0].order == 0;
		// Each list adds one for every pass whose binding leads to a texture resource, so the
		// expected total is 2 for each.
		for (int p = 0; p < 2; p++) {
			resolved[0] += R_MaterialResourceTable_ResolveTextureResource(gui[p].binding) != nullptr ? 1 : 0;
			resolved[1] += R_MaterialResourceTable_ResolveTextureResource(world[p].binding) != nullptr ? 1 : 0;
		}
		// The declaration gives no separate alpha blend, so the alpha factors must repeat the
		// colour factors.
		alphaDomain = gui[0].srcAlphaBlend == gui[0].srcBlend && gui[0].dstAlphaBlend == gui[0].dstBlend;
	}
	static rendererMaterialPassList_s list;
	// Both copies go into the same static list, so the GUI count is taken at once, before the
	// world copy overwrites it.
	copied[0] = r != nullptr && R_MaterialResourceTable_CopyGuiPassList(*r, list) ? static_cast<int>(list.count) : 0;
	copied[1] = r != nullptr && R_MaterialResourceTable_CopyWorldPassList(*r, list) ? static_cast<int>(list.count) : 0;
	// These values are saved now because the reset and adds below reuse the slot that r points to,
	// while the verdict comes at the very end.
	const int bindings = r != nullptr ? r->bindingCount : 0;
	const materialResourceGuiPassFailure_t failure = r != nullptr ? r->guiFailure : MRGF_NONE;
	const int guiPasses = guiCount;
	const int worldPasses = worldCount;

	// A stage offset beside the material's, then the post-process and decal sorts.
	R_MaterialResourceTable_ResetFrameStats();
	// The material already has a polygon offset of 2, and a stage with its own on top must be
	// refused as unsupported. The field goes back to 0 straight after the add, so the sort cases
	// that follow can fail only for their sort.
	m.stages[1].privatePolygonOffset = 1.0f;
	R_MaterialResourceTable_AddRecordFromSource(source, 0, true, true, true);
	m.stages[1].privatePolygonOffset = 0.0f;
	const materialResourceTableRecord_s *offset = R_MaterialResourceTable_RecordForIndex(0);
	const bool combinedOffsetRejected = offset != nullptr && offset->guiFailure == MRGF_UNSUPPORTED_STATE;
	// The sort is read when a record is added, so each case sets it first: 100 must be refused as
	// post-process and 2 as a decal.
	m.SetSort(100.0f);
	R_MaterialResourceTable_AddRecordFromSource(source, 1, true, true, true);
	const materialResourceTableRecord_s *post = R_MaterialResourceTable_RecordForIndex(1);
	const bool postProcessRejected = post != nullptr && post->guiFailure == MRGF_POST_PROCESS_SORT;
	m.SetSort(2.0f);
	R_MaterialResourceTable_AddRecordFromSource(source, 2, true, true, true);
	const materialResourceTableRecord_s *decal = R_MaterialResourceTable_RecordForIndex(2);
	const bool decalRejected = decal != nullptr && decal->guiFailure == MRGF_DECAL_SORT;
	// Back at an ordinary sort, this adds a valid record whose only purpose is to become stale at
	// the next reset.
	m.SetSort(0.0f);
	R_MaterialResourceTable_AddRecordFromSource(source, 3, true, true, true);
	const materialResourceTableRecord_s *fresh = R_MaterialResourceTable_RecordForIndex(3);
	// A copy by value, whose fields the reset cannot change. It must be refused afterwards as
	// well, so eligibility may not rest on the record's own flags alone.
	const materialResourceTableRecord_s kept = fresh != nullptr ? *fresh : materialResourceTableRecord_s{};
	R_MaterialResourceTable_ResetFrameStats();
	const bool stale = fresh != nullptr && !R_MaterialResourceTable_GuiPassEligible(*fresh) &&
	                   !R_MaterialResourceTable_WorldPassEligible(kept);

	// Each pool one pass short of room for the record's two.
	t.guiPassCount = MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES - 1;
	t.worldPassCount = MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES - 1;
	R_MaterialResourceTable_AddRecordFromSource(source, 0, true, true, true);
	const materialResourceTableRecord_s *full = R_MaterialResourceTable_RecordForIndex(0);
	// One slot is free and the record needs two. The count must stay at the maximum less one,
	// which shows that a refused record leaves no half-written span in the pool.
	const bool guiOverflow = full != nullptr && full->guiFailure == MRGF_PASS_POOL_OVERFLOW &&
	                         t.stats.guiPoolOverflow == 1 && t.guiPassCount == MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES - 1;
	const bool worldOverflow = full != nullptr && full->worldFailure == MRGF_PASS_POOL_OVERFLOW &&
	                           t.stats.worldPoolOverflow == 1;
	// Read before the reset below, so that a failure message shows the pools as the overflow left
	// them.
	const int pool[2] = {static_cast<int>(t.guiPassCount), static_cast<int>(t.worldPassCount)};
	const materialResourceGuiPassFailure_t guiOverflowFailure = full != nullptr ? full->guiFailure : MRGF_NONE;
	const materialResourceGuiPassFailure_t worldOverflowFailure = full != nullptr ? full->worldFailure : MRGF_NONE;
	R_MaterialResourceTable_ResetFrameStats();
	m.SetSort(sort);

	bool allGroups = true;
	for (const bool g : groups) {
		allGroups = allGroups && g;
	}
	// The verdict is put off until every case has run, so one message can show all results
	// together. At least two bindings are expected, one for each stage's map.
	const bool ok = unreferenced && added && eligible && failure == MRGF_NONE && guiPasses == 2 && worldPasses == 2 &&
	                bindings >= 2 && copied[0] == 2 && copied[1] == 2 && resolved[0] == 2 && resolved[1] == 2 &&
	                allGroups && alphaDomain && combinedOffsetRejected && postProcessRejected && decalRejected && stale &&
	                guiOverflow && worldOverflow;
	if (!ok) {
		return Fail("ordered pass contract unreferenced=%d added=%d record=%d eligible=%d failure=%s guiPasses=%d "
		            "worldPasses=%d bindings=%d copied=%d/%d resolved=%d/%d groups=%d/%d/%d/%d/%d/%d/%d/%d/%d/%d "
		            "alphaDomain=%d combinedOffsetRejected=%d postProcessRejected=%d decalRejected=%d stale=%d "
		            "guiOverflow=%d/%s worldOverflow=%d/%s pool=%d/%d",
		            static_cast<int>(unreferenced), static_cast<int>(added), static_cast<int>(r != nullptr), static_cast<int>(eligible), MaterialResourceGuiPassFailure_Name(failure),
		            guiPasses, worldPasses, bindings, copied[0], copied[1], resolved[0], resolved[1], static_cast<int>(groups[0]),
		            static_cast<int>(groups[1]), static_cast<int>(groups[2]), static_cast<int>(groups[3]), static_cast<int>(groups[4]), static_cast<int>(groups[5]), static_cast<int>(groups[6]), static_cast<int>(groups[7]),
		            static_cast<int>(groups[8]), static_cast<int>(groups[9]), static_cast<int>(alphaDomain), static_cast<int>(combinedOffsetRejected), static_cast<int>(postProcessRejected),
		            static_cast<int>(decalRejected), static_cast<int>(stale), static_cast<int>(guiOverflow), MaterialResourceGuiPassFailure_Name(guiOverflowFailure),
		            static_cast<int>(worldOverflow), MaterialResourceWorldPassFailure_Name(worldOverflowFailure), pool[0], pool[1]);
	}
	common->Printf("RendererMaterialResourceTable ordered GUI/world pass contract self-test passed\n");
	return true;
}

// Adds one record for each of five classes plus one without images, then checks the counters and
// single records. It leaves its records in the table, and the caller reads the statistics from
// them.
bool SyntheticClassStage() {
	const kaMaterial *material = tr.defaultMaterial;
	if (material == nullptr || globalImages == nullptr) {
		return Fail("synthetic class add failed");
	}
	// A record's index equals its place in this list, and the checks below depend on that: record
	// 1 is perforated and record 4 is post-process. A new class would shift the expected counts as
	// well.
	const rendererMaterialClass_t classes[] = {RMC_OPAQUE, RMC_PERFORATED, RMC_TRANSLUCENT, RMC_GUI, RMC_POST_PROCESS};
	R_MaterialResourceTable_ResetFrameStats();
	for (int i = 0; i < 5; i++) {
		scenePacketMaterialRecord_s s = SourceRecord(material, classes[i]);
		// Replaces the default material's own coverage, so that the perforated record gets
		// coverage that fits its class.
		s.coverage = classes[i] == RMC_PERFORATED ? COVERAGE_PERFORATED : COVERAGE_OPAQUE;
		s.diffuseImage = globalImages->defaultImage;
		s.bumpImage = globalImages->flatNormalMap;
		s.specularImage = globalImages->whiteImage;
		if (!R_MaterialResourceTable_AddRecordFromSource(s, i, false, false, false)) {
			return Fail("synthetic class add failed");
		}
	}
	// This sixth record keeps the null images from SourceRecord and must fall back with
	// MRFR_MISSING_IMAGE.
	if (!R_MaterialResourceTable_AddRecordFromSource(SourceRecord(material, RMC_OPAQUE), 5, false, false, false)) {
		return Fail("missing-texture record add failed");
	}
	// Runs after the last add, so the table it builds covers the bindings of all six records.
	R_MaterialResourceTable_BuildTextureArrayTable();
	// Hands over the perforated record, whose blend mode and alpha are checked below.
	Patch(5, rg_materialResourceTable.records[1]);
	const materialResourceTableStats_s &s = *R_MaterialResourceTable_Stats();
	// Six records are five classes plus the one without images. That one is opaque too, hence two
	// opaque records and one of each other class.
	if (s.records != 6 || s.classicRecords != 6 || s.opaqueRecords != 2 || s.perforatedRecords != 1 ||
	    s.translucentRecords != 1 || s.guiRecords != 1 || s.postProcessRecords != 1 || s.alphaRecords < 1 ||
	    s.pbrMissingFallback != 0) {
		return Fail("synthetic counts records=%d classic=%d opaque=%d perforated=%d translucent=%d gui=%d post=%d "
		            "alpha=%d missingFallback=%d",
		            s.records, s.classicRecords, s.opaqueRecords, s.perforatedRecords, s.translucentRecords,
		            s.guiRecords, s.postProcessRecords, s.alphaRecords, s.pbrMissingFallback);
	}
	const materialResourceTableRecord_s &perforated = *R_MaterialResourceTable_RecordForIndex(1);
	if (perforated.blendMode != MRBM_ALPHA_TEST || !perforated.alpha) {
		return Fail("perforated classification mismatch");
	}
	// Besides its blend mode, the post-process record must have a binding in the MRTS_POST slot; a
	// negative index would mean it has none.
	const materialResourceTableRecord_s &post = *R_MaterialResourceTable_RecordForIndex(4);
	if (post.blendMode != MRBM_POST_PROCESS || post.firstBinding[MRTS_POST] < 0) {
		return Fail("post classification mismatch");
	}
	if (R_MaterialResourceTable_RecordForIndex(5)->fallbackReason != MRFR_MISSING_IMAGE) {
		return Fail("missing-texture fallback mismatch");
	}
	// With arrays every placed binding is one descriptor; without them nothing is placed.
	const bool arrays = s.textureArraysEnabled;
	// With arrays on, the table is active exactly when it holds an array, so a count of 0 with an
	// inactive table is correct, and descriptors must equal placed textures.
	const bool ready = arrays ? s.arrayTableActive == (s.arrayTableCount > 0) && s.descriptors == s.arrayTextures
	                          : !s.arrayTableActive && s.arrayTextures == 0 && s.descriptors == 0;
	if (!ready) {
		return Fail("texture-array table mismatch ready=%d textures=%d desc=%d overflow=%d", static_cast<int>(s.arrayTableActive),
		            s.arrayTextures, s.descriptors, s.arrayOverflow);
	}
	return true;
}

// Runs the overlay check on a local record in three forms. Only a blended emissive stage over a
// diffuse one may cause a fallback.
bool OverlayStage() {
	materialResourceTableRecord_s r;
	// Rebuilds the record from nothing, so flags set by one case cannot leak into the next.
	// Binding slots start at -1 because 0 is a valid index.
	auto reset = [&r](int emissiveBlend, bool withDiffuse) {
		std::memset(&r, 0, sizeof(r));
		for (int32_t &b : r.firstBinding) {
			b = -1;
		}
		r.materialClass = RMC_OPAQUE;
		r.alphaTestBinding = -1;
		int b = 0;
		if (withDiffuse) {
			r.bindings[b].semantic = MRTS_DIFFUSE;
			r.bindings[b].stage = 0;
			// The slot takes the current index before b moves on. With a diffuse binding the
			// emissive one lands at 1 and the count is 2; without it the emissive one is at 0 and
			// the count is 1.
			r.firstBinding[MRTS_DIFFUSE] = b++;
		}
		r.bindings[b].semantic = MRTS_EMISSIVE;
		r.bindings[b].stage = 1;
		r.bindings[b].drawStateBits = static_cast<uint32_t>(emissiveBlend);
		r.bindings[b].depthWrite = true;
		r.firstBinding[MRTS_EMISSIVE] = b++;
		r.bindingCount = b;
	};
	// The validation also counts in the live statistics, so the test remembers the earlier figure
	// and expects a rise of exactly one.
	const int unsupported = rg_materialResourceTable.stats.unsupported;
	reset(0x20, true);
	R_MaterialResourceTable_ValidateAmbientOverlayContract(r);
	Patch(6, r);
	if ((r.fallbackFlags & MRFF_STAGE_COLOR) == 0 || r.fallbackReason != MRFR_STAGE_COLOR ||
	    rg_materialResourceTable.stats.unsupported != unsupported + 1) {
		return Fail("additive overlay fallback mismatch");
	}
	// The same blend with nothing beneath it has no diffuse stage to combine with, so no flag may
	// be set.
	reset(0x20, false);
	R_MaterialResourceTable_ValidateAmbientOverlayContract(r);
	if (r.fallbackFlags != 0) {
		return Fail("ambient-only overlay should not fallback");
	}
	// A diffuse stage is present again but the blend bits are clear, so this case shows that the
	// blend is what causes the fallback.
	reset(0x00, true);
	R_MaterialResourceTable_ValidateAmbientOverlayContract(r);
	if (r.fallbackFlags != 0) {
		return Fail("unblended emissive fallback mismatch");
	}
	return true;
}

// Takes the route of a real frame: a surface adds its material to a packet frame, and PrepareFrame
// builds the table from that, replacing the records of earlier stages.
bool PacketStage() {
	auto frame = std::make_unique<kaScenePacketFrame>();
	frame->Clear();
	drawSurf_s surface;
	surface.surfMaterial = tr.defaultMaterial;
	const int index = frame->FindOrAddMaterialRecord(&surface);
	R_MaterialResourceTable_PrepareFrame(*frame);
	if (rg_materialResourceTable.recordCount > 0) {
		Patch(7, rg_materialResourceTable.records[0]);
	}
	const materialResourceTableStats_s &s = *R_MaterialResourceTable_Stats();
	// A negative index means the frame took no record, in which case an empty table is the right
	// result.
	const int expected = index >= 0 ? 1 : 0;
	// The surface was used only to register its material and was not added as a draw, so the draw
	// references must be 0.
	if (s.sourceRecords != frame->NumMaterialRecords() || s.records != expected || s.classicRecords != expected ||
	    s.drawReferences != 0 || s.overflow) {
		return Fail("packet build mismatch source=%d/%d records=%d classic=%d expected=%d drawRefs=%d overflow=%d",
		            s.sourceRecords, frame->NumMaterialRecords(), s.records, s.classicRecords, expected,
		            s.drawReferences, static_cast<int>(s.overflow));
	}
	const materialResourceTableRecord_s *r = R_MaterialResourceTable_RecordForIndex(0);
	// The lookup by material must return the very same record as the lookup by index, compared by
	// address. The test is skipped when no record was expected.
	if (expected == 1 && (r == nullptr || r->material != tr.defaultMaterial || r->sourceIndex != 0 ||
	                      R_MaterialResourceTable_FindRecordForMaterial(tr.defaultMaterial) != r)) {
		return Fail("packet record identity mismatch");
	}
	return true;
}

} // namespace

bool RendererMaterialResourceTable_RunSelfTest() {
	// The whole table is copied to the heap before any stage touches it.
	std::unique_ptr<materialResourceTable_s> saved(new materialResourceTable_s(rg_materialResourceTable));
	// The destructor copies the saved table back on every return, so new early exits need no
	// cleanup of their own. It holds a reference into saved, which must be declared first so that
	// it is destroyed last.
	struct restore_t {
		materialResourceTable_s &saved;
		~restore_t() { rg_materialResourceTable = saved; }
	} restore{*saved};

	// These two come before the initialization check because they can run without it; PBRStage
	// adjusts its expectations to an uninitialized table.
	if (!ShadowStage() || !PBRStage()) {
		return false;
	}
	const materialResourceTableStats_s &s = *R_MaterialResourceTable_Stats();
	// Skipping counts as success, so a caller sees true both here and after a full run. Only the
	// printed line tells them apart.
	if (!s.initialized) {
		common->Printf("RendererMaterialResourceTable full self-test skipped: material resource table uninitialized\n");
		return true;
	}
	if (!s.available) {
		common->Printf("RendererMaterialResourceTable full self-test skipped: scene packets unavailable\n");
		return true;
	}
	if (!GuiPassStage() || !SyntheticClassStage() || !OverlayStage()) {
		return false;
	}
	// The synthetic classes' figures, before the packet stage replaces them.
	R_MaterialResourceTable_ResetFrameStats();
	// Run again because the overlay stage has raised the unsupported count since the first run.
	SyntheticClassStage();
	// A copy, not a reference: s follows the live statistics, and the packet stage is about to
	// overwrite them.
	const materialResourceTableStats_s summary = s;
	if (!PacketStage()) {
		return false;
	}
	// Prints the saved figures of the synthetic classes; those of the packet frame would cover one
	// record at most.
	common->Printf("RendererMaterialResourceTable self-test passed (records=%d textures=%d fallback=%d missing=%d "
	               "arrays=%d table=%d/%d views=%d bindless=%d/%d)\n",
	               summary.records, summary.textures, summary.fallbackRecords, summary.missing, summary.arrayTextures,
	               summary.arrayTableCount, summary.arrayCapacity, summary.views, static_cast<int>(summary.bindless),
	               static_cast<int>(summary.bindlessAvailable));
	return true;
}
