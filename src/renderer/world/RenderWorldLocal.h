#pragma once

#include <cstdint>
#include <vector>

#include "lib/containers/FreeSlotIndex.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/SilEdge.h"
#include "lib/math/Plane.h"
#include "lib/containers/BlockAlloc.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/interaction/Interaction.h"
#include "renderer/world/view/ScreenRect.h"

struct portalArea_s;
struct lightGridPackChunkDirectory_s;
struct renderLightGridLoadReceipt_s;
class kaLexer;
struct identitySpace_t;
struct interAreaPortal_s;

// One link of a def into an area: circular through the area's sentinel, singly linked per def.
struct areaReference_s {
	areaReference_s *areaNext;
	areaReference_s *areaPrev;
	areaReference_s *ownerNext;
	kaRenderEntityLocal *refEntity;
	kaRenderLightLocal *refLight;
	portalArea_s *refArea;
};

// One side of a portal, listed in the area it leads out of.
struct portal_s {
	int toArea;
	kaWinding *winding; // owned by the side
	kaPlane plane;
	const kaImage *fadeImage;
	float distanceNear;
	float distanceFar;
	portal_s *next;
	interAreaPortal_s *pair;
	portal_s *nextFoggedPortal; // chain of the portals one light fogs
};

struct interAreaPortal_s {
	portal_s *sides[2];
	int portalState; // blocking bits; 0 is open
	kaRenderLightLocal *fogLightDef;
};

struct portalArea_s {
	int areaNum;
	int connectedStamps[4];
	kaBounds areaBounds;
	LightGrid areaLightGrid;
	int visitedViewCount;
	portal_s *portals;
	areaReference_s entityRefs; // sentinels: an empty list is linked to itself
	areaReference_s lightRefs;
	int referenceStamp; // the reference push that last linked a def here
};

// children: a positive value is a node, 0 solid space, a negative n the leaf of area -1-n.
struct areaNode_t {
	kaPlane plane;
	int children[2];
	int commonArea; // -1 all solid below, -2 several areas below
};

struct areaNumRef_s {
	areaNumRef_s *next;
	int areaNum;
};

static const int MAX_PORTAL_EDGE_PLANES = 20;
static const int MAX_PORTAL_PLANES = MAX_PORTAL_EDGE_PLANES + 1;

// One step of a portal flow, on the call stack: the side passed to reach it, the step before, the
// screen rectangle it is seen through (view flow only) and its clip planes, facing out.
struct portalStack_s {
	const portal_s *portal;
	const portalStack_s *next;
	kaScreenRect rect;
	int numPlanes;
	kaPlane planes[MAX_PORTAL_PLANES];
};

// What the back end draws for one portal side's fade: its alpha and the texture coordinates of each
// winding point.
struct portalFadeSide_s {
	const portal_s *portal;
	float alpha;
	int numPoints;
	float st[64][2];
};
// Whether the view has a portal-fade record this frame, and its per-area bytes.
bool R_PortalFadeRecorded(const viewDef_s *view, const uint8_t **areas);

struct md5rProcWorldData_t;
class Lexer;
class kaFile;
class kaGuiModel;
class moRenderEffectLocal;

enum pendingDefOpType_t {
	PDO_UPDATE_ENTITY = 0,
	PDO_FREE_ENTITY = 1,
	PDO_UPDATE_LIGHT = 2,
	PDO_FREE_LIGHT = 3,
	PDO_PROJECT_DECAL_ONTO_WORLD = 4,
	PDO_PROJECT_DECAL = 5,
	PDO_PROJECT_OVERLAY = 6,
	PDO_REMOVE_DECALS = 7
};

// A def operation queued while the frame in flight still reads the defs.
struct pendingDefOp_t {
	pendingDefOpType_t type;
	int handle;
	renderEntity_s entity;
	renderLight_s light;
	kaFixedWinding *winding; // owned
	kaVec3 projectionOrigin;
	bool parallel;
	float fadeDepth;
	const kaMaterial *material;
	int startTime;
	kaPlane localTextureAxis[2];
};

