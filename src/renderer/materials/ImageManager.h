#pragma once

class kaImage;
struct kaImageOpts;
struct MemInfo_t;

// The renderer's image manager as far as the render system drives it. Until images land the
// manager holds no image: nothing loads, nothing is pending and a purge has nothing to release.
class kaImageManager {
public:
	virtual ~kaImageManager() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	virtual void BeginLevelLoad() = 0;
	virtual void EndLevelLoad() = 0;
	// Images still to load for the level.
	virtual int CountPendingLevelLoads() = 0;
	// Releases every GL texture.
	virtual void PurgeAllImages() = 0;
	// No image is held, so a full renderer shutdown may complete.
	virtual bool IsEmpty() const = 0;
	// Applies changed image cvars.
	virtual void CheckCvars() = 0;
	// A loaded image, or null; nothing is created.
	virtual kaImage *GetImage(const char *name) = 0;
	// The image of that name, created on first use (and loaded when it is first used).
	virtual kaImage *ImageFromFile(const char *name, int filter, int repeat, int usage, bool cubeMap = false,
	                               bool allowDownSize = true, int flags = 0) = 0;
	// An image whose pixels come from uploads; an existing one of that name is returned.
	virtual kaImage *ScratchImage(const char *name, const kaImageOpts *options, int filter, int repeat,
	                              int usage) = 0;
	// Rebuilds the images generated from caches.
	virtual bool ReloadGeneratedCacheImages() = 0;
	// The images made so far, in the order they were made.
	virtual int NumImages() const { return 0; }
	virtual kaImage *ImageByIndex(int /*index*/) const { return nullptr; }
	virtual void PrintMemInfo(MemInfo_t *memInfo) = 0;
};

extern kaImageManager *globalImages;
