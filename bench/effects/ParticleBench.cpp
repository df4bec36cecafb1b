// (a) One frame's retiring in a full segment of 2048 live sprites: the early-out, which looks at
// the head of the end-sorted list only, beside the full walk that visits every particle (the
// vuz_particleListEarlyOut 0 path). (b) Evaluating the positions of 2048 unlocked particles with
// gravity, friction and an offset envelope (no table, so it keeps its start value) carried into a
// moved effect's frame, beside a plain loop computing p0 + v t + 1/2 a t^2 for the same particles.
// (c) Drawing 2048 live ballistic sprites into one surface, in list order and depth sorted, beside
// a plain loop that evaluates the same positions and writes the same four vertices and six indices
// per particle. (d) Drawing a locked 5000-unit lightning bolt with 16 forks (200 steps, each
// subdivided into 9 camera-facing vertex pairs), beside a plain loop that writes the same number of
// camera-facing vertex pairs and quads along a straight line.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/EffectsManager.h"
#include "effects/Envelope.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "effects/DeclEffect.h"
#include "engine/decls/DeclManagerLocal.h"
#include "effects/Segment.h"
#include "effects/SegmentTemplate.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderWorld.h"

namespace {

const int PARTICLES = 2048;

// A segment without a declaration whose whole array is live, sorted by end time.
struct FullSegment {
	moSegment segment;

	FullSegment() {
		// The cvars read their values once registered.
		BenchStartConsole();
		segment.particleKind = PTYPE_SPRITE;
		segment.particleCount = PARTICLES;
		segment.InitParticleArray(nullptr);
		moParticle *tail = nullptr;
		for (int i = 0; i < PARTICLES; i++) {
			moParticle *p = segment.freeList;
			segment.freeList = p->next;
			p->next = nullptr;
			p->startTime = 0.0f;
			p->endTime = 10.0f + 0.001f * static_cast<float>(i);
			if (tail == nullptr) {
				segment.usedHead = p;
			} else {
				tail->next = p;
			}
			tail = p;
		}
		segment.usedTail = tail;
		segment.usedCount = PARTICLES;
		segment.headEndTime = segment.usedHead->endTime;
		segment.tailEndTime = tail->endTime;
	}
};

int UpdateOnce(FullSegment &s, bool earlyOut) {
	vuz_particleListEarlyOut.SetBool(earlyOut);
	s.segment.UpdateSimpleParticles(5.0f);
	return s.segment.activeCount * 10000 + s.segment.usedCount;
}

void BM_UpdateSimpleParticles(benchmark::State &state, bool earlyOut) {
	const bool saved = vuz_particleListEarlyOut.GetBool();
	FullSegment s;
	const int a = UpdateOnce(s, true);
	const int b = UpdateOnce(s, false);
	if (!BenchRequire(state, a == b && a == PARTICLES * 10000 + PARTICLES, "the two updates disagree")) {
		vuz_particleListEarlyOut.SetBool(saved);
		return;
	}
	vuz_particleListEarlyOut.SetBool(earlyOut);
	for (auto _ : state) {
		s.segment.UpdateSimpleParticles(5.0f);
		benchmark::DoNotOptimize(s.segment.activeCount);
	}
	vuz_particleListEarlyOut.SetBool(saved);
	state.SetItemsProcessed(state.iterations() * PARTICLES);
}

// Unlocked particles spawned in one frame of the effect and evaluated after it moved and turned.
struct MovingParticles {
	std::vector<moSpriteParticle> particles = std::vector<moSpriteParticle>(PARTICLES);
	moVUZ effect;
	moParticleTemplate pt;
	moEnvParms envelope;
	std::vector<kaVec3> out = std::vector<kaVec3>(PARTICLES);

