// The probe prefilter against the independent float64 reference tests/fixtures/shadows/prefilter_ref.py
// (lookups, taps, tiles, irradiance and half packing), plus its threading and background jobs.

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "renderer/shadows/probes/ProbePrefilter.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace velmorPBR;

namespace {

std::string Oracle() { return std::string(VELMOR_FIXTURES_DIR) + "/shadows/prefilter_ref.py"; }

// The checks in here are EXPECT, since ASSERT cannot be used in a function that returns a value.
// After a failed run the lines found so far still come back, so callers must assert the line count
// before they index.
std::vector<std::string> OracleLines(const std::vector<std::string> &args) {
	const CommandResult run = RunPythonFile(Oracle(), args);
	EXPECT_EQ(run.status, 0);
	std::vector<std::string> lines;
	std::istringstream in(run.out);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	return lines;
}

// The same size and seed give the same cube within a run, so a test can rebuild its input.
// Channels run from 0 up to 4, so values above 1 are exercised as well.
Cube RandomCube(int size, uint32_t seed) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> dist(0.0f, 4.0f);
	Cube cube;
	cube.size = size;
	for (auto &face : cube.faces) {
		face.resize(static_cast<size_t>(size * size));
		for (Vector &v : face) {
			v = {dist(rng), dist(rng), dist(rng)};
		}
	}
	return cube;
}

// Writes the raw bytes in the machine's own order. The type of the argument sets the width, so
// integers are cast to int32_t by the callers to keep the binary layout fixed.
template <typename T> void Append(std::string &out, const T &v) {
	out.append(reinterpret_cast<const char *>(&v), sizeof(v));
}

// Goes face by face and texel by texel, three floats each. Writing the members one at a time keeps
// any padding or extra member of Vector out of the data.
void AppendFaces(std::string &out, const Cube &cube) {
	for (const auto &face : cube.faces) {
		for (const Vector &v : face) {
			Append(out, v.x);
			Append(out, v.y);
			Append(out, v.z);
		}
	}
}

// Bytes beyond the last whole double are dropped: 20 bytes give two values. Callers therefore
// compare the count with what they expect.
std::vector<double> Doubles(const std::string &bytes) {
	std::vector<double> out(bytes.size() / sizeof(double));
	std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
	return out;
}

// The input is four int32 values (cube size, base, mips, irr) followed by the faces. The answer is
// one flat run of doubles without any separators, so the caller must know the order and size of
// the tiles to walk it.
std::vector<double> OracleTiles(const Cube &cube, int base, int mips, int irr) {
	ScopedTempDir dir("prefilter");
	std::string in;
	for (int v : {cube.size, base, mips, irr}) {
		Append(in, static_cast<int32_t>(v));
	}
	AppendFaces(in, cube);
	const std::string inPath = dir.Write("in.bin", in);
	const std::string outPath = dir.Path() + "/out.bin";
	const CommandResult run = RunPythonFile(Oracle(), {"tiles", inPath, outPath});
	EXPECT_EQ(run.status, 0);
	return Doubles(ReadFileBytes(outPath));
}

