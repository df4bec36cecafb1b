#pragma once

#include "engine/decls/DeclPlain.h"

// The effect declaration of the built-in effects system until effects are built: it keeps its text.
class moDeclEffect : public kaDeclPlain {};

inline kaDecl *velMor_AllocIntegratedVUZDeclEffect() {
	return new moDeclEffect;
}

inline bool velMor_IsIntegratedVUZDeclEffect(const kaDecl *decl) {
	return dynamic_cast<const moDeclEffect *>(decl) != nullptr;
}
