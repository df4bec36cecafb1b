// The GUI and world-ambient domains' source classes of 10,000 random surfaces, made of the real
// draw surface, material, view entity, entity definition and geometry records, beside
// surface_classes.py, the reference written from the classification rules; and the disposition
// count of every active flag and disposition beside the same reference.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/classic/domains/ClassicGuiDomainLocal.h"
#include "renderer/classic/domains/ClassicPassDomain.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomainLocal.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const int SURFACE_CLASSES_CASES = 10000;

std::string SurfaceClassesOracle() { return std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/surface_classes.py"; }

// Runs one mode of the reference over IN lines and answers its output lines.
std::vector<std::string> SurfaceClassesRun(const std::vector<std::string> &args, const std::string &input,
                                           const char *tag) {
	ScopedTempDir dir(tag);
	const std::string in = dir.Write("in.jsonl", input), out = dir.Path() + "/out.txt";
	std::vector<std::string> all = args;
	all.push_back(in);
	all.push_back(out);
	const CommandResult r = RunPythonFile(SurfaceClassesOracle(), all);
	EXPECT_EQ(r.status, 0) << r.out;
	std::vector<std::string> lines;
	std::string text = ReadFileBytes(out);
	size_t start = 0;
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
		lines.push_back(text.substr(start, end - start));
	}
	return lines;
}

// One random surface: the objects it is made of, rebuilt case by case on the same storage, and the
// description the reference reads, taken from those objects.
class SurfaceClassesScene {
public:
	SurfaceClassesScene() {
		// Materials of 0 to 3 stages with every smaller number of them ambient.
		for (int stages = 0; stages <= 3; stages++) {
			for (int ambient = 0; ambient <= stages; ambient++) {
				kaMaterial &material = materials.emplace_back();
				for (int s = 0; s < stages; s++) {
					MaterialBuilder(material).AddStage(nullptr, s < ambient ? STAGE_AMBIENT : STAGE_DIFFUSE);
				}
			}
		}
		plainDef.parms.visFlags = 0;
		plainDef.parms.visMode = 0;
		outlineDef.parms.visFlags = 2;
		outlineDef.parms.visMode = 0;
		modeDef.parms.visFlags = 0;
		modeDef.parms.visMode = 1;
		view.entities = &view.worldEntity;
		view.world = &worldStandIn;
	}
	~SurfaceClassesScene() {
		for (kaMaterial &m : materials) {
			m.FreeData();
		}
	}

