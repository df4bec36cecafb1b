// The intrinsic images: their bytes in the recording store against a NumPy transcription of their
// tables and formulas, the manager's slots, the render targets' first storage, the default picture,
// and regeneration after a purge.

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_intrinsic.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/NullDeclManager.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One reference record, covering a single face of a single image. hex holds two digits per byte,
// four bytes per pixel in RGBA order, even for images that the store keeps in one channel;
// CheckAgainst reduces those itself.
struct Expected {
	std::string name;
	int face;
	int width;
	int height;
	std::string hex;
};

// Writes the high nibble first and in lower case, so 0x2f becomes "2f". The result is compared as
// text with the script's output, so digit case and order matter.
std::string Hex(const std::vector<uint8_t> &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	out.reserve(bytes.size() * 2);
	for (uint8_t b : bytes) {
		out += digits[b >> 4];
		out += digits[b & 15];
	}
	return out;
}

// Runs a private image registry against the recording store. The globals that image generation
// depends on are swapped in SetUp and put back in TearDown, so tests don't leak state into one
// another.
class IntrinsicImageTest : public ::testing::Test {
protected:
	// Everything set here has to be in place before registry.Init(), because Init already
	// generates the images: the tests read their bytes from the store without loading anything
	// first.
	void SetUp() override {
		savedDecls = declManager;
		declManager = &decls;
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		savedAmbient = tr.ambientLightVector;
		// These components show up in the _ambient sample further down, {255, 29, 227, 127}.
		// Scaled by 255 and truncated, 0.5 gives 127, 0.115 gives 29, 0.8925 gives 227 and 1.0
		// gives 255, so the pixel holds the fourth, second, third and first component. Changing a
		// value here changes that sample.
		tr.ambientLightVector = kaVec4(0.5f, 0.115f, 0.8925f, 1.0f);
		R_SelectImageStorage(&R_RecordingImageStorage());
		registry.Init();
	}
	// Shutdown comes first, while the recording store is still selected and the replaced globals
	// are still in effect.
	void TearDown() override {
		registry.Shutdown();
		R_SelectImageStorage(nullptr);
		glConfig = savedConfig;
		tr.ambientLightVector = savedAmbient;
		declManager = savedDecls;
		// The default-image test leaves developer at 1, and the cvar system outlives the fixture,
		// so the value is reset for whatever runs next.
		if (cvarSystem != nullptr) {
			cvarSystem->SetCVarInteger("developer", 0);
		}
	}

	// Fetches the recorded texture and the bytes of one face. It returns false for a null image, a
	// texture number the store doesn't know, a face beyond the layers, or a texture without
	// levels. The face number indexes levels directly.
	static bool Level(const kaImage *image, int face, recordedTexture_t &texture, std::vector<uint8_t> &bytes) {
		if (image == nullptr || !R_RecordingImageStorage().Find(image->texnum, texture)) {
			return false;
		}
		if (face >= texture.layers || texture.levels.empty()) {
			return false;
		}
		bytes = texture.levels[static_cast<size_t>(face)];
		return true;
	}

	static std::vector<Expected> Oracle() {
		const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/images/intrinsic_oracle.py";
		const CommandResult r = RunPythonFile(script, {});
		// A non-fatal check, since gtest's ASSERT macros can't be used in a function that returns
		// a value. After a failed script the list is short or empty, and the caller's size check
		// stops the test.
		EXPECT_EQ(r.status, 0);
		std::vector<Expected> out;
		std::istringstream in(r.out);
		Expected e;
		// Fields are separated by white space, and reading stops at the first incomplete record,
		// which is then not added.
		while (in >> e.name >> e.face >> e.width >> e.height >> e.hex) {
			out.push_back(e);
		}
		return out;
	}

