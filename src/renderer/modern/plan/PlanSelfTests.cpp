// The console self-tests of the draw and submit plans: a hand-made sort, the vertex cache's
// frame temporaries, and one-surface frames of the default material drawn through both plans.

#include <cstring>
#include <memory>

#include "engine/common/Common.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// One world view with one surface of the default material, its geometry on the cache records the
// case asks for (records built here, which the vertex cache draws from like its own), and the
// frame, graph and table made from it. Kept alive while the plans read it.
struct planSelfTestScene_s {
	// The modes choose which cache entries the triangles carry. STATIC_CACHES and TEMP_INDEX_CACHE
	// attach both a vertex and an index entry, CPU_INDEXES attaches only the vertex entry so the
	// indexes are left in plain memory, and NO_CACHES attaches neither.
	enum cacheMode_t { STATIC_CACHES, NO_CACHES, TEMP_INDEX_CACHE, CPU_INDEXES };

	kaDrawVert verts[3] = {};
	glIndex_t indexes[3] = {0, 1, 2};
	srfTriangles_s tri;
	vertCache_s vertexEntry;
	vertCache_s indexEntry;
	viewEntity_s space;
	drawSurf_s surface;
	const drawSurf_s *list[1] = {&surface};
	viewDef_s view;
	renderCommandRecord_s drawView;
	std::unique_ptr<kaScenePacketFrame> frame{new kaScenePacketFrame};
	std::unique_ptr<kaRenderGraph> graph{new kaRenderGraph};

	// The members point at one another (the view at the list, the list at the surface, the surface
	// at the triangles and the space), so a scene must stay where it was constructed; a moved one
	// would still point into the old object.
	explicit planSelfTestScene_s(cacheMode_t mode) {
		// Zeroing first leaves both cache entry pointers null, which is what the modes that attach
		// fewer entries rely on.
		std::memset(static_cast<void *>(&tri), 0, sizeof(tri));
		tri.numVerts = 3;
		tri.verts = verts;
		tri.numIndexes = 3;
		tri.indexes = indexes;
		// No vertex positions are filled in, so the bounds are written by hand rather than derived
		// from the vertices.
		tri.bounds[0] = kaVec3(-1.0f, -1.0f, -1.0f);
		tri.bounds[1] = kaVec3(1.0f, 1.0f, 1.0f);
		vertexEntry.bufferName = 201;
		vertexEntry.size = static_cast<int32_t>(sizeof(verts));
		// The two index buffer names differ so that the submit test can tell from a command's
		// buffer alone which entry it came from: 203 for the temporary one, 202 for the static
		// one.
		indexEntry.bufferName = mode == TEMP_INDEX_CACHE ? 203 : 202;
		indexEntry.isIndex = true;
		indexEntry.size = static_cast<int32_t>(sizeof(indexes));
		indexEntry.state = mode == TEMP_INDEX_CACHE ? VCS_TEMPORARY : VCS_STATIC;
		if (mode != NO_CACHES) {
			tri.vertexCacheEntry = &vertexEntry;
		}
		if (mode == STATIC_CACHES || mode == TEMP_INDEX_CACHE) {
			tri.indexCacheEntry = &indexEntry;
		}
		surface.triangles = &tri;
		surface.entity = &space;
		surface.surfMaterial = tr.defaultMaterial;
		surface.sortKey = tr.defaultMaterial != nullptr ? tr.defaultMaterial->GetSort() : 0.0f;
		view.entities = &space;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.surfaces = list;
		view.surfaceCount = 1;
		for (int i = 0; i < 16; i++) {
			// Both matrices become the identity: the remainder is zero at 0, 5, 10 and 15, the
			// diagonal of a 4x4 matrix.
			view.projectionMat[i] = space.modelViewMat[i] = (i % 5) == 0 ? 1.0f : 0.0f;
		}
		drawView.commandId = RC_DRAW_VIEW;
		drawView.viewDef = &view;
		// The order matters: the graph and the material table are both made from the packets, so
		// the frame has to be filled first.
		R_ScenePackets_BuildLegacyCommandStream(&drawView, *frame);
		R_RenderGraph_BuildFromScenePackets(*frame, *graph);
		R_MaterialResourceTable_PrepareFrame(*frame);
	}
};

