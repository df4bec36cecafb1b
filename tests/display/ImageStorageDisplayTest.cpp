// Image textures on the real context (Mesa's llvmpipe): storage, uploads and readbacks against
// plain GL queries, binding through the tracked units, copies of the window's buffers, and sampler
// state. The scenario runs in a child, so its context and images live for it alone.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "platform/RenderWindowServices.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/codecs/ImageFile_dds.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "display/DisplayChild.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Brings a small hidden window up once and runs its check functions one after another on that
// context, comparing what the engine records about a texture with what GL itself reports. The
// functions share the context, backEnd, glConfig and the log behind the fake pointer, so a
// function that switches off a glConfig capability puts it back before it ends. Scenario drains GL
// errors once after bring-up, and many functions end by requiring that no error is pending, so a
// stray error shows up close to its cause. HandAttempt opens a restart attempt for the functions
// that check receipts and refusals.
const char scenarioVariable[] = "VELMOR_IMAGE_STORAGE_SCENARIO";

// Set by the child test around Scenario and null otherwise; the check functions read warnings and
// output through it.
FakeCommon *fake = nullptr;

// Empties GL's error flags. The bound ends the loop even if GL keeps reporting an error, as it can
// without a usable context.
void DrainErrors() {
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
}

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on each run
// and a failure can be repeated. Each byte is the top eight bits of a 32-bit draw.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
	std::mt19937 random(seed);
	std::vector<uint8_t> bytes(count);
	for (uint8_t &b : bytes) {
		b = static_cast<uint8_t>(random() >> 24);
	}
	return bytes;
}

// Allocates storage without content. For an array texture the depth is its number of layers.
// Options not named here, such as the sample count, keep the defaults of kaImageOpts.
void Alloc(kaImage &image, int type, textureFormat_t format, int w, int h, int depth, int levels,
           textureFilter_t filter = TF_LINEAR, textureRepeat_t repeat = TR_CLAMP) {
	kaImageOpts opts;
	opts.textureType = type;
	opts.format = format;
	opts.width = w;
	opts.height = h;
	opts.depth = depth;
	opts.numLevels = levels;
	image.AllocImage(opts, filter, repeat);
}

// Queries GL directly and leaves the texture bound on the active unit, without telling the
// engine's binding records. SamplerState relies on that binding for the border colour it reads
// next.
GLint TexParameter(GLenum target, int texnum, GLenum name) {
	glBindTexture(target, static_cast<GLuint>(texnum));
	GLint value = 0;
	glGetTexParameteriv(target, name, &value);
	return value;
}

// Number of binds that went through the wrapper below; a bind the engine skips does not raise it.
int bindTextureUnitCalls = 0;
PFNGLBINDTEXTUREUNITPROC realBindTextureUnit = nullptr;
// Stands in for GLEW's function pointer while binds are counted, and forwards to the real function
// so that the texture is still bound. The calling convention has to match the pointer's type.
void GLAPIENTRY CountingBindTextureUnit(GLuint unit, GLuint texture) {
	bindTextureUnitCalls++;
	realBindTextureUnit(unit, texture);
}