	void CheckAgainst(const std::vector<Expected> &expected) {
		for (const Expected &e : expected) {
			SCOPED_TRACE(e.name + " face " + std::to_string(e.face));
			const kaImage *image = registry.GetImage(e.name.c_str());
			recordedTexture_t texture;
			std::vector<uint8_t> bytes;
			// A fatal failure here leaves CheckAgainst but not the test that called it.
			ASSERT_TRUE(Level(image, e.face, texture, bytes));
			EXPECT_EQ(texture.opts.width, e.width);
			EXPECT_EQ(texture.opts.height, e.height);
			// The whole || chain is the condition of the ?: operator. A face above 0 implies a
			// cube map, but the face 0 records of the two cube maps can be recognised by name
			// only.
			EXPECT_EQ(texture.layers, e.face > 0 || e.name == "_ambient" || e.name == "_normalCubeMap" ? 6 : 1);
			// The alpha notch and the no-falloff image are stored in one channel (alpha, intensity).
			const std::map<std::string, std::pair<textureFormat_t, int>> packed = {
			    {"_alphaNotch", {FMT_ALPHA, 3}}, {"_noFalloff", {FMT_INT8, 0}}};
			const auto one = packed.find(e.name);
			std::string want = e.hex;
			if (one != packed.end()) {
				EXPECT_EQ(texture.opts.format, one->second.first);
				want.clear();
				// One RGBA pixel is 8 hex digits, so the step is 8 and the start is the channel
				// number times 2. For _alphaNotch, channel 3, it picks digits 6-7, 14-15 and so
				// on; for _noFalloff, channel 0, digits 0-1, 8-9 and so on.
				for (size_t i = static_cast<size_t>(one->second.second) * 2; i + 1 < e.hex.size(); i += 8) {
					want += e.hex.substr(i, 2);
				}
			} else {
				EXPECT_EQ(texture.opts.format, FMT_RGBA8);
			}
			EXPECT_TRUE(Hex(bytes) == want) << "bytes differ from the NumPy transcription";
		}
	}

	NullDeclManager decls;
	kaDeclManager *savedDecls = nullptr;
	kaImageManager registry;
	glDeviceConfig_s savedConfig;
	kaVec4 savedAmbient;
};

TEST_F(IntrinsicImageTest, GeneratedBytesEqualTheNumPyTranscription) {
	const std::vector<Expected> expected = Oracle();
	// Without this check an empty list would let both CheckAgainst calls pass without comparing
	// anything.
	ASSERT_EQ(expected.size(), 32u);
	CheckAgainst(expected);

	// A purge and the next load run every generator again, from nothing but its formula.
	registry.PurgeAllImages();
	for (const Expected &e : expected) {
		kaImage *image = registry.GetImage(e.name.c_str());
		ASSERT_NE(image, nullptr);
		// A cube map has several records but one kaImage. It is checked and reloaded at face 0
		// alone; at a later face it would already be loaded and the IsLoaded expectation would
		// fail.
		if (e.face == 0) {
			EXPECT_FALSE(image->IsLoaded());
			image->ActuallyLoadImage();
		}
	}
	CheckAgainst(expected);
}

TEST_F(IntrinsicImageTest, TheSlotsHoldTheRegisteredImagesOnce) {
	const std::map<std::string, kaImage *> slots = {
	    {"_ambient", registry.ambientNormalMap},     {"_specularTable", registry.specularTableImage},
	    {"_normalCubeMap", registry.normalCubeMapImage}, {"_default", registry.defaultImage},
	    {"_white", registry.whiteImage},             {"_black", registry.blackImage},
	    {"_flat", registry.flatNormalMap},           {"_ramp", registry.rampImage},
	    {"_alphaRamp", registry.alphaRampImage},     {"_alphaNotch", registry.alphaNotchImage},
	    {"_fog", registry.fogImage},                 {"_fogEnter", registry.fogEnterImage},
	    {"_noFalloff", registry.noFalloffImage},     {"_cinematic", registry.cinematicImage},
	    {"_scratch", registry.scratchImage},         {"_scratch2", registry.scratchImage2},
	    {"_accum", registry.accumImage},             {"_currentRender", registry.currentRenderImage},
	    {"_currentDepth", registry.currentDepthImage},
	};
	for (const auto &[name, slot] : slots) {
		ASSERT_NE(slot, nullptr) << name;
		EXPECT_EQ(slot, registry.GetImage(name.c_str())) << name;
		int count = 0;
		for (const kaImage *image : registry.images) {
			// Counts by name over the whole image list, which exposes a second image registered
			// under the same name. GetImage returns a single pointer and couldn't show that.
			count += name == image->GetName() ? 1 : 0;
		}
		EXPECT_EQ(count, 1) << name;
	}
	// Two slots share one image here, so purging or resizing through either affects both.
	EXPECT_EQ(registry.currentRenderImage2, registry.currentRenderImage);
	ASSERT_NE(registry.loadingBackgroundImage, nullptr);
	EXPECT_EQ(registry.loadingBackgroundImage, registry.loadingBackgroundImage2);
	EXPECT_STREQ(registry.loadingBackgroundImage->GetName(), "gfx/guis/loadscreens/generic");
	EXPECT_EQ(registry.loadingBackgroundImage->repeat, TR_CLAMP);
	// 32 intrinsic names and the loading background.
	EXPECT_EQ(registry.NumImages(), 30 + 1);
}

