// Bytes become a surface (any counts, indexes now and then outside the vertices or negative,
// positions NaN, infinite or huge), a view, register values and a material of one deform kind: the
// sprites, the tube, the flare, expand, move, the eyeball, turbulence with and without a table and
// the kinds no routine serves, lit or not. No crash; the source is never written; a deformed
// surface's indexes all name its vertices whenever the source's did (and always when the deform
// built them); a surface left as it was keeps its geometry pointer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Deform.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

struct Reader : FuzzBytes {
	// Mostly small numbers, now and then raw bits.
	float Number() {
		const uint8_t kind = Byte();
		return kind < 24 ? Float() : static_cast<float>(static_cast<int8_t>(Byte())) * 0.5f;
	}
};

struct FuzzMaterial {
	kaDeclLocal record;
	kaMaterial material;
};

const int kinds[] = {DFRM_SPRITE, DFRM_RECTSPRITE, DFRM_TUBE, DFRM_FLARE, DFRM_EXPAND, DFRM_MOVE,
                     DFRM_EYEBALL, DFRM_TURBULENT, DFRM_TURBULENT, 8, 11};
constexpr int NUM_KINDS = sizeof(kinds) / sizeof(kinds[0]);

// One material a kind, unlit and lit; the second turbulence has no table. They live for the run.
FuzzMaterial *materials[NUM_KINDS][2];
kaDeclTable *table;
viewDef_s *view;
viewEntity_s *entity;

void Start() {
	FuzzStartConsoleWithCVars();
	kaSIMD::Init();
	R_InitFrameData();
	renderSystem = &tr;
	view = new viewDef_s;
	entity = new viewEntity_s;
	tr.viewDef = view;
	static kaDeclLocal tableRecord;
	tableRecord.name = "fuzz/table";
	table = new kaDeclTable;
	table->base = &tableRecord;
	const char *text = "{ { 0, 1, -0.5, 2, 0.25 } }";
	table->Parse(text, static_cast<int>(std::strlen(text)));
	for (int k = 0; k < NUM_KINDS; k++) {
		for (int lit = 0; lit < 2; lit++) {
			FuzzMaterial *m = new FuzzMaterial;
			m->record.name = lit ? "fuzz/lit" : "fuzz/deform";
			m->material.base = &m->record;
			m->material.deform = kinds[k];
			m->material.registerCount = 3;
			for (int i = 0; i < 3; i++) {
				m->material.deformRegisters[i] = i;
			}
			m->material.deformTable = k == 7 ? table : nullptr;
			// Lighting is read from the stage counts alone.
			m->material.stageCount = lit ? 2 : 1;
			m->material.ambientStageCount = 1;
			materials[k][lit] = m;
		}
	}
}

bool IndexesValid(const glIndex_t *indexes, int numIndexes, int numVerts) {
	for (int i = 0; i < numIndexes; i++) {
		if (indexes[i] < 0 || indexes[i] >= numVerts) {
			return false;
		}
	}
	return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static bool started = false;
	if (!started) {
		started = true;
		Start();
	}
	R_ToggleSmpFrame();
	Reader in{{data, size}};
	const uint8_t which = in.Byte();
	const uint8_t flags = in.Byte();
	FuzzMaterial *material = materials[which % NUM_KINDS][(which / NUM_KINDS) & 1];
	view->mirrored = (flags & 1) != 0;
	r_useIndexBuffers.SetInteger((flags & 2) != 0 ? 1 : 0);
	r_flareSize.SetFloat((flags & 4) != 0 ? in.Number() : 1.0f);
	const int numVerts = in.Byte() % 80;
	const int numIndexes = in.Byte() + 256 * (in.Byte() & 1);
	float registers[3];
	for (float &r : registers) {
		r = in.Number();
	}
	view->request.origin = kaVec3(in.Number(), in.Number(), in.Number());
	if ((flags & 8) != 0) {
		for (float &m : entity->modelMat) {
			m = in.Number();
		}
	}

	std::vector<kaDrawVert> verts(static_cast<size_t>(numVerts));
	for (kaDrawVert &v : verts) {
		v.Clear();
		v.xyz.Set(in.Number(), in.Number(), in.Number());
		v.st.Set(in.Number(), in.Number());
		v.normal.Set(0.0f, 0.0f, 1.0f);
		for (unsigned char &c : v.color) {
			c = in.Byte();
		}
	}
	std::vector<glIndex_t> indexes(static_cast<size_t>(numIndexes));
	for (glIndex_t &index : indexes) {
		const uint8_t b = in.Byte();
		index = b >= 250 ? -static_cast<int>(b) : b % (numVerts + 2);
	}
	const std::vector<kaDrawVert> vertsBefore = verts;
	const std::vector<glIndex_t> indexesBefore = indexes;

	srfTriangles_s source = {};
	source.numVerts = numVerts;
	source.verts = verts.data();
	source.numIndexes = numIndexes;
	source.indexes = indexes.data();
	source.tangentsDerived = (flags & 16) != 0;
	drawSurf_s surf;
	surf.triangles = &source;
	surf.entity = entity;
	surf.surfMaterial = &material->material;
	surf.registers = registers;
	try {
		R_DeformDrawSurf(&surf);
	} catch (const kaException &) {
		surf.triangles = &source;
	} catch (const FuzzError &) {
		surf.triangles = &source;
	}

	Check(verts.empty() || std::memcmp(vertsBefore.data(), verts.data(), sizeof(kaDrawVert) * verts.size()) == 0);
	Check(indexesBefore == indexes);
	const srfTriangles_s *made = surf.triangles;
	if (made != &source) {
		Check(made->numIndexes >= 0 && made->numVerts > 0);
		Check(made->numIndexes == 0 || made->indexes != nullptr);
		const bool built = made->indexes != source.indexes;
		if (built || IndexesValid(source.indexes, numIndexes, numVerts)) {
			Check(IndexesValid(made->indexes, made->numIndexes, made->numVerts));
		}
		// Only the flare's empty surface goes without vertex-cache space.
		Check(made->vertexCacheEntry != nullptr || made->numIndexes == 0);
	}
	return 0;
}
