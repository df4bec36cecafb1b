// Stage textures and single-stage interactions over the recording layer: texture matrices and the
// interaction's light part against stage_matrix.py, the stage walk against interaction_walk.py
// (random sequences and a table of edge cases), the light scale, cinematic uploads and binds, and
// the space, scissor and depth-hack handling the builder shares with the walkers.

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "lib/geometry/DrawVert.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "engine/files/FileSystem.h"
#include "renderer/draw/debug/DebugTools.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/grid/CinematicLocal.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/NullDeclManager.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include "BackEndFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs the back end's stage code on hand-built materials, lights and surfaces and checks the
// interactions it submits or the GL calls it records. Many numeric cases come from Python models
// run as child processes: their text output is parsed into rows of floats, the rows become
// materials and registers, and the captured draws are turned back into comparable rows. Captured
// draws land in one shared list, so a test clears it before a walk whose draws it counts. The
// fixture owns the geometry, light and view that the back end's globals point at. The other tests
// set that state directly, for the light scale, cinematic uploads and generated coordinates.
std::string StageOracle(const char *name) { return std::string(VELMOR_FIXTURES_DIR) + "/classic/" + name; }

// Holds copies, so a change the walk makes to its own record after the callback cannot alter a
// captured draw. The copies still hold plain image pointers, which stay comparable while the
// registry's images live.
std::vector<drawInteraction_t> stageDraws;
void CaptureStageDraw(const drawInteraction_t *din) { stageDraws.push_back(*din); }

// Splits "a b | c d" into its groups of numbers.
std::vector<std::vector<float>> StageGroups(const std::string &line) {
	// Starts with one open group, so numbers before the first bar have a place to go: "M 1 2 | 3"
	// gives {1, 2} and {3}. The first two characters, the kind letter and its space, are dropped,
	// so a line needs at least two characters or substr throws.
	std::vector<std::vector<float>> groups(1);
	std::istringstream in(line.substr(2));
	std::string word;
	while (in >> word) {
		if (word == "|") {
			groups.emplace_back();
		} else {
			// strtof also reads words such as "nan" and "inf", and gives 0 for a word that is no
			// number instead of stopping the line.
			groups.back().push_back(std::strtof(word.c_str(), nullptr));
		}
	}
	return groups;
}

// A case of interaction_walk.py.
struct walkCase_t {
	std::vector<float> cvar;
	// An expected row has 13 values, in the order CapturedRows writes them: the light, bump,
	// diffuse and specular image numbers, four diffuse colour values, four specular ones and the
	// vertex colour mode.
	std::vector<std::vector<float>> light, surf, expect;
};

// Reads keyword by keyword and passes over words it does not know, such as "end". The "case" word
// must come first, since the other sections fill the last case in the list. A file that cannot be
// opened gives an empty list and no error, which is why the callers assert the number of cases.
std::vector<walkCase_t> ReadWalkCases(const std::string &path) {
	std::vector<walkCase_t> cases;
	std::ifstream in(path);
	std::string word;
	// A section is a row count followed by that many rows of fixed width, so "surf 2" is followed
	// by 16 numbers. The width must match what RunWalkCase and CapturedRows use, or the reader
	// falls out of step with the rest of the file.
	auto rows = [&](std::vector<std::vector<float>> &out, int width) {
		int n = 0;
		in >> n;
		for (int i = 0; i < n; i++) {
			std::vector<float> row(static_cast<size_t>(width));
			for (float &v : row) {
				in >> v;
			}
			out.push_back(row);
		}
	};
	while (in >> word) {
		if (word == "case") {
			cases.emplace_back();
		} else if (word == "cvar") {
			cases.back().cvar.resize(9);
			for (float &v : cases.back().cvar) {
				in >> v;
			}
		} else if (word == "light") {
			rows(cases.back().light, 6);
		} else if (word == "surf") {
			rows(cases.back().surf, 8);
		} else if (word == "expect") {
			rows(cases.back().expect, 13);
		}
	}
	return cases;
}

// A cinematic that gives the frame a test set and remembers the time it was asked for.
class TimedCinematic : public kaCinematic {
public:
	cinematicFrame_t ImageForTime(int milliseconds) override {
		// The time is recorded even when the frame has no pixels, so a test can tell "asked and
		// got nothing" from "never asked".
		asked.push_back(milliseconds);
		return shared;
	}
	std::vector<int> asked;
	// One frame shared by all instances: two cinematics hand out the same pixels and serial, and
	// differ only in their address. Being static it also outlives a test, so the fixture saves and
	// restores it.
	static inline cinematicFrame_t shared;
};

class StageTexturesTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		// Tests and models name images by number: 0 is no image, 1 to 3 are the registry's black,
		// flat and white images, and 4 to 12 are made here. The names matter too, as the filter
		// test looks for "img5".
		for (int id = 4; id < 13; id++) {
			images[id] = registry.AllocImage(("img" + std::to_string(id)).c_str());
		}
		images[1] = registry.blackImage;
		images[2] = registry.flatNormalMap;
		images[3] = registry.whiteImage;
		savedRenderer = tr.backEndRenderer;
		savedMaxLight = tr.backEndMaxLightScale;
		savedLogFile = tr.logFile;
		tr.logFile = nullptr;
		savedFrame = TimedCinematic::shared;

		// The cache points straight at this vector's storage, and the texgen test compares GL
		// pointers with it, so the vector must not be resized after this.
		verts.resize(3);
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts.data());
		cache.size = static_cast<int>(sizeof(kaDrawVert) * verts.size());
		tri = srfTriangles_s{};
		tri.vertexCacheEntry = &cache;
		surf.triangles = &tri;
		surf.entity = &space;
		surf.surfMaterial = &surfaceMaterial;
		light.lightMaterial = &lightMaterial;
		view.viewportRect = kaScreenRect{0, 0, 639, 479, 0.0f, 1.0f};
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = static_cast<float>(i + 1);
		}
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.lightScale = 1.0f;
		stageDraws.clear();
	}
	void TearDown() override {
		// The tests add stages directly to these two materials, so their data is released here by
		// hand, as it is for the local materials in RunWalkCase and the light scale test.
		lightMaterial.FreeData();
		surfaceMaterial.FreeData();
		TimedCinematic::shared = savedFrame;
		tr.backEndRenderer = savedRenderer;
		tr.backEndMaxLightScale = savedMaxLight;
		tr.logFile = savedLogFile;
		BackEndImagesTest::TearDown();
	}

	// Gives -1 for an image outside the table, a number no model image uses, so an unexpected
	// image shows up as a mismatch and is not taken for "no image".
	int IdOf(const kaImage *image) const {
		if (image == nullptr) {
			return 0;
		}
		for (const auto &entry : images) {
			if (entry.second == image) {
				return entry.first;
			}
		}
		return -1;
	}
	// Numbers outside the table come back as null too, because the map's operator[] inserts an
	// empty entry for a missing key.
	kaImage *ImageOf(float id) { return id == 0.0f ? nullptr : images[static_cast<int>(id)]; }

	// Builds the case's light and surface and walks them; the interactions land in stageDraws.
	void RunWalkCase(const walkCase_t &c) {
		kaMaterial lightShader, surfaceShader;
		std::vector<float> lightRegs, surfaceRegs;
		MaterialBuilder lightBuilder(lightShader), surfaceBuilder(surfaceShader);
		for (const std::vector<float> &row : c.light) {
			shaderStage_t &stage = lightBuilder.AddStage(ImageOf(row[1]));
			// Each stage value gets a register of its own, in the order it is pushed: the first
			// light row takes register 0 for its condition and 1 to 4 for its colour, the second
			// row 5 and 6 to 9. No two stages share a register, so a wrong lookup shows in the
			// result.
			stage.conditionRegister = static_cast<int>(lightRegs.size());
			lightRegs.push_back(row[0]);
			for (int i = 0; i < 4; i++) {
				stage.colorRegisters[i] = static_cast<int>(lightRegs.size());
				lightRegs.push_back(row[2 + i]);
			}
		}
		for (const std::vector<float> &row : c.surf) {
			const int kind = static_cast<int>(row[0]);
			// The row's kind number is cast straight to the enum, so the numbering in the case
			// files has to follow stageLightingKind_t. In the edge table 0 is ambient, 1 bump, 2
			// diffuse and 3 specular.
			shaderStage_t &stage = surfaceBuilder.AddStage(ImageOf(row[2]), static_cast<stageLightingKind_t>(kind));
			stage.conditionRegister = static_cast<int>(surfaceRegs.size());
			surfaceRegs.push_back(row[1]);
			for (int i = 0; i < 4; i++) {
				stage.colorRegisters[i] = static_cast<int>(surfaceRegs.size());
				surfaceRegs.push_back(row[3 + i]);
			}
			stage.vertexColor = static_cast<stageVertexColor_t>(static_cast<int>(row[7]));
		}
		// A spare value keeps both vectors non-empty, so that data() gives real storage even for a
		// case with no stages.
		lightRegs.push_back(0.0f);
		surfaceRegs.push_back(0.0f);
		lightShader.ambientLight = c.cvar[3] != 0.0f;
		// All three skip cvars are written for each case, on or off, so none carries over from the
		// case before.
		r_skipDiffuse.SetBool(c.cvar[0] != 0.0f);
		r_skipSpecular.SetBool(c.cvar[1] != 0.0f);
		r_skipBump.SetBool(c.cvar[2] != 0.0f);
		space.flatDiffuseFlags = c.cvar[4] != 0.0f ? 1 : 0;
		for (int i = 0; i < 3; i++) {
			space.flatDiffuseColor[i] = c.cvar[5 + i];
		}
		backEnd.lightScale = c.cvar[8];
		light.lightMaterial = &lightShader;
		// The register pointer is taken only after the last push_back, because a growing vector
		// moves its storage.
		light.registers = lightRegs.data();
		surf.surfMaterial = &surfaceShader;
		surf.registers = surfaceRegs.data();
		stageDraws.clear();
		RB_CreateSingleDrawInteractions(&surf, CaptureStageDraw);
		light.lightMaterial = &lightMaterial;
		surf.surfMaterial = &surfaceMaterial;
		lightShader.FreeData();
		surfaceShader.FreeData();
	}

	// The stageDraws interactions in interaction_walk.py's rows.
	std::vector<std::vector<float>> CapturedRows() const {
		// Can run after RunWalkCase has freed its materials, because it reads only values copied
		// into the draws and compares image pointers that belong to the registry.
		std::vector<std::vector<float>> rows;
		for (const drawInteraction_t &d : stageDraws) {
			rows.push_back({static_cast<float>(IdOf(d.lightImage)), static_cast<float>(IdOf(d.bumpImage)),
			                static_cast<float>(IdOf(d.diffuseImage)), static_cast<float>(IdOf(d.specularImage)),
			                d.diffuseColor[0], d.diffuseColor[1], d.diffuseColor[2], d.diffuseColor[3],
			                d.specularColor[0], d.specularColor[1], d.specularColor[2], d.specularColor[3],
			                static_cast<float>(d.vertexColor)});
		}
		return rows;
	}

	// One light stage and a bump + diffuse material, all registers 1 but the matrix ones.
	void SimpleMaterials() {
		// Sixteen ones mean that a condition or colour register anywhere from 0 to 15 reads as
		// "on" or full strength, without giving the stages registers of their own.
		lightRegisters.assign(16, 1.0f);
		surfaceRegisters.assign(16, 1.0f);
		MaterialBuilder(lightMaterial).AddStage(images[10]);
		MaterialBuilder(surfaceMaterial).AddStage(images[4], STAGE_BUMP);
		MaterialBuilder(surfaceMaterial).AddStage(images[5], STAGE_DIFFUSE);
		light.registers = lightRegisters.data();
		surf.registers = surfaceRegisters.data();
	}

	// The tracked 2D binding of the active unit.
	int Bound2D() const { return backEnd.textureUnits[backEnd.currentTextureUnit].current2DMap; }
	int Uploads(const kaImage *image) const {
		recordedTexture_t texture;
		// The count belongs to the image's current texture, and -1 means the recording storage
		// does not know that texture. Tests compare the count before and after a bind.
		return R_RecordingImageStorage().Find(image->texnum, texture) ? texture.uploads : -1;
	}

public:
	// Public because the change functions in the tables reach these members through a
	// StageTexturesTest reference, which protected access does not allow from a test's derived
	// class.
	std::map<int, kaImage *> images;
	int32_t savedRenderer = 0;
	float savedMaxLight = 0.0f;
	kaFile *savedLogFile = nullptr;
	cinematicFrame_t savedFrame;

	std::vector<kaDrawVert> verts;
	vertCache_s cache;
	srfTriangles_s tri;
	viewEntity_s space;
	drawSurf_s surf;
	viewLight_s light;
	viewDef_s view;
	kaMaterial lightMaterial, surfaceMaterial;
	std::vector<float> lightRegisters, surfaceRegisters;
};

