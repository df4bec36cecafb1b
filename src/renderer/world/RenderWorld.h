#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

#include "lib/geometry/Bounds.h"
#include "lib/geometry/Box.h"

class kaDemoFile;
class kaRenderLightLocal;
class kaMaterial;
class kaRenderModel;
class kaDeclSkin;
class kaUserInterface;
class kaDeclBase;
class moDeclMatType;
class kaJointMat;

/*
	The public records of a render world. The game module, built apart, fills and reads them
	through pointers, so their fields, order and widths are fixed: never reorder a field for
	packing, and keep every bool one byte wide. The static_asserts below are the guard.
*/

// A requested view. The initializers (which leave the layout alone) make a default view the whole
// virtual screen seen along the world axes.
struct renderView_s {
	int32_t viewID = 0; // negative for views that are not primary views
	int32_t x = 0, y = 0, width = 640, height = 480; // in the 640x480 virtual screen
	float fovX = 0.0f, fovY = 0.0f;                  // degrees
	kaVec3 origin = kaVec3(0.0f, 0.0f, 0.0f);
	kaMat3 axis = kaMat3(kaVec3(1.0f, 0.0f, 0.0f), kaVec3(0.0f, 1.0f, 0.0f), kaVec3(0.0f, 0.0f, 1.0f)); // rows forward, left, up
	bool cramNearPlane = false; // the near plane comes in to a quarter
	bool alwaysUpdate = false;
	int32_t time = 0; // milliseconds
	float globalParms[12] = {};
	const kaMaterial *overrideMaterial = nullptr;
	bool useFovTangents = false;
	float fovTangents[4] = {}; // left, right, up, down
};

struct renderEntity_s;
// True when the entity changed; may replace the model and any other field. view may be null.
typedef bool (*deferredEntityCallback_t)(renderEntity_s *entity, const renderView_s *view);

// An entity definition's description.
struct renderEntity_s {
	kaRenderModel *hModel; // null only with an update callback, which then supplies it
	int32_t entityNumber;
	int32_t entityPart;
	kaBounds callbackBounds; // model space, while the callback stands for the model
	deferredEntityCallback_t updateCallback;
	void *callbackParm;
	int32_t hiddenInViewId;
	int32_t noShadowInViewId;
	int32_t noShadowFromLightId;
	int32_t onlyInViewId;
	int32_t hiddenSurfaceMask; // bit n hides the surfaces of id n
	kaVec3 origin;
	kaMat3 axis;
	const kaMaterial *overrideMaterial;
	const kaMaterial *referenceMaterial;
	const kaMaterial *extraPassMaterial;
	const kaDeclSkin *skin;
	int32_t soundEmitterIndex;
	float materialParms[12];
	float visColorA[4];
	float visColorB[4];
	float visColorC[4];
	float visWidth;
	int32_t visFlags; // 2: through-world outline
	float visParms[4];
	int32_t visMode;
	kaUserInterface *guis[3];
	renderView_s *remoteView;
	int32_t jointCount;
	kaJointMat *jointMats; // 3 rows of 4 floats a joint
	float depthHack;
	bool lightBackFaces;
	bool castsNoShadow;
	bool staticInteractionsOnly;
	bool alwaysUpdate;
	int32_t weaponInViewId;
	float shadowLodDistanceSq; // below 1 the gate is off
	int32_t shadowLodMode;
	int32_t auxValue;
	float skinScale;     // multiplies skinned positions; 0 is no scaling
	int32_t lodOverride; // 1 keeps skinned meshes updating every frame, whatever the animation detail
};

// A light definition's description. A point light fills its radius and centre; a projected
// light its target, right, up, start and end vectors.
struct renderLight_s {
	kaMat3 axis;
	kaVec3 origin;
	int32_t hiddenInViewId;
	int32_t onlyInViewId;
	float detailLevel; // skipped below "r_lightDetailLevel"
	bool noShadows;
	bool specularOff;
	bool noInteractionShadows;
	bool isPointLight;
	bool isParallel;
	bool noPortalCull;
	kaVec3 lightRadius;
	kaVec3 lightCenter;
	kaVec3 projTarget;
	kaVec3 projRight;
	kaVec3 projUp;
	kaVec3 projStart;
	kaVec3 projEnd;
	kaRenderModel *prelightShadowModel; // the all-ones value reads as none
	int32_t lightNumber;
	const kaMaterial *lightMaterial; // null: the default material of the light's kind
	float materialParms[12];
	int32_t soundEmitterIndex;
	int32_t auxValue;
};

