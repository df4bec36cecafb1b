/*
 * Finds, loads, builds, counts and purges collision models, which live in one table of slots
 * searched by name. A load request is turned into a full name, then tried against the table, the
 * collision file and finally, for real loads, the render model of that name. A freshly generated
 * model belongs to its caller until StoreModel puts it in a slot; from then on the table owns it.
 * Freeing only lowers a count, and the memory goes when a purge finds the count at zero or below.
 */
#include <cstring>

#include "collision/CollisionModel_local.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "lib/memory/Heap.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"

/*
==============================================================
	The model table by name: map models carry the map's name before their own, render-model
	and proc clip models keep theirs. Purged models keep their object and name in the slot, so
	a later load of the same name fills the same slot and keeps its reference count.
==============================================================
*/

namespace {

bool IsProcClipModelName(const char *name) {
	return kaStr::Cmpn(name, CM_PROC_CLIP_PREFIX, static_cast<int>(strlen(CM_PROC_CLIP_PREFIX))) == 0;
}

// Before the cvar system exists this answers false, so early loads behave as in a normal run.
bool MakingBuild() { return cvarSystem != nullptr && cvarSystem->GetCVarBool("com_makingBuild"); }

// The name as render-model names are compared: forward slashes and no extension.
kaStr RenderModelKey(const char *name) {
	// Both "models\a.lwo" and "models/a.ase" become "models/a", so a model loaded from one source
	// format serves a request for the other.
	kaStr key = name;
	key.BackSlashesToSlashes();
	key.StripFileExtension();
	return key;
}

}  // namespace

// Builds the name the table is searched by. With map "maps\foo.map", "door" becomes
// "maps/foo/door" and "world" becomes "maps/foo/worldMap". A null or empty map leaves the name
// without a prefix, which ExtractCollisionModel relies on.
kaStr kaCollisionModelManagerLocal::GetFullModelName(const char *mapName, const char *modelName) {
	kaStr name = modelName != nullptr ? modelName : "";
	name.BackSlashesToSlashes();
	if (name.Icmp("world") == 0) {
		name = "worldMap";
	} else {
		// A name that already has a path gets the same renaming on its last part alone: in
		// "a/world" the slash is at 1, Mid keeps "a/", and the result is "a/worldMap".
		const int slash = name.Last('/');
		if (slash >= 0 && kaStr::Icmp(name.c_str() + slash + 1, "world") == 0) {
			name = name.Mid(0, slash + 1) + "worldMap";
		}
	}
	if (mapName == nullptr || mapName[0] == '\0' || name.IsEmpty()) {
		return name;
	}
	// These names are the same whichever map asks for them, so a prefix would give one model a
	// separate slot per map.
	if (name.IcmpnPath("models/", 7) == 0 || name.IcmpnPath("gfx/", 4) == 0 || name.IcmpnPath("maps/", 5) == 0 ||
	    IsProcClipModelName(name.c_str())) {
		return name;
	}
	kaStr full = mapName;
	full.BackSlashesToSlashes();
	full.StripFileExtension();
	full += "/";
	full += name;
	return full;
}

bool kaCollisionModelManagerLocal::IsRenderModelName(const char *name) {
	if (name == nullptr) {
		return false;
	}
	return kaStr::IcmpnPath(name, "models/", 7) == 0 || kaStr::IcmpnPath(name, "gfx/", 4) == 0;
}

int kaCollisionModelManagerLocal::FindModelIndex(const char *name) {
	if (models == nullptr || name == nullptr) {
		return -1;
	}
	for (int i = 0; i < numModels; i++) {
		if (models[i] != nullptr && models[i]->name.Icmp(name) == 0) {
			return i;
		}
	}
	return -1;
}

kaCollisionModelLocal *kaCollisionModelManagerLocal::FindModel(const char *name) {
	const int index = FindModelIndex(name);
	return index >= 0 ? models[index] : nullptr;
}

