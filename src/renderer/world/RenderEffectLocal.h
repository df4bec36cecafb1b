#pragma once

#include "lib/bitmsg/MsgQueue.h"
#include "lib/geometry/Bounds.h"
#include "renderer/world/RenderWorld.h"

class kaRenderModel;
class kaRenderWorldLocal;

// An effect definition: the caller's description and what the effects system drives it with.
// Destruction takes the node out of the effects system's list, or empties the list it heads.
class moRenderEffectLocal : public moRenderEffect {
public:
	moRenderEffectLocal();
	~moRenderEffectLocal() override;
	moRenderEffectLocal(const moRenderEffectLocal &) = delete;
	moRenderEffectLocal &operator=(const moRenderEffectLocal &) = delete;

	renderEffect_s parms;
	int startTime;   // ms, of the last UpdateEffectDef
	int restartTime; // start time - 1 at the last restart
	bool restarted;
	bool expired;
	void *effect; // the effects system's instance
	kaBounds effectBounds;
	kaRenderWorldLocal *world;
	int lastModifiedFrame;
	bool archived; // written to the current render demo
	int lastServicedFrame; // -1 until first serviced
	kaLinkList<moRenderEffectLocal> effectNode;
	int index;
	kaRenderModel *effectModel; // owned
	int effectModelParm; // the frame effectModel was made in; 0 with none
	int lastServiceTime;    // ms: the owner time of the last service that kept the effect running, set
	                        // by the effects manager; -1 before one
	int spawnFrame;         // the frame of the last restart, -1 before one
	int lastDrawnViewCount; // the view count of the last view that drew a surface of it
};
