#pragma once

// The declaration manager as far as shutdown reaches it. Until declarations are built
// `declManager` is null.
class kaDeclManager {
public:
	virtual ~kaDeclManager() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
};

inline kaDeclManager *declManager = nullptr;
