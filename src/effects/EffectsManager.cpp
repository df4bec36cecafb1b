/*
 * Connects effect definitions to running moVUZ instances and keeps the budget for how often
 * effects may start. PlayEffect takes an instance from a block allocator and stores it in the
 * definition; ServiceEffect and RenderEffect drive it through that pointer, and FreeEffect gives
 * it back. A null pointer means that nothing is playing, and the expired flag marks a definition
 * whose effect is over or was refused. StartFrame and EndFrame bracket the frame's counters, and
 * StartFrame also drains the rate budget. Trace models are kept in a list here and reached by
 * index.
 */
#include "effects/EffectsManager.h"

#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/containers/BlockAlloc.h"
#include "lib/geometry/TraceModel.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"

moVUZManagerLocal vuzLocal;

float moVUZManagerLocal::mEffectRates[3] = {0.0f, 0.0f, 0.0f};
int moVUZManagerLocal::mEffectRateTime = 0;
// Category 0 is free. At the default limit of 6 and cost 1, categories 1 and 2 can each start
// about 60 effects at once, and a full accumulator drains in 0.24 seconds.
const float moVUZManagerLocal::effectCosts[3] = {0.0f, 0.1f, 0.1f};
vuzPerfCounters_t moVUZManagerLocal::mPerfCounters = {};
kaList<kaTraceModel *> moVUZManagerLocal::mTraceModels(16);

int vuz_frameSpawned = 0;
int vuz_frameServiced = 0;
int vuz_frameRendered = 0;

namespace {

kaObjectBlockAlloc<moVUZ, 256> effects;
int (*rateClock)() = nullptr;

// Rate accumulators drain this many cost units a second at vuz_rateCost 1.
const float RATE_DRAIN_PER_SECOND = 25.0f;

// Unchecked cast: each definition handed to the manager must be a moRenderEffectLocal.
moRenderEffectLocal *Local(moRenderEffect *effect) {
	return static_cast<moRenderEffectLocal *>(effect);
}

moVUZ *Instance(const moRenderEffectLocal *def) {
	return static_cast<moVUZ *>(def->effect);
}

float RateCost() {
	const float c = vuz_rateCost.GetFloat();
	return c > 0.0f ? c : 0.0f;
}

// PlayEffect raises the plays listed here, and the two loop functions of moVUZ raise the loops.
void VUZ_Log_f(const kaCmdArgs &) {
	const int n = declManager->GetNumDecls(DECL_EFFECT);
	common->Printf("Processing %d effect decls....\n", n);
	int played = 0;
	for (int i = 1; i < n; i++) {
		const moDeclEffect *e = dynamic_cast<const moDeclEffect *>(declManager->DeclByIndex(DECL_EFFECT, i, false));
		if (e != nullptr && (e->playCount != 0 || e->loopCount != 0)) {
			common->Printf("%d plays (%d loops): '%s'\n", e->playCount, e->loopCount, e->GetName());
			played++;
		}
	}
	common->Printf("%d effects played or looped out of %d\n", played, n);
}

void VUZ_Stats_f(const kaCmdArgs &args) {
	const bool all = args.Argc() > 1 && kaStr::Icmp(args.Argv(1), "all") == 0;
	const int n = declManager->GetNumDecls(DECL_EFFECT);
	common->Printf("... processing %d registered effects\n", n);
	// Starting at 1 keeps every quotient defined.
	int segments = 1;
	int loaded = 1;
	int withParticles = 1;
	int particles = 1;
	int neverReferenced = 0;
	for (int i = 1; i < n; i++) {
		const kaDecl *decl = declManager->DeclByIndex(DECL_EFFECT, i, all);
		const moDeclEffect *e = dynamic_cast<const moDeclEffect *>(decl);
		if (e == nullptr) {
			continue;
		}
		if (e->GetState() == DECL_STATE_PARSED) {
			loaded++;
			segments += e->GetNumSegmentTemplates();
			for (int s = 0; s < e->GetNumSegmentTemplates(); s++) {
				const moSegmentTemplate *st = e->GetSegmentTemplate(s);
				if ((st->flags & STFLAG_HASPARTICLES) != 0) {
					withParticles++;
					// Takes the larger end, so the pair may be stored in either order.
					const float most = st->count.y > st->count.x ? st->count.y : st->count.x;
					particles += static_cast<int>(most);
				}
			}
		} else if (!e->EverReferenced()) {
			neverReferenced++;
		}
	}
	common->Printf("%d segments in %d loaded effects (%d never referenced)\n", segments, loaded, neverReferenced);
	common->Printf("%.2f segments per effect\n", static_cast<float>(segments) / static_cast<float>(loaded));
	common->Printf("%.2f of segments have particles\n", static_cast<float>(withParticles) / static_cast<float>(segments));
	common->Printf("%.2f particles per segment with particles\n",
	               static_cast<float>(particles) / static_cast<float>(withParticles));
}

} // namespace

