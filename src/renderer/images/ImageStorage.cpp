/*
 * Holds the selected texture store for the renderer and implements the store that keeps textures
 * in CPU memory. The selection starts at the null store, and changing it moves no textures, so an
 * image keeps the texnum its previous store gave it. In the recording store, Allocate creates
 * zeroed buffers under a fresh number, Upload copies rectangles into them, and ReadLevel and Find
 * copy them back out. These methods share one table behind a mutex that is held for a single call,
 * so a sequence of calls is not atomic.
 */
#include "renderer/images/ImageStorage.h"

#include <algorithm>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

kaNullImageStorage nullStorage;
kaRecordingImageStorage recordingStorage;
kaGLImageStorage glStorage;
kaImageStorage *currentStorage = &nullStorage;

// A recorded texture is a CPU copy; sizes a hostile caller asks for stay within what a GPU would
// accept, so a bad request costs a warning instead of the process's memory.
constexpr int MAX_TEXTURE_SIDE = 16384;
constexpr uint64_t MAX_TEXTURE_BYTES = 512ull * 1024 * 1024;

// Cube maps count six layers whatever depth says. A volume keeps its full depth at every level, so
// the recorded levels of a volume shrink in width and height only.
int LayersOf(const kaImageOpts &opts) {
	if (opts.textureType == TT_CUBIC) {
		return 6;
	}
	if (opts.textureType == TT_3D || opts.textureType == TT_2D_ARRAY) {
		return opts.depth > 0 ? opts.depth : 1;
	}
	return 1;
}

// A side of 20 gives 20, 10, 5, 2, 1 and then stays at 1. Callers bound level first, because
// shifting an int by 32 or more is undefined.
int LevelSide(int side, int level) {
	const int s = side >> level;
	return s > 0 ? s : 1;
}

} // namespace

kaImageStorage &R_ImageStorage() {
	return *currentStorage;
}

kaGLImageStorage &R_GLImageStorage() {
	return glStorage;
}

bool R_ImageStorageUsesGL() {
	return glConfig.isInitialized && currentStorage->UsesGL();
}

// Joins the layers through ReadLevel. The decompress flag is ignored here, so block formats come
// back as stored. The result is swapped in only once every layer was read; a failure leaves bytes
// empty.
bool kaImageStorage::ReadWholeLevel(const kaImage &image, int level, std::vector<uint8_t> &bytes, bool) const {
	std::vector<uint8_t> whole;
	for (int layer = 0; layer < LayersOf(image.opts); layer++) {
		std::vector<uint8_t> one;
		if (!ReadLevel(image, level, layer, one)) {
			bytes.clear();
			return false;
		}
		whole.insert(whole.end(), one.begin(), one.end());
	}
	bytes.swap(whole);
	return true;
}

bool kaImageStorage::ReadRGBA8(const kaImage &image, std::vector<uint8_t> &bytes) const {
	return ReadLevel(image, 0, 0, bytes);
}

kaRecordingImageStorage &R_RecordingImageStorage() {
	return recordingStorage;
}

void R_SelectImageStorage(kaImageStorage *storage) {
	currentStorage = storage != nullptr ? storage : &nullStorage;
}

// True for the GL store as well as the recording one: it tells whether images can get textures at
// all.
bool R_ImageStorageRecords() {
	return currentStorage != &nullStorage;
}

void kaRecordingImageStorage::Allocate(kaImage &image) {
	// Delete takes the mutex itself, so it has to run before the lock below. It also means a
	// refused request leaves the image without a texture instead of with its old one.
	Delete(image);
	const kaImageOpts &opts = image.opts;
	const int levels = opts.numLevels > 0 ? opts.numLevels : 1;
	const int layers = LayersOf(opts);
	uint64_t total = 0;
	bool usable = opts.width >= 1 && opts.height >= 1 && opts.width <= MAX_TEXTURE_SIDE &&
	              opts.height <= MAX_TEXTURE_SIDE && layers <= 2048 && levels <= 16;
	for (int level = 0; usable && level < levels; level++) {
		// The sum is tested after each level, so the loop stops at the first level that passes the
		// limit, before any buffer exists.
		total += R_ImageLevelBytes(opts.format, LevelSide(opts.width, level), LevelSide(opts.height, level)) *
		         static_cast<uint64_t>(layers);
		usable = total <= MAX_TEXTURE_BYTES;
	}
	if (!usable) {
		common->Warning("kaImage::AllocImage: %s: no storage for %dx%dx%d with %d levels", image.GetName(),
		                opts.width, opts.height, layers, levels);
		return;
	}
	recordedTexture_t texture;
	texture.opts = opts;
	texture.filter = image.filter;
	texture.repeat = image.repeat;
	texture.storageGeneration = image.storageGeneration;
	texture.layers = layers;
	texture.levels.resize(static_cast<size_t>(levels) * static_cast<size_t>(layers));
	for (int level = 0; level < levels; level++) {
		const uint64_t bytes =
		    R_ImageLevelBytes(opts.format, LevelSide(opts.width, level), LevelSide(opts.height, level));
		for (int layer = 0; layer < layers; layer++) {
			texture.levels[static_cast<size_t>(level) * layers + layer].assign(static_cast<size_t>(bytes), 0);
		}
	}
	std::lock_guard<std::mutex> lock(mutex);
	// Numbers are not reused, not even after Clear, so a stale texnum cannot reach a newer
	// texture.
	const int texnum = nextTexnum++;
	textures[texnum] = std::move(texture);
	image.texnum = texnum;
}

