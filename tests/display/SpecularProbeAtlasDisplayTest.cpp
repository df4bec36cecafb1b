// The specular probe atlas on the real context (Mesa's llvmpipe): its storage and sampling state,
// the BRDF table and the studio probe against the NumPy references in tests/fixtures/shadows/,
// placements, evictions and reloads, synchronous and background filtering with budgeted uploads, the
// read-back conversions, and the GL state every call must leave as it found it.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "platform/RenderWindowServices.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/images/Image.h"
#include "renderer/shadows/probes/ProbePrefilter.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/shadows/probes/SpecularProbeAtlasLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "display/DisplayChild.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Takes the specular probe atlas through four scenarios on one context in a child process:
// built-in content, placement, failed storage, and filtering with uploads. A frame is BeginFrame,
// then acquisitions, then possibly a flush; the checks read the live stats and the atlas texels,
// and Python scripts supply reference texels through raw binary files. The 2048-texel atlas is an
// 8 by 8 grid of 256-texel cells: slot n has face cells 6n to 6n + 5 and irradiance cell 54 + n,
// and cell 63 holds the BRDF table. BeginFrame and the flush run inside a guard that disturbs the
// GL state and compares it afterwards.
const char scenarioVariable[] = "VELMOR_PROBE_ATLAS_SCENARIO";

std::string FixtureScript(const char *name) { return std::string(VELMOR_FIXTURES_DIR) + "/shadows/" + name; }

// Init alone leaves the atlas in standby; it becomes ready in the first BeginFrame(true).
void StartAtlas() {
	renderFeatureSet_s features{};
	features.modern = true;
	R_ModernSpecularProbeAtlas_Init(glConfig.backendCaps, features);
}

