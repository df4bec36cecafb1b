// Cube-map shots without a device: a recording scene shows each face's view and the state the bake
// holds while it captures; the faces are read back from the save path, and the ambient map's output
// is checked against the range of its sources.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/math/Angles.h"
#include "renderer/codecs/CubeFiles.h"
#include "renderer/codecs/ImageWrite.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/EnvShot.h"
#include "renderer/system/capture/Screenshot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/FrameData.h"
#include "support/DeclFixture.h"
#include "support/RecordingImageStorage.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs the cube-map console commands against a world whose RenderScene draws nothing and records
// the view, the viewport width and the settings in force at that moment. The fixture points the
// global renderer state at its own world and view, runs a command line, and returns the printed
// text. Tests then compare that text, the recorded renders and the TGA files in the save path. The
// bake tests add probe lights and recorded textures, so that a reload can be counted. Because this
// state is global, teardown has to undo it before the fixture's members go away.
class CubeScene : public kaRenderWorldLocal {
public:
	struct render_t {
		renderView_s view;
		int width;
		bool hide;
		// Held as strings of their own, because the bake puts the settings back before a test
		// looks at them.
		std::string gamma, bloom;
		int frameIndex;
	};
	// The view is copied, so the record stays as it was whatever the caller does with its own view
	// afterwards. A frame index of -1 means there was no frame data.
	void RenderScene(const renderView_s *view, int) override {
		renders.push_back({*view, tr.tiledViewport[0], tr.hideViewOwnedEntities, r_gamma.GetString(), r_bloom.GetString(),
		                   frameData != nullptr ? frameData->frameIndex : -1});
	}
	std::vector<render_t> renders;
};

class EnvShotTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedDecls = declManager;
		declManager = &declManagerLocal;
		// The hook must come before Init, so that the declaration files a derived fixture writes
		// are there to be read.
		Declarations();
		declManagerLocal.Init();
		glConfig = glDeviceConfig_s{};
		glConfig.windowWidth = 640;
		glConfig.windowHeight = 480;
		// Neither angle is 90, so a face recorded with 90 degrees shows that the command set its
		// own field of view. The height of 64 is expected to carry over.
		primary.request.fovX = 100.0f;
		primary.request.fovY = 80.0f;
		primary.request.origin.z = 64.0f;
		tr.primaryWorld = &scene;
		tr.primaryView = &primary;
		r_skipBackEnd.SetBool(true);
	}
	void TearDown() override {
		tr.primaryWorld = nullptr;
		tr.primaryView = nullptr;
		glConfig = glDeviceConfig_s{};
		r_skipBackEnd.SetBool(false);
		// The world's list and the fixture's hold the same pointers, so the world's is emptied
		// before the lights are deleted.
		scene.lightDefs.Clear(); // the test owns its lights, not the world
		for (kaRenderLightLocal *light : lights) {
			delete light;
		}
		declManager = savedDecls;
		DeclFixture::TearDown();
	}
	// Output is cleared first, so the text belongs to this command alone. Warnings are appended
	// after the normal output, whatever order they were printed in.
	std::string Run(void (*command)(const kaCmdArgs &), const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		Common().Clear();
		command(args);
		return Common().Output() + Common().WarningLines();
	}
	std::string Saved(const std::string &name) const { return save + "/base/" + name; }
	virtual void Declarations() {}
	// A constant face of the save path, as envshot would have written it.
	void Face(const std::string &name, int size, uint8_t r, uint8_t g, uint8_t b) {
		std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
		for (size_t i = 0; i < rgba.size(); i += 4) {
			rgba[i] = r;
			rgba[i + 1] = g;
			rgba[i + 2] = b;
			rgba[i + 3] = 255;
		}
		// A failed ASSERT returns from this helper but does not stop the test that called it.
		ASSERT_TRUE(R_WriteTGA(name.c_str(), rgba.data(), size, size, false, "fs_savepath"));
	}

	CubeScene scene;
	viewDef_s primary;
	std::vector<kaRenderLightLocal *> lights;
	kaDeclManager *savedDecls = nullptr;
};

// The order matters: i / 2 is the axis and an odd i is its negative side, so index 3 is _ny, axis
// 1 with sign -1. The recorded renders follow the same order.
const char *const suffixes[6] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};