void BindingAndSmallQueries() {
	// Limits as bring-up recorded them; the active unit 8 is outside the tracked ones.
	EXPECT_EQ(glConfig.maxTextureUnits, 16);
	EXPECT_EQ(glConfig.maxTextureImageUnits, 32);
	kaImage image("bound");
	const std::vector<uint8_t> pixels = RandomBytes(4 * 4 * 4, 1);
	image.GenerateImage(pixels.data(), 4, 4, TF_LINEAR, TR_REPEAT, TD_DEFAULT);
	ASSERT_TRUE(image.IsLoaded());
	realBindTextureUnit = glBindTextureUnit;
	glBindTextureUnit = CountingBindTextureUnit;
	// Eight units are tracked, 0 to 7, so 8 is the first one outside. The bind has to warn and
	// make no GL call.
	backEnd.currentTextureUnit = 8;
	image.Bind();
	EXPECT_TRUE(fake->Warned("kaImage::Bind: tracked texture unit 8 is outside limits (tracked=8, textureUnits=16, "
	                         "imageUnits=32)"))
	    << fake->WarningLines();
	EXPECT_EQ(bindTextureUnitCalls, 0);
	GL_SelectTextureNoClient(3);
	// Clears what the unit remembers, so that the first bind cannot be skipped. The second finds
	// its own texture recorded, which is why two binds make one call.
	backEnd.textureUnits[3] = trackedTextureUnit{};
	image.Bind();
	image.Bind();
	EXPECT_EQ(bindTextureUnitCalls, 1);
	EXPECT_EQ(backEnd.textureUnits[3].current2DMap, image.texnum);
	EXPECT_EQ(backEnd.textureUnits[3].enabledTarget, TT_2D);
	GLint bound = 0;
	// This query answers for the active unit, which is unit 3 here.
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
	EXPECT_EQ(bound, image.texnum);
	EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
	// An untracked bind leaves the records and the active unit as they were.
	kaImage other("other");
	other.GenerateImage(pixels.data(), 4, 4, TF_LINEAR, TR_REPEAT, TD_DEFAULT);
	// The real function goes back in before anything else binds; the counting is over.
	glBindTextureUnit = realBindTextureUnit;
	other.BindUntracked(5);
	EXPECT_EQ(backEnd.textureUnits[5].current2DMap, 0);
	GLint active = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	// Unit 5 received the texture, yet unit 3 is still the active one.
	EXPECT_EQ(active, GL_TEXTURE3);
	// Uploads bind on the active unit; a purge forgets the texture there, so a new texture of the
	// same name is bound again.
	EXPECT_EQ(backEnd.textureUnits[3].current2DMap, other.texnum);
	other.PurgeImage();
	EXPECT_EQ(backEnd.textureUnits[3].current2DMap, 0);
	GL_SelectTextureNoClient(0);

	kaImage cube("cube");
	const std::vector<uint8_t> strip = RandomBytes(64 * 384 * 4, 2);
	// A strip six times as high as it is wide is taken as a cube: 384 is 6 times 64. One row less,
	// 383, and the same data becomes a flat image.
	cube.UploadScratch(strip.data(), 64, 384);
	EXPECT_EQ(cube.opts.textureType, TT_CUBIC);
	EXPECT_EQ(cube.opts.width, 64);
	EXPECT_EQ(cube.opts.height, 64);
	// The last argument picks the face. A cube has faces 0 to 5 and a flat image only face 0, so 6
	// and 1 are each the first value out of range.
	EXPECT_FALSE(cube.CopyFramebuffer(0, 0, 8, 8, 6));
	kaImage flat("flat");
	flat.UploadScratch(strip.data(), 64, 383);
	EXPECT_EQ(flat.opts.textureType, TT_2D);
	EXPECT_EQ(flat.opts.height, 383);
	EXPECT_FALSE(flat.CopyFramebuffer(0, 0, 8, 8, 1));
	// Faces read back as uploaded, one after the other in the strip.
	for (int face = 0; face < 6; face++) {
		std::vector<uint8_t> bytes;
		ASSERT_TRUE(R_GLImageStorage().ReadLevel(cube, 0, face, bytes));
		// Each face takes 64 * 64 * 4 = 16384 bytes, so face 2 starts at byte 32768 of the strip.
		EXPECT_EQ(0, std::memcmp(bytes.data(), strip.data() + face * 64 * 64 * 4, bytes.size())) << face;
	}
	// No size is no image: the scratch image keeps what it had.
	const int before = flat.texnum;
	flat.UploadScratch(strip.data(), 0, 0);
	flat.UploadScratch(strip.data(), -4, 8);
	EXPECT_EQ(flat.texnum, before);
	EXPECT_EQ(flat.opts.height, 383);

	kaImage dxt("dxt");
	Alloc(dxt, TT_2D, FMT_DXT1, 256, 256, 1, 9);
	ASSERT_TRUE(dxt.IsLoaded());
	// Blocks of 8 bytes per 4x4 texels: 32768 + 8192 + 2048 + 512 + 128 + 32 for the levels from
	// 256 down to 8, then 8 each for 4, 2 and 1, which still take a whole block.
	EXPECT_EQ(dxt.StorageSize(), 43704);
	kaImage dxtCube("dxtCube");
	Alloc(dxtCube, TT_CUBIC, FMT_DXT1, 256, 256, 1, 9);
	EXPECT_EQ(dxtCube.StorageSize(), 6 * 43704);

	// Rounds up, keeps exact powers, and gives 1 for zero and negative sizes.
	struct {
		int n, power;
	} powers[] = {{-3, 1}, {0, 1}, {1, 1}, {5, 8}, {8, 8}, {1000, 1024}};
	for (const auto &c : powers) {
		EXPECT_EQ(MakePowerOfTwo(c.n), c.power) << c.n;
	}

	kaImage white("_white");
	white.generatorFunction = [](kaImage *) {};
	const std::vector<uint8_t> ones(16 * 16 * 4, 255);
	white.GenerateImage(ones.data(), 16, 16, TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	EXPECT_EQ(white.opts.numLevels, 5);
	// Five levels, 16 down to 1, hold 256 + 64 + 16 + 4 + 1 = 341 texels of 4 bytes each. The
	// listing below shows these 1364 bytes as 1k.
	EXPECT_EQ(white.StorageSize(), 1364);
	// Earlier output would otherwise be part of the exact comparison below.
	fake->Clear();
	white.Print();
	EXPECT_EQ(fake->Output(), "F   16   16 RGBA8  mip  rept     0      1k  _white\n");
}

// Generated levels and compressed blocks read back as uploaded; Mesa's decoding of the blocks lies
// within a step of the truncating decoder.
void UploadsReadBack() {
	// Odd sizes on purpose: 13 by 7 has no power of two in it, and level 0 still has to come back
	// byte for byte, through the storage and through the image.
	const std::vector<uint8_t> pixels = RandomBytes(13 * 7 * 4, 3);
	kaImage generated("generated");
	generated.GenerateImage(pixels.data(), 13, 7, TF_LINEAR, TR_CLAMP, TD_LOOKUP_TABLE);
	std::vector<uint8_t> bytes;
	ASSERT_TRUE(R_GLImageStorage().ReadLevel(generated, 0, 0, bytes));
	EXPECT_EQ(bytes, pixels);
	int w = 0, h = 0;
	ASSERT_TRUE(generated.ReadPixelsRGBA8(bytes, w, h));
	EXPECT_EQ(bytes, pixels);

	// Rows of 6 one-byte texels are not a multiple of four bytes.
	kaImage lum("lum");
	Alloc(lum, TT_2D, FMT_LUM8, 6, 5, 1, 1);
	const std::vector<uint8_t> grey = RandomBytes(6 * 5, 4);
	// Under GL's default unpack alignment of 4, each 6-byte row would be read as 8 bytes and the
	// rows after the first would shift.
	ASSERT_TRUE(lum.SubImageUpload(0, 0, 0, 0, 6, 5, grey.data()));
	ASSERT_TRUE(R_GLImageStorage().ReadLevel(lum, 0, 0, bytes));
	EXPECT_EQ(bytes, grey);
	// A pitch wider than the rectangle takes every row from its place.
	const std::vector<uint8_t> wide = RandomBytes(9 * 5, 5);
	ASSERT_TRUE(lum.SubImageUpload(0, 0, 0, 0, 6, 5, wide.data(), 9));
	ASSERT_TRUE(R_GLImageStorage().ReadLevel(lum, 0, 0, bytes));
	for (int row = 0; row < 5; row++) {
		// Row r starts at byte 9r of the source and at 6r of the readback; the three bytes between
		// source rows must not show up.
		EXPECT_EQ(0, std::memcmp(bytes.data() + row * 6, wide.data() + row * 9, 6)) << row;
	}
	// The upload has to put the row length back to 0, or the next tightly packed upload would skip
	// bytes.
	GLint rowLength = -1;
	glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
	EXPECT_EQ(rowLength, 0);

	struct {
		textureFormat_t format;
		int tolerance;
	} compressed[] = {{FMT_DXT1, 1}, {FMT_DXT5, 2}};
	// Two checks per format: the stored blocks come back unchanged, and GL's decoding of them is
	// compared with the engine's own decoder texel by texel.
	for (const auto &c : compressed) {
		const int blockBytes = c.format == FMT_DXT1 ? 8 : 16;
		kaImage image(c.format == FMT_DXT1 ? "dxt1" : "dxt5");
		Alloc(image, TT_2D, c.format, 16, 16, 1, 1);
		// A 16x16 level has 4 by 4 blocks, hence 16 of them. Adding the format to the seed gives
		// each format its own data.
		const std::vector<uint8_t> blocks = RandomBytes(16 * blockBytes, 6 + c.format);
		ASSERT_TRUE(image.SubImageUpload(0, 0, 0, 0, 16, 16, blocks.data()));
		ASSERT_TRUE(R_GLImageStorage().ReadLevel(image, 0, 0, bytes));
		EXPECT_EQ(bytes, blocks);
		std::vector<uint8_t> decoded(16 * 16 * 4);
		glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, decoded.data());
		// Back to GL's default of 4, which LayeredStorage later expects to find.
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		int worst = 0;
		for (int block = 0; block < 16; block++) {
			uint8_t ours[64];
			if (c.format == FMT_DXT1) {
				R_DecodeBC1Block(blocks.data() + block * 8, ours, true);
			} else {
				R_DecodeBC3Block(blocks.data() + block * 16, ours);
			}
			for (int texel = 0; texel < 16; texel++) {
				// Turns a block and a texel within it into image coordinates: block 5, texel 6
				// lies at x = 4 + 2 = 6 and y = 4 + 1 = 5.
				const int x = (block % 4) * 4 + texel % 4, y = (block / 4) * 4 + texel / 4;
				for (int ch = 0; ch < 4; ch++) {
					worst = std::max(worst, std::abs(decoded[(y * 16 + x) * 4 + ch] - ours[texel * 4 + ch]));
				}
			}
		}
		EXPECT_LE(worst, c.tolerance) << R_TextureFormatName(c.format);
	}
	// Light images are RGB565, whose stored texels are little-endian like the host's.
	kaImage light("lights/test");
	// Red, green, blue and white use only full or empty channels, which five and six bits hold
	// exactly, so the comparison needs no tolerance.
	const std::vector<uint8_t> primaries = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
	light.GenerateImage(primaries.data(), 2, 2, TF_LINEAR, TR_CLAMP, TD_LIGHT);
	ASSERT_EQ(light.opts.format, FMT_RGB565);
	std::vector<uint8_t> expanded(2 * 2 * 4);
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(light.texnum));
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, expanded.data());
	EXPECT_EQ(expanded, primaries);

	// RGBA16F reads back as 8-bit texels that GL converted.
	kaImage half("half");
	Alloc(half, TT_2D, FMT_RGBA16F, 2, 1, 1, 1);
	const uint16_t halves[8] = {0x3C00, 0x3800, 0, 0x3C00, 0, 0x3C00, 0x3C00, 0x3C00};
	ASSERT_TRUE(half.SubImageUpload(0, 0, 0, 0, 2, 1, halves));
	ASSERT_TRUE(half.ReadPixelsRGBA8(bytes, w, h));
	ASSERT_EQ(bytes.size(), 8u);
	const uint8_t converted[8] = {255, 128, 0, 255, 0, 255, 255, 255};
	for (int i = 0; i < 8; i++) {
		// One half becomes 127.5 in eight bits, which may round either way, hence the tolerance of
		// 1.
		EXPECT_NEAR(bytes[i], converted[i], 1) << i;
	}

	// A new storage replaces the texture: the old name is deleted, not leaked.
	const GLuint old = static_cast<GLuint>(half.texnum);
	// The new name has to differ from the old one, and the old one has to be gone. Deleting first
	// could not promise that, since GL may hand a freed name out again.
	half.AllocImage();
	EXPECT_TRUE(half.IsLoaded());
	EXPECT_NE(static_cast<GLuint>(half.texnum), old);
	EXPECT_FALSE(glIsTexture(old));

	// Without BPTC a BC7 image falls back to uncompressed RGBA8 storage, with a warning.
	glConfig.hasBptc = false;
	kaImage bc7("bc7");
	Alloc(bc7, TT_2D, FMT_BC7, 8, 8, 1, 1);
	glConfig.hasBptc = true;
	EXPECT_TRUE(fake->Warned("bc7 holds BC7/BPTC data but this renderer does not expose BPTC; uploading as "
	                         "uncompressed RGBA8"));
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bc7.texnum));
	GLint internal = 0;
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
	EXPECT_EQ(internal, GL_RGBA8);

	// A sub-rectangle past a small level's edge is cut there: one block fills the 2 by 2 level.
	kaImage small("small");
	Alloc(small, TT_2D, FMT_DXT1, 8, 8, 1, 3);
	const std::vector<uint8_t> block = RandomBytes(8, 9);
	EXPECT_TRUE(small.SubImageUpload(2, 0, 0, 0, 4, 4, block.data()));
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Uploads each level of volumes and arrays one slice at a time and reads the level back whole, so
// a slice put in the wrong place or a wrong stride shows up as a difference.
void LayeredStorage() {
	struct Case {
		const char *what;
		int type;
		textureFormat_t format;
		int w, h, d, levels;
	} cases[] = {
	    {"volume RGBA8", TT_3D, FMT_RGBA8, 8, 8, 8, 4},       {"volume LUM8", TT_3D, FMT_LUM8, 6, 5, 3, 1},
	    {"volume RGBA16F", TT_3D, FMT_RGBA16F, 4, 4, 4, 3},   {"array RGBA8", TT_2D_ARRAY, FMT_RGBA8, 8, 8, 5, 4},
	    {"array RGBA16F", TT_2D_ARRAY, FMT_RGBA16F, 7, 3, 2, 1}, {"array DXT1", TT_2D_ARRAY, FMT_DXT1, 8, 8, 3, 2},
	    {"volume BC7", TT_3D, FMT_BC7, 8, 8, 4, 1},           {"volume BC6H", TT_3D, FMT_BC6H_UF16, 8, 8, 2, 1},
	};
	// Counts up with each level, so no two levels carry the same data and a mix-up cannot go
	// unnoticed.
	uint32_t seed = 20;
	for (const Case &c : cases) {
		kaImage image(c.what);
		Alloc(image, c.type, c.format, c.w, c.h, c.d, c.levels);
		ASSERT_TRUE(image.IsLoaded()) << c.what << fake->WarningLines();
		for (int level = 0; level < c.levels; level++) {
			const int w = std::max(1, c.w >> level), h = std::max(1, c.h >> level);
			// A volume's depth halves with each level while an array keeps its layers: at level 2
			// the 8x8x8 volume is 2x2x2, but the 8x8x5 array is 2x2x5.
			const int d = c.type == TT_3D ? std::max(1, c.d >> level) : c.d;
			const size_t layerBytes = R_ImageLevelBytes(c.format, w, h);
			std::vector<uint8_t> expected = RandomBytes(layerBytes * d, seed++);
			if (c.format == FMT_RGBA16F) {
				// Finite halves: exponents below the all-ones pattern.
				for (size_t i = 1; i < expected.size(); i += 2) {
					// The odd bytes are the high halves of little-endian values. The mask drops
					// the sign and the top exponent bit, so 0xFF becomes 0x3B and no value is
					// infinite or NaN, which might not survive a readback unchanged.
					expected[i] &= 0x3B;
				}
			}
			for (int layer = 0; layer < d; layer++) {
				ASSERT_TRUE(image.SubImageUpload(level, 0, 0, layer, w, h, expected.data() + layer * layerBytes))
				    << c.what;
			}
			std::vector<uint8_t> bytes;
			ASSERT_TRUE(image.ReadLevelBytes(level, bytes)) << c.what << " level " << level;
			EXPECT_EQ(bytes, expected) << c.what << " level " << level;
		}
		// Slices past the level's depth upload nothing.
		const std::vector<uint8_t> spare(R_ImageLevelBytes(c.format, c.w, c.h), 1);
		// Slices count from 0, so c.d is the first one past the end.
		EXPECT_FALSE(image.SubImageUpload(0, 0, 0, c.d, c.w, c.h, spare.data())) << c.what;
	}
	GLint alignment = 0;
	glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
	EXPECT_EQ(alignment, 4); // the readbacks put it back

	fake->Clear();
	kaImage refused("dxtVolume");
	Alloc(refused, TT_3D, FMT_DXT1, 8, 8, 2, 1);
	EXPECT_FALSE(refused.IsLoaded());
	// 0x500 is GL_INVALID_ENUM. GL itself refuses the block format for a volume, and the image has
	// to end up not loaded instead of keeping a texture without storage.
	EXPECT_TRUE(fake->Warned("dxtVolume: OpenGL refused 8x8x2 volume storage (0x500)")) << fake->WarningLines();
	EXPECT_FALSE(R_ImageFormatAllowedInVolume(FMT_DXT1));
	EXPECT_TRUE(R_ImageFormatAllowedInVolume(FMT_BC7));
	kaImage tooDeep("deep");
	// A 16x16 image has at most five levels, 16 down to 1, so a sixth is refused.
	Alloc(tooDeep, TT_2D_ARRAY, FMT_RGBA8, 16, 16, 2, 6);
	EXPECT_FALSE(tooDeep.IsLoaded());
	EXPECT_TRUE(fake->Warned("deep: 6 levels for a 16x16x2 image"));
	// The error raised by the refused volume must have been consumed on the way, or it would be
	// blamed on a later call.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The GL state a framebuffer copy touches and has to put back. Copies takes one snapshot up front
// and compares with it after its copies.
struct bufferState_t {
	GLint readFramebuffer, drawFramebuffer, readBuffer, drawBuffer, box[4];
	GLboolean scissor;
	bool operator==(const bufferState_t &o) const {
		// The box can be compared as raw memory because it is four plain integers without padding.
		return readFramebuffer == o.readFramebuffer && drawFramebuffer == o.drawFramebuffer &&
		       readBuffer == o.readBuffer && drawBuffer == o.drawBuffer && scissor == o.scissor &&
		       std::memcmp(box, o.box, sizeof(box)) == 0;
	}
};

// Framebuffer objects in existence: the copies make one each for colour and depth, once.
int Framebuffers() {
	int count = 0;
	// Tests the names 1 to 63 and counts those GL knows as framebuffers. Others may exist besides
	// those of the copies, so callers compare with a count taken beforehand.
	for (GLuint name = 1; name < 64; name++) {
		count += glIsFramebuffer(name) ? 1 : 0;
	}
	return count;
}

bufferState_t BufferState() {
	bufferState_t s{};
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
	glGetIntegerv(GL_READ_BUFFER, &s.readBuffer);
	glGetIntegerv(GL_DRAW_BUFFER, &s.drawBuffer);
	glGetIntegerv(GL_SCISSOR_BOX, s.box);
	s.scissor = glIsEnabled(GL_SCISSOR_TEST);
	return s;
}

// Clears the window to known values, then copies a rectangle of it into images by each path:
// direct copy, blit through a framebuffer object, and readback for multisampled depth. After each
// copy the buffer state must equal the snapshot.
void Copies() {
	EXPECT_EQ(R_DefaultFramebufferSamples(), 0);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	// A scissor left on would limit the clear to its box and leave the copied rectangle undefined.
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
	glClearDepth(0.375);
	glDepthMask(GL_TRUE);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	glFinish();
	// The copies must leave a scissor box they switch off, and the buffers, as they were.
	glEnable(GL_SCISSOR_TEST);
	glScissor(1, 2, 3, 4);
	glReadBuffer(GL_BACK);
	glDrawBuffer(GL_BACK);
	const bufferState_t before = BufferState();
	const int framebuffers = Framebuffers();

	kaImage depthSource("depthSource");
	// The same image serves as colour in one target and as depth in the other. The colour copies
	// use the first and the depth copies the second.
	kaRenderTexture colorTarget(&depthSource, nullptr);
	kaRenderTexture depthTarget(nullptr, &depthSource);
	struct Case {
		const char *what;
		kaRenderTexture *target;
		bool hideBlit;
		int depthSamples;
		// Framebuffer objects expected beyond the starting count once the case has run.
		int framebuffersAfter;
	} cases[] = {
	    {"copy", nullptr, false, 0, 0},
	    {"blit", nullptr, false, 0, 1},
	    {"readback", nullptr, true, 4, 1},
	};
	// A current render target is what moves a copy from the direct path to the blit; a null one
	// means the window.
	cases[1].target = &colorTarget;
	for (const Case &c : cases) {
		kaImage color(va("color %s", c.what));
		color.isScratch = true;
		Alloc(color, TT_2D, FMT_RGBA8, 4, 4, 1, 1);
		backEnd.currentRenderTargets[0] = c.target;
		if (c.hideBlit) {
			continue; // a colour copy has no readback path
		}
		// The image starts at 4x4 and has to grow to the copied 16x16.
		ASSERT_TRUE(color.CopyFramebuffer(8, 8, 16, 16)) << c.what;
		EXPECT_TRUE(BufferState() == before) << c.what;
		EXPECT_EQ(Framebuffers(), framebuffers + c.framebuffersAfter) << c.what;
		std::vector<uint8_t> rgba;
		int w = 0, h = 0;
		ASSERT_TRUE(color.ReadPixelsRGBA8(rgba, w, h)) << c.what;
		ASSERT_EQ(w, 16);
		// The clear colour in eight bits: 0.25 * 255 = 63.75 rounds to 64, 0.5 to 128 and 0.75 *
		// 255 = 191.25 to 191. The first and last texels are opposite corners of the rectangle.
		EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<uint8_t>{64, 128, 191, 255}))
		    << c.what;
		EXPECT_EQ(std::vector<uint8_t>(rgba.end() - 4, rgba.end()), (std::vector<uint8_t>{64, 128, 191, 255}))
		    << c.what;
	}
	// A plain image becomes an RGBA8 copy target of the copy's size first.
	kaImage plain("textures/plain");
	Alloc(plain, TT_2D, FMT_DXT1, 4, 4, 1, 3);
	// The last colour case left a null render target, so this takes the direct path and adds no
	// framebuffer.
	ASSERT_TRUE(plain.CopyFramebuffer(8, 8, 16, 16));
	EXPECT_EQ(plain.opts.format, FMT_RGBA8);
	EXPECT_EQ(plain.opts.numLevels, 1);
	std::vector<uint8_t> copied;
	int cw = 0, ch = 0;
	ASSERT_TRUE(plain.ReadPixelsRGBA8(copied, cw, ch));
	EXPECT_EQ(cw, 16);
	EXPECT_EQ(std::vector<uint8_t>(copied.begin(), copied.begin() + 4), (std::vector<uint8_t>{64, 128, 191, 255}));
	cases[1].target = &depthTarget;
	cases[2].target = &depthTarget;
	// Drops earlier warnings, so the count at the end covers the depth copies alone.
	fake->Clear();
	for (const Case &c : cases) {
		kaImage depth(va("depth %s", c.what));
		depth.isScratch = true;
		Alloc(depth, TT_2D, FMT_RGBA8, 4, 4, 1, 1);
		backEnd.currentRenderTargets[0] = c.target;
		// Four samples together with the hidden blit force the readback path; the other cases run
		// with 0.
		depthSource.opts.numSamples = c.depthSamples;
		r_imageCopyHideBlit = c.hideBlit;
		// The second pass has to reuse the framebuffer and stay silent, which the framebuffer
		// count and the warning count confirm.
		for (int again = 0; again < 2; again++) {
			ASSERT_TRUE(depth.CopyDepthbuffer(8, 8, 16, 16)) << c.what;
		}
		r_imageCopyHideBlit = false;
		EXPECT_TRUE(BufferState() == before) << c.what;
		// The extra 1 is the colour blit's framebuffer, still alive from the first loop. The
		// direct depth copy therefore ends at one above the start, and the blit at two.
		EXPECT_EQ(Framebuffers(), framebuffers + 1 + c.framebuffersAfter) << c.what;
		EXPECT_EQ(depth.opts.format, FMT_DEPTH);
		std::vector<float> values(16 * 16, -1.0f);
		glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(depth.texnum));
		glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
		EXPECT_NEAR(values[0], 0.375f, 1e-6f) << c.what;
		// Index 255 is the last of the 16 by 16 values, the corner opposite the first.
		EXPECT_NEAR(values[255], 0.375f, 1e-6f) << c.what;
	}
	depthSource.opts.numSamples = 0;
	// The render targets are locals of this function, so the back end must not keep pointing at
	// one after it returns.
	backEnd.currentRenderTargets[0] = nullptr;
	// The readback fallback warns once per run.
	int warned = 0;
	for (const std::string &line : fake->warnings) {
		warned += line.find("missing framebuffer blit support for MSAA depth resolve") != std::string::npos;
	}
	EXPECT_EQ(warned, 1) << fake->WarningLines();
	// Frees the framebuffers of both the colour and the depth copies, which brings the count back
	// to where it began.
	R_PurgeFramebufferCopyFBOs();
	EXPECT_EQ(Framebuffers(), framebuffers);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	glDisable(GL_SCISSOR_TEST);
}