TEST(ProbePrefilterTest, TilesAndIrradianceMatchTheReference) {
	struct Case {
		int size, mips, irr;
	};
	// A mips value of n means n + 1 levels. {8, 3} ends exactly at one texel (8, 4, 2, 1), while
	// {16, 5} goes one level past it (16, 8, 4, 2, 1, 0), and the tiles of that last level are
	// expected to be empty.
	const Case cases[] = {{8, 0, 8}, {8, 3, 13}, {16, 5, 32}, {16, 1, 1}, {32, 2, 20}, {32, 4, 9}};
	uint32_t seed = 11;
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "size " << c.size << " mips " << c.mips << " irr " << c.irr);
		const Cube cube = RandomCube(c.size, seed++);
		const PrefilteredTiles got = PrefilterTiles(cube, c.size, c.mips, c.irr, 4);
		const std::vector<double> want = OracleTiles(cube, c.size, c.mips, c.irr);
		ASSERT_EQ(got.tiles.size(), static_cast<size_t>(6 * (c.mips + 1)));
		// This position runs on through every tile and then the irradiance map, so both sides must
		// use the same order: level by level, six faces in each, irradiance last.
		size_t at = 0;
		double worst = 0.0;
		auto compare = [&](const std::vector<float> &tile) {
			// A fatal check in a lambda leaves only the lambda, not the test. It stops the loop
			// below from reading past the end of the reference.
			ASSERT_LE(at + tile.size(), want.size());
			for (float v : tile) {
				worst = std::max(worst, std::fabs(static_cast<double>(v) - want[at++]));
			}
		};
		for (size_t t = 0; t < got.tiles.size(); t++) {
			// Six tiles make a level, so t / 6 is the level. With size 16, tile 13 is on level 2:
			// edge 4, and 4 * 4 * 4 = 64 floats.
			const int edge = c.size >> (t / 6);
			ASSERT_EQ(got.tiles[t].size(), static_cast<size_t>(edge * edge * 4));
			compare(got.tiles[t]);
		}
		ASSERT_EQ(got.irradiance.size(), static_cast<size_t>(c.irr * c.irr * 4));
		compare(got.irradiance);
		// Nothing of the reference may be left over, which would mean that a tile was missing on
		// our side.
		EXPECT_EQ(at, want.size());
		EXPECT_LT(worst, 1e-4);
	}
}

TEST(ProbePrefilterTest, BilinearLookupsMatchTheReference) {
	const Cube cube = RandomCube(8, 5);
	std::mt19937 rng(9);
	std::normal_distribution<float> dist(0.0f, 1.0f);
	std::vector<Vector> dirs;
	// Three independent normal values point evenly in all directions and have varying lengths, so
	// the lookup is also tried with vectors that are not unit length.
	for (int i = 0; i < 4000; i++) {
		dirs.push_back({dist(rng), dist(rng), dist(rng)});
	}
	// Directions on edges and corners, where the taps leave the face.
	for (float a : {-1.0f, 1.0f}) {
		for (float b : {-1.0f, 1.0f}) {
			// All three components tie in magnitude here, which is a cube corner. The next two
			// lines tie only two of them, which is a point on an edge, so the choice of face on a
			// tie is compared too.
			dirs.push_back({1.0f, a, b});
			dirs.push_back({a, 1.0f, b * 0.3f});
			dirs.push_back({a * 0.97f, b, -1.0f});
		}
	}
	ScopedTempDir dir("prefilter-lookup");
	std::string in;
	// The header holds the cube size and the number of directions; the faces and then the
	// directions follow it.
	Append(in, static_cast<int32_t>(cube.size));
	Append(in, static_cast<int32_t>(dirs.size()));
	AppendFaces(in, cube);
	for (const Vector &d : dirs) {
		Append(in, d.x);
		Append(in, d.y);
		Append(in, d.z);
	}
	const std::string outPath = dir.Path() + "/out.bin";
	ASSERT_EQ(RunPythonFile(Oracle(), {"lookup", dir.Write("in.bin", in), outPath}).status, 0);
	const std::vector<double> want = Doubles(ReadFileBytes(outPath));
	// Three doubles per direction. This has to be fatal because the loop indexes want without
	// further checks.
	ASSERT_EQ(want.size(), dirs.size() * 3);
	for (size_t i = 0; i < dirs.size(); i++) {
		const Vector got = cube(dirs[i]);
		ASSERT_NEAR(got.x, want[i * 3 + 0], 1e-5) << i;
		ASSERT_NEAR(got.y, want[i * 3 + 1], 1e-5) << i;
		ASSERT_NEAR(got.z, want[i * 3 + 2], 1e-5) << i;
	}
}

