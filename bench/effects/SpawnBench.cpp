// Spawning positions through the spawn-function table beside a plain loop that draws the same
// numbers from moRandom and computes the same shape inline: the cost of the table's dispatch and
// of the general normal code.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "effects/ParticleParms.h"
#include "lib/math/Random.h"

namespace {

// Every output buffer holds six floats per spawn, so 600000 floats; the loops write that many
// without checking the vector's size.
const int SPAWN_COUNT = 100000;
const uint32_t SPAWN_SEED = 12345;

// The box is 10 long in x and 8 across in y and z, so the loops below get half extents of 4 and a
// centre line at y = z = 0.
moParticleParms Cylinder(int spawnType, unsigned char flags) {
	moParticleParms p = {};
	p.spawnType = static_cast<unsigned char>(spawnType);
	p.flags = flags;
	p.mins.Set(0, -4, -4);
	p.maxs.Set(10, 4, 4);
	return p;
}

// Midpoint of the box Cylinder() builds, (0 + 10) / 2 = 5 in x. It must follow any change to those
// bounds.
const kaVec3 spawnCentre(5, 0, 0);

// Scales the pair to unit length, so (0.3, 0.4) becomes (0.6, 0.8). A zero pair stays zero instead
// of dividing by zero.
void Unit2(float &a, float &b) {
	const float l = a * a + b * b;
	if (l != 0.0f) {
		const float inverse = 1.0f / std::sqrt(l);
		a *= inverse;
		b *= inverse;
	}
}

void Unit3(kaVec3 &v) {
	const float l = v.x * v.x + v.y * v.y + v.z * v.z;
	if (l != 0.0f) {
		const float inverse = 1.0f / std::sqrt(l);
		v.x *= inverse;
		v.y *= inverse;
		v.z *= inverse;
	}
}

// 6 floats per spawn: the position and its normal.
void SpawnThroughTable(const moParticleParms &p, std::vector<float> &out) {
	// Restarting the sequence on each call gives the table and the inline loop the same random
	// numbers, and each timed pass the same work.
	moRandom::mSeed = SPAWN_SEED;
	float *o = out.data();
	for (int i = 0; i < SPAWN_COUNT; i++, o += 6) {
		kaVec3 normal;
		moParticleParms::spawnFunctions[p.spawnType](o, p, &normal, &spawnCentre);
		o[3] = normal.x;
		o[4] = normal.y;
		o[5] = normal.z;
	}
}

// The draws must keep this order, two for the direction and then one along x, because each takes
// the next number of the shared sequence. A direction of (0.6, 0.8) lands at y = 2.4, z = 3.2 and
// is itself the normal.
void SurfaceCylinderInline(const moParticleParms &p, std::vector<float> &out) {
	moRandom::mSeed = SPAWN_SEED;
	const float hy = (p.maxs.y - p.mins.y) * 0.5f;
	const float hz = (p.maxs.z - p.mins.z) * 0.5f;
	const float cy = (p.mins.y + p.maxs.y) * 0.5f;
	const float cz = (p.mins.z + p.maxs.z) * 0.5f;
	float *o = out.data();
	for (int i = 0; i < SPAWN_COUNT; i++, o += 6) {
		float d0 = moRandom::flrand(-1.0f, 1.0f);
		float d1 = moRandom::flrand(-1.0f, 1.0f);
		Unit2(d0, d1);
		const float along = moRandom::flrand(0.0f, p.maxs.x - p.mins.x);
		o[0] = p.mins.x + along;
		o[1] = cy + hy * d0 * 1.0f;
		o[2] = cz + hz * d1 * 1.0f;
		o[3] = 0.0f;
		o[4] = d0;
		o[5] = d1;
	}
}

void ConeInline(const moParticleParms &p, std::vector<float> &out) {
	moRandom::mSeed = SPAWN_SEED;
	const float length = p.maxs.x - p.mins.x;
	const float hy = (p.maxs.y - p.mins.y) * 0.5f;
	const float hz = (p.maxs.z - p.mins.z) * 0.5f;
	const float cy = (p.mins.y + p.maxs.y) * 0.5f;
	const float cz = (p.mins.z + p.maxs.z) * 0.5f;
	float *o = out.data();
	for (int i = 0; i < SPAWN_COUNT; i++, o += 6) {
		float d0 = moRandom::flrand(-1.0f, 1.0f);
		float d1 = moRandom::flrand(-1.0f, 1.0f);
		Unit2(d0, d1);
		const float along = moRandom::flrand(0.0f, length);
		// The cross-section grows linearly from a point at mins.x to full size at maxs.x: at along
		// = 2.5, s is 0.25 and the y and z limits are 1 instead of 4. The box needs a nonzero
		// length in x.
		const float s = along / length;
		o[0] = p.mins.x + along;
		// y and z each draw their own radius, in separate statements so that y's draw comes first.
		o[1] = moRandom::flrand(0.0f, hy * s) * d0 + cy;
		o[2] = moRandom::flrand(0.0f, hz * s) * d1 + cz;
		kaVec3 n(o[0] - spawnCentre.x, o[1] - spawnCentre.y, o[2] - spawnCentre.z);
		Unit3(n);
		o[3] = n.x;
		o[4] = n.y;
		o[5] = n.z;
	}
}

// One extra, missing or reordered draw shifts all later numbers, so this checks the draw order as
// well as the arithmetic.
bool SameAnswers(const moParticleParms &p, void (*inlineLoop)(const moParticleParms &, std::vector<float> &)) {
	std::vector<float> ours(SPAWN_COUNT * 6);
	std::vector<float> other(SPAWN_COUNT * 6);
	SpawnThroughTable(p, ours);
	inlineLoop(p, other);
	for (size_t i = 0; i < ours.size(); i++) {
		if (std::fabs(ours[i] - other[i]) > 1e-6f) {
			return false;
		}
	}
	return true;
}

// The inline loop is needed even when the table is timed, since the check before timing compares
// the two.
void Run(benchmark::State &state, const moParticleParms &p, bool table,
         void (*inlineLoop)(const moParticleParms &, std::vector<float> &)) {
	if (!BenchRequire(state, SameAnswers(p, inlineLoop), "the table and the inline loop disagree")) {
		return;
	}
	std::vector<float> out(SPAWN_COUNT * 6);
	const uint32_t saved = moRandom::mSeed;
	for (auto _ : state) {
		if (table) {
			SpawnThroughTable(p, out);
		} else {
			inlineLoop(p, out);
		}
		// Nothing reads the buffer after the loop, so these keep the compiler from dropping the
		// writes.
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	moRandom::mSeed = saved;
	state.SetItemsProcessed(state.iterations() * SPAWN_COUNT);
}

void BM_SpawnSurfaceCylinder_Ours(benchmark::State &state) {
	Run(state, Cylinder(SPF_SURFACE_CYLINDER_3, 0), true, SurfaceCylinderInline);
}
void BM_SpawnSurfaceCylinder_Other(benchmark::State &state) {
	Run(state, Cylinder(SPF_SURFACE_CYLINDER_3, 0), false, SurfaceCylinderInline);
}
void BM_SpawnCone_Ours(benchmark::State &state) {
	Run(state, Cylinder(SPF_CYLINDER_3, PPFLAG_CONE), true, ConeInline);
}
void BM_SpawnCone_Other(benchmark::State &state) {
	Run(state, Cylinder(SPF_CYLINDER_3, PPFLAG_CONE), false, ConeInline);
}

} // namespace

// Both benchmarks of a pair use the same parameters and seed, so their times differ only by how
// the positions are computed.
BENCHMARK(BM_SpawnSurfaceCylinder_Ours);
BENCHMARK(BM_SpawnSurfaceCylinder_Other);
BENCHMARK(BM_SpawnCone_Ours);
BENCHMARK(BM_SpawnCone_Other);
