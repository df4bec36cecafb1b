/*
 * Bakes the irradiance and visibility atlases for a map's areas, along with the probe position
 * atlases, the metadata and the pack file. R_BakeCurrentLightGrids makes one LightGridBakeRun,
 * whose Run lays out the lattices and then bakes area by area for each bounce. For a batch of
 * probes, the calling thread traces distances and draws six cube faces, the faces come back
 * directly or through a ring of pixel buffers, and worker threads or the caller turn them into
 * tiles. Finished tiles go into a strip one tile row high, which is appended to staged files.
 * Those are committed when the whole bounce is done, so a bounce reads the complete result of the
 * one before.
 */
#include "renderer/grid/lightgrid/LightGridBake.h"

#include <GL/glew.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "platform/Sys.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/grid/lightgrid/LightGrid.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/grid/lightgrid/LightGridLoad.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/CVarScope.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/Screenshot.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"

namespace {

// sysconf gives -1 when the count is unknown; that becomes 1, for which LightGrid_BakeWorkerCount
// starts no workers by default.
int OnlineProcessors() {
	const long count = sysconf(_SC_NPROCESSORS_ONLN);
	return count > 0 ? int(count) : 1;
}

// The steady clock does not jump when the system time is set, so differences are sound durations.
// The absolute value means nothing by itself.
double NowSeconds() {
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// These pointers let the processor count, the quit check and the face capture be swapped out. Run,
// BakeArea, RunBatch and CaptureAsyncFace call through them without a null check, so they must
// stay set.
int (*LightGrid_BakeProcessorsOnline)() = OnlineProcessors;
bool (*LightGrid_BakeQuitPending)() = Sys_QuitSignalPending;
void (*LightGrid_BakeCaptureFace)(int width, int height, int blends, renderView_s &view,
                                  uint8_t *destination) = LightGrid_CaptureViewRGB;
// May be null, in which case it is skipped. RunBatch calls it on the baking thread once a job has
// all six faces and before its irradiance tile is integrated.
void (*LightGrid_BakeCapturedFacesHook)(const lightGridBakeJob_s &job, int area) = nullptr;

namespace {

// Tests set VELMOR_LIGHTGRID_BAKE_DUMP=N to compare an atlas tile with the faces the GPU drew for
// it: the N-th probe whose faces are captured (from 0, in the order the bake hands them on) is
// printed as "LGBAKEDUMP" lines, its place and then each face row as hex, top first. Nothing reads
// it in play.
int BakeDumpOrdinal() {
	// The environment is read on the first call only. A value that does not start with a digit,
	// "-1" included, gives -1 and no dump; atoi stops at the first other character, so "12x" gives
	// 12.
	static const int ordinal = [] {
		const char *value = std::getenv("VELMOR_LIGHTGRID_BAKE_DUMP");
		if (value == nullptr || value[0] < '0' || value[0] > '9') {
			return -1;
		}
		return std::atoi(value);
	}();
	return ordinal;
}

// The row stored first in a face is printed first, since faces are flipped to top-first when they
// are read back. The one hex string is reused for all rows, as they have the same length.
void DumpCapturedFaces(const lightGridBakeJob_s &job, int area) {
	common->Printf("LGBAKEDUMP probe area=%i index=%i tile=%i,%i capture=%i samples=%i probeSize=%i border=%i\n",
	               area, job.probeIndex, job.tileX, job.tileY, job.captureSize, job.samples, job.probeSize,
	               job.border);
	static const char digits[] = "0123456789abcdef";
	const size_t rowBytes = size_t(job.captureSize) * 3;
	std::string hex(rowBytes * 2, '0');
	for (int face = 0; face < 6; face++) {
		for (int row = 0; row < job.captureSize; row++) {
			const uint8_t *p = job.Face(face) + size_t(row) * rowBytes;
			for (size_t i = 0; i < rowBytes; i++) {
				// The high four bits come first, so a byte of 0xA5 is printed as "a5".
				hex[i * 2] = digits[p[i] >> 4];
				hex[i * 2 + 1] = digits[p[i] & 15];
			}
			common->Printf("LGBAKEDUMP face %i %i %s\n", face, row, hex.c_str());
		}
	}
}

} // namespace

/*
==============================================================
	Jobs and rules
==============================================================
*/

lightGridBakeJob_s::lightGridBakeJob_s(int probeSize, int border, int captureSize, int samples)
    : probeSize(probeSize), border(border), captureSize(captureSize), samples(samples),
      faceBytes(3 * captureSize * captureSize) {
	// The trailing parentheses zero the buffers, so a face that nothing writes is black. One block
	// holds the six faces: at capture size 128 a face takes 3 * 128 * 128 = 49152 bytes and the
	// block 294912.
	faces = new uint8_t[size_t(faceBytes) * 6]();
	irradianceTile = new uint8_t[size_t(probeSize) * probeSize * 3]();
	visibilityTile = new uint8_t[size_t(probeSize) * probeSize * 3]();
}

// The job owns its three buffers. Whoever holds the job deletes it once: the batch at first, then
// the worker pool while it is queued there, and finally FinishJob.
lightGridBakeJob_s::~lightGridBakeJob_s() {
	delete[] faces;
	delete[] irradianceTile;
	delete[] visibilityTile;
}

void R_SetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options) {
	options = lightGridBakeOptions_s();
}

// A negative setting turns workers off, a positive one is taken up to MAX_WORKERS, and 0 leaves
// one processor for the baking thread, which also draws: 4 online processors give 3 workers, 1
// gives none. With none, RunBatch integrates on the calling thread.
int LightGrid_BakeWorkerCount(int workersCVar, int processorsOnline) {
	if (workersCVar < 0) {
		return 0;
	}
	if (workersCVar > 0) {
		return std::min(workersCVar, LightGridBakeWorkerPool::MAX_WORKERS);
	}
	return processorsOnline > 1 ? std::min(processorsOnline - 1, LightGridBakeWorkerPool::MAX_WORKERS) : 0;
}

bool LightGrid_BakeUsesAsyncReadback(bool asyncCVar, bool hasPixelBuffers, int blends, int captureSize,
                                     int windowWidth, int windowHeight) {
	// The ring draws a face once into the window's corner and reads it from there. So the face
	// must fit the window in both directions, and blending several jittered draws is left to the
	// synchronous path.
	return asyncCVar && hasPixelBuffers && blends <= 1 && captureSize >= 1 && captureSize <= windowWidth &&
	       captureSize <= windowHeight;
}

// The slot and batch functions apply this clamp again to the value they get. That changes nothing
// for a value already clamped, and it keeps their results sane when they are called with a raw
// setting.
int LightGrid_BakeBudgetMB(int memoryCVar) {
	return std::clamp(memoryCVar, 4, 256);
}

int LightGrid_BakeReadbackSlots(int slotsCVar, int workers, int budgetMB, int captureSize) {
	// An explicit slot count bypasses the memory budget and is limited by MAX_SLOTS alone.
	if (slotsCVar > 0) {
		return std::min(slotsCVar, LightGridBakeReadbackPool::MAX_SLOTS);
	}
	const int64_t budget = int64_t(LightGrid_BakeBudgetMB(budgetMB)) * 1048576;
	const int64_t perSlot = std::max<int64_t>(6 * int64_t(captureSize) * captureSize, 1);
	const int64_t fits = std::max<int64_t>(1, budget / perSlot);
	// The worker count is first brought into 3..8, then cut to what fits the budget, which may go
	// below 3. With 4 MB and capture size 512 a slot counts as 6 * 512 * 512 = 1572864 bytes, so 2
	// fit and 2 is the result even for 8 workers. The earlier floor of 1 keeps at least one slot.
	return int(std::min<int64_t>(std::clamp(workers, 3, 8), fits));
}

// A job is counted with its two tiles and six faces. The aim is two jobs per worker, so that a
// worker has a next one waiting, or 4 without workers, within what the budget holds. With 12 MB,
// tile size 16 and capture size 256 a job takes 6 * (256 + 196608) = 1181184 bytes, so 10 fit: 7
// workers would like 14 and get 10. The result lies in 1..64 for any worker count from 0 up.
int LightGrid_BakeBatchSize(int workers, int budgetMB, int probeSize, int captureSize) {
	const int64_t budget = int64_t(LightGrid_BakeBudgetMB(budgetMB)) * 1048576;
	const int64_t perJob =
	    std::max<int64_t>(6 * (int64_t(probeSize) * probeSize + 3 * int64_t(captureSize) * captureSize), 1);
	const int64_t fits = std::min<int64_t>(64, std::max<int64_t>(1, budget / perJob));
	return int(std::min<int64_t>(workers > 0 ? 2 * workers : 4, fits));
}

/*
==============================================================
	Integration and visibility
==============================================================
*/

double LightGrid_RadicalInverse(uint32_t bits) {
	// Reverses the 32 bits by swapping halves, then neighbouring bits, pairs, nibbles and bytes;
	// the order of these swaps does not matter. Read as a fraction, 1 gives 0.5, 2 gives 0.25 and
	// 3 gives 0.75, so any run of indices from 0 is spread evenly over 0..1, with 1 itself out of
	// reach.
	bits = (bits << 16u) | (bits >> 16u);
	bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
	bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
	bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
	bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
	return double(bits) / 4294967296.0;
}

namespace {

// Picks the cube face by the component of largest size: 0 and 1 are +x and -x, then y, then z.
// Ties go to x before y before z. The numbering must match the order of LightGrid_GetCubeAxes, as
// the result indexes both the axes and the captured faces.
int DominantFace(const kaVec3 &d) {
	const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
	if (ax >= ay && ax >= az) {
		return d.x >= 0.0f ? 0 : 1;
	}
	if (ay >= az) {
		return d.y >= 0.0f ? 2 : 3;
	}
	return d.z >= 0.0f ? 4 : 5;
}

// Projects onto a face by dividing by the forward part, which maps the 90 degree view to -1..1.
// For size 128 a ratio of 1 gives 0, a ratio of 0 gives 64, and -1 gives 128, which is pulled back
// to 127.
int FaceCoordinate(float along, float forward, int size) {
	const float value = std::nearbyint((1.0f - along / forward) * float(size) * 0.5f);
	// Written as a negated comparison so that NaN also lands on 0 rather than being cast to int.
	if (!(value >= 0.0f)) {
		return 0;
	}
	return value > float(size - 1) ? size - 1 : int(value);
}

} // namespace

// Fills an irradiance tile by averaging captured pixels over the hemisphere around each texel's
// direction. It touches only its arguments and local data, so several workers can run it at once
// on different jobs. With no samples or no pixels the tile stays black.
void LightGrid_BakeProbeTile(uint8_t *tile, int probeSize, int border, const uint8_t *const faces[6],
                             int captureSize, int samples) {
	const size_t tileBytes = size_t(probeSize) * size_t(probeSize) * 3;
	std::memset(tile, 0, tileBytes);
	if (samples <= 0 || captureSize < 1) {
		return;
	}
	const kaMat3 *axes = LightGrid_GetCubeAxes();
	// The sample pattern is the same for every texel but its basis: the azimuth table is built once.
	const size_t count = static_cast<size_t>(samples);
	std::vector<float> cosPhi(count), sinPhi(count), along(count), across(count);
	for (int i = 0; i < samples; i++) {
		// The squared cosine to the normal is spread evenly, which makes directions as dense as
		// the cosine weight, so a plain mean of the pixels needs no weights. With 4 samples,
		// sample 0 has u = 0.125, hence along = 0.935 and across = 0.354, close to the normal;
		// sample 3 has u = 0.875 and the two values the other way round.
		const float u = std::clamp(float((double(i) + 0.5) / double(samples)), 0.0f, 1.0f);
		const float phi = float(2.0 * M_PI * LightGrid_RadicalInverse(uint32_t(i)));
		cosPhi[size_t(i)] = std::cos(phi);
		sinPhi[size_t(i)] = std::sin(phi);
		along[size_t(i)] = std::sqrt(std::max(1.0f - u, 0.0f));
		across[size_t(i)] = std::sqrt(std::max(u, 0.0f));
	}
	for (int row = 0; row < probeSize; row++) {
		for (int column = 0; column < probeSize; column++) {
			const kaVec3 n = LightGrid_DecodeOctahedralTexel(column, row, probeSize, border);
			kaVec3 t, s;
			LightGrid_BuildBasis(n, t, s);
			// Whole-number sums are exact, so the result does not depend on the order of the
			// samples; 64 bits leave room for any sample count an int can hold.
			uint64_t sum[3] = {0, 0, 0};
			for (int i = 0; i < samples; i++) {
				const size_t k = size_t(i);
				kaVec3 dir = n * along[k] + (t * cosPhi[k] + s * sinPhi[k]) * across[k];
				dir.Normalize();
				const int face = DominantFace(dir);
				const kaMat3 &axis = axes[face];
				const float forward = axis[0] * dir;
				const int x = FaceCoordinate(axis[1] * dir, forward, captureSize);
				const int y = FaceCoordinate(axis[2] * dir, forward, captureSize);
				const uint8_t *p = faces[face] + (size_t(y) * size_t(captureSize) + size_t(x)) * 3;
				sum[0] += p[0];
				sum[1] += p[1];
				sum[2] += p[2];
			}
			float mean[3];
			for (int c = 0; c < 3; c++) {
				mean[c] = float(double(sum[c]) / double(samples));
			}
			LightGrid_EncodeIrradianceTexel(mean, tile + (size_t(row) * probeSize + column) * 3);
		}
	}
}

// Measures how far the probe sees in each texel's direction and stores the mean distance and mean
// squared distance, for the tile and, averaged over all its texels, for the whole probe. A trace
// that hits nothing counts as 4096, so without a world the averages are 4096 and 16777216, the
// same as the presets of lightGridPoint_t.
void LightGrid_BakeVisibilityTile(lightGridBakeJob_s &job, const kaRenderWorld *world) {
	const int size = job.probeSize;
	const float maxDistance = 4096.0f;
	double sumMean = 0.0, sumMeanSquared = 0.0;
	int texels = 0;
	for (int row = 0; row < size; row++) {
		for (int column = 0; column < size; column++) {
			const kaVec3 d0 = LightGrid_DecodeOctahedralTexel(column, row, size, job.border);
			kaVec3 t, s;
			LightGrid_BuildBasis(d0, t, s);
			double distance = 0.0, distanceSquared = 0.0;
			for (int k = 0; k < LIGHTGRID_BAKE_TRACE_SAMPLES; k++) {
				kaVec3 dir = d0;
				// The first trace goes straight along the texel's direction. Traces 1, 2 and 3 are
				// tilted off it at 0, 120 and 240 degrees around it, so the mean covers a small
				// cone rather than a single ray.
				if (k > 0) {
					const float a = float(2.0 * M_PI * double(k - 1) / 3.0);
					dir = d0 + (t * std::cos(a) + s * std::sin(a)) * LIGHTGRID_BAKE_CONE_OFFSET;
					dir.Normalize();
				}
				float h = maxDistance;
				modelTrace_s trace;
				if (world != nullptr &&
				    world->FastWorldTrace(trace, job.origin + dir * LIGHTGRID_BAKE_TRACE_BIAS,
				                          job.origin + dir * maxDistance)) {
					// The trace starts a little way out from the probe, but the distance is taken
					// from the probe itself, so the skipped stretch is still counted.
					h = std::clamp((trace.point - job.origin).Length(), 0.0f, maxDistance);
				}
				distance += h;
				// Squared in double: 4096 squared is 2 to the 24th, the point from which float can
				// no longer hold every whole number.
				distanceSquared += double(h) * double(h);
			}
			const float mean = float(distance / LIGHTGRID_BAKE_TRACE_SAMPLES);
			const float meanSquared = float(distanceSquared / LIGHTGRID_BAKE_TRACE_SAMPLES);
			LightGrid_EncodeVisibilityTexel(mean, meanSquared, job.visibilityTile + (size_t(row) * size + column) * 3);
			sumMean += mean;
			sumMeanSquared += meanSquared;
			texels++;
		}
	}
	// Keeps the division below defined for a tile of size 0.
	texels = std::max(texels, 1);
	job.meanDistance = float(sumMean / texels);
	job.meanDistanceSquared = float(sumMeanSquared / texels);
}

namespace {

// Copies a tile to its place in a strip that is one tile high and as wide as the atlas. The tile's
// atlas row is made relative to the strip: tileY 32 with stripTop 32 fills strip rows 0 to 15 of a
// 16 texel tile. Rows above or below the strip are skipped, and a tile that would pass the left or
// right edge is not copied at all.
void CopyTile(uint8_t *strip, int atlasWidth, int stripTop, const lightGridBakeJob_s &job, const uint8_t *tile) {
	const size_t rowBytes = size_t(job.probeSize) * 3;
	for (int k = 0; k < job.probeSize; k++) {
		const int row = job.tileY - stripTop + k;
		if (row < 0 || row >= job.probeSize || job.tileX < 0 || job.tileX + job.probeSize > atlasWidth) {
			continue;
		}
		std::memcpy(strip + (size_t(row) * size_t(atlasWidth) + size_t(job.tileX)) * 3, tile + size_t(k) * rowBytes,
		            rowBytes);
	}
}

} // namespace

void LightGrid_CopyProbeTileToPixels(uint8_t *strip, int atlasWidth, int stripTop, const lightGridBakeJob_s &job) {
	CopyTile(strip, atlasWidth, stripTop, job, job.irradianceTile);
}

void LightGrid_CopyVisibilityTileToPixels(uint8_t *strip, int atlasWidth, int stripTop,
                                          const lightGridBakeJob_s &job) {
	CopyTile(strip, atlasWidth, stripTop, job, job.visibilityTile);
}

void LightGrid_PrintBakeProbeProgress(lightGridBakeProgress_s &progress, int areaValid, int done, int total) {
	(void)areaValid;
	const int now = Sys_Milliseconds();
	// At most one line every 500 ms, but the first of a bounce and the last of an area are printed
	// whatever the time. Run resets printed at the start of each bounce.
	if (done < total && progress.printed && now - progress.lastPrintTime < 500) {
		return;
	}
	progress.printed = true;
	progress.lastPrintTime = now;
	const double areaPercent = total > 0 ? 100.0 * double(done) / double(total) : 100.0;
	const double totalPercent =
	    progress.validProbes > 0 ? 100.0 * double(progress.probesFinished) / double(progress.validProbes) : 100.0;
	common->Printf("bakeLightGrids: %s bounce %i/%i area %i/%i probe %i/%i (area %.1f%%, total %.1f%%)\n",
	               progress.displayName, progress.bounce, progress.bounces, progress.areaOrdinal, progress.bakedAreas,
	               done, total, areaPercent, totalPercent);
}

/*
==============================================================
	Worker pool
==============================================================
*/

LightGridBakeWorkerPool::LightGridBakeWorkerPool(int count) {
	// Negative counts become 0, and a pool without threads is valid: RunBatch checks WorkerCount
	// and does the work itself.
	const int wanted = std::min(std::max(count, 0), MAX_WORKERS);
	if (wanted == 0) {
		return;
	}
	threads = new xthreadInfo[size_t(wanted)];
	for (int i = 0; i < wanted; i++) {
		Sys_CreateThread(WorkerThreadMain, this, THREAD_NORMAL, threads[i], "LightGridBake", nullptr, nullptr);
		// When a thread cannot be created the pool goes on with those it has. threadCount covers
		// just the started ones, which is what the destructor walks.
		if (threads[i].threadHandle == 0) {
			break;
		}
		threadCount++;
	}
}

// The flag is set under the lock that the workers read it under. The jobs in both lists belong to
// the pool and are freed after the threads have been shut down, which covers a batch that was cut
// short by an error.
LightGridBakeWorkerPool::~LightGridBakeWorkerPool() {
	{
		kaScopedCriticalSection lock(CRITICAL_SECTION_TWO);
		stop = true;
	}
	for (int i = 0; i < threadCount; i++) {
		Sys_DestroyThread(threads[i]);
	}
	delete[] threads;
	for (int i = 0; i < queued.Num(); i++) {
		delete queued[i];
	}
	for (int i = 0; i < integrated.Num(); i++) {
		delete integrated[i];
	}
}

// Hands the job over to the pool, which frees it unless Collect gives it back. The caller must
// have given up its own ownership first, as RunBatch does.
void LightGridBakeWorkerPool::Queue(lightGridBakeJob_s *job) {
	kaScopedCriticalSection lock(CRITICAL_SECTION_TWO);
	queued.Append(job);
	queuedCount++;
}

// Does not wait: null means that nothing is finished at the moment. Otherwise the caller owns the
// job. Jobs come in the order in which they were finished, which with several workers may differ
// from the order queued; a job carries its own tile position, so this does no harm.
lightGridBakeJob_s *LightGridBakeWorkerPool::Collect() {
	kaScopedCriticalSection lock(CRITICAL_SECTION_TWO);
	if (integrated.Num() == 0) {
		return nullptr;
	}
	lightGridBakeJob_s *job = integrated[0];
	integrated.RemoveIndex(0);
	collectedCount++;
	return job;
}

// Takes the oldest queued job, integrates it and moves it to the finished list. The stop flag is
// looked at only when the queue is empty, so the flag by itself does not make a worker drop queued
// jobs.
void LightGridBakeWorkerPool::WorkerThreadMain(void *parameter) {
	LightGridBakeWorkerPool *pool = static_cast<LightGridBakeWorkerPool *>(parameter);
	while (!Sys_IsCurrentThreadStopRequested()) {
		lightGridBakeJob_s *job = nullptr;
		bool stopping = false;
		{
			kaScopedCriticalSection lock(CRITICAL_SECTION_TWO);
			if (pool->queued.Num() > 0) {
				job = pool->queued[0];
				pool->queued.RemoveIndex(0);
			} else {
				stopping = pool->stop;
			}
		}
		if (job != nullptr) {
			const uint8_t *faces[6];
			for (int f = 0; f < 6; f++) {
				faces[f] = job->Face(f);
			}
			// Done without the lock: the job is in neither list now, so this thread alone uses it,
			// and the other workers can integrate theirs at the same time.
			LightGrid_BakeProbeTile(job->irradianceTile, job->probeSize, job->border, faces, job->captureSize,
			                        job->samples);
			kaScopedCriticalSection lock(CRITICAL_SECTION_TWO);
			pool->integrated.Append(job);
			continue;
		}
		if (stopping) {
			return;
		}
		// There is no wake-up signal; an idle worker looks again after about a millisecond.
		Sys_Sleep(1);
	}
}

/*
==============================================================
	Readback ring
==============================================================
*/

LightGridBakeReadbackPool::LightGridBakeReadbackPool(int count, int captureSize, int bytes)
    : faceSize(captureSize), faceBytes(bytes) {
	// Creates the pixel buffers, all or none. Without buffer support or when a name is missing,
	// slotCount stays 0, AcquireSlot then returns -1, and the faces are captured synchronously. It
	// needs the GL context to be current, as do the destructor, Issue and DrainOne.
	count = std::clamp(count, 0, MAX_SLOTS);
	if (count == 0 || glGenBuffersARB == nullptr || glBindBufferARB == nullptr) {
		return;
	}
	GLuint names[MAX_SLOTS] = {};
	glGenBuffersARB(count, names);
	bool ok = true;
	for (int i = 0; i < count; i++) {
		ok = ok && names[i] != 0;
	}
	if (!ok) {
		glDeleteBuffersARB(count, names);
		return;
	}
	for (int i = 0; i < count; i++) {
		slots[i].buffer = names[i];
		glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, names[i]);
		glBufferDataARB(GL_PIXEL_PACK_BUFFER_ARB, faceBytes, nullptr, GL_STREAM_READ_ARB);
	}
	glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
	slotCount = count;
}

