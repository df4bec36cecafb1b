// A particle body on arbitrary text: the first byte picks the kind (sprite, model, electricity or
// debris), the rest is the body inside an emitter segment. The declaration is parsed; each
// particle is finished again, spawned from every domain, duplicated, compared with its copy and
// purged, and every bound stays finite. Tables, effects and materials the text names are made as
// default declarations.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "DeclFuzzSupport.h"
#include "MemoryFileSystem.h"
#include "effects/DeclEffect.h"
#include "effects/ParticleTemplate.h"
#include "engine/decls/DeclHuffman.h"
#include "lib/math/Random.h"
#include "sound/SoundShader.h"

namespace {

const char *const kinds[] = {"sprite", "model", "electricity", "debris"};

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
	e->FreeData();
	delete e;
	delete record;
	declManagerLocal.Shutdown();
	return 0;
}