	// Builds case n from the generator; answers the surface (null for an empty slot) and fills the
	// description line.
	const drawSurf_s *Build(std::mt19937 &rng, std::string &json, bool &inWorld, classicWorldAmbientClassifyOptions_s &options) {
		note.clear();
		auto chance = [&rng](int percent) { return int(rng() % 100) < percent; };
		auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
		inWorld = chance(50);
		options.sharedDeform = chance(50);
		options.skipPlayerVisibilityEffects = chance(50);
		char buffer[1024];
		const int common = std::snprintf(buffer, sizeof(buffer),
		                                 "\"scope\":\"%s\",\"r_rendererSharedDeform\":%d,\"r_skipPlayerVisibilityEffects\":%d",
		                                 inWorld ? "world" : "root", options.sharedDeform ? 1 : 0,
		                                 options.skipPlayerVisibilityEffects ? 1 : 0);
		if (chance(3)) {
			json = std::string("{\"null\":true,") + buffer + "}";
			return nullptr;
		}
		surf = drawSurf_s();
		static const int flagBits[4] = {1, 2, 4, 8};
		static const int flagPercent[4] = {20, 5, 5, 50};
		for (int b = 0; b < 4; b++) {
			surf.surfFlags |= chance(flagPercent[b]) ? flagBits[b] : 0;
		}
		int attachments = 0;
		if (chance(4)) {
			surf.texGenCoords = &texGenCache;
			attachments++;
		}
		if (chance(4)) {
			surf.texGenTransform = texGenTransform;
			attachments++;
		}
		// A decal colour stream: its cache, its stage count, or both.
		int colorStreams = 0;
		if (chance(6)) {
			const int which = 1 + pick(3);
			if (which & 1) {
				surf.stageColorCache = &colorCache;
				colorStreams++;
			}
			if (which & 2) {
				surf.stageColorCount = 2;
				colorStreams++;
			}
		}
		surf.deformRecord.semanticHash = chance(50) ? 0x1234u : 0u;

		// Geometry.
		const bool geometry = chance(93);
		int indexCount = 0, vertexCount = 0;
		// Deformed geometry is a deform's output standing in for the surface's own triangles; a
		// skinned model's per-frame copy is marked on the triangles and is the geometry record's
		// concern (the packet's), which the surface alone does not decide.
		bool deformed = false, skinnedCopy = false;
		if (geometry) {
			std::memset(&tri, 0, sizeof(tri));
			tri.numIndexes = indexCount = chance(6) ? 0 : 6;
			tri.indexes = indexes;
			tri.numVerts = vertexCount = chance(6) ? 0 : 4;
			tri.verts = verts;
			tri.deformedCopy = skinnedCopy = chance(6);
			surf.triangles = &tri;
			if (chance(6)) {
				surf.preDeformTriangles = &sourceTri;
				deformed = true;
			}
		}

		// Space: none, the view's world space, a space of the GUI model, or an entity's.
		const int spaceKind = chance(6) ? 0 : 1 + pick(3);
		bool playerVisibility = false;
		float determinant = 1.0f;
		viewEntity_s *space = nullptr;
		if (spaceKind != 0) {
			space = spaceKind == 1 ? &view.worldEntity : spaceKind == 2 ? &guiSpace : &entitySpace;
			*space = viewEntity_s();
			if (spaceKind == 3) {
				const int def = chance(15) ? 1 + pick(2) : 0;
				space->def = def == 0 ? &plainDef : def == 1 ? &outlineDef : &modeDef;
				playerVisibility = def != 0;
			}
			space->depthHackInView = chance(5);
			space->modelDepthHack = chance(5) ? (chance(50) ? 0.5f : -1.0f) : 0.0f;
			static const float scales[4] = {1.0f, 2.0f, -1.0f, -0.5f};
			determinant = chance(8) ? scales[2 + pick(2)] : scales[pick(2)];
			space->modelMat[0] = determinant;
			surf.entity = space;
		}

		// Material.
		const bool hasMaterial = chance(95);
		kaMaterial *material = nullptr;
		static const float sorts[14] = {-4.0f, -3.0f, -2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 2.5f, 3.0f, 3.9f, 4.0f, 99.99f, 100.0f, 150.0f};
		float sort = 0.0f;
		if (hasMaterial) {
			// Mostly one with ambient stages; now and then any of them.
			static const int withAmbient[4] = {2, 5, 8, 9};
			material = &materials[size_t(chance(85) ? withAmbient[pick(4)] : pick(int(materials.size())))];
			sort = chance(60) ? sorts[4 + pick(2)] : sorts[pick(14)];
			material->SetSort(sort);
			material->portalSky = chance(5);
			material->suppressInSubview = chance(5);
			material->entityGui = chance(5) ? 1 : 0;
			material->hasSubview = chance(5);
			material->deform = chance(7) ? DFRM_SPRITE : DFRM_NONE;
			surf.surfMaterial = material;
		}

		std::snprintf(
			buffer + common, sizeof(buffer) - size_t(common),
			",\"surfaceFlags\":%d,\"surfaceGui\":%s,\"specialAttachments\":%d,\"colorStreams\":%d,\"deformHash\":%s"
			",\"geometry\":%s,\"indexes\":%d,\"vertexes\":%d,\"deformedGeometry\":%s,\"geometryDeformed\":%s"
			",\"viewEntity\":%s,\"entityDef\":%s,\"worldSpace\":%s,\"weaponDepthHack\":%s,\"modelDepthHack\":%.9g"
			",\"determinant\":%.9g,\"playerVisibility\":%s",
			surf.surfFlags, (surf.surfFlags & drawSurf_s::DSF_IN_WORLD_GUI) ? "true" : "false", attachments, colorStreams,
			surf.deformRecord.semanticHash != 0 ? "true" : "false", geometry ? "true" : "false", indexCount, vertexCount,
			deformed ? "true" : "false", skinnedCopy ? "true" : "false", space != nullptr ? "true" : "false",
			space != nullptr && space->def != nullptr ? "true" : "false", spaceKind == 1 ? "true" : "false",
			space != nullptr && space->depthHackInView ? "true" : "false", space != nullptr ? space->modelDepthHack : 0.0,
			double(determinant), playerVisibility ? "true" : "false");
		json = std::string("{") + buffer;
		// The fields behind the counts, for a failure message.
		std::snprintf(buffer, sizeof(buffer), "colour cache %s, colour count %d, texgen coords %s, texgen transform %s",
		              surf.stageColorCache != nullptr ? "set" : "null", int(surf.stageColorCount),
		              surf.texGenCoords != nullptr ? "set" : "null", surf.texGenTransform != nullptr ? "set" : "null");
		note = buffer;
		if (material != nullptr) {
			std::snprintf(buffer, sizeof(buffer),
			              ",\"material\":true,\"sort\":%.9g,\"stages\":%d,\"ambientStages\":%d,\"drawnStages\":%d"
			              ",\"portalSky\":%s,\"suppressInSubview\":%s,\"materialGui\":%s,\"subviewMaterial\":%s"
			              ",\"deformMaterial\":%s}",
			              double(sort), material->GetNumStages(), material->GetNumAmbientStages(),
			              material->IsDrawn() ? material->GetNumStages() : 0, material->portalSky ? "true" : "false",
			              material->suppressInSubview ? "true" : "false", material->HasGui() ? "true" : "false",
			              material->hasSubview ? "true" : "false", material->Deform() != DFRM_NONE ? "true" : "false");
			json += buffer;
		} else {
			json += ",\"material\":false}";
		}
		return &surf;
	}