void ExpectWalkRows(const std::vector<std::vector<float>> &got, const std::vector<std::vector<float>> &want,
                const std::string &what) {
	// ASSERT leaves only this helper, not the test that called it, so the caller carries on. It
	// does keep the loops below from indexing rows that one side does not have.
	ASSERT_EQ(got.size(), want.size()) << what;
	for (size_t i = 0; i < got.size(); i++) {
		for (size_t j = 0; j < want[i].size(); j++) {
			EXPECT_NEAR(got[i][j], want[i][j], 1e-6) << what << " interaction " << i << " value " << j;
		}
	}
}

TEST_F(StageTexturesTest, MatricesRowsAndLightPlanesMatchTheOracle) {
	ScopedTempDir dir("stage-matrix");
	const std::string path = dir.Path() + "/cases.txt";
	ASSERT_EQ(RunPythonFile(StageOracle("stage_matrix.py"), {"batch", path, "2000", "149"}).status, 0);
	std::ifstream in(path);
	std::string line;
	int matrices = 0, lights = 0;
	lightRegisters.assign(16, 1.0f);
	surfaceRegisters.assign(16, 1.0f);
	MaterialBuilder(surfaceMaterial).AddStage(images[4], STAGE_BUMP);
	MaterialBuilder(surfaceMaterial).AddStage(images[5], STAGE_DIFFUSE);
	shaderStage_t &lightStage = MaterialBuilder(lightMaterial).AddStage(images[10]);
	// The condition and colour use register 15, which stays 1. The light cases overwrite registers
	// 0 to 5 with matrix values, and a colour read from those would change the light or switch it
	// off.
	lightStage.conditionRegister = 15;
	for (int i = 0; i < 4; i++) {
		lightStage.colorRegisters[i] = 15;
	}
	for (int i = 0; i < 6; i++) {
		// Stores register numbers, not values: the first row of the 2 x 3 matrix reads registers 0
		// to 2 and the second 3 to 5.
		lightStage.texture.matrix[i / 3][i % 3] = i;
	}
	light.registers = lightRegisters.data();
	surf.registers = surfaceRegisters.data();
	while (std::getline(in, line)) {
		const std::vector<std::vector<float>> g = StageGroups(line);
		if (line[0] == 'M') {
			textureStage_t texture{};
			texture.hasMatrix = true;
			for (int i = 0; i < 6; i++) {
				texture.matrix[i / 3][i % 3] = i;
			}
			float m[16];
			// The same six registers go through both paths, the GL matrix of 16 values here and
			// the two shader rows below, and each is held against its own group of the line.
			RB_GetShaderTextureMatrix(g[0].data(), &texture, m);
			shaderStage_t stage{};
			stage.texture = texture;
			kaVec4 rows[2];
			const kaImage *image = nullptr;
			R_SetDrawInteraction(&stage, g[0].data(), &image, rows, nullptr);
			for (int i = 0; i < 16; i++) {
				EXPECT_FLOAT_EQ(m[i], g[1][i]) << line << " element " << i;
			}
			for (int i = 0; i < 8; i++) {
				EXPECT_FLOAT_EQ(rows[i / 4][i % 4], g[2][i]) << line << " row value " << i;
			}
			matrices++;
			continue;
		}
		// The light part: the model's space, the light's planes, origin and stage matrix.
		for (int r = 0; r < 3; r++) {
			for (int c = 0; c < 3; c++) {
				// The model matrix keeps each axis in four consecutive values, so axis r starts at
				// r * 4 and the translation at 12. For r = 1, c = 2 the value goes to element 6.
				space.modelMat[r * 4 + c] = g[0][r * 3 + c];
			}
			space.modelMat[12 + r] = g[0][9 + r];
		}
		for (int p = 0; p < 4; p++) {
			light.projectionPlanes[p] = kaPlane(g[1][p * 4], g[1][p * 4 + 1], g[1][p * 4 + 2], g[1][p * 4 + 3]);
		}
		lightStage.texture.hasMatrix = g[2][0] != 0.0f;
		// The six registers are written even when the stage has no matrix, so such a case also
		// shows that the values are ignored while hasMatrix is false.
		for (int i = 0; i < 6; i++) {
			lightRegisters[static_cast<size_t>(i)] = g[2][1 + i];
		}
		light.globalOrigin = kaVec3(g[3][0], g[3][1], g[3][2]);
		view.request.origin = kaVec3(g[4][0], g[4][1], g[4][2]);
		stageDraws.clear();
		RB_CreateSingleDrawInteractions(&surf, CaptureStageDraw);
		ASSERT_EQ(stageDraws.size(), 1u) << line;
		const drawInteraction_t &d = stageDraws[0];
		for (int i = 0; i < 16; i++) {
			const float want = g[5][i];
			// The model supplies a scale for each value in its last group, and the allowed error
			// grows with it: a scale of 500 allows 0.000501. A fixed bound would be too strict
			// where large terms nearly cancel.
			EXPECT_NEAR(d.lightProjection[i / 4][i % 4], want, 1e-6f + 1e-6f * g[8][i])
			    << line << " plane value " << i;
		}
		for (int i = 0; i < 4; i++) {
			// The error is relative above a magnitude of 1 and absolute below it: a coordinate of
			// 300 may be off by 0.006, one of 0.1 by 0.00002.
			EXPECT_NEAR(d.localLightOrigin[i], g[6][i], 2e-5f * std::max(1.0f, std::fabs(g[6][i]))) << line;
			EXPECT_NEAR(d.localViewOrigin[i], g[7][i], 2e-5f * std::max(1.0f, std::fabs(g[7][i]))) << line;
		}
		EXPECT_EQ(d.lightImage, images[10]);
		EXPECT_EQ(d.lightFalloffImage, light.attenuationImage);
		lights++;
	}
	// These counts guard against a short or wrongly parsed file, which would otherwise pass by
	// comparing nothing.
	EXPECT_EQ(matrices, 1000);
	EXPECT_EQ(lights, 1000);
}

TEST_F(StageTexturesTest, TranslationsPastFortyKeepTheirFraction) {
	const struct {
		// Beyond 40 either way the whole part is cut off towards zero, so -41.5 keeps -0.5, where
		// rounding down would give 0.5. Exactly 40 and -40 are left alone. 1e6 + 0.25 is exact in
		// a float, so the results can be compared with EXPECT_EQ.
		float in, out;
	} cases[] = {{41.5f, 0.5f}, {-41.5f, -0.5f}, {40.0f, 40.0f}, {-40.0f, -40.0f}, {39.5f, 39.5f}, {1e6f + 0.25f, 0.25f}};
	for (const auto &c : cases) {
		// The translation sits in the third and sixth registers, which end up in elements 12 and
		// 13 of the GL matrix.
		const float registers[6] = {1.0f, 0.0f, c.in, 0.0f, 1.0f, c.in};
		textureStage_t texture{};
		texture.hasMatrix = true;
		for (int i = 0; i < 6; i++) {
			texture.matrix[i / 3][i % 3] = i;
		}
		float m[16];
		RB_GetShaderTextureMatrix(registers, &texture, m);
		EXPECT_EQ(m[12], c.out) << c.in;
		EXPECT_EQ(m[13], c.out) << c.in;
	}
}

