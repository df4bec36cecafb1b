/*
 * Feeds hand-built views through the clustered lighting build and compares what comes back with
 * values worked out from the same inputs. BuildScene fills one scene whose view, light chain and
 * packet frame point into each other, and the checks rebuild that scene in place with different
 * light counts. RunChecks drives the sequence: camera and depth-slice maths, an eight-light build
 * with its upload, binding and debug texture, then shadows, decals and a 600-light load. The order
 * matters, because the decal check works on the grid that the step before it left behind. The
 * public entry saves the live statistics, pins the cvars for the run and submits an empty frame
 * afterwards, whether the checks passed or not.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// The console self-test of clustered lighting: synthetic views through the real build, upload,
// binding, debug texture and decal transaction, each failure printed with its values.

namespace {

const char *const PREFIX = "RendererClusterGrid self-test";

// A cvar set for the test and put back on every exit.
class selfTestCVar_c {
public:
	// The old value is copied into a string before SetString runs, so the destructor does not
	// depend on storage the cvar may have replaced.
	selfTestCVar_c(kaCVar &cvar, const char *value) : cvar(cvar), saved(cvar.GetString()) { cvar.SetString(value); }
	~selfTestCVar_c() { cvar.SetString(saved.c_str()); }

private:
	kaCVar &cvar;
	std::string saved;
};

// The view points at lights, at its own worldEntity and, through them, at defs, and the frame is
// given the view's address. A built scene must therefore stay where it is: a copy would still
// refer to the first one.
struct selfTestScene_s {
	viewDef_s view;
	std::vector<viewLight_s> lights;
	kaRenderLightLocal defs[2];
	kaScenePacketFrame frame;
};

// A 1280 x 720 view at the origin looking along +x, with lights 16 units apart from x = 128.
void BuildScene(selfTestScene_s &scene, int lightCount) {
	// A fresh view drops whatever the previous build left, so the scene can be rebuilt for another
	// light count at the same address.
	scene.view = viewDef_s{};
	viewDef_s &v = scene.view;
	v.viewportRect.left = 0;
	v.viewportRect.bottom = 0;
	// The rectangle's edges are inclusive: columns 0 to 1279 make the 1280 pixels of the request's
	// width, and rows 0 to 719 its 720 lines.
	v.viewportRect.right = 1279;
	v.viewportRect.top = 719;
	v.request.width = 1280;
	v.request.height = 720;
	v.request.origin.Zero();
	v.request.axis.Identity();
	const float nearZ = 3.0f;
	// The angles are half fields of view, 45 degrees across and 35 up, which gives fx = 1 and fy
	// of about 1.43.
	const float fx = 1.0f / std::tan(45.0f * float(M_PI) / 180.0f), fy = 1.0f / std::tan(35.0f * float(M_PI) / 180.0f);
	std::memset(v.projectionMat, 0, sizeof(v.projectionMat));
	v.projectionMat[0] = fx;
	v.projectionMat[5] = fy;
	// Column-major with no far plane. A point 3 units ahead has z = -3, so clip z = 3 - 6 = -3 and
	// w = 3, which is -1 after the divide; as the distance grows the result approaches 1.
	v.projectionMat[10] = -1.0f;
	v.projectionMat[11] = -1.0f;
	v.projectionMat[14] = -2.0f * nearZ;
	// At least one element is kept even for an empty scene. The vector gets its full size before
	// any address is taken, because growing it later would break the next pointers and the view's
	// head pointer.
	scene.lights.assign(size_t(std::max(1, lightCount)), viewLight_s{});
	for (int i = 0; i < lightCount; i++) {
		viewLight_s &l = scene.lights[size_t(i)];
		l.next = i + 1 < lightCount ? &scene.lights[size_t(i + 1)] : nullptr;
		// Even lights are points and odd ones projected; the descriptor check in RunChecks and the
		// light set-up in CheckShadows rely on this alternation.
		l.isPoint = i % 2 == 0;
		// Positions repeat after 64 lights, so x stays between 128 and 1136 however many are asked
		// for: light 64 sits on light 0 again.
		l.globalOrigin = kaVec3(128.0f + 16.0f * float(i % 64), 0.0f, 0.0f);
		l.radius = kaVec3(160.0f, 160.0f, 160.0f);
		l.clipRect.left = 120;
		l.clipRect.bottom = 120;
		l.clipRect.right = 360;
		l.clipRect.top = 300;
	}
	v.lights = lightCount > 0 ? scene.lights.data() : nullptr;
	v.entities = &v.worldEntity;
	// Cleared first, so the frame holds this one scene and nothing from an earlier build.
	scene.frame.Clear();
	scene.frame.AddScene(&v, false);
	scene.frame.FinishScene();
}

bool Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Returns false so that a check can print and leave in one return statement. A message longer than
// the buffer is cut, not overrun.
bool Fail(const char *format, ...) {
	char text[512];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	common->Printf("%s failed: %s\n", PREFIX, text);
	return false;
}

// Builds a well-formed decal whose fields all follow from its index, so a test can predict them:
// index 2 has command 12, order key 104 and columns 116 to 316. The shift across the screen wraps
// after 64 decals, which keeps x2 at 804 or less.
rendererClusteredDecalSource_s Decal(const viewDef_s *view, const void *surface, int index, uint32_t generation) {
	rendererClusteredDecalSource_s d = {};
	d.view = view;
	d.surface = surface;
	d.commandIndex = 10 + index;
	d.orderKey = 100 + 2 * index;
	d.identity[0] = index;
	d.identity[1] = 7;
	d.identity[2] = 3;
	d.x1 = 100 + 8 * (index % 64);
	d.y1 = 100;
	d.x2 = d.x1 + 200;
	d.y2 = 260;
	d.minDepth = 64.0f;
	d.maxDepth = 256.0f;
	d.generation = generation;
	return d;
}

// The decal transaction on the scene's grid: a sealed set, its CSR and ownership, and each way a
// transaction must fail closed.
bool CheckDecals(const viewDef_s *view, int &sealedOut) {
	const uint32_t generation = R_ModernClusteredLighting_DecalGeneration(backEnd.frameCount);
	// Just the addresses serve, as distinct surface identities. The array is longer than the 1025
	// decals of the overflow case so that element 1050 belongs to no submitted decal.
	static char surfaces[1100];
	std::vector<rendererClusteredDecalSource_s> d;
	for (int i = 0; i < 4; i++) {
		d.push_back(Decal(view, &surfaces[i], i, generation));
	}
	// Preparing and sealing get the same four sources; a set owns its surfaces here after both
	// have accepted it.
	if (!R_ModernClusteredLighting_PrepareDecals(d.data(), 4, generation) ||
	    !R_ModernClusteredLighting_SealDecals(d.data(), 4, generation)) {
		return Fail("decal prepare/seal status=%s", R_ModernClusteredLighting_DecalStats().status);
	}
	const modernClusterDecalFrameData_s &f = R_ModernClusteredLighting_DecalFrame();
	// Within a cluster the decal indices must rise strictly, which also rules out listing one
	// decal twice. Clusters with fewer than two entries have nothing to compare.
	for (int c = 0; c < f.ranges.Num(); c++) {
		for (int k = 1; k < f.ranges[c].count; k++) {
			if (f.flat[f.ranges[c].first + k] <= f.flat[f.ranges[c].first + k - 1]) {
				return Fail("decal CSR order cluster=%d", c);
			}
		}
	}
	// Decal 2 was built with command index 12, so it must be found by surface and by command,
	// while surface 9 was not among the four submitted.
	if (!R_ModernClusteredLighting_DecalOwnsSurface(view, &surfaces[2]) ||
	    !R_ModernClusteredLighting_DecalOwnsCommand(view, 12) ||
	    R_ModernClusteredLighting_DecalOwnsSurface(view, &surfaces[9])) {
		return Fail("sealed decal membership owns=%d/%d stranger=%d",
		            int(R_ModernClusteredLighting_DecalOwnsSurface(view, &surfaces[2])),
		            int(R_ModernClusteredLighting_DecalOwnsCommand(view, 12)),
		            int(R_ModernClusteredLighting_DecalOwnsSurface(view, &surfaces[9])));
	}
	// Preparing the same input again must give the same hash. The value is copied first because
	// the statistics are rewritten by the second prepare.
	const uint64_t hash = R_ModernClusteredLighting_DecalStats().frameHash;
	if (!R_ModernClusteredLighting_PrepareDecals(d.data(), 4, generation) ||
	    R_ModernClusteredLighting_DecalStats().frameHash != hash ||
	    !R_ModernClusteredLighting_SealDecals(d.data(), 4, generation)) {
		return Fail("decal rebuild hash=%llu/%llu status=%s", (unsigned long long)hash,
		            (unsigned long long)R_ModernClusteredLighting_DecalStats().frameHash,
		            R_ModernClusteredLighting_DecalStats().status);
	}
	// Taken here, while the good set is sealed; the cases below replace the statistics with those
	// of refused transactions.
	sealedOut = R_ModernClusteredLighting_DecalStats().sealedRecords;

	// One way to spoil a transaction. The seal flag says which call gets the spoiled sources:
	// prepare itself, or the seal that follows a good prepare. A null mutate means that the count
	// alone is the fault.
	struct failCase_s {
		const char *name;
		rendererClusteredDecalReject_t expected;
		bool seal;
		int count;
		void (*mutate)(std::vector<rendererClusteredDecalSource_s> &);
	};
	std::vector<rendererClusteredDecalSource_s> many;
	// Decals that cover the whole viewport and nearly the whole depth range, so that they reach as
	// many clusters as possible. With 1025 of them the record limit must trip, while 1024 must get
	// past it and run out of cluster references instead.
	for (int i = 0; i < 1025; i++) {
		many.push_back(Decal(view, &surfaces[i], i, generation));
		many.back().x1 = 0;
		many.back().x2 = 1279;
		many.back().y1 = 0;
		many.back().y2 = 719;
		many.back().minDepth = 0.5f;
		many.back().maxDepth = 4000.0f;
	}
	// The faults sit just past a limit where one exists: x2 = 1280 is one column beyond the last,
	// 1279, and the stale decal is one generation ahead of the rest. The incomplete seal offers
	// three of the four decals that were prepared.
	const failCase_s cases[] = {
	    {"record overflow", RCDR_RECORD_CAPACITY, false, 1025, nullptr},
	    {"reference overflow", RCDR_REFERENCE_CAPACITY, false, 1024, nullptr},
	    {"stale identity", RCDR_STALE_IDENTITY, true, 4,
	     [](std::vector<rendererClusteredDecalSource_s> &s) {
		     s[1].surface = &surfaces[1050];
		     s[1].identity[0] = 77;
	     }},
	    {"malformed rectangle", RCDR_MALFORMED_RECT, false, 4,
	     [](std::vector<rendererClusteredDecalSource_s> &s) { s[0].x2 = 1280; }},
	    {"malformed depth", RCDR_MALFORMED_DEPTH, false, 4,
	     [](std::vector<rendererClusteredDecalSource_s> &s) { s[0].minDepth = 0.0f; }},
	    {"stale generation", RCDR_STALE_GENERATION, false, 4,
	     [](std::vector<rendererClusteredDecalSource_s> &s) { s[3].generation++; }},
	    {"incomplete seal", RCDR_VIEW_INCOMPLETE, true, 3, nullptr},
	};
	for (const failCase_s &c : cases) {
		// A copy for each case, so that one case's damage does not reach the next. Counts above 4
		// select the large set.
		std::vector<rendererClusteredDecalSource_s> s = c.count > 4 ? many : d;
		if (c.mutate != nullptr) {
			c.mutate(s);
		}
		bool ok;
		if (c.seal) {
			// The good set is prepared anew, since the case before may have left a refused
			// transaction; only then does the seal see the altered or shortened list.
			R_ModernClusteredLighting_PrepareDecals(d.data(), 4, generation);
			ok = R_ModernClusteredLighting_SealDecals(s.data(), c.count, generation);
		} else {
			ok = R_ModernClusteredLighting_PrepareDecals(s.data(), c.count, generation);
		}
		const rendererClusteredDecalStats_s &st = R_ModernClusteredLighting_DecalStats();
		// Refusal is not enough: the reason must be the expected one, and surface 0, which the
		// earlier seal owned, must no longer be claimed. A claim that survived would mean a failed
		// transaction still held its surfaces.
		if (ok || st.lastReject != c.expected || st.owned || R_ModernClusteredLighting_DecalOwnsSurface(view, &surfaces[0])) {
			return Fail("decal %s did not fail closed: ok=%d reason=%s owned=%d", c.name, int(ok),
			            R_ModernClusteredLighting_DecalRejectName(st.lastReject), int(st.owned));
		}
	}
	// Ends the last refused transaction, so the builds that follow start without decal state from
	// this check.
	R_ModernClusteredLighting_ResetDecalsForFrame();
	return true;
}

// Compares bits, not values: the packed floats must be exact copies, so 0 and -0 count as
// different.
bool Same(const float *a, const float *b, int n) {
	return std::memcmp(a, b, sizeof(float) * size_t(n)) == 0;
}

// The hand-off from the shadow planner: a point and a projected light with shadow-casting
// definitions planned by the planner, then the cluster build links its records to the planner's
// descriptors and uploads them packed from the planner's own values.
bool CheckShadows(selfTestScene_s &scene, int &handedOff) {
	handedOff = 0;
	const modernShadowPlannerStats_s &planner = R_ModernShadowPlanner_Stats();
	// Passes with a hand-off count of 0, which the summary line then reports as shadows=0.
	if (!planner.initialized || !planner.enabled) {
		return true; // nothing plans shadows on this device
	}
	// Both cvars are set before the planner runs and go back when this function returns, on its
	// failure paths too.
	selfTestCVar_c shadows(r_shadows, "1");
	selfTestCVar_c shadowMaps(r_useShadowMap, "1");
	BuildScene(scene, 2);
	for (int i = 0; i < 2; i++) {
		viewLight_s &l = scene.lights[size_t(i)];
		kaRenderLightLocal &def = scene.defs[i];
		// The two definitions get the distinct indices 1 and 2.
		def.index = i + 1;
		renderLight_s &parms = def.parms;
		parms.axis.Identity();
		parms.origin = l.globalOrigin;
		parms.lightRadius = l.radius;
		parms.isPointLight = l.isPoint;
		parms.lightMaterial = R_ModernShadowPlanner_SelfTestLightShader(
		    l.isPoint ? "lights/defaultPointLight" : "lights/defaultProjectedLight");
		// The view light and its definition must tell the same story: definition, material,
		// origin, radius and type are given to both.
		l.def = &def;
		l.lightMaterial = parms.lightMaterial;
		if (!l.isPoint) {
			parms.projTarget = kaVec3(512.0f, 0.0f, 0.0f);
			parms.projRight = kaVec3(0.0f, -256.0f, 0.0f);
			parms.projUp = kaVec3(0.0f, 0.0f, 256.0f);
			const float q = 1.0f / 512.0f;
			l.projectionPlanes[0] = kaPlane(0.5f * q, 0.5f / 256.0f, 0.0f, 0.5f);
			l.projectionPlanes[1] = kaPlane(0.5f * q, 0.0f, 0.5f / 256.0f, 0.5f);
			l.projectionPlanes[2] = kaPlane(q, 0.0f, 0.0f, 0.0f);
			l.projectionPlanes[3] = kaPlane(1.0f / 1024.0f, 0.0f, 0.0f, 0.0f);
		}
	}
	// The planner goes first, because the cluster records compared below carry the index and
	// policy of its descriptors.
	R_ModernShadowPlanner_PrepareFrame(scene.frame, true);
	R_ModernClusteredLighting_PrepareFrame(scene.frame, true);
	// The lookup goes by the address of the view light, so it has to use the same scene storage
	// that was planned. Light 1 is the projected one.
	const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorForLight(&scene.lights[1]);
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	if (d == nullptr || f.lightCount != 2) {
		return Fail("shadow hand-off: planner descriptor=%d lights=%d planner=%d status=%s", int(d != nullptr),
		            f.lightCount, R_ModernShadowPlanner_NumDescriptors(), planner.status);
	}
	if (f.lights[1].shadowIndex != d->index || f.lights[1].shadowPolicy != d->policy) {
		return Fail("shadow hand-off: light 1 descriptor=%d/%d policy=%d/%d", f.lights[1].shadowIndex, d->index,
		            f.lights[1].shadowPolicy, int(d->policy));
	}

	// The upload: every planner descriptor captured, uploaded and packed from the planner's record.
	const rendererClusteredLightingStats_s &s = *R_ModernClusteredLighting_Stats();
	const int count = R_ModernShadowPlanner_NumDescriptors();
	// Capturing must be complete, but the upload may stop at the buffer's capacity: with 10
	// descriptors and room for 8, captured must be 10 and uploaded 8.
	if (f.shadowDescriptorCount != count || s.shadowDescriptorsUploaded != std::min(count, s.shadowDescriptorCapacity) ||
	    !s.shadowBufferUploaded) {
		return Fail("shadow descriptor upload captured=%d planner=%d uploaded=%d capacity=%d buffer=%d",
		            f.shadowDescriptorCount, count, s.shadowDescriptorsUploaded, s.shadowDescriptorCapacity,
		            int(s.shadowBufferUploaded));
	}
	// Guards the array access that follows: a wrong index is reported here instead of being read
	// through.
	if (d->index < 0 || d->index >= f.shadowDescriptorCount) {
		return Fail("shadow descriptor index=%d captured=%d", d->index, f.shadowDescriptorCount);
	}
	modernClusterGpuShadowDescriptor_s o;
	R_ModernClusteredLighting_PackShadowDescriptor(&f.shadowDescriptors[d->index], d->index, o);
	const float bias[4] = {d->receiverDepthBias, d->receiverNormalBias, d->casterPolygonFactor, d->casterPolygonOffset};
	// The frame stamp keeps the low 20 bits, because a float holds such integers exactly while a
	// large frame number would be rounded. Plan frame 1048577, for example, is packed as 1. The
	// other fields are compared with plain conversions of the planner's values.
	if (o.identity[0] != float(d->index) || o.identity[1] != float(d->sceneIndex) || o.identity[3] != float(d->mapType) ||
	    o.policy[0] != float(d->policy) || o.counts[0] != float(d->cascadeCount) ||
	    o.freshness[0] != float(uint32_t(d->planFrame) & 0xFFFFFu) || o.freshness[3] != d->normalOffsetScale ||
	    !Same(o.bias, bias, 4) || !Same(o.cascadeSplitDepths, d->cascadeSplitDepths, 4)) {
		return Fail("shadow descriptor %d packed identity=(%g %g %g) policy=%g cascades=%g stamp=%g bias=%g",
		            d->index, double(o.identity[0]), double(o.identity[1]), double(o.identity[3]),
		            double(o.policy[0]), double(o.counts[0]), double(o.freshness[0]), double(o.bias[0]));
	}
	handedOff = f.shadowDescriptorCount;
	return true;
}

bool RunChecks(selfTestScene_s &scene, int &decalsSealed, int &shadowsHandedOff) {
	// Camera space: a light at x = 128 on the forward axis is 128 units deep.
	const float p[3] = {128.0f, 0.0f, 0.0f};
	float c[3];
	R_ModernClusteredLighting_CameraPoint(&scene.view, p, c);
	if (std::fabs(c[0]) > 1e-4f || std::fabs(c[1]) > 1e-4f || std::fabs(c[2] - 128.0f) > 1e-4f) {
		return Fail("camera transform (%g %g %g)", double(c[0]), double(c[1]), double(c[2]));
	}
	int last = 0;
	// Steps by 7 percent from in front of the near distance, 3, to beyond the far one, 4096, so
	// both clamped ends are covered. Neighbouring depths may share a slice, but a slice may not go
	// down, nor start below 0.
	for (float z = 0.5f; z < 5000.0f; z *= 1.07f) {
		const int slice = R_ModernClusteredLighting_DepthSliceForZ(z, 3.0f, 4096.0f, 24);
		if (slice < last) {
			return Fail("depth slice decreased at z=%g (%d after %d)", double(z), slice, last);
		}
		last = slice;
	}

	BuildScene(scene, 8);
	R_ModernClusteredLighting_PrepareFrame(scene.frame, true);
	// Both are references to live data: every later build in this function shows through s, which
	// is why it is not fetched again for the 600-light check.
	const rendererClusteredLightingStats_s &s = *R_ModernClusteredLighting_Stats();
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	if (!s.valid || f.gridCount != 1 || f.lightCount != 8 || s.refs <= 0) {
		return Fail("grid build valid=%d grids=%d lights=%d refs=%d status=%s", int(s.valid), f.gridCount, f.lightCount,
		            s.refs, s.status);
	}
	const modernClusterGridRecord_s &g = f.grids[0];
	for (int ci = 0; ci < f.clusterCount; ci++) {
		const modernClusterCell_s &cell = f.clusters[ci];
		// Undoes index = x + tilesX * (y + tilesY * z), counted from the grid's first cluster. On
		// a 16 x 9 grid, local index 200 is 8 + 16 * 3 + 144, so x = 8, y = 3 and z = 1.
		const int local = ci - g.firstCluster;
		const int x = local % g.tilesX, y = (local / g.tilesX) % g.tilesY, z = local / (g.tilesX * g.tilesY);
		for (int k = 0; k < cell.filled; k++) {
			const modernClusterLightRecord_s &r = f.lights[f.flatLightIndices[cell.first + k]];
			// The record's ranges are inclusive at both ends, so a cluster on x1, y1 or z1 still
			// belongs to the light.
			if (x < r.x0 || x > r.x1 || y < r.y0 || y > r.y1 || z < r.z0 || z > r.z1) {
				return Fail("CSR cluster %d lists light %d outside its range", ci, f.flatLightIndices[cell.first + k]);
			}
		}
	}
	for (int i = 0; i < f.lightCount; i++) {
		const modernClusterLightDescriptor_s *d = R_ModernClusteredLighting_LightDescriptor(i);
		const int type = i % 2 == 0 ? RMLT_POINT : RMLT_PROJECTED;
		if (d == nullptr || d->index != i || d->type != type || !d->valid) {
			return Fail("light descriptor %d type=%d index=%d", i, d ? d->type : -1, d ? d->index : -1);
		}
	}
	if (!s.buffersUploaded || s.uploadedLights != 8 || s.uploadedRefs != s.refs || s.uploads < 5) {
		return Fail("upload uploaded=%d lights=%d refs=%d/%d status=%s", int(s.buffersUploaded), s.uploadedLights,
		            s.uploadedRefs, s.refs, s.status);
	}
	// Copied because s is live. Binding the same view twice may add one switch at most: the second
	// call has to notice that the grid is already bound.
	const int switches = s.gridSwitches;
	if (!R_ModernClusteredLighting_BindGridForView(&scene.view) ||
	    !R_ModernClusteredLighting_BindGridForView(&scene.view) || s.gridSwitches > switches + 1) {
		return Fail("grid binding switches=%d->%d failures=%d", switches, s.gridSwitches, s.bindFailures);
	}
	{
		// The debug mode lasts for this block and is put back at its end, before the shadow and
		// decal checks build again.
		selfTestCVar_c debug(r_rendererClusterDebug, "2");
		R_ModernClusteredLighting_UpdateDebugTexture(R_ModernClusteredLighting_MutableStats());
		uint8_t texel[4];
		R_ModernClusteredLighting_DebugTexel(2, 3, false, texel);
		const modernClusterGpuNames_s names = R_ModernClusteredLighting_GpuNames();
		// The slices lie side by side in the texture, so its width is tiles across times slices
		// and its height is tiles down.
		if (!s.debugTextureReady || names.debugWidth != g.tilesX * g.slices || names.debugHeight != g.tilesY ||
		    texel[0] != 192 || texel[1] != 160 || texel[2] != 0) {
			return Fail("debug texture ready=%d size=%dx%d texel=(%d %d %d)", int(s.debugTextureReady), names.debugWidth,
			            names.debugHeight, texel[0], texel[1], texel[2]);
		}
	}
	if (!CheckShadows(scene, shadowsHandedOff)) {
		return false;
	}
	// Needs a grid built for this view. That is the two-light one from the shadow check or, when
	// no planner runs, still the eight-light one.
	if (!CheckDecals(&scene.view, decalsSealed)) {
		return false;
	}
	// More lights than the buffers may hold. Dropping some is allowed, provided the upload stays
	// within capacity and the build no longer calls itself lossless.
	BuildScene(scene, 600);
	R_ModernClusteredLighting_PrepareFrame(scene.frame, true);
	if (!s.valid || s.uploadedLights > s.lightCapacity || (s.lights > s.lightCapacity && s.lossless)) {
		return Fail("dense stress valid=%d lights=%d uploaded=%d capacity=%d lossless=%d", int(s.valid), s.lights,
		            s.uploadedLights, s.lightCapacity, int(s.lossless));
	}
	// Goes back to the eight-light scene, since the caller prints the grid and counts of the last
	// build as the summary.
	BuildScene(scene, 8);
	R_ModernClusteredLighting_PrepareFrame(scene.frame, true);
	return true;
}

} // namespace

// Returns true when the feature is unavailable or switched off, so false means a real mismatch.
bool RendererClusterGrid_RunSelfTest() {
	// The layout check works on local records and comes before the availability test, so it runs
	// even without clustered lighting. Probe count 5 and generation 77 must land in the third and
	// fourth floats of the vector at byte 128, where the shaders read them.
	rendererClusteredLightingStats_s abiStats = {};
	abiStats.probesUploaded = 5;
	abiStats.probeGeneration = 77;
	modernClusterGridRecord_s abiGrid = {};
	abiGrid.tilesX = abiGrid.tilesY = abiGrid.slices = 1;
	modernClusterGridParams_s params;
	R_ModernClusteredLighting_BuildGridParams(&abiGrid, abiStats, params);
	if (offsetof(modernClusterGridParams_s, projectionDepth) != 128 || params.projectionDepth[2] != 5.0f ||
	    params.projectionDepth[3] != 77.0f) {
		common->Printf("%s failed: probe count/generation grid ABI drifted\n", PREFIX);
		return false;
	}
	rendererClusteredLightingStats_s &live = R_ModernClusteredLighting_MutableStats();
	if (!live.available) {
		common->Printf("%s skipped: modern clustered lighting unavailable\n", PREFIX);
		return true;
	}
	if (r_rendererModernExecutor.GetInteger() == 0 && r_rendererClusterDebug.GetInteger() < 1) {
		common->Printf("%s passed (disabled)\n", PREFIX);
		return true;
	}
	// A full copy, because the synthetic builds write into the live statistics.
	const rendererClusteredLightingStats_s saved = live;
	bool ok;
	int decalsSealed = 0;
	int shadowsHandedOff = 0;
	std::unique_ptr<selfTestScene_s> scene(new selfTestScene_s);
	{
		// The block ends before the clean-up, so the empty frame below is built under the user's
		// own settings.
		selfTestCVar_c quality(r_rendererModernQuality, "1");
		selfTestCVar_c decals(r_rendererClusteredDecals, "1");
		selfTestCVar_c ambient(r_rendererSharedWorldAmbient, "0");
		ok = RunChecks(*scene, decalsSealed, shadowsHandedOff);
		if (ok) {
			const modernClusterGridRecord_s &g = R_ModernClusteredLighting_FrameData().grids[0];
			const rendererClusteredLightingStats_s &s = *R_ModernClusteredLighting_Stats();
			common->Printf("%s passed (grid=%dx%dx%d lights=%d refs=%d active=%d uploads=%d shadows=%d decals=%d path=%s)\n",
			               PREFIX, g.tilesX, g.tilesY, g.slices, s.lights, s.refs, s.activeClusters, s.uploads,
			               shadowsHandedOff, decalsSealed, s.ssboPath ? "ssbo" : "ubo");
		}
	}
	R_ModernClusteredLighting_ResetDecalsForFrame();
	// An empty frame replaces the synthetic one in the build, since the scene it refers to is
	// freed on return.
	kaScenePacketFrame empty;
	R_ModernClusteredLighting_PrepareFrame(empty, false);
	// Restored after the empty build, which would otherwise overwrite it. The saved numbers no
	// longer describe a current grid, so valid is cleared and the status says why.
	live = saved;
	live.valid = false;
	std::snprintf(live.status, sizeof(live.status), "selftest-complete");
	R_ModernShadowPlanner_PrepareFrame(empty, false);
	return ok;
}