LightGridBakeReadbackPool::~LightGridBakeReadbackPool() {
	if (slotCount > 0) {
		GLuint names[MAX_SLOTS] = {};
		for (int i = 0; i < slotCount; i++) {
			names[i] = slots[i].buffer;
		}
		glDeleteBuffersARB(slotCount, names);
	}
}

// Returns a free slot, draining busy ones until there is one. A drain may deliver the last face of
// an earlier job, and that job is appended to completed; dropping it there would lose its probe.
// -1 means that there are no slots to use.
int LightGridBakeReadbackPool::AcquireSlot(kaList<lightGridBakeJob_s *> &completed) {
	if (slotCount == 0) {
		return -1;
	}
	for (;;) {
		for (int i = 0; i < slotCount; i++) {
			if (!slots[i].busy) {
				return i;
			}
		}
		lightGridBakeJob_s *done = nullptr;
		if (!DrainOne(&done)) {
			return -1;
		}
		if (done != nullptr) {
			completed.Append(done);
		}
	}
}

// Starts the copy of the face in the back buffer's lower left corner and returns without waiting
// for the pixels. The slot must be free, and job must outlive the read, since DrainOne writes into
// it later.
void LightGridBakeReadbackPool::Issue(int slot, lightGridBakeJob_s *job, int face) {
	slot_s &s = slots[slot];
	glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, s.buffer);
	// Orphaning the storage keeps the read from waiting on the previous use of the buffer.
	glBufferDataARB(GL_PIXEL_PACK_BUFFER_ARB, faceBytes, nullptr, GL_STREAM_READ_ARB);
	// Rows must be packed without padding, because DrainOne steps by faceSize * 3 bytes. With the
	// usual alignment of 4, a face 50 pixels wide would take 152 bytes per row instead of 150 and
	// overrun the buffer.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	// With a pack buffer bound, the last argument is an offset into that buffer, so null means its
	// start.
	glReadPixels(0, 0, faceSize, faceSize, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
	s.busy = true;
	s.job = job;
	s.face = face;
	job->pendingFaces++;
	inFlight++;
}

