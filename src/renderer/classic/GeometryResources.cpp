/*
 * Builds one synthetic draw from fixed test data and checks what a scene packet frame records from
 * it. The builder fills the caller's four records, links them by pointer and plays scene, pass and
 * draw into the frame; the self-tests then compare the frame's counters and records with the
 * numbers that went in. The vertex, index and register blocks are shared by the whole file, so a
 * new build rewrites data that records of an earlier build still point to.
 */
#include "renderer/classic/GeometryResources.h"

#include <memory>

#include "engine/common/Common.h"
#include "renderer/classic/ClassicReports.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

// The limits are separate constants in the header, so resizing a pool on one side alone stops the
// build here.
static_assert(GEOMETRY_RESOURCES_MAX_GEOMETRY_RECORDS == SCENE_PACKET_MAX_GEOMETRY &&
                  GEOMETRY_RESOURCES_MAX_INSTANCE_RECORDS == SCENE_PACKET_MAX_INSTANCES,
              "the published record limits are the scene packets' pools");
static_assert(sizeof(glIndex_t) == 4, "geometry records describe 32-bit indexes");

namespace {

// The builder's test data: the blocks stand for device buffers the records only describe.
glIndex_t georecIndexes[6] = {0, 1, 2, 0, 2, 1};
vertCache_s georecVertexCache;
vertCache_s georecIndexCache;
float georecRegisters[4096];

// The two blocks get different names, offsets and sizes, so a record that mixes them up fails the
// comparison. The sizes fit the draw: 3 vertices of 64 bytes make 192, 6 indexes of 4 bytes make
// 24.
void GeorecResetTestData() {
	georecVertexCache = vertCache_s();
	georecVertexCache.bufferName = 101;
	georecVertexCache.offset = 64;
	georecVertexCache.size = 192;
	georecIndexCache = vertCache_s();
	georecIndexCache.bufferName = 202;
	georecIndexCache.isIndex = 1;
	georecIndexCache.offset = 128;
	georecIndexCache.size = 24;
	for (float &r : georecRegisters) {
		r = 0.0f;
	}
	// Four different values, which the record test expects back as the instance colour; a shifted
	// or swapped channel shows up.
	georecRegisters[1] = 0.2f;
	georecRegisters[2] = 0.4f;
	georecRegisters[3] = 0.6f;
	georecRegisters[4] = 0.8f;
}

// The indexes divisible by 5 are 0, 5, 10 and 15, the diagonal in row and column order alike.
void GeorecIdentity(float m[16]) {
	for (int i = 0; i < 16; i++) {
		m[i] = (i % 5) == 0 ? 1.0f : 0.0f;
	}
}

void GeorecFail(const char *what) { common->Printf("RendererGeometryResource self-test failed: %s\n", what); }

// The records of one build, each in frame memory of its own.
struct georecBuild_s {
	// The records refer to each other by raw pointer, so they have to live as long as the packets
	// are read; one owner gives them one lifetime.
	std::unique_ptr<kaScenePacketFrame> frame{new kaScenePacketFrame};
	std::unique_ptr<drawSurf_s> surface{new drawSurf_s};
	std::unique_ptr<srfTriangles_s> tri{new srfTriangles_s()};
	std::unique_ptr<viewEntity_s> space{new viewEntity_s};
	std::unique_ptr<viewDef_s> view{new viewDef_s};

	// The entity stays the caller's: the build merely stores its address in the space record.
	bool Build(bool viewModel, bool subview, bool renderDemo, const kaRenderEntityLocal *entity) {
		return R_GeometryResources_BuildSingleDrawPacket(frame.get(), surface.get(), tri.get(), space.get(),
		                                                 view.get(), viewModel, subview, renderDemo, entity);
	}
};

// Testing both differences covers either sign, and a NaN fails both comparisons, so it is not near
// anything.
bool GeorecNear(float a, float b) { return a - b < 1e-6f && b - a < 1e-6f; }

} // namespace