// What the demo's joint coder last wrote for one entity.
struct demoJointHistory_t {
	int numJoints = 0;
	bool hasPrevious = false;
	kaList<uint32_t> currentWords;
	kaList<uint32_t> previousWords;
	demoJointHistory_t() {
		currentWords.SetGrowthStep(16);
		previousWords.SetGrowthStep(16);
	}
};

// A loaded map as areas joined by portals, with the area tree that tells which area a point lies
// in, read from the map compiler's compiled world; the debug operations hand their geometry to the
// back end's debug store.
class kaRenderWorldLocal : public kaRenderWorld {
public:
	kaRenderWorldLocal();
	~kaRenderWorldLocal() override;
	kaRenderWorldLocal(const kaRenderWorldLocal &) = delete;
	kaRenderWorldLocal &operator=(const kaRenderWorldLocal &) = delete;

	// World structure.
	kaStr worldName;             // "<FREED>" after FreeWorld
	int64_t worldTimeStamp = -1; // file time of the world's source, -1 for none
	bool worldFromCache = false;
	uint32_t worldCrc = 0;
	areaNode_t *areaNodes = nullptr;
	int numAreaNodes = 0;
	portalArea_s *portalAreas = nullptr;
	int numPortalAreas = 0;
	int connectedAreaStamp = 0;
	kaScreenRect *areaScreenRects = nullptr;
	interAreaPortal_s *interAreaPortals = nullptr;
	int numInterAreaPortals = 0;
	kaList<kaRenderModel *> worldModels;
	bool worldOwnsModels = false; // loaded while no model manager was there to hold them
	md5rProcWorldData_t *md5rProcData = nullptr;

	// Defs, by handle; null where one was freed.
	kaList<kaRenderEntityLocal *> entityDefs;
	kaList<int> throughWorldOutlineEntities; // in order of first request
	kaList<kaRenderLightLocal *> lightDefs;
	kaList<kaRenderLightLocal *> deferredLightDefs; // freed while the frame in flight still uses them
	kaList<kaRenderEntity *> deferredEntityDefs;    // released at frame end
	kaList<pendingDefOp_t> pendingDefOps;
	kaList<kaRenderModel *> deferredModels; // deleted at frame end
	kaList<moRenderEffectLocal *> effectDefs;
	// The lowest null slot of each def list, found without a scan.
	kaFreeSlotIndex entityFreeSlots;
	kaFreeSlotIndex lightFreeSlots;
	kaFreeSlotIndex effectFreeSlots;
	kaBlockAlloc<areaReference_s, 1024> areaRefAllocator;
	kaBlockAlloc<kaInteraction, 256> interactionAllocator;
	kaBlockAlloc<areaNumRef_s, 1024> areaNumRefAllocator;
	kaInteraction **interactionTable = nullptr; // [light * width + entity]
	int interactionTableWidth = 0;
	int interactionTableHeight = 0;
	bool generateAllInteractionsCalled = false;
	bool reservedFlag = false; // cleared by the constructor; nothing reads it yet
	// Render-demo state.
	kaList<kaGuiModel *> demoGuiSurfaces; // entity * 3 + GUI
	kaList<uint32_t> demoGuiChecksums;
	kaList<demoJointHistory_t *> demoJointHistory; // by entity
	kaList<uint8_t> demoJointBytes;
	kaList<uint32_t> demoJointWords;
	kaGuiModel *demoGuiScratch = nullptr; // a surface assembled before it is checksummed
	kaGuiModel *demoGuiPlayback = nullptr; // the 2D drawing read last when no render system keeps it
	int lastDemoViewTime = 0;             // of the last view written
	bool demoMapLoaded = false;           // a replayed map load waits for its first view
	kaDemoFile *demoReading = nullptr;    // the demo ProcessDemoCommand is reading
	int demoReadVersion = 0;              // its stream version
	kaList<kaJointMat *> demoEntityJoints; // played-back poses the entity defs point at, by entity
	kaList<kaUserInterface *> demoEntityGuis; // entity * 3 + GUI: the deferred GUIs played-back entities show