// What the frame's packets of the default material must become: nothing when the material or the
// geometry must stay classic, else each packet-backed depth and material-family packet one entry.
void PredictDraws(const kaScenePacketFrame &frame, const kaRenderGraph &graph, int &depth, int &material) {
	// Predicts from the packets what Build should count, without calling Build, so that the test
	// compares two separate answers. Both outputs are reset here, and callers need not clear them.
	depth = material = 0;
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &packet = frame.DrawPacket(i);
		const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(packet.materialIndex);
		// A packet counts only if it passes every test: a record without a fallback reason, not
		// PBR, usable geometry, and a pass category whose bit is set in the graph's mask. Category
		// 2, for example, is looked up as bit value 4.
		if (record == nullptr || record->fallbackReason != MRFR_NONE || record->pbr ||
		    R_ModernGLDrawPlan_GeometryFallbackReason(packet) != GRF_NONE ||
		    (graph.PacketBackedPassCategoryMask() & (1u << packet.passCategory)) == 0) {
			continue;
		}
		switch (packet.passCategory) {
			case RPC_DEPTH: depth++; break;
			case RPC_AMBIENT:
			case RPC_LIGHT_GRID:
			case RPC_GUI: material++; break;
			// Packets of other categories are counted nowhere, so if Build planned one, its total
			// would exceed the prediction and the draw test would fail.
			default: break;
		}
	}
}

// Returns false in every case, so a check can report and leave in one statement.
bool DrawPlanFailed(const char *reason) {
	common->Printf("RendererModernGLDrawPlan self-test failed: %s\n", reason);
	return false;
}

bool SubmitPlanFailed(const char *reason) {
	common->Printf("RendererModernGLSubmitPlan self-test failed: %s\n", reason);
	return false;
}

