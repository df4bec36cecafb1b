/*
 * Sends planned draw commands to OpenGL one at a time, and supplies the state steps that other
 * passes reuse for draws they issue themselves. A command passes through index upload, program and
 * uniforms, frame and cluster buffers, textures, depth range, culling, rectangles and vertex
 * layout before its draw call, and a failed check returns false so that the caller can count or
 * handle a fallback. Global memos remember what was last sent, so repeated values and vertex
 * sources are skipped. They hold only while other code leaves that state alone, and the Forget
 * functions clear them. Two loops drive the single submit: one draws with all writes masked, the
 * other blends the GUI onto the back buffer.
 */
#include "renderer/modern/executor/CommandSubmission.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/strings/Str.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/grid/lightgrid/LightGrid.h"
#include "renderer/materials/Material.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/LightGridBaked.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/VisibleReadiness.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/RendererContracts.h"
#include "renderer/world/view/ViewRecords.h"

// Describes one program at a time. R_ModernGLExecutor_SubmitCommand wipes it when the program
// changes, because uniform values belong to the program they were sent to.
modernGLSubmitUniformMemo_s rg_modernGLSubmitUniformMemo = {};
// Has meaning only while rg_modernGLDepthRangeKnown is set; otherwise the next command sends its
// depth range whatever this holds.
bool rg_modernGLDepthRangeHalf = false;
// Holds two separate caches: the source fields serve glBindVertexBuffer and the pointer fields
// serve glVertexAttribPointer. rg_modernGLExecutorVertexBindingReady decides which of them
// BindDrawVertLayout consults.
modernGLVertexInputCache_s rg_modernGLVertexInputCache = {};
// Entry i goes with clusterBlockUses[i], and only the first
// rg_modernGLClusterBlockBoundProgramCount entries are filled.
uint32_t rg_modernGLClusterBlockBoundPrograms[MODERN_GL_CLUSTER_BLOCK_PROGRAMS] = {};
uint32_t rg_modernClassicTexture = 0;

