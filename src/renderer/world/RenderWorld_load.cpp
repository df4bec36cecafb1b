// Loading a map's world: the choice between the MD5RProc companion, the generated cache and the
// map compiler's compiled world, the reuse of an unchanged world, and the compiled world reader.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "engine/cache/LevelLoadCache.h"
#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "lib/mapfile/MapFile.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"
#include "lib/text/Token.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/ModelManager.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/RenderWorldValidation.h"

namespace {

// No string concatenation and no "$" directives; errors stay errors, so a bad file aborts the load.
const int PROC_LEXER_FLAGS = LEXER_NO_STRING_CONCAT | LEXER_NO_DOLLAR_DIRECTIVES;
const char *const PROC_FILE_ID = "PROC";
const char *const PROC_FILE_VERSION = "4";
const char *const PROC_FILE_EXT = "proc";
const char *const MD5R_PROC_FILE_EXT = "MD5RProc";
const int MAX_SURFACE_VERTS = 0x100000;
const int MAX_SURFACE_INDEXES = 0x1000000;
const float PORTAL_NO_FADE_DISTANCE = 262144.0f;
const char *const WORLD_CACHE_SOURCE = "proc4-static-cpu-v2";
const unsigned int WORLD_CACHE_VERSION = 4;
const levelLoadResourceType_t WORLD_LEVEL_LOAD_RESOURCE = static_cast<levelLoadResourceType_t>(6);

struct TriSurfFree {
	void operator()(srfTriangles_s *tri) const { R_FreeStaticTriSurf(tri); }
};
struct StaticFree {
	void operator()(void *block) const { R_StaticFree(block); }
};
using triOwner_t = std::unique_ptr<srfTriangles_s, TriSurfFree>;
using modelOwner_t = std::unique_ptr<kaRenderModelStatic>;

// An area's surfaces come finished from the compiler: each is bounded by its vertexes and the
// model by them, a point at the origin when there are none. The compiled world carries no
// silhouette edges, and without them no wall casts a stencil shadow, so they are found here.
void BoundWorldModel(kaRenderModelStatic *model) {
	kaBounds total;
	total.Clear();
	for (int i = 0; i < model->NumSurfaces(); i++) {
		srfTriangles_s *tri = model->surfaces[i].geometry;
		kaBounds surfaceBounds;
		surfaceBounds.Clear();
		for (int j = 0; j < tri->numVerts; j++) {
			surfaceBounds.AddPoint(tri->verts[j].xyz);
		}
		tri->bounds = surfaceBounds;
		total.AddBounds(surfaceBounds);
		R_CreateSilIndexes(tri);
		R_IdentifySilEdges(tri, true);
	}
	model->SetBounds(total.IsCleared() ? kaBounds(kaVec3(0.0f, 0.0f, 0.0f)) : total);
}

// A new static model from the manager, empty under the name; the caller's until registered.
kaRenderModelStatic *NewWorldModel(const char *name) {
	kaRenderModel *made = renderModelManager != nullptr ? renderModelManager->AllocModel() : nullptr;
	kaRenderModelStatic *model = made != nullptr ? static_cast<kaRenderModelStatic *>(made) : new kaRenderModelStatic;
	model->InitEmpty(name);
	return model;
}

template <typename T>
T *ClearedRecords(int count) {
	T *items = static_cast<T *>(R_ClearedStaticAlloc(sizeof(T) * static_cast<size_t>(count > 0 ? count : 1)));
	for (int i = 0; i < count; i++) {
		new (&items[i]) T();
	}
	return items;
}

// The model cvars belong to the model manager; until it registers them their defaults hold.
kaCVar *FindCVar(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->Find(name) : nullptr;
}

bool CVarBool(const char *name, bool fallback) {
	kaCVar *cvar = FindCVar(name);
	return cvar != nullptr ? cvar->GetBool() : fallback;
}

float CVarFloat(const char *name, float fallback) {
	kaCVar *cvar = FindCVar(name);
	return cvar != nullptr ? cvar->GetFloat() : fallback;
}

uint32_t FloatBits(float f) {
	uint32_t bits;
	std::memcpy(&bits, &f, sizeof(bits));
	return bits;
}

// A colour number clamped as a float first: a cast of NaN or of a value beyond int is undefined.
unsigned char ColorByte(float f) {
	if (!(f > 0.0f)) {
		return 0;
	}
	if (f >= 255.0f) {
		return 255;
	}
	return static_cast<unsigned char>(f);
}

void ReadPoint(Lexer *src, float *v, int count) {
	if (!src->Parse1DMatrix(count, v)) {
		src->Error("couldn't read expected point");
	}
}

} // namespace