// An effect definition's description; the unnamed fields are the effects system's.
struct renderEffect_s {
	const kaDeclBase *effectDecl;
	float effectStartTime;
	int32_t hiddenInViewId;
	int32_t onlyInViewId;
	int32_t effectParm0;
	kaVec3 origin;
	kaMat3 axis;
	kaVec3 gravity;
	kaVec3 endOrigin;
	float effectParm1;
	bool hasEndOrigin;
	bool looping;
	bool effectFlag20; // effects-system flag bit 0x20
	bool effectFlag40; // effects-system flag bit 0x40
	int32_t weaponInViewId;
	float modelDepthHack;
	int32_t soundEmitterIndex;
	float materialParms[12];
};

// A trace result; a world-only trace fills the first three fields.
struct modelTrace_s {
	float fraction; // 1: no hit
	kaVec3 point;
	kaVec3 normal;
	const kaMaterial *material;
	const renderEntity_s *entity;
	int32_t jointNumber;
	const moDeclMatType *materialType;
};

struct areaPortalDesc_t {
	int32_t areas[2]; // the asked area, then the one the portal leads to
	const kaWinding *winding;
	int32_t blockingBits;
	int32_t portalHandle; // portal index plus one
};

// A miss reads x = y = -1, guiId 0, fraction 1.
struct guiHitPoint_t {
	float x, y;
	int32_t guiId;
	float fraction;
};

// Render commands of a demo stream (after its render token). Crops, captures, the GUI model and
// the end of frame are written by the render system; the others by the render world.
enum renderDemoCommand_t {
	DC_RENDERVIEW = 1,
	DC_UPDATE_ENTITYDEF = 2,
	DC_DELETE_ENTITYDEF = 3,
	DC_UPDATE_LIGHTDEF = 4,
	DC_DELETE_LIGHTDEF = 5,
	DC_LOADMAP = 6,        // internal version, 360, 232, 256 chars of map name
	DC_CROP_RENDER = 7,    // width, height, make-power-of-two flag
	DC_UNCROP = 8,
	DC_CAPTURE_RENDER = 9, // hash string: the image's name
	DC_END_FRAME = 10,
	DC_SET_PORTAL_STATE = 12, // portal number (1-based), blocking bits
	DC_GUI_MODEL = 14,
	DC_UPDATE_EFFECTDEF = 15,
	DC_STOP_EFFECTDEF = 16,
	DC_DELETE_EFFECTDEF = 17,
	DC_GUI_SURFACE = 18 // entity, GUI (0-2), the GUI model
};

class kaFixedWinding;
class kaPlane;
class kaSphere;
class kaBox;
class kaFrustum;
class kaScreenRect;
struct viewDef_s;

// The effect def handed out by GetEffectDef; the effects system links its own data to it.
class moRenderEffect {
public:
	virtual ~moRenderEffect() {}
};

// Connection kinds AreasAreConnected asks about: each is one of the portal state's four bits.
enum portalConnection_t {
	PS_BLOCK_NONE = 0,
	PS_BLOCK_VIEW = 1,
	PS_BLOCK_LOCATION = 2,
	PS_BLOCK_AIR = 4,
	PS_BLOCK_ALL = 8
};

// A world of render entities, lights and effects seen through views. The game module, built
// apart, calls these through the table: the declaration order is its slot order, so never add an
// overload or move a declaration.
class kaRenderWorld {
public:
	virtual ~kaRenderWorld() {}

	// Loads the compiled world of the map (a path without extension); true when a world is in place.
	virtual bool InitFromMap(const char *mapName) = 0;

	virtual int AddEntityDef(const renderEntity_s *re) = 0;
	virtual void UpdateEntityDef(int entityHandle, const renderEntity_s *re) = 0;
	virtual void FreeEntityDef(int entityHandle) = 0;
	virtual const renderEntity_s *GetRenderEntity(int entityHandle) const = 0;

	virtual int AddLightDef(const renderLight_s *rlight) = 0;
	virtual void UpdateLightDef(int lightHandle, const renderLight_s *rlight) = 0;
	virtual void FreeLightDef(int lightHandle) = 0;
	virtual const renderLight_s *GetRenderLight(int lightHandle) const = 0;
	virtual void WriteRenderLight(kaDemoFile *demo, const renderLight_s *rlight) = 0;
	virtual void ReadRenderLight(kaDemoFile *demo, renderLight_s &rlight) = 0;