namespace {

// Indexes the rows of the memo's known and values arrays, so a new slot needs a row there as well.
enum memoSlot_t { MEMO_DEBUG_COLOR = 0, MEMO_LOCAL_PARAMS, MEMO_PBR_IBL, MEMO_MATERIAL_FLAGS, MEMO_ENHANCEMENT };

void Set4(float out[4], float x, float y, float z, float w) {
	out[0] = x;
	out[1] = y;
	out[2] = z;
	out[3] = w;
}

// The kinds that read cluster buffers. Adding a kind here also gives it the shadow and atlas
// bindings, and makes its draws refuse while a block it uses has no buffer.
bool LitKind(int kind) {
	return kind == MGSP_FOG_BLEND || kind == MGSP_DEFERRED_LIGHT_RESOLVE || kind == MGSP_CLUSTERED_FORWARD_OPAQUE ||
	       kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST || kind == MGSP_TRANSPARENT_FORWARD;
}

// The command's own pointer wins over its index. The result may be null, and the helpers below
// accept that.
const materialResourceTableRecord_s *Record(const modernGLSubmitCommand_s &c) {
	if (c.materialRecord != nullptr) {
		return c.materialRecord;
	}
	return c.materialRecordIndex >= 0 ? R_MaterialResourceTable_RecordForIndex(c.materialRecordIndex) : nullptr;
}

// A true result also proves that the record is not null, which callers rely on when they read its
// fields straight afterwards.
bool PBREligible(const materialResourceTableRecord_s *record) {
	return record != nullptr && R_MaterialResourceTable_PBRModernPathEligible(*record);
}

// True when metallic, roughness or AO come as maps of their own. Those have no place among the
// four indexes of the texture table, so BindMaterialTextures binds such materials slot by slot.
bool SeparatePBRMaps(const materialResourceTableRecord_s *record) {
	return record != nullptr && (record->hasMetallic || record->hasRoughness || record->hasAO);
}

float Clamp(float v, float lo, float hi) {
	// NaN registers take the low bound rather than travelling into the shader.
	return v >= lo ? (v <= hi ? v : hi) : lo;
}

float PBRDebugMode() { return float(r_pbrDebug.GetInteger()); }

// True only once the classic pass has run for this very view, so a command of another view does
// not pick up its accumulated light.
bool ClassicLightingFor(const modernGLSubmitCommand_s &c) {
	return rg_modernClassicExecuted && rg_modernClassicView != nullptr && rg_modernClassicView == c.view &&
	       (c.programKind == MGSP_CLUSTERED_FORWARD_OPAQUE || c.programKind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST);
}

// A clustered decal drawn as one stage of the ambient pass of a world scene.
bool ClusteredDecal(const modernGLSubmitCommand_s &c) {
	const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
	return c.decalTransparent && packet != nullptr && packet->passCategory == RPC_AMBIENT &&
	       packet->sceneCategory == SPC_WORLD;
}

// Without an alpha test the cutoff is 0.5, and a register that cannot be read gives 0.5 too. A
// register holding 1.3 is cut to 1.0.
float AlphaCutoff(const modernGLSubmitCommand_s &c) {
	if (!c.alphaTested) {
		return 0.5f;
	}
	return Clamp(R_ModernGLExecutor_ShaderRegisterValue(c.entry, c.alphaTestRegister, 0.5f), 0.0f, 1.0f);
}

// GUI and post commands look up one semantic with no second choice. Other kinds fall back from
// diffuse to emissive, so a purely emissive material still finds its colour. The result can be
// null.
const materialResourceTextureBinding_s *PrimaryColorBinding(const modernGLSubmitCommand_s &c,
                                                            const materialResourceTableRecord_s &record) {
	if (c.programKind == MGSP_GUI) {
		return R_MaterialResourceTable_TextureBindingForSemantic(record, MRTS_GUI);
	}
	if (c.programKind == MGSP_POST_COPY) {
		return R_MaterialResourceTable_TextureBindingForSemantic(record, MRTS_POST);
	}
	const materialResourceTextureBinding_s *b = R_MaterialResourceTable_TextureBindingForSemantic(record, MRTS_DIFFUSE);
	return b != nullptr ? b : R_MaterialResourceTable_TextureBindingForSemantic(record, MRTS_EMISSIVE);
}

// White stands in at every level: no record, no binding, or a single register that cannot be read.
// A binding with only its red register readable at 0.2 gives (0.2, 1, 1, 1).
void MaterialColor(const modernGLSubmitCommand_s &c, const materialResourceTableRecord_s *record, float out[4]) {
	Set4(out, 1.0f, 1.0f, 1.0f, 1.0f);
	if (record == nullptr) {
		return;
	}
	if (const materialResourceTextureBinding_s *b = PrimaryColorBinding(c, *record)) {
		for (int i = 0; i < 4; i++) {
			out[i] = R_ModernGLExecutor_ShaderRegisterValue(c.entry, b->colorRegisters[i], 1.0f);
		}
	}
}

// The fourth component is the debug mode, not an alpha, and is filled even when the material is
// not eligible. Negative emission becomes 0, while values above 1 pass through unchanged.
void PBREmissiveColor(const modernGLSubmitCommand_s &c, const materialResourceTableRecord_s *record, float out[4]) {
	Set4(out, 0.0f, 0.0f, 0.0f, PBRDebugMode());
	if (!PBREligible(record)) {
		return;
	}
	for (int i = 0; i < 3; i++) {
		out[i] = std::max(R_ModernGLExecutor_ShaderRegisterValue(c.entry, record->emissiveColorRegisters[i], 0.0f), 0.0f);
	}
}

bool MultisampledScenePairReady() {
	return R_ModernGLExecutor_SceneMSAAPair(rg_modernGLExecutorStats, nullptr, nullptr);
}

// The vec4 is sent only when the memo does not hold exactly these four values; NaN never compares
// equal, so a value holding one is sent every time.
void SubmitUniform4fChanged(int location, memoSlot_t slot, const float value[4], bool memoise) {
	// Location -1 means that the program lacks the uniform. Returning before the memo is touched
	// keeps the memo limited to values that were really sent.
	if (location < 0) {
		return;
	}
	modernGLSubmitUniformMemo_s &m = rg_modernGLSubmitUniformMemo;
	if (memoise && m.valid && m.known[slot] && value[0] == m.values[slot][0] && value[1] == m.values[slot][1] &&
	    value[2] == m.values[slot][2] && value[3] == m.values[slot][3]) {
		return;
	}
	if (memoise) {
		std::copy(value, value + 4, m.values[slot]);
		m.known[slot] = true;
	}
	glUniform4f(location, value[0], value[1], value[2], value[3]);
}

void SetPBRIBL(int location, bool memoise) {
	if (location < 0) {
		return;
	}
	float v[4];
	R_ModernGLExecutor_PBRIBLValue(v);
	SubmitUniform4fChanged(location, MEMO_PBR_IBL, v, memoise);
}

// The frame buffer sits at uniform point 0, clear of the cluster blocks, which begin at point 3.
// The low-overhead counters rise only when the cache reports true for the multi-bind.
void BindFrameUniformBufferBase(modernGLExecutorStats_s &stats) {
	kaGLStateCache &cache = R_GLStateCache();
	const uint32_t ubo = rg_modernGLExecutorFrameUBO;
	if (rg_modernGLExecutorLowOverheadReady && glBindBuffersBase != nullptr) {
		if (cache.BindBuffersBase(GL_UNIFORM_BUFFER, 0, 1, &ubo)) {
			stats.modernLowOverhead.bufferMultiBind++;
			stats.modernLowOverhead.compactedBatches++;
		}
		return;
	}
	cache.BindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
}

// False means that the program has no active block of that name. The caller then leaves the point
// out of its mask, so no buffer is demanded for it.
bool SetUniformBlockBinding(uint32_t program, const char *block, uint32_t binding) {
	const GLuint index = glGetUniformBlockIndex(program, block);
	if (index == GL_INVALID_INDEX) {
		return false;
	}
	glUniformBlockBinding(program, index, binding);
	return true;
}

// The binding points of the cluster buffers a lit program reads: uniform blocks 3 to 7 and storage
// blocks 6 to 8, as bit masks.
struct clusterBlockUse_s {
	uint32_t uniform;
	uint32_t storage;
};
clusterBlockUse_s clusterBlockUses[MODERN_GL_CLUSTER_BLOCK_PROGRAMS];

// Block bindings are stored in the program object, so they are set once and the resulting masks
// remembered. A program with only the first and third uniform blocks gets bits 3 and 5, a uniform
// mask of 40. A program with none gets empty masks, which ClusterBuffersBound accepts.
clusterBlockUse_s BindClusterUniformBlocks(uint32_t program) {
	clusterBlockUse_s use = {};
	if (glGetUniformBlockIndex == nullptr || glUniformBlockBinding == nullptr) {
		return use;
	}
	for (int i = 0; i < rg_modernGLClusterBlockBoundProgramCount; i++) {
		if (rg_modernGLClusterBlockBoundPrograms[i] == program) {
			return clusterBlockUses[i];
		}
	}
	static const char *const blocks[5] = {"ModernClusterGridParams", "ModernClusterLightRecords",
	                                      "ModernClusterIndexRecords", "ModernClusterShadowDescriptors",
	                                      "ModernSpecularProbeRecords"};
	for (uint32_t b = 0; b < 5; b++) {
		if (SetUniformBlockBinding(program, blocks[b], 3 + b)) {
			use.uniform |= 1u << (3 + b);
		}
	}
	// Storage blocks are only looked up here, not assigned, so bits 6 to 8 rely on the shader
	// declaring those points itself. Uniform and storage points are separate number spaces, which
	// is why the two kinds can both use 6 and 7 and need a mask each.
	if (glGetProgramResourceIndex != nullptr) {
		static const char *const storage[3] = {"ModernLightRecords", "ModernClusterIndexRecordsSSBO",
		                                       "ModernClusterShadowDescriptorsSSBO"};
		for (uint32_t b = 0; b < 3; b++) {
			if (glGetProgramResourceIndex(program, GL_SHADER_STORAGE_BLOCK, storage[b]) != GL_INVALID_INDEX) {
				use.storage |= 1u << (6 + b);
			}
		}
	}
	// A program past the list's end is bound again on every submit: correct, only slower.
	if (rg_modernGLClusterBlockBoundProgramCount < MODERN_GL_CLUSTER_BLOCK_PROGRAMS) {
		clusterBlockUses[rg_modernGLClusterBlockBoundProgramCount] = use;
		rg_modernGLClusterBlockBoundPrograms[rg_modernGLClusterBlockBoundProgramCount++] = program;
	}
	return use;
}

// Asks the state cache first and queries GL only when the cache has no valid entry. If the query
// function is missing too, the point counts as unbound and the command is refused.
bool BufferBoundAt(uint32_t target, uint32_t index) {
	const kaGLStateCache::cachedIndexedBuffer_s *entry = R_GLStateCache().BufferBaseBindingForTarget(target, index);
	if (entry != nullptr && entry->valid) {
		return entry->buffer != 0;
	}
	GLint bound = 0;
	if (glGetIntegeri_v != nullptr) {
		glGetIntegeri_v(target == GL_UNIFORM_BUFFER ? GL_UNIFORM_BUFFER_BINDING : GL_SHADER_STORAGE_BUFFER_BINDING, index,
		                &bound);
	}
	return bound != 0;
}

// A lit program reading a block with no buffer behind it reads nothing defined, and llvmpipe
// faults on it: such a command is left to the classic path until its pass binds the buffers.
bool ClusterBuffersBound(const clusterBlockUse_s &use) {
	for (uint32_t point = 0; point < 32; point++) {
		if ((use.uniform & (1u << point)) != 0 && !BufferBoundAt(GL_UNIFORM_BUFFER, point)) {
			return false;
		}
		if ((use.storage & (1u << point)) != 0 && !BufferBoundAt(GL_SHADER_STORAGE_BUFFER, point)) {
			return false;
		}
	}
	return true;
}

// Takes one of three routes: textures and samplers both in a multi-bind, textures in a multi-bind
// with samplers one by one, or everything one by one. With noSampler the units get sampler 0, so
// each texture's own filtering and wrapping apply.
void BindTextureGroup(int count, const uint32_t *textures, modernGLExecutorStats_s &stats, bool noSampler) {
	kaGLStateCache &cache = R_GLStateCache();
	uint32_t samplers[MODERN_GL_TEXTURE_TABLE_UNITS];
	std::fill(samplers, samplers + MODERN_GL_TEXTURE_TABLE_UNITS, noSampler ? 0u : rg_modernGLExecutorLowOverheadSampler);
	// The samplers array has exactly this many elements, so a larger count would read past its
	// end.
	count = std::min(count, MODERN_GL_TEXTURE_TABLE_UNITS);
	if (rg_modernGLExecutorLowOverheadReady && glBindTextures != nullptr) {
		if (cache.BindTextures(0, count, textures)) {
			stats.modernLowOverhead.textureMultiBind++;
			stats.modernLowOverhead.compactedBatches++;
		}
		if (glBindSamplers != nullptr) {
			if (cache.BindSamplers(0, count, samplers)) {
				stats.modernLowOverhead.samplerMultiBind++;
				stats.modernLowOverhead.compactedBatches++;
			}
			return;
		}
	} else {
		for (int unit = 0; unit < count; unit++) {
			cache.BindTexture(unit, GL_TEXTURE_2D, textures[unit]);
		}
	}
	if (glBindSampler != nullptr) {
		for (int unit = 0; unit < count; unit++) {
			cache.BindSampler(unit, samplers[unit]);
		}
	}
}

// Every false return comes before the first GL call. The caller can therefore fall back to slot
// binding without undoing anything, and a true return means that the textures are fully bound.
bool TryTextureTable(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s &stats) {
	// The table is tried only in three cases: a lit command while shadow descriptors exist, a
	// classic view being set, or a baked-grid program while a grid view is set. Otherwise the
	// command is bound slot by slot.
	const bool wanted = (LitKind(c.programKind) && R_ModernShadowPlanner_NumDescriptors() > 0) ||
	                    rg_modernClassicView != nullptr || (c.uBakedGrid >= 0 && rg_modernGLBakedGridView != nullptr);
	if (!wanted) {
		return false;
	}
	const materialResourceTableStats_s *table = R_MaterialResourceTable_Stats();
	const bool indexed = !c.directTextures;
	if (table == nullptr || !table->arrayTableActive ||
	    (indexed && (c.uTextureIndices < 0 || c.uTextureTableMode < 0 || glUniform1ui == nullptr || glUniform4ui == nullptr))) {
		return false;
	}
	int count = 0;
	const uint32_t *names = R_MaterialResourceTable_TextureArrayTable(count);
	if (names == nullptr || count <= 0) {
		return false;
	}
	// One index outside 0 to count - 1 turns the whole command away, since the names array would
	// be read out of bounds below.
	for (int i = 0; i < 4; i++) {
		if (c.textureTableIndexes[i] < 0 || c.textureTableIndexes[i] >= count) {
			return false;
		}
	}
	uint32_t textures[MODERN_GL_TEXTURE_TABLE_UNITS];
	for (int i = 0; i < MODERN_GL_TEXTURE_TABLE_UNITS; i++) {
		// Units past the end of the table repeat its first texture, so none of them keeps a
		// leftover from another draw. With a count of 3, unit 2 gets names[2] and unit 3 gets
		// names[0].
		textures[i] = names[i < count ? i : 0];
	}
	if (!indexed) {
		// The indexed program reads these elements through a switch over the whole table; this one
		// finds them on the units of its main, normal, specular and emissive maps.
		for (int i = 0; i < 4; i++) {
			textures[i] = names[c.textureTableIndexes[i]];
		}
	}
	BindTextureGroup(MODERN_GL_TEXTURE_TABLE_UNITS, textures, stats, true);
	if (indexed) {
		glUniform1ui(c.uTextureTableMode, 1);
		glUniform4ui(c.uTextureIndices, uint32_t(c.textureTableIndexes[0]), uint32_t(c.textureTableIndexes[1]),
		             uint32_t(c.textureTableIndexes[2]), uint32_t(c.textureTableIndexes[3]));
		stats.modernLowOverhead.uniforms++;
	}
	stats.modernLowOverhead.textureTable[1] = true;
	stats.modernLowOverhead.draws++;
	R_GLStateCache().ActiveTextureUnit(0);
	return true;
}

// Tries the cheapest fitting route in order: a decal binds only its main texture on unit 0, then
// the texture table is tried, then the slots are bound one by one. c.program must already be
// current, because the table mode is sent with glUniform1ui.
void BindMaterialTextures(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s &stats,
                          const drawSurf_s *decalSurface) {
	kaGLStateCache &cache = R_GLStateCache();
	if (decalSurface != nullptr) {
		if (c.uTextureTableMode >= 0 && glUniform1ui != nullptr) {
			glUniform1ui(c.uTextureTableMode, 0);
		}
		cache.BindTexture(0, GL_TEXTURE_2D, c.textureHandles[0]);
		cache.BindSampler(0, 0);
		cache.ActiveTextureUnit(0);
		return;
	}
	const materialResourceTableRecord_s *record = Record(c);
	if (!(PBREligible(record) && SeparatePBRMaps(record)) && TryTextureTable(c, stats)) {
		return;
	}
	// The program keeps its uniforms between draws, so a mode of 1 left by an earlier table draw
	// has to be set back to 0, or the shader would go on reading through the indexes.
	if (c.uTextureTableMode >= 0) {
		if (glUniform1ui != nullptr) {
			glUniform1ui(c.uTextureTableMode, 0);
		}
		stats.modernLowOverhead.fallback++;
	}
	const int32_t samplers[MODERN_GL_SUBMIT_TEXTURE_SLOTS] = {c.uMainTexture,      c.uNormalTexture,    c.uSpecularTexture,
	                                                         c.uEmissiveTexture,  c.uMetallicTexture,  c.uRoughnessTexture,
	                                                         c.uAOTexture};
	// Slot number and texture unit are the same, so the order of this array must match the order
	// of c.textureHandles. A negative location marks a map that the program does not sample.
	for (int slot = 0; slot < MODERN_GL_SUBMIT_TEXTURE_SLOTS; slot++) {
		if (samplers[slot] < 0 || (slot == 0 && c.textureHandles[0] == 0)) {
			continue;
		}
		if (cache.BindTexture(slot, GL_TEXTURE_2D, c.textureHandles[slot])) {
			stats.modernLowOverhead.classicTextureBinds++;
		}
	}
	// A bound sampler object overrides the texture's own parameters, so samplers left by
	// BindTextureGroup are cleared on all material units, including those whose texture was
	// skipped above.
	for (int unit = 0; unit < MODERN_GL_SUBMIT_TEXTURE_SLOTS; unit++) {
		cache.BindSampler(unit, 0);
	}
	cache.ActiveTextureUnit(0);
}

// A texnum of zero or less becomes 0, GL's name for no texture. Casting a negative value directly
// would give a huge, meaningless name.
uint32_t ImageName(const kaImage *image) {
	return image != nullptr && image->texnum > 0 ? uint32_t(image->texnum) : 0;
}

// Null unless the command belongs to the view the baked grid was set up for. The test also
// guarantees SendBakedGrid a usable c.view, since a null grid view is rejected first.
const LightGrid *CommandBakedGrid(const modernGLSubmitCommand_s &c) {
	if (rg_modernGLBakedGridView == nullptr || rg_modernGLBakedGridView != c.view || c.entry == nullptr ||
	    c.entry->packet == nullptr) {
		return nullptr;
	}
	return R_ModernGLExecutor_BakedGridForSurface(c.entry->packet->surface);
}

void SendBakedGrid(const modernGLSubmitCommand_s &c) {
	if (c.uBakedGrid < 0 || glUniform4fv == nullptr) {
		return;
	}
	// Starts as zeros and is sent even when there is no grid. Without that, the program would keep
	// the parameters of an earlier command that had one.
	float params[7][4] = {};
	if (const LightGrid *grid = CommandBakedGrid(c)) {
		const float origin[3] = {c.view->request.origin.x, c.view->request.origin.y, c.view->request.origin.z};
		RB_LightGridBakedParams(*grid, origin, params);
		kaGLStateCache &cache = R_GLStateCache();
		const kaImage *atlases[3] = {grid->irradianceImage, grid->visibilityImage, grid->probePositionImage};
		// Units 7 to 9 lie just past the seven material maps on 0 to 6. BindMaterialTextures may
		// fill a run of units from 0 for the texture table, so this has to come after it.
		for (int i = 0; i < 3; i++) {
			cache.BindTexture(7 + i, GL_TEXTURE_2D, ImageName(atlases[i]));
			cache.BindSampler(7 + i, 0);
		}
		cache.ActiveTextureUnit(0);
	}
	glUniform4fv(c.uBakedGrid, 7, &params[0][0]);
}

// A weapon-hack command without a model depth hack is squeezed into the near half of the depth
// range: a fragment at depth 0.8 lands at 0.4, in front of most of the scene. The last choice is
// remembered, so code that calls glDepthRange itself must clear the memo.
void ApplyCommandDepthRange(const modernGLSubmitCommand_s &c) {
	const bool half = c.modelDepthHack == 0.0f && c.weaponDepthHack;
	if (rg_modernGLDepthRangeKnown && rg_modernGLDepthRangeHalf == half) {
		return;
	}
	glDepthRange(0.0, half ? 0.5 : 1.0);
	rg_modernGLDepthRangeKnown = true;
	rg_modernGLDepthRangeHalf = half;
}

void ApplyCommandCullState(const modernGLSubmitCommand_s &c) {
	kaGLStateCache &cache = R_GLStateCache();
	// The winding stays fixed, and mirroring is handled by swapping the culled face instead, so a
	// mirrored view needs no front-face change.
	cache.SetFrontFace(GL_CCW);
	const bool viewMirrored = c.view != nullptr && c.view->mirrored;
	const uint32_t face = R_ModernGLExecutor_CulledFace(c.cullMode, c.twoSided, viewMirrored, c.mirrored);
	if (face == 0) {
		cache.SetCullFaceEnabled(false);
		return;
	}
	cache.SetCullFaceEnabled(true);
	cache.SetCullFace(face);
}

void SetSubmitScissor(const modernGLSubmitCommand_s &c, const viewDef_s *view, bool fromDecal) {
	int viewport[4], scissor[4];
	R_ModernGLExecutor_SubmitRectangles(c, view, fromDecal, viewport, scissor);
	R_GLStateCache().SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
	R_GLStateCache().SetScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
}

// Turns a layout entry into attribute arguments through two small tables. Semantic 1 with format 3
// gives location 3 with four unsigned bytes normalised to 0..1, the same attribute that the decal
// colour stream replaces. Values outside the tables are refused.
bool TranslateLegacyVertexAttribute(const rendererVertexAttributeDesc_s &a, GLuint &location, GLint &components,
                                    GLenum &type, GLboolean &normalized) {
	static const GLuint locations[6] = {0, 3, 11, 9, 10, 8};
	if (a.semantic > 5 || a.format > 3) {
		return false;
	}
	location = locations[a.semantic];
	static const GLint componentCounts[4] = {2, 3, 4, 4};
	components = componentCounts[a.format];
	type = a.format == 3 ? GL_UNSIGNED_BYTE : GL_FLOAT;
	normalized = a.format == 3 ? GL_TRUE : GL_FALSE;
	return true;
}

bool LayoutUsable(const rendererVertexLayoutDesc_s &layout, int stride) {
	return RendererContracts_ValidateVertexLayout(layout) && layout.streamCount == 1 &&
	       stride >= int(layout.streams[0].stride);
}

// Attribute formats are already in place, so only the buffer, offset and stride can differ between
// commands. When all three match the last bind, no GL call is made.
bool BindDrawVertVertexBindingSource(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s &stats) {
	modernGLVertexInputCache_s &v = rg_modernGLVertexInputCache;
	if (v.sourceValid && v.sourceBuffer == c.vertexBuffer && v.sourceOffset == c.vertexOffset &&
	    v.sourceStride == c.vertexStride) {
		stats.modernVertexInput.hits++;
		return true;
	}
	glBindVertexBuffer(0, c.vertexBuffer, GLintptr(c.vertexOffset), c.vertexStride);
	v.sourceValid = true;
	v.sourceBuffer = c.vertexBuffer;
	v.sourceOffset = c.vertexOffset;
	v.sourceStride = c.vertexStride;
	stats.modernVertexInput.sourceBinds++;
	return true;
}

// With vertex bindings, the attributes are described once and later commands swap only the buffer.
// Without them, a change of buffer, stride or offset means pointing every attribute again. Both
// ways write into the vertex array bound by the caller.
bool BindDrawVertLayout(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s &stats) {
	const rendererVertexLayoutDesc_s &layout = RendererContracts_LegacyDrawVertLayout();
	if (!LayoutUsable(layout, c.vertexStride) || c.vertexStride < 64 || c.vertexOffset < 0) {
		return false;
	}
	if (rg_modernGLExecutorVertexBindingReady) {
		if (glBindVertexBuffer == nullptr) {
			return false;
		}
		if (!rg_modernGLVertexInputCache.formatConfigured) {
			if (!R_ModernGLExecutor_ConfigureDrawVertVertexBindingFormat()) {
				return false;
			}
			rg_modernGLVertexInputCache.formatConfigured = true;
			stats.modernVertexInput.formatSetups++;
		}
		return BindDrawVertVertexBindingSource(c, stats);
	}
	if (glVertexAttribPointer == nullptr || glEnableVertexAttribArray == nullptr) {
		return false;
	}
	modernGLVertexInputCache_s &v = rg_modernGLVertexInputCache;
	if (v.pointerValid && v.pointerBuffer == c.vertexBuffer && v.pointerStride == c.vertexStride &&
	    v.pointerOffset == c.vertexOffset) {
		stats.modernVertexInput.hits++;
		return true;
	}
	// glVertexAttribPointer captures the buffer bound to GL_ARRAY_BUFFER at the time of the call,
	// so this bind has to come before the loop.
	R_GLStateCache().BindBuffer(GL_ARRAY_BUFFER, c.vertexBuffer);
	for (uint32_t i = 0; i < layout.attributeCount; i++) {
		GLuint location;
		GLint components;
		GLenum type;
		GLboolean normalized;
		if (!TranslateLegacyVertexAttribute(layout.attributes[i], location, components, type, normalized)) {
			// Earlier attributes may already point at the new buffer, so the remembered source no
			// longer describes the real state and must be dropped.
			v.pointerValid = false;
			return false;
		}
		glEnableVertexAttribArray(location);
		glVertexAttribPointer(location, components, type, normalized, c.vertexStride,
		                      reinterpret_cast<const void *>(intptr_t(c.vertexOffset) + layout.attributes[i].offset));
	}
	v.pointerValid = true;
	v.pointerBuffer = c.vertexBuffer;
	v.pointerStride = c.vertexStride;
	v.pointerOffset = c.vertexOffset;
	stats.modernVertexInput.legacyLayouts++;
	return true;
}

// Returns -1 for an offset that does not fit a signed 32-bit value. The caller treats that as a
// refusal rather than letting the value wrap.
int64_t DecalColorOffset(const drawSurf_s *decal) {
	return decal->stageColorOffset > uint64_t(INT32_MAX) ? -1 : int64_t(decal->stageColorOffset);
}

// Points attribute 3 at a separate, tightly packed colour array in the same buffer. With a vertex
// offset of 640 and a colour offset of 4096, vertex 0 reads byte 4736 and vertex 2 byte 4744. The
// caller has already checked that the sum fits, and has bound the normal layout first.
void BindDecalColorStream(const modernGLSubmitCommand_s &c, int32_t colorOffset) {
	const int32_t offset = c.vertexOffset + colorOffset;
	if (rg_modernGLExecutorVertexBindingReady) {
		glVertexAttribFormat(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0);
		glVertexAttribBinding(3, 2);
		glVertexBindingDivisor(2, 0);
		glBindVertexBuffer(2, c.vertexBuffer, GLintptr(offset), 4);
		return;
	}
	R_GLStateCache().BindBuffer(GL_ARRAY_BUFFER, c.vertexBuffer);
	glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, reinterpret_cast<const void *>(intptr_t(offset)));
	// The next command's layout must set attribute 3 again.
	rg_modernGLVertexInputCache.pointerValid = false;
}

