#pragma once

// A world of render entities and lights seen through views.
class kaRenderWorld {
public:
	virtual ~kaRenderWorld() {}
	// Loads the compiled world of the map (a path without extension); true when a world is in
	// place, the empty world for an empty name included.
	virtual bool InitFromMap(const char *mapName) = 0;
	// Frees every entity, light and effect definition placed in the world.
	virtual void FreeDefs() = 0;
};

// Until the renderer lands, the world the session allocates itself when there is no render
// system: it draws nothing and loads a map when the map's compiled world can be read.
kaRenderWorld *R_AllocRenderWorldStandIn();