	void SetupAreaRefs();
	// The empty world: one area and one node whose both children are area 0.
	void ClearWorld();
	int CommonChildrenArea_r(areaNode_t *node);
	// Raises a recoverable error, before freeing anything, while an area still holds references.
	void FreeWorld();
	// Frees the areas, portals, screen rectangles and nodes, and nothing else.
	void FreeWorldStructure();
	// The model of area i: the manager's, or without one the world's own of that name.
	kaRenderModel *FindAreaModel(int area) const;
	void TrackThroughWorldOutlineEntity(int entityHandle, int visFlags);
	areaReference_s *AddEntityRefToArea(kaRenderEntityLocal *def, portalArea_s *area);
	// Unlinks and frees every area reference of the def.
	void FreeEntityRefs(kaRenderEntityLocal *def);
	void FreeLightRefs(kaRenderLightLocal *def);
	void BoundsInAreas_r(int nodeNum, const kaBounds &bounds, int *areas, int *numAreas, int maxAreas) const;
	// The nodes one BoundsInAreas call has walked: marked with its generation.
	mutable std::vector<uint32_t> boundsWalkMarks;
	mutable uint32_t boundsWalkGeneration = 0;

	bool InitFromMap(const char *mapName) override;
	// The compiled world's sections, each entered after its keyword; a bad file is a reader error.
	kaRenderModel *ParseModel(Lexer *src);
	kaRenderModel *ParseShadowModel(Lexer *src);
	void ParseInterAreaPortals(Lexer *src);
	void ParseNodes(Lexer *src);
	// The world as a generated-cache payload; the world is unchanged when a read fails.
	bool ReadLevelLoadCachePayload(kaFile &file, const char *mapName, long time);
	bool WriteLevelLoadCachePayload(kaFile &file) const;
	// The portals pass the cache writer's test: both sides alike, each listed once where it belongs.
	bool CachePortalsValid() const;
	// The MD5RProc companion and the packed form a classic world can be converted to.
	bool ReadCompanionWorld(const kaStr &companionName);
	void ConvertProcToMD5R();
	// The light grids' files: the text form written whole, and the parsing the loaders wrap (false
	// on anything the grids cannot be taken from; the caller then clears every grid).
	void WriteLightGridsToFile(const char *name);
	bool ParseLightGridPoints(kaLexer &lexer);
	bool ParseLightGridVisibility(kaLexer &lexer);
	bool ParseLightGridFile(kaLexer &lexer, const char *fileName);
	// metadataRead is set once the header and every area record have read, so a failure after it
	// lies in the chunk directory.
	bool ReadLightGridPackRecords(kaFile *file, uint32_t &settingsHash, kaList<lightGridPackChunkDirectory_s> &chunks,
	                              bool *metadataRead = nullptr);

