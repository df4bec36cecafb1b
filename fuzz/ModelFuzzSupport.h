#pragma once

// What the model reader targets share: the console and the geometry code started once per
// process, declaration managers that hand out fixed materials, and the checks every surface a
// reader builds must pass.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/RenderModelStatic.h"
#include "support/NullDeclManager.h"

// The console with its cvars, the SIMD processor and the triangle allocators; once per process.
// withHooks also installs empty geometry hooks, for targets that build surfaces through them.
inline void FuzzStartModelGeometry(bool withHooks = true) {
	FuzzStartConsoleWithCVars();
	static bool configured = false;
	if (!configured) {
		kaSIMD::Init();
		R_InitTriSurfData();
		if (withHooks) {
			renderGeoHooks_s none = {};
			RenderGeo_SetHooks(&none);
		}
		configured = true;
	}
}

// Every material is the same plain one.
class FuzzPlainDecls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *, bool) override { return &plain; }
	kaMaterial plain;
};

// Every named material is one plain material, the empty name a discrete one.
class FuzzNamedOrDiscreteDecls : public NullDeclManager {
public:
	FuzzNamedOrDiscreteDecls() { discrete.SetSort(MATERIAL_SORT_SUBVIEW); }
	const kaMaterial *FindMaterial(const char *name, bool) override {
		return name != nullptr && name[0] != '\0' ? &plain : &discrete;
	}
	kaMaterial plain;
	kaMaterial discrete;
};

// The start of a target that converts a text model into static surfaces: the first byte picks the
// settings (bit 0 merges surfaces), the rest is the text, which a NUL ends. False when the input is
// out of range.
inline bool FuzzStartStaticModelText(const uint8_t *data, size_t size, uint8_t &settings, std::string &text) {
	if (size < 1 || size > (1u << 20)) {
		return false;
	}
	FuzzStartModelGeometry();
	static MemoryFileSystem fs;
	static FuzzNamedOrDiscreteDecls decls;
	fileSystem = &fs;
	declManager = &decls;
	settings = data[0];
	text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
	r_mergeModelSurfaces.SetBool((settings & 1) != 0);
	return true;
}

// A static model whose welding the input chooses.
class FuzzStaticModel : public kaRenderModelStatic {
public:
	void SetFastLoad(bool fast) { fastLoad = fast; }
};

// Whole triangles whose corners are vertices the surface holds.
inline void CheckTriIndexes(const srfTriangles_s *tri) {
	Check(tri->numIndexes % 3 == 0);
	for (int j = 0; j < tri->numIndexes; j++) {
		Check(tri->indexes[j] >= 0 && tri->indexes[j] < tri->numVerts);
	}
}

// Every surface of the model has geometry, of whole triangles within its vertices.
inline void CheckSurfaceIndexes(const kaRenderModel &model) {
	for (int i = 0; i < model.NumSurfaces(); i++) {
		const srfTriangles_s *tri = model.Surface(i)->geometry;
		Check(tri != nullptr);
		CheckTriIndexes(tri);
	}
}
