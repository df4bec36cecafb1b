#pragma once

// The collision manager's pointer beside the engine's services, put back when a fixture is done.

#include "../engine/BenchArchive.h"
#include "collision/CollisionModelManager.h"

struct BenchSavedCollisionServices : BenchSavedServices {
	kaCollisionModelManager *savedCollisionModelManager = collisionModelManager;

	~BenchSavedCollisionServices() { collisionModelManager = savedCollisionModelManager; }
};