	int AddEntityDef(const renderEntity_s *re) override;
	void UpdateEntityDef(int entityHandle, const renderEntity_s *re) override;
	void FreeEntityDef(int entityHandle) override;
	const renderEntity_s *GetRenderEntity(int entityHandle) const override;
	int AddLightDef(const renderLight_s *rlight) override;
	void UpdateLightDef(int lightHandle, const renderLight_s *rlight) override;
	void FreeLightDef(int lightHandle) override;
	const renderLight_s *GetRenderLight(int lightHandle) const override;
	void WriteRenderLight(kaDemoFile *, const renderLight_s *) override {}
	void ReadRenderLight(kaDemoFile *, renderLight_s &) override {}
	int AddEffectDef(const renderEffect_s *reffect, int time) override;
	bool UpdateEffectDef(int effectHandle, const renderEffect_s *reffect, int time) override;
	void StopEffectDef(int effectHandle) override;
	const moRenderEffect *GetEffectDef(int effectHandle) const override;
	void FreeEffectDef(int effectHandle) override;
	bool EffectDefHasSound(const renderEffect_s *reffect) override;
	void DeleteEffectModel(kaRenderModel *model);
	// Def operations are applied at once: no record is ever handed out.
	pendingDefOp_t *QueueDefOp(pendingDefOpType_t, int) { return nullptr; }
	const pendingDefOp_t *FindPendingDefOp(int handle, bool isLight) const;
	void ApplyPendingDefOps();
	// The light's queued update, when it has one.
	pendingDefOp_t *PendingLightUpdate(const kaRenderLightLocal *light);
	void ResizeInteractionTable();
	void AddLightRefToArea(kaRenderLightLocal *light, portalArea_s *area);
	// Creates the missing interactions of a light seen in the current view and adds the entities it
	// touches to the view.
	void CreateLightDefInteractions(kaRenderLightLocal *light);
	void PushVolumeIntoTree(kaRenderEntityLocal *def, kaRenderLightLocal *light, int numPoints, const kaVec3 *points);
	void PushVolumeIntoTree_r(kaRenderEntityLocal *def, kaRenderLightLocal *light, const kaSphere &sphere,
	                          int numPoints, const kaVec3 *points, int nodeNum);
	void PushPolytopeIntoTree(kaRenderEntityLocal *def, kaRenderLightLocal *light, const kaBox &box,
	                          const kaVec3 *points, int numPoints);
	void PushPolytopeIntoTree_r(kaRenderEntityLocal *def, kaRenderLightLocal *light, const kaBox &box,
	                            const kaVec3 *points, int numPoints, int nodeNum);
	// Nothing is deferred in a world that draws nothing; the count shows who asked.
	void PushMarkedDefs() override { numMarkedDefPushes++; }
	void ClearMarkedDefs() override {}
	void FreeDefs() override;
	void RemoveAllModelReferences(kaRenderModel *) override {}
	void GenerateAllInteractions() override;
	// Decals and overlays (RenderWorld_decals.cpp), kept in the entity defs.
	void ProjectDecalOntoWorld(const kaFixedWinding &winding, const kaVec3 &projectionOrigin, bool parallel,
	                           float fadeDepth, const kaMaterial *material, int startTime) override;
	void ProjectDecal(int entityHandle, const kaFixedWinding &winding, const kaVec3 &projectionOrigin, bool parallel,
	                  float fadeDepth, const kaMaterial *material, int startTime) override;
	void ProjectOverlay(int entityHandle, const kaPlane localTextureAxis[2], const kaMaterial *material) override;
	void RemoveDecals(int entityHandle) override;
	// Copies the view into the render system's primary view.
	void SetRenderView(const renderView_s *renderView) override;
	void RenderScene(const renderView_s *renderView, int flags = 0) override;
	bool HasSkybox(int areaNum) override;
	void FindVisibleAreas(kaVec3 origin, int areaNum, bool *areas) override;
	void RenderPortalFades() override;