TEST_F(IntrinsicImageTest, RenderTargetsStartAsSmallStorages) {
	// Colour targets are expected with linear filtering and depth targets with nearest.
	const struct {
		const char *name;
		textureFormat_t format;
		textureFilter_t filter;
	} targets[] = {
	    {"_currentRender", FMT_RGBA16F, TF_LINEAR},
	    {"_forwardRenderResolvedAlbedo", FMT_RGBA16F, TF_LINEAR},
	    {"_postProcessAlbedo2", FMT_RGBA16F, TF_LINEAR},
	    {"_currentDepth", FMT_DEPTH, TF_NEAREST},
	    {"_forwardRenderResolvedDepth", FMT_DEPTH, TF_NEAREST},
	};
	for (const auto &t : targets) {
		SCOPED_TRACE(t.name);
		const kaImage *image = registry.GetImage(t.name);
		recordedTexture_t texture;
		std::vector<uint8_t> bytes;
		ASSERT_TRUE(Level(image, 0, texture, bytes));
		EXPECT_EQ(texture.opts.format, t.format);
		EXPECT_EQ(texture.opts.width, 16);
		EXPECT_EQ(texture.opts.height, 16);
		EXPECT_EQ(texture.levels.size(), 1u);
		EXPECT_EQ(image->filter, t.filter);
		EXPECT_EQ(image->repeat, TR_CLAMP);
		if (t.format == FMT_RGBA16F) {
			// 16 x 16 pixels at 8 bytes each (four 16-bit floats) make 2048 bytes, all zero and
			// sent in one upload. The contents of the depth targets are not compared.
			EXPECT_EQ(bytes, std::vector<uint8_t>(2048, 0));
			EXPECT_EQ(texture.uploads, 1);
		}
	}
}

TEST_F(IntrinsicImageTest, TheDefaultImageShowsItsBorderOnlyToDevelopers) {
	ASSERT_NE(cvarSystem, nullptr);
	for (int developer : {0, 1}) {
		SCOPED_TRACE(developer);
		cvarSystem->SetCVarInteger("developer", developer);
		// The picture depends on developer at the time it is generated, so after each change of
		// the cvar it has to be purged and loaded again.
		registry.defaultImage->PurgeImage();
		registry.defaultImage->ActuallyLoadImage();
		recordedTexture_t texture;
		std::vector<uint8_t> bytes;
		ASSERT_TRUE(Level(registry.defaultImage, 0, texture, bytes));
		ASSERT_EQ(bytes.size(), 16u * 16u * 4u);
		EXPECT_TRUE(registry.defaultImage->defaulted);
		const std::vector<uint8_t> corner(bytes.begin(), bytes.begin() + 4);
		// Pixel (1, 1), the first one inside a one-pixel border: (16 + 1) * 4 is byte 68. The size
		// assertion above keeps these iterators in range.
		const std::vector<uint8_t> inner(bytes.begin() + (16 + 1) * 4, bytes.begin() + (16 + 1) * 4 + 4);
		if (developer == 0) {
			// Zero in all four channels, so alpha is 0 as well as the colour.
			EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));
		} else {
			EXPECT_EQ(corner, (std::vector<uint8_t>{255, 255, 255, 255}));
			EXPECT_EQ(inner, (std::vector<uint8_t>{0x20, 0x20, 0x20, 0xff}));
		}
	}
}

