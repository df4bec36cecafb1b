// Raw elevation grids (".flt"): a square of big-endian 32-bit heights, row after row, no header.
// The part that rises above 1.0 becomes one terrain surface; a grey picture of the whole grid is
// written under the save path, in the engine's own generated folder.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "renderer/codecs/ImageWrite.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// 4096 x 4096: the vertexes (64 bytes each) stay within what one surface array may hold.
const int64_t ELEVATION_MAX_SIDE = 4096;
const float ELEVATION_MISSING_SAMPLE = -9999.0f;
const float ELEVATION_RAISED_ABOVE = 1.0f;
const float ELEVATION_SPACING = 10.0f;
// Below the save path's game folder. The picture is the engine's own: beside the model's name it
// would replace whatever the player or a mod keeps there (a terrain named after a screenshot
// replaced the screenshot), and the folder holds nothing else a user writes.
const char ELEVATION_PICTURE_FOLDER[] = "generated/elevation/";

// The side of the square grid a file of this length holds: the integer square root of its sample
// count, so the grid never reaches past the samples read.
int64_t R_ElevationGridSide(int64_t length) {
	const int64_t samples = length > 0 ? length / 4 : 0;
	int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(samples)));
	while (side > 0 && side * side > samples) {
		side--;
	}
	while ((side + 1) * (side + 1) <= samples) {
		side++;
	}
	return side;
}

// Missing samples and ones that are no number at all are ground level.
float R_ElevationSample(const unsigned char *bytes) {
	float raw;
	std::memcpy(&raw, bytes, sizeof(raw));
	const float value = BigFloat(raw);
	return value == ELEVATION_MISSING_SAMPLE || !std::isfinite(value) ? 0.0f : value;
}

struct elevationFileOwner_t {
	void *buffer = nullptr;
	~elevationFileOwner_t() {
		if (buffer != nullptr && fileSystem != nullptr) {
			fileSystem->FreeFile(buffer);
		}
	}
};

} // namespace

bool kaRenderModelStatic::LoadFLT(const char *fileName) {
	if (fileName == nullptr || fileSystem == nullptr) {
		return false;
	}
	// The length alone first, so a grid too large is refused before its bytes are read.
	const int probed = fileSystem->ReadFile(fileName, nullptr, nullptr);
	if (probed < 4 || R_ElevationGridSide(probed) > ELEVATION_MAX_SIDE) {
		return false;
	}
	elevationFileOwner_t file;
	long stamp = 0;
	const int length = fileSystem->ReadFile(fileName, &file.buffer, &stamp);
	if (length < 4 || file.buffer == nullptr) {
		return false;
	}
	const int64_t side = R_ElevationGridSide(length);
	if (side < 1 || side > ELEVATION_MAX_SIDE) {
		return false;
	}
	const int size = static_cast<int>(side);
	const int numSamples = length / 4;

	// Converted in place; every sample of the file counts towards the range, the grid or not.
	unsigned char *bytes = static_cast<unsigned char *>(file.buffer);
	float *samples = static_cast<float *>(file.buffer);
	float lowest = 0.0f;
	float highest = 0.0f;
	for (int i = 0; i < numSamples; i++) {
		const float value = R_ElevationSample(bytes + static_cast<size_t>(i) * 4);
		std::memcpy(bytes + static_cast<size_t>(i) * 4, &value, sizeof(value));
		if (i == 0 || value < lowest) {
			lowest = value;
		}
		if (i == 0 || value > highest) {
			highest = value;
		}
	}

	{
		// In double: the range of two far-apart floats may not fit a float. A flat grid is black.
		const size_t gridSamples = static_cast<size_t>(size) * static_cast<size_t>(size);
		std::vector<uint8_t> pixels(gridSamples * 4);
		const double range = static_cast<double>(highest) - static_cast<double>(lowest);
		for (size_t i = 0; i < gridSamples; i++) {
			int grey = 0;
			if (range > 0.0) {
				grey = static_cast<int>((static_cast<double>(samples[i]) - lowest) / range * 255.0);
				grey = grey < 0 ? 0 : (grey > 255 ? 255 : grey);
			}
			uint8_t *p = &pixels[i * 4];
			p[0] = p[1] = p[2] = static_cast<uint8_t>(grey);
			p[3] = 255;
		}
		kaStr picture = kaStr(ELEVATION_PICTURE_FOLDER) + fileName;
		picture.StripFileExtension();
		picture += ".tga";
		// A picture that cannot be written does not stop the model.
		R_WriteTGA(picture.c_str(), pixels.data(), size, size, false, "fs_savepath");
	}

	int minX = size, maxX = -1, minY = size, maxY = -1;
	for (int y = 0; y < size; y++) {
		const float *row = samples + static_cast<size_t>(y) * size;
		for (int x = 0; x < size; x++) {
			if (row[x] > ELEVATION_RAISED_ABOVE) {
				minX = x < minX ? x : minX;
				maxX = x > maxX ? x : maxX;
				minY = y < minY ? y : minY;
				maxY = y > maxY ? y : maxY;
			}
		}
	}
	timestamp = stamp;
	fastLoad = true;
	// Nothing rises: the grid loads as a model without surfaces.
	if (maxX < 0) {
		return true;
	}

	const int width = maxX - minX + 1;
	const int height = maxY - minY + 1;
	const int numVerts = width * height;
	const int numIndexes = (width - 1) * (height - 1) * 6;
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, numVerts);
	R_AllocStaticTriSurfIndexes(tri, numIndexes);
	if (tri->verts == nullptr || (numIndexes > 0 && tri->indexes == nullptr)) {
		R_FreeStaticTriSurf(tri);
		return false;
	}
	tri->numVerts = numVerts;
	tri->numIndexes = 0;

	// A grid one sample wide or high has no texture extent along that side: its quotient is 0.
	for (int i = 0; i < height; i++) {
		const float *row = samples + static_cast<size_t>(minY + i) * size + minX;
		for (int j = 0; j < width; j++) {
			kaDrawVert &v = tri->verts[i * width + j];
			v.Clear();
			v.xyz.Set(ELEVATION_SPACING * static_cast<float>(j), -ELEVATION_SPACING * static_cast<float>(i), row[j]);
			v.st.x = width > 1 ? static_cast<float>(j) / static_cast<float>(width - 1) : 0.0f;
			v.st.y = 1.0f - (height > 1 ? static_cast<float>(i) / static_cast<float>(height - 1) : 0.0f);
		}
	}
	for (int i = 0; i < height - 1; i++) {
		for (int j = 0; j < width - 1; j++) {
			const int v = i * width + j;
			glIndex_t *out = tri->indexes + tri->numIndexes;
			out[0] = v;
			out[1] = v + 1;
			out[2] = v + width + 1;
			out[3] = v;
			out[4] = v + width + 1;
			out[5] = v + width;
			tri->numIndexes += 6;
		}
	}

	modelSurface_s surface;
	surface.id = 0;
	surface.shader = tr.defaultMaterial;
	surface.geometry = tri;
	AddSurface(surface);
	return true;
}