TEST_F(EnvShotTest, EnvshotWritesSixNinetyDegreeFacesAlongTheTablesAxes) {
	EXPECT_EQ(Run(R_EnvShot_f, "envshot base"), "Wrote env/base_nz.tga, etc\n");
	ASSERT_EQ(scene.renders.size(), 6u);
	for (int i = 0; i < 6; i++) {
		const std::string file = Saved(std::string("env/base") + suffixes[i] + ".tga");
		// An uncompressed TGA has an 18-byte header, followed here by three bytes a pixel.
		EXPECT_EQ(ReadFileBytes(file).size(), 18u + 256u * 256u * 3u) << file;
		const renderView_s &view = scene.renders[i].view;
		EXPECT_EQ(view.fovX, 90.0f);
		EXPECT_EQ(view.fovY, 90.0f);
		EXPECT_EQ(view.origin.z, 64.0f);
		EXPECT_EQ(scene.renders[i].width, 256);
		// forward, left and up form a right-handed frame whose forward is the face's axis
		const kaVec3 f(view.axis[0][0], view.axis[0][1], view.axis[0][2]);
		const kaVec3 l(view.axis[1][0], view.axis[1][1], view.axis[1][2]);
		const kaVec3 u(view.axis[2][0], view.axis[2][1], view.axis[2][2]);
		const float sign = (i & 1) != 0 ? -1.0f : 1.0f;
		EXPECT_EQ(f[i / 2], sign) << i;
		// Zero dot products show that the three axes are perpendicular to one another.
		EXPECT_EQ(f * l, 0.0f);
		EXPECT_EQ(f * u, 0.0f);
		EXPECT_EQ(l * u, 0.0f);
	}
	// An independent reader opens the file too, since the length alone would not show that the
	// header is right.
	EXPECT_EQ(PythonLines("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).size)\n",
	                      {Saved("env/base_nz.tga")})[0],
	          "(256, 256)");

	struct Case {
		const char *line;
		const char *output;
	};
	// A size that is not a number is read as 0, which is why "big" reports the same message as 0.
	const Case cases[] = {
	    {"envshot", "USAGE: envshot <basename> [size] [blends]\n"},
	    {"envshot a 1 2 3", "USAGE: envshot <basename> [size] [blends]\n"},
	    {"envshot a 0", "envshot: bad size 0\n"},
	    {"envshot a 16385", "envshot: bad size 16385\n"},
	    {"envshot a big", "envshot: bad size 0\n"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Run(R_EnvShot_f, c.line), c.output) << c.line;
	}
	// Blends render each face that many times, at most 256.
	scene.renders.clear();
	EXPECT_EQ(Run(R_EnvShot_f, "envshot blend 8 3"), "Wrote env/blend_nz.tga, etc\n");
	// Six faces at three blends each make 18 renders.
	EXPECT_EQ(scene.renders.size(), 18u);

	// A face that cannot be written stops the set there.
	std::filesystem::create_directories(Saved("env/stuck_py.tga"));
	// A directory already has the name of the third face, so that write fails. The fourth face
	// must then not exist, and the success message must not appear.
	const std::string out = Run(R_EnvShot_f, "envshot stuck 8");
	EXPECT_NE(out.find("envshot: capture failed for env/stuck_py.tga; cubemap is incomplete"), std::string::npos) << out;
	EXPECT_EQ(out.find("Wrote"), std::string::npos);
	EXPECT_FALSE(std::filesystem::exists(Saved("env/stuck_ny.tga")));

	tr.primaryView = nullptr;
	EXPECT_EQ(Run(R_EnvShot_f, "envshot base"), "No primary view.\n");
}

