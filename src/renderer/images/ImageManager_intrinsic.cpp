// The images no file supplies: constants, lookup tables, the normalisation and ambient cube maps, the
// SMAA tables and the render targets' first storage. Every generator builds its content from its
// own formula and the render system alone, so a reload after a purge or a device restart gives the
// same bytes.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/Image_load.h"
#include "renderer/images/ImageManager_intrinsic.h"
#include "renderer/images/SMAATables.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// The fog generators write the centres 64 and 32 as plain numbers, half of these sizes, so a
// changed size needs those changed with it.
const int FOG_SIZE = 128;
const int FOG_ENTER_SIZE = 64;
const int NORMAL_CUBE_SIZE = 32;

// The casts keep the low 8 bits, so callers bring each value into 0 to 255 first.
void Pixel(uint8_t *p, int r, int g, int b, int a) {
	p[0] = static_cast<uint8_t>(r);
	p[1] = static_cast<uint8_t>(g);
	p[2] = static_cast<uint8_t>(b);
	p[3] = static_cast<uint8_t>(a);
}

void Fill(std::vector<uint8_t> &pixels, int count, int r, int g, int b, int a) {
	pixels.resize(static_cast<size_t>(count) * 4);
	for (int i = 0; i < count; i++) {
		Pixel(&pixels[static_cast<size_t>(i) * 4], r, g, b, a);
	}
}

// The fog-entry fraction: how much of a ray from a point at height a to one at b lies in fog.
int FogFraction(float reference, float e, float heightAbove, float bottom, float top) {
	// The lower end of the ray alone can saturate the result: at a depth of 30 or more t reaches 1
	// and the alpha is 255.
	const float t = reference / -30.0f;
	if (t >= 1.0f) {
		return 255;
	}
	// Takes from the ray length e the part above height 0 and the unfogged share of the part
	// between bottom and top, where density grows linearly from 0 at height 0 to 1 at -8. For a =
	// 8 and b = -8, inside is 16 - 8 - 0.5 * 8 = 4; with t = 8/30 the fraction is 0.267 + 0.733 *
	// 4/16 = 0.45, giving 114. The caller must rule out e = 0, which is a divisor here.
	const float inside = e - heightAbove - ((bottom * 0.125f + top * 0.125f) * 0.5f + 1.0f) * (top - bottom);
	return static_cast<int>(255.0f * (t + (1.0f - t) * inside / e));
}

// The density at a single height within the ramp: -8 gives 255, -4 gives 127 and 0 gives 0.
int FogEdge(float b) {
	return static_cast<int>(-b * 0.125f * 255.0f);
}

} // namespace

// Sorts the pair by where a lies: above 0, within the ramp from -8 to 0, or below it. Each branch
// sets the same four values: bottom and top bound the part of the ray inside the ramp, heightAbove
// is its length above 0, and reference is the lower of the two heights. Both ends above 0 give 0,
// both below -8 give 255.
int R_FogEnterValue(float a, float b) {
	const float e = std::fabs(a - b);
	float top = 0.0f;
	float heightAbove = 0.0f;
	float bottom = 0.0f;
	float reference = 0.0f;
	if (a > 0.0f && b > 0.0f) {
		return 0;
	}
	if (a > 0.0f) {
		top = 0.0f;
		heightAbove = a;
		// Clamped to the ramp's floor; whatever the ray covers below -8 stays in the length and
		// counts as full fog.
		bottom = b > -8.0f ? b : -8.0f;
		reference = a < b ? a : b;
	} else if (a >= -8.0f) {
		if (b <= a) {
			top = a;
			heightAbove = 0.0f;
			bottom = b > -8.0f ? b : -8.0f;
			reference = a < b ? a : b;
		} else if (b <= 0.0f) {
			top = b;
			heightAbove = 0.0f;
			bottom = a;
			reference = a;
		} else {
			bottom = a;
			top = 0.0f;
			heightAbove = b;
			reference = a;
		}
	} else {
		if (b < -8.0f) {
			return 255;
		}
		bottom = -8.0f;
		top = b < 0.0f ? b : 0.0f;
		heightAbove = b > 0.0f ? b : 0.0f;
		reference = a;
	}
	// Equal heights make a ray of no length, which FogFraction could not divide by. Only heights
	// from -8 to 0 get this far with a equal to b, so FogEdge stays within 0 to 255.
	if (e == 0.0f) {
		return FogEdge(b);
	}
	return FogFraction(reference, e, heightAbove, bottom, top);
}

