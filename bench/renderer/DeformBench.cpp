// Material deforms: the sprite deform of 4,096 quads, the tube deform of 4,096 quads and the
// turbulent deform of 65,536 vertices, each beside a copy of the same vertex bytes into
// frame-temporary vertex-cache space, the floor the finishing copy sets.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "BenchFixture.h"
#include "BenchServices.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Deform.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Measures what each deform costs on top of writing its vertices out. One fixture owns the source
// surfaces, the hand-made materials and the wave table, and points the global view at its own view
// record while it lives. Deform and Copy both begin with a fresh frame and leave their result in
// frame-temporary memory, so a result has to be read before the next call of either. Each
// benchmark checks one result against values worked out from the source vertices, or against the
// source bytes for a copy, and then times the same call.
constexpr int QUADS = 4096;
constexpr int TURBULENT_VERTS = 65536;

// A material filled in by hand instead of parsed. Its base points at the record beside it, so a
// copied object would still point into the one it came from. The record is declared first and
// therefore outlives the material.
struct deformMaterial_s {
	kaDeclLocal record;
	kaMaterial material;
	explicit deformMaterial_s(int kind) {
		record.name = "bench/deform";
		material.base = &record;
		material.deform = kind;
		material.registerCount = 3;
		for (int i = 0; i < 3; i++) {
			// Maps the deform's registers 0, 1 and 2 straight onto the three values in the
			// fixture's registers array.
			material.deformRegisters[i] = i;
		}
		material.stageCount = 1;
		material.ambientStageCount = 1;
	}
	// Runs before the material's own destructor, which then finds no stages and no table. The
	// stage counts were set to 1 without any stage being supplied here, and the table belongs to
	// the fixture.
	~deformMaterial_s() {
		material.stageCount = 0;
		material.ambientStageCount = 0;
		material.deformTable = nullptr;
	}
};

struct deformFixture_s {
	viewDef_s view;
	viewEntity_s entity;
	deformMaterial_s sprite{DFRM_SPRITE};
	deformMaterial_s tube{DFRM_TUBE};
	deformMaterial_s turbulent{DFRM_TURBULENT};
	kaDeclLocal tableRecord;
	// Declared after the materials and so destroyed before them. The turbulent material only
	// clears its pointer at that point and does not read the table.
	kaDeclTable table;
	// In the turbulent deform these are the size of the shift, a phase that is added twice, and
	// the factor on the position sum, as TurbulentAnswer spells out.
	float registers[3] = {0.25f, 0.5f, 2.0f};
	std::vector<kaDrawVert> quadVerts, turbulentVerts;
	std::vector<glIndex_t> quadIndexes, turbulentIndexes;
	srfTriangles_s quads = {};
	srfTriangles_s waves = {};

	deformFixture_s() {
		BenchStartConsole();
		kaSIMD::Init();
		R_InitFrameData();
		tableRecord.name = "bench/wave";
		table.base = &tableRecord;
		// Eight samples of one rough sine period, where the second half mirrors the first with the
		// sign turned.
		const char *text = "{ { 0, 0.7, 1, 0.7, 0, -0.7, -1, -0.7 } }";
		table.Parse(text, static_cast<int>(std::strlen(text)));
		turbulent.material.deformTable = &table;
		// The viewer stands on the -x side, in front of the quads that lie in the plane x = 0.
		view.request.origin = kaVec3(-500.0f, 10.0f, 20.0f);
		tr.viewDef = &view;

		// Long thin quads in a grid, facing -x.
		for (int q = 0; q < QUADS; q++) {
			// 64 x 64 quads at a spacing of 4, each 3 long and 0.5 high. Quad 65 starts at y = 4,
			// z = 4.
			const float y = static_cast<float>(q % 64) * 4.0f, z = static_cast<float>(q / 64) * 4.0f;
			const kaVec3 corners[4] = {kaVec3(0, y, z), kaVec3(0, y + 3.0f, z), kaVec3(0, y + 3.0f, z + 0.5f),
			                           kaVec3(0, y, z + 0.5f)};
			for (int k = 0; k < 4; k++) {
				kaDrawVert v;
				v.Clear();
				v.xyz = corners[k];
				// Corners 0 to 3 get (0,0), (1,0), (1,1) and (0,1). SpriteAnswer relies on corner
				// 2 having (1,1).
				v.st = kaVec2(k == 1 || k == 2 ? 1.0f : 0.0f, k >= 2 ? 1.0f : 0.0f);
				v.normal = kaVec3(-1.0f, 0.0f, 0.0f);
				quadVerts.push_back(v);
			}
			for (int k : {0, 1, 2, 0, 2, 3}) {
				quadIndexes.push_back(q * 4 + k);
			}
		}
		// Called only once the vectors are full, because Bind stores their data pointers and a
		// later push_back could move the storage.
		Bind(quads, quadVerts, quadIndexes);

		for (int i = 0; i < TURBULENT_VERTS; i++) {
			kaDrawVert v;
			v.Clear();
			// A 256 x 256 grid whose height steps through 0 to 3, so that all three coordinates
			// feed the turbulence sum.
			v.xyz = kaVec3(static_cast<float>(i % 256), static_cast<float>(i / 256), 0.5f * static_cast<float>(i % 7));
			v.st = kaVec2(static_cast<float>(i % 256) / 256.0f, static_cast<float>(i / 256) / 256.0f);
			v.normal = kaVec3(0.0f, 0.0f, 1.0f);
			turbulentVerts.push_back(v);
		}
		// Gives 21,845 separate triangles. The last vertex, 65,535, belongs to none of them but
		// still counts in numVerts.
		for (int i = 0; i + 2 < TURBULENT_VERTS; i += 3) {
			turbulentIndexes.push_back(i);
			turbulentIndexes.push_back(i + 1);
			turbulentIndexes.push_back(i + 2);
		}
		Bind(waves, turbulentVerts, turbulentIndexes);
	}
	~deformFixture_s() {
		// The global must not go on pointing at the view inside this fixture once it is gone.
		tr.viewDef = nullptr;
		R_ShutdownFrameData();
	}
	static void Bind(srfTriangles_s &tri, std::vector<kaDrawVert> &verts, std::vector<glIndex_t> &indexes) {
		tri.numVerts = static_cast<int>(verts.size());
		tri.verts = verts.data();
		tri.numIndexes = static_cast<int>(indexes.size());
		tri.indexes = indexes.data();
		tri.tangentsDerived = true;
	}