void SamplerState() {
	kaImage mip("mip");
	// TF_DEFAULT makes the image follow image_filter, and with four levels the mipmapped filters
	// apply.
	Alloc(mip, TT_2D, FMT_RGBA8, 8, 8, 1, 4, TF_DEFAULT, TR_REPEAT);
	struct {
		const char *filter;
		GLint min, mag;
	} filters[] = {
	    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
	    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
	    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
	    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
	    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
	    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
	};
	for (const auto &f : filters) {
		cvarSystem->SetCVarString("image_filter", f.filter);
		// A changed cvar does not reach an existing texture by itself here; this call applies it.
		mip.RefreshSamplerState();
		EXPECT_EQ(TexParameter(GL_TEXTURE_2D, mip.texnum, GL_TEXTURE_MIN_FILTER), f.min) << f.filter;
		EXPECT_EQ(TexParameter(GL_TEXTURE_2D, mip.texnum, GL_TEXTURE_MAG_FILTER), f.mag) << f.filter;
	}
	// Later images with the default filter expect trilinear filtering again.
	cvarSystem->SetCVarString("image_filter", "GL_LINEAR_MIPMAP_LINEAR");

	struct {
		textureRepeat_t repeat;
		GLint wrap;
		// The two zero clamps differ only in border alpha: 1 gives opaque black, 0 transparent
		// black. For the other modes this is GL's initial border colour.
		float border[4];
	} repeats[] = {
	    {TR_REPEAT, GL_REPEAT, {0, 0, 0, 0}},
	    {TR_MIRRORED_REPEAT, GL_MIRRORED_REPEAT, {0, 0, 0, 0}},
	    {TR_CLAMP, GL_CLAMP_TO_EDGE, {0, 0, 0, 0}},
	    {TR_CLAMP_TO_ZERO, GL_CLAMP_TO_BORDER, {0, 0, 0, 1}},
	    {TR_CLAMP_TO_ZERO_ALPHA, GL_CLAMP_TO_BORDER, {0, 0, 0, 0}},
	};
	for (const auto &r : repeats) {
		kaImage image("wrapped");
		Alloc(image, TT_2D, FMT_RGBA8, 4, 4, 1, 1, TF_NEAREST, r.repeat);
		EXPECT_EQ(TexParameter(GL_TEXTURE_2D, image.texnum, GL_TEXTURE_WRAP_S), r.wrap) << r.repeat;
		EXPECT_EQ(TexParameter(GL_TEXTURE_2D, image.texnum, GL_TEXTURE_WRAP_T), r.wrap) << r.repeat;
		EXPECT_EQ(TexParameter(GL_TEXTURE_2D, image.texnum, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
		float border[4] = {-1, -1, -1, -1};
		glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
		EXPECT_EQ(0, std::memcmp(border, r.border, sizeof(border))) << r.repeat;
	}

	kaImage font("font");
	font.usage = TD_FONT;
	// No format and no level count are given, so the allocation has to work them out, with the
	// font usage leading to the green and alpha colour format.
	Alloc(font, TT_2D, FMT_NONE, 8, 8, 1, 0, TF_LINEAR, TR_CLAMP);
	EXPECT_EQ(font.opts.colorFormat, CFM_GREEN_ALPHA);
	// The glyph's value is stored in green. Shaders see white in all three colours with that value
	// as alpha.
	const GLint fontSwizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_GREEN};
	const GLenum channels[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B,
	                            GL_TEXTURE_SWIZZLE_A};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(TexParameter(GL_TEXTURE_2D, font.texnum, channels[i]), fontSwizzle[i]) << i;
	}
	// An alpha texture reads its value as alpha: white with that alpha.
	kaImage alpha("alpha");
	Alloc(alpha, TT_2D, FMT_ALPHA, 4, 4, 1, 1);
	EXPECT_EQ(TexParameter(GL_TEXTURE_2D, alpha.texnum, GL_TEXTURE_SWIZZLE_A), GL_ALPHA);

	// Anisotropy follows image_anisotropy on default-filtered mipmapped textures only.
	kaImage *defaulted = globalImages->ImageFromFunction("_anisoDefault", [](kaImage *image) {
		Alloc(*image, TT_2D, FMT_RGBA8, 8, 8, 1, 4, TF_DEFAULT, TR_REPEAT);
	});
	kaImage *linear = globalImages->ImageFromFunction("_anisoLinear", [](kaImage *image) {
		Alloc(*image, TT_2D, FMT_RGBA8, 8, 8, 1, 4, TF_LINEAR, TR_REPEAT);
	});
	ASSERT_TRUE(defaulted->IsLoaded() && linear->IsLoaded());
	cvarSystem->SetCVarInteger("image_anisotropy", 4);
	globalImages->ApplyPendingImageCvars(true);
	float level = 0;
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(defaulted->texnum));
	glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &level);
	EXPECT_EQ(level, 4.0f);
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(linear->texnum));
	glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &level);
	// The linear image has the same size and levels, so its filter alone keeps it at 1.
	EXPECT_EQ(level, 1.0f);
	// Above the context's maximum it is clamped there.
	EXPECT_EQ(glConfig.maxTextureAnisotropy, 16.0f);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Uploads bind through the back end's direct-access cache, which skips a repeated bind; purging a
