/*
 * Creates an effect definition with nothing attached and takes it down again.
 */
#include "renderer/world/RenderEffectLocal.h"

#include <cstring>

#include "renderer/models/Model.h"

moRenderEffectLocal::moRenderEffectLocal() {
	std::memset(&parms, 0, sizeof(parms));
	startTime = 0;
	restartTime = 0;
	restarted = false;
	expired = false;
	effect = nullptr;
	effectBounds.Clear();
	world = nullptr;
	lastModifiedFrame = 0;
	archived = false;
	// Minus one marks never serviced, since 0 could be a real frame.
	lastServicedFrame = -1;
	effectNode.SetOwner(this);
	index = 0;
	effectModel = nullptr;
	effectModelParm = 0;
	lastServiceTime = -1;
	spawnFrame = -1;
	lastDrawnViewCount = 0;
}

moRenderEffectLocal::~moRenderEffectLocal() {
	effectNode.Clear();
	// Deleting null is harmless when no model was made.
	delete effectModel;
}