	// The deformed surface of one draw; null when the deform left the surface alone.
	const srfTriangles_s *Deform(const srfTriangles_s &source, deformMaterial_s &material) {
		FreshFrame();
		drawSurf_s surf;
		surf.triangles = &source;
		surf.entity = &entity;
		surf.surfMaterial = &material.material;
		surf.registers = registers;
		R_DeformDrawSurf(&surf);
		// A deform that acts swaps in a new surface, so an unchanged pointer means nothing was
		// done. The null then fails the check in Cached.
		return surf.triangles != &source ? surf.triangles : nullptr;
	}
	const vertCache_s *Copy(const srfTriangles_s &source) {
		FreshFrame();
		return vertexCache.AllocFrameTemp(source.verts, source.numVerts * static_cast<int>(sizeof(kaDrawVert)));
	}
	// Both sides write a few megabytes a draw: each starts from an emptied frame record.
	static void FreshFrame() {
		// These two toggles are inside the timed loop of the deforms and of the copies alike, so
		// their cost is part of both figures.
		R_ToggleSmpFrame();
		R_ToggleSmpFrame();
	}
};

deformFixture_s &Fixture() {
	return BenchTakeFixture<deformFixture_s, BenchSavedRendererServices>();
}

// Gives null if the surface or its cache entry is missing, which lets the answer checks test a
// single pointer.
const kaDrawVert *Cached(const srfTriangles_s *tri) {
	return tri != nullptr && tri->vertexCacheEntry != nullptr
	           ? reinterpret_cast<const kaDrawVert *>(tri->vertexCacheEntry->clientMemory)
	           : nullptr;
}

bool CopyMatches(const vertCache_s *entry, const srfTriangles_s &source) {
	// The size is compared before the bytes, so memcmp stays within the source. At 64 bytes a
	// vertex the quads take 1,048,576 bytes and the waves 4,194,304.
	return entry != nullptr && entry->size == source.numVerts * 64 &&
	       std::memcmp(entry->clientMemory, source.verts, static_cast<size_t>(entry->size)) == 0;
}

// The first quad seen from the fixture's viewer on the -x side: a square sprite of half size
// |p0 - mid| * sqrt(1/2) around the quad's centre.
bool SpriteAnswer(const srfTriangles_s *tri, const deformFixture_s &f) {
	const kaDrawVert *v = Cached(tri);
	if (v == nullptr || tri->numVerts != QUADS * 4 || tri->numIndexes != QUADS * 6) {
		return false;
	}
	const kaVec3 mid(0.0f, 1.5f, 0.25f);
	// From corner (0, 0, 0) to the centre is sqrt(1.5² + 0.25²), about 1.521, so r is about 1.075
	// and the first sprite corner belongs near (0, 2.575, 1.325).
	const float r = (f.quadVerts[0].xyz - mid).Length() * 0.70710677f;
	const kaVec3 want = mid + kaVec3(0.0f, r, r);
	return (v[0].xyz - want).Length() < 1e-4f && v[2].st == kaVec2(1.0f, 1.0f);
}

