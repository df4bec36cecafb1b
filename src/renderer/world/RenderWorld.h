#pragma once

#include <cstdint>

#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

class kaDemoFile;
class kaRenderLightLocal;
class kaMaterial;

// How a light is placed and shaped, as the game describes it. A point light fills its radius and
// centre (both in the light's axis); a projected light its target, right, up, start and end
// vectors (relative to the origin). A parallel point light casts from its centre's direction.
struct renderLight_s {
	kaMat3 axis;
	kaVec3 origin;
	bool pointLight;
	bool parallel;
	kaVec3 lightRadius;
	kaVec3 lightCenter;
	kaVec3 target;
	kaVec3 right;
	kaVec3 up;
	kaVec3 start;
	kaVec3 end;
	const kaMaterial *shader; // null: the default material of the light's kind
	float detailLevel;        // skipped below "r_lightDetailLevel"
};

// One view of a world: where it is seen from, and at which game time.
struct renderView_s {
	int32_t time = 0; // game time of the view, milliseconds
	float vieworg[3] = {0.0f, 0.0f, 0.0f};
	float viewangles[3] = {0.0f, 0.0f, 0.0f}; // pitch, yaw, roll in degrees
	float fov_x = 0.0f;
	float fov_y = 0.0f;
	// Not carried by demos: a demo view reads back with these at their defaults.
	int32_t viewID = 0; // negative for the views of render-demo playback
	int32_t flags = 0;  // 0x40 leaves the root post-process passes out
	float viewaxis[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
	float shaderParms[12] = {};
	// The view's rectangle on the 640x480 virtual screen, y from the top.
	int32_t x = 0;
	int32_t y = 0;
	int32_t width = 640;
	int32_t height = 480;
};

class kaDeclBase;
struct renderEntity_s;

struct modelTrace_s {
	float fraction; // 1: no hit
	kaVec3 point;
	kaVec3 normal;
	const kaMaterial *material;
	const renderEntity_s *entity;
	int32_t jointNumber;
	const kaDeclBase *materialType;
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