// Brings one face back into its job and frees the slot. True says that a slot was drained, not
// that a job is complete: completedJob is set only when this was the last thing the job waited
// for. Without completedJob that news is lost, so a caller that tracks jobs must pass it.
bool LightGridBakeReadbackPool::DrainOne(lightGridBakeJob_s **completedJob) {
	if (completedJob != nullptr) {
		*completedJob = nullptr;
	}
	if (inFlight == 0 || slotCount == 0) {
		return false;
	}
	int found = -1;
	for (int k = 0; k < slotCount; k++) {
		// The search starts behind the slot drained last, so no slot is left waiting while others
		// are reused. The result does not hinge on the order, as a slot remembers its job and
		// face.
		const int i = (nextDrain + k) % slotCount;
		if (slots[i].busy) {
			found = i;
			break;
		}
	}
	if (found < 0) {
		return false;
	}
	slot_s &s = slots[found];
	uint8_t *face = s.job->Face(s.face);
	const double start = NowSeconds();
	glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, s.buffer);
	// Mapping waits until the GPU has finished the copy. The time of that wait and of the row copy
	// is what stallMsec adds up.
	const uint8_t *mapped = static_cast<const uint8_t *>(glMapBufferARB(GL_PIXEL_PACK_BUFFER_ARB, GL_READ_ONLY_ARB));
	if (mapped == nullptr) {
		common->Warning("LightGridBakeReadbackPool: failed to map async readback buffer; zeroing capture face");
		// The face turns black but still counts as delivered; otherwise the job would stay pending
		// and RunBatch would not integrate it.
		std::memset(face, 0, size_t(faceBytes));
	} else {
		const size_t rowBytes = size_t(faceSize) * 3;
		for (int r = 0; r < faceSize; r++) {
			// GL stores the bottom row first while job faces hold the top row first, so the rows
			// are turned over here, as LightGrid_CaptureViewRGB does for its own path.
			std::memcpy(face + size_t(r) * rowBytes, mapped + size_t(faceSize - 1 - r) * rowBytes, rowBytes);
		}
		// GL_FALSE means that the buffer's contents were lost while it was mapped, so the rows
		// just copied cannot be used.
		if (glUnmapBufferARB(GL_PIXEL_PACK_BUFFER_ARB) == GL_FALSE) {
			common->Warning("LightGridBakeReadbackPool: async readback map became invalid; zeroing capture face");
			std::memset(face, 0, size_t(faceBytes));
		}
	}
	glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
	stallMsec += (NowSeconds() - start) * 1000.0;
	lightGridBakeJob_s *job = s.job;
	s.busy = false;
	s.job = nullptr;
	inFlight--;
	drains++;
	nextDrain = (found + 1) % slotCount;
	if (--job->pendingFaces == 0 && completedJob != nullptr) {
		*completedJob = job;
	}
	return true;
}