	MovingParticles() {
		BenchStartConsole();
		envelope.Init();
		envelope.table = nullptr;
		pt.angleEnvelope = &envelope;
		pt.offsetEnvelope = &envelope;
		kaMat3 spawnAxis;
		spawnAxis[0].Set(0.8f, 0.6f, 0.0f);
		spawnAxis[1].Set(-0.6f, 0.8f, 0.0f);
		spawnAxis[2].Set(0.0f, 0.0f, 1.0f);
		effect.origin.Set(40.0f, -12.0f, 6.0f);
		effect.axis[0].Set(0.0f, 1.0f, 0.0f);
		effect.axis[1].Set(-1.0f, 0.0f, 0.0f);
		effect.axis[2].Set(0.0f, 0.0f, 1.0f);
		for (int i = 0; i < PARTICLES; i++) {
			moSpriteParticle &p = particles[i];
			const float f = static_cast<float>(i) / PARTICLES;
			p.flags = PFLAG_HAS_OFFSET;
			p.startTime = p.motionStartTime = 0.0f;
			p.endTime = 2.0f + f;
			p.invDuration = 1.0f / p.endTime;
			p.initOrigin.Set(1.0f, 2.0f, 3.0f);
			p.initAxis = spawnAxis;
			p.initPos.Set(f * 8.0f, -f * 4.0f, 1.0f);
			p.velocity.Set(10.0f * f, 5.0f, 20.0f - f);
			p.acceleration.Set(0.0f, 0.5f * f, -40.0f);
			p.friction.Set(-0.5f * f, 0.25f, -0.125f);
			for (int c = 0; c < 3; c++) {
				p.angleEnv.start[c] = p.angleEnv.end[c] = 0.1f * (c + 1) * f;
				p.offsetEnv.start[c] = p.offsetEnv.end[c] = static_cast<float>(c) - f;
			}
		}
	}

	void Evaluate(float time) {
		for (int i = 0; i < PARTICLES; i++) {
			particles[i].EvaluatePosition(&effect, &pt, out[i], time);
		}
	}

	void Plain(float time) {
		const float h = 0.5f * time * time;
		for (int i = 0; i < PARTICLES; i++) {
			const moSpriteParticle &p = particles[i];
			out[i] = p.initPos + p.velocity * time + p.acceleration * h;
		}
	}