// Returns attribute 3 to byte 12 of the interleaved vertex, which must stay equal to the colour
// offset in the legacy layout. Binding 0 was not touched by the decal, so its cached source still
// holds. On the pointer path only this attribute had moved, so the cache becomes valid again.
void RestoreDecalColorStream(const modernGLSubmitCommand_s &c) {
	if (rg_modernGLExecutorVertexBindingReady) {
		glVertexAttribFormat(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 12);
		glVertexAttribBinding(3, 0);
		glBindVertexBuffer(2, 0, 0, 4);
		return;
	}
	R_GLStateCache().BindBuffer(GL_ARRAY_BUFFER, c.vertexBuffer);
	glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, c.vertexStride,
	                      reinterpret_cast<const void *>(intptr_t(c.vertexOffset) + 12));
	rg_modernGLVertexInputCache.pointerValid = true;
}

// Gives the refusals one exit, so a counted submit adds exactly one fallback. Callers that pass
// false keep their own count.
bool Refuse(modernGLExecutorStats_s &stats, bool countStats) {
	if (countStats) {
		stats.submittedFallback++;
	}
	return false;
}

} // namespace

void R_ModernGLExecutor_ApplyCommandDepthRange(const modernGLSubmitCommand_s &command) {
	ApplyCommandDepthRange(command);
}
void R_ModernGLExecutor_ApplyCommandCullState(const modernGLSubmitCommand_s &command) { ApplyCommandCullState(command); }
bool R_ModernGLExecutor_BindDrawVertLayout(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats) {
	return BindDrawVertLayout(command, stats);
}