void R_IntrinsicSpecularTable(std::vector<uint8_t> &pixels) {
	pixels.resize(256 * 4);
	for (int x = 0; x < 256; x++) {
		// Zero up to column 191, then a square curve over the last quarter: column 223 gives s of
		// about 0.498 and the value 63, column 255 gives s = 1 and 255.
		const float s = (static_cast<float>(x) / 255.0f - 0.75f) * 4.0f;
		const int v = s < 0.0f ? 0 : static_cast<int>(s * s * 255.0f) & 0xff;
		Pixel(&pixels[static_cast<size_t>(x) * 4], v, v, v, v);
	}
}

void R_IntrinsicQuadratic(std::vector<uint8_t> &pixels) {
	pixels.resize(32 * 4 * 4);
	for (int y = 0; y < 4; y++) {
		for (int x = 0; x < 32; x++) {
			// Symmetric about the middle of the 32 columns: columns 15 and 16 give s = 1 and 255,
			// column 8 gives 0.5625 and 80, and columns 0 and 31 give 0.0625, which truncates to
			// 0. The four rows are alike.
			const float s = 1.0f - (std::fabs(static_cast<float>(x) - 15.5f) - 0.5f) * 0.0625f;
			const int q = static_cast<int>(s * s * 255.0f);
			Pixel(&pixels[static_cast<size_t>(y * 32 + x) * 4], q, q, q, 255);
		}
	}
}

void R_IntrinsicFog(std::vector<uint8_t> &pixels) {
	float table[256];
	// Entry k is 0.982 to the power k, the share of light left after k steps. Entry 0 makes the
	// centre fully transparent, and entry 255, reached at a radius of 63, gives an alpha of 252.
	table[0] = 1.0f;
	for (int k = 1; k < 256; k++) {
		table[k] = table[k - 1] * 0.982f;
	}
	pixels.resize(FOG_SIZE * FOG_SIZE * 4);
	for (int y = 0; y < FOG_SIZE; y++) {
		for (int x = 0; x < FOG_SIZE; x++) {
			const float dx = static_cast<float>(x - 64);
			const float dy = static_cast<float>(y - 64);
			const float r = std::sqrt(dx * dx + dy * dy);
			// Distances beyond 63 wrap round the table.
			const int index = static_cast<int>(r / 63.0f * 255.0f) & 0xff;
			int alpha = static_cast<int>((1.0f - table[index]) * 255.0f);
			// The image is sampled with TR_CLAMP, so lookups outside it repeat the border; an
			// opaque border makes them full fog whatever the table gave there.
			if (x == 0 || y == 0 || x == FOG_SIZE - 1 || y == FOG_SIZE - 1) {
				alpha = 255;
			}
			Pixel(&pixels[static_cast<size_t>(y * FOG_SIZE + x) * 4], 255, 255, 255, alpha);
		}
	}
}

void R_IntrinsicFogEnter(std::vector<uint8_t> &pixels) {
	pixels.resize(FOG_ENTER_SIZE * FOG_ENTER_SIZE * 4);
	for (int y = 0; y < FOG_ENTER_SIZE; y++) {
		for (int x = 0; x < FOG_ENTER_SIZE; x++) {
			// Rows supply a and columns b, both running from -32 to 31, so height 0 lies at index
			// 32.
			const int alpha = R_FogEnterValue(static_cast<float>(y - 32), static_cast<float>(x - 32)) & 0xff;
			Pixel(&pixels[static_cast<size_t>(y * FOG_ENTER_SIZE + x) * 4], 255, 255, 255, alpha);
		}
	}
}

void R_IntrinsicNoFalloff(std::vector<uint8_t> &pixels) {
	// Assign, unlike resize, also clears what a reused vector held, which the one-texel border
	// depends on: the loops write only the inner 62 by 14 texels.
	pixels.assign(64 * 16 * 4, 0);
	for (int y = 1; y <= 14; y++) {
		for (int x = 1; x <= 62; x++) {
			Pixel(&pixels[static_cast<size_t>(y * 64 + x) * 4], 255, 255, 255, 255);
		}
	}
}

