// The frame ownership self-test: views snapshotted, their sources changed, and the copies checked
// to have kept what the frame saw.

#include <cstring>
#include <unordered_set>

#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/FrameSnapshot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"

namespace {

// Holds the sources the snapshots read in one allocation. surface and laterSurface start on the
// same geometry, but the early snapshots move only surface, so laterSurface still refers to tri
// when the sources change.
struct selfTestScene_t {
	kaDrawVert verts[3];
	glIndex_t indexes[3] = {0, 1, 2};
	uint8_t skinVerts[3 * 32];
	float palette[12];
	float previous[9];
	uint8_t cacheBytes[16];
	float joints[12];
	vertCache_s cache;
	srfTriangles_s tri;
	renderView_s remote;
	kaRenderEntityLocal entity;
	kaRenderLightLocal light;
	viewEntity_s space;
	viewLight_s vLight;
	drawSurf_s surface;      // shared by the two early views
	drawSurf_s laterSurface; // the later view's record of the same surface
	const drawSurf_s *surfaces[1];
	const drawSurf_s *laterSurfaces[1];
	viewDef_s views[3];
};

// Links one triangle, one entity and one light into three views. Views 0 and 1 share a surface and
// the light; view 2 has laterSurface and no light. Array sizes follow what the snapshot reads: 12
// floats for one joint, 9 for three previous positions and 32 bytes per skinned vertex.
void Fill(selfTestScene_t &s) {
	std::memset(s.verts, 0, sizeof(s.verts));
	for (kaDrawVert &v : s.verts) {
		v.xyz = kaVec3(1.0f, 1.0f, 1.0f);
	}
	std::memset(s.skinVerts, 3, sizeof(s.skinVerts));
	for (float &f : s.palette) {
		f = 7.0f;
	}
	for (float &f : s.previous) {
		f = 8.0f;
	}
	std::memset(s.cacheBytes, 1, sizeof(s.cacheBytes));
	for (float &f : s.joints) {
		f = 1.0f;
	}
	// Smaller than the vertices, so preparing does not refresh it from them.
	s.cache.clientMemory = s.cacheBytes;
	s.cache.offset = 0;
	// 16 bytes cannot hold even the three positions, which take 3 * 12 = 36.
	s.cache.size = sizeof(s.cacheBytes);
	// Differs from the VCS_TEMPORARY that Check expects on the copy.
	s.cache.state = VCS_STATIC;
	std::memset(&s.tri, 0, sizeof(s.tri));
	s.tri.numVerts = 3;
	s.tri.verts = s.verts;
	s.tri.numIndexes = 3;
	s.tri.indexes = s.indexes;
	s.tri.numGpuSkinVerts = 3;
	s.tri.gpuSkinVerts = reinterpret_cast<const gpuSkinningVertex_s *>(s.skinVerts);
	s.tri.gpuJointPalette = s.palette;
	s.tri.numGpuJoints = 1;
	s.tri.previousPositions = s.previous;
	s.tri.previousPositionCount = 3;
	s.tri.vertexCacheEntry = &s.cache;
	s.tri.tangentsDerived = true;
	s.entity.parms.materialParms[0] = 14.0f;
	s.entity.parms.jointMats = reinterpret_cast<kaJointMat *>(s.joints);
	s.entity.parms.jointCount = 1;
	s.entity.parms.remoteView = &s.remote;
	s.light.parms.lightRadius[0] = 17.0f;
	s.space.def = &s.entity;
	s.vLight.def = &s.light;
	s.surface.triangles = &s.tri;
	s.surface.entity = &s.space;
	// Copied before any snapshot runs, so it keeps its own pointer to tri.
	s.laterSurface = s.surface;
	s.surfaces[0] = &s.surface;
	s.laterSurfaces[0] = &s.laterSurface;
	for (int i = 0; i < 3; i++) {
		viewDef_s &view = s.views[i];
		view.surfaces = i < 2 ? s.surfaces : s.laterSurfaces;
		view.surfaceCount = 1;
		view.entities = &s.space;
		view.lights = i < 2 ? &s.vLight : nullptr;
	}
}

// Changes every source the early views saw.
void ChangeSources(selfTestScene_t &s) {
	for (kaDrawVert &v : s.verts) {
		v.xyz = kaVec3(2.0f, 2.0f, 2.0f);
	}
	for (float &f : s.palette) {
		f = 9.0f;
	}
	for (float &f : s.previous) {
		f = 9.0f;
	}
	std::memset(s.cacheBytes, 5, sizeof(s.cacheBytes));
	s.entity.parms.materialParms[0] = 15.0f;
	s.light.parms.lightRadius[0] = 18.0f;
}

// Passes only if the early geometry kept the first values while the later one shows the change:
// position 1 against 2. It also requires the copies to be separate records, so equal values read
// through a source pointer do not count.
bool Check(selfTestScene_t &s) {
	const srfTriangles_s *early = s.surface.triangles;
	const srfTriangles_s *later = s.laterSurface.triangles;
	if (early == nullptr || later == nullptr || early == &s.tri || later == &s.tri || early == later) {
		return false;
	}
	if (early->verts == s.verts || early->verts == nullptr || early->verts[0].xyz.x != 1.0f ||
	    later->verts[0].xyz.x != 2.0f) {
		return false;
	}
	if (early->gpuJointPalette == nullptr || early->gpuJointPalette[0] != 7.0f || early->previousPositions == nullptr ||
	    early->previousPositions[0] != 8.0f || early->gpuJointPaletteStorage != nullptr) {
		return false;
	}
	const vertCache_s *cache = early->vertexCacheEntry;
	if (cache == nullptr || cache == &s.cache || static_cast<const uint8_t *>(cache->clientMemory)[0] != 1 ||
	    cache->state != VCS_TEMPORARY || cache->offset != 0) {
		return false;
	}
	// The space is shared by all three views. Its def was copied by the first, so it must still
	// hold 14 and not the 15 written before the last snapshot.
	const kaRenderEntityLocal *entity = s.space.def;
	if (entity == &s.entity || entity->parms.materialParms[0] != 14.0f ||
	    entity->parms.jointMats == reinterpret_cast<kaJointMat *>(s.joints) ||
	    entity->parms.remoteView == &s.remote) {
		return false;
	}
	const kaRenderLightLocal *light = s.vLight.def;
	if (light == &s.light || light->parms.lightRadius[0] != 17.0f) {
		return false;
	}
	return s.views[0].snapshotTaken && s.views[1].snapshotTaken && s.views[2].snapshotTaken;
}

} // namespace

