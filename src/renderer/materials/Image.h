#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Loads an image file of the search chain as 8-bit RGBA pixels, rows from the top. A name without
// an extension is tried as ".tga"; uncompressed and run-length true-colour TGA files of 24 and 32
// bits are read. Pixels stay null (and the sizes 0) when it fails; a damaged file is warned about,
// a missing one is not. The time stamp, when asked for, is the file's, or -1 without a file.
// makePowerOf2 is not used. Free the pixels with R_StaticFree.
void R_LoadImage(const char *name, uint8_t **pixels, int *width, int *height, int64_t *timestamp,
                 bool makePowerOf2);
void R_StaticFree(void *data);

enum textureType_t { TT_DISABLED = 0, TT_2D = 1, TT_3D = 2, TT_CUBIC = 3 };
// Formats of the image records; the atlas formats are the values the material stages test.
enum textureFormat_t { FMT_NONE = 0, FMT_RGBA8 = 1, FMT_DEPTH = 5, FMT_ATLAS = 7 };
enum textureColor_t { CFM_DEFAULT = 0, CFM_ATLAS = 3 };
enum textureRepeat_t { TR_REPEAT = 0, TR_CLAMP = 1 };
static const int TD_LOOKUP_TABLE = 12; // the usage that takes region uploads without a loaded texture

/*
	A renderer image. Until images land it is a record of what the render system asked of it: its
	size, format, generation (new whenever its storage is reallocated), samples and kind, and the
	pixels and regions uploaded into it. Nothing reaches GL.
*/
class kaImage {
public:
	explicit kaImage(const char *name) : imgName(name != nullptr ? name : "") {}
	const char *GetName() const { return imgName.c_str(); }

	void SetSamplerState(int newFilter, int newRepeat) {
		filter = newFilter;
		repeat = newRepeat;
	}
	// Re-specifies the whole image from tightly packed RGBA8 rows.
	void UploadScratch(const uint8_t *data, int w, int h) {
		if (w != width || h != height || format != FMT_RGBA8) {
			generation++;
		}
		width = w;
		height = h;
		format = FMT_RGBA8;
		type = TT_2D;
		mipLevels = 1;
		loaded = true;
		scratchUploads++;
		const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4u;
		pixels.assign(data, data + bytes);
	}
	// Replaces a region of level mip from rows pixelPitch pixels apart (0: width).
	bool SubImageUpload(int mip, int x, int y, int z, int w, int h, const uint8_t *data, int pixelPitch = 0) {
		(void)z;
		if (mip != 0 || data == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0 ||
		    static_cast<int64_t>(x) + w > width || static_cast<int64_t>(y) + h > height) {
			return false;
		}
		const int pitch = pixelPitch > 0 ? pixelPitch : w;
		if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4u) {
			pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 0);
		}
		for (int row = 0; row < h; row++) {
			const uint8_t *from = data + static_cast<size_t>(row) * static_cast<size_t>(pitch) * 4u;
			uint8_t *to = pixels.data() + (static_cast<size_t>(y + row) * static_cast<size_t>(width) + x) * 4u;
			std::memcpy(to, from, static_cast<size_t>(w) * 4u);
		}
		subUploads++;
		return true;
	}
	// A new storage of that size; false when the record was told to refuse.
	bool Resize(int w, int h) {
		if (!resizeSucceeds) {
			return false;
		}
		if (w != width || h != height) {
			generation++;
		}
		width = w;
		height = h;
		return true;
	}
	void ActuallyLoadImage(bool) { loaded = true; }
	// Reads the image's files again; the record only counts it.
	void Reload(bool) { reloads++; }
	// The pixels of a loaded single-sample 2D RGBA8 image up to 8192 x 8192, rows as uploaded.
	bool ReadPixelsRGBA8(std::vector<uint8_t> &out, int &outWidth, int &outHeight) const {
		if (!loaded || type != TT_2D || format != FMT_RGBA8 || samples > 1 || width < 1 || height < 1 ||
		    width > 8192 || height > 8192) {
			return false;
		}
		out = pixels;
		outWidth = width;
		outHeight = height;
		return true;
	}
	bool IsLoaded() const { return loaded; }

	int width = 0;
	int height = 0;
	int format = FMT_NONE;
	int colorFormat = CFM_DEFAULT;
	int type = TT_2D;
	int usage = 0;
	int filter = 0;
	int repeat = 0;
	int mipLevels = 1;
	int samples = 0;
	uint64_t generation = 1;
	bool loaded = false;
	bool defaulted = false; // stands for a file that could not be loaded
	bool acceptsSubUploads = false;
	bool resizeSucceeds = true;
	// What reached the record.
	std::vector<uint8_t> pixels;
	int scratchUploads = 0;
	int subUploads = 0;
	int copies = 0; // renders copied into it
	int reloads = 0;

private:
	std::string imgName;
};

// Pixel buffers of the image code, and resampling.

// Memory for pixel buffers that R_StaticFree releases.
void *R_StaticAlloc(size_t size);
// A new RGBA buffer of the output size (free it with R_StaticFree). Each output pixel averages the
// four source pixels at a quarter and three quarters of its footprint across and down. Null for
// null pixels, a size outside 1..32768, or a buffer above 256 MiB.
uint8_t *R_ResampleTexture(const uint8_t *pixels, int inWidth, int inHeight, int outWidth, int outHeight);
