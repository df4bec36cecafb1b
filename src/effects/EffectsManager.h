#pragma once

// The effects system's hooks. Effects are disabled: `vuz` is the disabled manager, which keeps
// only the trace models it hands out and frees them at shutdown; nothing edits or allocates effect
// declarations.
class kaDecl;
class kaDeclEffectEdit;

class moVUZManager {
public:
	virtual ~moVUZManager() {}
	virtual void Shutdown() = 0;
};

class moVUZManagerDisabled : public moVUZManager {
public:
	void Shutdown() override {}
};

inline moVUZManagerDisabled vuzDisabled;
inline moVUZManager *vuz = &vuzDisabled;
inline kaDeclEffectEdit *declEffectEdit = nullptr;
inline kaDecl *(*vuzAllocDeclEffect)() = nullptr;