	viewDef_s view;
	std::string note; // the surface fields the description folds together

private:
	std::deque<kaMaterial> materials;
	kaRenderEntityLocal plainDef, outlineDef, modeDef;
	viewEntity_s guiSpace, entitySpace;
	drawSurf_s surf;
	srfTriangles_s tri, sourceTri;
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	kaDrawVert verts[4] = {};
	vertCache_s texGenCache{}, colorCache{};
	float texGenTransform[16] = {};
	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
};

TEST(ClassicSurfaceClassesTest, BothDomainsClassifyTenThousandRandomSurfacesAsTheReference) {
	SurfaceClassesScene scene;
	std::mt19937 rng(1570013u);
	std::string input;
	std::vector<std::string> descriptions;
	std::vector<int> gui, ambient;
	std::vector<bool> guiSkipped;
	std::vector<std::string> notes;
	for (int n = 0; n < SURFACE_CLASSES_CASES; n++) {
		std::string json;
		bool inWorld = false;
		classicWorldAmbientClassifyOptions_s options{};
		const drawSurf_s *surf = scene.Build(rng, json, inWorld, options);
		// An in-world GUI view skips an empty slot without a draw: nothing to classify.
		guiSkipped.push_back(surf == nullptr && inWorld);
		gui.push_back(int(R_ClassicGuiDomain_ClassifySurface(inWorld ? CGDS_IN_WORLD : CGDS_ROOT, surf)));
		ambient.push_back(int(R_ClassicWorldAmbientDomain_ClassifySurface(&scene.view, surf, options)));
		descriptions.push_back(json);
		notes.push_back(scene.note);
		input += json + "\n";
	}
	const std::vector<std::string> wantGui = SurfaceClassesRun({"gui", "--surface-only"}, input, "surface-classes-gui");
	const std::vector<std::string> wantAmbient =
		SurfaceClassesRun({"ambient", "--surface-only"}, input, "surface-classes-ambient");
	ASSERT_EQ(wantGui.size(), descriptions.size());
	ASSERT_EQ(wantAmbient.size(), descriptions.size());
	int guiClasses[12] = {}, ambientClasses[20] = {};
	for (size_t n = 0; n < descriptions.size(); n++) {
		if (!guiSkipped[n]) {
			ASSERT_EQ(std::to_string(gui[n]), wantGui[n]) << "GUI class of case " << n << ": " << descriptions[n]
			                                                 << " (" << notes[n] << ")";
			guiClasses[gui[n]]++;
		} else {
			ASSERT_EQ(wantGui[n], "-1") << descriptions[n];
		}
		ASSERT_EQ(std::to_string(ambient[n]), wantAmbient[n]) << "world-ambient class of case " << n << ": " << descriptions[n]
		                                                     << " (" << notes[n] << ")";
		ambientClasses[ambient[n]]++;
	}
	// The cases reach every class the surface alone decides (the GUI's negative scale and the
	// ambient skinning class are the packet's), so a rule that never fires cannot pass unseen.
	for (int c = 0; c < 12; c++) {
		if (c != CGSS_FALLBACK_NEGATIVE_SCALE) {
			EXPECT_GT(guiClasses[c], 0) << "GUI class " << c << " never occurred";
		}
	}
	for (int c = 0; c < 20; c++) {
		if (c != CWAS_FALLBACK_SKINNING && c != CWAS_FALLBACK_NOT_DRAWN) {
			EXPECT_GT(ambientClasses[c], 0) << "world-ambient class " << c << " never occurred";
		}
	}
}

// Every active flag and disposition: valid exactly where the reference says, and then with its
// counts. (An invalid pass fails its view, so no sealed record ever shows its counts.)
TEST(ClassicSurfaceClassesTest, CountDispositionMatchesTheReferenceTable) {
	const uint32_t dispositions[] = {0, 1, 2, 3, 4, 5, 7, 0xFFFFFFFFu};
	std::string input;
	std::vector<std::string> got;
	for (const bool active : {false, true}) {
		for (const uint32_t d : dispositions) {
			input += "{\"active\":" + std::string(active ? "1" : "0") +
			         ",\"disposition\":" + (d == 0xFFFFFFFFu ? std::string("-1") : std::to_string(d)) + "}\n";
			classicPassDomainCounts_s counts{};
			const bool valid = ClassicPassDomain_CountDisposition(active, d, counts);
			got.push_back(std::to_string(counts.activePasses) + " " + std::to_string(counts.drawPasses) + " " +
			              std::to_string(counts.inactivePasses) + " " + std::to_string(counts.activeNoopPasses) + " " +
			              std::to_string(counts.noopPasses) + " " + (valid ? "1" : "0"));
		}
	}
	const std::vector<std::string> want = SurfaceClassesRun({"disposition"}, input, "surface-classes-disposition");
	ASSERT_EQ(want.size(), got.size());
	for (size_t i = 0; i < got.size(); i++) {
		const bool validWanted = want[i].back() == '1';
		EXPECT_EQ(got[i].back(), want[i].back()) << "validity of case " << i;
		if (validWanted) {
			EXPECT_EQ(got[i], want[i]) << "counts of case " << i;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
