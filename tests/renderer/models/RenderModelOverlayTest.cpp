// Overlays on plain static models: which triangles a projection covers, the per-material cap, the
// surfaces rebuilt into an instance and what becomes of stale ones, and the demo record's reader.

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/save/DemoFile.h"
#include "lib/dict/Dict.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/models/RenderModelStatic.h"
#include "support/DemoFileFixture.h"
#include "support/NullDeclManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Known names find their material; any other finds the default material when asked to make one.
class OverlayDecls : public NullDeclManager {
public:
	// The index is the contract here: entry 0 is the default, 1 the wound and 2 the burn. Each
	// material's base points at the record of the same index, so its name can be read through it.
	OverlayDecls() {
		for (int i = 0; i < 3; i++) {
			records[i].name = i == 0 ? "textures/default" : i == 1 ? "textures/wound" : "textures/burn";
			materials[i].base = &records[i];
		}
	}
	const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
		// The search starts at 1, so the name of entry 0 is not matched here. It falls through
		// like an unknown name and yields entry 0 only if makeDefault is set, null otherwise.
		for (int i = 1; i < 3; i++) {
			if (std::strcmp(name, records[i].name.c_str()) == 0) {
				return &materials[i];
			}
		}
		return makeDefault ? &materials[0] : nullptr;
	}
	// The materials hold pointers into this array, so the two arrays belong together in one object
	// that stays where it is.
	kaDeclLocal records[3];
	kaMaterial materials[3]; // the default, a wound, a burn
};

// A triangle surface of the given positions and indexes, bounded.
srfTriangles_s *OverlayTestTri(const std::vector<kaVec3> &xyz, const std::vector<int> &indexes) {
	// The counts are set by hand after the allocations, which only get the sizes. Each vertex is
	// cleared before its position is written, so that normals, colours and texture coordinates
	// hold no leftovers.
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, static_cast<int>(xyz.size()));
	R_AllocStaticTriSurfIndexes(tri, static_cast<int>(indexes.size()));
	tri->numVerts = static_cast<int>(xyz.size());
	tri->numIndexes = static_cast<int>(indexes.size());
	for (size_t i = 0; i < xyz.size(); i++) {
		tri->verts[i].Clear();
		tri->verts[i].xyz = xyz[i];
	}
	for (size_t i = 0; i < indexes.size(); i++) {
		tri->indexes[i] = indexes[i];
	}
	// Bounding comes last because it reads the positions written above.
	R_BoundTriSurf(tri);
	return tri;
}

// An animated model's instance: a plain static model.
class OverlayInstance : public kaRenderModelStatic {
public:
	// The parameter hides the member of the same name: the initialiser kind(kind) copies the
	// argument into the member that IsDynamicModel returns.
	explicit OverlayInstance(dynamicModel_t kind = DM_STATIC) : kind(kind) { InitEmpty("_overlay_instance"); }
	dynamicModel_t IsDynamicModel() const override { return kind; }
	// The id is the caller's choice and need not equal the surface's index. Tests use that to move
	// a surface to another index under its old id.
	void Add(int id, const kaMaterial *material, const std::vector<kaVec3> &xyz, const std::vector<int> &indexes) {
		surfaces.Append({id, material, OverlayTestTri(xyz, indexes)});
	}
	// Overlay surfaces are told from base surfaces by their negative ids. Counting them here,
	// apart from overlaysAdded, lets a test check that the counter and the list agree.
	int NegativeSurfaces() const {
		int n = 0;
		for (int i = 0; i < surfaces.Num(); i++) {
			n += surfaces[i].id < 0 ? 1 : 0;
		}
		return n;
	}
	// Null if no surface has the id. Otherwise the pointer is to an element of the surfaces list,
	// so use it before the list is changed again.
	const modelSurface_s *WithId(int id) const {
		int n = 0;
		return FindSurfaceWithId(id, n) ? &surfaces[n] : nullptr;
	}
	dynamicModel_t kind;
};

