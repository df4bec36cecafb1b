// The beam and cone-beam models: bounds, the snapshot and its rewritten vertexes, and colours.

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelBeam.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks the beam and cone-beam models by building snapshots from an entity and a view and reading
// the vertexes back. The fixture resets the shared entity and viewer before each test. Entity
// parms 0 to 3 carry the colour, 8 to 10 the far end in world space and 11 a width, while the cone
// also reads a near width from 6 and a far fade from 7. The early tests use hand-worked numbers,
// and the last one compares hundreds of random inputs with a separate Python builder.
class BeamModelTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		ent = renderEntity_s();
		// With an identity axis and a zero origin, world and model space coincide, so the tests
		// can give the far end in either.
		ent.axis.Identity();
		ent.origin.Zero();
		view.request.origin.Set(0, 0, 100);
	}

	// The geometry still belongs to the model, so the pointer is good only while the snapshot
	// lives. The tests keep it across later calls that rewrite the same snapshot.
	const srfTriangles_s *Tri(kaRenderModel *model) { return model->Surface(0)->geometry; }

	ScopedConsoleSystems console;
	renderEntity_s ent;
	viewDef_s view;
};

TEST_F(BeamModelTest, ColourBytesRoundAndWrapButNeverFromNonsense) {
	const struct {
		float value;
		// Each value is scaled by 255, rounded and cut to its low byte: 0.5 gives 127.5 and so
		// 128, 1.2 gives 306 - 256 = 50, and -1 gives -255, which wraps to 1. NaN and infinity
		// give 0. The huge finite values end as the low bytes of the largest and smallest int, 255
		// and 0.
		int expected;
	} cases[] = {{1.0f, 255}, {0.5f, 128}, {1.2f, 50}, {0.0f, 0}, {-1.0f, 1}, {NAN, 0}, {INFINITY, 0},
	             {1e30f, 255}, {-1e30f, 0}};
	for (const auto &c : cases) {
		EXPECT_EQ(R_BeamColorByte(c.value), c.expected) << c.value;
	}
}

TEST_F(BeamModelTest, BoundsHoldTheOriginAndTheEndGrownByHalfTheWidth) {
	kaRenderModelBeam beam;
	beam.InitEmpty("_BEAM");
	// Without an entity there is no end point to measure, so a fixed box of 8 units each way comes
	// back.
	const kaBounds none = beam.Bounds(nullptr);
	EXPECT_EQ(none[0], kaVec3(-8, -8, -8));
	EXPECT_EQ(none[1], kaVec3(8, 8, 8));

	ent.origin.Set(10, 0, 0);
	ent.materialParms[8] = 40;
	ent.materialParms[9] = -20;
	ent.materialParms[10] = 0;
	ent.materialParms[11] = 4;
	// The box is relative to the entity: the end (40, -20, 0) less the origin (10, 0, 0) is (30,
	// -20, 0), and half of width 4 adds 2 on each side, so x runs from -2 to 32.
	kaBounds b = beam.Bounds(&ent);
	EXPECT_EQ(b[0], kaVec3(-2, -22, -2));
	EXPECT_EQ(b[1], kaVec3(32, 2, 2));
	// A negative width shrinks the box.
	ent.materialParms[11] = -4;
	b = beam.Bounds(&ent);
	// Both ends lie at z = 0, so shrinking by 2 leaves the minimum z at 2 above the maximum at -2.
	EXPECT_EQ(b[0], kaVec3(2, -18, 2));
	EXPECT_EQ(b[1], kaVec3(28, -2, -2));

	kaRenderModelConeBeam cone;
	// The cone takes its growth from parm 6, here 10 / 2 = 5. Parm 11 is still -4 and does not
	// shrink this box.
	ent.materialParms[6] = 10;
	b = cone.Bounds(&ent);
	EXPECT_EQ(b[0], kaVec3(-5, -25, -5));
	EXPECT_EQ(b[1], kaVec3(35, 5, 5));
}