// Only models that hold geometry qualify, so a purged slot does not hide a usable model with
// another extension. The first match in slot order wins.
kaCollisionModelLocal *kaCollisionModelManagerLocal::FindEquivalentRenderModel(const char *name) {
	if (name == nullptr || name[0] == '\0' || !IsRenderModelName(name) || models == nullptr) {
		return nullptr;
	}
	const kaStr key = RenderModelKey(name);
	for (int i = 0; i < numModels; i++) {
		kaCollisionModelLocal *model = models[i];
		if (model != nullptr && model->HoldsGeometry() && IsRenderModelName(model->name.c_str()) &&
		    RenderModelKey(model->name.c_str()).Icmp(key.c_str()) == 0) {
			return model;
		}
	}
	return nullptr;
}

// The exact name comes first. If its slot was purged, the search goes on to a render model that
// differs only in extension; null means the model has to be loaded or built.
kaCollisionModelLocal *kaCollisionModelManagerLocal::FindModelWithGeometry(const char *name) {
	kaCollisionModelLocal *model = FindModel(name);
	if (model != nullptr && model->HoldsGeometry()) {
		return model;
	}
	return FindEquivalentRenderModel(name);
}

int kaCollisionModelManagerLocal::FindAvailableModelIndex(int preferred, bool allowProcClipSlots) {
	auto reusable = [&](int slot) {
		const kaCollisionModelLocal *model = models[slot];
		if (model == nullptr) {
			return true;
		}
		// A purged model gives up its slot only when no reference is left. Trace models keep
		// theirs, and proc clip models do unless the caller allows taking them.
		return !model->HoldsGeometry() && model->refCount <= 0 && !model->isTraceModel &&
		       (allowProcClipSlots || !IsProcClipModelName(model->name.c_str()));
	};
	if (preferred >= 0 && preferred < CM_MAX_MODELS) {
		// A preferred slot past the end of the count is free by definition. With 3 models and a
		// preference for 7, the answer is 7 and StoreModel raises the count to 8, which is one
		// reason walks over the table test for null.
		if (preferred >= numModels || reusable(preferred)) {
			return preferred;
		}
	}
	for (int i = 0; i < numModels; i++) {
		if (i != preferred && reusable(i)) {
			return i;
		}
	}
	return numModels < CM_MAX_MODELS ? numModels : -1;
}

// Takes ownership of the model and returns its slot. A slot that already carries this name is used
// before anything else, so the preference matters only for new names and a name is not stored
// twice.
int kaCollisionModelManagerLocal::StoreModel(kaCollisionModelLocal *model, int preferred, bool allowProcClipSlots) {
	if (model == nullptr) {
		return -1;
	}
	EnsureModelTable();
	int slot = FindModelIndex(model->name.c_str());
	if (slot < 0) {
		slot = FindAvailableModelIndex(preferred, allowProcClipSlots);
		if (slot < 0) {
			// The caller hands the model over; it is not left behind when the error unwinds.
			DestroyModel(model);
			common->Error("LoadModel: no free slots");
		}
	}
	// Storing a model that already sits in this slot must not destroy it, hence the second test.
	if (models[slot] != nullptr && models[slot] != model) {
		DestroyModel(models[slot]);
	}
	models[slot] = model;
	if (numModels < slot + 1) {
		numModels = slot + 1;
	}
	return slot;
}

// Counts single loads for render models only. Map models are counted together by name prefix in
// AddToMapModelReferenceCounts.
void kaCollisionModelManagerLocal::CM_AddRenderModelReference(kaCollisionModelLocal *model) {
	if (model != nullptr && IsRenderModelName(model->name.c_str())) {
		model->refCount++;
	}
}