// texture hands its name back to GL, so the next texture may get it and must still be bound.
void DirectAccessBindingsAfterAPurge() {
	kaImage first("directFirst");
	Alloc(first, TT_2D, FMT_RGBA8, 4, 4, 1, 1);
	const int name = first.texnum;
	R_BindTextureForDirectAccess(GL_TEXTURE_2D, name);
	EXPECT_TRUE(RB_TextureBindingCached(GL_TEXTURE_2D, static_cast<uint32_t>(name)));
	GLint bound = -1;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
	EXPECT_EQ(bound, name);
	first.PurgeImage();
	EXPECT_FALSE(RB_TextureBindingCached(GL_TEXTURE_2D, static_cast<uint32_t>(name)));
	// GL may or may not reuse the freed name at once, so several rounds are tried. The width of 8,
	// against 4 for the first image, shows that the bound texture is the new one.
	for (int i = 0; i < 4; i++) {
		kaImage next("directNext");
		Alloc(next, TT_2D, FMT_RGBA8, 8, 2, 1, 1);
		R_BindTextureForDirectAccess(GL_TEXTURE_2D, next.texnum);
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
		EXPECT_EQ(bound, next.texnum) << i;
		GLint width = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
		EXPECT_EQ(width, 8) << i;
		next.PurgeImage();
	}
	DrainErrors();
}