// True when the companion the file system finds is the one under the save root, which the server
// exports; a pack's own file is never written over.
static bool R_RenderWorld_CompanionIsSaveRootExport(const kaStr &companionName) {
	if (fileSystem == nullptr) {
		return false;
	}
	const char *systemPath = fileSystem->RelativePathToOSPath(companionName.c_str(), "fs_savepath");
	if (systemPath == nullptr || systemPath[0] == '\0') {
		return false;
	}
	const std::string text = systemPath;
	std::error_code failed;
	return std::filesystem::is_regular_file(text, failed) ||
	       std::filesystem::is_regular_file(text + Lexer::sCompiledFileSuffix.c_str(), failed);
}

long R_RenderWorld_ReadBinaryAwareTimestamp(const kaStr &name, kaStr *foundPath) {
	if (foundPath != nullptr) {
		foundPath->Empty();
	}
	if (fileSystem == nullptr) {
		return -1;
	}
	if (LexerFactory::GetReadBinary() != 0) {
		kaStr compiled = name;
		compiled += Lexer::sCompiledFileSuffix;
		long time = -1;
		if (fileSystem->ReadFile(compiled.c_str(), nullptr, &time) != -1) {
			if (foundPath != nullptr) {
				*foundPath = compiled;
			}
			return time;
		}
	}
	long time = -1;
	if (fileSystem->ReadFile(name.c_str(), nullptr, &time) != -1) {
		if (foundPath != nullptr) {
			*foundPath = name;
		}
		return time;
	}
	return -1;
}

kaStr R_RenderWorld_CacheIdentity() {
	char identity[128];
	std::snprintf(identity, sizeof(identity), "%s-m%d-s%d-v%08x-t%08x-n%08x", WORLD_CACHE_SOURCE,
	              CVarBool("r_mergeModelSurfaces", true) ? 1 : 0, CVarBool("r_useSilRemap", true) ? 1 : 0,
	              FloatBits(CVarFloat("r_slopVertex", 0.01f)), FloatBits(CVarFloat("r_slopTexCoord", 0.001f)),
	              FloatBits(CVarFloat("r_slopNormal", 0.02f)));
	return identity;
}