/*
==============================================================
	Capture
==============================================================
*/

namespace {

// Closes the per-frame buffers after a drawn face. Both capture paths run it once per draw, so a
// probe goes through at least six such rounds.
void EndCaptureFrameBuffers() {
	R_ToggleSmpFrame();
	vertexCache.EndFrame();
	R_RendererUpload_EndFrame();
}

} // namespace

// Draws and reads a face synchronously, top row first in destination, which must hold width *
// height * 3 bytes. With two or more blends it averages that many jittered draws.
void LightGrid_CaptureViewRGB(int width, int height, int blends, renderView_s &view, uint8_t *destination) {
	// A light's scissor is worked out for the whole view, not for the face's corner of the window:
	// kept on it cuts light out of a face the readback ring would have drawn whole.
	kaCVarScope scissor("r_useScissor", "0");
	const size_t bytes = size_t(width) * size_t(height) * 3;
	std::vector<uint8_t> pixels(bytes, 0);
	if (blends < 2) {
		R_ReadTiledPixels(width, height, pixels.data(), &view);
		EndCaptureFrameBuffers();
	} else {
		blends = std::min(blends, 256); // 16-bit sums hold 256 blends of 255
		std::vector<uint16_t> sums(bytes, 0);
		r_jitter.SetBool(true);
		for (int i = 0; i < blends; i++) {
			R_ReadTiledPixels(width, height, pixels.data(), &view);
			EndCaptureFrameBuffers();
			for (size_t j = 0; j < bytes; j++) {
				sums[j] = uint16_t(sums[j] + pixels[j]);
			}
		}
		r_jitter.SetBool(false);
		for (size_t j = 0; j < bytes; j++) {
			// Rounds down: three blends of 10, 11 and 11 sum to 32 and give 10. The divisor is the
			// limited blend count, the same number that was summed.
			pixels[j] = uint8_t(sums[j] / blends);
		}
	}
	const size_t rowBytes = size_t(width) * 3;
	for (int r = 0; r < height; r++) {
		std::memcpy(destination + size_t(r) * rowBytes, pixels.data() + size_t(height - 1 - r) * rowBytes, rowBytes);
	}
}

/*
==============================================================
	The bake
==============================================================
*/

namespace {

struct bakeTimings_s {
	double layout = 0, capture = 0, visibility = 0, integration = 0, atlasWrite = 0, metadata = 0, commit = 0,
	       reload = 0;
};

struct bakeCounters_s {
	int processed = 0, atlases = 0, capturedProbes = 0, capturedFaces = 0, batches = 0, tracedProbes = 0,
	    traces = 0;
};

// Adds the time of a scope to a phase.
class PhaseTimer {
public:
	explicit PhaseTimer(double &phase) : phase(phase), start(NowSeconds()) {}
	// Adds to the phase when the scope ends, so a timer also counts everything declared after it
	// in its block, and a phase entered many times collects the sum.
	~PhaseTimer() { phase += NowSeconds() - start; }

private:
	double &phase;
	double start;
};

// Staged outputs not yet committed: removed on every way out that did not commit them.
class StagedFiles {
public:
	~StagedFiles() { RemoveAll(); }
	void Add(const kaStr &path) { paths.push_back(path); }
	// Drops the name and leaves the file alone. Called once a file has been committed or removed,
	// so that RemoveAll does not touch that path later.
	void Forget(const kaStr &path) {
		for (size_t i = 0; i < paths.size(); i++) {
			if (paths[i].Cmp(path.c_str()) == 0) {
				paths.erase(paths.begin() + long(i));
				return;
			}
		}
	}
	void RemoveAll() {
		for (const kaStr &path : paths) {
			LightGrid_RemoveStagedOutputFile(path.c_str());
		}
		paths.clear();
	}

private:
	std::vector<kaStr> paths;
};

// The render system's capture flag, set for the bake and given back on every way out. An error
// raised inside a capture leaves its tile behind too, and every later frame would then be drawn into
// the face's corner of the window: the tile goes with the flag.
class CaptureFlagScope {
public:
	CaptureFlagScope() : saved(tr.takingScreenshot) { tr.takingScreenshot = true; }
	~CaptureFlagScope() {
		tr.takingScreenshot = saved;
		tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
		tr.tiledViewport[0] = tr.tiledViewport[1] = 0;
	}

private:
	bool saved;
};

// A refused commit keeps the earlier final file and leaves no staged one behind.
bool CommitOrRemove(const lightGridStagedWrite_s &write) {
	if (LightGrid_CommitStagedOutputFile(write)) {
		return true;
	}
	LightGrid_RemoveStagedOutputFile(write.stagedPath.c_str());
	return false;
}

// A probe to bake: its tile's top left texel in the atlas, its index in the grid's point list and
// the place to sample from.
struct bakeEntry_s {
	int tileX, tileY, probeIndex;
	kaVec3 position;
};

// State of one bake from layout to pack. Run drives BakeArea for each area with valid probes,
// which feeds RunBatch; errors raised in between unwind through here, and the destructor of staged
// then removes what was not committed.
class LightGridBakeRun {
public:
	LightGridBakeRun(const lightGridBakeOptions_s &options, kaRenderWorldLocal *world, const char *displayName)
	    : options(options), world(world) {
		mapName = world->GetMapName();
		base = LightGrid_MapBaseName(mapName.c_str());
		// An absent or empty display name falls back to the map's base name. It is used for
		// messages; the file names come from mapName and base.
		display = displayName != nullptr && displayName[0] != '\0' ? kaStr(displayName) : base;
	}
	bool Run();

private:
	void BakeArea(int area, int ordinal);
	bool RunBatch(LightGrid &grid, int area, const bakeEntry_s *entries, int count, int stripTop, uint8_t *ambStrip,
	              uint8_t *visStrip, int atlasWidth, int areaValid, int &areaDone);
	void CaptureAsyncFace(lightGridBakeJob_s *job, int face, kaList<lightGridBakeJob_s *> &completed);
	void FinishJob(lightGridBakeJob_s *job, uint8_t *ambStrip, uint8_t *visStrip, int atlasWidth, int stripTop,
	               int areaValid, int &areaDone);
	bool WriteMetadataBody(kaFile *file, bool freePoints);
	bool WriteStagedMetadata(const kaStr &finalName, const kaStr &stagedName, bool freePoints);
	void WarnIfPackShadowed(const kaStr &packName);

