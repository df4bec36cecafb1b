#pragma once

#include "engine/decls/DeclManager.h"
#include "renderer/materials/Material.h"

// A picture a widget draws, found or made with defaults, in the GUI's sort; null while no
// declaration manager can make materials (a window built before the engine started).
inline const kaMaterial *WidgetMaterial(const char *materialName) {
	if (declManager == nullptr || declManager->GetNumDeclTypes() <= static_cast<int>(DECL_MATERIAL)) {
		return nullptr;
	}
	const kaMaterial *mat = declManager->FindMaterial(materialName != nullptr ? materialName : "", true);
	if (mat != nullptr) {
		mat->SetSort(-2.0f);
	}
	return mat;
}