TEST(ProbePrefilterTest, TapsOutsideEveryFaceEdgeReadTheNeighbourTheReferenceNames) {
	const int size = 8;
	Cube cube;
	cube.size = size;
	for (int f = 0; f < 6; f++) {
		cube.faces[f].resize(size * size);
		for (int i = 0; i < size * size; i++) {
			// Every texel of the cube tells where it is.
			cube.faces[f][i] = {static_cast<float>(f), static_cast<float>(i % size), static_cast<float>(i / size)};
		}
	}
	// After the mode and the size come triples of face, column and row. The script is expected to
	// answer each triple with one line, 6 faces * 4 edges = 24 in all.
	std::vector<std::string> args = {"tap", std::to_string(size)};

	std::vector<int> taps;
	for (int f = 0; f < 6; f++) {
		const int along = 2; // off the middle, so a mirrored edge would read another texel
		// One step beyond the left, right, top and bottom edge. With along = 2 a mirrored edge
		// would give 7 - 2 = 5, so a wrong direction shows in the result.
		const int edges[4][2] = {{-1, along}, {size, along}, {along, -1}, {along, size}};
		for (const auto &e : edges) {
			for (int v : {f, e[0], e[1]}) {
				taps.push_back(v);
				args.push_back(std::to_string(v));
			}
		}
	}
	const std::vector<std::string> lines = OracleLines(args);
	ASSERT_EQ(lines.size(), 24u);
	for (size_t i = 0; i < 24; i++) {
		const Vector got = cube.Tap(taps[i * 3], taps[i * 3 + 1], taps[i * 3 + 2]);
		std::ostringstream text;
		// The texel values are small whole numbers, which a float holds exactly, so the casts lose
		// nothing and the text can be compared with the script's line as it is.
		text << static_cast<int>(got.x) << ' ' << static_cast<int>(got.y) << ' ' << static_cast<int>(got.z);
		EXPECT_EQ(text.str(), lines[i]) << "face " << taps[i * 3] << " tap " << taps[i * 3 + 1] << ','
		                                << taps[i * 3 + 2];
		// A tap merely clamped to the border would stay on its own face; this rules that out
		// independently of the script.
		EXPECT_NE(static_cast<int>(got.x), taps[i * 3]);
	}
	// One worked by hand: right of +X's last column lies -Z (s = -z/|x| reaches 1 at z = -1), whose
	// first column continues it.
	const Vector right = cube.Tap(0, size, 3);
	// Faces are ordered +X, -X, +Y, -Y, +Z, -Z, so 5 is -Z. The column wraps to 0 and the row
	// stays 3.
	EXPECT_EQ(right.x, 5.0f);
	EXPECT_EQ(right.y, 0.0f);
	EXPECT_EQ(right.z, 3.0f);
}

// Filtering a constant must return the constant at every roughness, whatever the sample directions
// are. Weights that do not sum to one after normalisation would show up here without any
// reference.
TEST(ProbePrefilterTest, ConstantCubeGivesItsColourEverywhere) {
	const Vector colour = {0.25f, 1.5f, 3.0f};
	Cube cube;
	cube.size = 8;
	for (auto &face : cube.faces) {
		face.assign(64, colour);
	}
	const PrefilteredTiles got = PrefilterTiles(cube, 8, 3, 9, 2);
	// These pointers refer into got, so got must not be changed while the list is in use.
	std::vector<const std::vector<float> *> all = {&got.irradiance};
	for (const auto &tile : got.tiles) {
		all.push_back(&tile);
	}
	for (const std::vector<float> *tile : all) {
		ASSERT_FALSE(tile->empty());
		for (size_t i = 0; i < tile->size(); i += 4) {
			ASSERT_NEAR((*tile)[i + 0], colour.x, 1e-5);
			ASSERT_NEAR((*tile)[i + 1], colour.y, 1e-5);
			ASSERT_NEAR((*tile)[i + 2], colour.z, 1e-5);
			ASSERT_EQ((*tile)[i + 3], 1.0f);
		}
	}
}