void R_IntrinsicNormalCube(std::vector<uint8_t> &pixels) {
	const int size = NORMAL_CUBE_SIZE;
	pixels.resize(static_cast<size_t>(size) * size * 4 * 6);
	for (int face = 0; face < 6; face++) {
		for (int y = 0; y < size; y++) {
			for (int x = 0; x < size; x++) {
				// Samples at texel centres, so s and h run from -0.96875 to 0.96875 and never
				// touch the face edge.
				const float s = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
				const float h = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
				float v[3];
				// The faces follow the usual cube map order +X, -X, +Y, -Y, +Z, -Z. As h grows
				// down the rows, the side faces negate it so that their top row points towards +Y.
				switch (face) {
				case 0: v[0] = 1.0f; v[1] = -h; v[2] = -s; break;
				case 1: v[0] = -1.0f; v[1] = -h; v[2] = s; break;
				case 2: v[0] = s; v[1] = 1.0f; v[2] = h; break;
				case 3: v[0] = s; v[1] = -1.0f; v[2] = -h; break;
				case 4: v[0] = s; v[1] = -h; v[2] = 1.0f; break;
				default: v[0] = -s; v[1] = -h; v[2] = -1.0f; break;
				}
				const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
				uint8_t *p = &pixels[(static_cast<size_t>(face) * size * size + static_cast<size_t>(y) * size + x) * 4];
				for (int c = 0; c < 3; c++) {
					// Packs -1 to 1 into a byte around 128: a component of 0 becomes 128, 1
					// becomes 255 and -1 becomes 1. Readers have to undo the same scale and bias.
					p[c] = static_cast<uint8_t>(static_cast<int>(v[c] / length * 127.0f + 128.0f));
				}
				p[3] = 255;
			}
		}
	}
}

void R_IntrinsicSMAAArea(std::vector<uint8_t> &pixels) {
	const int count = SMAA_AREA_WIDTH * SMAA_AREA_HEIGHT;
	pixels.resize(static_cast<size_t>(count) * 4);
	for (int i = 0; i < count; i++) {
		// The source holds two bytes per texel, which go to red and green; the array must
		// therefore have twice as many bytes as there are texels.
		Pixel(&pixels[static_cast<size_t>(i) * 4], areaTexBytes[i * 2], areaTexBytes[i * 2 + 1], 0, 255);
	}
}

void R_IntrinsicSMAASearch(std::vector<uint8_t> &pixels) {
	const int count = SMAA_SEARCH_WIDTH * SMAA_SEARCH_HEIGHT;
	pixels.resize(static_cast<size_t>(count) * 4);
	for (int i = 0; i < count; i++) {
		// One source byte per texel, kept in red alone.
		Pixel(&pixels[static_cast<size_t>(i) * 4], searchTexBytes[i], 0, 0, 255);
	}
}

/*
==============================================================
	Generators
==============================================================
*/

namespace {

// The vector must hold width * height * 4 bytes, as only its data pointer is passed on and not its
// length.
void Generate2D(kaImage *image, const std::vector<uint8_t> &pixels, int width, int height, textureFilter_t filter,
                textureRepeat_t repeat, textureUsage_t usage) {
	if (image != nullptr) {
		image->GenerateImage(pixels.data(), width, height, filter, repeat, usage);
	}
}

void GenerateCube(kaImage *image, const std::vector<uint8_t> &pixels, int size, textureFilter_t filter,
                  textureUsage_t usage) {
	if (image == nullptr) {
		return;
	}
	// The six pointers lead into the one vector, a face apart, so it must hold size * size * 4 * 6
	// bytes and stay unresized until the call returns. For size 2 a face is 16 bytes.
	const size_t face = static_cast<size_t>(size) * size * 4;
	const uint8_t *faces[6];
	for (int i = 0; i < 6; i++) {
		faces[i] = pixels.data() + face * i;
	}
	image->GenerateCubeImage(faces, size, filter, usage);
}

} // namespace

void R_WhiteImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	Fill(pixels, 16 * 16, 255, 255, 255, 255);
	Generate2D(image, pixels, 16, 16, TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
}

void R_BlackImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	// Alpha is 0 too, so this image is transparent black, not opaque black.
	Fill(pixels, 16 * 16, 0, 0, 0, 0);
	Generate2D(image, pixels, 16, 16, TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
}

void R_FlatNormalImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	// With the usual mapping of bytes to -1 to 1, this is a normal pointing straight out along z;
	// 128 is the nearest byte above the exact middle of 127.5.
	Fill(pixels, 2 * 2, 128, 128, 255, 255);
	Generate2D(image, pixels, 2, 2, TF_DEFAULT, TR_REPEAT, TD_BUMP);
}

