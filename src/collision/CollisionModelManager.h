#pragma once

// The collision model manager as far as shutdown reaches it. Until collision is built
// `collisionModelManager` is null.
class kaCollisionModelManager {
public:
	virtual ~kaCollisionModelManager() {}
	virtual void Shutdown() = 0;
};

inline kaCollisionModelManager *collisionModelManager = nullptr;