// The only texel of a 1 x 1 face looks along the face's axis, and roughness 0 must reduce to a
// plain lookup. The comparison is exact, so any blur or a shifted texel centre fails. With 8
// texels per edge the centre is the point where four texels meet.
TEST(ProbePrefilterTest, OneTexelFaceIsTheLookupAtTheFaceCentre) {
	const Cube cube = RandomCube(8, 3);
	const Vector centres[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
	for (int f = 0; f < 6; f++) {
		const std::vector<float> tile = PrefilterFace(cube, f, 1, 0.0f, 128);
		const Vector want = cube(centres[f]);
		ASSERT_EQ(tile.size(), 4u);
		EXPECT_EQ(tile[0], want.x);
		EXPECT_EQ(tile[1], want.y);
		EXPECT_EQ(tile[2], want.z);
	}
}

TEST(ProbePrefilterTest, BadSizesAndLevelCountsGiveAnEmptyResult) {
	const Cube cube = RandomCube(4, 1);
	// Each row is base size, mip count and irradiance size, with one bad value in it. One bad
	// value must empty both outputs, not just the one it belongs to. A mip count of 0 is valid and
	// is used below.
	const int cases[][3] = {{0, 2, 8}, {4, -1, 8}, {4, 2, 0}, {-3, 2, 8}, {4, 2, -1}};
	for (const auto &c : cases) {
		const PrefilteredTiles got = PrefilterTiles(cube, c[0], c[1], c[2], 2);
		EXPECT_TRUE(got.tiles.empty());
		EXPECT_TRUE(got.irradiance.empty());
	}
	// A 1 x 1 irradiance map is the +Z pole's.
	const PrefilteredTiles one = PrefilterTiles(cube, 4, 0, 1, 1);
	const std::vector<float> pole = DiffuseIrradiance(cube, 1, kIrradianceSamples);
	ASSERT_EQ(one.irradiance.size(), 4u);
	// Equality alone would accept two equal infinities, so finiteness is checked separately.
	for (float v : one.irradiance) {
		EXPECT_TRUE(std::isfinite(v));
	}
	EXPECT_EQ(one.irradiance, pole);
}

// The hook takes no arguments, so the test passes the wanted count to it through this variable.
unsigned g_fakeHardwareThreads = 0;
unsigned FakeHardwareThreads() { return g_fakeHardwareThreads; }

// Removes the hook even when a fatal check leaves the test early. Otherwise the fake count would
// leak into the affinity test, which needs the real one.
struct HookGuard {
	~HookGuard() { SetHardwareThreadsHook(nullptr); }
};

TEST(ProbePrefilterTest, ThreadCountFollowsTheHardwareAndTheLimit) {
	HookGuard guard;
	SetHardwareThreadsHook(FakeHardwareThreads);
	const Cube cube = RandomCube(8, 2);
	struct Case {
		unsigned hardware, maxThreads, threads;
	};
	// The expected count is the smaller of hardware and limit, with 0 counting as 1 on either
	// side: {0, 8} and {4, 0} both give one thread. {15, 8} gives eight although there are only
	// seven jobs, so the count is not cut to the number of jobs.
	const Case cases[] = {{0, 8, 1}, {15, 1, 1}, {15, 8, 8}, {2, 8, 2}, {4, 0, 1}};
	g_fakeHardwareThreads = 1;
	const PrefilteredTiles reference = PrefilterTiles(cube, 8, 0, 4, 1);
	// mipCount 0: six roughness-0 faces and the irradiance map, seven jobs.
	ASSERT_EQ(reference.tiles.size(), 6u);
	for (const Case &c : cases) {
		g_fakeHardwareThreads = c.hardware;
		const PrefilteredTiles got = PrefilterTiles(cube, 8, 0, 4, c.maxThreads);
		EXPECT_EQ(LastPrefilterThreadCount(), c.threads) << c.hardware << " " << c.maxThreads;
		// Exact equality: how the jobs are shared among threads must not change a single bit.
		EXPECT_EQ(got.tiles, reference.tiles);
		EXPECT_EQ(got.irradiance, reference.irradiance);
	}
}

// Without the hook the worker count is the processors the calling thread may run on, as taskset or
// a cpuset leaves them, not the machine's: a thread narrowed to two runs the prefilter on two.
TEST(ProbePrefilterTest, ThreadCountFollowsTheAffinityMask) {
	cpu_set_t mask;
	CPU_ZERO(&mask);
	ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
	std::vector<int> cpus;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
		if (CPU_ISSET(cpu, &mask)) {
			cpus.push_back(cpu);
		}
	}
	const Cube cube = RandomCube(8, 3);
	const PrefilteredTiles reference = PrefilterTiles(cube, 8, 0, 4, 1);
	for (const size_t narrow : {size_t(1), size_t(2), size_t(3)}) {
		// A machine or container with fewer processors skips the wider cases instead of failing.
		if (narrow > cpus.size()) {
			break;
		}
		SCOPED_TRACE(narrow);
		bool narrowed = false;
		unsigned threads = 0;
		PrefilteredTiles got;
		// The narrowed mask belongs to a thread of the test's own, so the test process keeps its mask.
		std::thread probe([&]() {
			cpu_set_t few;
			CPU_ZERO(&few);
			for (size_t i = 0; i < narrow; i++) {
				// Picks from the end of the allowed list: with processors 0 to 3 and narrow = 2
				// these are 3 and 2. Only processors of the original mask are used, since others
				// could be refused.
				CPU_SET(cpus[cpus.size() - 1 - i], &few);
			}
			// Must come before the prefilter call, which is to see the narrowed mask. A pid of 0
			// means the calling thread alone.
			narrowed = sched_setaffinity(0, sizeof(few), &few) == 0;
			got = PrefilterTiles(cube, 8, 0, 4, 8);
			threads = LastPrefilterThreadCount();
		});
		// The lambda writes to locals by reference; they may be read only after the join.
		probe.join();
		ASSERT_TRUE(narrowed);
		EXPECT_EQ(threads, static_cast<unsigned>(narrow));
		EXPECT_EQ(got.tiles, reference.tiles);
		EXPECT_EQ(got.irradiance, reference.irradiance);
	}
}