	lightGridBakeOptions_s options;
	kaRenderWorldLocal *world;
	kaStr mapName, base, display;
	lightGridBakeFileStats_s fileStats;
	lightGridBakeProgress_s progress;
	bakeTimings_s timings;
	bakeCounters_s counters;
	renderView_s captureView;
	int workers = 0;
	int budgetMB = 12;
	int batchSize = 4;
	// Neither pointer is owned: both objects belong to locals of Run and last as long as that
	// call. The ring stays null when asynchronous readback is not used.
	LightGridBakeWorkerPool *pool = nullptr;
	LightGridBakeReadbackPool *ring = nullptr;
	StagedFiles staged;
	kaList<lightGridStagedWrite_s> bounceWrites;
	bool interrupted = false;
	int dumpCountdown = BakeDumpOrdinal(); // below 0: no dump
};

// Writes the version line, the stats block and then two blocks per area in area order, stopping at
// the first failure. With freePoints an area's points are dropped as soon as its blocks are
// written; the counters stay, and the later messages and checks rely on those.
bool LightGridBakeRun::WriteMetadataBody(kaFile *file, bool freePoints) {
	// Written as is: the file's Printf would turn each newline into two bytes.
	char version[32];
	const int length = std::snprintf(version, sizeof(version), "%s %i\n\n", "LGRID", LIGHTGRID_FILE_VERSION);
	bool ok = file->Write(version, length) == length;
	ok = ok && LightGrid_WriteBakeStatsBlock(file, options, fileStats, world);
	for (int i = 0; i < world->numPortalAreas && ok; i++) {
		LightGrid &grid = world->portalAreas[i].areaLightGrid;
		ok = LightGrid_WriteLightGridBlock(file, grid) && LightGrid_WriteLightGridVisibilityBlock(file, grid);
		if (freePoints) {
			grid.DiscardPointData();
		}
	}
	// A write the buffer held back fails only here.
	return ok && file->Sync();
}

// On success the staged name stays registered, so the file is removed if the bake ends before the
// caller commits it. On failure after opening, the file is closed first and then removed.
bool LightGridBakeRun::WriteStagedMetadata(const kaStr &finalName, const kaStr &stagedName, bool freePoints) {
	kaFile *file = fileSystem->OpenFileWrite(stagedName.c_str(), "fs_savepath");
	if (file == nullptr) {
		return false;
	}
	staged.Add(stagedName);
	const bool ok = WriteMetadataBody(file, freePoints);
	fileSystem->CloseFile(file);
	if (!ok) {
		common->Warning("bakeLightGrids: failed to write %s", stagedName.c_str());
		staged.Forget(stagedName);
		LightGrid_RemoveStagedOutputFile(stagedName.c_str());
	}
	(void)finalName;
	return ok;
}

// Compares the pack at the save path with the one the file system finds under the same name. A
// different length or different bytes mean that another copy is found first. An identical copy
// elsewhere causes no warning; a failure to read either one does.
void LightGridBakeRun::WarnIfPackShadowed(const kaStr &packName) {
	bool same = false;
	const char *osPath = fileSystem->RelativePathToOSPath(packName.c_str(), "fs_savepath");
	std::vector<uint8_t> ours;
	if (osPath != nullptr && osPath[0] != '\0') {
		if (FILE *f = std::fopen(osPath, "rb")) {
			uint8_t chunk[65536];
			size_t n;
			while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
				ours.insert(ours.end(), chunk, chunk + n);
			}
			const bool failed = std::ferror(f) != 0;
			std::fclose(f);
			if (!failed) {
				void *buffer = nullptr;
				const int length = fileSystem->ReadFile(packName.c_str(), &buffer);
				if (buffer != nullptr) {
					same = length >= 0 && size_t(length) == ours.size() &&
					       std::memcmp(buffer, ours.data(), ours.size()) == 0;
					fileSystem->FreeFile(buffer);
				}
			}
		}
	}
	if (!same) {
		common->Warning("bakeLightGrids: %s will not load from this bake: another copy comes first, ahead of the "
		                "save path. Replace that copy with the bake to use it.",
		                packName.c_str());
	}
}

// Takes ownership and deletes the job after copying both tiles. It runs on the baking thread in
// both the worker and the direct path, so the strips and counters need no lock.
void LightGridBakeRun::FinishJob(lightGridBakeJob_s *job, uint8_t *ambStrip, uint8_t *visStrip, int atlasWidth,
                                 int stripTop, int areaValid, int &areaDone) {
	LightGrid_CopyProbeTileToPixels(ambStrip, atlasWidth, stripTop, *job);
	LightGrid_CopyVisibilityTileToPixels(visStrip, atlasWidth, stripTop, *job);
	delete job;
	counters.processed++;
	progress.probesFinished++;
	areaDone++;
	LightGrid_PrintBakeProbeProgress(progress, areaValid, areaDone, areaValid);
}

void LightGridBakeRun::CaptureAsyncFace(lightGridBakeJob_s *job, int face, kaList<lightGridBakeJob_s *> &completed) {
	// Taken before drawing, so that when there is no slot the synchronous capture can draw the
	// face itself and nothing is drawn twice.
	const int slot = ring->AcquireSlot(completed);
	if (slot < 0) {
		LightGrid_BakeCaptureFace(job->captureSize, job->captureSize, 1, captureView, job->Face(face));
		return;
	}
	{
		kaCVarScope scissor("r_useScissor", "0");
		tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
		// Confines the drawing to a captureSize square at the window's origin, the same square
		// that Issue reads.
		tr.tiledViewport[0] = tr.tiledViewport[1] = job->captureSize;
		tr.BeginFrame(glConfig.windowWidth, glConfig.windowHeight);
		world->RenderScene(&captureView);
		if (tr.guiModel != nullptr) {
			tr.guiModel->EmitFullScreen();
			tr.guiModel->Clear();
		}
		// The queued commands are run right here, so the face is in the back buffer by the time
		// Issue reads it. The chain is cleared even when r_skipBackEnd leaves it unexecuted, so it
		// does not pile up into the next face.
		if (frameData != nullptr && frameData->commandHead != nullptr && frameData->commandHead->next != nullptr) {
			if (!r_skipBackEnd.GetBool()) {
				RB_ExecuteBackEndCommands(frameData->commandHead);
			}
			R_ClearCommandChain();
		}
		EndCaptureFrameBuffers();
		tr.tiledViewport[0] = tr.tiledViewport[1] = 0;
	}
	ring->Issue(slot, job, face);
}

