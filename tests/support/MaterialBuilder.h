#pragma once

#include <cstring>
#include <vector>

#include "engine/decls/DeclPlain.h"
#include "lib/memory/Heap.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "support/NullDeclManager.h"

// Fills a material's stages, flags and material types directly, as the parser will, for tests that
// need drawn materials before it lands. The blocks come from the allocators the material frees
// them with.
class MaterialBuilder {
public:
	explicit MaterialBuilder(kaMaterial &built) : material(built) {}

	// Appends a zeroed stage with its image and lighting; ambient stages are counted.
	shaderStage_t &AddStage(kaImage *image = nullptr, stageLightingKind_t lighting = STAGE_AMBIENT) {
		const int count = material.stageCount + 1;
		shaderStage_t *stages = static_cast<shaderStage_t *>(R_ClearedStaticAlloc(sizeof(shaderStage_t) * count));
		if (material.stages != nullptr) {
			std::memcpy(stages, material.stages, sizeof(shaderStage_t) * material.stageCount);
			R_StaticFree(material.stages);
		}
		material.stages = stages;
		material.stageCount = count;
		shaderStage_t &stage = stages[count - 1];
		stage.texture.image = image;
		stage.lighting = lighting;
		if (lighting == STAGE_AMBIENT) {
			material.ambientStageCount++;
		}
		return stage;
	}
	// A program part for the last stage, as the parser attaches one.
	newShaderStage_t &AddProgram() {
		shaderStage_t &stage = material.stages[material.stageCount - 1];
		stage.newStage = static_cast<newShaderStage_t *>(Mem_Alloc(sizeof(newShaderStage_t)));
		std::memset(stage.newStage, 0, sizeof(newShaderStage_t));
		return *stage.newStage;
	}
	MaterialBuilder &Flags(int flags) {
		material.materialFlags = flags;
		return *this;
	}
	// A light material's kind: a fog light or a blend light.
	MaterialBuilder &LightKind(bool fog, bool blend) {
		material.fogLight = fog;
		material.blendLight = blend;
		return *this;
	}
	MaterialBuilder &Coverage(materialCoverage_t coverage) {
		material.coverage = coverage;
		return *this;
	}
	MaterialBuilder &DefaultType(const moDeclMatType *type) {
		material.materialType = type;
		return *this;
	}
	// Rows of width material-type indexes, top row first; no entries removes the array.
	MaterialBuilder &TypeArray(int width, int height, const std::vector<unsigned char> &entries) {
		Mem_Free(material.materialTypeArray);
		material.materialTypeArray = nullptr;
		material.materialTypeWidth = 0;
		material.materialTypeHeight = 0;
		if (!entries.empty()) {
			material.materialTypeArray = static_cast<unsigned char *>(Mem_Alloc(entries.size()));
			std::memcpy(material.materialTypeArray, entries.data(), entries.size());
			material.materialTypeWidth = width;
			material.materialTypeHeight = height;
		}
		return *this;
	}

private:
	kaMaterial &material;
};

// Answers material-type indexes from a table for the scope, in place of the declaration manager.
class ScopedMaterialTypeTable : public NullDeclManager {
public:
	explicit ScopedMaterialTypeTable(std::vector<const moDeclMatType *> table) : types(std::move(table)) {
		saved = declManager;
		declManager = this;
	}
	~ScopedMaterialTypeTable() override { declManager = saved; }
	const moDeclMatType *MaterialTypeByIndex(int index, bool) override {
		return index >= 0 && index < static_cast<int>(types.size()) ? types[static_cast<size_t>(index)] : nullptr;
	}
	void FreeMaterialTypeArray(unsigned char *array) override { Mem_Free(array); }

	std::vector<const moDeclMatType *> types;
	kaDeclManager *saved;
};

// A material that also keeps the text of its last parse, so tests can see which parse ran; freeing
// its data forgets it. Installed as the declaration manager's material allocator for the scope.
class TextKeepingMaterial : public kaMaterial {
public:
	bool Parse(const char *text, const int textLength) override {
		kept.Empty();
		if (text != nullptr && textLength > 0) {
			kept.Append(text, textLength);
		}
		return kaMaterial::Parse(text, textLength);
	}
	void FreeData() override {
		kept.Empty();
		kaMaterial::FreeData();
	}
	kaStr kept;
};

class ScopedTextKeepingMaterials {
public:
	ScopedTextKeepingMaterials() {
		DeclManager_SetMaterialAllocator([]() -> kaDecl * { return new TextKeepingMaterial; });
	}
	~ScopedTextKeepingMaterials() { R_InstallMaterialDeclAllocator(); }
	ScopedTextKeepingMaterials(const ScopedTextKeepingMaterials &) = delete;
	ScopedTextKeepingMaterials &operator=(const ScopedTextKeepingMaterials &) = delete;
};

// The text a declaration's last parse kept: a text-keeping material's or a plain declaration's.
inline const char *KeptText(const kaDecl *decl) {
	if (decl->GetType() == DECL_MATERIAL) {
		return static_cast<const TextKeepingMaterial *>(decl)->kept.c_str();
	}
	return static_cast<const kaDeclPlain *>(decl)->GetKeptText();
}
