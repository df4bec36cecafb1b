#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/materials/Material.h"
#include "support/NullDeclManager.h"

// Every material name finds a plain material of that name, as the declaration manager makes
// defaults, except names under "missing/", which find nothing. The test may change a material's
// flags through Material().
class NamedMaterialDecls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool) override {
		if (name == nullptr || std::strncmp(name, "missing/", 8) == 0) {
			return nullptr;
		}
		return &Material(name);
	}
	kaMaterial &Material(const std::string &name) {
		std::unique_ptr<named_t> &found = materials[name];
		if (found == nullptr) {
			found.reset(new named_t(name));
		}
		return found->material;
	}
	// Forgets every material: only once nothing holds one.
	void Clear() { materials.clear(); }

private:
	struct named_t {
		explicit named_t(const std::string &name) {
			record.name = name.c_str();
			material.base = &record;
		}
		kaDeclLocal record;
		kaMaterial material;
	};
	std::map<std::string, std::unique_ptr<named_t>> materials;
};