// The flags travel as fields of the records: viewModel as depthHackInView, subview under its own
// name, renderDemo as a negative view ID, and a remote camera through the entity. The entity may
// be null.
bool R_GeometryResources_BuildSingleDrawPacket(kaScenePacketFrame *frame, drawSurf_s *drawSurf, srfTriangles_s *tri,
                                               viewEntity_s *space, viewDef_s *view, bool viewModel, bool subview,
                                               bool renderDemo, const kaRenderEntityLocal *entity) {
	// Returns before anything is written, so the frame and the shared test blocks keep what they
	// held.
	if (frame == nullptr || drawSurf == nullptr || tri == nullptr || space == nullptr || view == nullptr) {
		return false;
	}
	*drawSurf = drawSurf_s();
	*tri = srfTriangles_s();
	*space = viewEntity_s();
	*view = viewDef_s();
	GeorecResetTestData();

	// Two triangles over the same three corners, the second wound the other way. Vertex and index
	// counts differ, so swapping them is noticed.
	tri->numVerts = 3;
	tri->numIndexes = 6;
	tri->indexes = georecIndexes;
	tri->vertexCacheEntry = &georecVertexCache;
	tri->indexCacheEntry = &georecIndexCache;
	tri->bounds = kaBounds(kaVec3(-1.0f, -2.0f, -3.0f), kaVec3(1.0f, 2.0f, 3.0f));

	space->def = entity;
	space->depthHackInView = viewModel;
	GeorecIdentity(space->modelMat);
	space->modelMat[12] = 4.0f; // column-major: the translation is the last column
	GeorecIdentity(space->modelViewMat);
	// Another element and another value than in the model matrix, so the record test can tell the
	// two matrices apart.
	space->modelViewMat[13] = 5.0f;

	drawSurf->triangles = tri;
	drawSurf->entity = space;
	drawSurf->surfMaterial = tr.defaultMaterial;
	// Without a default material the sort key is 0 instead of a read through a null pointer.
	drawSurf->sortKey = tr.defaultMaterial != nullptr ? tr.defaultMaterial->GetSort() : 0.0f;
	drawSurf->registers = georecRegisters;

	// The view's one surface; the builder's caller keeps the view, so the list lives beside the test data.
	static thread_local const drawSurf_s *surfaceList[1];
	// There is one slot a thread: the next build on this thread replaces the entry, also for a
	// view built before. It is a plain pointer, usable while that surface lives.
	surfaceList[0] = drawSurf;
	view->surfaces = surfaceList;
	view->surfaceCount = 1;
	view->subview = subview;
	view->request.viewID = renderDemo ? -1 : 1;
	GeorecIdentity(view->worldEntity.modelMat);

	frame->Clear();
	frame->MarkBackendDerived();
	// Each step runs if the one before it was accepted, while FinishScene is called in either
	// case.
	const bool scene = frame->AddScene(view, false);
	const bool pass = scene && frame->AddPass(RPC_DEPTH, true, false);
	const bool draw = pass && frame->AddDrawPacket(drawSurf, RPC_DEPTH, 0, 0);
	frame->FinishScene();
	return scene && pass && draw;
}

// Prints compile-time constants, so it needs no frame and no earlier build.
void R_GeometryResources_PrintGfxInfo() {
	common->Printf("Renderer geometry records: packet V%d, maxGeometryRecords=%d, maxInstanceRecords=%d, "
	               "indexedType=0x%x, legacyPointers=debug/provenance\n",
	               GEOMETRY_RESOURCES_RECORD_VERSION, GEOMETRY_RESOURCES_MAX_GEOMETRY_RECORDS,
	               GEOMETRY_RESOURCES_MAX_INSTANCE_RECORDS, GEOMETRY_RESOURCES_INDEX_TYPE);
}