// Reads by texture name, so no binding changes. It has to run outside a PoisonedState: with a pack
// buffer bound, GL would take the pointer as an offset into that buffer.
std::vector<float> ReadAtlas(int level, int x, int y, int w, int h) {
	std::vector<float> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTextureSubImage(R_ModernSpecularProbeAtlas_Texture(), level, x, y, 0, w, h, 1, GL_RGBA, GL_FLOAT,
	                     static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
	return out;
}

// The cell's origin shrinks with the level. Cell 18 is column 2, row 2, so it starts at (512, 512)
// on level 0 and at (64, 64) on level 3. A full cell is 256 >> level texels wide, which the caller
// passes as size.
std::vector<float> ReadCell(int cell, int level, int size) {
	return ReadAtlas(level, (256 * (cell % 8)) >> level, (256 * (cell / 8)) >> level, size, size);
}

// The bytes are copied because a string's buffer need not be aligned for double. A length that is
// not a multiple of 8 loses its tail and an empty file gives an empty vector; the callers' length
// checks catch a result that is too short.
std::vector<double> ReadDoubles(const std::string &path) {
	const std::string bytes = ReadFileBytes(path);
	std::vector<double> out(bytes.size() / sizeof(double));
	std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
	return out;
}

// The reference tiles (levels 0..top) and irradiance of a cube given as linear RGB faces.
std::vector<double> ReferenceTiles(const velmorPBR::Cube &cube, int top) {
	ScopedTempDir dir("probe-atlas-ref");
	std::string in;
	// The header is four int32 values in native byte order. 256 and 32 are the level-0 face size
	// and the irradiance tile size that ExpectSlotMatches reads back; the faces follow as raw
	// Vector values.
	for (int32_t v : {cube.size, 256, 6, 32}) {
		in.append(reinterpret_cast<const char *>(&v), sizeof(v));
	}
	for (const auto &face : cube.faces) {
		in.append(reinterpret_cast<const char *>(face.data()), face.size() * sizeof(velmorPBR::Vector));
	}
	const std::string out = dir.Path() + "/out.bin";
	EXPECT_EQ(RunPythonFile(FixtureScript("prefilter_ref.py"),
	                        {"tiles", dir.Write("in.bin", in), out, std::to_string(top)})
	              .status,
	          0);
	// The result is built before dir is destroyed, while the file still exists.
	return ReadDoubles(out);
}

// Compares the atlas cells of a slot (levels 0..top and the irradiance tile) with reference tiles.
void ExpectSlotMatches(int slot, const std::vector<double> &want, int top, double relative, double absolute) {
	// at walks the reference in its storage order: level, face, texel, channel, and the irradiance
	// tile last. With top = 1 that is 6 * 256 * 256 * 4 + 6 * 128 * 128 * 4 + 32 * 32 * 4 =
	// 1970176 values.
	size_t at = 0;
	for (int level = 0; level <= top; level++) {
		for (int f = 0; f < 6; f++) {
			const std::vector<float> got = ReadCell(6 * slot + f, level, 256 >> level);
			// Checked before the tile is compared, so a short reference stops here instead of
			// being read past its end.
			ASSERT_LE(at + got.size(), want.size());
			size_t bad = 0;
			for (size_t i = 0; i < got.size(); i++, at++) {
				// The allowance grows with the wanted value, and the absolute part keeps it above
				// zero for black texels. bad goes up on a mismatch alone, so at most three are
				// reported per tile.
				if (std::fabs(got[i] - want[at]) > relative * std::fabs(want[at]) + absolute && bad++ < 3) {
					ADD_FAILURE() << "slot " << slot << " level " << level << " face " << f << " texel " << i / 4
					              << " channel " << i % 4 << ": " << got[i] << " vs " << want[at];
				}
			}
		}
	}
	// Slot 8 gives cell 62, column 6 and row 7, so its tile starts at (1536, 1792). The tile
	// covers 32 by 32 texels of the cell.
	const int irradianceCell = slot + 54;
	const std::vector<float> got = ReadAtlas(0, 256 * (irradianceCell % 8), 256 * (irradianceCell / 8), 32, 32);
	// Equality also catches a reference that is longer than the tiles.
	ASSERT_EQ(at + got.size(), want.size());
	for (size_t i = 0; i < got.size(); i++, at++) {
		ASSERT_NEAR(got[i], want[at], relative * std::fabs(want[at]) + absolute) << "irradiance texel " << i / 4;
	}
}

// The C++ standard fixes mt19937's sequence, so a seed gives the same bytes on each run. The top 8
// bits of a 32-bit draw make a byte from 0 to 255.
std::vector<uint8_t> RandomFaces(int size, uint32_t seed) {
	std::mt19937 random(seed);
	std::vector<uint8_t> bytes(static_cast<size_t>(size * size * 4 * 6));
	for (uint8_t &b : bytes) {
		b = static_cast<uint8_t>(random() >> 24);
	}
	return bytes;
}

// bytes holds six tightly packed RGBA faces; at size 8 a face is 256 bytes, so face 3 starts at
// byte 768. The scenarios call this again on a loaded image to imitate a reload: the image object
// stays the same while its storageGeneration changes.
void GenerateCube(kaImage &image, const std::vector<uint8_t> &bytes, int size) {
	const uint8_t *faces[6];
	for (int f = 0; f < 6; f++) {
		faces[f] = bytes.data() + static_cast<size_t>(size * size * 4 * f);
	}
	image.GenerateCubeImage(faces, size, TF_LINEAR, TD_LOOKUP_TABLE);
	ASSERT_TRUE(image.IsLoaded()) << image.GetName();
}

std::unique_ptr<kaImage> RGBA8Cube(const char *name, int size, uint32_t seed) {
	auto image = std::make_unique<kaImage>(name);
	GenerateCube(*image, RandomFaces(size, seed), size);
	return image;
}

// Allocates a one-level RGBA16F cube through the image class and fills it with raw GL calls, which
// convert the floats to half precision. The cube binding is put back afterwards, but the unpack
// alignment stays at 1.
std::unique_ptr<kaImage> HalfCube(const char *name, int size, const std::vector<float> &rgba) {
	auto image = std::make_unique<kaImage>(name);
	kaImageOpts opts;
	opts.textureType = TT_CUBIC;
	opts.format = FMT_RGBA16F;
	opts.width = size;
	opts.height = size;
	opts.numLevels = 1;
	image->AllocImage(opts, TF_LINEAR, TR_CLAMP);
	EXPECT_TRUE(image->IsLoaded());
	GLint bound = 0;
	glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
	glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(image->texnum));
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	for (int f = 0; f < 6; f++) {
		glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, 0, 0, size, size, GL_RGBA, GL_FLOAT,
		                rgba.data() + static_cast<size_t>(size * size * 4 * f));
	}
	glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(bound));
	return image;
}

