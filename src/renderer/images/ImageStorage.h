#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "renderer/images/Image.h"

// Where the textures of images live. The render system picks one when it starts: without a GL
// context nothing is allocated (texnum stays -1); with one, GL texture objects. Tests without a
// context use the recording store, which keeps CPU copies of every upload.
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
	// One whole level, every layer one after the other; decompress asks block formats for RGBA8.
	virtual bool ReadWholeLevel(const kaImage &image, int level, std::vector<uint8_t> &bytes, bool decompress) const;
	// Level 0 of a 2D image as RGBA8 rows.
	virtual bool ReadRGBA8(const kaImage &image, std::vector<uint8_t> &bytes) const;
	// Whether textures are GL objects that binding and copies act on.
	virtual bool UsesGL() const { return false; }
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

// The textures of a running GL context: GL texture objects on the current context.
class kaGLImageStorage : public kaImageStorage {
public:
	void Allocate(kaImage &image) override;
	bool Upload(kaImage &image, int level, int x, int y, int layerOrFace, int width, int height, const uint8_t *data,
	            int pitch) override;
	// Sampler state of the texture bound to the image's target on the active unit.
	void ApplySampler(kaImage &image) override;
	void Delete(kaImage &image) override;
	bool ReadLevel(const kaImage &image, int level, int layerOrFace, std::vector<uint8_t> &bytes) const override;
	bool ReadWholeLevel(const kaImage &image, int level, std::vector<uint8_t> &bytes, bool decompress) const override;
	bool ReadRGBA8(const kaImage &image, std::vector<uint8_t> &bytes) const override;
	bool UsesGL() const override { return true; }
};

kaImageStorage &R_ImageStorage();
kaGLImageStorage &R_GLImageStorage();
// True while the selected store is the GL one and a context runs: only then may images call GL.
bool R_ImageStorageUsesGL();

// The GL target of an image type (1 2D, 2 cube map, 3 volume, 4 array); 0 for other types.
unsigned R_ImageTextureTarget(int textureType);
// Binds texnum to target on unit; false (with a warning) when the context has no way to.
bool R_BindTextureToUnit(int unit, unsigned target, int texnum);
// Binds without touching the tracked records, then makes the back end's active unit active again.
void R_BindUntrackedTextureUnit(int unit, unsigned target, int texnum);
// Binds on the active unit and records it there; upload and copy code binds through this.
void R_BindTextureForDirectAccess(unsigned target, int texnum);
// Storage of level 0 without data: six faces of a cube map, else one image on target.
void R_AllocateCopyTextureStorage(bool isCube, unsigned target, unsigned internalFormat, int width, int height,
                                  unsigned dataFormat, unsigned dataType);
// Deletes the colour and depth copy framebuffers; the next copy creates them again.
void R_PurgeFramebufferCopyFBOs();
// Samples of the default render target, or of the window's framebuffer: 0 single-sampled, -1 when
// no device is up or the answer is inconsistent.
int R_DefaultFramebufferSamples();
// Tests: hides the framebuffer blit from the copies, so they take their copy or readback paths.
extern bool r_imageCopyHideBlit;
kaRecordingImageStorage &R_RecordingImageStorage();
// Null chooses the store without textures.
void R_SelectImageStorage(kaImageStorage *storage);
bool R_ImageStorageRecords();