kaRenderModel *kaRenderWorldLocal::ParseModel(Lexer *src) {
	kaToken token;
	src->ExpectTokenString("{");
	src->ExpectAnyToken(&token);
	modelOwner_t model(NewWorldModel(token.c_str()));

	const int numSurfaces = src->ParseInt();
	if (numSurfaces < 0) {
		src->Error("R_ParseModel: bad numSurfaces");
	}
	if (!src->PeekTokenString("{") && !src->PeekTokenString("}")) {
		model->SetProcSky(src->ParseInt() != 0);
	}

	// The count is the file's word: surfaces are added as they arrive, nothing is reserved for it.
	for (int i = 0; i < numSurfaces; i++) {
		src->ExpectTokenString("{");
		src->ExpectAnyToken(&token);
		const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial(token.c_str(), true) : nullptr;
		if (material != nullptr) {
			const_cast<kaMaterial *>(material)->AddReference();
		}

		const int numVerts = src->ParseInt();
		const int numIndexes = src->ParseInt();
		if (numVerts < 0 || numVerts > MAX_SURFACE_VERTS || numIndexes < 0 || numIndexes > MAX_SURFACE_INDEXES ||
		    numIndexes % 3 != 0) {
			src->Error("R_ParseModel: bad surface counts");
		}

		triOwner_t tri(R_AllocStaticTriSurf());
		if (numVerts > 0) {
			R_AllocStaticTriSurfVerts(tri.get(), numVerts);
		}
		tri->numVerts = numVerts;
		if (numIndexes > 0) {
			R_AllocStaticTriSurfIndexes(tri.get(), numIndexes);
		}
		tri->numIndexes = numIndexes;

		for (int j = 0; j < numVerts; j++) {
			float vec[12];
			const int count = src->Parse1DMatrixOpenEnded(12, vec);
			if (count != 8 && count != 12) {
				src->Error("R_ParseModel: bad vertex read");
			}
			kaDrawVert &v = tri->verts[j];
			// Tangents and the spare bytes are not in the file: cleared, not left as the allocator had them.
			v.Clear();
			v.xyz.Set(vec[0], vec[1], vec[2]);
			v.st.Set(vec[3], vec[4]);
			v.normal.Set(vec[5], vec[6], vec[7]);
			if (count == 12) {
				for (int c = 0; c < 4; c++) {
					v.color[c] = ColorByte(vec[8 + c]);
				}
			} else {
				v.color[0] = v.color[1] = v.color[2] = 0;
				v.color[3] = 255;
			}
		}
		for (int j = 0; j < numIndexes; j++) {
			const int index = src->ParseInt();
			if (index < 0 || index >= numVerts) {
				src->Error("R_ParseModel: index %i out of range (%i verts)", index, numVerts);
			}
			tri->indexes[j] = index;
		}
		src->ExpectTokenString("}");

		modelSurface_s surface;
		surface.id = model->NumSurfaces();
		surface.shader = material;
		surface.geometry = tri.release();
		model->AddSurface(surface);
	}
	src->ExpectTokenString("}");
	BoundWorldModel(model.get());
	return model.release();
}

kaRenderModel *kaRenderWorldLocal::ParseShadowModel(Lexer *src) {
	kaToken token;
	src->ExpectTokenString("{");
	src->ExpectAnyToken(&token);
	modelOwner_t model(NewWorldModel(token.c_str()));

	const int numVerts = src->ParseInt();
	const int noCaps = src->ParseInt();
	const int noFrontCaps = src->ParseInt();
	const int numIndexes = src->ParseInt();
	const int planeBits = src->ParseInt();
	if (numVerts < 0 || numVerts > MAX_SURFACE_VERTS || noCaps < 0 || noCaps % 3 != 0 || noFrontCaps < 0 ||
	    noFrontCaps % 3 != 0 || noFrontCaps < noCaps || numIndexes < 0 || numIndexes > MAX_SURFACE_INDEXES ||
	    numIndexes % 3 != 0 || numIndexes < noFrontCaps) {
		src->Error("R_ParseShadowModel: bad shadow model counts");
	}

	triOwner_t tri(R_AllocStaticTriSurf());
	tri->numVerts = numVerts;
	tri->numIndexes = numIndexes;
	tri->numIndexesWithoutCaps = noCaps;
	tri->numIndexesWithoutFrontCaps = noFrontCaps;
	tri->capPlaneBits = static_cast<uint32_t>(planeBits);
	if (numVerts > 0) {
		R_AllocStaticTriSurfShadowVerts(tri.get(), numVerts);
	}
	if (numIndexes > 0) {
		R_AllocStaticTriSurfIndexes(tri.get(), numIndexes);
	}
	tri->bounds.Clear();
	for (int j = 0; j < numVerts; j++) {
		float vec[3];
		ReadPoint(src, vec, 3);
		tri->shadowVerts[j] = {vec[0], vec[1], vec[2], 1.0f};
		tri->bounds.AddPoint(kaVec3(vec[0], vec[1], vec[2]));
	}
	// A shadow index past the vertexes would be read out of bounds by every volume drawn from it.
	for (int j = 0; j < numIndexes; j++) {
		const int index = src->ParseInt();
		if (index < 0 || index >= numVerts) {
			src->Error("R_ParseShadowModel: index %i out of range (%i verts)", index, numVerts);
		}
		tri->indexes[j] = index;
	}
	src->ExpectTokenString("}");

	modelSurface_s surface;
	surface.id = 0;
	surface.shader = declManager != nullptr ? declManager->FindMaterial("_default", true) : nullptr;
	surface.geometry = tri.release();
	model->AddSurface(surface);
	return model.release();
}

