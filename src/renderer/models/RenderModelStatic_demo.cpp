/*
 * Stores a static model in a demo recording and rebuilds it on playback. The writer puts out the
 * command word, the name and then each surface's material name, indexes and vertexes; the reader
 * takes the same fields in the same order, so the two must change together. The reader starts at
 * the name, so the command word has to be consumed before it is called. Counts and indexes are
 * checked before use, and FinishSurfaces runs once the last surface is in.
 */
#include "renderer/models/RenderModelStatic.h"

#include <memory>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/save/DemoFile.h"
#include "renderer/materials/Material.h"

namespace {

// The demo command word of a model definition.
const int DEMO_DEFINE_MODEL = 11;
const int DEMO_MODEL_MAX_SURFACES = 65536;
const int DEMO_MODEL_MAX_INDEXES = 16777216;
const int DEMO_MODEL_MAX_VERTS = 1048576;

struct DemoModelTriFree {
	void operator()(srfTriangles_s *tri) const { R_FreeStaticTriSurf(tri); }
};

// A record that ends early would otherwise hand out zeros for every count still to come.
template <typename T>
void DemoModelRead(kaDemoFile *file, int (kaFile::*read)(T &), T &value) {
	// Both a short read and a file that is no longer open count as truncation. The callers use the
	// value without a test of their own, so they depend on Error not returning.
	if ((file->*read)(value) != static_cast<int>(sizeof(T)) || !file->IsOpen()) {
		common->Error("kaRenderModelStatic::ReadFromDemoFile: truncated record");
	}
}

// Fills n consecutive floats from out on; callers pass the address of a vector's first component,
// which relies on the components lying next to each other.
void DemoModelReadVec(kaDemoFile *file, float *out, int n) {
	for (int i = 0; i < n; i++) {
		DemoModelRead(file, &kaFile::ReadFloat, out[i]);
	}
}

} // namespace

void kaRenderModelStatic::WriteToDemoFile(kaDemoFile *file) {
	file->WriteInt(DEMO_DEFINE_MODEL);
	file->WriteHashString(Name());
	file->WriteInt(surfaces.Num());
	for (int i = 0; i < surfaces.Num(); i++) {
		const modelSurface_s &surface = surfaces[i];
		file->WriteHashString(surface.shader != nullptr ? surface.shader->GetName() : "");
		const srfTriangles_s *tri = surface.geometry;
		// A surface without geometry is written as two zero counts. It reads back as an allocated
		// surface with no vertexes, not as a null one.
		const int numIndexes = tri != nullptr ? tri->numIndexes : 0;
		const int numVerts = tri != nullptr ? tri->numVerts : 0;
		file->WriteInt(numIndexes);
		for (int j = 0; j < numIndexes; j++) {
			file->WriteInt(static_cast<int>(tri->indexes[j]));
		}
		file->WriteInt(numVerts);
		for (int j = 0; j < numVerts; j++) {
			const kaDrawVert &v = tri->verts[j];
			file->WriteVec3(v.xyz);
			file->WriteVec2(v.st);
			file->WriteVec3(v.normal);
			file->WriteVec3(v.tangents[0]);
			file->WriteVec3(v.tangents[1]);
			for (int c = 0; c < 4; c++) {
				file->WriteUnsignedChar(v.color[c]);
			}
		}
	}
}

void kaRenderModelStatic::ReadFromDemoFile(kaDemoFile *file) {
	PurgeModel();
	const kaStr modelName = file->ReadHashString();
	InitEmpty(modelName.c_str());

	int numSurfaces = 0;
	DemoModelRead(file, &kaFile::ReadInt, numSurfaces);
	if (numSurfaces < 0 || numSurfaces > DEMO_MODEL_MAX_SURFACES) {
		common->Error("kaRenderModelStatic::ReadFromDemoFile: bad surface count %d", numSurfaces);
	}
	for (int i = 0; i < numSurfaces; i++) {
		const kaStr materialName = file->ReadHashString();
		modelSurface_s surface;
		// Surface ids are not in the record, so they are renumbered from zero by position.
		surface.id = i;
		surface.shader = declManager != nullptr ? declManager->FindMaterial(materialName.c_str(), true) : nullptr;

		// Held by a unique_ptr so that leaving through an exception while the surface is half read
		// still frees it.
		std::unique_ptr<srfTriangles_s, DemoModelTriFree> tri(R_AllocStaticTriSurf());
		int numIndexes = 0;
		DemoModelRead(file, &kaFile::ReadInt, numIndexes);
		if (numIndexes < 0 || numIndexes > DEMO_MODEL_MAX_INDEXES || numIndexes % 3 != 0) {
			common->Error("kaRenderModelStatic::ReadFromDemoFile: bad index count %d", numIndexes);
		}
		R_AllocStaticTriSurfIndexes(tri.get(), numIndexes);
		for (int j = 0; j < numIndexes; j++) {
			int index = 0;
			DemoModelRead(file, &kaFile::ReadInt, index);
			tri->indexes[j] = static_cast<glIndex_t>(index);
		}
		tri->numIndexes = numIndexes;

		int numVerts = 0;
		DemoModelRead(file, &kaFile::ReadInt, numVerts);
		if (numVerts < 0 || numVerts > DEMO_MODEL_MAX_VERTS) {
			common->Error("kaRenderModelStatic::ReadFromDemoFile: bad vertex count %d", numVerts);
		}
		// The indexes precede the vertex count in the record, so their range can only be checked
		// here. With 4 vertexes the indexes 0 to 3 pass and 4 is an error.
		for (int j = 0; j < numIndexes; j++) {
			const int index = static_cast<int>(tri->indexes[j]);
			if (index < 0 || index >= numVerts) {
				common->Error("kaRenderModelStatic::ReadFromDemoFile: bad vertex index %d", index);
			}
		}
		R_AllocStaticTriSurfVerts(tri.get(), numVerts);
		for (int j = 0; j < numVerts; j++) {
			kaDrawVert &v = tri->verts[j];
			// The record carries no auxBytes, so they keep whatever Clear gives them.
			v.Clear();
			DemoModelReadVec(file, &v.xyz.x, 3);
			DemoModelReadVec(file, &v.st.x, 2);
			DemoModelReadVec(file, &v.normal.x, 3);
			DemoModelReadVec(file, &v.tangents[0].x, 3);
			DemoModelReadVec(file, &v.tangents[1].x, 3);
			for (int c = 0; c < 4; c++) {
				DemoModelRead(file, &kaFile::ReadUnsignedChar, v.color[c]);
			}
		}
		tri->numVerts = numVerts;
		surface.geometry = tri.release();
		AddSurface(surface);
	}
	FinishSurfaces();
}
