// The render world as a generated-cache payload: what may be written, what a payload must hold to
// be trusted, and how a trusted payload becomes the world. A payload is taken whole or not at all:
// nothing of the current world changes until every check has passed.

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/ModelCache.h"
#include "renderer/models/ModelManager.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/RenderWorldValidation.h"
#include "renderer/world/cache/RenderWorldCache.h"

namespace {

// The first character goes into the lowest byte, so a tag written low byte first reads in the file
// as its four letters in order. The casts through unsigned char keep a negative char from
// spreading its sign into the higher bytes.
constexpr uint32_t Tag(char a, char b, char c, char d) {
	return static_cast<uint32_t>(static_cast<unsigned char>(a)) | static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 |
	       static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16 |
	       static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// The writer and the reader share these tags and versions, and the reader takes only an exact
// match. Any change to the layout of the world or shadow record needs a new version number, or
// older payloads would be read with the wrong fields.
const uint32_t WORLD_PAYLOAD_TAG = Tag('V', 'L', 'Q', 'W');
const int32_t WORLD_PAYLOAD_VERSION = 2;
const uint32_t SHADOW_PAYLOAD_TAG = Tag('V', 'L', 'Q', 'H');
const int32_t SHADOW_PAYLOAD_VERSION = 1;
const int MODEL_KIND_STATIC = 1;
const int MODEL_KIND_SHADOW = 2;

// These limits apply when reading as well as when writing, so a world that was written is not
// refused later for its counts. The byte limits are 128 MiB for one model's payload, 512 MiB for
// the whole payload and 384 MiB for the models once they are in memory.
const int MAX_MODELS = 65536;
const int MAX_MODEL_PAYLOAD = 134217728;
const int MAX_TOTAL_PORTAL_POINTS = 1048576;
const int MAX_SHADOW_VERTS = 1048576;
const int MAX_SHADOW_INDEXES = 16777216;
const int MAX_PLANE_BITS = 127;
const int64_t MAX_PAYLOAD = 536870912;
const int64_t MAX_MODEL_MEMORY = 402653184;
const int COPY_PIECE = 16384;
const float MAX_DISTANCE = 1e9f;

// What each record costs in memory once read, charged against the reader's budget.
const int64_t MODEL_ELEMENT = 8;
const int64_t AREA_ELEMENT = 456;
const int64_t PORTAL_ELEMENT = 80;
const int64_t NODE_ELEMENT = 28;
const int64_t POINT_ELEMENT = 12;
// The least bytes a record takes in the file: a portal of three points without fade, and a node.
const int64_t MIN_PORTAL_RECORD = 4 + 4 + 4 + 3 * 12 + 1 + 4 + 4;
// A plane of four floats and two child numbers make 24 bytes, so 10 nodes need at least 240 bytes
// left in the file. The reader checks this before it sizes its node array, so a false count cannot
// ask for a large allocation.
const int64_t NODE_RECORD = 16 + 4 + 4;

// The name that marks a world without a map; neither the writer nor the reader accepts it as a map
// identity.
const char *const FREED_NAME = "<FREED>";

// Lets a unique_ptr hold a surface from R_AllocStaticTriSurf, which must go back through
// R_FreeStaticTriSurf and not through delete.
struct TriFree {
	void operator()(srfTriangles_s *tri) const { R_FreeStaticTriSurf(tri); }
};

// Takes cleared storage from the renderer's static heap and runs each record's constructor in
// place. A count of zero still asks for room for one record, but constructs none.
template <typename T>
T *ClearedRecords(int count) {
	T *items = static_cast<T *>(R_ClearedStaticAlloc(sizeof(T) * static_cast<size_t>(count > 0 ? count : 1)));
	for (int i = 0; i < count; i++) {
		new (&items[i]) T();
	}
	return items;
}

// Makes the key under which two names that differ only in case collide, such as "_Area0" and
// "_area0". A null name gives the empty key.
std::string Lower(const char *name) {
	std::string key = name != nullptr ? name : "";
	for (char &c : key) {
		c = kaStr::ToLower(c);
	}
	return key;
}

// Requires 0 <= near <= far <= 1e9, both finite. Equal distances pass: 100 and 100 is accepted,
// 200 and 100 is not.
bool ValidDistances(float distanceNear, float distanceFar) {
	return R_RenderModelCacheFloatIsFinite(distanceNear) && R_RenderModelCacheFloatIsFinite(distanceFar) &&
	       distanceNear >= 0.0f && distanceNear <= MAX_DISTANCE && distanceFar >= distanceNear &&
	       distanceFar <= MAX_DISTANCE;
}

// Compares the stored bits and not the values, so 0.0 and -0.0 count as different. The payload
// keeps one copy for both sides of a portal, and that copy stands for both only if they match
// exactly.
bool SameBits(float a, float b) {
	return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Null means that there is no fade image, and the writer turns that into the payload's fade flag.
const char *ImageName(const kaImage *image) {
	return image != nullptr ? image->GetName() : nullptr;
}

// The shadow-model counts that a payload may carry.
bool ValidShadowCounts(int numVerts, int noCaps, int noFrontCaps, int numIndexes, int planeBits) {
	// The three index counts are nested prefixes of one index list, each a whole number of
	// triangles: without caps <= without front caps <= all. For example 12, 18 and 24 pass, while
	// 12, 9 and 24 fail because the second is less than the first.
	return numVerts >= 1 && numVerts <= MAX_SHADOW_VERTS && noCaps >= 0 && noCaps <= MAX_SHADOW_INDEXES &&
	       noCaps % 3 == 0 && noFrontCaps >= noCaps && noFrontCaps <= MAX_SHADOW_INDEXES && noFrontCaps % 3 == 0 &&
	       numIndexes >= 1 && numIndexes <= MAX_SHADOW_INDEXES && numIndexes % 3 == 0 && numIndexes >= noFrontCaps &&
	       planeBits >= 0 && planeBits <= MAX_PLANE_BITS;
}

// Whether a shadow model can go into the cache in the shadow form and come back the same.
// The payload operations belong to the static model; any other model has no payload.
const kaRenderModelStatic *WorldPayloadStatic(const kaRenderModel *model) {
	// The cast gives null for a model of another class, so callers must test the result before
	// using it.
	return dynamic_cast<const kaRenderModelStatic *>(model);
}
kaRenderModelStatic *WorldPayloadStatic(kaRenderModel *model) {
	return dynamic_cast<kaRenderModelStatic *>(model);
}
// Gives 0 for a model that is not static. Callers compare the result with 1, so such a model fails
// the same test as a static one with the wrong payload type.
int WorldPayloadModelType(const kaRenderModel *model) {
	const kaRenderModelStatic *staticModel = WorldPayloadStatic(model);
	return staticModel != nullptr ? staticModel->LevelLoadCachePayloadType() : 0;
}

// The shadow form keeps only the name, the counts, the cap plane bits, the vertex positions and
// the indexes. Whatever else a surface can hold must therefore be at the value ReadShadowPayload
// leaves it with, or the model would come back different. A field added to srfTriangles_s that
// matters to shadow models needs a test here too.
bool ShadowModelWritable(const kaRenderModel *model) {
	if (model->IsDefaultModel() || model->IsDynamicModel() != 0 || model->IsReloadable() ||
	    model->IsStaticWorldModel() || model->NumSurfaces() != 1 || model->NumBaseSurfaces() != 1 ||
	    !R_RenderWorld_IsSafeString(model->Name())) {
		return false;
	}
	const modelSurface_s *surface = model->Surface(0);
	// The payload does not name a material. The reader gives the surface tr.defaultMaterial, so no
	// other material may be written.
	if (surface == nullptr || tr.defaultMaterial == nullptr || surface->shader != tr.defaultMaterial) {
		return false;
	}
	const srfTriangles_s *tri = surface->geometry;
	if (tri == nullptr || tri->shadowVerts == nullptr || tri->indexes == nullptr || tri->verts != nullptr ||
	    tri->silTraceVerts != nullptr || tri->silTraceVertStorage != nullptr || tri->silIndexes != nullptr ||
	    tri->numMirroredVerts != 0 || tri->mirroredVerts != nullptr || tri->numDupVerts != 0 ||
	    tri->dupVerts != nullptr || tri->numSilEdges != 0 || tri->silEdges != nullptr || tri->facePlanes != nullptr ||
	    tri->dominantTris != nullptr || tri->sourceSurface != nullptr || tri->packedMeshRef != nullptr ||
	    tri->skinToModelTransforms != nullptr || tri->numSkinToModelTransforms != 0 ||
	    tri->gpuSkinDrawVerts != nullptr || tri->gpuSkinVerts != nullptr || tri->gpuJointPalette != nullptr ||
	    tri->previousPositions != nullptr || tri->modeFlag != 0 || tri->smoothNormals || tri->tangentsDerived ||
	    tri->facePlanesDerived || tri->closedHull || tri->deformedCopy) {
		return false;
	}
	// The plane bits are unsigned in the surface but signed in the payload. A value above
	// 0x7fffffff is passed as -1, which the range check refuses, instead of being narrowed.
	if (!ValidShadowCounts(tri->numVerts, tri->numIndexesWithoutCaps, tri->numIndexesWithoutFrontCaps,
	                       tri->numIndexes, static_cast<int>(tri->capPlaneBits > 0x7fffffffu ? -1 : tri->capPlaneBits))) {
		return false;
	}
	kaBounds b;
	b.Clear();
	for (int i = 0; i < tri->numVerts; i++) {
		const shadowCache_s &v = tri->shadowVerts[i];
		const kaVec3 p(v.x, v.y, v.z);
		// Only x, y and z are written and the reader sets w to 1, so a vertex with another w could
		// not be restored.
		if (v.w != 1.0f || !R_RenderWorld_IsValidVector(p)) {
			return false;
		}
		b.AddPoint(p);
	}
	// The bounds are not stored either: the reader rebuilds them from the points. They must equal
	// the bounds built here in the same way, so a box that was widened or is out of date makes the
	// model unwritable.
	if (!R_RenderWorld_IsValidBounds(tri->bounds) || tri->bounds[0] != b[0] || tri->bounds[1] != b[1]) {
		return false;
	}
	for (int i = 0; i < tri->numIndexes; i++) {
		if (tri->indexes[i] < 0 || tri->indexes[i] >= tri->numVerts) {
			return false;
		}
	}
	return true;
}

// Call this only after ShadowModelWritable has accepted the model, as surface 0 and its arrays are
// used without a check. The order of the fields is the order in which ReadShadowPayload takes
// them.
bool WriteShadowPayload(const kaRenderModel *model, kaFile &file) {
	const srfTriangles_s *tri = model->Surface(0)->geometry;
	kaRenderModelCacheWriter out(file);
	out.WriteUnsignedInt(SHADOW_PAYLOAD_TAG);
	out.WriteInt(SHADOW_PAYLOAD_VERSION);
	out.WriteString(model->Name(), RENDER_WORLD_MAX_SAFE_STRING);
	out.WriteInt(tri->numVerts);
	out.WriteInt(tri->numIndexesWithoutCaps);
	out.WriteInt(tri->numIndexesWithoutFrontCaps);
	out.WriteInt(tri->numIndexes);
	out.WriteInt(static_cast<int32_t>(tri->capPlaneBits));
	// Each loop stops at the first failed write, and the writer's state carries that failure to
	// the return value.
	for (int i = 0; i < tri->numVerts && out.IsGood(); i++) {
		const shadowCache_s &v = tri->shadowVerts[i];
		out.WriteVec3(kaVec3(v.x, v.y, v.z));
	}
	for (int i = 0; i < tri->numIndexes && out.IsGood(); i++) {
		out.WriteInt(static_cast<int32_t>(tri->indexes[i]));
	}
	return out.IsGood();
}

// A shadow model from its payload, or null; built as the compiled world reader builds one.
kaRenderModel *ReadShadowPayload(kaFile &file) {
	kaRenderModelCacheReader in(file);
	uint32_t tag = 0;
	int32_t version = 0;
	kaStr name;
	int numVerts = 0;
	int noCaps = 0;
	int noFrontCaps = 0;
	int numIndexes = 0;
	int32_t planeBits = 0;
	// The conditions run from left to right and stop at the first failure, so a field is read only
	// when those before it were good. The last one asks for 12 bytes a vertex and 4 an index, so
	// 100 vertices and 300 indexes need 2400 bytes to be left before anything is allocated.
	if (!in.ReadUnsignedInt(tag) || tag != SHADOW_PAYLOAD_TAG || !in.ReadInt(version) ||
	    version != SHADOW_PAYLOAD_VERSION || !in.ReadString(name, RENDER_WORLD_MAX_SAFE_STRING) ||
	    !R_RenderWorld_IsSafeString(name.c_str()) ||
	    !in.ReadCount(numVerts, MAX_SHADOW_VERTS, static_cast<int64_t>(sizeof(shadowCache_s))) ||
	    !in.ReadCount(noCaps, MAX_SHADOW_INDEXES, 0) || !in.ReadCount(noFrontCaps, MAX_SHADOW_INDEXES, 0) ||
	    !in.ReadCount(numIndexes, MAX_SHADOW_INDEXES, 4) || !in.ReadInt(planeBits) ||
	    !ValidShadowCounts(numVerts, noCaps, noFrontCaps, numIndexes, planeBits) ||
	    !in.HasBytes(static_cast<int64_t>(numVerts) * 12 + static_cast<int64_t>(numIndexes) * 4)) {
		return nullptr;
	}
	if (tr.defaultMaterial == nullptr) {
		return nullptr;
	}
	// The holder frees the surface on each early return below. It gives the surface up only when
	// the model is ready to take it.
	std::unique_ptr<srfTriangles_s, TriFree> tri(R_AllocStaticTriSurf());
	R_AllocStaticTriSurfShadowVerts(tri.get(), numVerts);
	R_AllocStaticTriSurfIndexes(tri.get(), numIndexes);
	tri->numVerts = numVerts;
	tri->numIndexes = numIndexes;
	tri->numIndexesWithoutCaps = noCaps;
	tri->numIndexesWithoutFrontCaps = noFrontCaps;
	tri->capPlaneBits = static_cast<uint32_t>(planeBits);
	// The bounds start empty and grow with each point read, which is how ShadowModelWritable
	// computed the box it compared.
	tri->bounds.Clear();
	for (int i = 0; i < numVerts; i++) {
		kaVec3 p;
		if (!in.ReadVec3(p) || !R_RenderWorld_IsValidVector(p)) {
			return nullptr;
		}
		tri->shadowVerts[i] = {p.x, p.y, p.z, 1.0f};
		tri->bounds.AddPoint(p);
	}
	if (!R_RenderWorld_IsValidBounds(tri->bounds)) {
		return nullptr;
	}
	// Each index is checked against the vertex count before it is stored, so a finished surface
	// has no index outside its vertices.
	for (int i = 0; i < numIndexes; i++) {
		int32_t index = 0;
		if (!in.ReadInt(index) || index < 0 || index >= numVerts) {
			return nullptr;
		}
		tri->indexes[i] = static_cast<glIndex_t>(index);
	}
	if (!in.IsGood()) {
		return nullptr;
	}

	// The model manager makes the model when there is one; otherwise, or when it returns null, a
	// plain static model is made here. The unique_ptr deletes it if the name check below refuses
	// it.
	kaRenderModel *made = renderModelManager != nullptr ? renderModelManager->AllocModel() : nullptr;
	std::unique_ptr<kaRenderModel> model(made != nullptr ? made : new kaRenderModelStatic);
	model->InitEmpty(name.c_str());
	// A shadow model must not count as a static world model. The writer refuses such a model too,
	// so this turns away only a payload that the writer would not have made.
	if (model->IsStaticWorldModel()) {
		return nullptr;
	}
	modelSurface_s surface;
	surface.id = 0;
	surface.shader = tr.defaultMaterial;
	surface.geometry = tri.release();
	// Ownership of the surface passes to the model here. No check that can fail comes after it, so
	// the model is returned whole.
	model->AddSurface(surface);
	return model.release();
}

// One portal as the payload holds it, until the world is committed.
struct portalRecord_t {
	// The writer stores the area that side 1 leads to first and the area that side 0 leads to
	// second. Side 0 therefore lies in positiveSideArea and leads to negativeSideArea.
	int positiveSideArea;
	int negativeSideArea;
	std::vector<kaVec3> points;
	bool hasFade;
	kaStr fadeName;
	float distanceNear;
	float distanceFar;
};

} // namespace

// Without a file system no file is made and Get() returns null, so callers test it before they
// write.
kaRenderWorldCacheMemoryFileOwner::kaRenderWorldCacheMemoryFileOwner() {
	if (fileSystem != nullptr) {
		file = new kaFile_Memory("render-world-cache-scratch");
	}
}

kaRenderWorldCacheMemoryFileOwner::~kaRenderWorldCacheMemoryFileOwner() {
	delete file;
}

// Deletes whatever is still held. After Release the list is empty, so models handed to the world
// are not deleted here.
kaRenderWorldCacheModelOwner::~kaRenderWorldCacheModelOwner() {
	for (kaRenderModel *model : models) {
		delete model;
	}
}

std::vector<kaRenderModel *> kaRenderWorldCacheModelOwner::Release() {
	std::vector<kaRenderModel *> released;
	// The swap empties the holder in the same step that fills the result, so each model has one
	// owner at a time.
	released.swap(models);
	return released;
}

// Both directions use this check: the writer on the world's own models, the reader on the models
// just read, before the current world is freed.
bool R_RenderWorld_IsValidModelList(kaRenderModel *const *models, int numModels, int numAreas) {
	if (numModels < numAreas || numModels > MAX_MODELS || (numModels > 0 && models == nullptr)) {
		return false;
	}
	// One hash of the names, so a world of many models is checked in linear time.
	std::unordered_map<std::string, const kaRenderModel *> byName;
	byName.reserve(static_cast<size_t>(numModels));
	for (int i = 0; i < numModels; i++) {
		const kaRenderModel *model = models[i];
		if (model == nullptr || WorldPayloadModelType(model) != 1 || model->IsDefaultModel() ||
		    !R_RenderWorld_IsSafeString(model->Name())) {
			return false;
		}
		// emplace reports false when the key is already there, which is how two names that differ
		// only in case are found.
		if (!byName.emplace(Lower(model->Name()), model).second) {
			return false;
		}
	}
	// The searched names are already in lower case, so they match the folded keys. With two areas
	// both "_area0" and "_area1" must be there; models beyond those may have other names.
	for (int a = 0; a < numAreas; a++) {
		char name[32];
		std::snprintf(name, sizeof(name), "_area%i", a);
		const auto found = byName.find(name);
		if (found == byName.end() || !found->second->IsStaticWorldModel()) {
			return false;
		}
	}
	return true;
}

// Checks the whole world first, then builds the payload in a scratch file and copies it to the
// caller's file with one write at the end. A refusal at an earlier step leaves the caller's file
// untouched.
bool kaRenderWorldLocal::WriteLevelLoadCachePayload(kaFile &file) const {
	// 1: a packed world holds buffers the payload has no room for.
	if (md5rProcData != nullptr) {
		common->DPrintf("Render-world cache skipped for '%s': packed MD5R world\n", worldName.c_str());
		return false;
	}
	// 2
	if (worldName.IsEmpty() || worldName.Cmp(FREED_NAME) == 0 || !R_RenderWorld_IsSafeString(worldName.c_str()) ||
	    worldTimeStamp == -1) {
		common->DPrintf("Render-world cache skipped: invalid map identity\n");
		return false;
	}
	const char *name = worldName.c_str();
	// 3
	if (!R_RenderWorld_IsValidModelList(worldModels.Ptr(), worldModels.Num(), numPortalAreas)) {
		common->DPrintf("Render-world cache skipped for '%s': model validation failed\n", name);
		return false;
	}
	// 4
	if (!CachePortalsValid()) {
		common->DPrintf("Render-world cache skipped for '%s': portal validation failed\n", name);
		return false;
	}
	// 5
	if (!R_RenderWorld_IsValidNodeGraph(areaNodes, numAreaNodes, numPortalAreas)) {
		common->DPrintf("Render-world cache skipped for '%s': BSP validation failed\n", name);
		return false;
	}

	// 6
	kaRenderWorldCacheMemoryFileOwner image;
	if (image.Get() == nullptr) {
		return false;
	}
	kaRenderModelCacheWriter out(*image.Get());
	out.WriteUnsignedInt(WORLD_PAYLOAD_TAG);
	out.WriteInt(WORLD_PAYLOAD_VERSION);
	// A reserved word. The reader refuses any value but 0.
	out.WriteUnsignedInt(0);
	out.WriteString(name, RENDER_WORLD_MAX_SAFE_STRING);
	out.WriteUnsigned64(static_cast<uint64_t>(worldTimeStamp));
	// The checksum is not compared when the payload is read; it is handed back as the world's
	// worldCrc. The name and the time stamp decide whether the payload fits the map.
	out.WriteUnsignedInt(worldCrc);
	out.WriteInt(worldModels.Num());

	// 7
	for (int i = 0; i < worldModels.Num() && out.IsGood(); i++) {
		const kaRenderModel *model = worldModels[i];
		kaRenderWorldCacheMemoryFileOwner payload;
		bool written = false;
		int kind = MODEL_KIND_STATIC;
		if (payload.Get() != nullptr) {
			// A shadow model takes the short shadow form, and the static model's own payload is
			// used for the rest. The kind written before the bytes tells the reader which of the
			// two to expect.
			if (R_RenderWorld_IsShadowModel(model)) {
				kind = MODEL_KIND_SHADOW;
				written = ShadowModelWritable(model) && WriteShadowPayload(model, *payload.Get());
			} else {
				written = WorldPayloadStatic(model) != nullptr && WorldPayloadStatic(model)->WriteLevelLoadCachePayload(*payload.Get());
			}
		}
		const int length = written ? payload.Get()->Length() : 0;
		// One model that cannot be written gives up the whole world's payload, as a world that
		// lacks one of its models would not be the same world.
		if (!written || length < 1 || length > MAX_MODEL_PAYLOAD || payload.Get()->GetDataPtr() == nullptr) {
			common->DPrintf("Render-world cache skipped for '%s': model payload %d ('%s') failed\n", name, i,
			                model->Name());
			return false;
		}
		out.WriteInt(kind);
		out.WriteInt(length);
		out.WriteBytes(payload.Get()->GetDataPtr(), length);
	}

	// 8
	out.WriteInt(numPortalAreas);
	out.WriteInt(numInterAreaPortals);
	for (int i = 0; i < numInterAreaPortals && out.IsGood(); i++) {
		const portal_s *side0 = interAreaPortals[i].sides[0];
		const portal_s *side1 = interAreaPortals[i].sides[1];
		// Side 1 leads back to the area that side 0 lies in. If side 0 leads to area 5 and side 1
		// to area 2, then 2 and 5 are written, and the reader makes side 0 lie in area 2 and lead
		// to area 5.
		out.WriteInt(side1->toArea);
		out.WriteInt(side0->toArea);
		// Only side 0's winding, fade image and distances are written. CachePortalsValid has shown
		// that side 1 has the same values and the same points in reverse order.
		const kaWinding &w = *side0->winding;
		out.WriteInt(w.GetNumPoints());
		for (int p = 0; p < w.GetNumPoints() && out.IsGood(); p++) {
			out.WriteVec3(kaVec3(w[p].x, w[p].y, w[p].z));
		}
		const char *fade = ImageName(side0->fadeImage);
		out.WriteBool(fade != nullptr);
		if (fade != nullptr) {
			out.WriteString(fade, RENDER_WORLD_MAX_SAFE_STRING);
		}
		out.WriteFloat(side0->distanceNear);
		out.WriteFloat(side0->distanceFar);
	}
	out.WriteInt(numAreaNodes);
	// A node's commonArea is not written; the reader sets it to a starting value instead.
	for (int i = 0; i < numAreaNodes && out.IsGood(); i++) {
		const areaNode_t &node = areaNodes[i];
		out.WriteVec4(kaVec4(node.plane[0], node.plane[1], node.plane[2], node.plane[3]));
		out.WriteInt(node.children[0]);
		out.WriteInt(node.children[1]);
	}

	// 9
	const int64_t length = image.Get()->Length();
	// Write errors are remembered by the writer, so this one test covers the loops above that
	// stopped early. The size limit also keeps the length within the int that the file's Write
	// takes.
	if (!out.IsGood() || length < 1 || length > MAX_PAYLOAD || image.Get()->GetDataPtr() == nullptr) {
		return false;
	}
	return file.Write(image.Get()->GetDataPtr(), static_cast<int>(length)) == static_cast<int>(length);
}

// Shows that each pair of portal sides can be rebuilt from side 0 alone, and that the area lists
// hold exactly these sides. The order matters: the pairs are checked first, and the walk through
// the lists relies on their pointers.
bool kaRenderWorldLocal::CachePortalsValid() const {
	if (numPortalAreas < 1 || numPortalAreas > RENDER_WORLD_MAX_AREAS || portalAreas == nullptr ||
	    areaScreenRects == nullptr || numInterAreaPortals < 0 || numInterAreaPortals > RENDER_WORLD_MAX_PORTALS ||
	    (numInterAreaPortals > 0 && interAreaPortals == nullptr)) {
		return false;
	}
	int totalPoints = 0;
	for (int i = 0; i < numInterAreaPortals; i++) {
		const interAreaPortal_s &iap = interAreaPortals[i];
		const portal_s *s0 = iap.sides[0];
		const portal_s *s1 = iap.sides[1];
		// The two sides must be different records that both point back to this pair. The list walk
		// below finds a side's index through that pointer.
		if (s0 == nullptr || s1 == nullptr || s0 == s1 || s0->pair != &iap || s1->pair != &iap ||
		    s0->winding == nullptr || s1->winding == nullptr) {
			return false;
		}
		if (s0->toArea < 0 || s0->toArea >= numPortalAreas || s1->toArea < 0 || s1->toArea >= numPortalAreas ||
		    s0->toArea == s1->toArea) {
			return false;
		}
		if (s0->fadeImage != s1->fadeImage || !SameBits(s0->distanceNear, s1->distanceNear) ||
		    !SameBits(s0->distanceFar, s1->distanceFar) || !ValidDistances(s0->distanceNear, s0->distanceFar)) {
			return false;
		}
		const int n = s0->winding->GetNumPoints();
		// The total is compared by subtraction so that the sum cannot overflow. As totalPoints
		// never passes the limit, the difference is never negative.
		if (n < 3 || n > RENDER_WORLD_MAX_PORTAL_POINTS || s1->winding->GetNumPoints() != n ||
		    n > MAX_TOTAL_PORTAL_POINTS - totalPoints) {
			return false;
		}
		totalPoints += n;
		for (int p = 0; p < n; p++) {
			const kaVec5 &a = (*s0->winding)[p];
			// Side 1 runs around the same polygon the other way, so with four points, point 0 must
			// match point 3 and point 1 must match point 2. The reader gets side 1 by reversing
			// side 0.
			const kaVec5 &b = (*s1->winding)[n - 1 - p];
			if (!SameBits(a.x, b.x) || !SameBits(a.y, b.y) || !SameBits(a.z, b.z)) {
				return false;
			}
		}
		if (!R_RenderWorld_IsValidWinding(*s0->winding)) {
			return false;
		}
		if (s0->fadeImage != nullptr && !R_RenderWorld_IsSafeString(s0->fadeImage->GetName())) {
			return false;
		}
	}
	// Every side listed once, in the area it leads out of.
	std::vector<uint8_t> listed(static_cast<size_t>(numInterAreaPortals) * 2, 0);
	int64_t sides = 0;
	for (int a = 0; a < numPortalAreas; a++) {
		for (const portal_s *p = portalAreas[a].portals; p != nullptr; p = p->next) {
			// The pointer must lie inside the portal array before it is turned into an index, as
			// the flag below is found by that index.
			if (p->pair < interAreaPortals || p->pair >= interAreaPortals + numInterAreaPortals) {
				return false;
			}
			const int index = static_cast<int>(p->pair - interAreaPortals);
			const int side = p->pair->sides[0] == p ? 0 : p->pair->sides[1] == p ? 1 : -1;
			// A side belongs in the list of the area that its opposite side leads to. A side that
			// is neither of its pair's two sides gives -1 and is refused.
			if (side < 0 || p->pair->sides[1 - side]->toArea != a) {
				return false;
			}
			uint8_t &seen = listed[static_cast<size_t>(index) * 2 + static_cast<size_t>(side)];
			// A second visit is refused. This also ends the walk if a list loops back on itself.
			if (seen != 0) {
				return false;
			}
			seen = 1;
			sides++;
		}
	}
	// No side was counted twice, so reaching twice the number of portals means that none is
	// missing from the lists.
	return sides == static_cast<int64_t>(numInterAreaPortals) * 2;
}

// Reads everything into local holders, checks it, and only then replaces the world. On false the
// current world is as it was, but the file's position may have moved, so the caller cannot simply
// go on reading from it.
bool kaRenderWorldLocal::ReadLevelLoadCachePayload(kaFile &file, const char *mapName, long time) {
	// 1
	if (mapName == nullptr || !R_RenderWorld_IsSafeString(mapName) || time == -1) {
		return false;
	}
	const int64_t start = file.Tell();
	// The payload is what lies between the current position and the end of the file, so it must be
	// the last thing in the file.
	const int64_t available = static_cast<int64_t>(file.Length()) - start;
	if (start < 0 || available < 1 || available > MAX_PAYLOAD) {
		return false;
	}

	// 2
	kaRenderModelCacheReader in(file);
	uint32_t tag = 0;
	int32_t version = 0;
	uint32_t reserved = 1;
	kaStr storedName;
	uint64_t storedTime = 0;
	uint32_t storedCrc = 0;
	int numModels = 0;
	// The stored name may differ from the map's in case only, but the time must be equal, so a map
	// saved with another time stamp does not get this payload.
	if (!in.ReadUnsignedInt(tag) || tag != WORLD_PAYLOAD_TAG || !in.ReadInt(version) ||
	    version != WORLD_PAYLOAD_VERSION || !in.ReadUnsignedInt(reserved) || reserved != 0 ||
	    !in.ReadString(storedName, RENDER_WORLD_MAX_SAFE_STRING) || !R_RenderWorld_IsSafeString(storedName.c_str()) ||
	    storedName.Cmp(FREED_NAME) == 0 || storedName.Icmp(mapName) != 0 || !in.ReadUnsigned64(storedTime) ||
	    static_cast<int64_t>(storedTime) != static_cast<int64_t>(time) || !in.ReadUnsignedInt(storedCrc) ||
	    !in.ReadCount(numModels, MAX_MODELS, MODEL_ELEMENT)) {
		return false;
	}

	// 3
	kaRenderWorldCacheModelOwner pending;
	int64_t modelMemory = 0;
	std::vector<char> piece(COPY_PIECE);
	for (int i = 0; i < numModels; i++) {
		int32_t kind = 0;
		int length = 0;
		if (!in.ReadInt(kind) || (kind != MODEL_KIND_STATIC && kind != MODEL_KIND_SHADOW) ||
		    !in.ReadCount(length, MAX_MODEL_PAYLOAD, 1) || length < 1 || length > available) {
			return false;
		}
		// Each model is read from its own copy of its bytes, so its reader cannot run on into the
		// next record, and the check below can tell whether it used them all.
		kaFile_Memory bytes("render-world-cache-model");
		for (int copied = 0; copied < length;) {
			// Copying in pieces means that a false length fails when the input ends, not after one
			// large allocation. A model of 40000 bytes takes pieces of 16384, 16384 and 7232.
			const int n = length - copied < COPY_PIECE ? length - copied : COPY_PIECE;
			if (!in.ReadBytes(piece.data(), n) || bytes.Write(piece.data(), n) != n) {
				return false;
			}
			copied += n;
		}
		bytes.MakeReadOnly();
		kaRenderModel *model = nullptr;
		if (kind == MODEL_KIND_STATIC) {
			kaRenderModel *made = renderModelManager != nullptr ? renderModelManager->AllocModel() : nullptr;
			std::unique_ptr<kaRenderModel> fresh(made != nullptr ? made : new kaRenderModelStatic);
			kaRenderModelStatic *freshStatic = WorldPayloadStatic(fresh.get());
			// The model must be of the static class before its payload can be read. If either
			// fails, the unique_ptr deletes the model.
			if (freshStatic == nullptr || !freshStatic->ReadLevelLoadCachePayload(bytes)) {
				return false;
			}
			model = fresh.release();
		} else {
			model = ReadShadowPayload(bytes);
			if (model == nullptr) {
				return false;
			}
		}
		// The model goes to the holder before the checks that follow, so a refusal there deletes
		// it too.
		pending.Add(model);
		// Bytes left over mean that the stored length and the content disagree, so the payload is
		// refused even though the model itself could be read.
		if (bytes.Tell() != bytes.Length() || WorldPayloadModelType(model) != 1 || model->Memory() < 1) {
			return false;
		}
		// The sum is kept in 64 bits and checked after each model, so the reader stops soon after
		// the limit is passed instead of loading the rest first.
		modelMemory += model->Memory();
		if (modelMemory > MAX_MODEL_MEMORY) {
			return false;
		}
	}

	// 4
	int numAreas = 0;
	int numPortals = 0;
	// A world has at least one area but may have no portals. The byte check comes before the
	// portal array is sized: 100 portals need at least 5700 bytes, 57 for each.
	if (!in.ReadCount(numAreas, RENDER_WORLD_MAX_AREAS, AREA_ELEMENT) || numAreas < 1 ||
	    !in.ReadCount(numPortals, RENDER_WORLD_MAX_PORTALS, PORTAL_ELEMENT) ||
	    !in.HasBytes(static_cast<int64_t>(numPortals) * MIN_PORTAL_RECORD)) {
		return false;
	}
	std::vector<portalRecord_t> portals(static_cast<size_t>(numPortals));
	int totalPoints = 0;
	for (portalRecord_t &record : portals) {
		int numPoints = 0;
		// The same rules that CachePortalsValid applies to a live world: both areas in range, not
		// the same area, at least three points, and the total within its limit.
		if (!in.ReadInt(record.positiveSideArea) || record.positiveSideArea < 0 ||
		    record.positiveSideArea >= numAreas || !in.ReadInt(record.negativeSideArea) ||
		    record.negativeSideArea < 0 || record.negativeSideArea >= numAreas ||
		    record.negativeSideArea == record.positiveSideArea ||
		    !in.ReadCount(numPoints, RENDER_WORLD_MAX_PORTAL_POINTS, POINT_ELEMENT) || numPoints < 3 ||
		    numPoints > MAX_TOTAL_PORTAL_POINTS - totalPoints) {
			return false;
		}
		totalPoints += numPoints;
		record.points.resize(static_cast<size_t>(numPoints));
		// A temporary winding for the shape check only. The record keeps plain points, and the
		// world's own windings are made after the commit.
		kaWinding w;
		w.SetNumPoints(numPoints);
		for (int p = 0; p < numPoints; p++) {
			kaVec3 &v = record.points[static_cast<size_t>(p)];
			if (!in.ReadVec3(v) || !R_RenderWorld_IsValidVector(v)) {
				return false;
			}
			w[p].Set(v.x, v.y, v.z, 0.0f, 0.0f);
		}
		if (!R_RenderWorld_IsValidWinding(w) || !in.ReadBool(record.hasFade)) {
			return false;
		}
		if (record.hasFade &&
		    (!in.ReadString(record.fadeName, RENDER_WORLD_MAX_SAFE_STRING) ||
		     !R_RenderWorld_IsSafeString(record.fadeName.c_str()))) {
			return false;
		}
		if (!in.ReadFloat(record.distanceNear) || !in.ReadFloat(record.distanceFar) ||
		    !ValidDistances(record.distanceNear, record.distanceFar)) {
			return false;
		}
	}

	// 5
	int numNodes = 0;
	// At least one node is required, and the bytes for all of them must be there before the array
	// is sized.
	if (!in.ReadCount(numNodes, RENDER_WORLD_MAX_AREA_NODES, NODE_ELEMENT) || numNodes < 1 ||
	    !in.HasBytes(static_cast<int64_t>(numNodes) * NODE_RECORD)) {
		return false;
	}
	std::vector<areaNode_t> nodes(static_cast<size_t>(numNodes));
	for (areaNode_t &node : nodes) {
		kaVec4 plane;
		if (!in.ReadVec4(plane) || !in.ReadInt(node.children[0]) || !in.ReadInt(node.children[1])) {
			return false;
		}
		node.plane = kaPlane(plane.x, plane.y, plane.z, plane.w);
		// The payload holds no common area, so each node gets this starting value here and takes
		// it along when the records are copied into the world.
		node.commonArea = -2;
	}

	// 6
	if (!in.IsGood() || file.Tell() != file.Length() ||
	    !R_RenderWorld_IsValidModelList(pending.Models().data(), static_cast<int>(pending.Models().size()), numAreas) ||
	    !R_RenderWorld_IsValidNodeGraph(nodes.data(), numNodes, numAreas)) {
		return false;
	}

	// 7: commit.
	FreeWorld();
	worldName = storedName;
	worldTimeStamp = time;
	worldCrc = storedCrc;
	numPortalAreas = numAreas;
	portalAreas = ClearedRecords<portalArea_s>(numPortalAreas);
	areaScreenRects = ClearedRecords<kaScreenRect>(numPortalAreas);
	SetupAreaRefs();
	numInterAreaPortals = numPortals;
	interAreaPortals = ClearedRecords<interAreaPortal_s>(numInterAreaPortals);
	for (int i = 0; i < numInterAreaPortals; i++) {
		const portalRecord_t &record = portals[static_cast<size_t>(i)];
		const int a1 = record.positiveSideArea;
		const int a2 = record.negativeSideArea;
		std::unique_ptr<kaWinding> w(new kaWinding);
		w->SetNumPoints(static_cast<int>(record.points.size()));
		for (size_t p = 0; p < record.points.size(); p++) {
			const kaVec3 &v = record.points[p];
			(*w)[static_cast<int>(p)].Set(v.x, v.y, v.z, 0.0f, 0.0f);
		}
		// Stays null when the portal has no fade or when there is no image manager; both sides
		// then have no fade image.
		const kaImage *fadeImage = nullptr;
		if (record.hasFade && globalImages != nullptr) {
			fadeImage =
			    globalImages->ImageFromFile(record.fadeName.c_str(), TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D, true, 0);
		}
		interAreaPortal_s &iap = interAreaPortals[i];
		// The reversed copy must be made before the loop, because side 0 takes the first winding
		// away from its holder.
		std::unique_ptr<kaWinding> reversed(w->Reverse());
		for (int side = 0; side < 2; side++) {
			portal_s *p = static_cast<portal_s *>(R_ClearedStaticAlloc(sizeof(portal_s)));
			new (p) portal_s();
			p->winding = side == 0 ? w.release() : reversed.release();
			// Each side takes the plane from its own winding, so the two planes face opposite
			// ways.
			p->winding->GetPlane(p->plane);
			p->toArea = side == 0 ? a2 : a1;
			p->fadeImage = fadeImage;
			p->distanceNear = record.distanceNear;
			p->distanceFar = record.distanceFar;
			p->pair = &iap;
			// Each side is put at the head of the list of the area it leads out of: side 0 in a1,
			// side 1 in a2. A later portal therefore comes before an earlier one in the list.
			portalArea_s &from = portalAreas[side == 0 ? a1 : a2];
			p->next = from.portals;
			from.portals = p;
			iap.sides[side] = p;
		}
	}
	numAreaNodes = numNodes;
	areaNodes = ClearedRecords<areaNode_t>(numAreaNodes);
	// Copies the checked nodes as they are, with the commonArea value set while reading.
	std::memcpy(static_cast<void *>(areaNodes), nodes.data(), sizeof(areaNode_t) * nodes.size());
	// Release empties the holder before the first model is added, so the holder's destructor does
	// not delete models that the world now has.
	for (kaRenderModel *model : pending.Release()) {
		AddWorldModel(model);
	}
	// Runs last, when the areas, portals, nodes and models are all in place.
	R_RenderWorld_FinalizeLoadedWorld(this);
	return true;
}