TEST_F(StageTexturesTest, RandomStageSequencesSubmitWhatTheWalkModelLists) {
	ScopedTempDir dir("interaction-walk");
	const std::string path = dir.Path() + "/cases.txt";
	ASSERT_EQ(RunPythonFile(StageOracle("interaction_walk.py"), {"batch", path, "5000", "149"}).status, 0);
	const std::vector<walkCase_t> cases = ReadWalkCases(path);
	ASSERT_EQ(cases.size(), 5000u);
	size_t drawn = 0;
	for (size_t i = 0; i < cases.size(); i++) {
		RunWalkCase(cases[i]);
		ExpectWalkRows(CapturedRows(), cases[i].expect, "case " + std::to_string(i));
		// Stops at the first failing case, so one fault does not print thousands of lines.
		// ExpectWalkRows cannot end this test by itself.
		if (HasFailure()) {
			break;
		}
		drawn += stageDraws.size();
	}
	EXPECT_GT(drawn, 1000u); // the sequences reach the draws, not only the early outs
}

TEST_F(StageTexturesTest, EdgeCasesSubmitWhatTheTableAndTheWalkModelSay) {
	// Surface stage rows: kind cond image r g b a vertexColour. Light rows: cond image r g b a.
	// The draws as "light bump diffuse specular" image numbers (1 _black, 2 _flat, 3 _white).
	const struct {
		const char *what;
		const char *cvar; // skipDiffuse skipSpecular skipBump ambient flat fr fg fb lightScale
		const char *light;
		const char *surf;
		std::vector<std::string> draws;
	} table[] = {
	    {"a diffuse without bump draws nothing", "0 0 0 0 0 0 0 0 1", "1 10 1 1 1 1", "2 1 5 1 1 1 1 0", {}},
	    {"two diffuses after one bump draw twice", "0 0 0 0 0 0 0 0 1", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n2 1 5 1 1 1 1 0\n2 1 6 1 1 1 1 0", {"10 4 5 1", "10 4 6 1"}},
	    {"a condition-0 light stage contributes nothing", "0 0 0 0 0 0 0 0 1", "0 10 1 1 1 1\n1 11 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n2 1 5 1 1 1 1 0", {"11 4 5 1"}},
	    {"a condition-0 surface stage is skipped without flushing", "0 0 0 0 0 0 0 0 1", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n2 1 5 1 1 1 1 0\n2 0 6 1 1 1 1 0\n3 1 7 1 1 1 1 0", {"10 4 5 7"}},
	    {"a black diffuse with a specular draws once", "0 0 0 0 0 0 0 0 1", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n2 1 5 0 0 0 0 0\n3 1 7 1 1 1 1 0", {"10 4 5 7"}},
	    {"r_skipBump draws with _flat", "0 0 1 0 0 0 0 0 1", "1 10 1 1 1 1", "1 1 4 1 1 1 1 0\n2 1 5 1 1 1 1 0",
	     {"10 2 5 1"}},
	    {"r_skipDiffuse leaves only the specular", "1 0 0 0 0 0 0 0 1", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n2 1 5 1 1 1 1 0\n3 1 7 1 1 1 1 0", {"10 4 1 7"}},
	    {"r_skipDiffuse without specular draws nothing", "1 0 0 0 0 0 0 0 1", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n2 1 5 1 1 1 1 0", {}},
	    {"an ambient light has a black specular", "0 0 0 1 0 0 0 0 1", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n2 1 5 1 1 1 1 0\n3 1 7 1 1 1 1 0", {"10 4 5 1"}},
	    {"a flat-diffuse entity draws _white in its colour", "0 0 0 0 1 0.5 0.25 2 2", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n2 1 5 1 1 1 1 1", {"10 4 3 1"}},
	    {"a submitted _black is no pending diffuse", "0 0 0 0 0 0 0 0 1", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n3 1 7 1 1 1 1 0\n3 1 8 1 1 1 1 0\n2 1 5 1 1 1 1 0", {"10 4 1 7", "10 4 5 8"}},
	    {"ambient stages are no interaction stages", "0 0 0 0 0 0 0 0 1", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n0 1 6 1 1 1 1 0\n2 1 5 1 1 1 1 0", {"10 4 5 1"}},
	    {"a new bump flushes the pair before it", "0 0 0 0 0 0 0 0 1", "1 10 1 1 1 1",
	     "1 1 4 1 1 1 1 0\n2 1 5 1 1 1 1 0\n1 1 6 1 1 1 1 0\n3 1 7 1 1 1 1 2", {"10 4 5 1", "10 6 1 7"}},
	};
	ScopedTempDir dir("interaction-edges");
	std::string text;
	auto count = [](const char *rows) {
		// Counts the lines of a block whose last line has no newline: "a\nb" has one newline and
		// two rows. The empty block is handled apart, or it would count as one row.
		return std::string(rows).empty() ? 0 : 1 + static_cast<int>(std::count(rows, rows + std::strlen(rows), '\n'));
	};
	for (const auto &row : table) {
		text += std::string("case\ncvar ") + row.cvar + "\nlight " + std::to_string(count(row.light)) + "\n" + row.light +
		        "\nsurf " + std::to_string(count(row.surf)) + "\n" + row.surf + "\nend\n";
	}
	const std::string in = dir.Write("edges.txt", text);
	const std::string out = dir.Path() + "/expected.txt";
	ASSERT_EQ(RunPythonFile(StageOracle("interaction_walk.py"), {"expect", in, out}).status, 0);
	const std::vector<walkCase_t> cases = ReadWalkCases(out);
	// Case i belongs to table row i, so the sizes have to agree before the names and draws are
	// paired by index.
	ASSERT_EQ(cases.size(), std::size(table));
	for (size_t i = 0; i < cases.size(); i++) {
		RunWalkCase(cases[i]);
		const std::vector<std::vector<float>> rows = CapturedRows();
		ExpectWalkRows(rows, cases[i].expect, table[i].what);
		std::vector<std::string> draws;
		for (const std::vector<float> &r : rows) {
			draws.push_back(std::to_string(static_cast<int>(r[0])) + " " + std::to_string(static_cast<int>(r[1])) + " " +
			                std::to_string(static_cast<int>(r[2])) + " " + std::to_string(static_cast<int>(r[3])));
		}
		// Checks the draws twice, against the model's full rows above and against the hand-written
		// image numbers here, so an error shared by the model and the renderer still shows.
		EXPECT_EQ(draws, table[i].draws) << table[i].what;
	}
	// The flat-diffuse case: its colour is the stage's times the entity's (clamped) times the light's.
	RunWalkCase(cases[9]);
	// Case 9 is picked by its place in the table, so a row added before it shifts the index. The
	// entity's 0.5, 0.25 and 2 become 0.5, 0.25 and 1 after clamping, then 1, 0.5 and 2 with the
	// light scale of 2. Alpha stays 1, as the scale does not touch it.
	ASSERT_EQ(stageDraws.size(), 1u);
	EXPECT_FLOAT_EQ(stageDraws[0].diffuseColor[0], 0.5f * 2.0f);
	EXPECT_FLOAT_EQ(stageDraws[0].diffuseColor[1], 0.25f * 2.0f);
	EXPECT_FLOAT_EQ(stageDraws[0].diffuseColor[2], 1.0f * 2.0f);
	EXPECT_FLOAT_EQ(stageDraws[0].diffuseColor[3], 1.0f);
	EXPECT_EQ(stageDraws[0].vertexColor, 1);
}

TEST_F(StageTexturesTest, SurfacesThatCannotDrawAreLeftAlone) {
	SimpleMaterials();
	const struct {
		const char *what;
		void (*change)(StageTexturesTest &);
	} table[] = {
	    {"r_skipInteractions", [](StageTexturesTest &) { r_skipInteractions.SetBool(true); }},
	    {"no geometry", [](StageTexturesTest &t) { t.surf.triangles = nullptr; }},
	    {"no vertex cache and no packed batch", [](StageTexturesTest &t) { t.tri.vertexCacheEntry = nullptr; }},
	    {"a classic surface in the PBR path's native pass", [](StageTexturesTest &) { RB_GLPBR_BeginNativePass(); }},
	};
	for (const auto &row : table) {
		// Each row spoils one thing and the end of the loop puts everything back, whichever row
		// ran, so the rows do not depend on their order. A new kind of change needs its own undo
		// there.
		row.change(*this);
		recGL::Clear();
		stageDraws.clear();
		RB_CreateSingleDrawInteractions(&surf, CaptureStageDraw);
		EXPECT_TRUE(stageDraws.empty()) << row.what;
		// Asks for no GL calls at all, so the early outs have to come before the walk touches any
		// matrix, scissor or binding.
		EXPECT_TRUE(recGL::Calls().empty()) << row.what;
		r_skipInteractions.SetBool(false);
		surf.triangles = &tri;
		tri.vertexCacheEntry = &cache;
		RB_GLPBR_EndNativePass();
	}
	// A packed surface has no ambient cache of its own yet and still draws.
	int packed = 0;
	tri.vertexCacheEntry = nullptr;
	// The address of a plain int is enough to make the reference non-null. The last loop pass left
	// stageDraws empty, so the count below is this one draw.
	tri.packedMeshRef = &packed;
	RB_CreateSingleDrawInteractions(&surf, CaptureStageDraw);
	EXPECT_EQ(stageDraws.size(), 1u);
}

TEST_F(StageTexturesTest, TheFilterDropsTheStagesItRejects) {
	SimpleMaterials();
	MaterialBuilder(surfaceMaterial).AddStage(images[6], STAGE_DIFFUSE);
	// The filter also sees the bump stage and has to let it through, or the remaining diffuse
	// would have no bump to pair with. The null test comes first because it guards the GetName
	// call.
	RB_CreateSingleDrawInteractionsFiltered(&surf, CaptureStageDraw, [](const shaderStage_t *stage, const float *) {
		return stage->texture.image == nullptr || std::string(stage->texture.image->GetName()) != "img5";
	});
	ASSERT_EQ(stageDraws.size(), 1u);
	EXPECT_EQ(IdOf(stageDraws[0].diffuseImage), 6);
}

TEST_F(StageTexturesTest, SpacesScissorsAndDepthHacksGoAsTheWalkersDo) {
	SimpleMaterials();
	space.modelViewMat[12] = 5.0f;
	surf.clipRect = kaScreenRect{10, 20, 109, 69, 0.0f, 1.0f};
	view.viewportRect = kaScreenRect{3, 4, 642, 483, 0.0f, 1.0f};
	backEnd.currentScissor = kaScreenRect{0, 0, 639, 479, 0.0f, 1.0f};
	// With no current space the first walk must load the model-view matrix. The second finds the
	// space and the scissor already set and issues neither again.
	backEnd.currentSpace = nullptr;
	RB_CreateSingleDrawInteractions(&surf, CaptureStageDraw);
	RB_CreateSingleDrawInteractions(&surf, CaptureStageDraw);
	EXPECT_EQ(stageDraws.size(), 2u);
	EXPECT_EQ(backEnd.currentSpace, &space);
	EXPECT_EQ(recGL::Count("glLoadMatrixf"), 1) << "one space, one model-view load";
	// Rectangle corners are inclusive and relative to the viewport: x is 3 + 10 = 13, y is 4 + 20
	// = 24, the width 109 - 10 + 1 = 100 and the height 69 - 20 + 1 = 50.
	EXPECT_EQ(recGL::Named("glScissor"), (recGLCalls{{"glScissor", {13, 24, 100, 50}}}));
	EXPECT_EQ(recGL::Count("glDepthRange"), 0);

	// r_useScissor 0 leaves the scissor alone.
	recGL::Clear();
	r_useScissor.SetBool(false);
	// The rectangle is changed so that a scissor call would be due if the cvar were ignored.
	surf.clipRect = kaScreenRect{0, 0, 9, 9, 0.0f, 1.0f};
	RB_CreateSingleDrawInteractions(&surf, CaptureStageDraw);
	EXPECT_EQ(recGL::Count("glScissor"), 0);

	// Both depth hacks: weapon range first, then the model hack's (0, 1) and matrix, and the view's
	// projection after every light stage.
	recGL::Clear();
	// The space is still the current one from the walks above, so the hacks must be applied for
	// the surface itself and not only when the space changes.
	space.depthHackInView = true;
	space.modelDepthHack = 0.25f;
	RB_CreateSingleDrawInteractions(&surf, CaptureStageDraw);
	const recGLCalls ranges = recGL::Named("glDepthRange");
	ASSERT_EQ(ranges.size(), 3u);
	EXPECT_EQ(ranges[0], (recGLCall_t{"glDepthRange", {0.0, 0.5}}));
	EXPECT_EQ(ranges[1], (recGLCall_t{"glDepthRange", {0.0, 1.0}}));
	EXPECT_EQ(ranges[2], (recGLCall_t{"glDepthRange", {0.0, 1.0}}));
	const recGLCalls loads = recGL::Named("glLoadMatrixf");
	ASSERT_EQ(loads.size(), 3u);
	EXPECT_EQ(loads[2].Arg(0).p, static_cast<const void *>(view.projectionMat));
}

TEST_F(StageTexturesTest, LightScaleTable) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	const struct {
		const char *what;
		int renderer;
		bool bypass;
		float maximum;
		std::vector<float> colors; // the light stage's red, green, blue
		bool interactions;
		// Unlimited rows show a base scale of 2. Colour 2 then gives a largest value of 4; with a
		// maximum of 1 the scale drops to 2 * 1 / 4 = 0.5 and overBright becomes 4 / 1 = 4. The
		// largest value starts at 1, as the last row shows.
		float scale, overBright, largest;
	} table[] = {
	    {"the ARB2 bypass", BACKEND_ARB2, true, 1.0f, {4.0f, 4.0f, 4.0f}, true, 1.0f, 1.0f, 1.0f},
	    {"a bypass flag off the ARB2 back end", BACKEND_MODERN, true, 999.0f, {1.0f, 0.5f, 0.0f}, true, 2.0f, 1.0f, 2.0f},
	    {"maximum 999, registers up to 1", BACKEND_ARB2, false, 999.0f, {1.0f, 0.5f, 0.25f}, true, 2.0f, 1.0f, 2.0f},
	    {"largest 4, maximum 1", BACKEND_ARB2, false, 1.0f, {2.0f, 0.5f, 1.0f}, true, 0.5f, 4.0f, 4.0f},
	    {"a NaN register changes nothing", BACKEND_ARB2, false, 1.0f, {2.0f, nan, 1.0f}, true, 0.5f, 4.0f, 4.0f},
	    {"an infinite register changes nothing", BACKEND_ARB2, false, 1.0f, {inf, 2.0f, -inf}, true, 0.5f, 4.0f, 4.0f},
	    {"a light without interactions is not counted", BACKEND_ARB2, false, 1.0f, {8.0f, 8.0f, 8.0f}, false, 2.0f, 1.0f,
	     1.0f},
	};
	drawSurf_s chain;
	for (const auto &row : table) {
		tr.backEndRenderer = row.renderer;
		glConfig.bypassesInteractions = row.bypass;
		tr.backEndMaxLightScale = row.maximum;
		kaMaterial material;
		shaderStage_t &stage = MaterialBuilder(material).AddStage(images[10]);
		std::vector<float> registers = row.colors;
		registers.push_back(1.0f);
		for (int i = 0; i < 4; i++) {
			stage.colorRegisters[i] = i;
		}
		// A second, dim light with interactions, so only the first decides.
		viewLight_s first, second;
		kaMaterial dim;
		// 0.25 times the base scale of 2 is 0.5, below the starting value of 1, so this light
		// cannot decide the result even when it is the only one counted.
		const float dimRegisters[1] = {0.25f};
		MaterialBuilder(dim).AddStage(images[11]);
		second.lightMaterial = &dim;
		second.registers = dimRegisters;
		second.translucentInteractions = &chain;
		first.lightMaterial = &material;
		first.registers = registers.data();
		first.localInteractions = row.interactions ? &chain : nullptr;
		first.next = &second;
		view.lights = &first;
		RB_DetermineLightScale();
		EXPECT_FLOAT_EQ(backEnd.lightScale, row.scale) << row.what;
		EXPECT_FLOAT_EQ(backEnd.overBright, row.overBright) << row.what;
		EXPECT_FLOAT_EQ(backEnd.pc.maxLightValue, row.largest) << row.what;
		// Both lights live only for this pass of the loop, so the view must not keep a pointer to
		// them.
		view.lights = nullptr;
		material.FreeData();
		dim.FreeData();
	}
}

TEST_F(StageTexturesTest, CinematicFramesUploadOncePerSerial) {
	// Room for six RGBA faces of 4 x 4, so the same buffer serves the single frames and the 4 x 24
	// cube strip at the end.
	std::vector<uint8_t> pixels(4 * 4 * 4 * 6, 200);
	TimedCinematic cinematic, other;
	textureStage_t texture{};
	texture.cinematic = &cinematic;
	kaImage *target = registry.cinematicImage;
	ASSERT_NE(target, nullptr);
	auto frame = [&](int width, int height, uint32_t serial) {
		TimedCinematic::shared = cinematicFrame_t{};
		TimedCinematic::shared.imageWidth = width;
		TimedCinematic::shared.imageHeight = height;
		TimedCinematic::shared.image = pixels.data();
		TimedCinematic::shared.frameSerial = serial;
	};
	frame(4, 4, 9001);
	RB_BindVariableStageImage(&texture, nullptr);
	ASSERT_TRUE(target->IsLoaded());
	const int first = Uploads(target);
	EXPECT_GE(first, 1);

	// The same serial of the same cinematic rebinds the texture without an upload.
	backEnd.textureUnits[0].current2DMap = 0;
	RB_BindVariableStageImage(&texture, nullptr);
	EXPECT_EQ(Uploads(target), first);
	EXPECT_EQ(Bound2D(), target->texnum);

	// The rows run as one sequence, each starting from the state the row before left, so they
	// cannot be reordered. "The same serial again", for instance, expects no upload only because
	// serial 9002 was just uploaded.
	const struct {
		const char *what;
		void (*change)(StageTexturesTest &, textureStage_t &, TimedCinematic &);
		bool uploads;
	} table[] = {
	    {"a new serial", [](StageTexturesTest &, textureStage_t &, TimedCinematic &) {
		     TimedCinematic::shared.frameSerial = 9002;
	     }, true},
	    {"the same serial again", [](StageTexturesTest &, textureStage_t &, TimedCinematic &) {}, false},
	    {"serial 0 promises nothing", [](StageTexturesTest &, textureStage_t &, TimedCinematic &) {
		     TimedCinematic::shared.frameSerial = 0;
	     }, true},
	    {"serial 0 again", [](StageTexturesTest &, textureStage_t &, TimedCinematic &) {}, true},
	    {"a known serial", [](StageTexturesTest &, textureStage_t &, TimedCinematic &) {
		     TimedCinematic::shared.frameSerial = 9003;
	     }, true},
	    {"the same serial from another cinematic", [](StageTexturesTest &, textureStage_t &t, TimedCinematic &o) {
		     // Both cinematics return the same shared frame with serial 9003, so only the
		     // cinematic itself differs. A serial counts only together with the cinematic it came
		     // from.
		     t.cinematic = &o;
	     }, true},
	    {"rebound", [](StageTexturesTest &, textureStage_t &, TimedCinematic &) {}, false},
	    {"the image's storage was recreated", [](StageTexturesTest &s, textureStage_t &, TimedCinematic &) {
		     // New storage no longer holds the uploaded picture, so the cinematic and serial alone
		     // are not enough to skip the upload.
		     s.registry.cinematicImage->AllocImage();
	     }, true},
	    {"rebound after it", [](StageTexturesTest &, textureStage_t &, TimedCinematic &) {}, false},
	};
	for (const auto &row : table) {
		row.change(*this, texture, other);
		// Read after the row's change, so storage recreated by the change itself is not mistaken
		// for an upload made by the bind.
		const uint64_t generation = target->storageGeneration;
		const int before = Uploads(target);
		RB_BindVariableStageImage(&texture, nullptr);
		// An upload that recreates the texture may start its count afresh and land on the old
		// number, so a new storage generation counts as an upload as well.
		const bool uploaded = Uploads(target) != before || target->storageGeneration != generation;
		EXPECT_EQ(uploaded, row.uploads) << row.what;
	}

	// A cube strip goes through the upload every time, whatever its serial.
	frame(4, 24, 9004);
	RB_BindVariableStageImage(&texture, nullptr);
	ASSERT_EQ(target->opts.textureType, TT_CUBIC);
	const int cubeUploads = Uploads(target);
	RB_BindVariableStageImage(&texture, nullptr);
	EXPECT_GT(Uploads(target), cubeUploads);
}

// The fixture maker's mean-motion RoQ file (64 x 64, every block code, no ffmpeg needed), made in
// folder; empty when it could not be made.
std::string SyntheticRoq(const std::string &folder) {
	if (RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/cinematic/make_roq.py") +
	               " " + ShellQuote(folder) + " --synthetic")
	        .status != 0) {
		return {};
	}
	return ReadFileBytes(folder + "/motion.roq");
}

// A decoded RoQ video: two views of one frame upload its picture once, the next frame again.
TEST_F(StageTexturesTest, ADecodedVideoUploadsOncePerFrame) {
	ScopedTempDir dir("stage-roq");
	const std::string roq = SyntheticRoq(dir.Path());
	ASSERT_FALSE(roq.empty());
	FakeFileSystem fs;
	// Stored under video/ but opened below by its bare name, since the loader supplies the folder.
	fs.AddFile("video/motion.roq", roq);
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	kaCinematic::InitCinematic();
	{
		// The inner scope destroys the video before ShutdownCinematic runs and before the fake
		// file system is taken away.
		std::unique_ptr<kaCinematic> video(kaCinematic::Alloc());
		ASSERT_TRUE(video->InitFromFile("motion.roq", true));
		textureStage_t texture{};
		texture.cinematic = video.get();
		kaImage *target = registry.cinematicImage;
		ASSERT_NE(target, nullptr);
		int uploads = 0;
		const auto bind = [&]() {
			const uint64_t generation = target->storageGeneration;
			const int before = Uploads(target);
			RB_BindVariableStageImage(&texture, nullptr);
			uploads += Uploads(target) != before || target->storageGeneration != generation;
		};
		view.request.globalParms[11] = 0.0f;
		view.shaderTimeSec = 0.1f;
		backEnd.textureUnits[0].current2DMap = 0;
		bind();
		EXPECT_EQ(Bound2D(), target->texnum) << "the uploading bind leaves the frame bound";
		bind();
		EXPECT_EQ(uploads, 1);
		EXPECT_EQ(Bound2D(), target->texnum);
		// Moves the requested time from about 100 to 200 ms, far enough for the video to show
		// another picture.
		view.shaderTimeSec = 0.2f;
		bind();
		bind();
		EXPECT_EQ(uploads, 2);
		EXPECT_EQ(target->opts.width, 64);
		EXPECT_EQ(target->opts.height, 64);
	}
	kaCinematic::ShutdownCinematic();
	fileSystem = savedFileSystem;
}

// The back end's test image shows the test video's frame at the view's time since the video began.
TEST_F(StageTexturesTest, TheTestImageShowsTheTestVideosFrame) {
	ScopedTempDir dir("test-image-roq");
	const std::string roq = SyntheticRoq(dir.Path());
	ASSERT_FALSE(roq.empty());
	FakeFileSystem fs;
	fs.AddFile("video/motion.roq", roq);
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	kaCinematic::InitCinematic();
	kaImage *scratch = registry.scratchImage;
	ASSERT_NE(scratch, nullptr);
	kaCinematicLocal video;
	ASSERT_TRUE(video.InitFromFile("motion.roq", true));
	TimedCinematic empty;
	// Passes the call on to the real decoder and notes the time, so the test can check both the
	// picture and the millisecond it was asked for.
	struct timed_t : kaCinematic {
		kaCinematic *inner;
		std::vector<int> asked;
		cinematicFrame_t ImageForTime(int t) override {
			asked.push_back(t);
			return inner->ImageForTime(t);
		}
	} timed;
	timed.inner = &video;
	tr.testImage = scratch;
	tr.testVideo = &timed;
	// The start is in seconds and the view's time in milliseconds: 2500 - 2.0 * 1000 asks for the
	// frame at 500 ms.
	tr.testVideoStartTime = 2.0f;
	view.request.time = 2500;
	RB_TestImage();
	EXPECT_EQ(tr.testImage, scratch);
	ASSERT_EQ(timed.asked.size(), 1u);
	EXPECT_EQ(timed.asked[0], 500);
	EXPECT_EQ(scratch->opts.width, 64);
	EXPECT_EQ(scratch->opts.height, 64);
	EXPECT_EQ(Bound2D(), scratch->texnum);
	// No frame: the test image goes.
	TimedCinematic::shared = cinematicFrame_t{};
	tr.testVideo = &empty;
	RB_TestImage();
	EXPECT_EQ(tr.testImage, nullptr);
	EXPECT_EQ(empty.asked.size(), 1u);
	// tr is global while both cinematics are locals of this test, so the pointer is cleared before
	// they go.
	tr.testVideo = nullptr;
	tr.testVideoStartTime = 0.0f;
	kaCinematic::ShutdownCinematic();
	fileSystem = savedFileSystem;
}

TEST_F(StageTexturesTest, CinematicsWithoutFramesOrDynamicTexturesBindStandIns) {
	TimedCinematic cinematic;
	textureStage_t texture{};
	texture.cinematic = &cinematic;
	TimedCinematic::shared = cinematicFrame_t{};
	TimedCinematic::shared.frameSerial = 7; // a serial without pixels is still no frame
	RB_BindVariableStageImage(&texture, nullptr);
	EXPECT_EQ(Bound2D(), registry.blackImage->texnum);
	EXPECT_EQ(cinematic.asked.size(), 1u);

	std::vector<uint8_t> pixels(64, 1);
	// The frame is now complete, so a default image below can come only from the cvar and not from
	// missing pixels.
	TimedCinematic::shared.image = pixels.data();
	TimedCinematic::shared.imageWidth = TimedCinematic::shared.imageHeight = 4;
	r_skipDynamicTextures.SetBool(true);
	RB_BindVariableStageImage(&texture, nullptr);
	EXPECT_EQ(Bound2D(), registry.defaultImage->texnum);
	EXPECT_EQ(cinematic.asked.size(), 1u) << "no frame is asked for";

	// A stage without a cinematic binds its image, or nothing.
	r_skipDynamicTextures.SetBool(false);
	textureStage_t plain{};
	plain.image = registry.whiteImage;
	RB_BindVariableStageImage(&plain, nullptr);
	EXPECT_EQ(Bound2D(), registry.whiteImage->texnum);
	plain.image = nullptr;
	RB_BindVariableStageImage(&plain, nullptr);
	// A null image issues no bind, so the white image from the bind before is still the tracked
	// one.
	EXPECT_EQ(Bound2D(), registry.whiteImage->texnum);
}

TEST_F(StageTexturesTest, CinematicTimeIsClampedIntoInt) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// The two times are added in seconds and turned into milliseconds: 1.5 + 0.25 gives 1750.
	// 3.0e6 s would be 3e9 ms, past the int limit of 2147483647, and converting such a float
	// directly is undefined in C++. Hence the clamp to the limits, and 0 for NaN.
	const struct {
		float time, parm11;
		int msec;
	} table[] = {
	    {1.5f, 0.25f, 1750},
	    {0.0f, -2.0f, -2000},
	    {3.0e6f, 0.0f, std::numeric_limits<int>::max()},
	    {0.0f, -1.0e7f, std::numeric_limits<int>::min()},
	    {1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<int>::max()},
	    {nan, 0.0f, 0},
	};
	TimedCinematic cinematic;
	textureStage_t texture{};
	texture.cinematic = &cinematic;
	TimedCinematic::shared = cinematicFrame_t{};
	for (const auto &row : table) {
		view.shaderTimeSec = row.time;
		view.request.globalParms[11] = row.parm11;
		cinematic.asked.clear();
		RB_BindVariableStageImage(&texture, nullptr);
		ASSERT_EQ(cinematic.asked.size(), 1u);
		EXPECT_EQ(cinematic.asked[0], row.msec) << row.time << " + " << row.parm11;
	}
}

TEST_F(StageTexturesTest, TexgenModesSetAndRestoreTheirCoordinates) {
	const kaDrawVert *base = verts.data();
	const void *normals = &base->normal;
	const void *st = &base->st;
	vertCache_s generated;
	// Only the address is compared, so the values do not matter. Stride 0 in the table marks these
	// as tightly packed, unlike coordinates read from the vertices.
	float coords[9] = {};
	generated.clientMemory = reinterpret_cast<uint8_t *>(coords);
	surf.texGenCoords = &generated;
	const struct {
		texCoordGen_t texgen;
		// A mode that moves the coordinate pointer must put it back to the vertex's st afterwards.
		// The explicit mode moves nothing, and the reflection mode sets only the normal pointer,
		// so both have an empty finish.
		recGLCalls bind, finish;
	} table[] = {
	    {TEXGEN_EXPLICIT, {}, {}},
	    {TEXGEN_DIFFUSE_CUBE, {{"glTexCoordPointer", {3, GL_FLOAT, static_cast<int>(sizeof(kaDrawVert)), normals}}},
	     {{"glTexCoordPointer", {2, GL_FLOAT, static_cast<int>(sizeof(kaDrawVert)), st}}}},
	    {TEXGEN_SKYBOX, {{"glTexCoordPointer", {3, GL_FLOAT, 0, static_cast<const void *>(coords)}}},
	     {{"glTexCoordPointer", {2, GL_FLOAT, static_cast<int>(sizeof(kaDrawVert)), st}}}},
	    {TEXGEN_WOBBLE_SKY, {{"glTexCoordPointer", {3, GL_FLOAT, 0, static_cast<const void *>(coords)}}},
	     {{"glTexCoordPointer", {2, GL_FLOAT, static_cast<int>(sizeof(kaDrawVert)), st}}}},
	    {TEXGEN_REFLECT_CUBE, {{"glNormalPointer", {GL_FLOAT, static_cast<int>(sizeof(kaDrawVert)), normals}}}, {}},
	};
	for (const auto &row : table) {
		textureStage_t texture{};
		texture.texgen = row.texgen;
		recGL::Clear();
		RB_BindStageTexture(nullptr, &texture, &surf);
		EXPECT_EQ(recGL::Named({"glTexCoordPointer", "glNormalPointer"}), row.bind) << row.texgen;
		recGL::Clear();
		RB_FinishStageTexture(&texture, &surf);
		EXPECT_EQ(recGL::Named({"glTexCoordPointer", "glNormalPointer"}), row.finish) << row.texgen;
		// The matrix mode must end at model-view, because a later glLoadMatrixf meant for the
		// space would otherwise land in the texture matrix.
		EXPECT_EQ(recGL::Named("glMatrixMode").back(), (recGLCall_t{"glMatrixMode", {GL_MODELVIEW}})) << row.texgen;
	}
	// A stage matrix replaces the reflection's and is undone with an identity.
	const float registers[6] = {2.0f, 0.0f, 0.5f, 0.0f, 3.0f, 0.25f};
	textureStage_t texture{};
	texture.texgen = TEXGEN_REFLECT_CUBE;
	texture.hasMatrix = true;
	for (int i = 0; i < 6; i++) {
		texture.matrix[i / 3][i % 3] = i;
	}
	recGL::Clear();
	RB_BindStageTexture(registers, &texture, &surf);
	// One load for the reflection's matrix and one for the stage's. glLoadMatrixf replaces the
	// matrix and does not multiply, so the later load is the one in force.
	EXPECT_EQ(recGL::Count("glLoadMatrixf"), 2);
	EXPECT_EQ(recGL::Named("glMatrixMode").back(), (recGLCall_t{"glMatrixMode", {GL_MODELVIEW}}));
	recGL::Clear();
	RB_FinishStageTexture(&texture, &surf);
	EXPECT_EQ(recGL::Named({"glDisable", "glDisableClientState"}),
	          (recGLCalls{{"glDisable", {GL_TEXTURE_GEN_S}},
	                      {"glDisable", {GL_TEXTURE_GEN_T}},
	                      {"glDisable", {GL_TEXTURE_GEN_R}},
	                      {"glDisableClientState", {GL_NORMAL_ARRAY}}}));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