// The source as the atlas should see it: read back as floats, decoded from sRGB.
velmorPBR::Cube DecodedSource(const kaImage &image) {
	velmorPBR::Cube cube;
	cube.size = image.opts.width;
	glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(image.texnum));
	std::vector<float> texels(static_cast<size_t>(cube.size * cube.size * 4));
	for (int f = 0; f < 6; f++) {
		// Reading back from GL makes the reference start from what the texture really stores. The
		// sRGB curve is then applied whatever the format, so this suits the 8-bit cubes and not
		// the half-float ones. 128 / 255 = 0.502 becomes about 0.216, and alpha is dropped.
		glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA, GL_FLOAT, texels.data());
		for (size_t i = 0; i < texels.size() / 4; i++) {
			float c[3];
			for (int k = 0; k < 3; k++) {
				const double v = texels[i * 4 + k];
				c[k] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
			}
			cube.faces[f].push_back({c[0], c[1], c[2]});
		}
	}
	// Unbinds instead of restoring, so a cube map the caller had bound on this unit has to be
	// bound again.
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	return cube;
}

// ---- GL state the atlas must leave alone ----

struct GLStateSnapshot {
	// Snapshot() fills 16 + 3 + 2 * 2 = 23 of the 40 entries. The rest stay zero, so the whole
	// array can be compared; further queries must still fit in it.
	GLint values[40] = {};
	int count = 0;
	bool operator==(const GLStateSnapshot &o) const {
		return count == o.count && std::memcmp(values, o.values, sizeof(values)) == 0;
	}
};

const GLenum storeNames[16] = {
    GL_PACK_SWAP_BYTES,   GL_PACK_LSB_FIRST,     GL_PACK_ROW_LENGTH,    GL_PACK_IMAGE_HEIGHT,
    GL_PACK_SKIP_ROWS,    GL_PACK_SKIP_PIXELS,   GL_PACK_SKIP_IMAGES,   GL_PACK_ALIGNMENT,
    GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,  GL_UNPACK_IMAGE_HEIGHT,
    GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT};

GLStateSnapshot Snapshot() {
	GLStateSnapshot s;
	auto put = [&](GLenum name) { glGetIntegerv(name, &s.values[s.count++]); };
	for (GLenum name : storeNames) {
		put(name);
	}
	put(GL_PIXEL_PACK_BUFFER_BINDING);
	put(GL_PIXEL_UNPACK_BUFFER_BINDING);
	// Recorded before the loop below selects other units, which would replace the value.
	put(GL_ACTIVE_TEXTURE);
	GLint active = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE3}) {
		glActiveTexture(unit);
		put(GL_TEXTURE_BINDING_2D);
		put(GL_TEXTURE_BINDING_CUBE_MAP);
	}
	// The snapshot is taken while the state is under test, so it has to put back the unit it
	// found.
	glActiveTexture(static_cast<GLenum>(active));
	return s;
}

// Poisoned pixel-store parameters, both pixel buffers bound, unit 3 active and other textures bound
// on units 0 and 3 around one atlas call; the state must come back unchanged.
class PoisonedState {
public:
	PoisonedState() {
		glGenBuffers(2, buffers);
		glGenTextures(4, textures);
		// With an unpack buffer bound, GL reads upload pointers as offsets into it, and with a
		// pack buffer bound, read-backs are written there. An atlas call therefore has to unbind
		// them before it passes client memory, and bind them again afterwards.
		glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[0]);
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[1]);
		for (int u = 0; u < 2; u++) {
			glActiveTexture(u == 0 ? GL_TEXTURE0 : GL_TEXTURE3);
			glBindTexture(GL_TEXTURE_2D, textures[u * 2]);
			glBindTexture(GL_TEXTURE_CUBE_MAP, textures[u * 2 + 1]);
		}
		for (GLenum name : storeNames) {
			const bool alignment = name == GL_PACK_ALIGNMENT || name == GL_UNPACK_ALIGNMENT;
			const bool flag = name == GL_PACK_SWAP_BYTES || name == GL_PACK_LSB_FIRST || name == GL_UNPACK_SWAP_BYTES ||
			                  name == GL_UNPACK_LSB_FIRST;
			// Alignments accept just 1, 2, 4 or 8, so they get 8; the flags get 1 and the lengths
			// and skips get 7. These all differ from GL's defaults of 4 for alignments and 0 for
			// the rest.
			glPixelStorei(name, alignment ? 8 : flag ? 1 : 7);
		}
		// Taken last, when everything has been disturbed.
		before = Snapshot();
	}
	~PoisonedState() {
		// Runs when the wrapper's scope ends, right after the atlas call, and has to precede the
		// clean-up below, which changes the same state.
		EXPECT_TRUE(Snapshot() == before) << "the atlas call changed the GL state";
		for (GLenum name : storeNames) {
			// Goes back to GL's defaults, not to what was set before the constructor. Code after a
			// guarded call starts with default pixel storage, no pixel buffers and unit 0 active.
			glPixelStorei(name, name == GL_PACK_ALIGNMENT || name == GL_UNPACK_ALIGNMENT ? 4 : 0);
		}
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
		glActiveTexture(GL_TEXTURE3);
		glBindTexture(GL_TEXTURE_2D, 0);
		glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
		glActiveTexture(GL_TEXTURE0);
		glBindTexture(GL_TEXTURE_2D, 0);
		glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
		glDeleteTextures(4, textures);
		glDeleteBuffers(2, buffers);
	}