// Fixture that puts its own declaration manager in the global's place for the length of a test,
// and writes and reads one demo file through Write and Read. Tests compare materials by address,
// which works because lookups by name return pointers into decls.
class RenderModelOverlayTest : public DemoFileFixture {
protected:
	RenderModelOverlayTest() : DemoFileFixture("overlay") {}
	void SetUp() override {
		DemoFileFixture::SetUp();
		// The triangle surface data must be set up before a test allocates its first surface
		// through OverlayTestTri.
		R_InitTriSurfData();
		// A zeroed hook table replaces whatever hooks were set before, so the geometry code runs
		// without any.
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		// The old manager is saved before the global is overwritten. TearDown puts it back, since
		// decls dies with the fixture and the global would otherwise dangle.
		savedDecls = declManager;
		declManager = &decls;
		blocked.allowOverlays = false;
	}
	void TearDown() override {
		declManager = savedDecls;
		DemoFileFixture::TearDown();
	}
	// s = x / 10 and t = y / 10, shifted by offset along s.
	static void Planes(kaPlane planes[2], float offset = 0.0f) {
		// With no offset a point at x = 5 gets s = 0.5; an offset of 0.001 makes that 0.501. The
		// planes ignore z, so a mesh's height does not matter to the projection.
		planes[0] = kaPlane(0.1f, 0, 0, offset);
		planes[1] = kaPlane(0, 0.1f, 0, 0);
	}
	const kaMaterial *Wound() { return &decls.materials[1]; }
	const kaMaterial *Burn() { return &decls.materials[2]; }

	// ASSERT_TRUE needs a function that returns void, and a failure leaves only this function: the
	// calling test goes on.
	void Write(const std::function<void(kaDemoFile &)> &body) {
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting("demos/overlay.demo"));
		body(demo);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}
	// Reads the record into overlay; whether the file was still open afterwards.
	bool Read(kaRenderModelOverlay &overlay, bool &result) {
		// The file is local and the open state is taken before it is destroyed. The return value
		// is that state; the reader's own answer goes to result. A function returning a value
		// cannot use ASSERT_TRUE, hence EXPECT_TRUE.
		kaDemoFile demo;
		EXPECT_TRUE(demo.OpenForReading("demos/overlay.demo", false, true));
		result = overlay.ReadFromDemoFile(&demo);
		return demo.IsOpen();
	}

	OverlayDecls decls;
	kaMaterial blocked;
	kaDeclManager *savedDecls = nullptr;
};

// A unit square of the planes spans x and y from 0 to 10.
const std::vector<kaVec3> QUAD = {{1, 1, 0}, {9, 1, 0}, {9, 9, 0}, {1, 9, 0}};
// Two triangles that share corners 0 and 2: six indexes, but four distinct vertices.
const std::vector<int> QUAD_INDEXES = {0, 1, 2, 0, 2, 3};