// Snapshots into the live frame's slot and memory, then restores both. Without frame data or a
// current block it returns false.
bool R_FrameOwnershipSelfTest() {
	frameData_t *data = R_BackEndFrameData();
	if (data == nullptr || data->currentBlock == nullptr) {
		return false;
	}
	// What the test adds to the frame is taken back: its records point at this stack.
	deferredLightCopy_t *savedLights = data->snapshotLeases;
	frameMemoryBlock_t *savedBlock = data->currentBlock;
	const int savedUsed = savedBlock->used;
	const std::unordered_set<const void *> savedCopies = R_SnapshotFrameCopies(data->frameIndex);
	const size_t savedLeases = R_SnapshotLeasesOfSlot(data->frameIndex).size();

	// The parentheses zero the scene before member constructors run, so links and counts that Fill
	// leaves alone do not start with garbage.
	selfTestScene_t *scene = new selfTestScene_t();
	Fill(*scene);
	R_SnapshotRenderViewInternal(&scene->views[0]);
	R_SnapshotRenderViewInternal(&scene->views[1]);
	// Stream aliasing: the shared surface got one copy, and a second snapshot of a view none.
	const srfTriangles_s *firstCopy = scene->surface.triangles;
	// View 0 is already marked as taken, so this call must return without moving the pointer.
	R_SnapshotRenderViewInternal(&scene->views[0]);
	bool passed = scene->surface.triangles == firstCopy;
	ChangeSources(*scene);
	// Runs after the change: laterSurface must get a new copy with the new values, while the
	// shared space keeps the def copied earlier.
	R_SnapshotRenderViewInternal(&scene->views[2]);
	passed = passed && Check(*scene);

	// The frame state is put back before the scene is deleted, because the light record added to
	// snapshotLeases points at scene->light.
	R_SnapshotLeasesOfSlot(data->frameIndex).resize(savedLeases);
	R_SnapshotFrameCopies(data->frameIndex) = savedCopies;
	data->snapshotLeases = savedLights;
	data->currentBlock = savedBlock;
	// Rewinds the block to its earlier fill level, so the test's copies must not be read from here
	// on.
	savedBlock->used = savedUsed;
	delete scene;
	return passed;
}

void R_FrameOwnershipSelfTest_f(const kaCmdArgs &) {
	const bool passed = R_FrameOwnershipSelfTest();
	common->Printf("Renderer frame ownership self-test %s: geometry, cache bytes, stream aliases, later-view "
	               "isolation, palettes, previous positions and defs\n",
	               passed ? "passed" : "FAILED");
	if (!passed) {
		common->Error("Renderer frame ownership self-test failed");
	}
}