void kaRenderWorldLocal::FreePortalAreas() {
	// The pack's chunks belong to these areas' grids.
	ReleaseLightGridPack();
	ResetLightGridAvailability();
	for (int i = 0; i < numPortalAreas; i++) {
		// The records are freed without their destructors: the grid gives back its points and paths.
		portalAreas[i].areaLightGrid.Clear();
		// The list head moves on as each side goes, so a second pass finds none to delete again.
		while (portal_s *side = portalAreas[i].portals) {
			portalAreas[i].portals = side->next;
			delete side->winding;
			R_StaticFree(side);
		}
	}
	R_StaticFree(portalAreas);
	portalAreas = nullptr;
	numPortalAreas = 0;
	R_StaticFree(areaScreenRects);
	areaScreenRects = nullptr;
	R_StaticFree(interAreaPortals);
	interAreaPortals = nullptr;
	numInterAreaPortals = 0;
	// What the view flows remember of the areas belongs to these areas.
	screenRectAreas.clear();
	screenRectsClearedFor = nullptr;
	visitedAreas.clear();
	visitedAreasValid = false;
	PortalStatesChanged();
}

void kaRenderWorldLocal::ParseInterAreaPortals(Lexer *src) {
	kaToken token;
	src->ExpectTokenString("{");

	// Counts are checked before anything is allocated: a few bytes must not ask for gigabytes.
	const int numAreas = src->ParseInt();
	if (numAreas < 0 || numAreas > RENDER_WORLD_MAX_AREAS) {
		src->Error("R_ParseInterAreaPortals: bad numPortalAreas");
	}
	// Every load starts from a freed world, so areas here mean a second section: it would replace
	// the areas the node tree was already checked against.
	if (portalAreas != nullptr) {
		src->Error("R_ParseInterAreaPortals: repeated interAreaPortals section");
	}
	numPortalAreas = numAreas;
	portalAreas = ClearedRecords<portalArea_s>(numPortalAreas);
	areaScreenRects = ClearedRecords<kaScreenRect>(numPortalAreas);
	SetupAreaRefs();

	const int numPortals = src->ParseInt();
	if (numPortals < 0 || numPortals > RENDER_WORLD_MAX_PORTALS) {
		src->Error("R_ParseInterAreaPortals: bad numInterAreaPortals");
	}
	numInterAreaPortals = numPortals;
	interAreaPortals = ClearedRecords<interAreaPortal_s>(numInterAreaPortals);

	for (int i = 0; i < numInterAreaPortals; i++) {
		const int numPoints = src->ParseInt();
		const int a1 = src->ParseInt();
		const int a2 = src->ParseInt();
		if (a1 < 0 || a1 >= numPortalAreas || a2 < 0 || a2 >= numPortalAreas) {
			src->Error("R_ParseInterAreaPortals: portal %i references area out of range (%i, %i of %i)", i, a1, a2,
			           numPortalAreas);
		}
		if (numPoints < 3 || numPoints > RENDER_WORLD_MAX_PORTAL_POINTS) {
			src->Error("R_ParseInterAreaPortals: portal %i has bad point count %i", i, numPoints);
		}
		// A portal leads from one area into another; one into its own area would put both sides
		// in one list and let the flow re-enter the area it is in.
		if (a1 == a2) {
			src->Error("R_ParseInterAreaPortals: portal %i joins area %i to itself", i, a1);
		}

		std::unique_ptr<kaWinding> w(new kaWinding);
		w->SetNumPoints(numPoints);
		for (int j = 0; j < numPoints; j++) {
			float vec[3];
			ReadPoint(src, vec, 3);
			(*w)[j].Set(vec[0], vec[1], vec[2], 0.0f, 0.0f);
		}

		const kaImage *fadeImage = nullptr;
		float distanceNear = PORTAL_NO_FADE_DISTANCE;
		float distanceFar = PORTAL_NO_FADE_DISTANCE;
		if (src->PeekTokenString("(")) {
			src->ExpectTokenString("(");
			src->ExpectAnyToken(&token);
			if (globalImages != nullptr) {
				fadeImage = globalImages->ImageFromFile(token.c_str(), TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D, true, 0);
			}
			distanceNear = src->ParseFloat();
			distanceFar = src->ParseFloat();
			src->ExpectTokenString(")");
		}

		interAreaPortal_s &iap = interAreaPortals[i];
		std::unique_ptr<kaWinding> reversed(w->Reverse());
		for (int side = 0; side < 2; side++) {
			portal_s *p = static_cast<portal_s *>(R_ClearedStaticAlloc(sizeof(portal_s)));
			new (p) portal_s();
			p->winding = side == 0 ? w.release() : reversed.release();
			p->winding->GetPlane(p->plane);
			p->toArea = side == 0 ? a2 : a1;
			p->fadeImage = fadeImage;
			p->distanceNear = distanceNear;
			p->distanceFar = distanceFar;
			p->pair = &iap;
			portalArea_s &from = portalAreas[side == 0 ? a1 : a2];
			p->next = from.portals;
			from.portals = p;
			iap.sides[side] = p;
		}
	}
	src->ExpectTokenString("}");
}