// Faces of 4 x 4 texels, each texel naming its face, row and column.
TEST_F(EnvShotTest, CubeMapLookupPicksTheFaceAndTexelOfADirection) {
	// Loading gives up at the first missing face, so a single file is named before the failure.
	EXPECT_EQ(Run(R_MakeAmbientMap_f, "makeAmbientMap missing"), "loading env/missing_px.tga\nfailed.\n");
	std::vector<std::vector<uint8_t>> faces(6, std::vector<uint8_t>(64));
	uint8_t *pointers[6];
	for (int f = 0; f < 6; f++) {
		for (int t = 0; t < 16; t++) {
			faces[f][t * 4 + 0] = static_cast<uint8_t>(f);
			// Texel 6 of a face, for example, gets row 6 / 4 = 1 and column 6 % 4 = 2, so the
			// bytes sampled say where they came from.
			faces[f][t * 4 + 1] = static_cast<uint8_t>(t / 4);
			faces[f][t * 4 + 2] = static_cast<uint8_t>(t % 4);
			faces[f][t * 4 + 3] = 255;
		}
		pointers[f] = faces[f].data();
	}
	struct Case {
		kaVec3 dir;
		int face, row, column;
	};
	// The direction is divided by its largest component, then mapped onto four texels. On +x, a y
	// of 0.9 gives (1 - 0.9) * 2 = 0.2, so row 0, and -0.9 gives 3.8, so row 3. The last case
	// needs the division: 1.9 / 2 = 0.95 still lands in row 0.
	const Case cases[] = {
	    {kaVec3(1, 0, 0), 0, 2, 2},        {kaVec3(1, 1, 0), 0, 0, 2}, // the +x/+y tie is +x
	    {kaVec3(1, 0.9f, 0.9f), 0, 0, 0},  {kaVec3(1, -0.9f, -0.9f), 0, 3, 3},
	    {kaVec3(-1, 0, 0), 1, 2, 2},       {kaVec3(0, 1, 0), 2, 2, 2},
	    {kaVec3(0, -1, 0.5f), 3, 1, 2},    {kaVec3(0, 0, 1), 4, 2, 2},
	    {kaVec3(0.2f, 0, -1), 5, 2, 1},    {kaVec3(0, 0, 0), 0, 0, 0}, // no direction: a corner, no crash
	    {kaVec3(2, 1.9f, -1.9f), 0, 0, 3},
	};
	for (const Case &c : cases) {
		uint8_t texel[4] = {};
		R_SampleCubeMap(c.dir, 4, pointers, texel);
		EXPECT_EQ(texel[0], c.face) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
		EXPECT_EQ(texel[1], c.row) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
		EXPECT_EQ(texel[2], c.column) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
	}
}

TEST_F(EnvShotTest, AmbientMapsStayWithinTheirSourcesAndRefuseMismatchedFaces) {
	const uint8_t colours[6][3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {120, 120, 0}, {0, 120, 120}, {60, 60, 60}};
	for (int i = 0; i < 6; i++) {
		Face(std::string("env/room") + suffixes[i] + ".tga", 64, colours[i][0], colours[i][1], colours[i][2]);
	}
	// The maps depend on the C library's random generator, so it is seeded here and again before
	// the second run.
	std::srand(7);
	const std::string out = Run(R_MakeAmbientMap_f, "makeAmbientMap room 1");
	EXPECT_NE(out.find("loading env/room_nz.tga\n"), std::string::npos);
	EXPECT_NE(out.find("writing env/room_spec_nz.tga\n"), std::string::npos);
	// Holds twelve files, the six _amb faces and then the six _spec ones; the comparison below
	// walks them in the same order.
	std::vector<std::string> first;
	for (const char *part : {"_amb", "_spec"}) {
		for (int i = 0; i < 6; i++) {
			const std::string file = Saved(std::string("env/room") + part + suffixes[i] + ".tga");
			const std::string bytes = ReadFileBytes(file);
			ASSERT_EQ(bytes.size(), 18u + 2u * 2u * 4u) << file; // size 1 is made at 2 x 2
			// Byte 17 of a TGA header is the image descriptor, and 0x20 in it says that the rows
			// run from the top down.
			EXPECT_EQ(static_cast<uint8_t>(bytes[17]), 0x20);
			first.push_back(bytes);
			for (int t = 0; t < 4; t++) {
				// Stored blue, green, red, alpha.
				for (int c = 0; c < 3; c++) {
					// For red, c is 0 and the offset 2, so the red byte of texel 1 is at 18 + 4 +
					// 2 = 24.
					const int value = static_cast<uint8_t>(bytes[18 + t * 4 + 2 - c]);
					// The bounds are taken per channel over the six source colours. A weighted
					// average cannot leave them, whichever directions the random samples take;
					// red, for instance, must stay within 0 and 200.
					int lo = 255, hi = 0;
					for (const auto &colour : colours) {
						lo = std::min<int>(lo, colour[c]);
						hi = std::max<int>(hi, colour[c]);
					}
					EXPECT_GE(value, lo) << file;
					EXPECT_LE(value, hi) << file;
				}
				EXPECT_EQ(static_cast<uint8_t>(bytes[18 + t * 4 + 3]), 255);
			}
		}
	}
	// The same generator seed gives the same maps.
	std::srand(7);
	Run(R_MakeAmbientMap_f, "makeAmbientMap room 1");
	size_t n = 0;
	for (const char *part : {"_amb", "_spec"}) {
		for (int i = 0; i < 6; i++) {
			EXPECT_EQ(ReadFileBytes(Saved(std::string("env/room") + part + suffixes[i] + ".tga")), first[n++]);
		}
	}

	Face("env/odd_px.tga", 64, 1, 2, 3);
	Face("env/odd_nx.tga", 64, 1, 2, 3);
	// The third face differs in size from the first, so loading ends there: no fourth face is
	// named and no output is written.
	Face("env/odd_py.tga", 32, 1, 2, 3);
	EXPECT_EQ(Run(R_MakeAmbientMap_f, "makeAmbientMap odd"),
	          "loading env/odd_px.tga\nloading env/odd_nx.tga\nloading env/odd_py.tga\n"
	          "env/odd_py.tga is 32x32, expected 64x64.\n");
	EXPECT_FALSE(std::filesystem::exists(Saved("env/odd_amb_px.tga")));
	EXPECT_EQ(Run(R_MakeAmbientMap_f, "makeAmbientMap"), "USAGE: ambientshot <basename> [size]\n");
}

