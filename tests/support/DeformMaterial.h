#pragma once

// A material of a deform value with a name of its own, its deform registers 0, 1, 2 at register
// slots 0, 1, 2, one stage and, lit, a diffuse stage too.

#include <string>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/materials/Material.h"
#include "support/MaterialBuilder.h"

struct DeformMaterial {
	explicit DeformMaterial(const std::string &name, int kind, bool lit = false) : nameText(name) {
		record.name = nameText.c_str();
		material.base = &record;
		material.deform = kind;
		material.registerCount = 3;
		for (int i = 0; i < 3; i++) {
			material.deformRegisters[i] = i;
		}
		MaterialBuilder builder(material);
		builder.AddStage();
		if (lit) {
			builder.AddStage(nullptr, STAGE_DIFFUSE);
		}
	}
	~DeformMaterial() {
		material.deformTable = nullptr;
		material.FreeData();
	}
	DeformMaterial(const DeformMaterial &) = delete;
	DeformMaterial &operator=(const DeformMaterial &) = delete;
	std::string nameText;
	kaDeclLocal record;
	kaMaterial material;
};
