#include "renderer/shadows/probes/ProbePrefilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

namespace velmorPBR {

namespace {

constexpr float kPi = 3.14159265358979323846f;

std::atomic<HardwareThreadsHook> g_hardwareThreadsHook{nullptr};
std::atomic<unsigned> g_lastThreadCount{0};

Vector Add(Vector a, Vector b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector Scale(Vector a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector Cross(Vector a, Vector b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

Vector Normalize(Vector v) {
	const float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
	return Scale(v, len2 < 1e-20f ? 1e10f : 1.0f / std::sqrt(len2));
}

// The direction of face coordinates (s, t), not normalised.
Vector FaceDirection(int face, float s, float t) {
	switch (face) {
	case 0: return {1.0f, -t, -s};
	case 1: return {-1.0f, -t, s};
	case 2: return {s, 1.0f, t};
	case 3: return {s, -1.0f, -t};
	case 4: return {s, -t, 1.0f};
	default: return {-s, -t, -1.0f};
	}
}

// The face a direction falls on and its (s, t) there; ties go to X, then Y.
int FaceOf(Vector d, float &s, float &t) {
	const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
	if (ax >= ay && ax >= az) {
		if (ax == 0.0f) {
			s = t = 0.0f;
			return 0;
		}
		if (d.x >= 0.0f) {
			s = -d.z / ax;
			t = -d.y / ax;
			return 0;
		}
		s = d.z / ax;
		t = -d.y / ax;
		return 1;
	}
	if (ay >= az) {
		if (d.y >= 0.0f) {
			s = d.x / ay;
			t = d.z / ay;
			return 2;
		}
		s = d.x / ay;
		t = -d.z / ay;
		return 3;
	}
	if (d.z >= 0.0f) {
		s = d.x / az;
		t = -d.y / az;
		return 4;
	}
	s = -d.x / az;
	t = -d.y / az;
	return 5;
}

float RadicalInverse(uint32_t i) {
	return static_cast<float>(static_cast<double>(ReverseBits(i)) * 2.3283064365386963e-10);
}

struct Frame {
	Vector t, b, n;
	Vector ToWorld(Vector local) const {
		return Add(Add(Scale(t, local.x), Scale(b, local.y)), Scale(n, local.z));
	}
};

Frame TangentFrame(Vector n) {
	const Vector up = std::fabs(n.z) < 0.999f ? Vector{0.0f, 0.0f, 1.0f} : Vector{1.0f, 0.0f, 0.0f};
	Frame f;
	f.n = n;
	f.t = Normalize(Cross(up, n));
	f.b = Cross(n, f.t);
	return f;
}

std::vector<Vector> CosineSamples(int count) {
	std::vector<Vector> samples;
	samples.reserve(static_cast<size_t>(std::max(count, 0)));
	for (int i = 0; i < count; i++) {
		const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(count);
		const float phi = 2.0f * kPi * RadicalInverse(static_cast<uint32_t>(i));
		const float r = std::sqrt(u);
		samples.push_back({r * std::cos(phi), r * std::sin(phi), std::sqrt(1.0f - u)});
	}
	return samples;
}

std::vector<Vector> GGXHalfVectors(int count, float roughness) {
	const float a2 = roughness * roughness * roughness * roughness;
	std::vector<Vector> samples;
	samples.reserve(static_cast<size_t>(std::max(count, 0)));
	for (int i = 0; i < count; i++) {
		const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(count);
		const float phi = 2.0f * kPi * RadicalInverse(static_cast<uint32_t>(i));
		const float cosTheta = std::sqrt((1.0f - u) / (u * (a2 - 1.0f) + 1.0f));
		const float sin2 = 1.0f - cosTheta * cosTheta;
		const float sinTheta = sin2 > 0.0f ? std::sqrt(sin2) : 0.0f;
		samples.push_back({sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta});
	}
	return samples;
}

// Edge-aligned texel coordinate: the first and last texel sit on the face's edges.
float EdgeCoordinate(int i, int n) {
	return n > 1 ? static_cast<float>(i) * 2.0f / static_cast<float>(n - 1) - 1.0f : 0.0f;
}

void PutTexel(std::vector<float> &out, size_t index, Vector c) {
	out[index * 4 + 0] = c.x;
	out[index * 4 + 1] = c.y;
	out[index * 4 + 2] = c.z;
	out[index * 4 + 3] = 1.0f;
}

unsigned HardwareThreads() {
	const HardwareThreadsHook hook = g_hardwareThreadsHook.load();
	return hook != nullptr ? hook() : std::thread::hardware_concurrency();
}

} // namespace

Vector Cube::Tap(int face, int column, int row) const {
	if (size <= 0 || face < 0 || face > 5) {
		return {};
	}
	if (column < 0 || row < 0 || column >= size || row >= size) {
		const float s = (static_cast<float>(column) + 0.5f) * 2.0f / static_cast<float>(size) - 1.0f;
		const float t = (static_cast<float>(row) + 0.5f) * 2.0f / static_cast<float>(size) - 1.0f;
		float fs = 0.0f, ft = 0.0f;
		face = FaceOf(FaceDirection(face, s, t), fs, ft);
		column = std::clamp(static_cast<int>((fs * 0.5f + 0.5f) * static_cast<float>(size)), 0, size - 1);
		row = std::clamp(static_cast<int>((ft * 0.5f + 0.5f) * static_cast<float>(size)), 0, size - 1);
	}
	const std::vector<Vector> &texels = faces[face];
	const size_t index = static_cast<size_t>(column) + static_cast<size_t>(row) * static_cast<size_t>(size);
	return index < texels.size() ? texels[index] : Vector{};
}

Vector Cube::operator()(Vector direction) const {
	if (size <= 0) {
		return {};
	}
	float s = 0.0f, t = 0.0f;
	const int face = FaceOf(direction, s, t);
	const float x = (s * 0.5f + 0.5f) * static_cast<float>(size) - 0.5f;
	const float y = (t * 0.5f + 0.5f) * static_cast<float>(size) - 0.5f;
	const float fc = std::floor(x), fr = std::floor(y);
	const int c = static_cast<int>(fc), r = static_cast<int>(fr);
	const float fx = x - fc, fy = y - fr;
	const std::vector<Vector> &texels = faces[face];
	if (c >= 0 && r >= 0 && c + 1 < size && r + 1 < size &&
	    texels.size() >= static_cast<size_t>(size) * static_cast<size_t>(size)) {
		// All four taps inside the face, the common case: read them directly, with the same weights
		// in the same order as the general path below.
		const Vector *row0 = texels.data() + static_cast<size_t>(c) + static_cast<size_t>(r) * static_cast<size_t>(size);
		const Vector *row1 = row0 + size;
		Vector out = Scale(row0[0], (1.0f - fx) * (1.0f - fy));
		out = Add(out, Scale(row0[1], fx * (1.0f - fy)));
		out = Add(out, Scale(row1[0], (1.0f - fx) * fy));
		out = Add(out, Scale(row1[1], fx * fy));
		return out;
	}
	Vector out = Scale(Tap(face, c, r), (1.0f - fx) * (1.0f - fy));
	out = Add(out, Scale(Tap(face, c + 1, r), fx * (1.0f - fy)));
	out = Add(out, Scale(Tap(face, c, r + 1), (1.0f - fx) * fy));
	out = Add(out, Scale(Tap(face, c + 1, r + 1), fx * fy));
	return out;
}

std::vector<float> DiffuseIrradiance(const Cube &cube, int size, int sampleCount) {
	if (size <= 0) {
		return {};
	}
	const std::vector<Vector> samples = CosineSamples(sampleCount);
	std::vector<float> out(static_cast<size_t>(size) * static_cast<size_t>(size) * 4u);
	for (int i = 0; i < size; i++) {
		for (int j = 0; j < size; j++) {
			// A 1 x 1 map looks along +Z, as a 1 x 1 face looks at its centre.
			const float u = EdgeCoordinate(i, size);
			const float v = EdgeCoordinate(j, size);
			const float z = 1.0f - std::fabs(u) - std::fabs(v);
			Vector n;
			if (z >= 0.0f) {
				n = {v, u, z};
			} else {
				const float sv = v >= 0.0f ? 1.0f : -1.0f;
				const float su = u >= 0.0f ? 1.0f : -1.0f;
				n = {sv * (1.0f - std::fabs(u)), su * (1.0f - std::fabs(v)), z};
			}
			const Frame frame = TangentFrame(Normalize(n));
			Vector sum;
			for (const Vector &local : samples) {
				sum = Add(sum, cube(frame.ToWorld(local)));
			}
			if (!samples.empty()) {
				sum = Scale(sum, 1.0f / static_cast<float>(samples.size()));
			}
			PutTexel(out, static_cast<size_t>(j) + static_cast<size_t>(i) * static_cast<size_t>(size), sum);
		}
	}
	return out;
}

std::vector<float> PrefilterFace(const Cube &cube, int face, int size, float roughness, int sampleCount) {
	if (size <= 0) {
		return {};
	}
	const bool filtered = roughness != 0.0f && sampleCount > 0;
	const std::vector<Vector> halves = filtered ? GGXHalfVectors(sampleCount, roughness) : std::vector<Vector>{};
	std::vector<float> out(static_cast<size_t>(size) * static_cast<size_t>(size) * 4u);
	for (int i = 0; i < size; i++) {
		for (int c = 0; c < size; c++) {
			const Vector n = Normalize(FaceDirection(face, EdgeCoordinate(c, size), EdgeCoordinate(i, size)));
			Vector colour = cube(n);
			if (filtered) {
				const Frame frame = TangentFrame(n);
				Vector sum;
				float weight = 0.0f;
				for (const Vector &h : halves) {
					const float nol = 2.0f * h.z * h.z - 1.0f;
					if (nol > 0.0f) {
						const Vector l = frame.ToWorld({2.0f * h.z * h.x, 2.0f * h.z * h.y, nol});
						sum = Add(sum, Scale(cube(l), nol));
						weight += nol;
					}
				}
				if (weight > 0.0f) {
					colour = Scale(sum, 1.0f / weight);
				}
			}
			PutTexel(out, static_cast<size_t>(c) + static_cast<size_t>(i) * static_cast<size_t>(size), colour);
		}
	}
	return out;
}

PrefilteredTiles PrefilterTiles(const Cube &cube, int baseSize, int mipCount, int irradianceSize, unsigned maxThreads) {
	PrefilteredTiles result;
	if (baseSize < 1 || irradianceSize < 1 || mipCount < 0 || mipCount > 30) {
		g_lastThreadCount.store(0);
		return result;
	}
	const int tileCount = 6 * (mipCount + 1);
	result.tiles.resize(static_cast<size_t>(tileCount));
	std::atomic<int> nextJob{0};
	auto work = [&]() {
		for (;;) {
			const int job = nextJob.fetch_add(1);
			if (job > tileCount) {
				return;
			}
			if (job == tileCount) {
				result.irradiance = DiffuseIrradiance(cube, irradianceSize, kIrradianceSamples);
				continue;
			}
			const int level = job / 6;
			const float roughness = static_cast<float>(level) / static_cast<float>(mipCount > 0 ? mipCount : 1);
			result.tiles[static_cast<size_t>(job)] =
			    PrefilterFace(cube, job % 6, baseSize >> level, mipCount > 0 ? roughness : 0.0f, kPrefilterSamples);
		}
	};
	const unsigned n = std::min(HardwareThreads(), maxThreads);
	std::vector<std::thread> extra;
	if (n > 1) {
		extra.reserve(n - 1);
		for (unsigned i = 0; i + 1 < n; i++) {
			try {
				extra.emplace_back(work);
			} catch (const std::system_error &) {
				break; // the caller's thread still does whatever is left
			}
		}
	}
	g_lastThreadCount.store(static_cast<unsigned>(extra.size()) + 1u);
	work();
	for (std::thread &t : extra) {
		t.join();
	}
	return result;
}

uint32_t ReverseBits(uint32_t bits) {
	bits = (bits << 16u) | (bits >> 16u);
	bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
	bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
	bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
	return ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
}

uint16_t HalfBits(float v) {
	if (!(v > 0.0f) || std::isinf(v)) {
		return 0; // negatives, zero, NaN and infinities
	}
	if (v >= 65504.0f) {
		return 0x7BFF;
	}
	uint32_t bits;
	std::memcpy(&bits, &v, sizeof(bits));
	const int exponent = static_cast<int>((bits >> 23) & 0xFFu) - 127;
	const uint32_t mantissa = bits & 0x7FFFFFu;
	if (exponent < -25) {
		return 0;
	}
	auto roundShift = [](uint32_t value, int shift) {
		const uint32_t kept = value >> shift;
		const uint32_t rest = value & ((1u << shift) - 1u);
		const uint32_t halfway = 1u << (shift - 1);
		return kept + ((rest > halfway || (rest == halfway && (kept & 1u) != 0u)) ? 1u : 0u);
	};
	if (exponent <= -15) {
		// Subnormal half: units of 2^-24 from the 24-bit significand.
		return static_cast<uint16_t>(roundShift(mantissa | 0x800000u, -(exponent + 1)));
	}
	// A carry out of the mantissa rounds into the next exponent, which is the right answer.
	return static_cast<uint16_t>((static_cast<uint32_t>(exponent + 15) << 10) + roundShift(mantissa, 13));
}

std::vector<uint16_t> HalfTile(const std::vector<float> &tile) {
	std::vector<uint16_t> out(tile.size());
	for (size_t i = 0; i < tile.size(); i++) {
		out[i] = HalfBits(tile[i]);
	}
	return out;
}

void PackTilesHalf(PrefilteredTiles &tiles) {
	tiles.halfTiles.resize(tiles.tiles.size());
	for (size_t i = 0; i < tiles.tiles.size(); i++) {
		tiles.halfTiles[i] = HalfTile(tiles.tiles[i]);
	}
	tiles.halfIrradiance = HalfTile(tiles.irradiance);
	std::vector<std::vector<float>>().swap(tiles.tiles);
	std::vector<float>().swap(tiles.irradiance);
}

void SetHardwareThreadsHook(HardwareThreadsHook hook) { g_hardwareThreadsHook.store(hook); }

unsigned LastPrefilterThreadCount() { return g_lastThreadCount.load(); }

AsyncPrefilter::~AsyncPrefilter() { Join(); }

void AsyncPrefilter::Join() {
	if (worker.joinable()) {
		worker.join();
	}
}

bool AsyncPrefilter::Start(Cube source, int baseSize, int mipCount, int irradianceSize, unsigned maxThreads,
                           bool packHalf) {
	return StartFrom(*this, std::make_shared<Cube>(std::move(source)), baseSize, mipCount, irradianceSize,
	                 maxThreads, packHalf);
}

bool AsyncPrefilter::StartFrom(AsyncPrefilter &job, std::shared_ptr<Cube> source, int baseSize, int mipCount,
                               int irradianceSize, unsigned maxThreads, bool packHalf) {
	job.Join();
	job.cube = Cube{};
	job.tiles = PrefilteredTiles{};
	job.started = false;
	job.done.store(false, std::memory_order_relaxed);
	try {
		job.worker = std::thread([&job, source = std::move(source), baseSize, mipCount, irradianceSize, maxThreads,
		                          packHalf]() mutable {
			// Someone else may still read a shared source: copy it then.
			job.cube = source.use_count() == 1 ? std::move(*source) : *source;
			source.reset();
			PrefilteredTiles result = PrefilterTiles(job.cube, baseSize, mipCount, irradianceSize, maxThreads);
			if (packHalf) {
				PackTilesHalf(result);
			}
			job.tiles = std::move(result);
			job.done.store(true, std::memory_order_release);
		});
	} catch (const std::system_error &) {
		return false;
	}
	return true;
}

} // namespace velmorPBR