void kaRenderWorldLocal::ParseNodes(Lexer *src) {
	src->ExpectTokenString("{");
	const int numNodes = src->ParseInt();
	if (numNodes < 0 || numNodes > RENDER_WORLD_MAX_AREA_NODES) {
		src->Error("R_ParseNodes: bad numAreaNodes");
	}
	// The world takes the tree only once it passed the check, so a refused file leaves no cycle
	// for the area queries to walk.
	std::unique_ptr<areaNode_t, StaticFree> nodes(ClearedRecords<areaNode_t>(numNodes));
	for (int i = 0; i < numNodes; i++) {
		areaNode_t &node = nodes.get()[i];
		float plane[4];
		ReadPoint(src, plane, 4);
		node.plane = kaPlane(plane[0], plane[1], plane[2], plane[3]);
		node.children[0] = src->ParseInt();
		node.children[1] = src->ParseInt();
	}
	src->ExpectTokenString("}");
	if (numNodes > 0 && !R_RenderWorld_IsValidNodeGraph(nodes.get(), numNodes, numPortalAreas)) {
		src->Error("R_ParseNodes: invalid area node graph");
	}
	R_StaticFree(areaNodes);
	areaNodes = nodes.release();
	numAreaNodes = numNodes;
}

void kaRenderWorldLocal::AddWorldModel(kaRenderModel *model) {
	if (renderModelManager != nullptr) {
		renderModelManager->AddModel(model);
	} else {
		worldOwnsModels = true;
	}
	// A world may hold any number of models: doubling keeps appending linear.
	if (worldModels.Num() == worldModels.NumAllocated() && worldModels.Num() > worldModels.GetGrowthStep()) {
		worldModels.SetGrowthStep(worldModels.Num());
	}
	worldModels.Append(model);
}

void kaRenderWorldLocal::RecordWorldResource(const kaStr &path, const char *kind) const {
	if (fileSystem != nullptr) {
		fileSystem->RecordLevelLoadResource(WORLD_LEVEL_LOAD_RESOURCE, path.c_str(), kind, 0, 3);
	}
}

