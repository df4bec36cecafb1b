#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// CPU prefiltering of environment probes: the GGX mip chain of a cube's six faces and an
// octahedral diffuse irradiance map, on worker threads. No GL and no engine state.
namespace velmorPBR {

struct Vector {
	float x = 0.0f;
	float y = 0.0f;
	float z = 0.0f;
};

// Faces +X, -X, +Y, -Y, +Z, -Z in the GL cube-map orientation; texel (c, r) at c + r * size.
struct Cube {
	int size = 0;
	std::vector<Vector> faces[6];

	// Taps outside the face re-project the texel centre's direction onto the neighbouring face.
	Vector Tap(int face, int column, int row) const;
	Vector operator()(Vector direction) const;
};

struct PrefilteredTiles {
	std::vector<std::vector<float>> tiles; // level * 6 + face, RGBA
	std::vector<float> irradiance;         // RGBA
	std::vector<std::vector<uint16_t>> halfTiles;
	std::vector<uint16_t> halfIrradiance;
};

constexpr int kIrradianceSamples = 256;
constexpr int kPrefilterSamples = 128;

std::vector<float> DiffuseIrradiance(const Cube &cube, int size, int sampleCount);
std::vector<float> PrefilterFace(const Cube &cube, int face, int size, float roughness, int sampleCount);
// Empty when a size is below 1 or mipCount below 0.
PrefilteredTiles PrefilterTiles(const Cube &cube, int baseSize, int mipCount, int irradianceSize, unsigned maxThreads);

// The 32 bits of i in reverse order: the base-2 radical inverse of i times 2^32.
uint32_t ReverseBits(uint32_t i);

uint16_t HalfBits(float v);
std::vector<uint16_t> HalfTile(const std::vector<float> &tile);
void PackTilesHalf(PrefilteredTiles &tiles);

// The hardware thread count PrefilterTiles sees, and the number of threads (caller included) its
// last call ran on; the hook replaces the processors the process may use (AvailableProcessorCount)
// when set.
using HardwareThreadsHook = unsigned (*)();
void SetHardwareThreadsHook(HardwareThreadsHook hook);
unsigned LastPrefilterThreadCount();

struct AsyncPrefilter {
	Cube cube;
	PrefilteredTiles tiles;
	bool started = false;
	std::atomic<bool> done{false};
	std::thread worker;

	AsyncPrefilter() = default;
	AsyncPrefilter(const AsyncPrefilter &) = delete;
	AsyncPrefilter &operator=(const AsyncPrefilter &) = delete;
	~AsyncPrefilter();

	bool Start(Cube source, int baseSize, int mipCount, int irradianceSize, unsigned maxThreads, bool packHalf);
	static bool StartFrom(AsyncPrefilter &job, std::shared_ptr<Cube> source, int baseSize, int mipCount,
	                      int irradianceSize, unsigned maxThreads, bool packHalf);
	// Joins a worker if there is one (its result stays in the job).
	void Join();
};

} // namespace velmorPBR
