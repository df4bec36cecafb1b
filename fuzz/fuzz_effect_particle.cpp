// A particle body on arbitrary text: the first byte picks the kind (sprite, model, electricity or
// debris), the rest is the body inside an emitter segment. The declaration is parsed; each
// particle is finished again, spawned from every domain, duplicated, compared with its copy and
// purged, and every bound stays finite. The effect is then played and serviced for a second with
// a game that reports every trace as a hit and a render world that takes lights, and each live
// particle drawn into a bounded surface, so collisions, bounces, smoke, lights and bolts all run.
// Tables, effects and materials the text names are made as default declarations.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "DeclFuzzSupport.h"
#include "MemoryFileSystem.h"
#include "collision/CollisionModelManager.h"
#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsManager.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "effects/SegmentTemplate.h"
#include "engine/common/GameModule.h"
#include "game/Game.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "engine/decls/DeclHuffman.h"
#include "lib/math/Random.h"
#include "sound/SoundShader.h"

namespace {

const char *const kinds[] = {"sprite", "model", "electricity", "debris"};

// Every trace hits a floor halfway; effects asked for are dropped.
class HitGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	void EffectTrace(trace_s &result, const kaVec3 &start, const kaVec3 &end, const kaTraceModel *, int) override {
		std::memset(&result, 0, sizeof(result));
		result.fraction = 0.5f;
		result.endPos = (start + end) * 0.5f;
		result.contact.normal.Set(0.0f, 0.0f, 1.0f);
	}
};

// Takes lights, and frees only what it handed out.
class LightWorld : public kaRenderWorldLocal {
public:
	int AddLightDef(const renderLight_s *) override { return live++; }
	void UpdateLightDef(int handle, const renderLight_s *) override { Check(handle >= 0 && handle < live); }
	void FreeLightDef(int handle) override { Check(handle >= 0 && handle < live); }
	int live = 0;
};

void Run(moDeclEffect *e) {
	static HitGame hits;
	static LightWorld world;
	static kaRenderModelStatic model;
	static srfTriangles_s *tri = model.AllocSurfaceTriangles(4096, 6144);
	kaGame *savedGame = game;
	moVUZManager *savedVuz = vuz;
	game = &hits;
	vuz = &vuzLocal;
	moRenderEffectLocal def;
	def.parms.axis = mat3_identity;
	def.parms.gravity.Set(0.0f, 0.0f, -800.0f);
	def.parms.effectParm1 = 1.0f;
	def.parms.effectDecl = e->base;
	def.parms.effectStartTime = 1.0f;
	def.world = &world;
	if (vuzLocal.PlayEffect(&def, 1.0f) && def.effect != nullptr) {
		moVUZ *effect = static_cast<moVUZ *>(def.effect);
		effect->flags |= VUZ_IN_CONNECTED_AREA;
		const kaMat3 view(kaVec3(-100.0f, 20.0f, 30.0f), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		for (int frame = 0; frame <= 10; frame++) {
			const float now = 1.0f + 0.1f * static_cast<float>(frame);
			def.startTime = static_cast<int>(now * 1000.0f);
			vuzLocal.ServiceEffect(&def, now, now);
			for (int i = 0; i < effect->segments.Num(); i++) {
				const moSegmentTemplate *st = effect->segments[i].GetSegmentTemplate();
				int drawn = 0;
				for (moParticle *p = effect->segments[i].usedHead; p != nullptr && st != nullptr && drawn < 16;
				     p = p->next, drawn++) {
					tri->numVerts = tri->numIndexes = 0;
					p->Render(effect, &st->particleTemplate, view, tri, now, 1.0f);
					Check(tri->numVerts <= tri->vertCapacity && tri->numIndexes <= tri->indexCapacity);
					for (int k = 0; k < tri->numIndexes; k++) {
						Check(static_cast<int>(tri->indexes[k]) < tri->numVerts);
					}
				}
			}
		}
	}
	vuzLocal.FreeEffect(&def);
	game = savedGame;
	vuz = savedVuz;
}

void Exercise(moParticleTemplate &t) {
	t.Finish();
	Check(std::isfinite(t.GetFurthestDistance()) && std::isfinite(t.GetMaxSize()));
	Check(std::isfinite(t.GetMaxOffset()) && std::isfinite(t.GetMaxLength()));
	Check(std::isfinite(t.GetSpawnVolume()) && std::isfinite(t.CostTrail(10)));
	Check(t.GetTrailCount() >= 0 && t.GetTrailCount() <= 2500);
	Check(t.electricityInfo->numForks >= 0 && t.electricityInfo->numForks <= 16);
	Check(t.duration.x >= 0.002f && t.duration.y <= 60.0f);
	const moParticleParms *domains[] = {t.position, t.direction, t.velocity, t.acceleration, t.friction,
	                                    t.tint,     t.fade,      t.size,     t.rotate,       t.angle,
	                                    t.offset,   t.length,    t.windStrength, t.endTint,  t.endFade,
	                                    t.endSize,  t.endRotate, t.endAngle, t.endOffset,    t.endLength};
	for (const moParticleParms *d : domains) {
		Check(d != nullptr && d->spawnType < SPF_COUNT);
		for (int i = 0; i < 4; i++) {
			float v[3] = {0.5f, 0.0f, 0.0f};
			kaVec3 normal;
			d->Spawn(v, &normal, i & 1 ? &t.centre : nullptr);
		}
	}

	moParticleTemplate copy;
	copy.Init();
	copy.Duplicate(t);
	Check(copy.Compare(t) && t.Compare(copy));
	copy.Duplicate(copy);
	copy.Purge();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static MemoryFileSystem fs;
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		started = true;
	}
	if (size < 1 || size > 65536) {
		return 0;
	}
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;

	SetupHuffman();
	declManagerLocal.RegisterDeclType("sound", DECL_SOUND, kaDeclAllocator<kaSoundShader>);
	declManagerLocal.RegisterDeclType("effect", DECL_EFFECT, velMor_AllocIntegratedVUZDeclEffect);
	moRandom::mSeed = 1;

	const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
	const std::string text = std::string("effect fuzz {\nemitter e {\n") + kinds[data[0] & 3] + " {\n" + body +
	                         "\n}\n}\n}\n";
	moDeclEffect *e = static_cast<moDeclEffect *>(declManagerLocal.AllocateDecl(DECL_EFFECT));
	kaDeclBase *record = e->base;
	Guarded([&] { e->Parse(text.c_str(), static_cast<int>(text.size())); });
	Guarded([&] {
		Check(std::isfinite(e->GetSize()) && std::isfinite(e->GetMaxDuration()));
		for (int i = 0; i < e->GetNumSegmentTemplates(); i++) {
			Exercise(e->GetSegmentTemplate(i)->particleTemplate);
		}
	});
	Guarded([&] { Run(e); });
	e->FreeData();
	delete e;
	delete record;
	declManagerLocal.Shutdown();
	return 0;
}