void VUZ_ResetFrameCounters() {
	vuz_frameSpawned = vuz_frameServiced = vuz_frameRendered = 0;
}

// Zero and negative amounts are ignored here and in the two functions below, so these calls cannot
// lower a counter.
void VUZ_AddSpawned(int n) {
	if (n > 0) {
		vuz_frameSpawned += n;
	}
}

void VUZ_AddServiced(int n) {
	if (n > 0) {
		vuz_frameServiced += n;
	}
}

void VUZ_AddRendered(int n) {
	if (n > 0) {
		vuz_frameRendered += n;
	}
}

// Changing clocks may make time jump back; UpdateRateTimes then takes the new time as its base
// without draining.
void moVUZManagerLocal::SetClock(int (*clock)()) {
	rateClock = clock;
}

int moVUZManagerLocal::Milliseconds() {
	return rateClock != nullptr ? rateClock() : Sys_Milliseconds();
}

int moVUZManagerLocal::InstancesInUse() {
	return effects.GetAllocCount();
}

int moVUZManagerLocal::InstancesAllocated() {
	return effects.GetTotalCount();
}

// The type is checked before the lookup because the index is used in the list of effect
// declarations. Null stands for no declaration, one of another type, or no declaration manager.
const moDeclEffect *moVUZManagerLocal::DeclOf(const renderEffect_s &parms) {
	const kaDeclBase *base = parms.effectDecl;
	if (base == nullptr || declManager == nullptr || base->GetType() != DECL_EFFECT) {
		return nullptr;
	}
	return dynamic_cast<const moDeclEffect *>(declManager->DeclByIndex(DECL_EFFECT, base->Index(), false));
}

bool moVUZManagerLocal::Init() {
	common->Printf("----------------- VUZ Init ------------------\n");
	// Loaded ahead so the first effect of a level does not wait for them.
	if (declManager != nullptr) {
		declManager->FindEffect("_default", true);
		declManager->FindMaterial("_default", true);
		declManager->FindMaterial("gfx/effects/particles_shapes/motionblur", true);
		// Without default creation: when the table's folder is scanned later (the game registers
		// it), a default made now would shadow the real table.
		declManager->FindTable("halfsintable", false);
	}
	if (renderModelManager != nullptr) {
		renderModelManager->FindModel("_default");
	}
	if (cmdSystem != nullptr) {
		cmdSystem->AddCommand("vuzStats", VUZ_Stats_f, CMD_FL_SYSTEM,
		                      "Dumps the stats of every registered effect - use all to force parse every effect");
		cmdSystem->AddCommand("vuzLog", VUZ_Log_f, CMD_FL_SYSTEM,
		                      "Dumps the number of times an effect has been played since game start");
	}
	common->Printf("--------- VUZ Created Successfully ----------\n");
	return true;
}

bool moVUZManagerLocal::Shutdown() {
	common->Printf("--------------- VUZ Shutdown ----------------\n");
	if (cmdSystem != nullptr) {
		cmdSystem->RemoveCommand("vuzStats");
		cmdSystem->RemoveCommand("vuzLog");
	}
	// The list owns the models given to AddTraceModel; those not freed by index are deleted here.
	mTraceModels.DeleteContents(true);
	mEffectRates[0] = mEffectRates[1] = mEffectRates[2] = 0.0f;
	common->Printf("---------------------------------------------\n");
	return true;
}

// Returns true only when an instance was started. A disabled system or a null declaration leaves
// the definition as it was, while a filtered name or a declaration that cannot be found marks it
// expired.
bool moVUZManagerLocal::PlayEffect(moRenderEffect *effect, float time) {
	if (!vuz_enabled.GetBool() || effect == nullptr) {
		return false;
	}
	moRenderEffectLocal *def = Local(effect);
	if (def->parms.effectDecl == nullptr) {
		return false;
	}
	const moDeclEffect *decl = DeclOf(def->parms);
	const char *name = def->parms.effectDecl->GetName();
	if (name == nullptr) {
		name = "";
	}
	// Category 0 is not rate limited, so here Filtered tests the name alone.
	if (Filtered(name, 0) || decl == nullptr) {
		def->effect = nullptr;
		def->expired = true;
		return false;
	}
	if (vuz_debug.GetInteger() != 0) {
		common->Printf("Playing effect: %s at %g\n", name, time);
	}
	const_cast<moDeclEffect *>(decl)->playCount++;

	moVUZ *instance = effects.Alloc();
	def->restarted = true;
	def->expired = false;
	def->effect = instance;
	// Set before Init, which builds the segments and does not set the world itself.
	instance->renderWorld = def->world;
	instance->Init(decl, &def->parms, time);
	return true;
}

