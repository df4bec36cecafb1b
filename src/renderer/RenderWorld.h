#pragma once

#include "lib/Str.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Vector.h"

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
};

// Until the renderer lands, the world the session allocates itself when there is no render
// system: it draws nothing, loads a map when the map's compiled world can be read, and keeps the
// last debug geometry it was given.
class kaRenderWorldStandIn : public kaRenderWorld {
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

	int numMarkedDefPushes = 0;
	int numDebugArrows = 0;
	debugArrow_t lastDebugArrow = {};
	int numDebugPolygons = 0;
	kaVec4 lastDebugPolygonColor;
	kaWinding lastDebugPolygon;

private:
	kaStr worldName;
};

kaRenderWorld *R_AllocRenderWorldStandIn();