// Returns false when a block the program uses has no buffer behind it, in which case the caller
// must not draw with it.
bool R_ModernGLExecutor_BindClusterBlocks(uint32_t program) {
	return ClusterBuffersBound(BindClusterUniformBlocks(program));
}

// Uses units 20 and 21, so the callers here first check that the hardware offers more than 22. An
// atlas that is not ready is replaced by the black image, or by texture 0 when that is not loaded
// either.
void R_ModernGLExecutor_BindLightImageAtlases() {
	kaGLStateCache &cache = R_GLStateCache();
	const kaImage *black = globalImages != nullptr ? globalImages->blackImage : nullptr;
	const uint32_t blackTexture = black != nullptr && black->IsLoaded() ? uint32_t(black->texnum) : 0u;
	// A lit program reads a light's projection and falloff through the atlas whenever the record
	// has a rectangle: with nothing bound there every such light reads black.
	cache.BindTexture(20, GL_TEXTURE_2D,
	                  R_ModernLightImageAtlas_Ready() ? R_ModernLightImageAtlas_Texture() : blackTexture);
	cache.BindSampler(20, 0);
	cache.BindTexture(21, GL_TEXTURE_2D,
	                  R_ModernSpecularProbeAtlas_Ready() ? R_ModernSpecularProbeAtlas_Texture() : blackTexture);
	cache.BindSampler(21, 0);
	cache.ActiveTextureUnit(0);
}

// Needed after other code may have set uniforms or the depth range. Clearing the whole memo also
// clears drawRecordReset, so the next submit sends everything again.
void R_ModernGLExecutor_ForgetSubmitMemos() {
	rg_modernGLSubmitUniformMemo = {};
	rg_modernGLSubmitUniformMemoValid = false;
	rg_modernGLDepthRangeKnown = false;
	rg_modernGLDepthRangeHalf = false;
}