bool kaRecordingImageStorage::Upload(kaImage &image, int level, int x, int y, int layerOrFace, int width, int height,
                                     const uint8_t *data, int pitch) {
	std::lock_guard<std::mutex> lock(mutex);
	const auto found = textures.find(image.texnum);
	if (found == textures.end() || data == nullptr) {
		return false;
	}
	recordedTexture_t &texture = found->second;
	const int levels = static_cast<int>(texture.levels.size()) / texture.layers;
	if (level < 0 || level >= levels || layerOrFace < 0 || layerOrFace >= texture.layers) {
		return false;
	}
	const int levelWidth = LevelSide(texture.opts.width, level);
	const int levelHeight = LevelSide(texture.opts.height, level);
	// The sums are made in 64 bits, as x + width could overflow an int and slip past the test.
	if (x < 0 || y < 0 || width <= 0 || height <= 0 || static_cast<int64_t>(x) + width > levelWidth ||
	    static_cast<int64_t>(y) + height > levelHeight) {
		return false;
	}
	std::vector<uint8_t> &bytes = texture.levels[static_cast<size_t>(level) * texture.layers + layerOrFace];
	const uint64_t pixelBytes = R_ImageLevelBytes(texture.opts.format, 1, 1);
	// A block format needs as many bytes for one pixel as for a 4x4 square, since both take one
	// block. RGBA8 needs 4 and 64, so it is copied by rows.
	const bool blocks = R_ImageLevelBytes(texture.opts.format, 4, 4) == pixelBytes;
	if (blocks) {
		// Block-compressed levels are taken whole.
		if (x != 0 || y != 0 || width != levelWidth || height != levelHeight) {
			return false;
		}
		std::memcpy(bytes.data(), data, bytes.size());
	} else {
		const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
		// Pitch counts pixels, not bytes, and 0 means tightly packed rows.
		const size_t fromPitch = static_cast<size_t>(pitch > 0 ? pitch : width) * pixelBytes;
		for (int row = 0; row < height; row++) {
			// With 4-byte pixels and a level 4 wide, a rectangle at (1, 1) starts at byte (1 * 4 +
			// 1) * 4 = 20 and its next row at byte 36.
			const size_t to = (static_cast<size_t>(y + row) * levelWidth + x) * pixelBytes;
			std::memcpy(bytes.data() + to, data + static_cast<size_t>(row) * fromPitch, rowBytes);
		}
	}
	texture.uploads++;
	return true;
}

void kaRecordingImageStorage::ApplySampler(kaImage &image) {
	std::lock_guard<std::mutex> lock(mutex);
	const auto found = textures.find(image.texnum);
	if (found != textures.end()) {
		found->second.filter = image.filter;
		found->second.repeat = image.repeat;
		found->second.samplerUpdates++;
	}
}

void kaRecordingImageStorage::Delete(kaImage &image) {
	std::lock_guard<std::mutex> lock(mutex);
	textures.erase(image.texnum);
	image.texnum = kaImage::TEXTURE_NOT_LOADED;
}

bool kaRecordingImageStorage::ReadLevel(const kaImage &image, int level, int layerOrFace,
                                        std::vector<uint8_t> &bytes) const {
	std::lock_guard<std::mutex> lock(mutex);
	const auto found = textures.find(image.texnum);
	if (found == textures.end()) {
		return false;
	}
	const recordedTexture_t &texture = found->second;
	const int levels = static_cast<int>(texture.levels.size()) / texture.layers;
	if (level < 0 || level >= levels || layerOrFace < 0 || layerOrFace >= texture.layers) {
		return false;
	}
	bytes = texture.levels[static_cast<size_t>(level) * texture.layers + layerOrFace];
	return true;
}

bool kaRecordingImageStorage::Find(int texnum, recordedTexture_t &out) const {
	std::lock_guard<std::mutex> lock(mutex);
	const auto found = textures.find(texnum);
	if (found == textures.end()) {
		return false;
	}
	out = found->second;
	return true;
}

int kaRecordingImageStorage::LiveTextures() const {
	std::lock_guard<std::mutex> lock(mutex);
	return static_cast<int>(textures.size());
}

// Images are not told: they keep their texnum, and later lookups with it fail.
void kaRecordingImageStorage::Clear() {
	std::lock_guard<std::mutex> lock(mutex);
	textures.clear();
}