// True means that the definition has nothing left to run. An instance that finishes by itself is
// not released here: it keeps its slot until FreeEffect is called.
bool moVUZManagerLocal::ServiceEffect(moRenderEffect *effect, float time, float viewTime) {
	VUZ_AddServiced(1);
	if (effect == nullptr) {
		return true;
	}
	moRenderEffectLocal *def = Local(effect);
	moVUZ *instance = Instance(def);
	if (instance == nullptr) {
		def->expired = true;
		return true;
	}
	bool off = !vuz_enabled.GetBool();
	if (!off && vuz_singleEffect.GetString()[0] != '\0') {
		const char *name = def->parms.effectDecl != nullptr ? def->parms.effectDecl->GetName() : "";
		off = Filtered(name != nullptr ? name : "", 0);
	}
	if (off) {
		// An effect turned off lets go of what it holds in the world, its lights above all, which
		// would otherwise stay lit as they last were; its owner's next update plays it again.
		FreeEffect(def);
		return true;
	}
	instance->renderWorld = def->world;
	bool push = false;
	// lastServiceTime holds the startTime seen at the last service, not a clock reading. After a
	// start of 5 was serviced, the updated argument is false until the definition gets a later
	// start, say 7.
	if (instance->Service(&def->parms, time, viewTime, def->startTime > def->lastServiceTime, push)) {
		def->expired = true;
		return true;
	}
	def->restarted = false;
	def->expired = false;
	def->lastServiceTime = def->startTime;
	def->effectBounds = instance->GetCurrentLocalBounds();
	if (vuz_speeds.GetInteger() != 0) {
		mPerfCounters.activeEffects++;
	}
	if (vuz_debug.GetInteger() != 0) {
		instance->EvaluateCost(-1);
	}
	return false;
}

kaRenderModel *moVUZManagerLocal::RenderEffect(moRenderEffect *effect, const viewDef_s *view) {
	if (effect == nullptr) {
		return nullptr;
	}
	moRenderEffectLocal *def = Local(effect);
	moVUZ *instance = Instance(def);
	if (instance == nullptr) {
		delete def->effectModel;
		def->effectModel = nullptr;
		def->effectModelParm = 0;
		return nullptr;
	}
	// Render may free or replace the model passed in, so the definition must take the returned
	// pointer.
	kaRenderModel *model = instance->Render(def->effectModel, &def->parms, view);
	def->effectModel = model;
	if (model == nullptr) {
		def->effectModelParm = 0;
	}
	return model;
}

// A registered effect with an instance is only flagged: it stays until its live particles are gone
// and ServiceEffect reports the end. Lacking an instance or a valid index, the definition expires
// at once.
void moVUZManagerLocal::StopEffect(moRenderEffect *effect) {
	if (effect == nullptr) {
		return;
	}
	moRenderEffectLocal *def = Local(effect);
	moVUZ *instance = Instance(def);
	if (def->index >= 0 && instance != nullptr) {
		if (vuz_debug.GetInteger() != 0) {
			common->Printf("Stopping effect %s\n", instance->GetDeclName());
		}
		instance->SetStopped(true);
		def->restarted = false;
		return;
	}
	def->restarted = false;
	def->expired = true;
}

bool moVUZManagerLocal::IsEffectStopped(moRenderEffect *effect) {
	if (effect == nullptr) {
		return false;
	}
	const moVUZ *instance = Instance(Local(effect));
	return instance != nullptr && instance->GetStopped();
}

// Can also clear the flag, and unlike StopEffect touches neither expired nor restarted.
void moVUZManagerLocal::SetEffectStopped(moRenderEffect *effect, bool stopped) {
	if (effect == nullptr) {
		return;
	}
	moVUZ *instance = Instance(Local(effect));
	if (instance != nullptr) {
		instance->SetStopped(stopped);
	}
}

void moVUZManagerLocal::FreeEffect(moRenderEffect *effect) {
	if (effect == nullptr) {
		return;
	}
	moRenderEffectLocal *def = Local(effect);
	moVUZ *instance = Instance(def);
	// An unregistered def's instance is freed too: leaving it would leak the slot for good.
	if (instance != nullptr) {
		if (vuz_debug.GetInteger() != 0) {
			common->Printf("Freeing effect %s\n", instance->GetDeclName());
		}
		// Destroy comes first, while the slot is still held. Clearing the pointer afterwards makes
		// a second call find nothing to free.
		instance->Destroy();
		effects.Free(instance);
		def->effect = nullptr;
	}
	def->restarted = false;
	def->expired = true;
}