// Leaves formatConfigured set: the attribute formats stay in the vertex array, and only the buffer
// has to be bound again.
void R_ModernGLExecutor_ForgetVertexInputCache() {
	rg_modernGLVertexInputCache.sourceValid = false;
	rg_modernGLVertexInputCache.pointerValid = false;
}

// Records the attribute formats in the vertex array that is bound now, so the executor's own must
// be current. It does not set formatConfigured, which is left to its callers after success.
bool R_ModernGLExecutor_ConfigureDrawVertVertexBindingFormat() {
	if (glVertexAttribFormat == nullptr || glVertexAttribBinding == nullptr || glVertexBindingDivisor == nullptr ||
	    glEnableVertexAttribArray == nullptr) {
		return false;
	}
	const rendererVertexLayoutDesc_s &layout = RendererContracts_LegacyDrawVertLayout();
	if (!RendererContracts_ValidateVertexLayout(layout) || layout.streamCount != 1) {
		return false;
	}
	for (uint32_t i = 0; i < layout.attributeCount; i++) {
		GLuint location;
		GLint components;
		GLenum type;
		GLboolean normalized;
		if (!TranslateLegacyVertexAttribute(layout.attributes[i], location, components, type, normalized)) {
			return false;
		}
		glEnableVertexAttribArray(location);
		glVertexAttribFormat(location, components, type, normalized, layout.attributes[i].offset);
		glVertexAttribBinding(location, 0);
	}
	// Divisor 0 makes binding 0 advance per vertex and not per instance.
	glVertexBindingDivisor(0, 0);
	rg_modernGLExecutorFormatSetups++;
	return true;
}

// Falls back to the default when any link from entry to register array is missing, or when the
// index is negative or beyond the material's register count. Callers can therefore pass unchecked
// register numbers.
float R_ModernGLExecutor_ShaderRegisterValue(const modernGLDrawPlanEntry_s *entry, int reg, float defaultValue) {
	if (entry == nullptr || entry->packet == nullptr || reg < 0) {
		return defaultValue;
	}
	const drawPacket_s *packet = entry->packet;
	const drawSurf_s *surface = packet->surface;
	// The packet's evaluated block is the draw surface's register array when the packet has one.
	if (surface != nullptr && surface->registers != nullptr && surface->surfMaterial != nullptr &&
	    reg < surface->surfMaterial->GetNumRegisters()) {
		return surface->registers[reg];
	}
	return defaultValue;
}

// Type 2 and two-sided materials cull nothing, reported as 0. Mirroring of view and entity cancel
// each other: type 0 culls GL_FRONT when both or neither are mirrored, and GL_BACK when just one
// is.
uint32_t R_ModernGLExecutor_CulledFace(int cullType, bool twoSided, bool viewMirrored, bool entityMirrored) {
	if (twoSided || cullType == 2) {
		return 0;
	}
	const bool same = viewMirrored == entityMirrored;
	if (cullType == 1) {
		return same ? GL_BACK : GL_FRONT;
	}
	return same ? GL_FRONT : GL_BACK;
}

void R_ModernGLExecutor_SubmitRectangles(const modernGLSubmitCommand_s &c, const viewDef_s *view, bool fromDecal,
                                         int viewport[4], int scissor[4]) {
	if (view == nullptr) {
		viewport[0] = viewport[1] = scissor[0] = scissor[1] = 0;
		viewport[2] = scissor[2] = std::max(glConfig.windowWidth, 1);
		viewport[3] = scissor[3] = std::max(glConfig.windowHeight, 1);
		return;
	}
	int offset[2] = {0, 0};
	// The window offset applies only to decals drawn straight to the window; with a render target
	// set, the rectangles stay relative to that target.
	if (fromDecal && backEnd.currentRenderTargets[0] == nullptr) {
		offset[0] = tr.viewportOffset[0];
		offset[1] = tr.viewportOffset[1];
	}
	const kaScreenRect &v = view->viewportRect;
	viewport[0] = offset[0] + v.left;
	viewport[1] = offset[1] + v.bottom;
	// Edges are inclusive, hence the + 1: left 0 and right 639 give a width of 640.
	viewport[2] = v.right - v.left + 1;
	viewport[3] = v.top - v.bottom + 1;
	int r[4];
	if (!R_ModernGLExecutor_CommandEffectiveScissor(c, r, nullptr)) {
		r[0] = view->clipRect.left;
		r[1] = view->clipRect.bottom;
		r[2] = view->clipRect.right;
		r[3] = view->clipRect.top;
	}
	scissor[0] = viewport[0] + r[0];
	scissor[1] = viewport[1] + r[1];
	// An empty rectangle becomes one pixel wide, because glScissor rejects negative sizes. Left
	// 100 and right 99 give a difference of -1 and so a width of 1.
	scissor[2] = r[2] - r[0] >= 0 ? r[2] - r[0] + 1 : 1;
	scissor[3] = r[3] - r[1] >= 0 ? r[3] - r[1] + 1 : 1;
}

// Despite its name this carries the real material colour for G-buffer, forward, transparent, GUI
// and post programs; the remaining kinds get fixed tints. For eligible PBR materials it holds
// emission, with the debug mode in the fourth component.
void R_ModernGLExecutor_DebugColorForCommand(const modernGLSubmitCommand_s &c, float out[4]) {
	const materialResourceTableRecord_s *record = Record(c);
	if (ClusteredDecal(c)) {
		Set4(out, 1.0f, 1.0f, 1.0f, 1.0f);
		return;
	}
	switch (c.programKind) {
	case MGSP_DEPTH:
	case MGSP_SHADOW_DEPTH:
		Set4(out, 0.15f, 0.3f, 0.95f, 1.0f);
		return;
	case MGSP_FLAT_MATERIAL:
		Set4(out, 0.95f, 0.65f, 0.2f, 1.0f);
		return;
	case MGSP_LIGHT_GRID:
		Set4(out, 0.35f, 0.9f, 0.55f, 1.0f);
		return;
	case MGSP_FOG_BLEND:
		Set4(out, 0.55f, 0.62f, 0.75f, 1.0f);
		return;
	case MGSP_GBUFFER_OPAQUE:
	case MGSP_GBUFFER_ALPHA_TEST:
	case MGSP_CLUSTERED_FORWARD_OPAQUE:
	case MGSP_CLUSTERED_FORWARD_ALPHA_TEST:
		if (PBREligible(record)) {
			PBREmissiveColor(c, record, out);
		} else {
			MaterialColor(c, record, out);
			// The forward bodies read w as the debug view for every material: a classic colour's
			// alpha of 1 would replace the lit result by the base colour.
			if (c.programKind == MGSP_CLUSTERED_FORWARD_OPAQUE || c.programKind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST) {
				out[3] = PBRDebugMode();
			}
		}
		return;
	case MGSP_DEFERRED_LIGHT_RESOLVE:
		Set4(out, 0.95f, 0.9f, 0.55f, 1.0f);
		return;
	case MGSP_TRANSPARENT_FORWARD:
		if (PBREligible(record)) {
			PBREmissiveColor(c, record, out);
		} else if (record == nullptr) {
			Set4(out, 1.0f, 1.0f, 1.0f, 0.65f);
		} else {
			MaterialColor(c, record, out);
		}
		return;
	case MGSP_GUI:
	case MGSP_POST_COPY:
		MaterialColor(c, record, out);
		return;
	case MGSP_DEBUG_VISUALIZATION:
		Set4(out, 1.0f, 0.25f, 0.65f, 1.0f);
		return;
	default:
		Set4(out, 1.0f, 1.0f, 1.0f, 1.0f);
		return;
	}
}