void kaCollisionModelManagerLocal::AddToMapModelReferenceCounts(const char *mapName, int delta) {
	kaStr prefix = mapName != nullptr ? mapName : "";
	prefix.StripFileExtension();
	// An empty prefix compares zero characters and would match the whole table, so it changes
	// nothing.
	if (prefix.IsEmpty() || models == nullptr) {
		return;
	}
	for (int i = 0; i < numModels; i++) {
		if (models[i] != nullptr && models[i]->name.IcmpnPath(prefix.c_str(), prefix.Length()) == 0) {
			models[i]->refCount += delta;
		}
	}
}

void kaCollisionModelManagerLocal::FreeMap(const char *mapName) { AddToMapModelReferenceCounts(mapName, -1); }

// Returns null when no source has the model. A precache request stops after the collision file and
// never builds from a render model; a real load goes on to do so.
kaCollisionModel *kaCollisionModelManagerLocal::LoadModel(const char *mapName, const char *modelName, bool precache) {
	EnsureModelTable();
	const kaStr fullName = GetFullModelName(mapName, modelName);
	// This points into fullName, which must stay alive and unchanged for the rest of the function.
	const char *name = fullName.c_str();
	// Misses are not remembered during a build, where collision files are being written and a file
	// absent now may exist later.
	const bool recordMisses = precache && !MakingBuild();


	if (kaCollisionModelLocal *model = FindModelWithGeometry(name)) {
		CM_AddRenderModelReference(model);
		return model;
	}
	// Only precaching trusts the list of misses. A real load tries the file again, then the render
	// model.
	if (recordMisses && missingCollisionFiles.FindIndex(fullName) >= 0) {
		return nullptr;
	}
	if (LoadCollisionModelFile(name, 0)) {
		if (kaCollisionModelLocal *model = FindModelWithGeometry(name)) {
			CM_AddRenderModelReference(model);
			return model;
		}
		// The file was read but held no model of this name, nor an equivalent render model. A real
		// load falls through and generates one.
		common->Warning("kaCollisionModelManagerLocal::LoadModel: collision file for '%s' contains different model", name);
		if (recordMisses) {
			missingCollisionFiles.AddUnique(fullName);
			return nullptr;
		}
		if (precache) {
			return nullptr;
		}
	} else if (precache) {
		if (recordMisses) {
			missingCollisionFiles.AddUnique(fullName);
		}
		return nullptr;
	}

	kaCollisionModelLocal *model = LoadRenderModel(name);
	if (model == nullptr) {
		return nullptr;
	}
	// No slot is preferred, and purged proc clip models keep theirs. The slot is needed below,
	// where the range from slot to slot + 1 writes just this model.
	const int slot = StoreModel(model, -1, false);
	if (MakingBuild()) {
		WriteCollisionModelsToFile(name, slot, slot + 1, 0);
	}
	CM_AddRenderModelReference(model);
	return model;
}

void kaCollisionModelManagerLocal::PreCacheModel(const char *mapName, const char *modelName) {
	kaCollisionModel *loadedModel = LoadModel(mapName, modelName, true);
	// Precaching holds no reference.
	kaCollisionModelLocal *model = static_cast<kaCollisionModelLocal *>(loadedModel);
	// LoadModel has just added one reference to a render model; taking it off again leaves the
	// count as it was, so PurgeModels can still free the model.
	if (model != nullptr && IsRenderModelName(model->name.c_str()) && model->refCount > 0) {
		model->refCount--;
	}
}

// A model in the table only loses a reference, and stays loaded until a purge. One that was never
// stored has no other owner here and is destroyed at once.
void kaCollisionModelManagerLocal::FreeModel(kaCollisionModel *model) {
	if (model == nullptr) {
		return;
	}
	kaCollisionModelLocal *local = static_cast<kaCollisionModelLocal *>(model);
	if (models != nullptr) {
		for (int i = 0; i < numModels; i++) {
			if (models[i] == local) {
				if (IsRenderModelName(local->name.c_str()) && local->refCount > 0) {
					local->refCount--;
				}
				return;
			}
		}
	}
	DestroyModel(local);
}