TEST_F(RenderModelOverlayTest, ProjectionsCoverTheTrianglesThatReachTheUnitSquare) {
	struct Case {
		const char *what;
		std::vector<kaVec3> xyz;
		std::vector<int> indexes;
		int verts, indexesKept; // -1 verts: no overlay surface
	};
	// The planes turn positions into tenths. The first triangle has s from -0.9 to -0.2 and the
	// second t from 1.1 to 1.9, so all corners of each lie beyond one side and it goes. In the
	// case of two triangles, the second has s of 1.1, 1.2 and 1.1 and goes, leaving three vertices
	// and three indexes.
	const Case cases[] = {
	    {"wholly behind plane 0", {{-9, 1, 0}, {-2, 1, 0}, {-2, 5, 0}}, {0, 1, 2}, -1, 0},
	    {"more than one unit in front of plane 1", {{1, 11, 0}, {5, 11, 0}, {5, 19, 0}}, {0, 1, 2}, -1, 0},
	    // Its box touches s = 1 and t = 0; the corner on both keeps the triangle.
	    {"a box touching the band", {{10, 0, 0}, {20, 0, 0}, {10, -10, 0}}, {0, 1, 2}, 3, 3},
	    {"one corner inside, two outside on different sides", {{5, 5, 0}, {-50, 5, 0}, {5, -50, 0}}, {0, 1, 2}, 3, 3},
	    {"three corners with s above 1 next to one inside",
	     {{2, 2, 0}, {4, 2, 0}, {2, 4, 0}, {11, 2, 0}, {12, 2, 0}, {11, 4, 0}},
	     {0, 1, 2, 3, 4, 5},
	     3,
	     3},
	    {"a vertex shared by kept triangles is stored once", QUAD, QUAD_INDEXES, 4, 6},
	    {"a surface without triangles", {}, {}, -1, 0},
	};
	// Model and overlay are new for each case, as projections pile up in an overlay.
	for (const Case &c : cases) {
		OverlayInstance model;
		model.Add(0, Wound(), c.xyz, c.indexes);
		kaPlane planes[2];
		Planes(planes);
		kaRenderModelOverlay overlay;
		overlay.CreateOverlay(&model, planes, Wound());
		if (c.verts < 0) {
			// A projection that hits nothing must not leave an empty material entry behind either.
			EXPECT_EQ(overlay.materials.Num(), 0) << c.what;
			continue;
		}
		ASSERT_EQ(overlay.materials.Num(), 1) << c.what;
		ASSERT_EQ(overlay.materials[0]->surfaces.Num(), 1) << c.what;
		const overlaySurface_s *s = overlay.materials[0]->surfaces[0];
		EXPECT_EQ(s->numVerts, c.verts) << c.what;
		EXPECT_EQ(s->numIndexes, c.indexesKept) << c.what;
		for (int i = 0; i < s->numVerts; i++) {
			// vertexIndex refers to the base surface's vertices. The overlay vertex holds only
			// that index and its texture coordinates, so the position has to be looked up in the
			// case's own list.
			const kaVec3 &p = c.xyz[size_t(s->verts[i].vertexIndex)];
			EXPECT_FLOAT_EQ(s->verts[i].st.x, p.x * 0.1f) << c.what;
			EXPECT_FLOAT_EQ(s->verts[i].st.y, p.y * 0.1f) << c.what;
		}
	}

	// Surfaces without a material or whose material refuses overlays are skipped, and one without
	// triangles is no surface at all.
	OverlayInstance model;
	model.Add(0, nullptr, QUAD, QUAD_INDEXES);
	model.Add(1, &blocked, QUAD, QUAD_INDEXES);
	model.surfaces.Append({2, Wound(), nullptr});
	kaPlane planes[2];
	Planes(planes);
	kaRenderModelOverlay overlay;
	overlay.CreateOverlay(&model, planes, Wound());
	EXPECT_EQ(overlay.materials.Num(), 0);
}