namespace ip = velmor::imagePolicy;

// A restart's attempt driven by hand: the device reload began on a newer presentation than the
// attempt's start, so operations write receipts.
class HandAttempt {
public:
	// Opens an attempt under the live policy. Begun is false if the attempt could not start, so
	// tests assert it before they rely on receipts.
	explicit HandAttempt(bool reloadBegun = true) {
		attempt.request.policy = ip::ReadPolicy();
		R_GetDisplayPresentation(&attempt.startPresentation);
		// One generation back makes the current presentation newer than the attempt's start. The
		// check for 0 keeps the unsigned value from wrapping round.
		attempt.startPresentation.generation = attempt.startPresentation.generation > 0
		                                           ? attempt.startPresentation.generation - 1
		                                           : 0;
		attempt.deviceReloadBegun = reloadBegun;
		begun = ip::BeginAttemptForTest(attempt);
	}
	~HandAttempt() { End(); }
	// Ends the attempt once. A test may call it early so that its later GL work runs outside the
	// attempt; the destructor then does nothing.
	void End() {
		if (begun) {
			ip::EndAttemptForTest(attempt);
			begun = false;
		}
	}
	// Proofs are keyed by the image's address. Null means that no operation on this image has left
	// a receipt.
	const ip::ImageProof *Proof(const kaImage &image) const {
		const auto found = attempt.proofs.find(&image);
		return found == attempt.proofs.end() ? nullptr : &found->second;
	}