void kaCollisionModelManagerLocal::PurgeModels() {
	if (models == nullptr) {
		return;
	}
	for (int i = 0; i < numModels; i++) {
		if (models[i] != nullptr && models[i]->refCount <= 0) {
			// Frees the contents but leaves the pointer in the slot, so the name can still be
			// found.
			FreeModelMemory(models[i]);
		}
	}
}

int kaCollisionModelManagerLocal::PurgeGeneratedCacheModels() {
	int purged = 0;
	if (models == nullptr) {
		return 0;
	}
	for (int i = 0; i < numModels; i++) {
		// Selects by origin and does not look at reference counts, unlike PurgeModels.
		if (models[i] != nullptr && models[i]->fromGeneratedCache) {
			FreeModelMemory(models[i]);
			purged++;
		}
	}
	return purged;
}

// Works like LoadModel but with a render model supplied by the caller, so the name needs no known
// extension. It adds no reference to the model it returns.
kaCollisionModel *kaCollisionModelManagerLocal::ExtractCollisionModel(kaRenderModel *renderModel, const char *modelName) {
	if (renderModel == nullptr || modelName == nullptr || modelName[0] == '\0') {
		return nullptr;
	}
	EnsureModelTable();
	const kaStr fullName = GetFullModelName(nullptr, modelName);
	const char *name = fullName.c_str();


	if (kaCollisionModelLocal *model = FindModelWithGeometry(name)) {
		return model;
	}
	if (LoadCollisionModelFile(name, 0)) {
		if (kaCollisionModelLocal *model = FindModelWithGeometry(name)) {
			return model;
		}
		common->Warning("kaCollisionModelManagerLocal::ExtractCollisionModel: collision file for '%s' contains different model",
		                name);
	}
	kaCollisionModelLocal *model = GenerateCollisionModel(renderModel, name);
	if (model != nullptr) {
		const int slot = StoreModel(model, -1, false);
		if (MakingBuild()) {
			WriteCollisionModelsToFile(name, slot, slot + 1, 0);
		}
	}
	return model;
}

/*
==============================================================
	Collision models of render models
==============================================================
*/

kaCollisionModelLocal *kaCollisionModelManagerLocal::LoadRenderModel(const char *fileName) {
	kaStr extension;
	kaStr(fileName).ExtractFileExtension(extension);
	if (extension.Icmp("ase") != 0 && extension.Icmp("lwo") != 0 && extension.Icmp("obj") != 0) {
		return nullptr;
	}
	if (renderModelManager == nullptr || renderModelManager->CheckModel(fileName) == nullptr) {
		return nullptr;
	}
	return GenerateCollisionModel(renderModelManager->FindModel(fileName), fileName);
}

