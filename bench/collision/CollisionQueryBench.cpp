// Box queries against a generated world of about 3,400 box brushes that stand apart (some 20,000
// polygons in one world model): translations, rotations and contents tests per second, each beside
// a brute-force loop over every brush of the world that answers the same query in double
// precision (bruteForce::TranslationFraction, RotationFraction, BoxContents). Before timing, each
// benchmark checks that the two answer every query alike, to the collision tests' tolerances. Each
// iteration runs the whole set of queries.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "collision/BruteForceCollision.h"
#include "collision/CollisionModel_local.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/mapfile/MapFile.h"
#include "BenchCollisionServices.h"
#include "BenchFixture.h"

namespace {

namespace bf = velmor::bruteForce;

// Size of each of the three query sets. Count() multiplies it by the iterations, so every
// benchmark here must run a whole set per iteration for the items-per-second figure to hold.
const int NUM_QUERIES = bf::QUERY_COUNT;

// Owns the in-memory files, the parsed map, the query sets and the reference answers, but not the
// world model, which belongs to the collision model manager. The constructor points process-wide
// globals at this object and initialises the global managers, so two such fixtures must not be
// alive at once.
struct QueryFixture {
	ListingMemoryFileSystem fs;
	std::unique_ptr<kaMapFile> map;
	kaCollisionModelLocal *world = nullptr;
	// Read back out of the built world model, not taken from the generator, so the brute-force
	// loops test the same brushes as the manager.
	std::vector<bf::boxBrush_t> brushes;
	std::vector<bf::translationQuery_t> translations;
	std::vector<bf::rotationQuery_t> rotations;
	std::vector<bf::box_t> contents;
	// Why the set-up failed; null when it is sound.
	const char *failure = nullptr;

	// A failed step sets failure and returns early, leaving the query sets empty. The three Agree
	// methods test failure first, which keeps the benchmarks from reaching a null world.
	QueryFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &declManagerLocal;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		collisionModelManager = &collisionModelManagerLocal;
		// The second name must match the material passed to QueryWorld below, since the generated
		// brushes refer to it.
		fs.files["materials/bench.mtr"] = "_tracemodel { }\ntextures/bench/solid { }\n";
		const bf::queryWorld_t generated = bf::QueryWorld(bf::QUERY_WORLD_BOXES, bf::QUERY_WORLD_SEED, "textures/bench/solid");
		fs.files["maps/queries.map"] = generated.mapText;
		// A compiled world without nodes, so nothing is cut away as outside.
		fs.files["maps/queries.proc"] = "PROC \"4\" 0\nnodes\n{\n0\n}\n";
		// The globals and the material file are set up before this call, and the managers are
		// initialised before the map is parsed and loaded.
		declManagerLocal.Init();

		map = std::make_unique<kaMapFile>();
		collisionModelManagerLocal.Init();
		if (!map->Parse("maps/queries.map", true)) {
			failure = "the generated map does not read";
			return;
		}
		collisionModelManagerLocal.LoadMap(map.get(), true);
		world = collisionModelManagerLocal.FindModel("maps/queries/worldMap");
		// The count is compared as well, so a world that lost or gained brushes in the build is
		// refused even if every brush in it is a box.
		if (world == nullptr || !bf::CollectBoxBrushes(world, brushes) || brushes.size() != generated.brushes.size()) {
			failure = "the generated map did not build its world of boxes";
			return;
		}
		translations = bf::TranslationQueries(brushes, NUM_QUERIES, bf::TRANSLATION_SEED);
		rotations = bf::RotationQueries(brushes, NUM_QUERIES, bf::ROTATION_SEED);
		contents = bf::ContentsQueries(brushes, NUM_QUERIES, bf::CONTENTS_SEED);
	}

	// The managers shut down in the reverse of their set-up order. This runs before the members
	// are destroyed, so the file system and the map they were given still exist.
	~QueryFixture() {
		collisionModelManagerLocal.Shutdown();
		declManagerLocal.Shutdown();
	}

	// The brute-force answers, worked out once for every benchmark that checks against them.
	struct Reference {
		// Each list runs parallel to its query set: entry i answers query i.
		std::vector<double> translation;
		std::vector<double> rotation;
		// How far each rotation's contact lies from the border of the features that decide it.
		// Below 0.5, RotationsAgree() does not compare the fractions.
		std::vector<double> border;
		std::vector<int> contents;
	};
	// Null until the first call of Answers().
	std::unique_ptr<Reference> reference;