	ip::Attempt attempt;
	bool begun = false;
};

uint64_t PresentationGeneration() {
	renderDisplayPresentation_t record{};
	R_GetDisplayPresentation(&record);
	return record.generation;
}

// Lets GL convert whatever the texture stores to RGBA8, bypassing the engine's own readback so
// that it can serve as an independent witness. The cast makes the size product run in size_t.
std::vector<uint8_t> Level0RGBA8(const kaImage &image) {
	std::vector<uint8_t> bytes(static_cast<size_t>(image.opts.width) * image.opts.height * 4);
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	return bytes;
}

// GL_MAX_SAMPLES is 4 on llvmpipe: a request for 8 is clamped, warned once per allocation and
// kept, so a reallocation asks for 4 and warns no more.
void MultisampleClamp() {
	GLint maxSamples = 0;
	glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
	ASSERT_EQ(maxSamples, 4);
	kaImage image("msaaEight");
	kaImageOpts opts;
	opts.format = FMT_RGBA8;
	opts.width = 32;
	opts.height = 16;
	opts.numLevels = 1;
	opts.numSamples = 8;
	image.AllocImage(opts, TF_LINEAR, TR_CLAMP);
	ASSERT_TRUE(image.IsLoaded());
	const std::string warning = "Requested 8 MSAA samples, clamping to 4 for msaaEight";
	EXPECT_TRUE(fake->Warned(warning)) << fake->WarningLines();
	EXPECT_EQ(image.opts.numSamples, 4);
	glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, static_cast<GLuint>(image.texnum));
	GLint samples = 0;
	// Asks GL for the real sample count, since the image's options alone would not show what was
	// allocated.
	glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &samples);
	EXPECT_EQ(samples, 4);
	const auto warned = [&] { return std::count(fake->warnings.begin(), fake->warnings.end(), warning); };
	const auto before = warned();
	// Allocates again from the options the image kept. They now say 4, so there is nothing left to
	// clamp or to warn about.
	image.AllocImage();
	EXPECT_EQ(warned(), before);
	EXPECT_EQ(image.opts.numSamples, 4);
	glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, static_cast<GLuint>(image.texnum));
	glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &samples);
	EXPECT_EQ(samples, 4);
	glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A BPTC or ETC2 format the context does not expose becomes uncompressed RGBA8 storage whether
// the levels come from immutable storage or are specified one by one, and the active attempt
// records why; block uploads into it are refused.
void FallbackStorageInAnAttempt() {
	struct Case {
		textureFormat_t format;
		// Chooses the path: immutable storage made in one call, or each level specified on its
		// own. Both have to give the same fallback.
		bool immutable;
		const char *observed;
	} cases[] = {
	    {FMT_BC7, true, "Requested GL BC7/BPTC image format is unsupported"},
	    {FMT_BC7, false, "Requested GL BC7/BPTC image format is unsupported"},
	    {FMT_ETC2_RGBA8, false, "Requested GL ETC2/EAC image format is unsupported"},
	};
	const bool immutableBefore = glConfig.backendCaps.textureStorage;
	const bool bptcBefore = glConfig.hasBptc;
	const bool etc2Before = glConfig.hasEtc2;
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(R_TextureFormatName(c.format)) + (c.immutable ? " immutable" : " per level"));
		glConfig.hasBptc = false;
		glConfig.hasEtc2 = false;
		glConfig.backendCaps.textureStorage = c.immutable;
		kaImage image("fallback");
		{
			// The reload has not begun here, so the attempt serves to record the reason for the
			// fallback, not receipts. The inner block ends it before the GL checks.
			HandAttempt hand(false);
			ASSERT_TRUE(hand.begun);
			Alloc(image, TT_2D, c.format, 16, 8, 1, 3);
			EXPECT_STREQ(hand.attempt.error, c.observed);
		}
		// Put back right after the allocation, so that the checks below and the next case start
		// from the context's real capabilities.
		glConfig.hasBptc = bptcBefore;
		glConfig.hasEtc2 = etc2Before;
		glConfig.backendCaps.textureStorage = immutableBefore;
		ASSERT_TRUE(image.IsLoaded());
		glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
		GLint immutable = -1;
		glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
		// Confirms that the case really took the path it names.
		EXPECT_EQ(immutable != 0, c.immutable);
		for (int level = 0; level < 3; level++) {
			GLint internal = 0, compressed = -1, width = 0, height = 0;
			glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &internal);
			glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED, &compressed);
			glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
			glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
			EXPECT_EQ(internal, GL_RGBA8) << level;
			EXPECT_EQ(compressed, 0) << level;
			EXPECT_EQ(width, 16 >> level) << level;
			EXPECT_EQ(height, 8 >> level) << level;
		}
		// The storage reads back as RGBA8 texels of the level's size.
		EXPECT_EQ(Level0RGBA8(image).size(), 16u * 8u * 4u);
		// A 16x8 level is 4 by 2 blocks, so 8 blocks of 16 bytes. They cannot go into RGBA8
		// texels, and the upload has to be refused without raising a GL error.
		const std::vector<uint8_t> blocks = RandomBytes(8 * 16, 11);
		EXPECT_FALSE(image.SubImageUpload(0, 0, 0, 0, 16, 8, blocks.data()));
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}
}

