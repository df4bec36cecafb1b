#pragma once

// The render system as far as shutdown reaches it. The server has no renderer: `renderSystem` is
// null, no triangle-surface data exists and no capture tool is attached.
class kaRenderSystem {
public:
	virtual ~kaRenderSystem() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
};

inline kaRenderSystem *renderSystem = nullptr;

inline void R_InitTriSurfData() {}
inline void R_ShutdownTriSurfData() {}
inline void RenderDoc_Shutdown() {}