	// Fills the answers on first use and returns the same object afterwards, so the brushes and
	// query sets must not change once it has been called. There is no locking.
	const Reference &Answers() {
		if (!reference) {
			reference = std::make_unique<Reference>();
			for (const bf::translationQuery_t &q : translations) {
				reference->translation.push_back(bf::TranslationFraction(brushes, q.box, q.end, CM_CONTENTS_SOLID));
			}
			for (const bf::rotationQuery_t &q : rotations) {
				double border;
				reference->rotation.push_back(bf::RotationFraction(brushes, q.box, q.origin, q.axis, q.angle, CM_CONTENTS_SOLID, &border));
				reference->border.push_back(border);
			}
			for (const bf::box_t &box : contents) {
				reference->contents.push_back(bf::BoxContents(brushes, box, CM_CONTENTS_SOLID));
			}
		}
		return *reference;
	}

	// Within a twentieth of a unit along each move, with a quarter of the moves stopped.
	bool TranslationsAgree() {
		if (failure != nullptr) {
			return false;
		}
		const Reference &r = Answers();
		int hits = 0;
		for (size_t i = 0; i < translations.size(); i++) {
			const bf::translationQuery_t &q = translations[i];
			kaTraceModel trm;
			// The box is centred on its own origin, and the query's centre is passed as the start
			// of the move instead.
			trm.SetupBox(kaBounds(-q.box.half.ToVec3(), q.box.half.ToVec3()));
			trace_s tr;
			collisionModelManagerLocal.Translation(&tr, q.box.centre.ToVec3(), q.end.ToVec3(), &trm, mat3_identity,
			                                       CM_CONTENTS_SOLID, world, vec3_origin, mat3_identity);
			const double length = bf::Length(q.end - q.box.centre);
			// Fractions are scaled to distance, so the tolerance does not depend on the length of
			// the move. Over 200 units, 0.5 against 0.5002 is 0.04 units apart and passes, while
			// 0.5 against 0.5003 is 0.06 apart and fails.
			if (std::fabs(tr.fraction * length - r.translation[i] * length) > 5e-2) {
				return false;
			}
			hits += r.translation[i] < 1.0;
		}
		// Guards against a set that agrees only because nothing is hit. With 1000 queries at least
		// 251 must be stopped, and an empty set fails because 0 is not greater than 0.
		return hits > static_cast<int>(translations.size()) / 4;
	}

	// Within a tenth of a unit along the farthest corner's path (unless the reference's contact
	// lies within half a unit of the border of the features that decide it), and every turn ends
	// with the box free.
	bool RotationsAgree() {
		if (failure != nullptr) {
			return false;
		}
		const Reference &r = Answers();
		int hits = 0;
		for (size_t i = 0; i < rotations.size(); i++) {
			const bf::rotationQuery_t &q = rotations[i];
			kaTraceModel trm;
			trm.SetupBox(kaBounds(-q.box.half.ToVec3(), q.box.half.ToVec3()));
			trace_s tr;
			collisionModelManagerLocal.Rotation(&tr, q.box.centre.ToVec3(), kaRotation(q.origin.ToVec3(), q.axis.ToVec3(), static_cast<float>(q.angle)),
			                                    &trm, mat3_identity, CM_CONTENTS_SOLID,
			                                    world, vec3_origin, mat3_identity);
			// Reach is measured to the rotation origin and not to the axis line, so it is never
			// less than the corner's true radius. The arc can therefore come out too long, which
			// only tightens the check. A 90 degree turn with a reach of 100 gives an arc of about
			// 157, where 0.1 units is a fraction difference of about 0.0006.
			double reach = 0.0;
			for (int c = 0; c < 8; c++) {
				reach = std::max(reach, bf::Length(q.box.Corner(c) - q.origin));
			}
			const double arc = std::fabs(q.angle) * bf::PI / 180.0 * reach;
			// The end box is rebuilt from the position and axes the trace returned, so the test
			// below judges the manager's own result and not the reference's.
			bf::box_t end = q.box;
			end.centre = bf::dvec3(tr.endPos);
			for (int k = 0; k < 3; k++) {
				end.axis[k] = bf::dvec3(tr.endAxis[k]);
			}
			// The border exemption covers the fraction alone. A box that ends in solid fails the
			// check whatever its border value.
			if ((r.border[i] >= 0.5 && std::fabs(tr.fraction * arc - r.rotation[i] * arc) > 0.1) ||
				bf::BoxContents(brushes, end, CM_CONTENTS_SOLID) != 0) {
				return false;
			}
			hits += r.rotation[i] < 1.0;
		}
		return hits > static_cast<int>(rotations.size()) / 4;
	}

