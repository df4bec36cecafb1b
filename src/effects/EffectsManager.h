#pragma once

#include "lib/containers/List.h"

// The effects system as the engine, the game module, the render world and the renderer module reach
// it: through `vuz`. Before the integrated manager is attached (and when it fails to start), `vuz`
// is the disabled manager, which accepts every request and does nothing, but keeps the trace
// models the game module registers for the collision shapes of effects.
//
// What the manager reads and writes of an effect def (moRenderEffectLocal, with its renderEffect_s
// parms); no field was added for it:
//   newly started = restarted, finished = expired, instance = effect, local bounds =
//   effectBounds, world = world, index = index, last update = startTime (ms), last service =
//   lastServiceTime (ms), dynamic model = effectModel, built in frame effectModelParm;
//   parms: declaration = effectDecl, start time = effectStartTime, attenuation = effectParm1,
//   loop = looping, pre-run = effectFlag20, in connected area = effectFlag40, reference sound =
//   soundEmitterIndex, shader parameters = materialParms.
class kaDecl;
class moDeclEffectEdit;
class kaRenderModel;
class kaTraceModel;
class moRenderEffect;
struct renderEffect_s;
struct viewDef_s;

// Modules built against this interface call it through its slots, so the order of the virtual
// functions is part of the interface.
class moVUZManager {
public:
	virtual ~moVUZManager() {}

	virtual bool Init() = 0;
	virtual bool Shutdown() = 0;

	// Starts the effect's instance at time (seconds); false when it cannot start.
	virtual bool PlayEffect(moRenderEffect *effect, float time) = 0;
	// Advances the effect to time; true once it has finished.
	virtual bool ServiceEffect(moRenderEffect *effect, float time, float viewTime) = 0;
	// The effect's render model for the view; null when there is nothing to draw.
	virtual kaRenderModel *RenderEffect(moRenderEffect *effect, const viewDef_s *view) = 0;
	virtual void StopEffect(moRenderEffect *effect) = 0;
	virtual bool IsEffectStopped(moRenderEffect *effect) = 0;
	virtual void SetEffectStopped(moRenderEffect *effect, bool stopped) = 0;
	virtual void FreeEffect(moRenderEffect *effect) = 0;
	// Seconds.
	virtual float EffectDuration(moRenderEffect *effect) = 0;
	// True when the effect's declaration plays sounds.
	virtual bool CheckDefForSound(const renderEffect_s *effect) = 0;

	virtual void BeginLevelLoad() = 0;
	virtual void EndLevelLoad() = 0;
	virtual void StartFrame() = 0;
	virtual void EndFrame() = 0;

	// True when effects of this name and category are filtered out.
	virtual bool Filtered(const char *name, int category) = 0;
	virtual void UpdateRateTimes() = 0;
	virtual bool CanPlayRateLimited(int category) = 0;

	// The manager owns the models registered here. Indices stay valid until Shutdown and are never
	// handed out twice in between.
	virtual int AddTraceModel(kaTraceModel *model) = 0;
	// Null for an index outside the registry or a freed one.
	virtual kaTraceModel *GetTraceModel(int index) = 0;
	virtual void FreeTraceModel(int index) = 0;
};

class moVUZManagerDisabled : public moVUZManager {
public:
	moVUZManagerDisabled();
	// Frees the registry only: at program exit the models may already be out of reach of anything
	// that could delete them safely.
	~moVUZManagerDisabled() override;

	bool Init() override;
	// Deletes every registered model.
	bool Shutdown() override;

	bool PlayEffect(moRenderEffect *effect, float time) override;
	bool ServiceEffect(moRenderEffect *effect, float time, float viewTime) override;
	kaRenderModel *RenderEffect(moRenderEffect *effect, const viewDef_s *view) override;
	void StopEffect(moRenderEffect *effect) override;
	bool IsEffectStopped(moRenderEffect *effect) override;
	void SetEffectStopped(moRenderEffect *effect, bool stopped) override;
	void FreeEffect(moRenderEffect *effect) override;
	float EffectDuration(moRenderEffect *effect) override;
	bool CheckDefForSound(const renderEffect_s *effect) override;