private:
	GLuint buffers[2] = {};
	GLuint textures[4] = {};
	GLStateSnapshot before;
};

// The guard is destroyed on return, so the comparison covers this one call.
void BeginFrameChecked(bool allocate) {
	PoisonedState poison;
	R_ModernSpecularProbeAtlas_BeginFrame(allocate);
}

// With settle the flush waits for the background filter and uploads the whole probe; without it
// the flush may return with work pending.
void FlushChecked(bool settle) {
	PoisonedState poison;
	R_ModernSpecularProbeAtlas_FlushUploads(settle);
}

GLint TexParameter(GLenum name) {
	GLint v = 0;
	glGetTextureParameteriv(R_ModernSpecularProbeAtlas_Texture(), name, &v);
	return v;
}

// ---- scenarios ----

void AllocationStorageAndBuiltInContent() {
	StartAtlas();
	EXPECT_STREQ(R_ModernSpecularProbeAtlas_Stats().status, "standby");
	BeginFrameChecked(true);
	// A reference to the live stats, so each later check sees the values left by the latest call.
	const modernSpecularProbeAtlasStats_s &stats = R_ModernSpecularProbeAtlas_Stats();
	EXPECT_STREQ(stats.status, "ready");
	EXPECT_TRUE(stats.init && stats.texture && R_ModernSpecularProbeAtlas_Ready());
	EXPECT_EQ(stats.generation, 1u);
	const GLuint tex = R_ModernSpecularProbeAtlas_Texture();
	ASSERT_NE(tex, 0u);
	// Seven levels run from 2048 down to 2048 >> 6 = 32 texels, where a 256-texel cell has shrunk
	// to 4. The maximum level of 6 checked below goes with this.
	for (int level = 0; level < 7; level++) {
		GLint w = 0, h = 0, format = 0;
		glGetTextureLevelParameteriv(tex, level, GL_TEXTURE_WIDTH, &w);
		glGetTextureLevelParameteriv(tex, level, GL_TEXTURE_HEIGHT, &h);
		glGetTextureLevelParameteriv(tex, level, GL_TEXTURE_INTERNAL_FORMAT, &format);
		EXPECT_EQ(w, 2048 >> level);
		EXPECT_EQ(h, 2048 >> level);
		EXPECT_EQ(format, GL_RGBA16F);
	}
	const struct {
		GLenum name;
		GLint value;
	} parameters[] = {{GL_TEXTURE_MAX_LEVEL, 6},
	                  {GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR},
	                  {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
	                  {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
	                  {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}};
	for (const auto &p : parameters) {
		EXPECT_EQ(TexParameter(p.name), p.value) << std::hex << p.name;
	}

	// The BRDF table at (1792, 1792).
	ScopedTempDir dir("probe-atlas-brdf");
	const std::string brdfPath = dir.Path() + "/brdf.bin";
	ASSERT_EQ(RunPythonFile(FixtureScript("brdf_table.py"), {brdfPath}).status, 0);
	const std::vector<double> brdf = ReadDoubles(brdfPath);
	// The reference has two values per texel and the atlas four channels, so red and green are
	// compared and alpha must be exactly 1.
	ASSERT_EQ(brdf.size(), 128u * 128u * 2u);
	const std::vector<float> table = ReadAtlas(0, 1792, 1792, 128, 128);
	for (size_t i = 0; i < 128u * 128u; i++) {
		ASSERT_NEAR(table[i * 4 + 0], brdf[i * 2 + 0], 2e-3) << "texel " << i;
		ASSERT_NEAR(table[i * 4 + 1], brdf[i * 2 + 1], 2e-3) << "texel " << i;
		ASSERT_EQ(table[i * 4 + 3], 1.0f);
	}

	// Slot 8: the studio probe's level-0 faces and its irradiance tile at (1536, 1792).
	const std::string skyPath = dir.Path() + "/sky.bin";
	ASSERT_EQ(RunPythonFile(FixtureScript("sky_probe.py"), {skyPath}).status, 0);
	const std::string skyOut = dir.Path() + "/sky-tiles.bin";
	ASSERT_EQ(RunPythonFile(FixtureScript("prefilter_ref.py"), {"tiles", skyPath, skyOut, "0"}).status, 0);
	// The script was asked for level 0 alone, so the reference holds the six 256-texel faces and
	// the irradiance tile.
	ExpectSlotMatches(8, ReadDoubles(skyOut), 0, 2e-3, 1e-6);
}

void PlacementsEvictionsAndRejects() {
	StartAtlas();
	BeginFrameChecked(true);
	const modernSpecularProbeAtlasStats_s &stats = R_ModernSpecularProbeAtlas_Stats();
	std::vector<std::unique_ptr<kaImage>> probes;
	// One probe more than the eight slots open to acquisitions; slot 8 belongs to the studio
	// probe.
	for (int i = 0; i < 9; i++) {
		const std::string name = "probe" + std::to_string(i);
		probes.push_back(RGBA8Cube(name.c_str(), 8, static_cast<uint32_t>(i + 1)));
	}
	std::unique_ptr<kaImage> big = RGBA8Cube("big", 512, 40);
	auto flat = std::make_unique<kaImage>("flat");
	const std::vector<uint8_t> flatPixels = RandomFaces(4, 2);
	flat->GenerateImage(flatPixels.data(), 4, 4, TF_LINEAR, TR_CLAMP, TD_LOOKUP_TABLE);
	// A normally loaded cube with the flag set by hand, so the flag is what gets it refused.
	std::unique_ptr<kaImage> defaulted = RGBA8Cube("defaulted", 8, 41);
	defaulted->defaulted = true;

	modernSpecularProbeAtlasPlacement_s first{}, again{}, p{};
	struct Step {
		const char *what;
		const kaImage *image;
		modernSpecularProbeAtlasReject_e want;
	};
	// Frame 1: the same image twice is one placement and one hit; eight fill the atlas; a ninth is
	// refused.
	EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(probes[0].get(), &first), MSPA_REJECT_NONE);
	EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(probes[0].get(), &again), MSPA_REJECT_NONE);
	EXPECT_EQ(std::memcmp(&first, &again, sizeof(first)), 0);
	EXPECT_EQ(stats.hits, 1);
	EXPECT_EQ(stats.resident, 1);
	for (int i = 1; i < 8; i++) {
		EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(probes[i].get(), &p), MSPA_REJECT_NONE);
		// Slots are handed out in ascending order, so probe i sits in slot i for the frames that
		// follow.
		EXPECT_EQ(p.slot, i);
		if (i == 3) {
			// Entry 3: cells 18..23, face 0 at column 2, row 2.
			for (int f = 0; f < 6; f++) {
				EXPECT_EQ(p.faceCells[f], 18 + f);
			}
			// The rectangle is inset by half a texel: it starts at 512.5 and spans 255 texels to
			// 767.5, within the cell's 512 to 768. Bilinear samples at its edge then take nothing
			// from the neighbouring cell on level 0.
			EXPECT_FLOAT_EQ(p.faceRects[0][0], (512 + 0.5f) / 2048);
			EXPECT_FLOAT_EQ(p.faceRects[0][1], (512 + 0.5f) / 2048);
			EXPECT_FLOAT_EQ(p.faceRects[0][2], 255.0f / 2048);
			EXPECT_EQ(p.atlasGeneration, stats.generation);
			EXPECT_EQ(p.faceSize, 8);
		}
	}
	// The atlas is already full here, yet the rows after the first expect their own reasons, so
	// the search for a slot has to come after the checks on the image.
	const Step frame1[] = {
	    {"ninth probe", probes[8].get(), MSPA_REJECT_ATLAS_FULL},
	    {"512 cube", big.get(), MSPA_REJECT_CUBEMAP_OVERSIZED},
	    {"2D image", flat.get(), MSPA_REJECT_NOT_CUBEMAP},
	    {"defaulted image", defaulted.get(), MSPA_REJECT_IMAGE_DEFAULTED},
	    {"no image", nullptr, MSPA_REJECT_NULL_IMAGE},
	};
	for (const Step &s : frame1) {
		EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(s.image, &p), s.want) << s.what;
		EXPECT_STREQ(stats.lastReject, ModernSpecularProbeAtlasReject_Name(s.want)) << s.what;
		// p still holds slot 7 from the loop above when the first refusal comes, so a refusal has
		// to reset the output as well as return a reason.
		EXPECT_FALSE(p.valid) << s.what;
		EXPECT_EQ(p.slot, -1) << s.what;
	}
	EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(probes[0].get(), nullptr), MSPA_REJECT_NULL_OUTPUT);
	EXPECT_EQ(stats.rejectFull, 1);
	EXPECT_EQ(stats.rejectOversized, 1);
	EXPECT_EQ(stats.rejectNotCube, 1);
	EXPECT_EQ(stats.rejectDefaulted, 1);
	EXPECT_EQ(stats.rejectNull, 1);
	EXPECT_EQ(stats.rejectOutput, 1);
	EXPECT_FALSE(stats.frameLossless);
	EXPECT_EQ(stats.live, 8);

	// Frame 2: with entry 0 used again, the ninth evicts the least recently used, the lowest index
	// among the ties.
	BeginFrameChecked(true);
	// The acquisition count restarts with the frame, while the placements carry over.
	EXPECT_EQ(stats.acquires, 0);
	EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(probes[0].get(), &p), MSPA_REJECT_NONE);
	EXPECT_EQ(p.slot, 0);
	// Entry 0 was used in this frame and entries 1 to 7 were last used in frame 1, so the tie goes
	// to entry 1 and probe 1 loses its place.
	EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(probes[8].get(), &p), MSPA_REJECT_NONE);
	EXPECT_EQ(p.slot, 1);
	EXPECT_EQ(stats.evictions, 1);
	EXPECT_GT(p.residencyGeneration, first.residencyGeneration);

	// Frame 3: a reload since the last frame is placed again in its own entry; another reload within
	// the frame is refused.
	BeginFrameChecked(true);
	// Frame 2 evicted entry 1 alone, so entry 2 still belongs to this probe and the reload can
	// reuse it.
	const uint64_t oldGeneration = probes[2]->storageGeneration;
	GenerateCube(*probes[2], RandomFaces(8, 77), 8);
	ASSERT_NE(probes[2]->storageGeneration, oldGeneration);
	EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(probes[2].get(), &p), MSPA_REJECT_NONE);
	EXPECT_EQ(p.slot, 2);
	EXPECT_EQ(p.sourceStorageGeneration, probes[2]->storageGeneration);
	EXPECT_EQ(stats.reloads, 1);
	GenerateCube(*probes[2], RandomFaces(8, 78), 8);
	// A placement for the earlier storage was already handed out in this frame. The refusal is
	// counted as a change, and the reload count stays at 1.
	EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(probes[2].get(), &p), MSPA_REJECT_SOURCE_CHANGED);
	EXPECT_EQ(stats.rejectChanged, 1);
	EXPECT_EQ(stats.reloads, 1);
	R_ModernSpecularProbeAtlas_Shutdown();
}