	// The portal flow (RenderWorld_portals.cpp), for the current view.
	void FindViewLightsAndEntities();
	void BuildConnectedAreas();
	void FlowViewThroughPortals(const kaVec3 &origin, int numPlanes, const kaPlane *planes);
	void FloodViewThroughArea_r(const kaVec3 &origin, int areaNum, const portalStack_s *stack);
	void FlowLightThroughPortals(kaRenderLightLocal *light);
	void FloodLightThroughArea_r(kaRenderLightLocal *light, int areaNum, const portalStack_s *stack);
	void AddAreaEntityRefs(int areaNum, const portalStack_s *stack);
	void AddAreaLightRefs(int areaNum, const portalStack_s *stack);
	void AddAreaRefs(int areaNum, const portalStack_s *stack);
	bool CullEntityByPortals(const kaRenderEntityLocal *entity, const portalStack_s *stack);
	bool CullLightByPortals(const kaRenderLightLocal *light, const portalStack_s *stack);
	kaScreenRect ScreenRectFromWinding(const kaWinding *winding, const identitySpace_t &space);
	bool PortalIsFoggedOut(const portal_s *portal);
	areaNumRef_s *FloodFrustumAreas(const kaFrustum &frustum, areaNumRef_s *areas);
	areaNumRef_s *FloodFrustumAreas_r(const kaFrustum &frustum, int areaNum, const kaBounds &bounds,
	                                  areaNumRef_s *areas, int depth);
	void ShowPortals();
	// The fade of each side the back end draws for the view; returns how many there are.
	int PortalFadeSides(const viewDef_s *view, portalFadeSide_s *sides, int maxSides) const;
	std::vector<portalFadeSide_s> lastPortalFadeSides; // what the last RenderPortalFades drew
	// True when a flow would pass its depth bound, said once per world.
	bool FlowDepthExceeded(int depth);
	bool flowDepthWarned = false;
	// The mark of each portal side, two per portal: a side is on the running flow's chain when its
	// mark is that flow's, so a side is entered at most once per path without walking the chain, and
	// a flow starts without clearing a mark per portal. A flow an error ended leaves marks no later
	// flow takes for its own.
	std::vector<uint32_t> flowSideMarks;
	std::vector<uint32_t> activeFlowMarks; // the running flows' marks, innermost last
	uint32_t lastFlowMark = 0;             // renumbered before it wraps
	int flowDepth = 0;                     // the running flow's chain length
	// Areas whose screen rectangle the last view flow made non-empty: the next flow clears only them,
	// once the rectangles as allocated (zeroed, not cleared) have been cleared for these areas.
	std::vector<int> screenRectAreas;
	const kaScreenRect *screenRectsClearedFor = nullptr;
	// Areas AddAreaRefs marked visited under visitedAreasViewCount, for the per-view records.
	std::vector<int> visitedAreas;
	int visitedAreasViewCount = 0;
	bool visitedAreasValid = false;
	// Raised by every portal-state change and every load: what the areas reach through open portals
	// is remembered for a few view areas per generation, so a view does not flood the whole world.
	uint32_t portalStateGeneration = 0;
	struct connectedAreas_t {
		int area = -1;
		uint32_t generation = 0;
		std::vector<uint8_t> reached;
	};
	static const int NUM_CONNECTED_AREAS_CACHED = 4;
	connectedAreas_t connectedAreasCache[NUM_CONNECTED_AREAS_CACHED];
	int nextConnectedAreasCache = 0;
	void PortalStatesChanged();
	// The running frustum flood's mark on every area its list holds: a portal's target is looked up
	// once instead of along the growing list. 0 while no flood runs.
	std::vector<uint32_t> frustumAreaMarks;
	uint32_t frustumAreaMark = 0;
	uint32_t lastFrustumAreaMark = 0;
	// Sides the running flow has entered, against its work bound, said once per world.
	int flowSteps = 0;
	bool flowStepsWarned = false;
	// Finding, loading and keeping resident the baked light grids (grid/lightgrid/LightGridLoad.cpp).
	// Called once the compiled world is read: the pack, else the loose files, else none.
	void SetupLightGrid();
	// True when at least one chunk was bound; both counts optional.
	bool LoadLightGridPackFile(const char *path, int *chunkCount = nullptr, int *acceptedChunks = nullptr);
	// True when the text file parsed and fits the map; systemPath opens path as an OS path.
	bool LoadLightGridFile(const char *path, bool systemPath);
	void LoadLightGridImages(bool reload);
	void PreloadLightGridImages(renderLightGridLoadReceipt_s &receipt);
	void PublishLightGridLoadReceipt(const renderLightGridLoadReceipt_s &receipt);
	// Makes one area's images resident; true when its irradiance image is.
	bool EnsureLightGridAreaImages(int area);
	// The held copy of the pack, or null; a path that failed once stays null until released.
	kaFile *AcquireLightGridPack(const char *path);
	void ReleaseLightGridPack();
	// Drops the held pack once nothing can need it any more.
	void TrimLightGridPack();
	// Answered once per frame.
	bool AnyLightGridAvailable() const;
	void ResetLightGridAvailability() const { lightGridAvailabilityFrame = -1; }
	mutable int lightGridAvailabilityFrame = -1;
	mutable bool lightGridAvailable = false;
	kaFile *lightGridPackFile = nullptr; // owned; read-only memory
	kaStr lightGridPackPath;
	// Tests: gives an area a grid (its area number set to the area's); false for an area out of range.
	bool AttachAreaLightGrid(int area, const LightGrid &grid);
	// Render-demo records (world/demo): every writer does nothing without a demo being written.
	void WriteLoadMap();
	void WriteRenderView(const renderView_s *view);
	void WriteFreeEntity(int index);
	void WriteFreeLight(int index);
	void WriteFreeEffect(int index);
	void WriteStopEffect(int index);
	void WriteRenderEntity(int index, const renderEntity_s *entity);
	void WriteRenderLight(int index, const renderLight_s *light);
	void WriteRenderEffect(int index, const renderEffect_s *effect);
	void WriteDemoJoints(int entity, const kaJointMat *joints, int count);
	void WriteGuiSurface(int entity, int gui, const kaGuiModel *model);
	// The view's unarchived entities and lights and the effects serviced this frame.
	void WriteVisibleDefs(const viewDef_s *view);
	// The demo being written: the session's for its own world, else the one StartWritingDemo got.
	kaDemoFile *DemoStream() const;
	bool ReadRenderEntity();
	bool ReadRenderLight();
	bool ReadRenderEffect();
	bool ReadGuiSurface();
	bool ReadDemoJoints(int entity, kaJointMat *joints, int count);
	kaGuiModel *DemoGuiSurface(int entity, int gui) const;
	demoJointHistory_t *DemoJointHistory(int entity, bool create);
	// Frees the entity's joint history, or every history and the coder's buffers for a negative one.
	void ResetDemoJointHistory(int entity);
	// Portal numbers here start at 1; 0 is no portal and a no-op.
	int NumPortals() const override { return numInterAreaPortals; }
	int FindPortal(const kaBounds &bounds) const override;
	void SetPortalState(int portal, int bits) override;
	int GetPortalState(int portal) override;
	bool AreasAreConnected(int area1, int area2, portalConnection_t connection) override;
	int NumAreas() const override { return numPortalAreas; }
	int PointInArea(const kaVec3 &point) const override;
	int BoundsInAreas(const kaBounds &bounds, int *areas, int maxAreas) const override;
	int NumPortalsInArea(int areaNum) override;
	areaPortalDesc_t GetPortal(int areaNum, int portalNum) override;
	// Segment queries against what the world draws (trace/WorldTrace.cpp).
	guiHitPoint_t GuiTrace(int entityHandle, const kaVec3 start, const kaVec3 end) const override;
	bool ModelTrace(modelTrace_s &trace, int entityHandle, const kaVec3 &start, const kaVec3 &end,
	                const float radius) const override;
	bool Trace(modelTrace_s &trace, const kaVec3 &start, const kaVec3 &end, const float radius,
	           bool skipDynamic = true, bool skipPlayer = false) const override;
	bool FastWorldTrace(modelTrace_s &trace, const kaVec3 &start, const kaVec3 &end) const override;
	// The first solid leaf along p1 to p2 below nodeNum; the parent tells the root from solid.
	void RecurseProcBSP_r(modelTrace_s &trace, int parentNodeNum, int nodeNum, float p1f, float p2f,
	                      const kaVec3 &p1, const kaVec3 &p2) const;
	void StartWritingDemo(kaDemoFile *demo) override;
	void StopWritingDemo() override;
	bool ProcessDemoCommand(kaDemoFile *demo, renderView_s *view, int *timeOffset) override;
	void RegenerateWorld() override;
	// Debug drawing (RenderWorld_debug.cpp): every shape goes through the virtual DebugLine.
	void DebugClear(int time) override;
	void DebugLine(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, const int lifetime = 0,
	               const bool depthTest = false) override;
	void DebugArrow(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, int size, const int lifetime = 0) override;
	void DebugWinding(const kaVec4 &color, const kaWinding &w, const kaVec3 &origin, const kaMat3 &axis,
	                  const int lifetime = 0, const bool depthTest = false) override;
	void DebugCircle(const kaVec4 &color, const kaVec3 &origin, const kaVec3 &dir, const float radius,
	                 const int numSteps, const int lifetime = 0, const bool depthTest = false) override;
	void DebugSphere(const kaVec4 &color, const kaSphere &sphere, const int lifetime = 0, bool depthTest = false) override;
	void DebugBounds(const kaVec4 &color, const kaBounds &bounds, const kaVec3 &org = kaVec3(0, 0, 0),
	                 const int lifetime = 0, bool depthTest = false) override;
	void DebugFOV(const kaVec4 &, const kaVec3 &, const kaVec3 &, float, float, float = 1.0f, float = 0.0f,
	              float = 0.3f, int = 0) override {}
	void DebugBox(const kaVec4 &color, const kaBox &box, const int lifetime = 0) override;
	void DebugFrustum(const kaVec4 &color, const kaFrustum &frustum, const bool showFromOrigin = false,
	                  const int lifetime = 0) override;
	void DebugCone(const kaVec4 &color, const kaVec3 &apex, const kaVec3 &dir, float radius1, float radius2,
	               const int lifetime = 0) override;
	void DebugAxis(const kaVec3 &origin, const kaMat3 &axis) override;
	void DebugPolygon(const kaVec4 &color, const kaWinding &winding, const int lifeTime = 0,
	                  const bool depthTest = false) override;
	void DrawText(const char *text, const kaVec3 &origin, float scale, const kaVec4 &color, const kaMat3 &viewAxis,
	              const int align = 1, const int lifetime = 0, bool depthTest = false) override;
	// The text's width in the debug font; len 0 is the whole string.
	float DrawTextLength(const char *text, float scale, int len = 0);
	void WriteDemoKeyframe(bool definitions) override;
	bool CheckAreaForPortalSky(int areaNum) override;
	void DebugClearLines(int time) override;
	void DebugScreenRect(const kaVec4 &color, const kaScreenRect &rect, const viewDef_s *viewDef,
	                     const int lifetime = 0) override;
	void DebugClearPolygons(int time) override;