// The sort's hand-made case: four reorderable world commands of two programs and a locked GUI
// command after them.
bool SortCase() {
	static drawPacket_s packets[5];
	static modernGLDrawPlanEntry_s entries[5];
	static viewDef_s view;
	static modernGLSubmitCommand_s commands[5];
	// Programs alternate, so before sorting each command differs from its neighbour. Vertex buffer
	// and material index are derived from the program (200 gives 20, 100 gives 10) and therefore
	// change exactly where it does.
	const uint32_t programs[5] = {200, 100, 200, 100, 300};
	for (int i = 0; i < 5; i++) {
		// The arrays are static and keep the sorted result of an earlier run, so each run wipes
		// them before filling them again.
		std::memset(static_cast<void *>(&packets[i]), 0, sizeof(packets[i]));
		std::memset(static_cast<void *>(&entries[i]), 0, sizeof(entries[i]));
		std::memset(static_cast<void *>(&commands[i]), 0, sizeof(commands[i]));
		const bool locked = i == 4;
		packets[i].sceneCategory = locked ? SPC_GUI : SPC_WORLD;
		packets[i].passCategory = locked ? RPC_GUI : RPC_AMBIENT;
		entries[i].packet = &packets[i];
		modernGLSubmitCommand_s &c = commands[i];
		c.entry = &entries[i];
		c.view = &view;
		c.passCategory = packets[i].passCategory;
		c.pipeline = locked ? MGDP_GUI : MGDP_GBUFFER;
		c.program = programs[i];
		c.vertexBuffer = programs[i] / 10;
		c.materialTableIndex = static_cast<int32_t>(programs[i] / 10);
		c.indexBuffer = 301;
		c.indexed = true;
		c.indexType = 0x1405;
		c.vertexStride = 64;
		c.blendMode = locked ? 5 : 0;
		// Remembers the starting slot, which is how the order check below recognises the locked
		// command after the sort.
		c.insertionIndex = i;
		c.bucketIndex = -1;
	}
	modernGLSubmitPlanStats_s stats;
	std::memset(&stats, 0, sizeof(stats));
	R_ModernGLSubmitPlan_RebuildBatchStats(commands, 5, stats);
	// Cleared between the two calls so that the value checked below has to be written by the sort
	// and cannot be left over from the rebuild.
	stats.stateBucketsAfter = 0;
	// An installed hook replaces the built-in sort and gets the same arguments; its result must
	// pass the same checks.
	if (rg_modernGLSubmitPlanSelfTestSortHook != nullptr) {
		rg_modernGLSubmitPlanSelfTestSortHook(commands, 5, stats);
	} else {
		R_ModernGLSubmitPlan_SortCommands(commands, 5, stats);
	}
	const uint32_t expected[4] = {100, 100, 200, 200};
	// The locked command must still be in the last slot. The eligible flags were zeroed above, so
	// a true one has to come from the called code.
	bool order = commands[4].insertionIndex == 4 && !commands[4].sortEligible;
	for (int i = 0; i < 4; i++) {
		order = order && commands[i].program == expected[i] && commands[i].sortEligible;
	}
	if (!order) {
		return SubmitPlanFailed("sort order or lock mismatch");
	}
	// Worked through: 200, 100, 200, 100, 300 is five state runs, and 100, 100, 200, 200, 300 is
	// three, so two are saved, and likewise for program, material and vertex buffer. With ties
	// kept in insertion order the first four slots hold commands 1, 3, 0 and 2, so all four have
	// moved. They form one span with two buckets.
	if (stats.sortEligible != 4 || stats.sortLocked != 1 || stats.sortSpans != 1 || stats.sortBuckets != 2 ||
	    stats.sortMoved != 4 || stats.stateBucketsBefore != 5 || stats.stateBucketsAfter != 3 || stats.sortSaved != 2 ||
	    stats.programSaved != 2 || stats.materialSaved != 2 || stats.vboSaved != 2) {
		common->Printf("RendererModernGLSubmitPlan self-test failed: sort stats mismatch (eligible=%d locked=%d "
		               "spans=%d buckets=%d moved=%d state=%d/%d saved=%d program=%d material=%d vbo=%d)\n",
		               stats.sortEligible, stats.sortLocked, stats.sortSpans, stats.sortBuckets, stats.sortMoved,
		               stats.stateBucketsBefore, stats.stateBucketsAfter, stats.sortSaved, stats.programSaved,
		               stats.materialSaved, stats.vboSaved);
		return false;
	}
	return true;
}

// Allocates one index and one vertex block and checks that each is marked as a frame temporary,
// carries the right index flag and reports exactly the size asked for.
bool FrameTempCase() {
	const uint8_t data[192] = {};
	const vertCache_s *index = vertexCache.AllocFrameTemp(data, 24, true);
	if (index == nullptr || !vertexCache.IsFrameTemporary(index) || !index->isIndex || index->size != 24) {
		return SubmitPlanFailed("frame-temp index cache tagging mismatch");
	}
	const vertCache_s *vertex = vertexCache.AllocFrameTemp(data, 192, false);
	if (vertex == nullptr || !vertexCache.IsFrameTemporary(vertex) || vertex->isIndex || vertex->size != 192) {
		return SubmitPlanFailed("frame-temp vertex cache tagging mismatch");
	}
	return true;
}

} // namespace