TEST_F(RenderModelOverlayTest, AMaterialKeepsItsNewestSixteenProjections) {
	OverlayInstance model;
	model.Add(0, Wound(), QUAD, QUAD_INDEXES);
	kaRenderModelOverlay overlay;
	// The offset marks each projection: corner 0 lies at x = 1, so projection i gives it s = 0.1 +
	// 0.001 * i. That value later tells which projections were kept.
	for (int i = 0; i < 17; i++) {
		kaPlane planes[2];
		Planes(planes, 0.001f * float(i));
		overlay.CreateOverlay(&model, planes, Wound());
	}
	// Sixteen more under another material must push out none of the first one's, because the cap
	// counts per material.
	for (int i = 0; i < 16; i++) {
		kaPlane planes[2];
		Planes(planes);
		overlay.CreateOverlay(&model, planes, Burn());
	}
	ASSERT_EQ(overlay.materials.Num(), 2);
	EXPECT_EQ(overlay.materials[0]->material, Wound());
	EXPECT_EQ(overlay.materials[1]->material, Burn());
	ASSERT_EQ(overlay.materials[0]->surfaces.Num(), 16);
	EXPECT_EQ(overlay.materials[1]->surfaces.Num(), 16);
	// The first projection went; the oldest kept is the second.
	EXPECT_FLOAT_EQ(overlay.materials[0]->surfaces[0]->verts[0].st.x, 0.1f + 0.001f);
	// Index 15 holds the last projection made, i = 16, so the list runs from oldest to newest.
	EXPECT_FLOAT_EQ(overlay.materials[0]->surfaces[15]->verts[0].st.x, 0.1f + 0.016f);

	// The model then carries one surface per material after its base surface.
	overlay.AddOverlaySurfacesToModel(&model);
	ASSERT_EQ(model.NumSurfaces(), 3);
	// Of the three surfaces two were added by the overlay, which leaves one base surface.
	EXPECT_EQ(model.overlaysAdded, 2);
	EXPECT_EQ(model.NumBaseSurfaces(), 1);
	// The id follows from the material's place in the overlay: material 0 gives -1, material 1
	// gives -2.
	EXPECT_EQ(model.Surface(1)->id, -1);
	EXPECT_EQ(model.Surface(1)->shader, Wound());
	EXPECT_EQ(model.Surface(2)->id, -2);
	// The sixteen projections of a material are merged into one surface: 16 * 4 = 64 vertices and
	// 16 * 6 = 96 indexes.
	EXPECT_EQ(model.Surface(2)->geometry->numVerts, 16 * 4);
	EXPECT_EQ(model.Surface(2)->geometry->numIndexes, 16 * 6);
}

TEST_F(RenderModelOverlayTest, AnOverlayKeepsItsNewestMaterials) {
	OverlayInstance model;
	model.Add(0, Wound(), QUAD, QUAD_INDEXES);
	// The vector gets its full size at once, so the addresses that the overlay is given stay
	// valid.
	std::vector<kaMaterial> many(kaRenderModelOverlay::MAX_OVERLAY_MATERIALS + 1);
	kaRenderModelOverlay overlay;
	kaPlane planes[2];
	Planes(planes);
	// The loop variable must be a reference. A copy would have one address for all rounds, and the
	// overlay tells materials apart by address.
	for (const kaMaterial &m : many) {
		overlay.CreateOverlay(&model, planes, &m);
	}
	ASSERT_EQ(overlay.materials.Num(), kaRenderModelOverlay::MAX_OVERLAY_MATERIALS);
	// One material more than the limit pushes out many[0]; the rest keep their order.
	EXPECT_EQ(overlay.materials[0]->material, &many[1]);
	EXPECT_EQ(overlay.materials[overlay.materials.Num() - 1]->material, &many.back());
}