TEST(ProbePrefilterTest, HalfPackingOfSpecialValues) {
	const float inf = std::numeric_limits<float>::infinity();
	// Halves cannot hold every float, so the rules are: finite values too large go to 65504
	// (0x7BFF), while negatives, NaN and infinities become 0. Ties round to even. 2^-25 lies
	// midway between 0 and the smallest half and gives 0, but 1.5 * 2^-25 gives 1. 1 + 3/2048 is
	// 1.5 steps above 1 and goes to step 2, 0x3C02.
	const struct {
		float v;
		uint16_t bits;
	} cases[] = {
	    {1.0f, 0x3C00}, {65504.0f, 0x7BFF}, {1e6f, 0x7BFF}, {65519.0f, 0x7BFF}, {-1.0f, 0},
	    {std::nanf(""), 0}, {inf, 0}, {-inf, 0}, {0.0f, 0}, {-0.0f, 0},
	    {std::ldexp(1.0f, -26), 0}, {std::ldexp(1.0f, -25), 0}, {std::ldexp(1.5f, -25), 0x0001},
	    {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -14), 0x0400}, {0.5f + 1.0f / 4096.0f, 0x3800},
	    {1.0f + 3.0f / 2048.0f, 0x3C02},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(HalfBits(c.v), c.bits) << c.v;
	}
}

TEST(ProbePrefilterTest, HalfPackingMatchesTheReferenceOnRandomBitsAndTheSubnormalRange) {
#ifdef VELMOR_TSAN
	GTEST_SKIP() << "one thread: nothing for the thread sanitizer to see, and slow under it";
#endif
	std::mt19937 rng(77);
	std::vector<float> values(10000000);
	for (float &v : values) {
		// Random bit patterns reach NaNs, infinities, subnormals and both signs, which a
		// distribution over a value range would rarely or never give.
		const uint32_t bits = rng();
		std::memcpy(&v, &bits, sizeof(v));
	}
	ScopedTempDir dir("prefilter-half");
	const std::string inPath = dir.Write("in.bin", std::string(reinterpret_cast<const char *>(values.data()),
	                                                             values.size() * sizeof(float)));
	const std::string outPath = dir.Path() + "/out.bin";
	ASSERT_EQ(RunPythonFile(Oracle(), {"half", inPath, outPath}).status, 0);
	const std::string want = ReadFileBytes(outPath);
	ASSERT_EQ(want.size(), values.size() * 2);
	const std::vector<uint16_t> got = HalfTile(values);
	size_t mismatches = 0;
	for (size_t i = 0; i < values.size(); i++) {
		uint16_t w;
		std::memcpy(&w, want.data() + i * 2, 2);
		// The counter goes up for every mismatch, but only the first five are printed, so a broken
		// conversion does not flood the log.
		if (got[i] != w && mismatches++ < 5) {
			ADD_FAILURE() << "bits " << std::hex << *reinterpret_cast<const uint32_t *>(&values[i]) << " got "
			              << got[i] << " want " << w;
		}
	}
	EXPECT_EQ(mismatches, 0u);

	// Every float of exponent -27 to -13, compared by per-exponent sums.
	const std::vector<std::string> lines = OracleLines({"halfsweep", "-27", "-13"});
	ASSERT_EQ(lines.size(), 15u);
	for (int e = -27; e <= -13; e++) {
		uint64_t sum = 0, weighted = 0;
		for (uint32_t m = 0; m < (1u << 23); m++) {
			// Builds the float from its fields: e = -27 gives the stored exponent 100, so the
			// sweep starts at 0x32000000 and m runs through all 2^23 mantissas.
			const uint32_t bits = (static_cast<uint32_t>(e + 127) << 23) | m;
			float v;
			std::memcpy(&v, &bits, sizeof(v));
			const uint64_t h = HalfBits(v);
			sum += h;
			// A plain sum would not notice two swapped results, so each is also weighted by its
			// position. Halves in this range stay at or below 0x0C00, so the total stays under
			// 2^57 and fits in 64 bits.
			weighted += h * (m + 1ull);
		}
		EXPECT_EQ(lines[e + 27], std::to_string(e) + " " + std::to_string(sum) + " " + std::to_string(weighted));
	}
}

