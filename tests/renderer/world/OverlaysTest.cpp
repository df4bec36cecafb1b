// Overlays on the demo figure, projected through a render world: every later instance of the posed
// figure carries one surface per overlay material, rebuilt from that instance's deformed mesh, as
// the NumPy oracle overlay.py rebuilds it, until overlays are skipped.

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/models/RenderModelOverlay.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderCVars.h"
#include "support/DemoMapModels.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"

#include "RenderViewFixture.h"

namespace VELMOR_FILE_SCOPE {

using namespace renderViewTest;

namespace {

// Projects overlays onto the posed demo figure, then moves its joints over three frames and
// compares each rebuilt instance with the output of a Python script. The fixture supplies named
// materials and writes surfaces and planes as JSON. The test collects one JSON record per
// projection at the moment it is made, since the script needs the mesh each projection was cut
// from. Each frame adds that frame's deformed mesh to those records, runs the script and walks its
// reply line by line alongside the overlay data and the instance.
class OverlaysTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		// Set after the base set-up, so this manager stands whatever that set-up installed.
		declManager = &named;
	}
	void TearDown() override {
		RenderViewFixture::TearDown();
	}

	// The base surfaces of an instance as the oracle reads them.
	static std::string OverlayOracleSurfaces(const kaRenderModel *model, bool withIndexes) {
		// Nine significant digits bring a float back unchanged from text, so the script starts
		// from the same values as the engine.
		std::ostringstream out;
		out.precision(9);
		out << "[";
		// Only base surfaces are written, which keeps overlay surfaces already added to an
		// instance out of the script's input. A surface without geometry still gets an entry with
		// empty lists, so positions in the array match surface indexes.
		for (int j = 0; j < model->NumBaseSurfaces(); j++) {
			const modelSurface_s *s = model->Surface(j);
			const srfTriangles_s *tri = s->geometry;
			out << (j > 0 ? "," : "") << "{\"id\":" << s->id << ",\"allow\":"
			    << (s->shader != nullptr && s->shader->AllowOverlays() ? "true" : "false") << ",\"xyz\":[";
			for (int v = 0; tri != nullptr && v < tri->numVerts; v++) {
				const kaVec3 &p = tri->verts[v].xyz;
				out << (v > 0 ? "," : "") << "[" << p.x << "," << p.y << "," << p.z << "]";
			}
			out << "],\"indexes\":[";
			for (int i = 0; withIndexes && tri != nullptr && i < tri->numIndexes; i++) {
				out << (i > 0 ? "," : "") << tri->indexes[i];
			}
			out << "]}";
		}
		out << "]";
		return out.str();
	}

	static std::string OverlayOraclePlanes(const kaPlane planes[2]) {
		std::ostringstream out;
		out.precision(9);
		out << "[";
		for (int p = 0; p < 2; p++) {
			out << (p > 0 ? "," : "") << "[" << planes[p].a << "," << planes[p].b << "," << planes[p].c << ","
			    << planes[p].d << "]";
		}
		out << "]";
		return out.str();
	}

	NamedMaterialDecls named;
};

std::vector<std::string> OverlayWords(const std::string &line) {
	std::istringstream in(line);
	std::vector<std::string> words;
	for (std::string w; in >> w;) {
		words.push_back(w);
	}
	return words;
}