bool RendererModernGLDrawPlan_RunSelfTest() {
	// Until the executor starts the library with the context, the plans' tests start it themselves.
	R_ModernGLShaderLibrary_EnsureStarted();
	// Without the library there are no programs to plan with, so the test counts as passed and the
	// message says why.
	if (!R_ModernGLShaderLibrary_Stats().available) {
		common->Printf("RendererModernGLDrawPlan self-test passed (shader library unavailable)\n");
		return true;
	}
	planSelfTestScene_s scene(planSelfTestScene_s::STATIC_CACHES);
	// The plan holds 4096 entries of well over 100 bytes each inside the object, so it is put on
	// the heap and not on the stack.
	std::unique_ptr<kaModernGLDrawPlan> plan(new kaModernGLDrawPlan);
	plan->Build(*scene.frame, *scene.graph);
	const modernGLDrawPlanStats_s &s = plan->Stats();
	int depth = 0, material = 0;
	PredictDraws(*scene.frame, *scene.graph, depth, material);
	if (s.sourcePackets != scene.frame->NumDrawPackets() || s.plannedDraws != depth + material) {
		return DrawPlanFailed("draw count mismatch");
	}
	// An empty plan may have no batch, but one planned draw already needs at least one.
	const int expectedBatches = s.plannedDraws > 0 ? 1 : 0;
	if (s.depthDraws != depth || s.materialFamilyDraws != material || s.stateBatches < expectedBatches ||
	    s.programChanges > s.stateBatches || s.overflow) {
		return DrawPlanFailed("plan classification mismatch");
	}
	if (plan->NumEntries() != s.plannedDraws) {
		return DrawPlanFailed("entry count mismatch");
	}
	bool kinds[MGSP_KIND_COUNT] = {};
	for (int i = 0; i < plan->NumEntries(); i++) {
		const modernGLDrawPlanEntry_s &e = plan->Entry(i);
		// Zero is never a valid GL program name, and a negative location means that the uniform is
		// absent. The two draw-record uniforms must be present together or absent together.
		if (e.program == 0 || e.uModelViewProjection < 0 || e.key.mat == 0 ||
		    (e.uDrawRecordMode >= 0) != (e.uDrawRecordCount >= 0)) {
			return DrawPlanFailed("shader metadata mismatch");
		}
		if (e.materialTableIndex != e.materialRecordIndex || e.geometryRecordIndex < 0 || e.instanceRecordIndex < 0) {
			return DrawPlanFailed("material table index mismatch");
		}
		kinds[e.programKind] = true;
	}
	// Depth packets must have produced the depth program. Material packets may use any of five
	// kinds, since the pipeline chosen depends on the pass and on what is enabled; one of them is
	// enough.
	if ((depth > 0 && !kinds[MGSP_DEPTH]) || (material > 0 && !kinds[MGSP_FLAT_MATERIAL] && !kinds[MGSP_GBUFFER_OPAQUE] &&
	                                           !kinds[MGSP_CLUSTERED_FORWARD_OPAQUE] && !kinds[MGSP_LIGHT_GRID] &&
	                                           !kinds[MGSP_GUI])) {
		return DrawPlanFailed("shader-kind coverage mismatch");
	}
	common->Printf("RendererModernGLDrawPlan self-test passed (planned=%d fallback=%d batches=%d glsl=%d)\n",
	               s.plannedDraws, s.fallbackPackets, s.stateBatches, s.highestGLSL);
	return true;
}