// What the four floats mean depends on the program kind and on PBR eligibility, so a change here
// has to match the shader of that kind. Depth kinds get cutoff, test flag and coverage flag, while
// PBR surface kinds get four material registers.
void R_ModernGLExecutor_LocalParamsForCommand(const modernGLSubmitCommand_s &c, float out[4]) {
	// Most branches set only one or two components, so the rest must already be zero.
	Set4(out, 0.0f, 0.0f, 0.0f, 0.0f);
	const materialResourceTableRecord_s *record = Record(c);
	const float cutoff = AlphaCutoff(c);
	const auto commonTail = [&] {
		out[0] = cutoff;
		// The depth programs test alpha only when this is set: alpha-tested and perforated alike.
		out[1] = c.alphaTestOrPerforated ? 1.0f : 0.0f;
		// Alpha to coverage needs a depth-pass command, the setting and a multisampled scene pair.
		// A depth program used in another pass category gets 0.
		out[2] = c.passCategory == RPC_DEPTH && r_msaaAlphaToCoverage.GetBool() && MultisampledScenePairReady() ? 1.0f
		                                                                                                         : 0.0f;
	};
	const int kind = c.programKind;
	if (PBREligible(record)) {
		switch (kind) {
		case MGSP_DEPTH:
		case MGSP_SHADOW_DEPTH:
			commonTail();
			return;
		case MGSP_LIGHT_GRID:
			out[0] = 1.0f;
			return;
		case MGSP_DEFERRED_LIGHT_RESOLVE:
			out[0] = 1.0f;
			out[3] = PBRDebugMode();
			return;
		case MGSP_GBUFFER_OPAQUE:
		case MGSP_GBUFFER_ALPHA_TEST:
		case MGSP_CLUSTERED_FORWARD_OPAQUE:
		case MGSP_CLUSTERED_FORWARD_ALPHA_TEST:
		case MGSP_TRANSPARENT_FORWARD: {
			const int32_t *r = record->pbrParameterRegisters;
			// Registers that cannot be read give (0, 0.5, 1, 1). The first three are held to 0..1,
			// so 1.4 becomes 1, while the last has no upper limit.
			out[0] = Clamp(R_ModernGLExecutor_ShaderRegisterValue(c.entry, r[0], 0.0f), 0.0f, 1.0f);
			out[1] = Clamp(R_ModernGLExecutor_ShaderRegisterValue(c.entry, r[1], 0.5f), 0.0f, 1.0f);
			out[2] = Clamp(R_ModernGLExecutor_ShaderRegisterValue(c.entry, r[2], 1.0f), 0.0f, 1.0f);
			out[3] = Clamp(R_ModernGLExecutor_ShaderRegisterValue(c.entry, r[3], 1.0f), 0.0f, HUGE_VALF);
			return;
		}
		case MGSP_DEBUG_VISUALIZATION:
			Set4(out, 0.5f, 0.1f, 0.9f, 0.4f);
			return;
		default:
			return;
		}
	}
	switch (kind) {
	case MGSP_DEPTH:
	case MGSP_SHADOW_DEPTH:
		commonTail();
		return;
	case MGSP_LIGHT_GRID:
	case MGSP_CLUSTERED_FORWARD_OPAQUE:
		out[0] = 1.0f;
		return;
	case MGSP_DEFERRED_LIGHT_RESOLVE:
		out[0] = 1.0f;
		out[3] = PBRDebugMode();
		return;
	case MGSP_GBUFFER_OPAQUE:
		Set4(out, 0.1f, 0.5f, 0.25f, 0.0f);
		return;
	case MGSP_GBUFFER_ALPHA_TEST:
	case MGSP_CLUSTERED_FORWARD_ALPHA_TEST:
		out[0] = cutoff;
		out[2] = 0.25f;
		return;
	case MGSP_TRANSPARENT_FORWARD:
		out[3] = ClusteredDecal(c) ? 1.0f : 0.0f;
		return;
	case MGSP_DEBUG_VISUALIZATION:
		Set4(out, 0.5f, 0.1f, 0.9f, 0.4f);
		return;
	default:
		return;
	}
}

// Packs settings as codes: source 0, 1 or 2, intensity 0 to 4, scene mode and coverage flag. With
// IBL on, the analytic environment off, intensity 6, all four linear-scene settings on, a linear
// fog view and no coverage, the result is (2, 4, 2, 0). The minus sign in -2 marks a linear view
// without the full linear scene.
void R_ModernGLExecutor_PBRIBLValue(float out[4]) {
	const bool linearView = rg_modernGLLinearFogBlendView != nullptr;
	out[0] = !r_pbrIBL.GetBool() ? 0.0f : (r_pbrAnalyticEnvironment.GetBool() ? 1.0f : 2.0f);
	out[1] = Clamp(r_pbrIBLIntensity.GetFloat(), 0.0f, 4.0f);
	if (r_rendererModernQuality.GetBool() && r_pbrMaterials.GetBool() && r_hdrToneMap.GetBool() &&
	    r_pbrLinearScene.GetBool()) {
		out[2] = linearView ? 2.0f : 1.0f;
	} else {
		out[2] = linearView ? -2.0f : 0.0f;
	}
	out[3] = r_msaaAlphaToCoverage.GetBool() && MultisampledScenePairReady() ? 1.0f : 0.0f;
}

// The last component tells the shader which kind of material it has. Classic materials send 0, 1
// or 2; PBR ones send the normal format plus 9, so format 1 arrives as 10 and cannot be taken for
// a classic code. In the second component, -1 means separate maps in place of a packed one.
void R_ModernGLExecutor_MaterialFlagsForCommand(const modernGLSubmitCommand_s &c, float out[4]) {
	const materialResourceTableRecord_s *record = Record(c);
	if (PBREligible(record)) {
		out[0] = record->hasNormal ? 1.0f : 0.0f;
		out[1] = record->hasORM ? 1.0f : (SeparatePBRMaps(record) ? -1.0f : 0.0f);
		out[2] = record->hasPBREmissive ? 1.0f : 0.0f;
		out[3] = float(record->pbrNormalFormat + 9);
		return;
	}
	const uint32_t mask = c.boundTextureMask;
	out[0] = (mask & MaterialResourceTextureSemantic_Bit(MRTS_BUMP)) != 0 ? 1.0f : 0.0f;
	out[1] = (mask & MaterialResourceTextureSemantic_Bit(MRTS_SPECULAR)) != 0 ? 1.0f : 0.0f;
	out[2] = (mask & MaterialResourceTextureSemantic_Bit(MRTS_EMISSIVE)) != 0 ? 1.0f : 0.0f;
	out[3] = 0.0f;
	// This test runs first and the accumulator test below may overwrite it, so a material that
	// passes both ends up with 2.
	if (record != nullptr && R_MaterialResourceTable_ClassicDiffusePathEligible(*record)) {
		out[3] = 1.0f;
	}
	// The accumulator exists for the materials the diffuse path cannot light, so the hand-off takes
	// any corridor material of its view, not only the diffuse ones.
	if (record != nullptr && ClassicLightingFor(c) && R_MaterialResourceTable_ClassicCorridorPathEligible(*record)) {
		out[3] = 2.0f;
	}
}

// The last component is the alpha cutoff for PBR materials but the Fresnel amount for enhanced
// classic ones. With enhancement off, (0, 1, 1, 0) keeps both scales neutral. A normal scale
// setting of 3 is sent as 2.
void R_ModernGLExecutor_MaterialEnhancementForCommand(const modernGLSubmitCommand_s &c, float out[4]) {
	const materialResourceTableRecord_s *record = Record(c);
	if (PBREligible(record)) {
		Set4(out, ClusteredDecal(c) ? 1.0f : 0.0f, 1.0f, 1.0f, AlphaCutoff(c));
		return;
	}
	if (glConfig.hasGlsl && r_enhancedMaterials.GetBool()) {
		Set4(out, 1.0f, Clamp(r_enhancedMaterialNormalScale.GetFloat(), 0.5f, 2.0f),
		     Clamp(r_enhancedMaterialSpecularBoost.GetFloat(), 0.0f, HUGE_VALF),
		     Clamp(r_enhancedMaterialFresnel.GetFloat(), 0.0f, 1.0f));
		return;
	}
	Set4(out, 0.0f, 1.0f, 1.0f, 0.0f);
}

// Commands are rasterised and depth-tested in full, but colour and depth writes are masked and the
// stencil test is off, so the framebuffer keeps its contents.
void R_ModernGLExecutor_SetSilentDrawState(kaGLStateCache &cache) {
	cache.SetScissorTestEnabled(true);
	cache.SetDepthTestEnabled(true);
	cache.SetDepthFunc(GL_LEQUAL);
	cache.SetDepthMask(0);
	cache.SetStencilTestEnabled(false);
	cache.SetBlendEnabled(false);
	cache.SetColorMask(0, 0, 0, 0);
}