TEST_F(RenderModelOverlayTest, InstancesGetSurfacesRebuiltFromTheirBaseSurfaces) {
	OverlayInstance model;
	model.Add(0, Wound(), QUAD, QUAD_INDEXES);
	model.Add(1, Wound(), {{2, 2, 5}, {3, 2, 5}, {2, 3, 5}}, {0, 1, 2});
	kaRenderModelOverlay overlay;
	kaPlane planes[2];
	Planes(planes);
	overlay.CreateOverlay(&model, planes, Wound());
	// One projection makes one overlay surface for each base surface it reaches, both under the
	// same material.
	ASSERT_EQ(overlay.materials[0]->surfaces.Num(), 2);

	// The mesh moves: the overlay follows its positions and keeps its texture coordinates.
	OverlayInstance moved;
	moved.Add(0, Wound(), {{1, 1, 7}, {9, 1, 7}, {9, 9, 7}, {1, 9, 7}}, QUAD_INDEXES);
	moved.Add(1, Wound(), {{2, 2, 8}, {3, 2, 8}, {2, 3, 8}}, {0, 1, 2});
	overlay.AddOverlaySurfacesToModel(&moved);
	ASSERT_EQ(moved.overlaysAdded, 1);
	const srfTriangles_s *out = moved.WithId(-1)->geometry;
	// The quad gives 4 vertices and 6 indexes, the small triangle 3 and 3, merged in that order.
	ASSERT_EQ(out->numVerts, 7);
	ASSERT_EQ(out->numIndexes, 9);
	EXPECT_EQ(out->verts[0].xyz, kaVec3(1, 1, 7));
	EXPECT_EQ(out->verts[4].xyz, kaVec3(2, 2, 8));
	EXPECT_FLOAT_EQ(out->verts[4].st.x, 0.2f);
	// Index 6 is the first one of the second surface. It was 0 there and is raised by the 4
	// vertices that come before it.
	EXPECT_EQ(out->indexes[6], 4);
	// The bounds are made from the moved positions: the highest z is now 8, not the 5 the overlay
	// was created at.
	EXPECT_EQ(out->bounds[1].z, 8.0f);

	// Again on the same instance: its surface is reused, nothing is added.
	srfTriangles_s *first = moved.WithId(-1)->geometry;
	overlay.AddOverlaySurfacesToModel(&moved);
	// Two base surfaces and one overlay surface, as before the second call.
	EXPECT_EQ(moved.NumSurfaces(), 3);
	EXPECT_EQ(moved.WithId(-1)->geometry, first);

	// Surface 1 moves to index 0 and surface 0 goes: the first is found by its id, the other dropped.
	OverlayInstance changed;
	changed.Add(1, Wound(), {{2, 2, 9}, {3, 2, 9}, {2, 3, 9}}, {0, 1, 2});
	overlay.AddOverlaySurfacesToModel(&changed);
	// The call changes the overlay as well as the instance: the record for the missing surface is
	// deleted, and the remaining one has its surfaceIndex corrected from 1 to 0.
	ASSERT_EQ(overlay.materials[0]->surfaces.Num(), 1);
	EXPECT_EQ(overlay.materials[0]->surfaces[0]->surfaceIndex, 0);
	EXPECT_EQ(changed.overlaysAdded, 1);
	EXPECT_EQ(changed.WithId(-1)->geometry->numVerts, 3);
	EXPECT_EQ(changed.WithId(-1)->geometry->verts[0].xyz, kaVec3(2, 2, 9));
	// A base surface that is gone counts as normal and is dropped without a warning, unlike a
	// vertex out of range.
	EXPECT_EQ(Common().WarningLines(), "");

	// An empty overlay takes every overlay surface away.
	kaRenderModelOverlay empty;
	// This surface was not counted in overlaysAdded, which is 1 here. Removal must go by the
	// negative id and not by the counter.
	changed.surfaces.Append({-7, Wound(), OverlayTestTri(QUAD, QUAD_INDEXES)});
	empty.AddOverlaySurfacesToModel(&changed);
	EXPECT_EQ(changed.NumSurfaces(), 1);
	EXPECT_EQ(changed.overlaysAdded, 0);
}