	// The whole evaluation written out once more, slowly and in double precision.
	bool Agrees(float time) {
		Evaluate(time);
		for (int i = 0; i < PARTICLES; i++) {
			const moSpriteParticle &p = particles[i];
			const double t = time;
			double v[3];
			kaMat3 r;
			moAngles(p.angleEnv.start[0], p.angleEnv.start[1], p.angleEnv.start[2]).ToMat3(r);
			const double d = p.endTime - p.startTime;
			const double h = 0.5 * t * t;
			for (int c = 0; c < 3; c++) {
				double o = 0.0;
				for (int j = 0; j < 3; j++) {
					o += static_cast<double>(p.offsetEnv.start[j]) * r[j][c];
				}
				v[c] = p.initPos[c] + p.velocity[c] * t + o + p.acceleration[c] * h +
				       p.friction[c] * (1.0 / 3.0) * (std::exp((d - h) / d) - 1.0) * h * h;
			}
			double world[3];
			for (int c = 0; c < 3; c++) {
				world[c] = p.initOrigin[c] + v[0] * p.initAxis[0][c] + v[1] * p.initAxis[1][c] + v[2] * p.initAxis[2][c];
			}
			for (int c = 0; c < 3; c++) {
				double e = 0.0;
				for (int j = 0; j < 3; j++) {
					e += (world[j] - effect.origin[j]) * effect.axis[c][j];
				}
				if (std::fabs(e - out[i][c]) > 1e-3 * std::fmax(1.0, std::fabs(e))) {
					return false;
				}
			}
		}
		Plain(time);
		const moSpriteParticle &last = particles[PARTICLES - 1];
		const kaVec3 want = last.initPos + last.velocity * time + last.acceleration * (0.5f * time * time);
		return out[PARTICLES - 1] == want;
	}
};

void BM_EvaluatePosition(benchmark::State &state, bool engine) {
	MovingParticles m;
	if (!BenchRequire(state, m.Agrees(1.25f), "an evaluation disagrees with its formula")) {
		return;
	}
	for (auto _ : state) {
		if (engine) {
			m.Evaluate(1.25f);
		} else {
			m.Plain(1.25f);
		}
		benchmark::DoNotOptimize(m.out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * PARTICLES);
}


// One sprite segment of a declaration of its own, every particle live and moving, seen from behind
// the burst.
struct DrawnSegment {
	BenchSavedServices saved;
	ListingMemoryFileSystem fs;
	struct Start {
		Start(ListingMemoryFileSystem &files) {
			BenchStartConsole();
			fileSystem = &files;
			kaLib::fileSystem = &files;
			declManager = &declManagerLocal;
			vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
			// The templates' shared envelopes look their tables up in the manager.
			declManagerLocal.Init();
		}
	} start{fs};
	moDeclEffect decl;
	moSegment segment;
	moVUZ effect;
	renderEffect_s parms{};
	kaRenderModelStatic model;
	srfTriangles_s *tri = nullptr;
	std::vector<moParticle *> list;
	const float time = 1.25f;

	explicit DrawnSegment(bool depthSort) {
		moSegmentTemplate st;
		st.Init(&decl);
		st.flags = STFLAG_ENABLED | STFLAG_HASPARTICLES | (depthSort ? STFLAG_DEPTH_SORT : 0u);
		st.particleTemplate.Init();
		st.particleTemplate.SetType(PTYPE_SPRITE);
		st.particleTemplate.SetParameterCounts();
		decl.AddSegment(st);
		segment.decl = &decl;
		segment.segmentIndex = 0;
		segment.particleKind = PTYPE_SPRITE;
		segment.particleCount = PARTICLES;
		segment.InitParticleArray(nullptr);
		moParticle *tail = nullptr;
		for (int i = 0; i < PARTICLES; i++) {
			moSpriteParticle *p = static_cast<moSpriteParticle *>(segment.freeList);
			segment.freeList = p->next;
			const float f = static_cast<float>(i) / PARTICLES;
			p->next = nullptr;
			p->flags = PFLAG_LOCKED;
			p->startTime = p->motionStartTime = 0.0f;
			p->endTime = 10.0f;
			p->invDuration = 0.1f;
			p->initPos.Set(f * 64.0f, std::sin(f * 40.0f) * 32.0f, 4.0f);
			p->velocity.Set(20.0f * f, 10.0f - 20.0f * f, 40.0f);
			p->acceleration.Set(0.0f, 0.0f, -80.0f);
			p->size.start[0] = p->size.end[0] = 2.0f;
			p->size.start[1] = p->size.end[1] = 3.0f;
			(tail == nullptr ? segment.usedHead : tail->next) = p;
			tail = p;
			list.push_back(p);
		}
		segment.usedTail = tail;
		segment.usedCount = PARTICLES;
		effect.tint.Set(1.0f, 1.0f, 1.0f, 1.0f);
		effect.brightness = 1.0f;
		effect.viewOrigin.Set(-200.0f, 10.0f, 30.0f);
		effect.viewAxis = mat3_identity;
		parms.axis = mat3_identity;
		model.InitEmpty("_vuz_runtime");
		segment.AllocateSurface(&effect, &model);
		tri = segment.surfaceIndex >= 0 ? model.Surface(segment.surfaceIndex)->geometry : nullptr;
	}
	~DrawnSegment() {
		segment.Destroy();
		model.PurgeModel();
		declManagerLocal.Shutdown();
	}

	void Draw() { segment.Render(&effect, &parms, &model, time); }

	// Every particle's diamond, wherever the order put it.
	bool Agrees() {
		if (tri == nullptr) {
			return false;
		}
		Draw();
		if (tri->numVerts != 4 * PARTICLES || tri->numIndexes != 6 * PARTICLES) {
			return false;
		}
		std::vector<int> seen(PARTICLES, 0);
		const float h = 0.5f * time * time;
		for (int q = 0; q < PARTICLES; q++) {
			const kaDrawVert *v = tri->verts + 4 * q;
			int found = -1;
			for (int i = 0; i < PARTICLES && found < 0; i++) {
				const moParticle *p = list[i];
				const kaVec3 at = p->initPos + p->velocity * time + p->acceleration * h;
				if ((v[0].normal - at).LengthSqr() < 1e-6f) {
					found = i;
				}
			}
			if (found < 0 || seen[found]++ != 0) {
				return false;
			}
			const kaVec3 &c = v[0].normal;
			if ((v[0].xyz - (c - kaVec3(0, 2, 0))).LengthSqr() > 1e-8f ||
			    (v[1].xyz - (c - kaVec3(0, 0, 3))).LengthSqr() > 1e-8f ||
			    (v[2].xyz - (c + kaVec3(0, 2, 0))).LengthSqr() > 1e-8f ||
			    (v[3].xyz - (c + kaVec3(0, 0, 3))).LengthSqr() > 1e-8f) {
				return false;
			}
		}
		return true;
	}
};

// The same positions and quads straight from the particles' fields.
void PlainDraw(DrawnSegment &d) {
	srfTriangles_s *tri = d.tri;
	tri->numVerts = 0;
	tri->numIndexes = 0;
	const float h = 0.5f * d.time * d.time;
	for (const moParticle *base : d.list) {
		const moSpriteParticle *p = static_cast<const moSpriteParticle *>(base);
		const kaVec3 at = p->initPos + p->velocity * d.time + p->acceleration * h;
		const kaVec3 a(0.0f, p->size.start[0], 0.0f);
		const kaVec3 b(0.0f, 0.0f, p->size.start[1]);
		const kaVec3 corners[4] = {at - a, at - b, at + a, at + b};
		const int n = tri->numVerts;
		for (int k = 0; k < 4; k++) {
			kaDrawVert &v = tri->verts[n + k];
			v.xyz = corners[k];
			v.normal = at;
			v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
			v.tangents[0].Set(0.0f, 1.0f, 0.0f);
			v.tangents[1].Set(0.0f, 0.0f, 1.0f);
			v.st.Set(k == 1 || k == 2 ? 1.0f : 0.0f, k >= 2 ? 1.0f : 0.0f);
		}
		const glIndex_t q[6] = {0, 1, 2, 0, 2, 3};
		for (int k = 0; k < 6; k++) {
			tri->indexes[tri->numIndexes++] = static_cast<glIndex_t>(n + q[k]);
		}
		tri->numVerts += 4;
	}
}

void BM_RenderSprites(benchmark::State &state, bool depthSort, bool engine) {
	DrawnSegment d(depthSort);
	if (!BenchRequire(state, d.Agrees(), "the drawn sprites disagree with their positions")) {
		return;
	}
	PlainDraw(d);
	for (auto _ : state) {
		if (engine) {
			d.Draw();
		} else {
			PlainDraw(d);
		}
		benchmark::DoNotOptimize(d.tri->verts);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * PARTICLES);
}

// A locked bolt 5000 units up the z axis of an effect at the origin, its table none, its forks
// ending close enough to the bolt to be drawn.
struct DrawnBolt {
	BenchSavedServices saved;
	ListingMemoryFileSystem fs;
	DrawnSegment::Start start{fs};
	moVUZ effect;
	moParticleTemplate pt{};
	moEnvParms flat{};
	moElectricityParticle bolt;
	kaRenderModelStatic model;
	srfTriangles_s *tri = nullptr;
	const kaMat3 view{kaVec3(300.0f, 0.0f, 2500.0f), kaVec3(0, 1, 0), kaVec3(0, 0, 1)};

	DrawnBolt() {
		effect.origin.Zero();
		effect.axis.Identity();
		effect.axisTransposed.Identity();
		effect.tint.Set(1, 1, 1, 1);
		effect.brightness = 1.0f;
		pt.Init();
		pt.tintEnvelope = pt.fadeEnvelope = pt.sizeEnvelope = nullptr;
		pt.lengthEnvelope = &flat;
		bolt.flags = PFLAG_LOCKED;
		bolt.startTime = 0.0f;
		bolt.endTime = 10.0f;
		bolt.invDuration = 0.1f;
		bolt.length.start[2] = bolt.length.end[2] = 5000.0f;
		bolt.numForks = 16;
		bolt.forkMins.Set(-20.0f, -20.0f, -20.0f);
		bolt.forkMaxs.Set(20.0f, 20.0f, 20.0f);
		bolt.jitterSize.Set(3.0f, 7.0f, 7.0f);
		bolt.jitterRate = 1e9f;
		bolt.seed = 77;
		bolt.Update(&pt, 1.0f);
		tri = model.AllocSurfaceTriangles(16384, 24576);
	}
	~DrawnBolt() {
		model.FreeSurfaceTriangles(tri);
		declManagerLocal.Shutdown();
	}

	void Draw() {
		tri->numVerts = 0;
		tri->numIndexes = 0;
		bolt.Render(&effect, &pt, view, tri, 1.0f, 1.0f);
	}
};

// The same number of vertex pairs, camera-facing, evenly along the bolt's straight line, joined
// into quads the same way.
void PlainBolt(srfTriangles_s *tri, const kaMat3 &view, int pairs, int quads) {
	tri->numVerts = 0;
	tri->numIndexes = 0;
	const kaVec3 dir(0.0f, 0.0f, 5000.0f);
	kaVec3 side = dir.Cross(view[0]);
	side.Normalize();
	for (int i = 0; i < pairs; i++) {
		const kaVec3 at = dir * (static_cast<float>(i) / static_cast<float>(pairs - 1));
		const float s = static_cast<float>(i) / static_cast<float>(pairs - 1);
		for (int k = 0; k < 2; k++) {
			kaDrawVert &v = tri->verts[tri->numVerts + k];
			v.xyz = k == 0 ? at + side : at - side;
			v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
			v.normal.Set(1.0f, 0.0f, 0.0f);
			v.tangents[0].Set(0.0f, 1.0f, 0.0f);
			v.tangents[1].Set(0.0f, 0.0f, 1.0f);
			v.st.Set(s, static_cast<float>(k));
		}
		tri->numVerts += 2;
	}
	for (int i = 0; i < tri->numVerts - 2 && i / 2 < quads; i += 2) {
		const glIndex_t q[6] = {0, 1, 3, 0, 3, 2};
		for (int k = 0; k < 6; k++) {
			tri->indexes[tri->numIndexes++] = static_cast<glIndex_t>(i + q[k]);
		}
	}
}

void BM_RenderBolt(benchmark::State &state, bool engine) {
	DrawnBolt d;
	d.Draw();
	const int verts = d.tri->numVerts;
	const int indexes = d.tri->numIndexes;
	// 200 steps of 9 pairs and a closing pair, then every fork's steps; one quad per pair joined.
	if (!BenchRequire(state, d.bolt.boltCount == 200 && verts > 2 * (200 * 9 + 1) && verts % 2 == 0,
	                  "the bolt has not its 200 steps")) {
		return;
	}
	// The bolt joins no quad across its branches: the plain ribbon writes as many quads.
	PlainBolt(d.tri, d.view, verts / 2, indexes / 6);
	if (!BenchRequire(state, d.tri->numVerts == verts && d.tri->numIndexes == indexes,
	                  "the plain ribbon does not match the bolt's counts")) {
		return;
	}
	for (auto _ : state) {
		if (engine) {
			d.Draw();
		} else {
			PlainBolt(d.tri, d.view, verts / 2, indexes / 6);
		}
		benchmark::DoNotOptimize(d.tri->verts);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * (verts / 2));
}

} // namespace

BENCHMARK_CAPTURE(BM_UpdateSimpleParticles, earlyOut, true);
BENCHMARK_CAPTURE(BM_UpdateSimpleParticles, fullWalk, false);
BENCHMARK_CAPTURE(BM_EvaluatePosition, engine, true);
BENCHMARK_CAPTURE(BM_EvaluatePosition, plainBallistic, false);
BENCHMARK_CAPTURE(BM_RenderSprites, engine, false, true);
BENCHMARK_CAPTURE(BM_RenderSprites, engineDepthSorted, true, true);
BENCHMARK_CAPTURE(BM_RenderSprites, plainQuads, false, false);
BENCHMARK_CAPTURE(BM_RenderBolt, engine, true);
BENCHMARK_CAPTURE(BM_RenderBolt, plainRibbon, false);