	// The area entities: one def per area showing its "_area%i" model, in the lowest free slots.
	void AddWorldModelEntities();
	// Marks the world's models as used by the level being loaded.
	void TouchWorldModels();
	// Opens every portal and rebuilds every area's connectivity stamps.
	void ClearPortalStates();
	// Gives every area reachable from areaNum through portals lacking the bit the current stamp.
	void FloodConnectedAreas(int areaNum, int bit);
	// Deletes the played-back GUI surfaces of the entity and clears its checksums, or everything
	// (scratch model included) for a negative one.
	void FreeDemoGuiSurfaces(int entityHandle);

	// The map InitFromMap placed; empty without one.
	const char *GetMapName() const { return worldName.c_str(); }
	// Writes the world's MD5RProc companion under fs_savepath; binary also writes its pre-tokenised
	// form, otherwise a stale one is removed.
	virtual bool WriteMD5R(bool binary);
	void FreeInteractions();
	void FreeDeferredLightDefs();
	int numFreeInteractions = 0;
	int numFreeDeferredLightDefs = 0;

	int numMarkedDefPushes = 0;

	int numScenesRendered = 0;

private:
	// One flow's chain marks, depth and work count, the enclosing flow's given back when it ends
	// (also when an error ends it): a light may be flowed while a view flows.
	class flowScope_t {
	public:
		explicit flowScope_t(kaRenderWorldLocal &world);
		~flowScope_t();
		flowScope_t(const flowScope_t &) = delete;
		flowScope_t &operator=(const flowScope_t &) = delete;