	void BeginLevelLoad() override;
	void EndLevelLoad() override;
	void StartFrame() override;
	void EndFrame() override;

	// Every effect counts as filtered out.
	bool Filtered(const char *name, int category) override;
	void UpdateRateTimes() override;
	bool CanPlayRateLimited(int category) override;

	int AddTraceModel(kaTraceModel *model) override;
	kaTraceModel *GetTraceModel(int index) override;
	// A freed slot stays in the list, empty, so later indices keep their meaning.
	void FreeTraceModel(int index) override;

private:
	kaList<kaTraceModel *> traceModels;
};

extern moVUZManagerDisabled vuzDisabled;

class moDeclEffect;
class moRenderEffectLocal;
class moVUZ;

// Effect start categories: 0 is never rate limited; 1 is the game module's, 2 particle impacts.
typedef int effectCategory_t;

// Work counted in the current frame while vuz_speeds is set.
struct vuzPerfCounters_t {
	int activeEffects;
	int traces;
	int particles;
	int segments;
};

// The integrated manager. All its state is static: there is one, vuzLocal.
class moVUZManagerLocal : public moVUZManager {
public:
	bool Init() override;
	bool Shutdown() override;

	bool PlayEffect(moRenderEffect *effect, float time) override;
	bool ServiceEffect(moRenderEffect *effect, float time, float viewTime) override;
	kaRenderModel *RenderEffect(moRenderEffect *effect, const viewDef_s *view) override;
	void StopEffect(moRenderEffect *effect) override;
	bool IsEffectStopped(moRenderEffect *effect) override;
	void SetEffectStopped(moRenderEffect *effect, bool stopped) override;
	void FreeEffect(moRenderEffect *effect) override;
	float EffectDuration(moRenderEffect *effect) override;
	bool CheckDefForSound(const renderEffect_s *effect) override;

	void BeginLevelLoad() override;
	void EndLevelLoad() override;
	void StartFrame() override;
	void EndFrame() override;

	// True means do not play.
	bool Filtered(const char *name, effectCategory_t category) override;
	void UpdateRateTimes() override;
	bool CanPlayRateLimited(effectCategory_t category) override;

	int AddTraceModel(kaTraceModel *model) override;
	kaTraceModel *GetTraceModel(int index) override;
	void FreeTraceModel(int index) override;

	void ResetRateTimes();

	// The declaration an effect def's parameters name, or null.
	static const moDeclEffect *DeclOf(const renderEffect_s &parms);
	// The millisecond clock the rate limit reads; null restores Sys_Milliseconds.
	static void SetClock(int (*clock)());
	static int Milliseconds();

	static float mEffectRates[3];
	static int mEffectRateTime;
	static const float effectCosts[3];
	static vuzPerfCounters_t mPerfCounters;
	static kaList<kaTraceModel *> mTraceModels;
	// Instances handed out and blocks made so far.
	static int InstancesInUse();
	static int InstancesAllocated();
};

extern moVUZManagerLocal vuzLocal;

// Per-frame totals: particles spawned, effects serviced and particles drawn.
extern int vuz_frameSpawned;
extern int vuz_frameServiced;
extern int vuz_frameRendered;
void VUZ_ResetFrameCounters();
void VUZ_AddSpawned(int n);
void VUZ_AddServiced(int n);
void VUZ_AddRendered(int n);

// The integrated effects system the engine attaches, and its editing interface.
moVUZManager *velMor_GetIntegratedVUZManager();
moDeclEffectEdit *velMor_GetIntegratedVUZDeclEffectEdit();
inline moVUZManager *vuz = &vuzDisabled;
inline moDeclEffectEdit *declEffectEdit = nullptr;
inline kaDecl *(*vuzAllocDeclEffect)() = nullptr;