TEST_F(RenderModelOverlayTest, AVertexOutOfRangeDropsThatMaterialAndEveryLaterOne) {
	OverlayInstance model;
	model.Add(0, Wound(), QUAD, QUAD_INDEXES);
	std::vector<kaMaterial> kinds(3);
	kaRenderModelOverlay overlay;
	kaPlane planes[2];
	Planes(planes);
	for (const kaMaterial &m : kinds) {
		overlay.CreateOverlay(&model, planes, &m);
	}
	overlay.AddOverlaySurfacesToModel(&model);
	ASSERT_EQ(model.NegativeSurfaces(), 3);

	// The quad's vertices are 0 to 3, so 4 is the lowest index that is out of range.
	overlay.materials[1]->surfaces[0]->verts[2].vertexIndex = 4; // the base surface's vertex count
	overlay.AddOverlaySurfacesToModel(&model);
	EXPECT_EQ(Common().WarningLines(),
	          "kaRenderModelOverlay::AddOverlaySurfacesToModel: overlay vertex out of range.  Model has probably "
	          "changed since generating the overlay.\n");
	// The bad surface is deleted from the overlay, so the next call does not stumble over it
	// again.
	EXPECT_EQ(overlay.materials[1]->surfaces.Num(), 0);
	// The pass ends at material 1. Material 0 was already done and keeps its surface, while -2 and
	// -3 both go, although nothing is wrong with the third material's data.
	EXPECT_EQ(model.overlaysAdded, 1);
	EXPECT_EQ(model.NegativeSurfaces(), 1);
	EXPECT_NE(model.WithId(-1), nullptr);
	EXPECT_EQ(model.NumBaseSurfaces(), 1);

	// A smaller overlay than the instance last had leaves no surface of the materials it lacks.
	overlay.AddOverlaySurfacesToModel(&model); // three materials again, the second now empty
	// The material without surfaces still takes its place, so the third one gets id -3 again and
	// does not move up to -2.
	EXPECT_EQ(model.NegativeSurfaces(), 3);
	kaRenderModelOverlay one;
	one.CreateOverlay(&model, planes, Wound());
	one.AddOverlaySurfacesToModel(&model);
	EXPECT_EQ(model.NegativeSurfaces(), 1);
	EXPECT_EQ(model.overlaysAdded, 1);

	// Removal takes every overlay surface.
	kaRenderModelOverlay::RemoveOverlaySurfacesFromModel(&model);
	EXPECT_EQ(model.NumSurfaces(), 1);
	EXPECT_EQ(model.overlaysAdded, 0);
}

TEST_F(RenderModelOverlayTest, OnlyStaticInstancesTakeOverlaySurfaces) {
	OverlayInstance dynamic(DM_CACHED);
	dynamic.Add(0, Wound(), QUAD, QUAD_INDEXES);
	kaRenderModelOverlay overlay;
	try {
		overlay.AddOverlaySurfacesToModel(&dynamic);
		// Reached only if the call above returns without throwing.
		ADD_FAILURE() << "no error";
	} catch (const kaException &error) {
		EXPECT_STREQ(error.GetError(),
		             "kaRenderModelOverlay::AddOverlaySurfacesToModel: baseModel is not a static model");
	}
	// A null instance is simply accepted; an exception here would fail the test.
	overlay.AddOverlaySurfacesToModel(nullptr);
}