TEST_F(IntrinsicImageTest, TheTablesHoldTheirKnownSamples) {
	// The four _specularTable samples fit ((x / 255 - 0.75) * 4) squared, times 255 and truncated:
	// x = 223 gives about 0.498, squared 0.248, hence 63, while x = 195 gives 0.88 and drops to 0.
	// The two _normalCubeMap samples are diagonal neighbours whose 131 and 124 lie equally far
	// from 127.5.
	const struct {
		const char *name;
		int face, x, y;
		std::vector<uint8_t> pixel; // RGBA, or the one stored channel
	} samples[] = {
	    {"_specularTable", 0, 195, 0, {0, 0, 0, 0}},        {"_specularTable", 0, 196, 0, {1, 1, 1, 1}},
	    {"_specularTable", 0, 223, 0, {63, 63, 63, 63}},    {"_specularTable", 0, 255, 0, {255, 255, 255, 255}},
	    {"_quadratic", 0, 15, 2, {255, 255, 255, 255}},     {"_quadratic", 0, 16, 3, {255, 255, 255, 255}},
	    {"_quadratic", 0, 0, 0, {0, 0, 0, 255}},            {"_quadratic", 0, 31, 1, {0, 0, 0, 255}},
	    {"_fog", 0, 64, 64, {255, 255, 255, 0}},            {"_fog", 0, 0, 77, {255, 255, 255, 255}},
	    {"_fog", 0, 127, 3, {255, 255, 255, 255}},          {"_normalCubeMap", 0, 15, 15, {254, 131, 131, 255}},
	    {"_normalCubeMap", 0, 16, 16, {254, 124, 124, 255}}, {"_ramp", 0, 200, 0, {200, 200, 200, 200}},
	    {"_alphaNotch", 0, 0, 0, {0}},                      {"_alphaNotch", 0, 1, 0, {255}},
	    {"_ambient", 3, 1, 1, {255, 29, 227, 127}},          {"_fogEnter", 0, 28, 28, {255, 255, 255, 127}},
	    {"_fogEnter", 0, 24, 32, {255, 255, 255, 161}},      {"_fogEnter", 0, 32, 28, {255, 255, 255, 89}},
	    {"_fogEnter", 0, 63, 23, {255, 255, 255, 98}},       {"_fogEnter", 0, 63, 63, {255, 255, 255, 0}},
	    {"_fogEnter", 0, 40, 0, {255, 255, 255, 255}},
	};
	for (const auto &s : samples) {
		SCOPED_TRACE(std::string(s.name) + " " + std::to_string(s.x) + "," + std::to_string(s.y));
		const kaImage *image = registry.GetImage(s.name);
		recordedTexture_t texture;
		std::vector<uint8_t> bytes;
		ASSERT_TRUE(Level(image, s.face, texture, bytes));
		const size_t size = s.pixel.size();
		// The pixel's length doubles as the stored pixel size. _ramp at x = 200 starts at byte
		// 800, while _alphaNotch at x = 1 starts at byte 1.
		const size_t at = (static_cast<size_t>(s.y) * texture.opts.width + s.x) * size;
		ASSERT_LE(at + size, bytes.size());
		EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + size), s.pixel);
	}
}

TEST(IntrinsicFormulaTest, TheFogEntrySamplesHold) {
	// a is the row minus 32 and b the column minus 32, as the _fogEnter texels above show: texel x
	// = 24, y = 32 holds 161, which is the sample (0, -8) here, and x = 32, y = 28 holds 89, the
	// sample (-4, 0). Swapping the arguments would give wrong values wherever the two differ.
	const struct {
		float a, b;
		int value;
	} samples[] = {{-4, -4, 127}, {0, -8, 161}, {-4, 0, 89}, {-9, 31, 98}, {31, 31, 0}, {-32, -32, 255},
	               {-32, 0, 255}, {-32, 31, 255}};
	for (const auto &s : samples) {
		// Compares the low byte, which is what a texel channel can hold.
		EXPECT_EQ(R_FogEnterValue(s.a, s.b) & 0xff, s.value) << s.a << ", " << s.b;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
