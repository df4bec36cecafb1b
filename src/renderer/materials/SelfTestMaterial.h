/*
 * Holds one material decl from allocation to deletion: Parse fills it from a text, and the stage
 * lookups then read the result. If no material could be allocated, Parse answers false and the
 * lookups answer an empty string or null.
 */
#pragma once

#include <cstring>

#include "engine/decls/DeclManager.h"
#include "renderer/materials/Material.h"

// A material declaration of a self-test's own, apart from the registry, parsed from one text.
class kaSelfTestMaterial {
public:
	kaSelfTestMaterial() {
		decl = declManager != nullptr ? declManager->AllocateDecl(DECL_MATERIAL) : nullptr;
		// Both pointers name one object, so only decl is deleted; material is null when the decl
		// is of another class.
		material = dynamic_cast<kaMaterial *>(decl);
	}
	~kaSelfTestMaterial() {
		if (decl != nullptr) {
			// The base record is detached first but deleted last, after the decl that pointed to
			// it.
			kaDeclBase *record = decl->base;
			decl->base = nullptr;
			decl->FreeData();
			delete decl;
			delete record;
		}
	}
	kaSelfTestMaterial(const kaSelfTestMaterial &) = delete;
	kaSelfTestMaterial &operator=(const kaSelfTestMaterial &) = delete;

	// True when the text parsed and the material is not defaulted.
	bool Parse(const char *text) {
		return material != nullptr && material->Parse(text, static_cast<int>(std::strlen(text)), false) &&
		       !material->IsDefaulted();
	}
	const char *StageImage(int index) const {
		const shaderStage_t *stage = material != nullptr ? material->GetStage(index) : nullptr;
		return stage != nullptr && stage->texture.image != nullptr ? stage->texture.image->GetName() : "";
	}
	const shaderStage_t *StageOfKind(stageLightingKind_t kind) const {
		for (int i = 0; material != nullptr && i < material->GetNumStages(); i++) {
			if (material->GetStage(i)->lighting == kind) {
				return material->GetStage(i);
			}
		}
		return nullptr;
	}

	kaDecl *decl = nullptr;
	kaMaterial *material = nullptr;
};