// Takes a batch of probes of one tile row from traces to finished tiles. On return all its jobs
// are integrated, copied into the strips and deleted, which lets BakeArea write the strip without
// waiting for anything else.
bool LightGridBakeRun::RunBatch(LightGrid &grid, int area, const bakeEntry_s *entries, int count, int stripTop,
                                uint8_t *ambStrip, uint8_t *visStrip, int atlasWidth, int areaValid, int &areaDone) {
	// The batch owns its jobs until each is finished, so an error raised mid-capture frees them.
	std::vector<std::unique_ptr<lightGridBakeJob_s>> owned;
	kaList<lightGridBakeJob_s *> completed;
	const bool async = ring != nullptr && ring->SlotCount() > 0;
	const kaMat3 *axes = LightGrid_GetCubeAxes();
	for (int i = 0; i < count; i++) {
		const bakeEntry_s &e = entries[i];
		owned.emplace_back(new lightGridBakeJob_s(grid.probeSize, grid.probeBorder, options.captureSize,
		                                          options.samples));
		lightGridBakeJob_s *job = owned.back().get();
		job->tileX = e.tileX;
		job->tileY = e.tileY;
		job->probeIndex = e.probeIndex;
		job->origin = e.position;
		{
			PhaseTimer t(timings.visibility);
			LightGrid_BakeVisibilityTile(*job, world);
		}
		counters.tracedProbes++;
		counters.traces += grid.probeSize * grid.probeSize * LIGHTGRID_BAKE_TRACE_SAMPLES;
		lightGridPoint_t &point = grid.lightGridPoints[e.probeIndex];
		point.meanDistance = job->meanDistance;
		point.meanDistanceSquared = job->meanDistanceSquared;

		PhaseTimer t(timings.capture);
		captureView.origin = e.position;
		// Held over the issue of the six faces, so a drain between them cannot finish the job early.
		job->pendingFaces++;
		for (int f = 0; f < 6; f++) {
			captureView.axis = axes[f];
			if (async) {
				CaptureAsyncFace(job, f, completed);
			} else {
				LightGrid_BakeCaptureFace(options.captureSize, options.captureSize, options.blends, captureView,
				                          job->Face(f));
			}
		}
		// Drops the hold taken above. Synchronous captures add nothing to the count, so it reaches
		// 0 and the job is complete here. With 3 ring slots, three faces are still in flight: the
		// count goes from 4 to 3, and the drain of the last face completes the job instead.
		if (--job->pendingFaces == 0) {
			completed.Append(job);
		}
		counters.capturedProbes++;
		counters.capturedFaces += 6;
	}
	if (async) {
		PhaseTimer t(timings.capture);
		lightGridBakeJob_s *done = nullptr;
		// Empties the ring before integration, so every job of the batch is in completed and none
		// is still waiting for a face.
		while (ring->DrainOne(&done)) {
			if (done != nullptr) {
				completed.Append(done);
			}
		}
	}
	counters.batches++;
	for (int i = 0; i < completed.Num(); i++) {
		if (LightGrid_BakeCapturedFacesHook != nullptr) {
			LightGrid_BakeCapturedFacesHook(*completed[i], area);
		}
		// Counts down over all areas and bounces of the run. Starting at 2, it passes two probes,
		// dumps the third at 0 and ends at -1, which stops further dumps.
		if (dumpCountdown >= 0 && dumpCountdown-- == 0) {
			DumpCapturedFaces(*completed[i], area);
		}
	}

	PhaseTimer t(timings.integration);
	// Gives up the batch's ownership without deleting. It must come before FinishJob or Queue, or
	// the job would be freed twice.
	auto release = [&owned](lightGridBakeJob_s *job) {
		for (auto &p : owned) {
			if (p.get() == job) {
				p.release();
			}
		}
	};
	if (pool == nullptr || pool->WorkerCount() == 0) {
		for (int i = 0; i < completed.Num(); i++) {
			lightGridBakeJob_s *job = completed[i];
			const uint8_t *faces[6];
			for (int f = 0; f < 6; f++) {
				faces[f] = job->Face(f);
			}
			LightGrid_BakeProbeTile(job->irradianceTile, job->probeSize, job->border, faces, job->captureSize,
			                        job->samples);
			release(job);
			FinishJob(job, ambStrip, visStrip, atlasWidth, stripTop, areaValid, areaDone);
		}
		return true;
	}
	for (int i = 0; i < completed.Num(); i++) {
		release(completed[i]); // the pool frees what it still holds
		pool->Queue(completed[i]);
	}
	int collected = 0;
	// Waits for exactly the jobs queued above, in whatever order they finish.
	while (collected < completed.Num()) {
		lightGridBakeJob_s *job = pool->Collect();
		if (job == nullptr) {
			Sys_Sleep(1);
			continue;
		}
		collected++;
		FinishJob(job, ambStrip, visStrip, atlasWidth, stripTop, areaValid, areaDone);
	}
	return true;
}