// Random overlays: what the writer writes, the reader reads back.
TEST_F(RenderModelOverlayTest, TheRecordRoundTrips) {
	// The fixed seed repeats the same sequence in each run, so a failing round can be reproduced.
	std::mt19937 rng(19107);
	for (int round = 0; round < 8; round++) {
		kaRenderModelOverlay overlay;
		const int numMaterials = int(rng() % 4);
		for (int k = 0; k < numMaterials; k++) {
			overlayMaterial_s *m = new overlayMaterial_s;
			// Material 0 is null, 1 the wound and 2 the burn, so an entry without a material goes
			// through the record too.
			m->material = k == 0 ? nullptr : (k % 2 != 0 ? Wound() : Burn());
			// 0 to 16 surfaces, which includes both an empty material and a full one.
			const int numSurfaces = int(rng() % 17);
			for (int s = 0; s < numSurfaces; s++) {
				const int numVerts = 1 + int(rng() % 20);
				// The count stays a multiple of three and may be zero, because the reader refuses
				// other counts.
				const int numIndexes = 3 * int(rng() % 10);
				overlaySurface_s *os = static_cast<overlaySurface_s *>(Mem_Alloc(sizeof(overlaySurface_s)));
				// The range starts at -1, and the ids below start at -10, so that negative numbers
				// are shown to survive.
				os->surfaceIndex = int(rng() % 5) - 1;
				os->surfaceId = int(rng() % 2000) - 10;
				os->numVerts = numVerts;
				os->numIndexes = numIndexes;
				os->verts = static_cast<overlayVertex_s *>(Mem_Alloc(sizeof(overlayVertex_s) * size_t(numVerts)));
				os->indexes = numIndexes > 0 ? static_cast<int32_t *>(Mem_Alloc(4 * size_t(numIndexes))) : nullptr;
				for (int v = 0; v < numVerts; v++) {
					os->verts[v] = {int(rng() % 100000), kaVec2(float(rng()) / 1e6f, -float(rng()) / 1e7f)};
				}
				for (int i = 0; i < numIndexes; i++) {
					// An index must be below the vertex count or the reader would reject the
					// record. numVerts is at least 1, so the remainder is defined.
					os->indexes[i] = int(rng() % unsigned(numVerts));
				}
				m->surfaces.Append(os);
			}
			overlay.materials.Append(m);
		}
		Write([&](kaDemoFile &demo) { overlay.WriteToDemoFile(&demo); });
		kaRenderModelOverlay read;
		bool ok = false;
		EXPECT_TRUE(Read(read, ok));
		ASSERT_TRUE(ok);
		ASSERT_EQ(read.materials.Num(), overlay.materials.Num());
		for (int k = 0; k < numMaterials; k++) {
			const overlayMaterial_s *a = overlay.materials[k];
			const overlayMaterial_s *b = read.materials[k];
			// Equal addresses are expected, since the reader gets its materials from the same
			// manager by name.
			EXPECT_EQ(b->material, a->material);
			ASSERT_EQ(b->surfaces.Num(), a->surfaces.Num());
			for (int s = 0; s < a->surfaces.Num(); s++) {
				const overlaySurface_s *x = a->surfaces[s];
				const overlaySurface_s *y = b->surfaces[s];
				EXPECT_EQ(y->surfaceIndex, x->surfaceIndex);
				EXPECT_EQ(y->surfaceId, x->surfaceId);
				ASSERT_EQ(y->numVerts, x->numVerts);
				ASSERT_EQ(y->numIndexes, x->numIndexes);
				// Compared byte for byte: texture coordinates must come back exactly, with no
				// tolerance.
				EXPECT_EQ(std::memcmp(y->verts, x->verts, sizeof(overlayVertex_s) * size_t(x->numVerts)), 0);
				// With no indexes the pointer in x is null, so the count is tested before memcmp
				// sees it.
				EXPECT_TRUE(x->numIndexes == 0 || std::memcmp(y->indexes, x->indexes, 4 * size_t(x->numIndexes)) == 0);
			}
		}
	}
}

