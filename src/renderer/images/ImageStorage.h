#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "renderer/images/Image.h"

// Where the textures of images live. The render system picks one when it starts: without a GL
// context nothing is allocated (texnum stays -1); with one, until GL textures exist, a recording
// store keeps CPU copies of every upload, which is also what tests read back.
class kaImageStorage {
public:
	virtual ~kaImageStorage() {}
	// Replaces the image's texture with a new one for its options; sets texnum (-1: none).
	virtual void Allocate(kaImage &image) = 0;
	virtual bool Upload(kaImage &image, int level, int x, int y, int layerOrFace, int width, int height,
	                    const uint8_t *data, int pitch) = 0;
	virtual void ApplySampler(kaImage &image) = 0;
	virtual void Delete(kaImage &image) = 0;
	virtual bool ReadLevel(const kaImage &image, int level, int layerOrFace, std::vector<uint8_t> &bytes) const = 0;
};

class kaNullImageStorage : public kaImageStorage {
public:
	void Allocate(kaImage &image) override { image.texnum = kaImage::TEXTURE_NOT_LOADED; }
	bool Upload(kaImage &, int, int, int, int, int, int, const uint8_t *, int) override { return false; }
	void ApplySampler(kaImage &) override {}
	void Delete(kaImage &image) override { image.texnum = kaImage::TEXTURE_NOT_LOADED; }
	bool ReadLevel(const kaImage &, int, int, std::vector<uint8_t> &) const override { return false; }
};

// One texture of the recording store.
struct recordedTexture_t {
	kaImageOpts opts;
	textureFilter_t filter = TF_DEFAULT;
	textureRepeat_t repeat = TR_REPEAT;
	uint64_t storageGeneration = 0;
	int samplerUpdates = 0;
	int uploads = 0;
	int layers = 1;
	// levels * layers buffers, level-major, each sized for its level.
	std::vector<std::vector<uint8_t>> levels;
};

class kaRecordingImageStorage : public kaImageStorage {
public:
	void Allocate(kaImage &image) override;
	bool Upload(kaImage &image, int level, int x, int y, int layerOrFace, int width, int height, const uint8_t *data,
	            int pitch) override;
	void ApplySampler(kaImage &image) override;
	void Delete(kaImage &image) override;
	bool ReadLevel(const kaImage &image, int level, int layerOrFace, std::vector<uint8_t> &bytes) const override;

	// A copy of the texture of that name, or false when it does not exist.
	bool Find(int texnum, recordedTexture_t &out) const;
	int LiveTextures() const;
	void Clear();

private:
	mutable std::mutex mutex;
	int nextTexnum = 1;
	std::unordered_map<int, recordedTexture_t> textures;
};

kaImageStorage &R_ImageStorage();
kaRecordingImageStorage &R_RecordingImageStorage();
// Null chooses the store without textures.
void R_SelectImageStorage(kaImageStorage *storage);
bool R_ImageStorageRecords();