// Checks the counters first and the contents second: record 0 is read once the counters have shown
// that exactly one geometry and one instance record exist.
bool R_GeometryResources_RunRecordSelfTest() {
	georecBuild_s b;
	if (!b.Build(true, false, false, nullptr)) {
		GeorecFail("packet build failed");
		return false;
	}
	const kaScenePacketFrame &frame = *b.frame;
	const scenePacketFrameStats_s &s = frame.Stats();
	const bool sorted = frame.ValidateSortKeys();
	if (s.geometryRecords != 1 || s.instanceRecords != 1 || s.geometryRecordRefs != 1 || s.instanceRefs != 1 ||
	    s.viewmodel != 1 || s.overflow != 0 || !sorted) {
		common->Printf("RendererGeometryResource self-test failed: record stats geom=%d inst=%d geomRefs=%d instRefs=%d "
		               "viewmodel=%d overflow=%d cause=%s sort=%d\n",
		               s.geometryRecords, s.instanceRecords, s.geometryRecordRefs, s.instanceRefs, s.viewmodel,
		               s.overflow, ScenePacketOverflowCause_Name(s.overflowCause), sorted ? 1 : 0);
		return false;
	}
	// These numbers mirror the builder and GeorecResetTestData; a change there has to be matched
	// here.
	const scenePacketGeometryRecord_s &g = frame.GeometryRecord(0);
	if (g.vertexCount != 3 || g.indexCount != 6 || g.vertexBuffer != 101 || g.vertexOffset != 64 ||
	    g.vertexStride != 64 || g.indexBuffer != 202 || g.indexOffset != 128 ||
	    g.indexType != GEOMETRY_RESOURCES_INDEX_TYPE || g.fallbackReason != GRF_NONE) {
		GeorecFail("geometry record mismatch");
		return false;
	}
	const scenePacketInstanceRecord_s &r = frame.InstanceRecord(0);
	// 4 and 5 are exact in a float and must come through unchanged; the colours are allowed a
	// small tolerance.
	if (r.modelMatrix[12] != 4.0f || r.modelViewMatrix[13] != 5.0f || !GeorecNear(r.color[0], 0.2f) ||
	    !GeorecNear(r.color[1], 0.4f) || !GeorecNear(r.color[2], 0.6f) || !GeorecNear(r.color[3], 0.8f) ||
	    (r.flags & SPIF_VIEWMODEL) == 0) {
		GeorecFail("instance record mismatch");
		return false;
	}
	return true;
}

// The first three cases each switch on one input of the builder and expect its counter to be 1.
// The last one leaves the builder out and records bare passes.
bool R_GeometryResources_RunCategorySelfTest() {
	{
		georecBuild_s b;
		if (!b.Build(false, true, false, nullptr) || b.frame->Stats().subview != 1) {
			GeorecFail("subview category mismatch");
			return false;
		}
	}
	{
		std::unique_ptr<renderView_s> remote(new renderView_s());
		std::unique_ptr<kaRenderEntityLocal> entity(new kaRenderEntityLocal);
		entity->parms.remoteView = remote.get();
		georecBuild_s b;
		const bool built = b.Build(false, false, false, entity.get());
		// Unlinked before the result is looked at, so neither the early return nor the normal exit
		// destroys the entity with the pointer still set.
		entity->parms.remoteView = nullptr;
		if (!built || b.frame->Stats().remote != 1) {
			GeorecFail("remote-camera category mismatch");
			return false;
		}
	}
	{
		georecBuild_s b;
		if (!b.Build(false, false, true, nullptr) || b.frame->Stats().demo != 1) {
			GeorecFail("render-demo category mismatch");
			return false;
		}
	}
	// A frame of its own, so the counters hold just the three passes below and the draw count has
	// to be 0.
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	std::unique_ptr<viewDef_s> view(new viewDef_s);
	frame->MarkBackendDerived();
	const renderPassCategory_t kinds[3] = {RPC_SPECIAL_EFFECTS, RPC_AUTHORED_POST, RPC_PRESENT};
	bool added = true;
	for (renderPassCategory_t kind : kinds) {
		// With added as the last operand, a refused kind does not keep the later ones from being
		// tried, yet the result stays false.
		added = frame->AddScene(view.get(), false) && frame->AddPass(kind, true, true) && added;
		frame->FinishScene();
	}
	const scenePacketFrameStats_s &s = frame->Stats();
	if (!added || s.fx != 1 || s.post != 1 || s.present != 1 || s.draws != 0) {
		GeorecFail("command category mismatch");
		return false;
	}
	return true;
}