	virtual int AddEffectDef(const renderEffect_s *reffect, int time) = 0;
	// True when the effect is over.
	virtual bool UpdateEffectDef(int effectHandle, const renderEffect_s *reffect, int time) = 0;
	virtual void StopEffectDef(int effectHandle) = 0;
	virtual const moRenderEffect *GetEffectDef(int effectHandle) const = 0;
	virtual void FreeEffectDef(int effectHandle) = 0;
	virtual bool EffectDefHasSound(const renderEffect_s *reffect) = 0;

	virtual void PushMarkedDefs() = 0;
	virtual void ClearMarkedDefs() = 0;
	// Frees every entity, light and effect definition placed in the world.
	virtual void FreeDefs() = 0;
	virtual void RemoveAllModelReferences(kaRenderModel *model) = 0;
	virtual void GenerateAllInteractions() = 0;

	virtual void ProjectDecalOntoWorld(const kaFixedWinding &winding, const kaVec3 &projectionOrigin, bool parallel,
	                                   float fadeDepth, const kaMaterial *material, int startTime) = 0;
	virtual void ProjectDecal(int entityHandle, const kaFixedWinding &winding, const kaVec3 &projectionOrigin,
	                          bool parallel, float fadeDepth, const kaMaterial *material, int startTime) = 0;
	virtual void ProjectOverlay(int entityHandle, const kaPlane localTextureAxis[2], const kaMaterial *material) = 0;
	virtual void RemoveDecals(int entityHandle) = 0;

	// Copies the view into the render system's primary view; nothing else.
	virtual void SetRenderView(const renderView_s *renderView) = 0;
	// Renders a view; while the session records a demo of this world the view goes into it.
	virtual void RenderScene(const renderView_s *renderView, int flags = 0) = 0;

	virtual bool HasSkybox(int areaNum) = 0;
	virtual void FindVisibleAreas(kaVec3 origin, int areaNum, bool *visibleAreas) = 0;
	virtual void RenderPortalFades() = 0;

	virtual int NumPortals() const = 0;
	virtual int FindPortal(const kaBounds &bounds) const = 0;
	virtual void SetPortalState(int portal, int blockingBits) = 0;
	virtual int GetPortalState(int portal) = 0;
	virtual bool AreasAreConnected(int areaNum1, int areaNum2, portalConnection_t connection) = 0;

	virtual int NumAreas() const = 0;
	// The area holding the point, or -1 in solid space or without areas.
	virtual int PointInArea(const kaVec3 &point) const = 0;
	// Fills areas with at most maxAreas distinct areas the bounds touch; returns how many.
	virtual int BoundsInAreas(const kaBounds &bounds, int *areas, int maxAreas) const = 0;
	virtual int NumPortalsInArea(int areaNum) = 0;
	virtual areaPortalDesc_t GetPortal(int areaNum, int portalNum) = 0;

	virtual guiHitPoint_t GuiTrace(int entityHandle, const kaVec3 start, const kaVec3 end) const = 0;
	virtual bool ModelTrace(modelTrace_s &trace, int entityHandle, const kaVec3 &start, const kaVec3 &end,
	                        const float radius) const = 0;
	virtual bool Trace(modelTrace_s &trace, const kaVec3 &start, const kaVec3 &end, const float radius,
	                   bool skipDynamic = true, bool skipPlayer = false) const = 0;
	virtual bool FastWorldTrace(modelTrace_s &trace, const kaVec3 &start, const kaVec3 &end) const = 0;

	// Demo streams. StartWritingDemo writes the map load and the portal states that are not 0, and
	// marks every definition to be written again.
	virtual void StartWritingDemo(kaDemoFile *demo) = 0;
	virtual void StopWritingDemo() = 0;
	// Reads and applies one render command; true only for the end of a frame. Malformed data warns
	// and closes the demo.
	virtual bool ProcessDemoCommand(kaDemoFile *readDemo, renderView_s *demoRenderView, int *demoTimeOffset) = 0;

	virtual void RegenerateWorld() = 0;

