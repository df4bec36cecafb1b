#pragma once

// A world of render entities and lights seen through views. Until the renderer is built nothing
// allocates one, so the session runs without a render world.
class kaRenderWorld {
public:
	virtual ~kaRenderWorld() {}
};