bool RendererModernGLSubmitPlan_RunSelfTest() {
	// These two cases need no shader programs, so they run before the library check and count even
	// where the library is unavailable.
	if (!SortCase() || !FrameTempCase()) {
		return false;
	}
	R_ModernGLShaderLibrary_EnsureStarted();
	if (!R_ModernGLShaderLibrary_Stats().available) {
		common->Printf("RendererModernGLSubmitPlan self-test passed (shader library unavailable)\n");
		return true;
	}
	std::unique_ptr<kaModernGLDrawPlan> plan(new kaModernGLDrawPlan);
	std::unique_ptr<kaModernGLSubmitPlan> submit(new kaModernGLSubmitPlan);

	// Copied out of the first scene because the plans are reused: the next submit Build replaces
	// the statistics, while the later scenes are still compared with the ready count.
	int ready = 0, programBatches = 0, vertexBatches = 0, indexBatches = 0, sortEligible = 0, sortSaved = 0;
	{
		planSelfTestScene_s scene(planSelfTestScene_s::STATIC_CACHES);
		plan->Build(*scene.frame, *scene.graph);
		submit->Build(*plan);
		const modernGLSubmitPlanStats_s &s = submit->Stats();
		if (!s.ready || s.commands != plan->NumEntries() || s.fallbacks != 0) {
			return SubmitPlanFailed("ready draw count mismatch");
		}
		// The first command has nothing bound before it, so any non-empty plan shows at least one
		// program change, one vertex buffer change and one bucket.
		if (s.commands > 0 && (s.programChanges < 1 || s.vertexBufferChanges < 1 || s.stateBucketsAfter < 1)) {
			return SubmitPlanFailed("ready state-batch mismatch");
		}
		for (int i = 0; i < submit->NumCommands(); i++) {
			const modernGLSubmitCommand_s &c = submit->Command(i);
			if (c.indexed && (c.indexBuffer != 202 || c.indexUpload)) {
				return SubmitPlanFailed("ready index-source mismatch");
			}
			// The submit command repeats values of its draw plan entry; a difference here means
			// that they were lost or altered on the way.
			if (c.materialTableIndex != c.entry->materialTableIndex || c.materialTableIndex != c.materialRecordIndex) {
				return SubmitPlanFailed("material table index mismatch");
			}
			if (c.uDrawRecordMode != c.entry->uDrawRecordMode || c.uDrawRecordCount != c.entry->uDrawRecordCount) {
				return SubmitPlanFailed("draw-record uniform propagation mismatch");
			}
		}
		ready = s.commands;
		programBatches = s.programChanges;
		vertexBatches = s.vertexBufferChanges;
		indexBatches = s.indexBufferChanges;
		sortEligible = s.sortEligible;
		sortSaved = s.sortSaved;
	}
	const int fallback = submit->Stats().fallbacks;
	{
		planSelfTestScene_s scene(planSelfTestScene_s::NO_CACHES);
		plan->Build(*scene.frame, *scene.graph);
		// Geometry without caches must be refused by the draw plan itself. Asking for a geometry
		// fallback as well as zero draws rules out a plan that is empty for another reason.
		if (plan->Stats().plannedDraws != 0 || plan->Stats().geometryFallbacks == 0) {
			return SubmitPlanFailed("early geometry fallback count mismatch");
		}
	}
	int tempIndex = 0;
	{
		planSelfTestScene_s scene(planSelfTestScene_s::TEMP_INDEX_CACHE);
		plan->Build(*scene.frame, *scene.graph);
		submit->Build(*plan);
		// Only the source of the indexes differs from the static scene, so the same number of
		// commands is expected.
		if (submit->Stats().cachedIndexCommands != ready) {
			return SubmitPlanFailed("temp index-cache draw count mismatch");
		}
		for (int i = 0; i < submit->NumCommands(); i++) {
			if (submit->Command(i).indexBuffer != 203 || submit->Command(i).indexUpload) {
				return SubmitPlanFailed("temp index-cache source mismatch");
			}
		}
		tempIndex = submit->Stats().cachedIndexCommands;
	}
	int uploadIndex = 0;
	{
		planSelfTestScene_s scene(planSelfTestScene_s::CPU_INDEXES);
		plan->Build(*scene.frame, *scene.graph);
		submit->Build(*plan);
		if (submit->Stats().uploadIndexCommands != ready) {
			return SubmitPlanFailed("index-upload draw count mismatch");
		}
		for (int i = 0; i < submit->NumCommands(); i++) {
			const modernGLSubmitCommand_s &c = submit->Command(i);
			// Without an index cache entry the command must name no index buffer and instead carry
			// a pointer to the indexes to upload.
			if (!c.indexUpload || c.indexBuffer != 0 || c.uploadIndexes == nullptr) {
				return SubmitPlanFailed("index-upload source mismatch");
			}
		}
		uploadIndex = submit->Stats().uploadIndexCommands;
	}
	common->Printf("RendererModernGLSubmitPlan self-test passed (ready=%d fallback=%d tempIndex=%d uploadIndex=%d "
	               "programBatches=%d vertexBatches=%d indexBatches=%d sortEligible=%d sortSaved=%d)\n",
	               ready, fallback, tempIndex, uploadIndex, programBatches, vertexBatches, indexBatches, sortEligible,
	               sortSaved);
	return true;
}