void R_AlphaNotchImage(kaImage *image) {
	std::vector<uint8_t> pixels(2 * 4);
	// Transparent left texel, opaque right one. TF_NEAREST keeps the step between them hard, and
	// TR_CLAMP keeps coordinates past either end on their own side.
	Pixel(&pixels[0], 255, 255, 255, 0);
	Pixel(&pixels[4], 255, 255, 255, 255);
	Generate2D(image, pixels, 2, 1, TF_NEAREST, TR_CLAMP, TD_ALPHA);
}

void R_RampImage(kaImage *image) {
	std::vector<uint8_t> pixels(256 * 4);
	for (int x = 0; x < 256; x++) {
		// Each channel holds its column number, so a lookup gives back the coordinate as a byte,
		// in colour and in alpha.
		Pixel(&pixels[static_cast<size_t>(x) * 4], x, x, x, x);
	}
	Generate2D(image, pixels, 256, 1, TF_NEAREST, TR_CLAMP, TD_DIFFUSE);
}

void R_SpecularTableImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	R_IntrinsicSpecularTable(pixels);
	Generate2D(image, pixels, 256, 1, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
}

void R_QuadraticImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	R_IntrinsicQuadratic(pixels);
	Generate2D(image, pixels, 32, 4, TF_DEFAULT, TR_CLAMP, TD_GENERATED);
}

void R_FogImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	R_IntrinsicFog(pixels);
	Generate2D(image, pixels, FOG_SIZE, FOG_SIZE, TF_LINEAR, TR_CLAMP, TD_LOOKUP_TABLE);
}

void R_FogEnterImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	R_IntrinsicFogEnter(pixels);
	Generate2D(image, pixels, FOG_ENTER_SIZE, FOG_ENTER_SIZE, TF_LINEAR, TR_CLAMP, TD_LOOKUP_TABLE);
}

void R_CreateNoFalloffImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	R_IntrinsicNoFalloff(pixels);
	Generate2D(image, pixels, 64, 16, TF_DEFAULT, TR_CLAMP_TO_ZERO, TD_INTENSITY);
}

void R_RGBA8Image(kaImage *image) {
	std::vector<uint8_t> pixels(16 * 16 * 4, 0);
	// Only the first texel is set; the other 255 stay zero.
	Pixel(&pixels[0], 16, 32, 48, 96);
	Generate2D(image, pixels, 16, 16, TF_DEFAULT, TR_REPEAT, TD_LOOKUP_TABLE);
}

void R_SMAAAreaImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	R_IntrinsicSMAAArea(pixels);
	Generate2D(image, pixels, SMAA_AREA_WIDTH, SMAA_AREA_HEIGHT, TF_LINEAR, TR_CLAMP, TD_LOOKUP_TABLE);
}

void R_SMAASearchImage(kaImage *image) {
	std::vector<uint8_t> pixels;
	R_IntrinsicSMAASearch(pixels);
	Generate2D(image, pixels, SMAA_SEARCH_WIDTH, SMAA_SEARCH_HEIGHT, TF_LINEAR, TR_CLAMP, TD_LOOKUP_TABLE);
}

void R_AmbientNormalImage(kaImage *image) {
	// Read at every generation: the render system owns the vector.
	const kaVec4 &ambient = tr.ambientLightVector;
	// The vector's first component goes to alpha while red is fixed at 255, so a shader has to
	// take x from alpha. Components from 0 to 1 map to 0 to 255; the mask keeps only the low 8
	// bits of larger ones.
	const int a = static_cast<int>(255.0f * ambient[0]) & 0xff;
	const int g = static_cast<int>(255.0f * ambient[1]) & 0xff;
	const int b = static_cast<int>(255.0f * ambient[2]) & 0xff;
	std::vector<uint8_t> pixels;
	// The 24 texels are six faces of 2 by 2, all alike, so the lookup gives the same vector in
	// every direction.
	Fill(pixels, 2 * 2 * 6, 255, g, b, a);
	GenerateCube(image, pixels, 2, TF_DEFAULT, TD_DEFAULT);
}

void makeNormalizeVectorCubeMap(kaImage *image) {
	std::vector<uint8_t> pixels;
	R_IntrinsicNormalCube(pixels);
	GenerateCube(image, pixels, NORMAL_CUBE_SIZE, TF_LINEAR, TD_DEFAULT);
}

void R_DepthImage(kaImage *image) {
	if (image == nullptr) {
		return;
	}
	// Reserves storage only. No pixels are uploaded, so the contents are not defined by this
	// function.
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = FMT_DEPTH;
	opts.width = 16;
	opts.height = 16;
	opts.numLevels = 1;
	image->AllocImage(opts, TF_NEAREST, TR_CLAMP);
}