// Allocation and upload receipts of a reload carry the device lifetime and the image's storage
// generation; whole levels set their bit, rectangles inside one count without it.
void ReceiptsCarryGenerations() {
	HandAttempt hand;
	ASSERT_TRUE(hand.begun);
	kaImage image("receipts");
	Alloc(image, TT_2D, FMT_RGBA8, 8, 4, 1, 2);
	ASSERT_TRUE(image.IsLoaded());
	const ip::ImageProof *proof = hand.Proof(image);
	ASSERT_NE(proof, nullptr);
	EXPECT_TRUE(proof->allocated);
	// Ties the proof to the device lifetime that is current now, so that a proof from before a
	// reload can be told apart.
	EXPECT_EQ(proof->lifetime, PresentationGeneration());
	EXPECT_EQ(proof->allocationGeneration, image.storageGeneration);
	EXPECT_EQ(proof->instance, image.instanceIdentity);
	EXPECT_EQ(hand.attempt.receipt.allocationReceipts, 1u);
	EXPECT_EQ(hand.attempt.receipt.uploadReceipts, 0u);

	const std::vector<uint8_t> level0 = RandomBytes(8 * 4 * 4, 12), level1 = RandomBytes(4 * 2 * 4, 13);
	// A 2x2 rectangle inside the 8x4 level raises the receipt count but leaves the level's bit
	// clear, because the rest of the level is still unwritten.
	ASSERT_TRUE(image.SubImageUpload(0, 2, 1, 0, 2, 2, level0.data()));
	EXPECT_EQ(hand.attempt.receipt.uploadReceipts, 1u);
	EXPECT_EQ(hand.Proof(image)->uploadMasks[0], 0u);
	ASSERT_TRUE(image.SubImageUpload(0, 0, 0, 0, 8, 4, level0.data()));
	ASSERT_TRUE(image.SubImageUpload(1, 0, 0, 0, 4, 2, level1.data()));
	EXPECT_EQ(hand.attempt.receipt.uploadReceipts, 3u);
	// Whole uploads of levels 0 and 1 set bits 0 and 1, which gives 3. The receipt count is 3 as
	// well, but as one partial upload plus two whole ones.
	EXPECT_EQ(hand.Proof(image)->uploadMasks[0], 3u);

	// A new allocation is a new generation: its proof starts over.
	const uint64_t first = image.storageGeneration;
	image.AllocImage();
	EXPECT_GT(image.storageGeneration, first);
	EXPECT_EQ(hand.Proof(image)->allocationGeneration, image.storageGeneration);
	// The earlier uploads went into storage that is gone, so they no longer count for the new one.
	EXPECT_EQ(hand.Proof(image)->uploadMasks[0], 0u);
	EXPECT_EQ(hand.attempt.receipt.allocationReceipts, 2u);
	EXPECT_STREQ(hand.attempt.error, "");
}