// Bakes one area into three staged atlases and, when all is written, lists them in bounceWrites
// for Run to commit. A failure warns and skips this area alone; a quit request sets interrupted
// and leaves the cleanup to Run.
void LightGridBakeRun::BakeArea(int area, int ordinal) {
	LightGrid &grid = world->portalAreas[area].areaLightGrid;
	const kaVec3 gridSize(options.gridSize[0], options.gridSize[1], options.gridSize[2]);
	// In this mode the points were freed after the metadata was written, or after the previous
	// bounce, so the lattice is laid out again and freed at the end of the area.
	if (options.separateAreas) {
		PhaseTimer t(timings.layout);
		grid.SetupGrid(world->portalAreas[area].areaBounds, world, gridSize, area, world->numPortalAreas,
		               options.maxProbes, false);
	}
	const int cx = std::max(grid.lightGridBounds[0], 1), cy = std::max(grid.lightGridBounds[1], 1),
	          cz = std::max(grid.lightGridBounds[2], 1);
	std::vector<bakeEntry_s> entries;
	// y is the outer loop because the atlas is written one tile row at a time: the entries come
	// out grouped by tileY, and the strip loop below depends on that.
	for (int y = 0; y < cy; y++) {
		for (int x = 0; x < cx; x++) {
			for (int z = 0; z < cz; z++) {
				// Point indices run x, then y, then z, while the atlas places the z layers side by
				// side. In a 4 by 3 lattice with 16 texel tiles, point (2, 1, 1) has index 2 + 4 *
				// (1 + 3 * 1) = 18 and its tile at x = 16 * (2 + 4) = 96, y = 16.
				const int index = x + cx * (y + cy * z);
				if (index >= grid.lightGridPoints.Num() || grid.lightGridPoints[index].state == LGPS_INVALID) {
					continue;
				}
				entries.push_back({grid.probeSize * (x + cx * z), grid.probeSize * y, index,
				                   grid.lightGridPoints[index].position});
			}
		}
	}
	if (entries.empty()) {
		if (options.separateAreas) {
			grid.DiscardPointData();
		}
		return;
	}
	const int areaValid = int(entries.size());
	progress.areaOrdinal = ordinal;
	kaStr finals[3], stagedNames[3];
	// The three chunk numbers follow one another, and index k means the same in finals,
	// stagedNames and files: irradiance, visibility, probe positions.
	for (int k = 0; k < 3; k++) {
		finals[k] = LightGrid_AtlasPath(base.c_str(), area, LIGHTGRID_CHUNK_IRRADIANCE + k);
		stagedNames[k] = LightGrid_StagedAtlasPath(base.c_str(), area, LIGHTGRID_CHUNK_IRRADIANCE + k);
	}
	int atlasWidth = 0, atlasHeight = 0;
	LightGrid_AtlasSize(grid, LIGHTGRID_CHUNK_IRRADIANCE, atlasWidth, atlasHeight);
	const double faceBytes = 3.0 * options.captureSize * options.captureSize;
	common->Printf("bakeLightGrids: %s bounce %i/%i area %i/%i starting (%i valid probes, %i invalid probes, atlas "
	               "%dx%d, batch %i probes ~= %.2f MB, readback ~= %.2f MB, strip ~= %.2f MB)\n",
	               display.c_str(), progress.bounce, progress.bounces, ordinal, progress.bakedAreas, areaValid,
	               std::max(grid.GridPointCount() - areaValid, 0), atlasWidth, atlasHeight, batchSize,
	               6.0 * (double(grid.probeSize) * grid.probeSize + faceBytes) * batchSize / 1048576.0,
	               faceBytes * (ring != nullptr ? ring->SlotCount() : 0) / 1048576.0,
	               double(atlasWidth) * grid.probeSize * 3.0 / 1048576.0);

	kaFile *files[3] = {nullptr, nullptr, nullptr};
	// Closed handles are set to null, so closer, declared below, does not close them again.
	auto closeAndRemove = [&]() {
		for (int k = 0; k < 3; k++) {
			if (files[k] != nullptr) {
				fileSystem->CloseFile(files[k]);
				files[k] = nullptr;
			}
			staged.Forget(stagedNames[k]);
			LightGrid_RemoveStagedOutputFile(stagedNames[k].c_str());
		}
	};
	for (int k = 0; k < 3; k++) {
		files[k] = fileSystem->OpenFileWrite(stagedNames[k].c_str(), "fs_savepath");
		if (files[k] == nullptr) {
			common->Warning("bakeLightGrids: failed to open %s for writing", stagedNames[k].c_str());
			closeAndRemove();
			return;
		}
		staged.Add(stagedNames[k]);
	}
	// Files left open by an error raised mid-area are closed here; their staged names go with staged.
	struct fileCloser_s {
		kaFile **files;
		~fileCloser_s() {
			for (int k = 0; k < 3; k++) {
				if (files[k] != nullptr) {
					fileSystem->CloseFile(files[k]);
				}
			}
		}
	} closer{files};
	{
		PhaseTimer t(timings.atlasWrite);
		// The probe position atlas is written whole at this point; the other two get their header
		// now and their rows strip by strip.
		if (!LightGrid_WriteTGA24Header(files[0], atlasWidth, atlasHeight) ||
		    !LightGrid_WriteTGA24Header(files[1], atlasWidth, atlasHeight) ||
		    !LightGrid_WriteProbePositionAtlas(files[2], grid)) {
			common->Warning("bakeLightGrids: failed to write TGA header/data for %s, %s, or %s", stagedNames[0].c_str(),
			                stagedNames[1].c_str(), stagedNames[2].c_str());
			closeAndRemove();
			return;
		}
	}
	const size_t stripBytes = size_t(atlasWidth) * size_t(grid.probeSize) * 3;
	std::vector<uint8_t> ambStrip(stripBytes), visStrip(stripBytes);
	int stripsWritten = 0;
	int areaDone = 0;
	size_t next = 0;
	for (int y = 0; y < cy && !interrupted; y++) {
		// Cleared for each tile row, so the tiles of invalid probes are black instead of repeating
		// the row above. A row without any valid probe is still written, as the file must have the
		// height its header gives.
		std::fill(ambStrip.begin(), ambStrip.end(), 0);
		std::fill(visStrip.begin(), visStrip.end(), 0);
		const int stripTop = grid.probeSize * y;
		size_t rowEnd = next;
		while (rowEnd < entries.size() && entries[rowEnd].tileY == stripTop) {
			rowEnd++;
		}
		while (next < rowEnd) {
			// Asked before each batch, so a quit request waits for one batch at most.
			if (LightGrid_BakeQuitPending()) {
				interrupted = true;
				break;
			}
			// A batch does not cross into the next tile row: a row of 20 probes with batch size 14
			// is done as 14 and 6.
			const int count = int(std::min<size_t>(size_t(batchSize), rowEnd - next));
			RunBatch(grid, area, &entries[next], count, stripTop, ambStrip.data(), visStrip.data(), atlasWidth,
			         areaValid, areaDone);
			next += size_t(count);
		}
		if (interrupted) {
			break;
		}
		PhaseTimer t(timings.atlasWrite);
		if (!LightGrid_WriteRGBRowsAsTGA(files[0], ambStrip.data(), atlasWidth, grid.probeSize) ||
		    !LightGrid_WriteRGBRowsAsTGA(files[1], visStrip.data(), atlasWidth, grid.probeSize)) {
			common->Warning("bakeLightGrids: failed to write atlas rows for %s or %s", stagedNames[0].c_str(),
			                stagedNames[1].c_str());
			break;
		}
		stripsWritten++;
	}
	bool synced = true;
	for (int k = 0; k < 3; k++) {
		// Sync stands first so that it runs for all three files, even after one has failed. A
		// write held back in a buffer shows its failure here.
		synced = files[k]->Sync() && synced;
		fileSystem->CloseFile(files[k]);
		files[k] = nullptr;
	}
	if (interrupted) {
		return; // the bounce's staged files all go
	}
	// Fewer strips than tile rows means that a write failed and ended the loop. The staged files
	// are then removed and not listed for commit, so the final files from before stay as they are.
	if (stripsWritten != cy || !synced) {
		closeAndRemove();
		common->Warning("bakeLightGrids: area output is incomplete for %s / %s / %s", finals[0].c_str(),
		                finals[1].c_str(), finals[2].c_str());
	} else {
		for (int k = 0; k < 3; k++) {
			lightGridStagedWrite_s write;
			write.finalPath = finals[k];
			write.stagedPath = stagedNames[k];
			bounceWrites.Append(write);
		}
		counters.atlases += 3;
		common->Printf("bakeLightGrids: %s bounce %i/%i area %i/%i staged %s + visibility + probe positions (%dx%d, "
		               "%i valid probes)\n",
		               display.c_str(), progress.bounce, progress.bounces, ordinal, progress.bakedAreas,
		               finals[0].c_str(), atlasWidth, atlasHeight, areaValid);
	}
	if (options.separateAreas) {
		grid.DiscardPointData();
	}
}