	// The same contents for every box, with a fifth to four fifths of them in solid.
	bool ContentsAgree() {
		if (failure != nullptr) {
			return false;
		}
		const Reference &r = Answers();
		int solid = 0;
		for (size_t i = 0; i < contents.size(); i++) {
			kaTraceModel trm;
			trm.SetupBox(kaBounds(-contents[i].half.ToVec3(), contents[i].half.ToVec3()));
			// Unlike the sweeps, which pass the identity, this gives the box its own orientation.
			const int c = collisionModelManagerLocal.Contents(contents[i].centre.ToVec3(), &trm, contents[i].Axis(), CM_CONTENTS_SOLID,
			                                                  world, vec3_origin, mat3_identity);
			// Contents are flags and not distances, so they must match exactly.
			if (c != r.contents[i]) {
				return false;
			}
			solid += c != 0;
		}
		// Both outcomes must be well represented: of 1000 boxes, between 201 and 799 have to be in
		// solid.
		return solid > static_cast<int>(contents.size()) / 5 && solid < static_cast<int>(contents.size()) * 4 / 5;
	}

	// The hits are those of a single pass over the set, whereas the items processed cover all
	// iterations. It reads world without a null check, so call it only after an Agree method has
	// returned true.
	void Count(benchmark::State &state, int hits) const {
		state.counters["polygons"] = world->numPolygons;
		state.counters["brushes"] = static_cast<double>(brushes.size());
		state.counters["hits"] = hits;
		state.SetItemsProcessed(state.iterations() * NUM_QUERIES);
	}
};

QueryFixture &Get() {
	return BenchTakeFixture<QueryFixture, BenchSavedCollisionServices>();
}

void BM_Translation(benchmark::State &state) {
	QueryFixture &f = Get();
	// The trace models are built ahead of the timed loop, so their set-up does not count towards
	// the query time.
	std::vector<kaTraceModel> trms(f.translations.size());
	for (size_t i = 0; i < trms.size(); i++) {
		trms[i].SetupBox(kaBounds(-f.translations[i].box.half.ToVec3(), f.translations[i].box.half.ToVec3()));
	}
	if (!BenchRequire(state, f.TranslationsAgree(), "the translations differ from the brute-force sweeps")) {
		return;
	}
	int hits = 0;
	for (auto _ : state) {
		// Reset on each pass, or the counter would grow with the number of iterations.
		hits = 0;
		for (size_t i = 0; i < f.translations.size(); i++) {
			const bf::translationQuery_t &q = f.translations[i];
			trace_s tr;
			collisionModelManagerLocal.Translation(&tr, q.box.centre.ToVec3(), q.end.ToVec3(), &trms[i], mat3_identity,
			                                       CM_CONTENTS_SOLID, f.world, vec3_origin, mat3_identity);
			hits += tr.fraction < 1.0f;
			// Keeps the compiler from dropping work whose result is otherwise barely used.
			benchmark::DoNotOptimize(tr);
		}
	}
	f.Count(state, hits);
}
BENCHMARK(BM_Translation)->Unit(benchmark::kMicrosecond);

// Baseline: every brush of the world swept by the box.
void BM_Translation_BruteForce(benchmark::State &state) {
	QueryFixture &f = Get();
	if (!BenchRequire(state, f.TranslationsAgree(), "the brute-force sweeps differ from the translations")) {
		return;
	}
	int hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const bf::translationQuery_t &q : f.translations) {
			// Solved afresh on each pass. The stored answers serve the check alone, so the
			// baseline is timed doing the full work.
			const double fraction = bf::TranslationFraction(f.brushes, q.box, q.end, CM_CONTENTS_SOLID);
			hits += fraction < 1.0;
			benchmark::DoNotOptimize(fraction);
		}
	}
	f.Count(state, hits);
}
BENCHMARK(BM_Translation_BruteForce)->Unit(benchmark::kMicrosecond);