// The probes' cube maps load into recorded textures, so a reload shows as a new storage generation.
class BakeTest : public EnvShotTest {
protected:
	void SetUp() override {
		EnvShotTest::SetUp();
		// Set after the base SetUp, which resets the device configuration and would wipe these
		// flags.
		glConfig.isInitialized = true;
		glConfig.arb2PathEnabled = true;
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
	}
	void TearDown() override {
		renderSystem = savedRenderSystem;
		EnvShotTest::TearDown();
	}
	// Storage generations a reload adds to the image since the last call for it.
	uint64_t Reloads(const char *name) {
		const kaImage *image = globalImages->GetImage(name);
		EXPECT_NE(image, nullptr) << name;
		// EXPECT does not stop the function, so a null image has to be handled before it is read
		// below.
		if (image == nullptr) {
			return 0;
		}
		EXPECT_TRUE(image->IsLoaded()) << name;
		const uint64_t added = image->storageGeneration - generations[name];
		generations[name] = image->storageGeneration;
		return added;
	}
	// Called from the base SetUp through the virtual hook. The materials are empty because Light
	// fills in their probe records itself.
	void Declarations() override {
		std::string text;
		for (const char *name : {"lights/plain", "probes/one", "probes/hall", "probes/sharea", "probes/shareb",
		                         "probes/flat", "probes/spot", "probes/stuck", "probes/hidden"}) {
			text += std::string(name) + " { }\n";
		}
		Put("materials/probes.mtr", text);
	}
	// A light of the primary world with a material of that name; the material's probe block is
	// set when an image is given.
	kaRenderLightLocal *Light(const char *material, const char *image, int kind, bool point, const kaVec3 &origin) {
		kaRenderLightLocal *light = new kaRenderLightLocal;
		// The fixture owns the light from here on and deletes it in TearDown; the world's list
		// just borrows it.
		lights.push_back(light);
		light->parms.isPointLight = point;
		light->parms.origin = origin;
		light->parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		// The probe record belongs to the material, so two lights given the same material would
		// share it. The tests use a different material for each light.
		kaMaterial *decl = const_cast<kaMaterial *>(declManagerLocal.FindMaterial(material));
		// Neither an image nor a kind means an ordinary light, which the bake must not count as a
		// probe.
		decl->probeRecord.present = image != nullptr || kind != 0;
		decl->probeRecord.cubeKind = kind;
		decl->probeRecord.cubeImage =
		    image != nullptr ? globalImages->ImageFromFile(image, TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_NATIVE) : nullptr;
		light->activeLightMaterial = decl;
		scene.lightDefs.Append(light);
		return light;
	}
	std::string Bake(const char *line) { return Run(R_BakeReflectionProbes_f, line); }

	ScopedRecordingImageStorage storage;
	kaRenderSystem *savedRenderSystem = nullptr;
	std::map<std::string, uint64_t> generations;
};