	// Debug geometry drawn for lifetime milliseconds (0: one frame).
	virtual void DebugClear(int time) = 0;
	// A world without line storage draws nothing.
	virtual void DebugLine(const kaVec4 & /*color*/, const kaVec3 & /*start*/, const kaVec3 & /*end*/,
	                       const int /*lifetime*/ = 0, const bool /*depthTest*/ = false) {}
	virtual void DebugArrow(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, int size,
	                        const int lifetime = 0) = 0;
	virtual void DebugWinding(const kaVec4 &color, const kaWinding &w, const kaVec3 &origin, const kaMat3 &axis,
	                          const int lifetime = 0, const bool depthTest = false) = 0;
	virtual void DebugCircle(const kaVec4 &color, const kaVec3 &origin, const kaVec3 &dir, const float radius,
	                         const int numSteps, const int lifetime = 0, const bool depthTest = false) = 0;
	virtual void DebugSphere(const kaVec4 &color, const kaSphere &sphere, const int lifetime = 0,
	                         bool depthTest = false) = 0;
	// The box of the bounds moved by org; a box has no depth-test choice.
	virtual void DebugBounds(const kaVec4 &color, const kaBounds &bounds, const kaVec3 &org = kaVec3(0, 0, 0),
	                         const int lifetime = 0, bool /*depthTest*/ = false) {
		DebugBox(color, kaBox(bounds.GetCenter() + org, (bounds[1] - bounds[0]) * 0.5f, mat3_identity), lifetime);
	}
	virtual void DebugFOV(const kaVec4 &color, const kaVec3 &origin, const kaVec3 &dir, float farDot, float farDist,
	                      float nearDot = 1.0f, float nearDist = 0.0f, float alpha = 0.3f, int lifetime = 0) = 0;
	virtual void DebugBox(const kaVec4 &color, const kaBox &box, const int lifetime = 0) = 0;
	virtual void DebugFrustum(const kaVec4 &color, const kaFrustum &frustum, const bool showFromOrigin = false,
	                          const int lifetime = 0) = 0;
	virtual void DebugCone(const kaVec4 &color, const kaVec3 &apex, const kaVec3 &dir, float radius1, float radius2,
	                       const int lifetime = 0) = 0;
	virtual void DebugAxis(const kaVec3 &origin, const kaMat3 &axis) = 0;
	virtual void DebugPolygon(const kaVec4 &color, const kaWinding &winding, const int lifeTime = 0,
	                          const bool depthTest = false) = 0;
	virtual void DrawText(const char *text, const kaVec3 &origin, float scale, const kaVec4 &color,
	                      const kaMat3 &viewAxis, const int align = 1, const int lifetime = 0,
	                      bool depthTest = false) = 0;

	// Only for the session's gameRenderWorld while a stream records: false writes the map load and
	// portal states, true every definition already written to the demo.
	virtual void WriteDemoKeyframe(bool force) = 0;
	virtual bool CheckAreaForPortalSky(int areaNum) = 0;
	virtual void DebugClearLines(int time) = 0;
	virtual void DebugScreenRect(const kaVec4 &color, const kaScreenRect &rect, const viewDef_s *viewDef,
	                             const int lifetime = 0) = 0;
	virtual void DebugClearPolygons(int time) = 0;
};

// The module boundary: offsets as the game module is compiled with them.
static_assert(sizeof(renderView_s) == 168);
static_assert(offsetof(renderView_s, time) == 80 && offsetof(renderView_s, globalParms) == 84);
static_assert(offsetof(renderView_s, overrideMaterial) == 136 && offsetof(renderView_s, fovTangents) == 148);
static_assert(sizeof(renderEntity_s) == 368);
static_assert(offsetof(renderEntity_s, origin) == 76 && offsetof(renderEntity_s, axis) == 88);
static_assert(offsetof(renderEntity_s, materialParms) == 164 && offsetof(renderEntity_s, guis) == 288);
static_assert(offsetof(renderEntity_s, remoteView) == 312 && offsetof(renderEntity_s, jointMats) == 328);
static_assert(offsetof(renderEntity_s, auxValue) == 356);
static_assert(sizeof(renderLight_s) == 232);
static_assert(offsetof(renderLight_s, detailLevel) == 56 && offsetof(renderLight_s, lightRadius) == 68);
static_assert(offsetof(renderLight_s, prelightShadowModel) == 152 && offsetof(renderLight_s, lightMaterial) == 168);
static_assert(offsetof(renderLight_s, materialParms) == 176);
static_assert(sizeof(renderEffect_s) == 168);
static_assert(offsetof(renderEffect_s, origin) == 24 && offsetof(renderEffect_s, materialParms) == 116);
static_assert(sizeof(modelTrace_s) == 64);
static_assert(sizeof(areaPortalDesc_t) == 24);
static_assert(sizeof(guiHitPoint_t) == 16);
