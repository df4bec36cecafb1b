// (a) One frame's retiring in a full segment of 2048 live sprites: the early-out, which looks at
// the head of the end-sorted list only, beside the full walk that visits every particle (the
// vuz_particleListEarlyOut 0 path). (b) Evaluating the positions of 2048 unlocked particles with
// gravity, friction and an offset envelope (no table, so it keeps its start value) carried into a
// moved effect's frame, beside a plain loop computing p0 + v t + 1/2 a t^2 for the same particles.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/Envelope.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "effects/Segment.h"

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

} // namespace

BENCHMARK_CAPTURE(BM_UpdateSimpleParticles, earlyOut, true);
BENCHMARK_CAPTURE(BM_UpdateSimpleParticles, fullWalk, false);
BENCHMARK_CAPTURE(BM_EvaluatePosition, engine, true);
BENCHMARK_CAPTURE(BM_EvaluatePosition, plainBallistic, false);