void R_RGBA16FImage(kaImage *image) {
	if (image == nullptr) {
		return;
	}
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = FMT_RGBA16F;
	opts.width = 16;
	opts.height = 16;
	opts.numLevels = 1;
	image->AllocImage(opts, TF_LINEAR, TR_CLAMP);
	if (tr.IsOpenGLRunning()) {
		// 16 * 16 texels of four 16-bit floats are 2048 bytes; the size must follow the dimensions
		// and format set above. All-zero bits are 0.0 in half floats, so the image starts as
		// transparent black. Without a running OpenGL the upload is left out.
		const std::vector<uint8_t> zeros(2048, 0);
		image->SubImageUpload(0, 0, 0, 0, 16, 16, zeros.data());
	}
}

/*
==============================================================
	Registration
==============================================================
*/

void kaImageManager::CreateIntrinsicImages() {
	ambientNormalMap = ImageFromFunction("_ambient", R_AmbientNormalImage);
	specularTableImage = ImageFromFunction("_specularTable", R_SpecularTableImage);
	normalCubeMapImage = ImageFromFunction("_normalCubeMap", makeNormalizeVectorCubeMap);
	defaultImage = ImageFromFunction("_default", R_DefaultImage);
	whiteImage = ImageFromFunction("_white", R_WhiteImage);
	blackImage = ImageFromFunction("_black", R_BlackImage);
	flatNormalMap = ImageFromFunction("_flat", R_FlatNormalImage);
	specularTableImage = ImageFromFunction("_specularTable", R_SpecularTableImage);
	rampImage = ImageFromFunction("_ramp", R_RampImage);
	// Shares its generator with _ramp but is an image of its own name.
	alphaRampImage = ImageFromFunction("_alphaRamp", R_RampImage);
	alphaNotchImage = ImageFromFunction("_alphaNotch", R_AlphaNotchImage);
	fogImage = ImageFromFunction("_fog", R_FogImage);
	fogEnterImage = ImageFromFunction("_fogEnter", R_FogEnterImage);
	normalCubeMapImage = ImageFromFunction("_normalCubeMap", makeNormalizeVectorCubeMap);
	noFalloffImage = ImageFromFunction("_noFalloff", R_CreateNoFalloffImage);
	// The result is not stored in a member here, as with the other bare calls below; the image is
	// registered under its name.
	ImageFromFunction("_quadratic", R_QuadraticImage);
	// The images made by R_RGBA8Image and R_RGBA16FImage begin at 16 by 16, so code that needs
	// another size must not rely on this one.
	cinematicImage = ImageFromFunction("_cinematic", R_RGBA8Image);
	scratchImage = ImageFromFunction("_scratch", R_RGBA8Image);
	scratchImage2 = ImageFromFunction("_scratch2", R_RGBA8Image);
	accumImage = ImageFromFunction("_accum", R_RGBA8Image);
	ImageFromFunction("_reflectionRender", R_RGBA8Image);
	ImageFromFunction("_refractionRender", R_RGBA8Image);
	ImageFromFunction("_mirrorRender", R_RGBA8Image);
	currentRenderImage = ImageFromFunction("_currentRender", R_RGBA16FImage);
	currentDepthImage = ImageFromFunction("_currentDepth", R_DepthImage);
	ImageFromFunction("_smaaArea", R_SMAAAreaImage);
	ImageFromFunction("_smaaSearch", R_SMAASearchImage);
	ImageFromFunction("_forwardRenderResolvedAlbedo", R_RGBA16FImage);
	ImageFromFunction("_forwardRenderResolvedDepth", R_DepthImage);
	ImageFromFunction("_postProcessAlbedo0", R_RGBA16FImage);
	ImageFromFunction("_postProcessAlbedo1", R_RGBA16FImage);
	ImageFromFunction("_postProcessAlbedo2", R_RGBA16FImage);

	// A second pointer to the same image, not a copy, so it has to be set after currentRenderImage
	// and shares its contents.
	currentRenderImage2 = currentRenderImage;
	// Unlike the images above, the two loading backgrounds come from a file, and both start with
	// the same path and options.
	loadingBackgroundImage =
	    ImageFromFile("gfx/guis/loadscreens/generic", TF_DEFAULT, TR_CLAMP, TD_DEFAULT, CF_2D, true, 0);
	loadingBackgroundImage2 =
	    ImageFromFile("gfx/guis/loadscreens/generic", TF_DEFAULT, TR_CLAMP, TD_DEFAULT, CF_2D, true, 0);
}
