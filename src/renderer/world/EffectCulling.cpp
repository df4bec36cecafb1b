/*
 * Defines the console settings for effect culling and the storage of the draw-surface area memo;
 * no culling decision is made here. The settings fall into area culling, frustum culling and the
 * servicing of culled loops. The memo is one list with two hash indexes over it, so a change to
 * the list has to be mirrored in both.
 */
#include "renderer/world/EffectCulling.h"

#include "renderer/system/RenderCVars.h"

// Effect culling in the front end.
kaCVar vuz_frameCounters("vuz_frameCounters", "0", CVAR_RENDERER | CVAR_INTEGER,
	"temporary VUZ counters: 0=off, 1=spawn/service/render summary, 2=include drop-stage counts");
kaCVar vuz_respectConnectedArea("vuz_respectConnectedArea", "0", CVAR_RENDERER | CVAR_BOOL,
	"if 1, cull effect defs when parms.inConnectedArea is false (legacy portal gating)");
kaCVar vuz_useAreaCull("vuz_useAreaCull", "1", CVAR_RENDERER | CVAR_BOOL,
	"if 1, cull VUZ render surfaces when the effect is outside the current portal-visible area set");
// Works with the two settings below: as they describe it, a loop lagging past 1000 ms gets one
// refresh, at most 2 per view, so ten stale loops need at least five views. Zero in either one
// stops the refresh.
kaCVar vuz_skipCulledLoopService("vuz_skipCulledLoopService", "0", CVAR_RENDERER | CVAR_BOOL,
	"if 1, experimental: defer service for looping VUZ effects while portal/PVS culling proves they are invisible");
kaCVar vuz_culledLoopServiceMaxMsec("vuz_culledLoopServiceMaxMsec", "1000", CVAR_RENDERER | CVAR_INTEGER,
	"maximum owner-time lag before a portal-culled looping VUZ effect is serviced once to refresh state and "
	"bounds; 0 disables stale refresh");
kaCVar vuz_culledLoopServiceRefreshBudget("vuz_culledLoopServiceRefreshBudget", "2", CVAR_RENDERER | CVAR_INTEGER,
	"maximum portal-culled looping VUZ effects to refresh per rendered view; 0 disables stale refresh");
kaCVar vuz_useFrustumCull("vuz_useFrustumCull", "1", CVAR_RENDERER | CVAR_BOOL,
	"if 1, cull VUZ render surfaces by expanded effect bounds before emitting draw surfaces");
// Cached bounds can be smaller than an effect that has grown since, which could then be culled
// while partly in view.
kaCVar vuz_useCachedFrustumCull("vuz_useCachedFrustumCull", "0", CVAR_RENDERER | CVAR_BOOL,
	"if 1, use cached VUZ effect bounds for pre-render frustum culling; faster but less conservative for growing "
	"effects");
kaCVar vuz_useSurfaceFrustumCull("vuz_useSurfaceFrustumCull", "0", CVAR_RENDERER | CVAR_BOOL,
	"if 1, additionally cull individual VUZ effect surfaces by local bounds");
kaCVar vuz_frustumCullExpand("vuz_frustumCullExpand", "32", CVAR_RENDERER | CVAR_FLOAT,
	"world units added to VUZ effect bounds before frustum culling");

kaList<drawSurfAreaMemo_s> s_drawSurfAreaMemo;
kaHashIndex s_drawSurfAreaMemoHash(1024, 1024);
// Finds the memos of one entity without knowing its triangles, as is needed when that entity
// changes and they no longer hold.
kaHashIndex s_drawSurfAreaMemoEntityHash(1024, 1024);