TEST_F(BeamModelTest, TheBeamFacesTheViewerAtItsMidpoint) {
	kaRenderModelBeam beam;
	ent.materialParms[0] = 1.0f;
	ent.materialParms[1] = 0.5f;
	ent.materialParms[2] = 1.2f;
	ent.materialParms[3] = 0.0f;
	ent.materialParms[8] = 100;
	ent.materialParms[11] = 6;
	std::unique_ptr<kaRenderModel> snapshot(beam.InstantiateDynamicModel(&ent, &view, nullptr));
	ASSERT_NE(snapshot, nullptr);
	EXPECT_STREQ(snapshot->Name(), "_beam_Snapshot_");
	const srfTriangles_s *tri = Tri(snapshot.get());
	ASSERT_EQ(tri->numVerts, 4);
	ASSERT_EQ(tri->numIndexes, 6);
	// Vertexes 0 and 1 are the near edge, 2 and 3 the far one; the two triangles share the
	// diagonal from 1 to 2.
	const int order[6] = {0, 2, 1, 2, 3, 1};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(tri->indexes[i], order[i]);
	}
	// t = (100, 0, 0), v = (0, 0, 100): m = t x (t/2 - v) points along y, 3 long.
	EXPECT_NEAR(tri->verts[0].xyz.y, 3.0f, 1e-5f);
	EXPECT_NEAR(tri->verts[1].xyz.y, -3.0f, 1e-5f);
	EXPECT_NEAR(tri->verts[2].xyz.x, 100.0f, 1e-5f);
	EXPECT_NEAR(tri->verts[3].xyz.y, -3.0f, 1e-5f);
	EXPECT_EQ(tri->verts[1].st, kaVec2(0, 1));
	const unsigned char expected[4] = {255, 128, 50, 0};
	for (int v = 0; v < 4; v++) {
		for (int c = 0; c < 4; c++) {
			EXPECT_EQ(tri->verts[v].color[c], expected[c]);
		}
	}
	// The snapshot's box ends at its vertexes, at 100, without the half width that the beam's own
	// bounds add.
	EXPECT_EQ(snapshot->Bounds()[1].x, 100.0f);

	// A viewer on the axis sees no width; the snapshot is rewritten, not made again.
	view.request.origin.Set(-50, 0, 0);
	kaRenderModel *again = beam.InstantiateDynamicModel(&ent, &view, snapshot.get());
	EXPECT_EQ(again, snapshot.get());
	for (int v = 0; v < 4; v++) {
		EXPECT_EQ(tri->verts[v].xyz.y, 0.0f);
		EXPECT_EQ(tri->verts[v].xyz.z, 0.0f);
	}
}

TEST_F(BeamModelTest, AMissingViewDeletesTheCachedSnapshot) {
	kaRenderModelBeam beam;
	// A raw pointer, because the next call deletes the snapshot; an owner here would free it
	// twice.
	kaRenderModel *snapshot = beam.InstantiateDynamicModel(&ent, &view, nullptr);
	ASSERT_NE(snapshot, nullptr);
	// The sanitizer build sees the snapshot leak if it is kept.
	EXPECT_EQ(beam.InstantiateDynamicModel(&ent, nullptr, snapshot), nullptr);
	EXPECT_EQ(beam.InstantiateDynamicModel(nullptr, &view, nullptr), nullptr);
}

TEST_F(BeamModelTest, TheConeBeamFadesAlongItsAxisAndTowardsTheFarEnd) {
	kaRenderModelConeBeam cone;
	for (int c = 0; c < 4; c++) {
		ent.materialParms[c] = 1.0f;
	}
	ent.materialParms[6] = 4;
	ent.materialParms[7] = 1;
	ent.materialParms[8] = 700;
	ent.materialParms[11] = 18;
	view.request.origin.Set(350, 0, 500);
	std::unique_ptr<kaRenderModel> snapshot(cone.InstantiateDynamicModel(&ent, &view, nullptr));
	ASSERT_NE(snapshot, nullptr);
	EXPECT_STREQ(snapshot->Name(), "_coneBeam_Snapshot_");
	const srfTriangles_s *tri = Tri(snapshot.get());
	ASSERT_EQ(tri->numVerts, 24);
	// Eight cross-sections of three vertexes make 24, and the seven gaps between them take four
	// triangles each: 7 * 4 * 3 = 84 indexes.
	ASSERT_EQ(tri->numIndexes, 84);
	// Cross-section 0 at the origin, half-width 2 along y; the centre line in between.
	EXPECT_NEAR(std::fabs(tri->verts[0].xyz.y), 2.0f, 1e-4f);
	EXPECT_EQ(tri->verts[1].xyz, kaVec3(0, 0, 0));
	EXPECT_EQ(tri->verts[1].st, kaVec2(0.5f, 0.5f));
	// The last cross-section: s = 1 with far fade 1 is transparent; the first is not.
	EXPECT_EQ(tri->verts[21].color[3], 0);
	EXPECT_GT(tri->verts[0].color[3], 0);
	EXPECT_NEAR(tri->verts[22].xyz.x, 700.0f, 1e-3f);

	// Seen along its axis the beam has no width and no alpha.
	view.request.origin.Set(-100, 0, 0);
	cone.InstantiateDynamicModel(&ent, &view, snapshot.get());
	for (int i = 0; i < 24; i++) {
		EXPECT_EQ(tri->verts[i].color[3], 0) << i;
		EXPECT_EQ(tri->verts[i].xyz.y, 0.0f) << i;
	}

	// An end at the origin puts every cross-section there.
	ent.materialParms[8] = 0;
	cone.InstantiateDynamicModel(&ent, &view, snapshot.get());
	for (int i = 0; i < 24; i++) {
		EXPECT_EQ(tri->verts[i].xyz, kaVec3(0, 0, 0)) << i;
	}
}