	private:
		kaRenderWorldLocal &world;
		int outerDepth;
		int outerSteps;
	};
	void RenumberFlowMarks();
	int FlowSideIndex(const portal_s *side) const;
	bool FlowMayEnter(const portal_s *side, const portalStack_s *stack);
	void FlowPush(const portal_s *side);
	void FlowPop(const portal_s *side);
	bool BuildViewFlowStep(const kaVec3 &origin, const portal_s *p, float d, const portalStack_s *stack,
	                       portalStack_s &newStack);
	bool BuildLightFlowStep(const kaRenderLightLocal *light, const portal_s *p, const portalStack_s *stack,
	                        portalStack_s &newStack);
	void FreePortalAreas();
	// Registers a model read from the world's file with the model manager and lists it.
	void AddWorldModel(kaRenderModel *model);
	void RecordWorldResource(const kaStr &path, const char *kind) const;
	void WritePortalStates(kaDemoFile *demo) const;
	void ClearArchivedFlags();

	kaStr demoWriteMapName; // the name InitFromMap was given, which a demo's map load carries
	kaDemoFile *writeDemo = nullptr; // from StartWritingDemo; used only when this is not the session's world
};

// The time of the name's pre-tokenised form when binary reading is on and it exists, else of the
// name itself, else -1; foundPath gets the file whose time it is.
long R_RenderWorld_ReadBinaryAwareTimestamp(const kaStr &name, kaStr *foundPath);
// What the cached form of a world depends on besides its source: the model cvars.
kaStr R_RenderWorld_CacheIdentity();
// The finishing steps of every load: the empty world when the load gave no areas or no tree, the
// common areas of the tree, the area entities and the portal states.
void R_RenderWorld_FinalizeLoadedWorld(kaRenderWorldLocal *world);
// Frees the derived data of every def of every world that still shows the model, before the model
// goes.
void R_CheckForEntityDefsUsingModel(kaRenderModel *model);