// Returns true only when a draw call was issued. The caller binds the framebuffer and vertex array
// and sets blending, depth and colour masks. A refusal can come after the program, uniforms or
// textures have changed, so the caller must not assume the earlier state. decalSurface adds a
// separate vertex colour stream to the draw.
bool R_ModernGLExecutor_SubmitCommand(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s &stats,
                                      bool countStats, const drawSurf_s *decalSurface) {
	// 1.
	if (c.entry == nullptr || c.view == nullptr || c.program == 0 || c.vertexBuffer == 0 ||
	    c.uModelViewProjection < 0) {
		return Refuse(stats, countStats);
	}
	kaGLStateCache &cache = R_GLStateCache();
	// 2.
	uint32_t indexBuffer = 0;
	intptr_t indexOffset = 0;
	bool uploaded = false;
	if (c.indexed) {
		// The index source is settled before the program is bound, so a failed upload leaves
		// program and uniforms as they were. Uploaded indexes come from frame-temporary memory, so
		// their buffer and offset are used for this draw and not kept.
		if (c.indexUpload) {
			rendererUploadAllocation_s allocation;
			if (c.indexBytes < 1 || c.uploadIndexes == nullptr ||
			    !R_RendererUpload_AllocFrameTemp(c.uploadIndexes, c.indexBytes, 4, allocation) || allocation.buffer == 0) {
				return Refuse(stats, countStats);
			}
			indexBuffer = allocation.buffer;
			indexOffset = allocation.offset;
			uploaded = true;
		} else {
			if (c.indexBuffer == 0) {
				return Refuse(stats, countStats);
			}
			indexBuffer = c.indexBuffer;
			indexOffset = c.indexOffset;
		}
	}
	// 3.
	cache.UseProgram(c.program);
	modernGLSubmitUniformMemo_s &memo = rg_modernGLSubmitUniformMemo;
	// Switching from program A to B and back resends A's values. A still holds them, but the memo
	// has room for just one program.
	if (!memo.valid || memo.program != c.program) {
		memo = {};
		memo.program = c.program;
		memo.valid = true;
		rg_modernGLSubmitUniformMemoValid = true;
	}
	// A single draw needs both draw-record uniforms at 0. They are sent once for each memo, so
	// code that gives them another value must clear the memo afterwards.
	if (!memo.drawRecordReset) {
		if (glUniform1ui != nullptr) {
			if (c.uDrawRecordMode >= 0) {
				glUniform1ui(c.uDrawRecordMode, 0);
			}
			if (c.uDrawRecordCount >= 0) {
				glUniform1ui(c.uDrawRecordCount, 0);
			}
		}
		memo.drawRecordReset = true;
	}
	// 4.
	BindFrameUniformBufferBase(stats);
	// 5.
	const bool lit = LitKind(c.programKind);
	// Checked ahead of matrices, textures and vertex setup, so a command whose cluster buffers are
	// missing costs little before it is refused.
	if (lit && !ClusterBuffersBound(BindClusterUniformBlocks(c.program))) {
		return Refuse(stats, countStats);
	}
	// 6.
	glUniformMatrix4fv(c.uModelViewProjection, 1, GL_FALSE, c.modelViewProjectionMatrix);
	if (c.uModelViewMatrix >= 0) {
		glUniformMatrix4fv(c.uModelViewMatrix, 1, GL_FALSE, c.modelViewMatrix);
	}
	// 7.
	float value[4];
	if (c.uDebugColor >= 0) {
		R_ModernGLExecutor_DebugColorForCommand(c, value);
		SubmitUniform4fChanged(c.uDebugColor, MEMO_DEBUG_COLOR, value, true);
	}
	if (c.uLocalParams >= 0) {
		R_ModernGLExecutor_LocalParamsForCommand(c, value);
		SubmitUniform4fChanged(c.uLocalParams, MEMO_LOCAL_PARAMS, value, true);
	}
	if (c.uMaterialFlags >= 0) {
		R_ModernGLExecutor_MaterialFlagsForCommand(c, value);
		SubmitUniform4fChanged(c.uMaterialFlags, MEMO_MATERIAL_FLAGS, value, true);
	}
	if (c.uMaterialEnhancement >= 0) {
		R_ModernGLExecutor_MaterialEnhancementForCommand(c, value);
		SubmitUniform4fChanged(c.uMaterialEnhancement, MEMO_ENHANCEMENT, value, true);
	}
	SetPBRIBL(c.uPBRIBL, true);
	// 8.
	BindMaterialTextures(c, stats, decalSurface);
	// 9.
	if (lit) {
		stats.shadowTextures.base = 12;
		stats.shadowTextures.units = 8;
		// The executor's own limit is preferred, with glConfig standing in when that is 0. Shadow
		// textures start at unit 12 and take 8, and the atlases follow on 20 and 21. With 16 units
		// neither group is bound.
		const int units = rg_modernGLExecutorCaps.maxTextureImageUnits > 0 ? rg_modernGLExecutorCaps.maxTextureImageUnits
		                                                                   : glConfig.maxTextureImageUnits;
		if (units > 22) {
			R_ModernGLExecutor_BindModernShadowTextures(c, stats);
			R_ModernGLExecutor_BindLightImageAtlases();
			stats.shadowTextures.unitsReady = true;
		}
	}
	// 10.
	const materialResourceTableRecord_s *record = Record(c);
	// Unit 4 is also the metallic slot of BindMaterialTextures, so the accumulator has to be bound
	// after it. A material marked authored keeps its own map there.
	if (ClassicLightingFor(c) && (record == nullptr || !record->authored)) {
		cache.BindTexture(4, GL_TEXTURE_2D, rg_modernClassicTexture);
		cache.BindSampler(4, 0);
		cache.ActiveTextureUnit(0);
	}
	// 11.
	SendBakedGrid(c);
	// 12-14.
	ApplyCommandDepthRange(c);
	ApplyCommandCullState(c);
	SetSubmitScissor(c, c.view, decalSurface != nullptr);
	// 15.
	if (!BindDrawVertLayout(c, stats)) {
		return Refuse(stats, countStats);
	}
	// 16.
	if (decalSurface != nullptr) {
		const int64_t colorOffset = DecalColorOffset(decalSurface);
		// The sum is formed in 64 bits before it is narrowed: 2000000000 + 200000000 exceeds
		// INT32_MAX and is refused instead of wrapping to a negative offset. Refusing here, before
		// the colour stream is moved, means that no failure leaves attribute 3 redirected.
		if (colorOffset < 0 || c.vertexOffset < 0 || int64_t(c.vertexOffset) + colorOffset > int64_t(INT32_MAX)) {
			return Refuse(stats, countStats);
		}
		BindDecalColorStream(c, int32_t(colorOffset));
	}
	// 17.
	if (c.indexed) {
		// The element buffer binding belongs to the bound vertex array, so it is set for the draw
		// itself. r_singleTriangle cuts the count to one triangle: 36 indexes become 3.
		cache.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
		const int count = r_singleTriangle.GetBool() ? std::min(c.numIndexes, 3) : c.numIndexes;
		glDrawElements(GL_TRIANGLES, count, GLenum(c.indexType), reinterpret_cast<const void *>(indexOffset));
	} else {
		glDrawArrays(GL_TRIANGLES, 0, c.numVerts);
	}
	// 18.
	if (decalSurface != nullptr) {
		// Without this the next command could hit the vertex cache and read its colours from this
		// decal's array.
		RestoreDecalColorStream(c);
	}
	// 19.
	if (countStats) {
		stats.submittedDraws++;
		if (uploaded) {
			stats.submittedUpload++;
		}
	}
	return true;
}

// Runs the plan against the back buffer with writes masked, as a check that its commands can be
// submitted. It needs an initialised executor, a ready plan and a vertex array, and otherwise
// returns before touching GL state.
void R_ModernGLExecutor_SubmitPlan(modernGLExecutorStats_s &stats) {
	if (!r_rendererModernSubmit.GetBool() || !stats.requested || !rg_modernGLExecutorAvailable ||
	    !rg_modernGLSubmitPlan.Stats().ready || !rg_modernGLExecutorInitialized || rg_modernGLExecutorVAO == 0) {
		return;
	}
	int submitted = 0;
	{
		kaGLDebugScope scope("ModernGLExecutor diagnostic submit", 0);
		kaGLStateCache &cache = R_GLStateCache();
		cache.BindFramebuffer(GL_FRAMEBUFFER, 0);
		glReadBuffer(GL_BACK);
		glDrawBuffer(GL_BACK);
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		R_ModernGLExecutor_SetSilentDrawState(cache);
		for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
			const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
			if (c.pipeline == MGDP_GUI) {
				const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
				const bool worldPacket = packet != nullptr && packet->sceneCategory == SPC_WORLD;
				// The shared GUI setting skips all GUI commands, while the in-world setting skips
				// only those whose packet belongs to the world scene.
				if (r_rendererSharedGui.GetBool() || (r_rendererSharedInWorldGui.GetBool() && worldPacket)) {
					continue;
				}
			}
			if (c.pipeline == MGDP_GBUFFER || c.pipeline == MGDP_FORWARD_PLUS_OPAQUE ||
			    c.pipeline == MGDP_FORWARD_PLUS_ALPHA_TEST || c.pipeline == MGDP_FORWARD_PLUS_TRANSPARENT) {
				continue;
			}
			if (!R_ModernGLExecutor_CommandVisibleForModernPath(c, &stats, false)) {
				continue;
			}
			submitted += R_ModernGLExecutor_SubmitCommand(c, stats, true, nullptr) ? 1 : 0;
		}
	}
	// Runs even when no command was drawn, because framebuffer, vertex array and masks were
	// changed before the loop. The status text changes only after at least one success.
	R_ModernGLExecutor_RestoreAfterSubmit(stats);
	if (submitted > 0) {
		stats.submitted = true;
		kaStr::Copynz(stats.status, "submitted-legacy-fallback", sizeof(stats.status));
	}
}

