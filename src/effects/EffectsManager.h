#pragma once

// The effects system's hooks. Effects are disabled: `vuz` is the disabled manager, which keeps
// only the trace models it hands out and frees them at shutdown; nothing edits or allocates effect
// declarations.
class kaDecl;
class kaDeclEffectEdit;

class kaEffectsManager {
public:
	virtual ~kaEffectsManager() {}
	virtual void Shutdown() = 0;
};

class kaEffectsManagerDisabled : public kaEffectsManager {
public:
	void Shutdown() override {}
};

inline kaEffectsManagerDisabled vuzDisabled;
inline kaEffectsManager *vuz = &vuzDisabled;
inline kaDeclEffectEdit *declEffectEdit = nullptr;
inline kaDecl *(*vuzAllocDeclEffect)() = nullptr;