TEST_F(BakeTest, SizesBlendsAndAMapWithoutProbes) {
	const char *sizeMessage = "bakeReflectionProbes: size must be a power of two from 16 to 256\n";
	struct Case {
		const char *line;
		const char *output;
	};
	// 100 is no power of two, while 8 and 512 are powers of two outside the range. The last line
	// has a good size and so gets as far as looking for probes.
	const Case cases[] = {
	    {"bakeReflectionProbes 100", sizeMessage},
	    {"bakeReflectionProbes 512", sizeMessage},
	    {"bakeReflectionProbes 8", sizeMessage},
	    {"bakeReflectionProbes many", sizeMessage},
	    {"bakeReflectionProbes 16 1 2", "usage: bakeReflectionProbes [size] [blends]\n"},
	    {"bakeReflectionProbes 16", "bakeReflectionProbes: the map has no reflection probe lights\n"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Bake(c.line), c.output) << c.line;
	}
	// A light without a probe record leaves the answer unchanged, so the message is about probes
	// and not about lights.
	Light("lights/plain", nullptr, 0, true, kaVec3(0, 0, 0));
	EXPECT_EQ(Bake("bakeReflectionProbes"), "bakeReflectionProbes: the map has no reflection probe lights\n");
	Light("probes/one", "env/one", CF_NATIVE, true, kaVec3(0, 0, 0));
	EXPECT_NE(Bake("bakeReflectionProbes 16 0").find("baked 1 of 1 probes at 16x16"), std::string::npos);
	EXPECT_EQ(scene.renders.size(), 6u); // blends 0 is one render a face
	tr.primaryWorld = nullptr;
	EXPECT_EQ(Bake("bakeReflectionProbes"), "bakeReflectionProbes: no map is being rendered\n");
}

TEST_F(BakeTest, EachProbeIsCapturedInItsLightsFrameOrSkippedAndTheSettingsComeBack) {
	// Without frame data each render would record -1, and the alternation checked below could not
	// be seen.
	R_InitFrameData();
	// Both values differ from the 1 and 0 that the bake is expected to force, so a setting left
	// changed would be noticed.
	r_gamma.SetString("1.3");
	r_bloom.SetString("1");
	std::vector<std::pair<std::string, std::string>> settings;
	for (const char *name : {"r_skipPostProcess", "r_skipGlowOverlay", "r_skipSubviews", "r_rendererReflectionProbes",
	                         "r_hdrToneMap", "r_hdrAutoExposure", "r_hdrExposure", "r_bloom", "r_motionBlur", "r_crt",
	                         "r_gamma", "r_brightness"}) {
		// The values are read before the bake and compared by name at the end; a missing name
		// stops the test here.
		ASSERT_NE(cvarSystem->Find(name), nullptr) << name;
		settings.emplace_back(name, cvarSystem->GetCVarString(name));
	}
	kaRenderLightLocal *baked = Light("probes/hall", "env/hall", CF_NATIVE, true, kaVec3(1, 2, 3));
	// Turned a quarter about z: the light's forward is +y.
	baked->parms.axis = kaAngles(0, 90, 0).ToMat3();
	// These two would write the same six files, so both are skipped and not just the second.
	Light("probes/sharea", "env/shared", CF_NATIVE, true, kaVec3(0, 0, 0));
	Light("probes/shareb", "env/shared", CF_NATIVE, true, kaVec3(0, 0, 0));
	Light("probes/flat", "env/flat", 2, true, kaVec3(0, 0, 0));
	Light("probes/spot", "env/spot", CF_NATIVE, false, kaVec3(0, 0, 0));
	Light("probes/stuck", "env/stuck", CF_NATIVE, true, kaVec3(0, 0, 0));
	// The directory blocks the second face of this probe, so its capture fails after one good
	// face.
	std::filesystem::create_directories(Saved("env/stuck_nx.tga"));
	for (const char *image : {"env/hall", "env/stuck", "env/shared"}) {
		// Sets the baseline, so the reloads read after the bake leave out the initial load.
		Reloads(image);
	}
	const std::string out = Bake("bakeReflectionProbes 32");
	for (const char *line : {"bakeReflectionProbes: probes/hall at (1.0 2.0 3.0) -> env/hall_*.tga\n",
	                         "bakeReflectionProbes: skipped probes/sharea: 2 probe lights share its cube map\n",
	                         "bakeReflectionProbes: skipped probes/shareb: 2 probe lights share its cube map\n",
	                         "bakeReflectionProbes: skipped probes/flat: only a cubeMap probe can be baked\n",
	                         "bakeReflectionProbes: skipped probes/spot: a probe is a point light\n",
	                         "bakeReflectionProbes: probes/stuck capture is incomplete; probe was not reloaded",
	                         "bakeReflectionProbes: baked 1 of 6 probes at 32x32\n"}) {
		EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
	}
	// hall's six faces, then stuck's first two.
	ASSERT_EQ(scene.renders.size(), 8u);
	for (size_t i = 0; i < scene.renders.size(); i++) {
		const CubeScene::render_t &r = scene.renders[i];
		EXPECT_TRUE(r.hide);
		EXPECT_EQ(r.gamma, "1");
		EXPECT_EQ(r.bloom, "0");
		// Each face ends as a frame would, so the frame data alternates.
		if (i > 0) {
			EXPECT_NE(r.frameIndex, scene.renders[i - 1].frameIndex) << i;
		}
	}
	const renderView_s &px = scene.renders[0].view;
	// The y of 2 comes from the light's origin; the primary view is not where a probe is captured
	// from.
	EXPECT_EQ(px.origin.y, 2.0f);
	EXPECT_NEAR(px.axis[0][1], 1.0f, 1e-6f); // the +x face looks along the light's forward
	// Render 2 is the +y face. A quarter turn about z takes +x to +y and +y to -x.
	EXPECT_NEAR(scene.renders[2].view.axis[0][0], -1.0f, 1e-6f); // +y turned a quarter is -x
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(ReadFileBytes(Saved(std::string("env/hall") + suffixes[i] + ".tga")).size(), 18u + 32u * 32u * 3u);
	}
	// A complete set is reloaded once. The incomplete probe and the shared image keep the textures
	// they had.
	EXPECT_EQ(Reloads("env/hall"), 1u);
	EXPECT_EQ(Reloads("env/stuck"), 0u);
	EXPECT_EQ(Reloads("env/shared"), 0u);
	EXPECT_EQ(r_gamma.GetString(), std::string("1.3"));
	EXPECT_EQ(r_bloom.GetString(), std::string("1"));
	EXPECT_FALSE(tr.hideViewOwnedEntities);
	// Every override comes back to what it was, whichever way the probes ended.
	for (const auto &[name, before] : settings) {
		EXPECT_EQ(cvarSystem->GetCVarString(name.c_str()), before) << name;
	}
	EXPECT_EQ(out.find("does not load from the bake"), std::string::npos) << out;
	R_ShutdownFrameData();
	// These settings outlive the fixture, so they are put back for the tests that run later.
	r_gamma.SetString("1");
	r_bloom.SetString("0");
}