TEST_F(BeamModelTest, RandomBeamsEqualTheNumPyBuilder) {
	// The fixed seed keeps the inputs the same from run to run, so a reported input number can be
	// found again.
	std::mt19937 random(133);
	std::uniform_real_distribution<float> coord(-200.0f, 200.0f);
	// The range passes both 0 and 1 so that the colour bytes wrap as well as round.
	std::uniform_real_distribution<float> unit(-0.2f, 1.4f);
	std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
	struct input_t {
		int kind;
		renderEntity_s ent;
		kaVec3 view;
	};
	std::vector<input_t> inputs;
	for (int i = 0; i < 400; i++) {
		input_t in;
		in.kind = i % 2;
		in.ent = renderEntity_s();
		const float yaw = angle(random);
		in.ent.axis = kaMat3(kaVec3(std::cos(yaw), std::sin(yaw), 0), kaVec3(-std::sin(yaw), std::cos(yaw), 0),
		                     kaVec3(0, 0, 1));
		in.ent.origin.Set(coord(random), coord(random), coord(random));
		for (int p = 0; p < 12; p++) {
			in.ent.materialParms[p] = p < 4 ? unit(random) : coord(random);
		}
		// These parms replace what the loop above drew for them, so they have to be set after it.
		// Every seventh input gets zero in parm 11.
		in.ent.materialParms[7] = unit(random);
		in.ent.materialParms[6] = coord(random) * 0.1f;
		in.ent.materialParms[11] = i % 7 == 0 ? 0.0f : coord(random) * 0.1f;
		in.view.Set(coord(random), coord(random), coord(random));
		if (i % 11 == 0) { // a viewer on the axis
			in.view = in.ent.origin;
		}
		inputs.push_back(in);
	}
	ScopedTempDir tmp("beams");
	const std::string path = tmp.Path() + "/beams.txt";
	{
		std::ofstream out(path);
		// Nine significant digits bring a float back exactly, so both builders work from the same
		// inputs.
		out.precision(9);
		for (const input_t &in : inputs) {
			out << in.kind;
			for (int k = 0; k < 3; k++) {
				out << ' ' << in.ent.origin[k];
			}
			for (int r = 0; r < 3; r++) {
				for (int k = 0; k < 3; k++) {
					out << ' ' << in.ent.axis[r][k];
				}
			}
			for (float p : in.ent.materialParms) {
				out << ' ' << p;
			}
			for (int k = 0; k < 3; k++) {
				out << ' ' << in.view[k];
			}
			out << '\n';
		}
	}
	const std::vector<std::string> lines =
	    PythonLines(ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/models/beams.py"), {path});
	// One output line per input is needed, since the loop below pairs them by index.
	ASSERT_EQ(lines.size(), inputs.size());
	kaRenderModelBeam beam;
	kaRenderModelConeBeam cone;
	for (size_t i = 0; i < inputs.size(); i++) {
		view.request.origin = inputs[i].view;
		// Passing no cached snapshot makes a new one for each input, which the owner below frees.
		kaRenderModel *model = inputs[i].kind == 0 ? beam.InstantiateDynamicModel(&inputs[i].ent, &view, nullptr)
		                                           : cone.InstantiateDynamicModel(&inputs[i].ent, &view, nullptr);
		std::unique_ptr<kaRenderModel> owner(model);
		ASSERT_NE(model, nullptr);
		const srfTriangles_s *tri = Tri(model);
		std::istringstream expected(lines[i]);
		// A line holds all the positions first and then all the colours, so the two loops must
		// stay in this order.
		for (int v = 0; v < tri->numVerts; v++) {
			for (int k = 0; k < 3; k++) {
				double x = 0;
				expected >> x;
				// The tolerance grows with the coordinate: 1e-5 near zero, about 1e-3 at 100.
				EXPECT_NEAR(tri->verts[v].xyz[k], x, 1e-5 * (1.0 + std::fabs(x))) << "input " << i << " vertex " << v;
			}
		}
		for (int v = 0; v < tri->numVerts; v++) {
			for (int c = 0; c < 4; c++) {
				// No colour byte equals -1, so a line that runs out early fails the comparison.
				int b = -1;
				expected >> b;
				EXPECT_EQ(tri->verts[v].color[c], b) << "input " << i << " vertex " << v << " colour " << c;
			}
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