bool kaRenderWorldLocal::InitFromMap(const char *mapName) {
	demoWriteMapName = mapName != nullptr ? mapName : "";

	// 1: no map is the empty world.
	if (mapName == nullptr || mapName[0] == '\0') {
		FreeWorld();
		worldName = "";
		worldCrc = 0;
		ClearWorld();
		return true;
	}

	// 2: the compiled world and its time.
	const kaStr name = mapName;
	kaStr procName = name;
	procName.SetFileExtension(PROC_FILE_EXT);
	kaStr procPath;
	const long procTime = R_RenderWorld_ReadBinaryAwareTimestamp(procName, &procPath);
	const bool convertToMD5R = CVarBool("r_convertProcToMD5R", false);

	// 3: a companion next to the map is preferred.
	kaStr companionName;
	kaStr companionPath;
	long companionTime = -1;
	bool companionChosen = false;
	if (!CVarBool("r_forceConvertMD5R", false)) {
		companionName = name;
		companionName.SetFileExtension(MD5R_PROC_FILE_EXT);
		companionTime = R_RenderWorld_ReadBinaryAwareTimestamp(companionName, &companionPath);
		if (companionTime != -1) {
			common->DPrintf("Found MD5RProc companion '%s' for map '%s'; velMor will prefer it before the classic proc "
			                "world '%s'.\n",
			                companionName.c_str(), name.c_str(), procName.c_str());
			companionChosen = true;
		}
	}
	const long referenceTime = companionChosen ? companionTime : procTime;
	const kaStr &chosenPath = companionChosen ? (companionPath.IsEmpty() ? companionName : companionPath)
	                                          : (procPath.IsEmpty() ? procName : procPath);

	// 4: the same unchanged map keeps its world.
	if (worldFromCache && fileSystem != nullptr && !fileSystem->GeneratedCacheReadsEnabled(GENERATED_CACHE_WORLDS) &&
	    name.Cmp(worldName.c_str()) == 0) {
		common->Printf("kaRenderWorldLocal::InitFromMap: reloading a world decoded from the generated cache: "
		               "generated-cache reads are refused\n");
	} else if (name.Cmp(worldName.c_str()) == 0) {
		if (referenceTime != -1 && referenceTime == worldTimeStamp) {
			common->Printf("kaRenderWorldLocal::InitFromMap: retaining existing map\n");
			FreeDefs();
			TouchWorldModels();
			AddWorldModelEntities();
			ClearPortalStates();
			SetupLightGrid();
			RecordWorldResource(chosenPath, companionChosen ? "md5rproc" : "classic-proc");
			return true;
		}
		common->Printf("kaRenderWorldLocal::InitFromMap: timestamp has changed, reloading.\n");
	}

	// 5
	FreeWorld();
	worldTimeStamp = -1;

	// 6: the companion, else the classic world. A damaged companion, which the server may have
	// exported itself, must not stop every later start: it is reported, the classic world is read,
	// and an export of the save root is written again from it.
	bool replaceCompanion = false;
	// In the form it was read in: a pre-tokenised export is written pre-tokenised again.
	auto ReplaceCompanion = [&]() { WriteMD5R(companionPath.Length() > companionName.Length()); };
	if (companionChosen) {
		bool companionRead = false;
		try {
			kaRecoverableLibErrors recover;
			companionRead = ReadCompanionWorld(companionName);
		} catch (const kaException &error) {
			common->Warning("kaRenderWorldLocal::InitFromMap: MD5RProc companion '%s' is damaged: %s", chosenPath.c_str(),
			                error.GetError());
			replaceCompanion = R_RenderWorld_CompanionIsSaveRootExport(companionName);
		}
		if (companionRead) {
			worldName = name;
			worldTimeStamp = companionTime;
			common->Printf("kaRenderWorldLocal::InitFromMap: loaded MD5RProc companion '%s' for map '%s'\n",
			               companionName.c_str(), name.c_str());
			R_RenderWorld_FinalizeLoadedWorld(this);
			RecordWorldResource(chosenPath, "md5rproc");
			SetupLightGrid();
			return true;
		}
		FreeWorld();
		worldTimeStamp = -1;
		common->Warning("kaRenderWorldLocal::InitFromMap: falling back to classic proc '%s' after MD5RProc companion "
		                "'%s'",
		                procName.c_str(), companionName.c_str());
	}

	// 7, 8: the generated cache.
	const kaStr cachePath = procPath.IsEmpty() ? procName : procPath;
	const kaStr identity = R_RenderWorld_CacheIdentity();
	if (procTime != -1 && !convertToMD5R && fileSystem != nullptr) {
		kaFile *cached = fileSystem->OpenGeneratedCacheRead(GENERATED_CACHE_WORLDS, cachePath.c_str(),
		                                                    WORLD_CACHE_VERSION, identity.c_str());
		if (cached != nullptr) {
			const bool read = ReadLevelLoadCachePayload(*cached, name.c_str(), procTime);
			fileSystem->CloseFile(cached);
			if (read) {
				worldFromCache = true;
				RecordWorldResource(cachePath, "classic-proc");
				if (replaceCompanion) {
					ReplaceCompanion();
				}
				common->DPrintf("Loaded generated render-world cache for '%s'\n", cachePath.c_str());
				SetupLightGrid();
				return true;
			}
			fileSystem->DiscardGeneratedCache(GENERATED_CACHE_WORLDS, cachePath.c_str(), WORLD_CACHE_VERSION,
			                                  identity.c_str());
		}
	}

	// 9: the classic compiled world.
	std::unique_ptr<Lexer> src(LexerFactory::MakeLexer(procName.c_str(), PROC_LEXER_FLAGS, false));
	if (src == nullptr || !src->IsLoaded()) {
		if (companionChosen) {
			common->Printf("kaRenderWorldLocal::InitFromMap: classic proc '%s' not found, and MD5RProc companion '%s' "
			               "could not be loaded\n",
			               procName.c_str(), companionName.c_str());
		} else {
			common->Printf("kaRenderWorldLocal::InitFromMap: %s not found\n", procName.c_str());
		}
		ClearWorld();
		return false;
	}

	// 10: the header. The time is set only once the whole file has been read, so a load that fails
	// is never taken for this map the next time.
	worldName = name;
	kaToken token;
	if (!src->ReadToken(&token) || token.Icmp(PROC_FILE_ID) != 0) {
		common->Printf("kaRenderWorldLocal::InitFromMap: bad id '%s' instead of '%s'\n", token.c_str(), PROC_FILE_ID);
		return false;
	}
	if (!src->ReadToken(&token) || token.Icmp(PROC_FILE_VERSION) != 0) {
		common->Printf("kaRenderWorldLocal::InitFromMap: bad version '%s' instead of '%s'\n", token.c_str(),
		               PROC_FILE_VERSION);
		return false;
	}
	// The collision loader reads the same header and refuses what this refuses.
	unsigned int checksum = 0;
	const bool haveChecksum = src->ReadToken(&token);
	if (!haveChecksum || !ProcFile_ReadMapChecksum(token, checksum)) {
		common->Printf("kaRenderWorldLocal::InitFromMap: bad map checksum '%s'\n", haveChecksum ? token.c_str() : "");
		return false;
	}
	worldCrc = checksum;

	// 11: the sections.
	while (true) {
		common->LoadingCheckpoint();
		if (!src->ReadToken(&token)) {
			break;
		}
		if (token == "model") {
			AddWorldModel(ParseModel(src.get()));
		} else if (token == "shadowModel") {
			AddWorldModel(ParseShadowModel(src.get()));
		} else if (token == "interAreaPortals") {
			ParseInterAreaPortals(src.get());
		} else if (token == "nodes") {
			ParseNodes(src.get());
		} else {
			src->Error("kaRenderWorldLocal::InitFromMap: bad token \"%s\"", token.c_str());
		}
	}

	// 12
	src.reset();
	if (convertToMD5R) {
		ConvertProcToMD5R();
	}
	R_RenderWorld_FinalizeLoadedWorld(this);
	worldTimeStamp = procTime;
	RecordWorldResource(cachePath, "classic-proc");
	if (replaceCompanion) {
		ReplaceCompanion();
	}
	SetupLightGrid();

	// 13
	if (!convertToMD5R && fileSystem != nullptr && fileSystem->GeneratedCacheWritesEnabled(GENERATED_CACHE_WORLDS)) {
		kaFile_Memory payload("render-world-cache");
		if (WriteLevelLoadCachePayload(payload) && payload.Length() > 0 && payload.GetDataPtr() != nullptr) {
			fileSystem->WriteGeneratedCache(GENERATED_CACHE_WORLDS, cachePath.c_str(), WORLD_CACHE_VERSION,
			                                identity.c_str(), payload.GetDataPtr(),
			                                static_cast<unsigned int>(payload.Length()));
		}
	}
	return true;
}
