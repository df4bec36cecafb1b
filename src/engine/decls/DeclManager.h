#pragma once

// The declaration manager as far as shutdown reaches it. Until declarations are built
// `declManager` is null.
class kaMaterial;

class kaDeclManager {
public:
	virtual ~kaDeclManager() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	// The material of that name; with makeDefault an unknown name gets a default one. No
	// materials exist yet.
	virtual const kaMaterial *FindMaterial(const char * /*name*/, bool /*makeDefault*/ = true) { return nullptr; }
};

inline kaDeclManager *declManager = nullptr;

// A campaign remount releases the declarations of the game module's classes while its code is
// still loaded, and takes the new module's types back afterwards. No declarations exist yet.
inline void DeclManager_ReleaseModuleDecls() {}
inline void DeclManager_BeginRemount() {}
inline void DeclManager_FinishRemount() {}