// Every way the policy refuses device work leaves the texture, its content and its generation as
// they were and writes no receipt.
void RefusedOperationsChangeNothing() {
	struct Case {
		const char *what;
		// Runs after the attempt has begun and breaks one condition the policy checks, so the
		// attempt starts valid and is refused only afterwards.
		void (*arrange)(HandAttempt &);
		bool offThread;
	} cases[] = {
	    {"preparation", [](HandAttempt &h) { h.attempt.preparation = true; }, false},
	    {"moved epoch", [](HandAttempt &) { R_ImagePolicyResourceDestroyed(); }, false},
	    {"changed policy", [](HandAttempt &h) { h.attempt.request.policy.downSizeLimit += 1; }, false},
	    {"off the renderer thread", [](HandAttempt &) {}, true},
	};
	// Makes this thread the renderer thread, so that the thread started for the last case counts
	// as a different one.
	ASSERT_TRUE(R_ImagePolicyBindRendererThread());
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		kaImage image("refused");
		Alloc(image, TT_2D, FMT_RGBA8, 4, 4, 1, 1);
		const std::vector<uint8_t> content = RandomBytes(4 * 4 * 4, 14);
		ASSERT_TRUE(image.SubImageUpload(0, 0, 0, 0, 4, 4, content.data()));
		const int texnum = image.texnum;
		const uint64_t generation = image.storageGeneration;
		const std::vector<uint8_t> other = RandomBytes(4 * 4 * 4, 15);
		// Begun after the image has been allocated and filled, so the receipts stay at 0 unless
		// one of the refused operations writes one.
		HandAttempt hand;
		ASSERT_TRUE(hand.begun);
		c.arrange(hand);
		const auto work = [&] {
			// Resize first: it may mutate content, but its allocation is refused.
			image.Resize(8, 8);
			image.AllocImage();
			image.SubImageUpload(0, 0, 0, 0, 4, 4, other.data());
			image.SetPixel(0, 1, 1, other.data(), 4);
		};
		if (c.offThread) {
			// Joining before the checks means the attempt is never read while the other thread may
			// still write to it.
			std::thread(work).join();
		} else {
			work();
		}
		EXPECT_NE(hand.attempt.error[0], '\0');
		EXPECT_EQ(hand.attempt.receipt.allocationReceipts, 0u);
		EXPECT_EQ(hand.attempt.receipt.uploadReceipts, 0u);
		EXPECT_EQ(hand.Proof(image), nullptr);
		// The checks that follow read through GL, with the attempt out of the way.
		hand.End();
		EXPECT_EQ(image.texnum, texnum);
		EXPECT_EQ(image.storageGeneration, generation);
		EXPECT_EQ(image.opts.width, 4);
		EXPECT_TRUE(glIsTexture(static_cast<GLuint>(texnum)));
		// Still the first content and not the bytes the refused uploads offered.
		EXPECT_EQ(Level0RGBA8(image), content);
	}
	// An owner shutdown refuses device work without an attempt.
	kaImage image("refusedByShutdown");
	Alloc(image, TT_2D, FMT_RGBA8, 4, 4, 1, 1);
	const std::vector<uint8_t> content = RandomBytes(4 * 4 * 4, 16);
	ASSERT_TRUE(image.SubImageUpload(0, 0, 0, 0, 4, 4, content.data()));
	const int texnum = image.texnum;
	{
		// Holds the shutdown for this block only; the readback below runs after it has been given
		// up.
		renderImageOwnerShutdown_t shutdown;
		ASSERT_TRUE(shutdown.Owns());
		image.AllocImage();
		EXPECT_FALSE(image.SubImageUpload(0, 0, 0, 0, 4, 4, RandomBytes(64, 17).data()));
	}
	EXPECT_EQ(image.texnum, texnum);
	EXPECT_EQ(Level0RGBA8(image), content);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Inside an upload error scope, checked work (an attempt, or the image's consumed load) leaves its
// GL error check pending for the scope's end; a plain upload asks for none.
void UploadErrorCheckFollowsCheckedWork() {
	enum Work { PLAIN, ATTEMPT, CONSUMED_LOAD };
	const struct {
		Work work;
		bool pending;
	} cases[] = {{PLAIN, false}, {ATTEMPT, true}, {CONSUMED_LOAD, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(static_cast<int>(c.work));
		kaImage image("uploadCheck");
		Alloc(image, TT_2D, FMT_RGBA8, 4, 4, 1, 1);
		const std::vector<uint8_t> texels = RandomBytes(4 * 4 * 4, 20);
		// Declared after the image, so they are destroyed before it; the consumed load refers to
		// that image.
		std::unique_ptr<HandAttempt> hand;
		std::unique_ptr<imageConsumedLoad_t> load;
		if (c.work == ATTEMPT) {
			hand = std::make_unique<HandAttempt>(false);
			ASSERT_TRUE(hand->begun);
		} else if (c.work == CONSUMED_LOAD) {
			load = std::make_unique<imageConsumedLoad_t>(image);
			ASSERT_TRUE(imageConsumedLoad_t::Active(&image));
		}
		{
			kaImageUploadErrorScope scope;
			ASSERT_TRUE(image.SubImageUpload(0, 0, 0, 0, 4, 4, texels.data()));
			// Has to be read inside the block, because the scope's end settles the check and
			// clears the flag.
			EXPECT_EQ(kaImageUploadErrorScope::pending, c.pending);
		}
		EXPECT_FALSE(kaImageUploadErrorScope::pending);
		if (hand) {
			EXPECT_STREQ(hand->attempt.error, "");
		}
	}
}

// SetPixel uploads one texel, or one block, and nothing when the data is shorter than that.
void SetPixelTakesOneTexel() {
	kaImage half("setPixelHalf");
	Alloc(half, TT_2D, FMT_RGBA16F, 2, 2, 1, 1);
	const std::vector<uint16_t> zeros(2 * 2 * 4, 0);
	ASSERT_TRUE(half.SubImageUpload(0, 0, 0, 0, 2, 2, zeros.data()));
	const uint16_t texel[4] = {0x3C00, 0x3800, 0, 0x3C00}; // 1, 0.5, 0, 1
	half.SetPixel(0, 1, 1, texel, 8);
	// A texel of four half floats takes 8 bytes. With only 4 given nothing is written, so texel
	// (0, 0) stays zero in the expected bytes.
	half.SetPixel(0, 0, 0, texel, 4);
	std::vector<uint8_t> bytes;
	int w = 0, h = 0;
	ASSERT_TRUE(half.ReadPixelsRGBA8(bytes, w, h));
	// Texel (1, 1) is the last of the four and fills bytes 12 to 15.
	const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 128, 0, 255};
	for (int i = 0; i < 16; i++) {
		EXPECT_NEAR(bytes[i], expected[i], 1) << i;
	}

	// A block format takes the texel's whole block: (5, 2) lies in the second block of the first row.
	kaImage dxt("setPixelDxt1");
	Alloc(dxt, TT_2D, FMT_DXT1, 8, 8, 1, 1);
	const std::vector<uint8_t> zeroBlocks(4 * 8, 0);
	ASSERT_TRUE(dxt.SubImageUpload(0, 0, 0, 0, 8, 8, zeroBlocks.data()));
	const std::vector<uint8_t> first = RandomBytes(8, 18), second = RandomBytes(8, 19);
	dxt.SetPixel(0, 5, 2, first.data(), 8);
	// One byte short of a block, so the first block stays zero.
	dxt.SetPixel(0, 1, 1, second.data(), 7);
	ASSERT_TRUE(R_GLImageStorage().ReadLevel(dxt, 0, 0, bytes));
	std::vector<uint8_t> expectedBlocks = zeroBlocks;
	// Column 5 / 4 = 1 and row 2 / 4 = 0 make this block 1, which starts at byte 8.
	std::copy(first.begin(), first.end(), expectedBlocks.begin() + 8);
	EXPECT_EQ(bytes, expectedBlocks);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Runs the whole life of the device: settings, bring-up, the checks in order, and teardown. The
// cvars are registered first because the window size and the hidden flag have to be set before the
// device reads them.
void Scenario() {
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarInteger("r_windowWidth", 64);
	cvarSystem->SetCVarInteger("r_windowHeight", 48);
	cvarSystem->SetCVarBool("r_hiddenWindow", true);
	// Holds the video system across the device's whole life; it is released only if it was
	// obtained, and only after the context is gone.
	const bool videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
	char error[256] = {};
	ASSERT_TRUE(R_InitRendererDevice(false, false, error, sizeof(error))) << error;
	ASSERT_TRUE(R_ImageStorageUsesGL());
	// The checks depend on these capabilities: the counted bind call belongs to direct state
	// access, and several images need DXT or BPTC. Without them the run stops here.
	ASSERT_TRUE(glConfig.backendCaps.directStateAccess);
	ASSERT_TRUE(glConfig.hasDxtCompression && glConfig.hasBptc);
	// Errors left over from bring-up would otherwise be charged to the first check that asks for
	// none.
	DrainErrors();
	BindingAndSmallQueries();
	UploadsReadBack();
	LayeredStorage();
	Copies();
	SamplerState();
	DirectAccessBindingsAfterAPurge();
	MultisampleClamp();
	FallbackStorageInAnAttempt();
	ReceiptsCarryGenerations();
	RefusedOperationsChangeNothing();
	SetPixelTakesOneTexel();
	UploadErrorCheckFollowsCheckedWork();
	// The textures go while the context still exists to delete them, then the manager, and the
	// context last.
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	EXPECT_FALSE(R_ImageStorageUsesGL());
	if (videoHeld) {
		Sys_GetRenderWindowServices()->ReleaseVideoSystem();
	}
	SDL_Quit();
}

} // namespace

TEST(DeviceBringUpImageStorageChild, Run) {
	if (std::getenv(scenarioVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the image storage test";
	}
	ScopedFakeCommon common;
	// Points at the log of this test's own common object, so it is cleared again before that
	// object goes away.
	fake = &common.fake;
	ScopedConsoleSystems console;
	Scenario();
	fake = nullptr;
}

TEST(DeviceBringUp, ImageTexturesStoreBindCopyAndSampleOnTheRealContext) {
	// The child only looks at whether the variable is set; the value 1 has no meaning of its own.
	displaytest::RunChildTest(scenarioVariable, "1", "DeviceBringUpImageStorageChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