void BM_Rotation(benchmark::State &state) {
	QueryFixture &f = Get();
	std::vector<kaTraceModel> trms(f.rotations.size());
	// The rotations are converted to the manager's single-precision type beforehand, as the trace
	// models are.
	std::vector<kaRotation> turns(f.rotations.size());
	for (size_t i = 0; i < trms.size(); i++) {
		const bf::rotationQuery_t &q = f.rotations[i];
		trms[i].SetupBox(kaBounds(-q.box.half.ToVec3(), q.box.half.ToVec3()));
		turns[i] = kaRotation(q.origin.ToVec3(), q.axis.ToVec3(), static_cast<float>(q.angle));
	}
	if (!BenchRequire(state, f.RotationsAgree(), "the rotations differ from the brute-force turns or end in solid")) {
		return;
	}
	int hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (size_t i = 0; i < f.rotations.size(); i++) {
			trace_s tr;
			collisionModelManagerLocal.Rotation(&tr, f.rotations[i].box.centre.ToVec3(), turns[i], &trms[i],
			                                    mat3_identity, CM_CONTENTS_SOLID, f.world, vec3_origin, mat3_identity);
			hits += tr.fraction < 1.0f;
			benchmark::DoNotOptimize(tr);
		}
	}
	f.Count(state, hits);
}
BENCHMARK(BM_Rotation)->Unit(benchmark::kMicrosecond);

// Baseline: every corner, face and edge of every brush solved against the turning box.
void BM_Rotation_BruteForce(benchmark::State &state) {
	QueryFixture &f = Get();
	if (!BenchRequire(state, f.RotationsAgree(), "the brute-force turns differ from the rotations")) {
		return;
	}
	int hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const bf::rotationQuery_t &q : f.rotations) {
			// The border distance is not asked for here, as only the check needs it.
			const double fraction =
				bf::RotationFraction(f.brushes, q.box, q.origin, q.axis, q.angle, CM_CONTENTS_SOLID);
			hits += fraction < 1.0;
			benchmark::DoNotOptimize(fraction);
		}
	}
	f.Count(state, hits);
}
BENCHMARK(BM_Rotation_BruteForce)->Unit(benchmark::kMicrosecond);

void BM_Contents(benchmark::State &state) {
	QueryFixture &f = Get();
	std::vector<kaTraceModel> trms(f.contents.size());
	// Worked out ahead of the loop, so that Axis() is not timed with the contents test.
	std::vector<kaMat3> axes(f.contents.size());
	for (size_t i = 0; i < trms.size(); i++) {
		trms[i].SetupBox(kaBounds(-f.contents[i].half.ToVec3(), f.contents[i].half.ToVec3()));
		axes[i] = f.contents[i].Axis();
	}
	if (!BenchRequire(state, f.ContentsAgree(), "the contents differ from the brute-force tests")) {
		return;
	}
	int solid = 0;
	for (auto _ : state) {
		solid = 0;
		for (size_t i = 0; i < f.contents.size(); i++) {
			const int c = collisionModelManagerLocal.Contents(f.contents[i].centre.ToVec3(), &trms[i], axes[i],
			                                                  CM_CONTENTS_SOLID, f.world, vec3_origin, mat3_identity);
			solid += c != 0;
			benchmark::DoNotOptimize(c);
		}
	}
	// Boxes found in solid are reported under the same "hits" counter as the stopped moves and
	// turns.
	f.Count(state, solid);
}
BENCHMARK(BM_Contents)->Unit(benchmark::kMicrosecond);

// Baseline: a separating-axis test of the box against every brush.
void BM_Contents_BruteForce(benchmark::State &state) {
	QueryFixture &f = Get();
	if (!BenchRequire(state, f.ContentsAgree(), "the brute-force tests differ from the contents")) {
		return;
	}
	int solid = 0;
	for (auto _ : state) {
		solid = 0;
		for (const bf::box_t &box : f.contents) {
			// Takes the query box directly in double precision, with no trace model to prepare.
			const int c = bf::BoxContents(f.brushes, box, CM_CONTENTS_SOLID);
			solid += c != 0;
			benchmark::DoNotOptimize(c);
		}
	}
	f.Count(state, solid);
}
BENCHMARK(BM_Contents_BruteForce)->Unit(benchmark::kMicrosecond);

} // namespace
