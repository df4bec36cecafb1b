#pragma once

// What the text and LightWave model tests share: materials made on demand with the flags the
// converters act on, and a fixture that installs them with a fake file system and a default
// material.

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystem.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"

namespace velmorTest {

// Materials by name, made on first use as the declaration manager makes defaults. A name holding
// "discrete" is a subview material, one holding "bump" has a render-bump command.
class FlaggedMaterialDecls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool) override {
		kaStr stripped = name;
		stripped.StripFileExtension();
		return Named(stripped.c_str());
	}

protected:
	const kaMaterial *Named(const std::string &name) {
		auto &entry = materials[name];
		if (entry == nullptr) {
			entry = std::make_unique<Entry>();
			entry->record.name = name.c_str();
			entry->material.base = &entry->record;
			if (std::strstr(name.c_str(), "discrete") != nullptr) {
				entry->material.SetSort(MATERIAL_SORT_SUBVIEW);
			}
			if (std::strstr(name.c_str(), "bump") != nullptr) {
				entry->material.renderBump = "renderbump -size 256 256";
			}
		}
		return &entry->material;
	}

private:
	struct Entry {
		kaDeclLocal record;
		kaMaterial material;
	};
	std::map<std::string, std::unique_ptr<Entry>> materials;
};

// A static model whose fast-load switch a test can set.
class FastLoadModel : public kaRenderModelStatic {
public:
	void SetFastLoad(bool fast) { fastLoad = fast; }
};

// Installs Decls, the fake files and a default material named "_default"; restores what it
// replaced and the surface-merge setting.
template <class Decls>
class FormatModelFixture : public LibTest {
protected:
	void SetUp() override {
		if (kaLib::cvarSystem == nullptr) {
			kaLib::cvarSystem = cvarSystem;
		}
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		defaultRecord.name = "_default";
		defaultMaterial.base = &defaultRecord;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &defaultMaterial;
		savedDecls = declManager;
		declManager = &decls;
		savedFiles = fileSystem;
		fileSystem = &fs;
		savedMerge = r_mergeModelSurfaces.GetBool();
	}
	void TearDown() override {
		r_mergeModelSurfaces.SetBool(savedMerge);
		fileSystem = savedFiles;
		declManager = savedDecls;
		tr.defaultMaterial = savedDefault;
	}

	FakeFileSystem fs;
	ScopedFileSystem useFs{fs};
	Decls decls;
	kaDeclLocal defaultRecord;
	kaMaterial defaultMaterial;
	const kaMaterial *savedDefault = nullptr;
	kaDeclManager *savedDecls = nullptr;
	kaFileSystem *savedFiles = nullptr;
	bool savedMerge = true;
};

} // namespace velmorTest