// Each strip keeps its width: the 0.5 edges.
bool TubeAnswer(const srfTriangles_s *tri) {
	const kaDrawVert *v = Cached(tri);
	if (v == nullptr || tri->numVerts != QUADS * 4) {
		return false;
	}
	// Steps of 97 sample 43 quads, from 0 to 4,074.
	for (int q = 0; q < QUADS; q += 97) {
		const kaDrawVert *quad = v + q * 4;
		// Corners 1 and 2 end one of the short edges, which must still be 0.5 long however the
		// strip was turned towards the viewer.
		if (std::fabs((quad[1].xyz - quad[2].xyz).Length() - 0.5f) > 1e-4f) {
			return false;
		}
	}
	return true;
}

bool TurbulentAnswer(const srfTriangles_s *tri, const deformFixture_s &f) {
	const kaDrawVert *v = Cached(tri);
	if (v == nullptr || tri->numVerts != TURBULENT_VERTS) {
		return false;
	}
	// A step of 1,021 is four rows less three columns, so the 65 samples fall in different columns
	// instead of running down one.
	for (int i = 0; i < TURBULENT_VERTS; i += 1021) {
		const kaDrawVert &s = f.turbulentVerts[i];
		float h = static_cast<float>(s.xyz.x * 0.003 + s.xyz.y * 0.007 + s.xyz.z * 0.011);
		// Vertex 1,021 is at (253, 3, 3): the sum is 0.759 + 0.021 + 0.033 = 0.813, and 0.813 * 2
		// + 0.5 + 0.5 = 2.626.
		h = h * f.registers[2] + f.registers[1] + f.registers[1];
		// Both coordinates move by 0.25 times a table value, with t reading the table half a unit
		// further on than s.
		const kaVec2 want(s.st.x + f.registers[0] * f.table.TableLookup(h),
		                  s.st.y + f.registers[0] * f.table.TableLookup(h + 0.5f));
		// Compared exactly, so the order of operations and the float rounding above matter.
		// Positions have to come through untouched, as only the texture coordinates move.
		if (v[i].st != want || v[i].xyz != s.xyz) {
			return false;
		}
	}
	return true;
}

void BM_DeformSprite_Ours(benchmark::State &state) {
	deformFixture_s &f = Fixture();
	if (!BenchRequire(state, SpriteAnswer(f.Deform(f.quads, f.sprite), f), "the sprites are not the expected quads")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.Deform(f.quads, f.sprite));
	}
}
BENCHMARK(BM_DeformSprite_Ours)->Unit(benchmark::kMicrosecond);

void BM_DeformSprite_Memcpy(benchmark::State &state) {
	deformFixture_s &f = Fixture();
	if (!BenchRequire(state, CopyMatches(f.Copy(f.quads), f.quads), "the copy differs")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.Copy(f.quads));
	}
}
BENCHMARK(BM_DeformSprite_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_DeformTube_Ours(benchmark::State &state) {
	deformFixture_s &f = Fixture();
	if (!BenchRequire(state, TubeAnswer(f.Deform(f.quads, f.tube)), "the tubes lost their width")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.Deform(f.quads, f.tube));
	}
}
BENCHMARK(BM_DeformTube_Ours)->Unit(benchmark::kMicrosecond);

// The same copy as in BM_DeformSprite_Memcpy, since both deforms work on the same quads. It is
// registered again so that each deform has its floor beside it.
void BM_DeformTube_Memcpy(benchmark::State &state) {
	deformFixture_s &f = Fixture();
	if (!BenchRequire(state, CopyMatches(f.Copy(f.quads), f.quads), "the copy differs")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.Copy(f.quads));
	}
}
BENCHMARK(BM_DeformTube_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_DeformTurbulent_Ours(benchmark::State &state) {
	deformFixture_s &f = Fixture();
	if (!BenchRequire(state, TurbulentAnswer(f.Deform(f.waves, f.turbulent), f), "the turbulence is not the table's")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.Deform(f.waves, f.turbulent));
	}
}
BENCHMARK(BM_DeformTurbulent_Ours)->Unit(benchmark::kMicrosecond);

void BM_DeformTurbulent_Memcpy(benchmark::State &state) {
	deformFixture_s &f = Fixture();
	if (!BenchRequire(state, CopyMatches(f.Copy(f.waves), f.waves), "the copy differs")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.Copy(f.waves));
	}
}
BENCHMARK(BM_DeformTurbulent_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