// Runs the whole bake: layout, the bounces with their commits, then metadata and pack. False means
// no valid probes, no staged metadata, or a quit request. True means that it reached the end; a
// single area or file that could not be written is reported by a warning.
bool LightGridBakeRun::Run() {
	const double startTime = NowSeconds();
	const kaVec3 gridSize(options.gridSize[0], options.gridSize[1], options.gridSize[2]);
	{
		PhaseTimer t(timings.layout);
		for (int i = 0; i < world->numPortalAreas; i++) {
			LightGrid &grid = world->portalAreas[i].areaLightGrid;
			grid.SetupGrid(world->portalAreas[i].areaBounds, world, gridSize, i, world->numPortalAreas,
			               options.maxProbes, true);
			LightGrid_AddAreaFileStats(fileStats, grid);
		}
		fileStats.settingsHash = LightGrid_CalculateBakeSettingsHash(options, world);
	}
	if (fileStats.validProbes <= 0) {
		common->Printf("bakeLightGrids: no valid probes were generated for %s\n", display.c_str());
		return false;
	}
	int bakedAreas = 0;
	std::vector<bool> bakes(size_t(std::max(world->numPortalAreas, 0)), false);
	for (int i = 0; i < world->numPortalAreas; i++) {
		const LightGrid &grid = world->portalAreas[i].areaLightGrid;
		// Decided from the counters, which outlive the points, so it still holds after
		// separateAreas has freed them.
		bakes[size_t(i)] = grid.GridPointCount() > 0 && grid.CountValidGridPoints() > 0;
		bakedAreas += bakes[size_t(i)] ? 1 : 0;
	}

	kaStr metadataName = mapName;
	metadataName.SetFileExtension("lightgrid");
	const kaStr stagedMetadata = metadataName + ".baking";
	// The metadata has to be written first in this mode, while the points of all areas exist. It
	// stays staged until the bounces are done, so an interrupted bake leaves the previous metadata
	// in place.
	if (options.separateAreas) {
		PhaseTimer t(timings.metadata);
		if (!WriteStagedMetadata(metadataName, stagedMetadata, true)) {
			common->Warning("bakeLightGrids: failed to open %s for staged metadata", stagedMetadata.c_str());
			return false;
		}
		common->Printf("bakeLightGrids: separateAreas enabled; probe layouts will be regenerated per area to reduce "
		               "peak memory use\n");
	}

	common->Printf("bakeLightGrids: %s has %i valid probes (%i relocated, %i near solid) and %i invalid probes across "
	               "%i bake areas, capture size %i, blends %i, samples %i, bounces %i, settings 0x%08x\n",
	               display.c_str(), fileStats.validProbes, fileStats.relocatedProbes, fileStats.nearSolidProbes,
	               fileStats.invalidProbes, bakedAreas, options.captureSize, options.blends, options.samples,
	               options.bounces, fileStats.settingsHash);
	if (options.bounces > 1) {
		common->Printf("bakeLightGrids: bounce 2+ reuse the previous velMor bake through the runtime light-grid "
		               "pass.\n");
	}

	// Every setting forced here comes back on every way out, an error raised mid-capture included.
	kaCVarScope useLightGrid("r_useLightGrid", r_useLightGrid.GetString());
	kaCVarScope skipPostProcess("r_skipPostProcess", "1");
	kaCVarScope skipGlowOverlay("r_skipGlowOverlay", "1");
	kaCVarScope skipSubviews("r_skipSubviews", "1");
	kaCVarScope showLightGrid("r_showLightGrid", "0");
	// Switched on while a face is blended; an error mid-blend must not leave it on.
	kaCVarScope jitter("r_jitter", r_jitter.GetString());
	CaptureFlagScope captureFlag;

	// Taken from the primary view, with the origin and axes replaced for each face. 90 by 90
	// degrees makes six faces meet without gaps and is what FaceCoordinate assumes; the pixel size
	// comes from captureSize.
	captureView = tr.primaryRenderView;
	captureView.x = 0;
	captureView.y = 0;
	captureView.width = 640;
	captureView.height = 480;
	captureView.fovX = 90.0f;
	captureView.fovY = 90.0f;

	workers = LightGrid_BakeWorkerCount(r_lightGridBakeWorkers.GetInteger(), LightGrid_BakeProcessorsOnline());
	budgetMB = LightGrid_BakeBudgetMB(r_lightGridBakeMemoryMB.GetInteger());
	const bool async = LightGrid_BakeUsesAsyncReadback(r_lightGridBakeAsyncReadback.GetBool(),
	                                                   glConfig.hasPixelBuffers, options.blends, options.captureSize,
	                                                   glConfig.windowWidth, glConfig.windowHeight);
	std::unique_ptr<LightGridBakeWorkerPool> workerPool(new LightGridBakeWorkerPool(workers));
	std::unique_ptr<LightGridBakeReadbackPool> readbackPool;
	if (async) {
		readbackPool.reset(new LightGridBakeReadbackPool(
		    LightGrid_BakeReadbackSlots(r_lightGridBakeReadbackSlots.GetInteger(), workers, budgetMB,
		                                options.captureSize),
		    options.captureSize, 3 * options.captureSize * options.captureSize));
	}
	pool = workerPool.get();
	ring = readbackPool.get();
	if (pool->WorkerCount() > 0) {
		common->Printf("bakeLightGrids: using %i worker threads for probe integration\n", pool->WorkerCount());
	}
	common->Printf("bakeLightGrids: transient memory budget %i MB\n", budgetMB);
	if (ring != nullptr && ring->SlotCount() > 0) {
		common->Printf("bakeLightGrids: using %i async readback buffers for probe capture\n", ring->SlotCount());
	} else if (r_lightGridBakeAsyncReadback.GetBool()) {
		common->Printf("bakeLightGrids: async readback unavailable for this bake; using synchronous readback\n");
	}
	// Batches of the largest tile any area uses.
	int probeSize = 16;
	for (int i = 0; i < world->numPortalAreas; i++) {
		probeSize = std::max(probeSize, world->portalAreas[i].areaLightGrid.probeSize);
	}
	batchSize = LightGrid_BakeBatchSize(pool->WorkerCount(), budgetMB, probeSize, options.captureSize);

	// Points into display, which must not change while progress is in use.
	progress.displayName = display.c_str();
	progress.bakedAreas = bakedAreas;
	progress.bounces = std::max(options.bounces, 1);
	progress.validProbes = fileStats.validProbes;
	for (int bounce = 1; bounce <= progress.bounces; bounce++) {
		// The first bounce is drawn without the light grid, so an older bake does not leak into
		// the result. Later bounces have it on and pick up the light of the bounce before.
		r_useLightGrid.SetBool(bounce > 1);
		progress.bounce = bounce;
		progress.probesFinished = 0;
		progress.printed = false;
		common->Printf("bakeLightGrids: %s bounce %i of %i\n", display.c_str(), bounce, progress.bounces);
		bounceWrites.Clear();
		int ordinal = 0;
		for (int i = 0; i < world->numPortalAreas && !interrupted; i++) {
			if (!bakes[size_t(i)]) {
				continue;
			}
			BakeArea(i, ++ordinal);
		}
		if (interrupted) {
			// Drops the staged files of all areas of this bounce, and the staged metadata too.
			// Bounces already committed remain.
			staged.RemoveAll();
			common->Printf("bakeLightGrids: interrupted; earlier outputs are kept\n");
			return false;
		}
		{
			PhaseTimer t(timings.commit);
			// Committed after the last area rather than one by one, so all areas of a bounce are
			// lit by the same earlier bounce. The name is forgotten either way, because a refused
			// commit has already removed its staged file.
			for (int k = 0; k < bounceWrites.Num(); k++) {
				CommitOrRemove(bounceWrites[k]);
				staged.Forget(bounceWrites[k].stagedPath);
			}
		}
		PhaseTimer t(timings.reload);
		// Switches the world to the atlases just committed, which the next bounce then draws with.
		LightGrid_UseBakedAtlases(world);
	}

	bool metadataGood = false;
	{
		PhaseTimer t(timings.metadata);
		lightGridStagedWrite_s write;
		write.finalPath = metadataName;
		write.stagedPath = stagedMetadata;
		if (options.separateAreas) {
			staged.Forget(stagedMetadata);
			if (CommitOrRemove(write)) {
				common->Printf("Wrote %s\n", metadataName.c_str());
				const char *osPath = fileSystem->RelativePathToOSPath(metadataName.c_str(), "fs_savepath");
				// BakeArea freed the points, so the committed file is read back into the world. If
				// that load fails, no pack is written.
				metadataGood = osPath != nullptr && world->LoadLightGridFile(osPath, true);
			}
		} else if (!WriteStagedMetadata(metadataName, stagedMetadata, false)) {
			common->Warning("LightGrid_WriteLightGridFile: failed to open %s", metadataName.c_str());
		} else {
			staged.Forget(stagedMetadata);
			metadataGood = CommitOrRemove(write);
			if (metadataGood) {
				common->Printf("Wrote %s\n", metadataName.c_str());
			}
		}
	}
	kaStr packName = mapName;
	packName.SetFileExtension("lightgridpack");
	bool packWritten = false;
	// The pack is written only when the metadata is in place, so a failed metadata write leaves an
	// earlier pack untouched.
	if (metadataGood) {
		PhaseTimer t(timings.commit);
		packWritten = LightGrid_WriteLightGridPackFile(world, mapName.c_str(), fileStats, false);
	}
	{
		PhaseTimer t(timings.reload);
		LightGrid_UseBakedAtlases(world);
	}
	if (packWritten) {
		WarnIfPackShadowed(packName);
	}
	const double total = NowSeconds() - startTime;
	common->Printf("bakeLightGrids: %s completed in %.2f minutes\n", display.c_str(), total / 60.0);
	common->Printf("bakeLightGrids: stats settings 0x%08x, areas %i/%i, probes %i valid / %i relocated / %i near-solid "
	               "/ %i invalid / %i total, processed %i, atlases %i, max atlas %dx%d, captures %i probes / %i faces "
	               "in %i batches, visibility %i probes / %i traces\n",
	               fileStats.settingsHash, bakedAreas, world->numPortalAreas, fileStats.validProbes,
	               fileStats.relocatedProbes, fileStats.nearSolidProbes, fileStats.invalidProbes,
	               fileStats.totalProbes, counters.processed, counters.atlases, fileStats.maxAtlasWidth,
	               fileStats.maxAtlasHeight, counters.capturedProbes, counters.capturedFaces, counters.batches,
	               counters.tracedProbes, counters.traces);
	common->Printf("bakeLightGrids: phase timings layout %.2fs, capture %.2fs, visibility %.2fs, integration %.2fs, "
	               "atlas-write %.2fs, metadata %.2fs, commit %.2fs, reload %.2fs, async-readback-stall %.2fs over %i "
	               "drains, total %.2fs\n",
	               timings.layout, timings.capture, timings.visibility, timings.integration, timings.atlasWrite,
	               timings.metadata, timings.commit, timings.reload,
	               ring != nullptr ? ring->StallMsec() / 1000.0 : 0.0, ring != nullptr ? ring->Drains() : 0, total);
	return true;
}

} // namespace

// Entry point of the bake. It needs a primary world and a primary view, because the capture view
// starts as a copy of the render system's primary one. The run object lives just for this call,
// and its destructor removes any files left staged.
bool R_BakeCurrentLightGrids(const lightGridBakeOptions_s &options, const char *displayName) {
	if (tr.primaryWorld == nullptr || tr.primaryView == nullptr) {
		common->Printf("bakeLightGrids: no primary world/view loaded.\n");
		return false;
	}
	LightGridBakeRun run(options, tr.primaryWorld, displayName);
	return run.Run();
}
