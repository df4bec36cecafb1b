#include "engine/decls/DeclManagerLocal.h"

// Campaign remounts.

void DeclManager_ReleaseModuleDecls() {
	declManagerLocal.ReleaseModuleDecls();
}

// The engine's declarations are taken back by the next scans; the waiting and settling of
// redefined records arrive with the remount work.
void DeclManager_BeginRemount() {}
void DeclManager_FinishRemount() {}

void kaDeclManagerLocal::ReleaseModuleDecls() {
	// The module's code goes next: no object of its classes may outlive it.
	for (int t = 0; t < MAX_DECL_TYPES && t < types.Num(); t++) {
		if (!moduleTypeFlags[t] || types[t] == nullptr) {
			continue;
		}
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			kaDeclLocal *decl = typeDecls[t][i];
			if (decl->self != nullptr) {
				decl->self->FreeData();
				delete decl->self;
				decl->self = nullptr;
			}
			decl->declState = DECL_STATE_UNPARSED;
		}
		delete types[t];
		types[t] = nullptr;
		moduleTypeFlags[t] = false;
	}
}
