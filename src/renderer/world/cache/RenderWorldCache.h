#pragma once

// What the render world's generated-cache payload needs beyond the world itself: the holders that
// clean up after a refused payload, and the checks the writer and reader share.

#include <vector>

class kaFile;
class kaFile_Memory;
class kaRenderModel;

// A scratch memory file, there only while a file system is; deleted when the holder goes.
class kaRenderWorldCacheMemoryFileOwner {
public:
	kaRenderWorldCacheMemoryFileOwner();
	~kaRenderWorldCacheMemoryFileOwner();
	kaRenderWorldCacheMemoryFileOwner(const kaRenderWorldCacheMemoryFileOwner &) = delete;
	kaRenderWorldCacheMemoryFileOwner &operator=(const kaRenderWorldCacheMemoryFileOwner &) = delete;

	kaFile_Memory *Get() const { return file; }

private:
	kaFile_Memory *file = nullptr;
};

// The models a payload has given so far: deleted with the holder unless handed to the world.
class kaRenderWorldCacheModelOwner {
public:
	kaRenderWorldCacheModelOwner() = default;
	~kaRenderWorldCacheModelOwner();
	kaRenderWorldCacheModelOwner(const kaRenderWorldCacheModelOwner &) = delete;
	kaRenderWorldCacheModelOwner &operator=(const kaRenderWorldCacheModelOwner &) = delete;

	void Add(kaRenderModel *model) { models.push_back(model); }
	const std::vector<kaRenderModel *> &Models() const { return models; }
	// The world owns them from now on.
	std::vector<kaRenderModel *> Release();

private:
	std::vector<kaRenderModel *> models;
};

// A world's models may go into the cache: as many as its areas and at most 65536, each a static
// model with a safe name, none the default model, no two names equal ignoring case, and every
// area's "_area%i" among them as a static world model.
bool R_RenderWorld_IsValidModelList(kaRenderModel *const *models, int numModels, int numAreas);