TEST_F(RenderModelOverlayTest, HostileRecordsStopPlaybackWithTheirReason) {
	// One material, "textures/wound", of one surface with the given counts, first index and the
	// vertices and indexes the counts promise (unless cut short).
	struct Case {
		int materials;
		int surfaces;
		int verts, indexes;
		int firstIndex;
		bool cut;
		const char *reason; // null: read; empty: the string table stops playback
		int kept;           // materials in the overlay afterwards
	};
	// The values sit just outside what is accepted: 17 surfaces against a cap of 16, 4 indexes
	// that make no whole triangles, and indexes 3 and -1 where three vertices allow 0 to 2.
	const Case cases[] = {
	    {0, 0, 0, 0, 0, false, nullptr, 0},
	    {1025, 0, 0, 0, 0, false, "material count 1025 is out of range", 0},
	    {-1, 0, 0, 0, 0, false, "material count -1 is out of range", 0},
	    {1, 17, 0, 0, 0, false, "surface count 17 is out of range", 0},
	    {1, 1, 3, 4, 0, false, "surface payload has invalid counts (vertices 3, indices 4)", 0},
	    {1, 1, 1048577, 0, 0, false, "surface payload has invalid counts (vertices 1048577, indices 0)", 0},
	    {1, 1, 3, 3, 3, false, "vertex index 3 is out of range", 0},
	    {1, 1, 3, 3, -1, false, "vertex index -1 is out of range", 0},
	    {1, 1, 3, 3, 0, true, "truncated vertex index", 0},
	    {2, 1, 3, 3, 0, false, "", 1}, // the second material's name is missing
	    {1, 1, 300, 3, 0, true, "truncated vertex payload", 0},
	};
	for (const Case &c : cases) {
		// The warnings are compared as a whole, so those of the case before must go first.
		Common().Clear();
		Write([&](kaDemoFile &demo) {
			demo.WriteInt(c.materials);
			// For these counts nothing follows in the file: the reader must decide on the count
			// alone. A count of 2 passes, but only one material is written below, so the second
			// name is missing.
			if (c.materials <= 0 || c.materials > 2) {
				return;
			}
			demo.WriteHashString("textures/wound");
			demo.WriteInt(c.surfaces);
			demo.WriteInt(0);
			demo.WriteInt(0);
			demo.WriteInt(c.verts);
			demo.WriteInt(c.indexes);
			// At most three vertices are written whatever the count says. With 300 promised, the
			// reader runs out in the vertex data.
			for (int v = 0; v < std::min(c.verts, 3); v++) {
				demo.WriteInt(v);
				demo.WriteFloat(0.5f);
				demo.WriteFloat(0.25f);
			}
			if (c.verts > 3) {
				return;
			}
			// A cut record lacks its last index: of three promised, two are written.
			for (int i = 0; i < c.indexes - (c.cut ? 1 : 0); i++) {
				// Only the first index can be bad; the others stay within 0 to 2, so the reason
				// names the index under test.
				demo.WriteInt(i == 0 ? c.firstIndex : i % 3);
			}
		});
		kaRenderModelOverlay overlay;
		bool ok = false;
		const bool open = Read(overlay, ok);
		const std::string what = c.reason == nullptr ? "read" : *c.reason == '\0' ? "no second name" : c.reason;
		if (c.reason == nullptr) {
			EXPECT_TRUE(ok) << what;
			EXPECT_TRUE(open) << what;
			EXPECT_EQ(Common().WarningLines(), "") << what;
		} else if (*c.reason == '\0') {
			// The string table says why it stopped; the first material stays.
			EXPECT_FALSE(ok);
			EXPECT_FALSE(open);
			// Only the start is compared, as the rest of the text belongs to the string table.
			EXPECT_NE(Common().WarningLines().find("Malformed render demo:"), std::string::npos)
			    << Common().WarningLines();
		} else {
			EXPECT_FALSE(ok) << what;
			EXPECT_FALSE(open) << what;
			EXPECT_EQ(Common().WarningLines(),
			          std::string("Malformed render demo overlay: ") + c.reason + "; playback stopped safely\n");
		}
		// A material whose data is refused is not kept, not even in part. One that was read
		// completely stays, as in the case with the missing second name.
		EXPECT_EQ(overlay.materials.Num(), c.kept) << what;
	}

	// An unknown name finds the default material; an empty one, none.
	Write([&](kaDemoFile &demo) {
		demo.WriteInt(2);
		demo.WriteHashString("textures/unknown");
		demo.WriteInt(0);
		demo.WriteHashString("");
		demo.WriteInt(0);
	});
	kaRenderModelOverlay overlay;
	bool ok = false;
	EXPECT_TRUE(Read(overlay, ok));
	EXPECT_TRUE(ok);
	ASSERT_EQ(overlay.materials.Num(), 2);
	EXPECT_EQ(overlay.materials[0]->material, &decls.materials[0]);
	EXPECT_EQ(overlay.materials[1]->material, nullptr);

	// Without a file the reader refuses without closing anything.
	Common().Clear();
	EXPECT_FALSE(overlay.ReadFromDemoFile(nullptr));
	// The missing file is reported as the first field being cut short.
	EXPECT_EQ(Common().WarningLines(), "Malformed render demo overlay: truncated material count; playback stopped safely\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