void FailedStorageMakesEveryAcquisitionUnavailable() {
	StartAtlas();
	// The hook receives the level's size by reference. Level 3 is 2048 >> 3 = 256 texels wide, so
	// the atlas sees 255 and has to treat the storage as failed.
	R_ModernSpecularProbeAtlas_SetLevelHook([](int level, int &width, int &, int &) {
		if (level == 3) {
			width -= 1;
		}
	});
	BeginFrameChecked(true);
	// Removed before the next BeginFrame, so the unchanged status there shows that allocation is
	// not tried again, not that it failed a second time.
	R_ModernSpecularProbeAtlas_SetLevelHook(nullptr);
	const modernSpecularProbeAtlasStats_s &stats = R_ModernSpecularProbeAtlas_Stats();
	EXPECT_STREQ(stats.status, "storage-allocation-failed");
	EXPECT_EQ(R_ModernSpecularProbeAtlas_Texture(), 0u);
	EXPECT_FALSE(R_ModernSpecularProbeAtlas_Ready());
	std::unique_ptr<kaImage> probe = RGBA8Cube("unplaced", 8, 5);
	modernSpecularProbeAtlasPlacement_s p{};
	BeginFrameChecked(true); // no second attempt
	EXPECT_STREQ(stats.status, "storage-allocation-failed");
	EXPECT_EQ(R_ModernSpecularProbeAtlas_Acquire(probe.get(), &p), MSPA_REJECT_UNAVAILABLE);
	EXPECT_EQ(stats.rejectUnavailable, 1);
	R_ModernSpecularProbeAtlas_Shutdown();
	EXPECT_STREQ(stats.status, "off");
}