// Draws the GUI commands visibly. A fallback already counted for the GUI cancels the whole
// overlay, so it starts only from a clean count.
void R_ModernGLExecutor_SubmitModernGui(modernGLExecutorStats_s &stats) {
	auto &gui = stats.modernCompatibility.gui;
	if (!R_ModernGLExecutor_ModernVisibleRequested() || stats.modernVisible.gui <= 0 ||
	    r_rendererSharedGui.GetBool() || gui.fallback > 0 || !rg_modernGLSubmitPlan.Stats().ready ||
	    rg_modernGLExecutorVAO == 0) {
		return;
	}
	int drawn = 0;
	{
		kaGLDebugScope scope("ModernGLExecutor fullscreen GUI overlay", 0);
		kaGLStateCache &cache = R_GLStateCache();
		cache.BindFramebuffer(GL_FRAMEBUFFER, 0);
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		cache.SetScissorTestEnabled(true);
		// With no depth test, the order of the plan decides what covers what: later commands blend
		// over earlier ones, so the loop must not be reordered.
		cache.SetDepthTestEnabled(false);
		cache.SetStencilTestEnabled(false);
		cache.SetCullFaceEnabled(false);
		cache.SetBlendEnabled(true);
		cache.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
		cache.SetDepthMask(0);
		cache.SetColorMask(1, 1, 1, 1);
		for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
			const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
			if (c.pipeline != MGDP_GUI) {
				continue;
			}
			const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
			if (r_rendererSharedInWorldGui.GetBool() && packet != nullptr && packet->sceneCategory == SPC_WORLD) {
				continue;
			}
			// Passes false so that a refusal is counted once, in gui.fallback, and does not reach
			// the general submit counters. With ten commands tried and two refused, gui ends at 8
			// and fallback rises by 2.
			if (R_ModernGLExecutor_SubmitCommand(c, stats, false, nullptr)) {
				drawn++;
			} else {
				gui.fallback++;
			}
		}
	}
	if (drawn > 0) {
		gui.exec = true;
		stats.modernVisible.gui = drawn;
	}
	R_ModernGLExecutor_RestoreAfterSubmit(stats);
}

// The binding half of a submit, for callers that issue the draw themselves. The caller must make
// c.program current first, since binding textures may send uniforms, and must supply matrices,
// material uniforms and vertex source. On false nothing beyond the buffer bindings was set, and
// the draw should be skipped.
bool R_ModernGLExecutor_ApplyCommandDrawState(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s &stats) {
	BindFrameUniformBufferBase(stats);
	const bool lit = LitKind(c.programKind);
	if (lit && !ClusterBuffersBound(BindClusterUniformBlocks(c.program))) {
		return false;
	}
	BindMaterialTextures(c, stats, nullptr);
	if (lit) {
		const int units = rg_modernGLExecutorCaps.maxTextureImageUnits > 0 ? rg_modernGLExecutorCaps.maxTextureImageUnits
		                                                                   : glConfig.maxTextureImageUnits;
		if (units > 22) {
			R_ModernGLExecutor_BindModernShadowTextures(c, stats);
			R_ModernGLExecutor_BindLightImageAtlases();
		}
	}
	ApplyCommandDepthRange(c);
	ApplyCommandCullState(c);
	SetSubmitScissor(c, c.view, false);
	return true;
}

// Binds a whole vertex buffer for several commands that share it. At stride 64, a command whose
// vertices begin at byte 6400 then needs a base vertex of 100. It needs the vertex binding
// functions and has no pointer route.
bool R_ModernGLExecutor_BindBucketVertexSource(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s &stats) {
	const rendererVertexLayoutDesc_s &layout = RendererContracts_LegacyDrawVertLayout();
	if (!LayoutUsable(layout, c.vertexStride) || c.vertexStride < 64 || glBindVertexBuffer == nullptr) {
		return false;
	}
	if (!rg_modernGLVertexInputCache.formatConfigured) {
		if (!R_ModernGLExecutor_ConfigureDrawVertVertexBindingFormat()) {
			return false;
		}
		rg_modernGLVertexInputCache.formatConfigured = true;
		stats.modernVertexInput.formatSetups++;
	}
	// At offset 0: each command's base vertex finds its own vertices.
	glBindVertexBuffer(0, c.vertexBuffer, 0, c.vertexStride);
	// Recording offset 0 keeps the cache truthful, so a later single submit from the same buffer
	// at another offset binds it again.
	modernGLVertexInputCache_s &v = rg_modernGLVertexInputCache;
	v.sourceValid = true;
	v.sourceBuffer = c.vertexBuffer;
	v.sourceOffset = 0;
	v.sourceStride = c.vertexStride;
	stats.modernVertexInput.sourceBinds++;
	return true;
}

void R_ModernGLExecutor_BindFrameUniformBuffer(modernGLExecutorStats_s &stats) { BindFrameUniformBufferBase(stats); }

// Builds a copy of the command that uses a specialised program. It returns false, leaving out
// untouched, when the planned program is not in the library or when the variant is missing,
// unlinked or the same program.
bool R_ModernGLExecutor_CommandWithVariant(const modernGLSubmitCommand_s &c, uint32_t spec, modernGLSubmitCommand_s &out) {
	const modernGLShaderProgramKind_t kind = modernGLShaderProgramKind_t(c.programKind);
	// The variant of the very program the plan chose (its kind at its GLSL version).
	int version = -1;
	for (int i = 0; i < R_ModernGLShaderLibrary_NumPrograms() && version < 0; i++) {
		const modernGLShaderProgramInfo_s *p = R_ModernGLShaderLibrary_Program(i);
		// A program that does not match puts the version back to -1, so the loop goes on until the
		// first match on both program name and kind.
		version = p != nullptr && p->program == c.program && p->kind == kind ? p->glslVersion : -1;
	}
	if (version < 0) {
		return false;
	}
	const modernGLShaderProgramInfo_s *v = R_ModernGLShaderLibrary_FindVariant(kind, version, spec);
	if (v == nullptr || v->program == 0 || v->program == c.program || v->kind != kind || v->glslVersion != version) {
		return false;
	}
	out = c;
	out.program = v->program;
	// Uniform locations belong to one linked program, so every one the command carries must be
	// taken from the variant. A location left over from the copy could address a different
	// uniform. A new location field in the command needs a line here too.
	out.uModelViewProjection = v->uModelViewProjection;
	out.uModelViewMatrix = v->uModelViewMatrix;
	out.uDebugColor = v->uDebugColor;
	out.uLocalParams = v->uLocalParams;
	out.uPBRIBL = v->uPBRIBL;
	out.uBakedGrid = v->uBakedGrid;
	out.uMainTexture = v->uMainTexture;
	out.uNormalTexture = v->uNormalTexture;
	out.uSpecularTexture = v->uSpecularTexture;
	out.uEmissiveTexture = v->uEmissiveTexture;
	out.uMetallicTexture = v->uMetallicTexture;
	out.uRoughnessTexture = v->uRoughnessTexture;
	out.uAOTexture = v->uAOTexture;
	out.uTextureIndices = v->uTextureIndices;
	out.uTextureTableMode = v->uTextureTableMode;
	out.uMaterialFlags = v->uMaterialFlags;
	out.uMaterialEnhancement = v->uMaterialEnhancement;
	out.uDrawRecordMode = v->uDrawRecordMode;
	out.uDrawRecordCount = v->uDrawRecordCount;
	// Only where the full program would have read the table: elsewhere the maps stay as bound.
	out.directTextures = c.uTextureTableMode >= 0 && !v->usesTextureTable;
	return true;
}