// Offers one draw more than the pool holds and expects it to be refused. With a limit of 4096 the
// loop offers 4097 draws; 4096 draws and as many geometry records must remain, with the draw limit
// as the cause.
bool R_GeometryResources_RunOverflowSelfTest() {
	const int count = GEOMETRY_RESOURCES_MAX_GEOMETRY_RECORDS + 1;
	// Far too large for the stack, and kept apart from any frame being drawn.
	static srfTriangles_s tris[GEOMETRY_RESOURCES_MAX_GEOMETRY_RECORDS + 1];
	// Static storage survives between runs, hence the reset of each triangle record before use.
	static drawSurf_s surfaces[GEOMETRY_RESOURCES_MAX_GEOMETRY_RECORDS + 1];

	georecBuild_s b;
	if (!b.Build(false, false, false, nullptr)) {
		GeorecFail("packet build failed");
		return false;
	}
	kaScenePacketFrame &frame = *b.frame;
	// Drops the builder's own draw so that counting starts from zero; its view, surface and bounds
	// go on serving as templates.
	frame.Clear();
	frame.MarkBackendDerived();
	bool ok = frame.AddScene(b.view.get(), false) && frame.AddPass(RPC_DEPTH, true, false);
	for (int i = 0; i < count && ok; i++) {
		// Each draw gets a triangle record at its own address, because the check wants as many
		// geometry records as draws, although the index and cache blocks are shared.
		tris[i] = srfTriangles_s();
		tris[i].numVerts = 3;
		tris[i].numIndexes = 3;
		tris[i].indexes = georecIndexes;
		tris[i].vertexCacheEntry = &georecVertexCache;
		tris[i].indexCacheEntry = &georecIndexCache;
		tris[i].bounds = b.tri->bounds;
		surfaces[i] = *b.surface;
		surfaces[i].triangles = &tris[i];
		// The result is ignored because the last call is meant to fail; the counters tell what
		// happened.
		frame.AddDrawPacket(&surfaces[i], RPC_DEPTH, i, 0);
	}
	frame.FinishScene();
	const scenePacketFrameStats_s &s = frame.Stats();
	if (!ok || s.overflow == 0 || s.overflowCause != SPO_DRAWS || s.geometryRecords != count - 1 ||
	    s.draws != count - 1) {
		common->Printf("RendererGeometryResource self-test failed: overflow mismatch overflow=%d cause=%s geometry=%d "
		               "draws=%d\n",
		               s.overflow, ScenePacketOverflowCause_Name(s.overflowCause), s.geometryRecords, s.draws);
		// No early return, since the surfaces still have to be cleared below.
		ok = false;
	}
	// The surfaces point into this build's records, which go now.
	for (int i = 0; i < count; i++) {
		surfaces[i] = drawSurf_s();
	}
	return ok;
}

bool RendererGeometryResource_RunSelfTest() {
	// Stops at the first failure, which has printed its own line by then.
	if (!R_GeometryResources_RunRecordSelfTest() || !R_GeometryResources_RunCategorySelfTest() ||
	    !R_GeometryResources_RunOverflowSelfTest()) {
		return false;
	}
	common->Printf("RendererGeometryResource self-test passed (maxGeometry=%d maxInstances=%d categories=ok "
	               "overflow=ok)\n",
	               GEOMETRY_RESOURCES_MAX_GEOMETRY_RECORDS, GEOMETRY_RESOURCES_MAX_INSTANCE_RECORDS);
	return true;
}