// The save path is searched after the base path's packs: a face baked there can be hidden by a
// copy that loads first, and the bake says so.
TEST_F(BakeTest, AFaceThatLoadsFromAnotherCopyWarns) {
	Light("probes/hidden", "env/hidden", CF_NATIVE, true, kaVec3(0, 0, 0));
	const std::string bakeRoot = root + "/bake";
	std::filesystem::create_directories(bakeRoot + "/base");
	// Faces are now written under the new root, while lookups still find the file placed in the
	// old save directory, and that mismatch is what the warning reports.
	kaFileSystemLocal::fs_savepath.SetString(bakeRoot.c_str());
	WriteFile(Saved("env/hidden_px.tga"), "an older copy");
	Reloads("env/hidden");
	const std::string out = Bake("bakeReflectionProbes 16");
	EXPECT_NE(out.find("bakeReflectionProbes: probes/hidden does not load from the bake at " + bakeRoot +
	                   "/base/env/hidden_px.tga: another copy loads first, or the save path is not writable"),
	          std::string::npos)
	    << out;
	// The warning does not make the probe fail: it still counts as baked and its image is reloaded
	// once.
	EXPECT_NE(out.find("baked 1 of 1 probes"), std::string::npos) << out;
	EXPECT_EQ(Reloads("env/hidden"), 1u);
	// The new face was written in full at 16x16, 18 + 768 = 786 bytes, even though another copy is
	// the one that loads.
	EXPECT_EQ(ReadFileBytes(bakeRoot + "/base/env/hidden_px.tga").size(), 18u + 16u * 16u * 3u);
	// The save path is global, so it is pointed back at the fixture's directory before teardown.
	kaFileSystemLocal::fs_savepath.SetString(save.c_str());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