// The assertions end just this helper: a failure is recorded and the calling scenario runs on.
void Acquire(const kaImage *image, int slot) {
	modernSpecularProbeAtlasPlacement_s p{};
	ASSERT_EQ(R_ModernSpecularProbeAtlas_Acquire(image, &p), MSPA_REJECT_NONE) << image->GetName();
	ASSERT_EQ(p.slot, slot);
}

void FlushingFiltersAndUploadsProbes() {
	StartAtlas();
	BeginFrameChecked(true);
	const modernSpecularProbeAtlasStats_s &stats = R_ModernSpecularProbeAtlas_Stats();

	// Synchronous: filtered and uploaded in the first flush.
	cvarSystem->SetCVarBool("r_pbrProbeAsyncPrefilter", false);
	std::unique_ptr<kaImage> syncProbe = RGBA8Cube("syncProbe", 64, 9);
	Acquire(syncProbe.get(), 0);
	EXPECT_FALSE(stats.frameReady);
	FlushChecked(false);
	EXPECT_EQ(stats.uploadedProbes, 1);
	EXPECT_EQ(stats.uploadedFaces, 6);
	EXPECT_EQ(stats.pending, 0);
	EXPECT_TRUE(stats.frameReady);
	EXPECT_TRUE(R_ModernSpecularProbeAtlas_FrameReady());
	EXPECT_EQ(stats.frameFilters, 1u);
	ExpectSlotMatches(0, ReferenceTiles(DecodedSource(*syncProbe), 1), 1, 1e-3, 2e-4);

	// Half-float sources keep their values, negatives raised to 0; 8-bit ones are decoded from sRGB;
	// a NaN refuses the probe at read-back.
	std::vector<float> halfTexels(static_cast<size_t>(4 * 4 * 4 * 6));
	// The same colour on all faces. Filtering a constant gives the constant back, so the same
	// values are expected on each level checked below.
	for (size_t i = 0; i < halfTexels.size(); i += 4) {
		halfTexels[i + 0] = -1.0f;
		halfTexels[i + 1] = 2.5f;
		halfTexels[i + 2] = 0.25f;
		halfTexels[i + 3] = 1.0f;
	}
	std::unique_ptr<kaImage> halfProbe = HalfCube("halfProbe", 4, halfTexels);
	std::unique_ptr<kaImage> greyProbe = std::make_unique<kaImage>("greyProbe");
	GenerateCube(*greyProbe, std::vector<uint8_t>(4 * 4 * 4 * 6, 128), 4);
	// Index 17 is the green channel of texel 4 on the first face. halfProbe has already been
	// uploaded from this vector and keeps its finite values.
	halfTexels[17] = std::nanf("");
	std::unique_ptr<kaImage> nanProbe = HalfCube("nanProbe", 4, halfTexels);
	BeginFrameChecked(true);
	Acquire(halfProbe.get(), 1);
	Acquire(greyProbe.get(), 2);
	Acquire(nanProbe.get(), 3);
	FlushChecked(false);
	// The NaN probe passes Acquire and is refused in the flush, which leaves two uploads and frees
	// entry 3. That is why asyncProbe lands in slot 3 further down.
	EXPECT_EQ(stats.uploadedProbes, 2);
	EXPECT_EQ(stats.rejectStorage, 1);
	EXPECT_STREQ(stats.lastReject, "invalid-storage");
	EXPECT_FALSE(R_ModernSpecularProbeAtlas_Entry(3).used);
	// The upper branch of the sRGB curve, about 0.216.
	const float grey = static_cast<float>(std::pow((128 / 255.0 + 0.055) / 1.055, 2.4));
	for (int level : {0, 3, 6}) {
		const std::vector<float> half = ReadCell(6, level, 256 >> level);
		// Cell 16 is face 4 of slot 2, and cell 6 above is face 0 of slot 1.
		const std::vector<float> decoded = ReadCell(12 + 4, level, 256 >> level);
		for (size_t i = 0; i < half.size(); i += 4) {
			ASSERT_EQ(half[i + 0], 0.0f);
			ASSERT_NEAR(half[i + 1], 2.5f, 2e-3);
			ASSERT_NEAR(half[i + 2], 0.25f, 2e-4);
			ASSERT_NEAR(decoded[i + 0], grey, 2e-4);
		}
	}

	// Background filtering: pending, and the frame not ready, until the flush of the 43rd upload.
	cvarSystem->SetCVarBool("r_pbrProbeAsyncPrefilter", true);
	std::unique_ptr<kaImage> asyncProbe = RGBA8Cube("asyncProbe", 64, 10);
	BeginFrameChecked(true);
	Acquire(asyncProbe.get(), 3);
	FlushChecked(false);
	// The count is 1 although three probes were filtered synchronously before, so it covers
	// background filters alone.
	EXPECT_EQ(stats.prefilterStarted, 1u);
	EXPECT_EQ(stats.prefilterRunning, 1u);
	EXPECT_EQ(stats.uploadedProbes, 0);
	int frames = 1;
	// The 43 uploads are 6 faces on 7 levels plus the irradiance tile. How many frames they take
	// depends on the worker's speed, so the loop polls. Its cap of 20000 frames, with a sleep of 2
	// ms in each round, allows about 40 seconds or more before the assertion below fails.
	while (stats.uploadedProbes == 0 && frames < 20000) {
		EXPECT_FALSE(R_ModernSpecularProbeAtlas_FrameReady());
		EXPECT_EQ(stats.pending, 1);
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		BeginFrameChecked(true);
		// The probe is acquired anew in each frame and must keep slot 3 while its filter runs.
		Acquire(asyncProbe.get(), 3);
		FlushChecked(false);
		frames++;
	}
	ASSERT_EQ(stats.uploadedProbes, 1);
	EXPECT_TRUE(R_ModernSpecularProbeAtlas_FrameReady());
	EXPECT_EQ(stats.prefilterPublished, 1u);
	EXPECT_EQ(stats.prefilterRunning, 0u);
	EXPECT_GT(stats.prefilterLatencyMaxUs, 0u);
	ExpectSlotMatches(3, ReferenceTiles(DecodedSource(*asyncProbe), 0), 0, 1e-3, 2e-4);

	// A capture frame waits for the worker and uploads the whole probe in its flush.
	std::unique_ptr<kaImage> settleProbe = RGBA8Cube("settleProbe", 64, 11);
	BeginFrameChecked(true);
	Acquire(settleProbe.get(), 4);
	FlushChecked(false);
	EXPECT_EQ(stats.prefilterStarted, 2u);
	BeginFrameChecked(true);
	Acquire(settleProbe.get(), 4);
	FlushChecked(true);
	EXPECT_EQ(stats.uploadedProbes, 1);
	EXPECT_EQ(stats.prefilterPublished, 2u);
	EXPECT_TRUE(R_ModernSpecularProbeAtlas_FrameReady());

	// A source reloaded while its filter runs loses the placement as changed.
	std::unique_ptr<kaImage> reloaded = RGBA8Cube("reloadedProbe", 64, 12);
	BeginFrameChecked(true);
	Acquire(reloaded.get(), 5);
	FlushChecked(false);
	// Reloaded between two flushes of one frame, while the placement still stands for the old
	// storage.
	GenerateCube(*reloaded, RandomFaces(64, 13), 64);
	// Copied out, because the flush changes stats behind the reference.
	const uint32_t cancelled = stats.prefilterCancelled;
	FlushChecked(true);
	EXPECT_EQ(stats.rejectChanged, 1);
	EXPECT_STREQ(stats.lastReject, "source-changed");
	EXPECT_FALSE(R_ModernSpecularProbeAtlas_Entry(5).used);
	EXPECT_EQ(stats.prefilterCancelled, cancelled + 1);
	R_ModernSpecularProbeAtlas_Shutdown();
}

void Scenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// The scenarios share one context and each starts the atlas itself. This one leaves it
	// running, so the next StartAtlas initialises it anew.
	AllocationStorageAndBuiltInContent();
	PlacementsEvictionsAndRejects();
	FailedStorageMakesEveryAcquisitionUnavailable();
	FlushingFiltersAndUploadsProbes();
	// GL keeps an error until it is read, so this one query covers what the four scenarios left
	// unread.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

// Skips itself unless the variable is set, because the scenario needs a process and context of its
// own. The fake services are built first, since the scenario sets cvars, and are destroyed after
// it.
TEST(DeviceBringUpProbeAtlasChild, Run) {
	if (std::getenv(scenarioVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the probe atlas test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario();
}

TEST(DeviceBringUp, SpecularProbeAtlasStoresFiltersAndUploadsProbesOnTheRealContext) {
	displaytest::RunChildTest(scenarioVariable, "1", "DeviceBringUpProbeAtlasChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
