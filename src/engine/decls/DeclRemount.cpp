#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/common/Common.h"

// Campaign remounts.

void DeclManager_ReleaseModuleDecls() {
	declManagerLocal.ReleaseModuleDecls();
}

// A manager that was never started (no types registered) has nothing to take over.
void DeclManager_BeginRemount() {
	if (declManagerLocal.GetNumDeclTypes() > 0) {
		declManagerLocal.BeginRemount();
	}
}

void DeclManager_FinishRemount() {
	if (declManagerLocal.IsRemounting()) {
		declManagerLocal.FinishRemount();
	}
}

void kaDeclManagerLocal::ReleaseModuleDecls() {
	// The module's code goes next: no object of its classes may outlive it.
	for (int t = 0; t < MAX_DECL_TYPES && t < types.Num(); t++) {
		if (!moduleTypeFlags[t] || types[t] == nullptr) {
			continue;
		}
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			kaDeclLocal *decl = typeDecls[t][i];
			decl->FreeSelf();
			decl->declState = DECL_STATE_UNPARSED;
		}
		delete types[t];
		types[t] = nullptr;
		moduleTypeFlags[t] = false;
	}
}

void kaDeclManagerLocal::BeginRemount() {
	remounting = true;
	ParseGuides();

	// A detached record waits for a file of the new campaign to define it again; its object stays,
	// since code may hold it across the switch.
	auto detach = [this](kaDeclLocal *decl) {
		decl->FreeText();
		decl->sourceFile = &implicitFile;
		decl->sourceOffset = 0;
		decl->sourceLength = 0;
		decl->sourceLine = 0;
		decl->nextInFile = nullptr;
		decl->definedThisScan = false;
		decl->remountState = 1;
	};

	for (int t = 0; t < MAX_DECL_TYPES; t++) {
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			kaDeclLocal *decl = typeDecls[t][i];
			const bool wasUndefined = decl->undefinedAfterRemount;
			decl->undefinedAfterRemount = false;
			const bool fromFile = decl->sourceFile != nullptr && decl->sourceFile != &implicitFile;
			const bool filled = decl->self != nullptr && decl->declState != DECL_STATE_UNPARSED;
			decl->remountReparse = filled && decl->referencedThisLevel;
			if (!fromFile) {
				decl->remountState = wasUndefined ? 3 : 2;
				continue;
			}
			if (filled && !decl->referencedThisLevel) {
				decl->self->FreeData();
			}
			if (!decl->remountReparse) {
				decl->declState = DECL_STATE_UNPARSED;
			}
			detach(decl);
		}
	}

	DeleteFilesAndFolders();

	// The engine's folders come back whatever the start-up mode was.
	RegisterEngineDeclFolders();
}

void kaDeclManagerLocal::FinishRemount() {
	int definedByFiles = 0;
	int noLongerDefined = 0;
	std::vector<kaDeclLocal *> reparse;

	for (int t = 0; t < MAX_DECL_TYPES; t++) {
		const bool registered = t < types.Num() && types[t] != nullptr;
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			kaDeclLocal *decl = typeDecls[t][i];
			if (decl->remountState == 1) {
				decl->undefinedAfterRemount = true;
				noLongerDefined++;
				if (decl->remountReparse || decl->declState != DECL_STATE_UNPARSED) {
					decl->declState = DECL_STATE_UNPARSED;
					decl->remountReparse = true;
					if (registered) {
						reparse.push_back(decl);
					}
				}
			} else {
				if (decl->remountState == 3) {
					decl->undefinedAfterRemount = true;
					noLongerDefined++;
				}
				if (decl->sourceFile != nullptr && decl->sourceFile != &implicitFile) {
					definedByFiles++;
				}
				if (decl->remountReparse && decl->declState == DECL_STATE_UNPARSED && registered) {
					reparse.push_back(decl);
				}
			}
			decl->remountState = 0;
			decl->remountReparse = false;
		}
	}

	// What the current level uses is parsed again; a record no file defines any more has no text
	// and gets its class's default.
	for (kaDeclLocal *decl : reparse) {
		if (decl->declState == DECL_STATE_UNPARSED) {
			decl->ParseLocal(false);
		}
	}

	remounting = false;
	common->Printf("Decls remounted: %d defined by %d files, %d no longer defined; %d in use parsed again\n",
	               definedByFiles, loadedFiles.Num(), noLongerDefined, static_cast<int>(reparse.size()));
}