// A playing effect answers with the length of its current run, others with the declaration's
// maximum, or 0 when there is no declaration.
float moVUZManagerLocal::EffectDuration(moRenderEffect *effect) {
	if (effect == nullptr) {
		return 0.0f;
	}
	moRenderEffectLocal *def = Local(effect);
	if (const moVUZ *instance = Instance(def)) {
		return instance->GetDuration();
	}
	const moDeclEffect *decl = DeclOf(def->parms);
	return decl != nullptr ? decl->GetMaxDuration() : 0.0f;
}

bool moVUZManagerLocal::CheckDefForSound(const renderEffect_s *parms) {
	if (parms == nullptr) {
		return false;
	}
	const moDeclEffect *decl = DeclOf(*parms);
	return decl != nullptr && (decl->GetFlags() & ETFLAG_HAS_SOUND) != 0;
}

// Rates are reset at both ends of a load, so neither earlier plays nor those during the load count
// against the level.
void moVUZManagerLocal::BeginLevelLoad() {
	ResetRateTimes();
}

void moVUZManagerLocal::EndLevelLoad() {
	ResetRateTimes();
}

void moVUZManagerLocal::StartFrame() {
	VUZ_ResetFrameCounters();
	UpdateRateTimes();
	if (vuz_speeds.GetInteger() != 0) {
		mPerfCounters = {};
	}
}

void moVUZManagerLocal::EndFrame() {
	if (cvarSystem != nullptr) {
		// Looked up by name at each call; when no such variable is registered, this line is not
		// printed.
		const kaCVar *counters = cvarSystem->Find("vuz_frameCounters");
		if (counters != nullptr && counters->GetInteger() >= 1) {
			common->Printf("VUZ manager frame counters: spawned=%d serviced=%d rendered=%d\n", vuz_frameSpawned,
			               vuz_frameServiced, vuz_frameRendered);
		}
	}
	if (vuz_speeds.GetInteger() != 0) {
		common->Printf("vuz_active: %i particles: %i traces: %i segments: %i\n", mPerfCounters.activeEffects,
		               mPerfCounters.particles, mPerfCounters.traces, mPerfCounters.segments);
	}
}

// True means the effect must not play. The name is tested first, so a rejected name spends no
// budget; an accepted call in category 1 or 2 can spend some, so ask once for each play.
bool moVUZManagerLocal::Filtered(const char *name, effectCategory_t category) {
	if (name == nullptr) {
		return true;
	}
	const char *only = vuz_singleEffect.GetString();
	if (only[0] != '\0' && kaStr::FindText(name, only, false) < 0) {
		return true;
	}
	return !CanPlayRateLimited(category);
}

// At vuz_rateCost 1, 20 ms drain 20 * 0.001 * 25 = 0.5 from each accumulator, which stops at 0.
// The time is stored before the sign check so that a clock that jumped back becomes the new base.
void moVUZManagerLocal::UpdateRateTimes() {
	const int now = Milliseconds();
	const int elapsed = now - mEffectRateTime;
	if (elapsed == 0) {
		return;
	}
	mEffectRateTime = now;
	if (elapsed < 0) {
		return;
	}
	const float drain = static_cast<float>(elapsed) * 0.001f * RATE_DRAIN_PER_SECOND * RateCost();
	for (float &rate : mEffectRates) {
		rate -= drain;
		if (rate < 0.0f) {
			rate = 0.0f;
		}
	}
}

bool moVUZManagerLocal::CanPlayRateLimited(effectCategory_t category) {
	if (category != 1 && category != 2) {
		return true;
	}
	UpdateRateTimes();
	const float limit = vuz_rateLimit.GetFloat();
	if (limit <= 0.0f) {
		return true;
	}
	const float level = effectCosts[category] * RateCost() + mEffectRates[category];
	if (level > limit) {
		return false;
	}
	mEffectRates[category] = level;
	return true;
}

// Moves the time base too, so the time before the reset is not drained later.
void moVUZManagerLocal::ResetRateTimes() {
	mEffectRates[0] = mEffectRates[1] = mEffectRates[2] = 0.0f;
	mEffectRateTime = Milliseconds();
}

// The index stays valid while others are freed, because FreeTraceModel empties a slot without
// removing it.
int moVUZManagerLocal::AddTraceModel(kaTraceModel *model) {
	return mTraceModels.Append(model);
}

kaTraceModel *moVUZManagerLocal::GetTraceModel(int index) {
	if (index < 0 || index >= mTraceModels.Num()) {
		return nullptr;
	}
	return mTraceModels[index];
}

// A repeated call for the same index deletes a null pointer, which does nothing.
void moVUZManagerLocal::FreeTraceModel(int index) {
	if (index < 0 || index >= mTraceModels.Num()) {
		return;
	}
	delete mTraceModels[index];
	mTraceModels[index] = nullptr;
}

// Hands out the address of the static manager; callers must not delete it.
moVUZManager *velMor_GetIntegratedVUZManager() {
	return &vuzLocal;
}