TEST_F(OverlaysTest, TheDemoFiguresOverlaysFollowItsJoints) {
	ScopedModelRegistry demoModels(&named.Material("textures/demo/default"));
	const std::vector<int> handles = AddDemoMapModels(files, world, demoModels);
	// The joints list runs parallel to the handles, so the figure's position in one finds its
	// joints in the other. The assertion on the handle must precede that lookup, because the index
	// stays 0 when no figure is found.
	int figure = -1;
	size_t jointsIndex = 0;
	for (size_t i = 0; i < handles.size(); i++) {
		if (std::strcmp(world.entityDefs[handles[i]]->parms.hModel->Name(), "models/demo/figure.md5mesh") == 0) {
			figure = handles[i];
			jointsIndex = i;
		}
	}
	ASSERT_GE(figure, 0);
	kaRenderEntityLocal *def = world.entityDefs[figure];
	kaMapEntityJoints &joints = *demoModels.joints[jointsIndex];
	ASSERT_GT(joints.count, 1);

	// Two materials over the middle of the figure's bind-pose box, in its own space.
	const kaBounds box = def->parms.hModel->Bounds(&def->parms);
	const kaVec3 size = box[1] - box[0];
	const kaMaterial *wound = &named.Material("textures/demo/wound");
	const kaMaterial *burn = &named.Material("textures/demo/burn");
	// Each pair of planes gives s and t as distances that run from 0 to 1 across the covered part.
	// With a box from x = -20 to 20, the first plane is 0.05 x + 0.5: 0 at x = -10 and 1 at x =
	// 10, the middle half. The burn's t starts at half height and reaches 1 at five sixths.
	kaPlane woundPlanes[2] = {kaPlane(2.0f / size.x, 0, 0, -(box[0].x + 0.25f * size.x) * 2.0f / size.x),
	                          kaPlane(0, 0, 2.0f / size.z, -(box[0].z + 0.25f * size.z) * 2.0f / size.z)};
	kaPlane burnPlanes[2] = {kaPlane(0, 1.5f / size.y, 0, -(box[0].y + 0.1f * size.y) * 1.5f / size.y),
	                         kaPlane(0, 0, 3.0f / size.z, -(box[0].z + 0.5f * size.z) * 3.0f / size.z)};

	std::string projections = "[";
	// The wound is projected twice, with different planes, so three projections must end up under
	// two materials.
	const struct {
		const kaMaterial *material;
		const char *name;
		kaPlane *planes;
	} projected[] = {{wound, "wound", woundPlanes}, {burn, "burn", burnPlanes}, {wound, "wound", burnPlanes}};
	for (const auto &p : projected) {
		world.ProjectOverlay(figure, p.planes, p.material);
		ASSERT_NE(def->overlay, nullptr);
		// A projection leaves the entity without a current dynamic model, so the mesh it was cut
		// from is read from the cached one.
		EXPECT_EQ(def->dynamicModel, nullptr);
		// The instance the projection was made on.
		const kaRenderModel *made = static_cast<const kaRenderModel *>(def->cachedDynamicModel);
		ASSERT_NE(made, nullptr);
		projections += std::string(projections.size() > 1 ? "," : "") + "{\"material\":\"" + p.name +
		               "\",\"planes\":" + OverlayOraclePlanes(p.planes) +
		               ",\"surfaces\":" + OverlayOracleSurfaces(made, true) + "}";
	}
	projections += "]";
	ASSERT_EQ(def->overlay->materials.Num(), 2);

	ScopedTempDir dir("overlay-oracle");
	kaVec3 lastFirst(0, 0, 0);
	// A fixed seed makes a failing pose repeatable.
	std::mt19937 rng(19107);
	std::uniform_real_distribution<float> wobble(-0.15f, 0.15f);
	for (int frame = 0; frame < 3; frame++) {
		// Every joint turns a little about z and moves, so every vertex moves.
		for (int j = 0; j < joints.count; j++) {
			kaJointMat &m = joints.mats[j];
			const float a = wobble(rng);
			// A 3x4 row-major matrix: a rotation about z, with the translation in the last entry
			// of each row.
			kaJointMat turn = {{std::cos(a), -std::sin(a), 0, wobble(rng), std::sin(a), std::cos(a), 0, wobble(rng), 0,
			                    0, 1, wobble(rng)}};
			// The old matrix is copied first because the product is written over it. The turns
			// therefore add up from frame to frame.
			const kaJointMat was = m;
			SIMDProcessor->MultiplyJoints(&m, &turn, &was, 1);
		}
		renderEntity_s parms = def->parms;
		world.UpdateEntityDef(figure, &parms);
		tr.frameCount++;
		kaRenderModel *instance = R_EntityDefDynamicModel(def, false);
		ASSERT_NE(instance, nullptr);
		const kaRenderModelStatic *snapshot = dynamic_cast<const kaRenderModelStatic *>(instance);
		ASSERT_NE(snapshot, nullptr);
		EXPECT_EQ(snapshot->overlaysAdded, 2);
		const int base = instance->NumBaseSurfaces();
		ASSERT_EQ(instance->NumSurfaces(), base + 2);
		// The sign of the id tells the two kinds apart: base surfaces have ids from 0 up, overlay
		// surfaces negative ones.
		for (int j = 0; j < base; j++) {
			EXPECT_GE(instance->Surface(j)->id, 0);
		}

		const std::string input = dir.Path() + "/frame" + std::to_string(frame) + ".json";
		// The temporary stream closes at the end of this statement, so the file is complete before
		// the script opens it.
		std::ofstream(input) << "{\"projections\":" << projections
		                     << ",\"frame\":" << OverlayOracleSurfaces(instance, false) << "}";
		const CommandResult r =
		    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/overlay.py", {input});
		ASSERT_EQ(r.status, 0) << r.out;
		std::istringstream lines(r.out);
		std::string line;
		int k = -1;      // the material being compared
		int s = -1;      // its overlay surface
		int vertex = 0;  // in the current record
		int rebuilt = -1;
		const overlayMaterial_s *m = nullptr;
		const overlaySurface_s *os = nullptr;
		const srfTriangles_s *out = nullptr;
		while (std::getline(lines, line)) {
			const std::vector<std::string> w = OverlayWords(line);
			ASSERT_FALSE(w.empty());
			if (w[0] == "M") {
				ASSERT_LT(++k, def->overlay->materials.Num());
				m = def->overlay->materials[k];
				EXPECT_EQ(m->material, w[1] == "wound" ? wound : burn);
				ASSERT_EQ(m->surfaces.Num(), std::stoi(w[2])) << line;
				s = -1;
			} else if (w[0] == "S") {
				os = m->surfaces[++s];
				EXPECT_EQ(os->surfaceIndex, std::stoi(w[1]));
				EXPECT_EQ(os->surfaceId, std::stoi(w[2]));
				// The sizes are asserted, not just expected, because the records that follow index
				// into these arrays.
				ASSERT_EQ(os->numVerts, std::stoi(w[3]));
				ASSERT_EQ(os->numIndexes, std::stoi(w[4]));
				vertex = 0;
			} else if (w[0] == "V") {
				EXPECT_EQ(os->verts[vertex].vertexIndex, std::stoi(w[1]));
				EXPECT_EQ(os->verts[vertex].st.x, std::stof(w[2]));
				EXPECT_EQ(os->verts[vertex].st.y, std::stof(w[3]));
				vertex++;
			} else if (w[0] == "I") {
				ASSERT_EQ(int(w.size()) - 1, os->numIndexes);
				for (int i = 0; i < os->numIndexes; i++) {
					EXPECT_EQ(os->indexes[i], std::stoi(w[size_t(i) + 1]));
				}
			} else if (w[0] == "R") {
				// Overlay surfaces follow the base ones in material order: the first R record
				// reads surface base + 0 with id -1, the second base + 1 with id -2.
				const modelSurface_s *surf = instance->Surface(base + ++rebuilt);
				EXPECT_EQ(surf->id, -1 - rebuilt);
				EXPECT_EQ(surf->shader, def->overlay->materials[rebuilt]->material);
				out = surf->geometry;
				ASSERT_NE(out, nullptr);
				ASSERT_EQ(out->numVerts, std::stoi(w[1]));
				ASSERT_EQ(out->numIndexes, std::stoi(w[2]));
				EXPECT_GT(out->numIndexes, 0) << "the projection covers part of the figure";
				if (rebuilt == 0) {
					// Guards against a stale instance: the first overlay vertex must differ from
					// the previous frame's.
					EXPECT_NE(out->verts[0].xyz, lastFirst) << "the joints moved the overlay";
					lastFirst = out->verts[0].xyz;
				}
				vertex = 0;
			} else if (w[0] == "P") {
				const kaDrawVert &v = out->verts[vertex++];
				for (int c = 0; c < 3; c++) {
					// Positions are recomputed from the deformed mesh and get a tolerance; texture
					// coordinates must match exactly.
					EXPECT_NEAR(v.xyz[c], std::stod(w[size_t(c) + 1]), 1e-5) << "frame " << frame << " " << line;
				}
				EXPECT_EQ(v.st.x, std::stof(w[4]));
				EXPECT_EQ(v.st.y, std::stof(w[5]));
			} else if (w[0] == "J") {
				for (int i = 0; i < out->numIndexes; i++) {
					EXPECT_EQ(out->indexes[i], std::stoi(w[size_t(i) + 1]));
				}
			}
		}
		// The loop checks only records that arrive, so these catch a reply that ends early.
		EXPECT_EQ(k, 1);
		EXPECT_EQ(rebuilt, 1);
	}

	// Skipping overlays, the next instance has none.
	const std::string skip = r_skipOverlays.GetString();
	r_skipOverlays.SetString("1");
	renderEntity_s parms = def->parms;
	world.UpdateEntityDef(figure, &parms);
	tr.frameCount++;
	kaRenderModel *instance = R_EntityDefDynamicModel(def, false);
	// Restored before the first assertion, which could leave the test with overlays still skipped.
	r_skipOverlays.SetString(skip.c_str());
	ASSERT_NE(instance, nullptr);
	EXPECT_EQ(instance->NumSurfaces(), instance->NumBaseSurfaces());
	for (int j = 0; j < instance->NumSurfaces(); j++) {
		EXPECT_GE(instance->Surface(j)->id, 0);
	}
	EXPECT_EQ(dynamic_cast<const kaRenderModelStatic *>(instance)->overlaysAdded, 0);
	// The entities refer to models of the local registry, so they are freed before it goes out of
	// scope.
	world.FreeDefs();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