TEST(ProbePrefilterTest, PackingEmptiesTheFloatArrays) {
	PrefilteredTiles tiles = PrefilterTiles(RandomCube(4, 8), 4, 2, 4, 1);
	// Has to be taken before packing, which empties the float tiles. Mip count 2 gives 3 * 6 = 18
	// tiles, and tile 7 is face 1 of level 1.
	const std::vector<uint16_t> firstHalf = HalfTile(tiles.tiles[7]);
	PackTilesHalf(tiles);
	EXPECT_TRUE(tiles.tiles.empty());
	EXPECT_TRUE(tiles.irradiance.empty());
	ASSERT_EQ(tiles.halfTiles.size(), 18u);
	EXPECT_EQ(tiles.halfTiles[7], firstHalf);
	EXPECT_EQ(tiles.halfIrradiance.size(), 64u);
}

// The sizes must stay the same as in the Start calls below, or the comparison with the background
// job means nothing.
PrefilteredTiles PackedSync(const Cube &cube) {
	PrefilteredTiles tiles = PrefilterTiles(cube, 16, 3, 8, 2);
	PackTilesHalf(tiles);
	return tiles;
}

// Waits without a time limit, so it may be called only after a start that succeeded.
void WaitDone(const AsyncPrefilter &job) {
	while (!job.done.load(std::memory_order_acquire)) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

TEST(ProbePrefilterTest, BackgroundJobEqualsTheSynchronousResult) {
	const Cube cube = RandomCube(16, 21);
	const PrefilteredTiles want = PackedSync(cube);
	AsyncPrefilter job;
	ASSERT_TRUE(job.Start(cube, 16, 3, 8, 2, true));
	WaitDone(job);
	job.Join();
	EXPECT_EQ(job.cube.size, 16);
	EXPECT_EQ(job.tiles.halfTiles, want.halfTiles);
	EXPECT_EQ(job.tiles.halfIrradiance, want.halfIrradiance);

	// A second start on a running job waits for the first, then runs its own source; the caller's
	// holder may be dropped at once.
	const Cube other = RandomCube(16, 22);
	ASSERT_TRUE(job.Start(cube, 16, 3, 8, 2, true));
	{
		auto shared = std::make_shared<Cube>(other);
		// There is no wait since the previous Start, so the first job may still be running at this
		// point.
		ASSERT_TRUE(AsyncPrefilter::StartFrom(job, shared, 16, 3, 8, 2, true));
	}
	WaitDone(job);
	job.Join();
	EXPECT_EQ(job.tiles.halfTiles, PackedSync(other).halfTiles);

	// Cancelling a running one joins it; nothing writes into the job afterwards.
	ASSERT_TRUE(job.Start(cube, 16, 3, 8, 2, false));
	job.Join();
	EXPECT_FALSE(job.worker.joinable());
	EXPECT_TRUE(job.done.load());
	EXPECT_EQ(job.tiles.tiles.size(), 24u);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
