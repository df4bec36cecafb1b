#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "renderer/system/RenderSystem.h"

/*
	The bake of the loaded map's light grids: six 90-degree captures around every valid probe,
	integrated into cosine-weighted irradiance tiles (on worker threads when there are any), a
	visibility tile traced against the world, the atlases streamed strip by strip into staged files,
	then the metadata and the pack, all committed and bound at once.
*/

class kaRenderWorld;
class kaRenderWorldLocal;
struct renderView_s;
struct lightGridPoint_t;

// One probe in flight. Whoever finishes with a job frees it (its buffers go with it).
struct lightGridBakeJob_s {
	lightGridBakeJob_s(int probeSize, int border, int captureSize, int samples);
	~lightGridBakeJob_s();
	lightGridBakeJob_s(const lightGridBakeJob_s &) = delete;
	lightGridBakeJob_s &operator=(const lightGridBakeJob_s &) = delete;

	int tileX = 0, tileY = 0;
	int probeSize = 16, border = 2;
	int captureSize = 0, samples = 0;
	int faceBytes = 0;
	int pendingFaces = 0;
	kaVec3 origin = kaVec3(0.0f, 0.0f, 0.0f);
	int probeIndex = 0;
	float meanDistance = 4096.0f;
	float meanDistanceSquared = 16777216.0f;
	uint8_t *faces = nullptr; // six faces of RGB rows from the top, one after the other
	uint8_t *irradianceTile = nullptr;
	uint8_t *visibilityTile = nullptr;

	uint8_t *Face(int face) const { return faces + size_t(face) * size_t(faceBytes); }
};

struct lightGridBakeProgress_s {
	const char *displayName = "";
	int bakedAreas = 0;
	int bounces = 1;
	int validProbes = 0; // of the whole map
	int areaOrdinal = 0;
	int bounce = 1;
	int lastPrintTime = 0;
	bool printed = false;
	int probesFinished = 0; // in this bounce
};

class LightGridBakeWorkerPool {
public:
	explicit LightGridBakeWorkerPool(int count);
	~LightGridBakeWorkerPool();
	LightGridBakeWorkerPool(const LightGridBakeWorkerPool &) = delete;
	LightGridBakeWorkerPool &operator=(const LightGridBakeWorkerPool &) = delete;

	int WorkerCount() const { return threadCount; }
	// Hands a job to the workers.
	void Queue(lightGridBakeJob_s *job);
	// The oldest integrated job, or null when none is ready.
	lightGridBakeJob_s *Collect();
	static void WorkerThreadMain(void *parameter);

	static constexpr int MAX_WORKERS = 8;

private:
	bool stop = false;
	kaList<lightGridBakeJob_s *> queued;
	kaList<lightGridBakeJob_s *> integrated;
	int queuedCount = 0;
	int collectedCount = 0;
	int threadCount = 0;
	struct xthreadInfo *threads = nullptr;
};

class LightGridBakeReadbackPool {
public:
	LightGridBakeReadbackPool(int slots, int captureSize, int faceBytes);
	~LightGridBakeReadbackPool();
	LightGridBakeReadbackPool(const LightGridBakeReadbackPool &) = delete;
	LightGridBakeReadbackPool &operator=(const LightGridBakeReadbackPool &) = delete;

	static constexpr int MAX_SLOTS = 16;
	int SlotCount() const { return slotCount; }
	int InFlight() const { return inFlight; }
	int Drains() const { return drains; }
	double StallMsec() const { return stallMsec; }
	// The first free slot, draining into completed while every slot is busy; -1 without slots.
	int AcquireSlot(kaList<lightGridBakeJob_s *> &completed);
	// Starts the read of the back buffer into the slot for the job's face.
	void Issue(int slot, lightGridBakeJob_s *job, int face);
	// Maps the next busy slot and copies its face to its job; completedJob is set when that was the
	// job's last pending face. False with nothing in flight.
	bool DrainOne(lightGridBakeJob_s **completedJob);

private:
	struct slot_s {
		uint32_t buffer = 0;
		lightGridBakeJob_s *job = nullptr;
		int face = 0;
		bool busy = false;
	};
	slot_s slots[MAX_SLOTS];
	int slotCount = 0;
	int nextDrain = 0;
	int faceSize = 0;
	int faceBytes = 0;
	int inFlight = 0;
	int drains = 0;
	double stallMsec = 0.0;
};

void R_SetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options);
// Bakes the primary world; false when nothing could be baked (the reason is printed).
bool R_BakeCurrentLightGrids(const lightGridBakeOptions_s &options, const char *displayName);

// The rules the bake chooses by.
int LightGrid_BakeWorkerCount(int workersCVar, int processorsOnline);
bool LightGrid_BakeUsesAsyncReadback(bool asyncCVar, bool hasPixelBuffers, int blends, int captureSize,
                                     int windowWidth, int windowHeight);
int LightGrid_BakeReadbackSlots(int slotsCVar, int workers, int budgetMB, int captureSize);
int LightGrid_BakeBatchSize(int workers, int budgetMB, int probeSize, int captureSize);
// The budget in MB as used (clamped to 4-256).
int LightGrid_BakeBudgetMB(int memoryCVar);

// Radical inverse of i in base 2 (its 32 bits reversed over 2^32).
double LightGrid_RadicalInverse(uint32_t i);
// One irradiance tile (probeSize x probeSize RGB rows from the top) from six faces of
// captureSize x captureSize RGB rows from the top.
void LightGrid_BakeProbeTile(uint8_t *tile, int probeSize, int border, const uint8_t *const faces[6],
                             int captureSize, int samples);
// The job's visibility tile and its two means, traced against the world.
void LightGrid_BakeVisibilityTile(lightGridBakeJob_s &job, const kaRenderWorld *world);
void LightGrid_CopyProbeTileToPixels(uint8_t *strip, int atlasWidth, int stripTop, const lightGridBakeJob_s &job);
void LightGrid_CopyVisibilityTileToPixels(uint8_t *strip, int atlasWidth, int stripTop,
                                          const lightGridBakeJob_s &job);
void LightGrid_PrintBakeProbeProgress(lightGridBakeProgress_s &progress, int areaValid, int done, int total);
// Renders one face synchronously into destination (RGB rows from the top).
void LightGrid_CaptureViewRGB(int width, int height, int blends, renderView_s &view, uint8_t *destination);

// Processors online; tests replace it.
extern int (*LightGrid_BakeProcessorsOnline)();
// Whether a quit signal waits (Sys_QuitSignalPending); read between batches.
extern bool (*LightGrid_BakeQuitPending)();
// The synchronous face capture (LightGrid_CaptureViewRGB); tests replace it to draw without a GPU.
extern void (*LightGrid_BakeCaptureFace)(int width, int height, int blends, renderView_s &view, uint8_t *destination);
// Called with every job once its six faces are captured, before integration; tests read the faces
// or raise an error here. Null in the programs.
extern void (*LightGrid_BakeCapturedFacesHook)(const lightGridBakeJob_s &job, int area);