class moRenderModelMD5R;
struct moMD5RVertexBufferDesc;
struct moMD5RIndexBufferDesc;
// The shared buffers and packed models of a world read from or converted to the packed MD5RProc form.
struct md5rProcWorldData_t {
	md5rProcWorldData_t();
	~md5rProcWorldData_t();
	kaList<moMD5RVertexBufferDesc> vertexBuffers;
	kaList<moMD5RIndexBufferDesc> indexBuffers;
	kaList<silEdge_t> silEdges;
	kaList<moRenderModelMD5R *> packedModels; // owned by worldModels
};
md5rProcWorldData_t *R_RenderWorld_EnsureMD5RProcData(kaRenderWorldLocal *world);
void R_RenderWorld_ClearMD5RProcData(kaRenderWorldLocal *world);
// The first surface with vertexes of either kind has shadow vertexes and no ordinary ones.
bool R_RenderWorld_IsShadowModel(const kaRenderModel *model);
void R_RenderWorld_WriteClassicMD5RProcShadowModel(kaFile *file, const kaRenderModel *model);

// Derived data of defs: area references, interactions, dynamic models, decals, fogged portals.
void R_CreateEntityRefs(kaRenderEntityLocal *def);
void R_CreateLightRefs(kaRenderLightLocal *light);
// The light material casts shadows: forced, or none of fog, blend, ambient and no-shadows.
bool R_LightMaterialCastsShadows(const kaMaterial *material);
void R_CreateLightDefFogPortals(kaRenderLightLocal *light);
bool WindingCompletelyInsideLight(const kaWinding *w, const kaRenderLightLocal *light);
void R_FreeEntityDefDerivedData(kaRenderEntityLocal *def, bool keepDecals, bool keepCachedDynamicModel,
                                bool keepDynamicModel);
void R_FreeLightDefDerivedData(kaRenderLightLocal *light);
void R_ClearEntityDefDynamicModel(kaRenderEntityLocal *def);
// Returns every built interaction of the entity to not created.
void R_FreeEntityInteractionSurfaces(kaRenderEntityLocal *def);
void R_FreeDecalChain(kaRenderModelDecal *decals); // a decal chain read or made outside a def
void R_FreeEntityDefDecals(kaRenderEntityLocal *def);
void R_FreeEntityDefFadedDecals(kaRenderEntityLocal *def, int time);
void R_FreeEntityDefOverlay(kaRenderEntityLocal *def);
void R_FreeDerivedData();
void R_ReCreateWorldReferences();
void R_RegenerateWorld_f(const kaCmdArgs &args);
void R_ListRenderEntityDefs_f(const kaCmdArgs &args);
void R_ListRenderLightDefs_f(const kaCmdArgs &args);
void R_ModulateLights_f(const kaCmdArgs &args);
// 64-bit FNV-1a over the joint matrices taken as 8-byte words.
uint64_t R_HashJointMatrices(int numJoints, const kaJointMat *joints);
// True when the material was replaced by the view's or the console's override.
bool R_GlobalShaderOverride(const kaMaterial **material);
const kaMaterial *R_RemapShaderBySkin(const kaMaterial *material, const kaDeclSkin *skin,
                                      const kaMaterial *overrideMaterial);
// Until the entity callbacks land: runs the callback and insists that it gave a model.
bool R_IssueEntityDefCallback(kaRenderEntityLocal *def);

// The render system's two per-frame commands for a frame without a render system to draw it:
// token, command and, for the GUI model, a record of no surfaces.
void R_WriteDemoEmptyGuiModel(kaDemoFile *demo);
void R_WriteDemoEndFrame(kaDemoFile *demo);
// Ends render-demo playback: the warning with the reason, the demo closed; always false.
bool R_RejectRenderDemo(kaDemoFile *demo, const char *reason);