// Builds an unstored model that the caller must store or destroy. Surfaces are chosen and counted
// first, since the arrays and hashes are sized from those counts before the first polygon is
// added.
kaCollisionModelLocal *kaCollisionModelManagerLocal::GenerateCollisionModel(kaRenderModel *renderModel, const char *name) {
	if (renderModel == nullptr || name == nullptr || name[0] == '\0') {
		return nullptr;
	}
	kaCollisionModelLocal *model = AllocModel();
	model->name = name;
	model->sourceChecksum = renderModel->Timestamp();
	model->rootNode = AllocNode(model, CM_NODE_POOL_FIRST);
	model->rootNode->planeType = -1;

	const int numSurfaces = renderModel->NumSurfaces();
	auto builds = [](const modelSurface_s *surf) {
		return surf != nullptr && surf->shader != nullptr && surf->geometry != nullptr &&
		       (surf->shader->GetContentFlags() & ~CM_CONTENTS_NOT_BUILT) != 0;
	};
	// One surface flagged for collision is enough to leave out the unflagged ones, so a detailed
	// model can carry a simple collision shape.
	bool collisionSurface = false;
	for (int i = 0; i < numSurfaces; i++) {
		const modelSurface_s *surf = renderModel->Surface(i);
		if (surf != nullptr && surf->shader != nullptr && (surf->shader->GetSurfaceFlags() & CM_SURFACE_COLLISION) != 0) {
			collisionSurface = true;
		}
	}
	auto takesPart = [&](const modelSurface_s *surf) {
		return builds(surf) && (!collisionSurface || (surf->shader->GetSurfaceFlags() & CM_SURFACE_COLLISION) != 0);
	};

	// The sums are 64-bit so that many large surfaces cannot wrap before SizeToInt checks them. An
	// edge is reserved per index: a quad of two triangles has 6 indexes and reserves 6 edges,
	// though it has 5 distinct ones.
	int64_t maxVertices = 0;
	int64_t maxEdges = 0;
	for (int i = 0; i < numSurfaces; i++) {
		const modelSurface_s *surf = renderModel->Surface(i);
		if (takesPart(surf)) {
			maxVertices += surf->geometry->numVerts > 0 ? surf->geometry->numVerts : 0;
			maxEdges += surf->geometry->numIndexes > 0 ? surf->geometry->numIndexes : 0;
		}
	}
	model->maxVertices = kaLib::SizeToInt(static_cast<uint64_t>(maxVertices), "GenerateCollisionModel vertices");
	model->maxEdges = kaLib::SizeToInt(static_cast<uint64_t>(maxEdges), "GenerateCollisionModel edges");
	model->numVertices = 0;
	model->numEdges = 0;
	model->vertices = static_cast<cm_vertex_s *>(Mem_ClearedAlloc(static_cast<size_t>(model->maxVertices) * sizeof(cm_vertex_s)));
	model->edges = static_cast<cm_modelEdge_s *>(Mem_ClearedAlloc(static_cast<size_t>(model->maxEdges) * sizeof(cm_modelEdge_s)));

	// The hashes are shared by the manager, not held by the model, so they are resized and cleared
	// for this model before any polygon goes in.
	SetupHash();
	cm_vertexHash->ResizeIndex(model->maxVertices);
	cm_edgeHash->ResizeIndex(model->maxEdges);
	ClearHash(renderModel->Bounds());

	for (int i = 0; i < numSurfaces; i++) {
		const modelSurface_s *surf = renderModel->Surface(i);
		if (!takesPart(surf)) {
			continue;
		}
		const srfTriangles_s *tri = surf->geometry;
		// An incomplete triangle at the end is ignored: 8 indexes give triangles at 0 and 3, and
		// at 6 the test 8 < 8 fails.
		for (int j = 0; j + 2 < tri->numIndexes; j += 3) {
			const int i0 = tri->indexes[j];
			const int i1 = tri->indexes[j + 1];
			const int i2 = tri->indexes[j + 2];
			// A model file's indexes are outside input.
			if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= tri->numVerts || i1 >= tri->numVerts || i2 >= tri->numVerts) {
				continue;
			}
			kaFixedWinding w;
			// The points go in backwards, which flips the winding's plane; negating it below flips
			// it back. The polygon thus faces as the order i0, i1, i2 would, while its points run
			// the other way round.
			w.AppendPoint(tri->verts[i2].xyz);
			w.AppendPoint(tri->verts[i1].xyz);
			w.AppendPoint(tri->verts[i0].xyz);
			kaPlane plane;
			w.GetPlane(plane);
			plane = -plane;
			PolygonFromWinding(model, &w, plane, surf->shader, i);
		}
	}

	// The tree is built over the finished set of polygons, so it has to follow the loop above.
	CreateAxialBSPTree(model, model->rootNode);
	// A render model may be concave. Rotation stops its whole walk at the first polygon the moving
	// bounds are in front of when this is true, and would then miss other parts of such a model.
	model->isConvex = false;
	FinishModel(model, false);
	ShutdownHash();
	common->Printf("loaded collision model %s\n", model->name.c_str());
	return model;
}
