#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

#include "lib/geometry/Bounds.h"

class kaDemoFile;
class kaRenderLightLocal;
class kaMaterial;
class kaRenderModel;
class kaDeclSkin;
class kaUserInterface;
class kaDeclBase;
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
	const kaDeclBase *materialType;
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

// Render commands of a demo stream (after its render token). End of frame and the GUI model are
// written by the render system; the others by the render world.
enum renderDemoCommand_t {
	DC_LOAD_MAP = 1,     // hash string: the map's name
	DC_RENDER_VIEW = 2,  // one view (renderView_s fields, little-endian)
	DC_PORTAL_STATE = 3, // two 32-bit integers: portal, state
	DC_CROP_RENDER = 7,  // three 32-bit integers: width, height, make-power-of-two flag
	DC_UNCROP = 8,
	DC_CAPTURE_RENDER = 9, // hash string: the image's name
	DC_END_FRAME = 10,
	DC_GUI_MODEL = 14 // 32-bit count of GUI draw records; a renderer without a device draws none,
	                  // so the stand-in reads only a count of 0
};

// A world of render entities and lights seen through views.
class kaRenderWorld {
public:
	virtual ~kaRenderWorld() {}
	// Loads the compiled world of the map (a path without extension); true when a world is in
	// place, the empty world for an empty name included.
	virtual bool InitFromMap(const char *mapName) = 0;
	// Frees every entity, light and effect definition placed in the world.
	virtual void FreeDefs() = 0;
	// Debug geometry drawn for lifetime milliseconds (0: one frame).
	virtual void DebugArrow(const kaVec4 & /*color*/, const kaVec3 & /*start*/, const kaVec3 & /*end*/, int /*size*/,
	                        int /*lifetime*/) {}
	virtual void DebugPolygon(const kaVec4 & /*color*/, const kaWinding & /*winding*/, int /*lifetime*/,
	                          bool /*depthTest*/) {}
	// Pushes the definitions marked for a deferred update, so a capture shows the current state.
	virtual void PushMarkedDefs() {}

	// Renders a view; while the session records a demo of this world the view goes into it.
	virtual void RenderScene(const renderView_s & /*view*/) {}
	// Traces a line (radius 0) or a swept sphere through the world and its entities; true on a
	// hit, with the material hit in the result. A world without geometry hits nothing.
	virtual bool Trace(modelTrace_s &trace, const kaVec3 & /*start*/, const kaVec3 &end, float /*radius*/,
	                   bool /*skipDynamic*/ = true, bool /*skipPlayer*/ = false) const {
		trace = modelTrace_s{};
		trace.fraction = 1.0f;
		trace.point = end;
		return false;
	}
	// Demo streams. StartWritingDemo writes the map load and the portal states that are not 0, and
	// marks every definition to be written again.
	virtual void StartWritingDemo(kaDemoFile * /*demo*/) {}
	virtual void StopWritingDemo() {}
	// Only for the session's gameRenderWorld while a stream records: false writes the map load and
	// portal states, true every definition already written to the demo.
	virtual void WriteDemoKeyframe(bool /*definitions*/) {}
	// Reads and applies one render command; true only for the end of a frame. Malformed data warns
	// and closes the demo.
	virtual bool ProcessDemoCommand(kaDemoFile * /*demo*/, renderView_s * /*view*/, int * /*timeOffset*/) {
		return false;
	}
};

// The render system's world until the render world lands, and the one the session allocates
// itself when there is no render system: it draws nothing, loads a map when the map's compiled
// world can be read, and keeps the last debug geometry it was given.
class kaRenderWorldLocal : public kaRenderWorld {
public:
	struct debugArrow_t {
		kaVec4 color;
		kaVec3 start;
		kaVec3 end;
		int size;
		int lifetime;
	};

	bool InitFromMap(const char *mapName) override;
	void FreeDefs() override {}
	void DebugArrow(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, int size, int lifetime) override;
	void DebugPolygon(const kaVec4 &color, const kaWinding &winding, int lifetime, bool depthTest) override;
	// Nothing is deferred in a world that draws nothing; the count shows who asked.
	void PushMarkedDefs() override { numMarkedDefPushes++; }
	void RenderScene(const renderView_s &view) override;
	void StartWritingDemo(kaDemoFile *demo) override;
	void StopWritingDemo() override;
	void WriteDemoKeyframe(bool definitions) override;
	bool ProcessDemoCommand(kaDemoFile *demo, renderView_s *view, int *timeOffset) override;
	// Portal states, which demos carry; index = portal (0 to 65535, others ignored).
	void SetPortalState(int portal, int state);
	int GetPortalState(int portal) const;
	// The map InitFromMap placed; empty without one.
	const char *GetMapName() const { return worldName.c_str(); }
	// Portal areas; a world without compiled areas has none.
	virtual int NumPortalAreas() const { return 0; }
	// Sets the area's light grid up from its bounds and returns how many grid points are valid.
	virtual int SetupAreaLightGrid(int /*area*/, const float /*gridSize*/[3], int /*firstValue*/) { return 0; }
	// Writes the world's MD5R companion; a world without compiled geometry has none to write.
	virtual void WriteMD5R(bool /*writeAll*/) {}
	// No entity definition holds interactions and no light waits for the frame's end; the counts
	// show who asked.
	void FreeInteractions() { numFreeInteractions++; }
	void FreeDeferredLightDefs() { numFreeDeferredLightDefs++; }
	kaList<kaRenderLightLocal *> lightDefs; // by index; null where a light was freed
	int numFreeInteractions = 0;
	int numFreeDeferredLightDefs = 0;

	int numMarkedDefPushes = 0;
	int numDebugArrows = 0;
	debugArrow_t lastDebugArrow = {};
	int numDebugPolygons = 0;
	kaVec4 lastDebugPolygonColor;
	kaWinding lastDebugPolygon;

	kaStr demoMapName;        // the map a demo being played loaded last
	bool demoViewSeen = false; // a view was read since that map load
	int demoCropDepth = 0;     // crops the demo frame being played has pushed
	int numScenesRendered = 0;

protected:
	kaStr worldName;

private:
	kaDemoFile *DemoStream() const;
	void WriteMapAndPortals(kaDemoFile *demo) const;

	kaStr demoWriteMapName; // the name InitFromMap was given, which a demo's map load carries
	kaList<int> portalStates;
	kaDemoFile *writeDemo = nullptr; // from StartWritingDemo; used only when this is not the session's world
};

kaRenderWorld *R_AllocRenderWorldStandIn();
// The render system's two commands in the stand-ins' form: token, command and, for the GUI
// model, an empty draw list.
void R_WriteDemoGuiModelStandIn(kaDemoFile *demo);
void R_WriteDemoEndFrame(kaDemoFile *demo);

// The module boundary: offsets as the game module is compiled with them.
static_assert(sizeof(renderView_s) == 168);
static_assert(offsetof(renderView_s, time) == 80 && offsetof(renderView_s, globalParms) == 84);
static_assert(offsetof(renderView_s, overrideMaterial) == 136 && offsetof(renderView_s, fovTangents) == 148);
static_assert(sizeof(renderEntity_s) == 360);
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
