/*
 * Turns specular probe lights into records, gives each cluster up to two of them, and packs the
 * result per view into float and index arrays. RecordProbe validates one light and its material
 * and appends to the shared frame data; BinProbes then ranks the recorded probes for every cluster
 * their scissor and depth range reach; PackProbeViews reads both back. That order matters, because
 * binning and packing treat a grid's probes as one contiguous run starting at firstProbe, so one
 * grid's probes must be recorded before the next grid's. A rejected probe clears a frame-wide
 * lossless flag, which makes ProbeUploadGeneration return 0 for the whole frame.
 */
#include "renderer/modern/clustered/ClusterProbes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

bool ProbeFinite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

float ProbeDot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The results end up in float fields, and a float holds integers exactly up to 24 bits. Zero
// stands for no generation, so a value whose low bits are all clear, such as 0x1000000, becomes 1
// instead.
uint32_t ProbeLow24(uint64_t v) {
	const uint32_t low = uint32_t(v & 0xFFFFFFu);
	return low == 0 ? 1u : low;
}

void ProbeSet4(float out[4], float x, float y, float z, float w) {
	out[0] = x;
	out[1] = y;
	out[2] = z;
	out[3] = w;
}

// The ranges are closed at the top and, for intensity and blend fraction, open at zero: BinProbes
// divides by radius times blend fraction. Priority must stay at 0 or above because binning uses -1
// for its fallback candidates.
bool ProbeMaterialValid(const specularProbeRecord_t &p) {
	if (!p.present || p.cubeImage == nullptr || p.cubeKind == 0) {
		return false;
	}
	if (!std::isfinite(p.intensity) || !(p.intensity > 0.0f) || p.intensity > 64.0f) {
		return false;
	}
	if (!std::isfinite(p.blendFraction) || !(p.blendFraction > 0.0f) || p.blendFraction > 1.0f) {
		return false;
	}
	if (p.priority < 0 || p.priority > 255) {
		return false;
	}
	for (float t : p.tint) {
		if (!std::isfinite(t) || t < 0.0f || t > 64.0f) {
			return false;
		}
	}
	return true;
}

// Fills axes with the light's axes as unit vectors in the camera basis while it checks them. On
// failure axes may be partly written, so the caller has to drop the record.
bool ProbeVolumeValid(const viewDef_s *view, const viewLight_s &vl, bool box, float axes[3][3]) {
	if (vl.def == nullptr || vl.def->index < 0 || !vl.isPoint || vl.isParallel) {
		return false;
	}
	const float origin[3] = {vl.globalOrigin[0], vl.globalOrigin[1], vl.globalOrigin[2]};
	const float radius[3] = {vl.radius[0], vl.radius[1], vl.radius[2]};
	if (!ProbeFinite3(origin) || !ProbeFinite3(radius)) {
		return false;
	}
	const float smallest = std::min({radius[0], radius[1], radius[2]});
	const float largest = std::max({radius[0], radius[1], radius[2]});
	if (!(smallest > 0.0f) || largest > 32768.0f) {
		return false;
	}
	// A probe without box parallax is treated as a sphere, so its three radii must agree within
	// one percent, or 0.01 for tiny ones. Radii 200, 200, 199 pass (difference 1, limit 2); 200,
	// 200, 197 do not.
	if (!box && largest - smallest > std::max(0.01f, 0.01f * largest)) {
		return false;
	}
	for (int i = 0; i < 3; i++) {
		const float d[3] = {vl.axis[i][0], vl.axis[i][1], vl.axis[i][2]};
		if (!ProbeFinite3(d)) {
			return false;
		}
		R_ModernClusteredLighting_ProbeAxisInView(view, d, axes[i]);
		if (!R_ModernClusteredLighting_NormalizeProbeAxis(axes[i])) {
			return false;
		}
	}
	if (std::fabs(ProbeDot3(axes[0], axes[1])) >= 0.01f || std::fabs(ProbeDot3(axes[1], axes[2])) >= 0.01f ||
	    std::fabs(ProbeDot3(axes[0], axes[2])) >= 0.01f) {
		return false;
	}
	const float cross[3] = {axes[0][1] * axes[1][2] - axes[0][2] * axes[1][1],
	                        axes[0][2] * axes[1][0] - axes[0][0] * axes[1][2],
	                        axes[0][0] * axes[1][1] - axes[0][1] * axes[1][0]};
	// For unit, nearly perpendicular axes the triple product is close to 1 or -1. Taking its
	// absolute value admits mirrored axes too.
	return std::fabs(ProbeDot3(cross, axes[2])) > 0.99f;
}

bool ProbePlacementUsable(const modernSpecularProbeAtlasPlacement_s &p) {
	return p.valid && p.slot >= 0 && p.slot <= 7 && p.faceSize >= 1 && p.faceSize <= 256 &&
	       p.residencyGeneration != 0 && p.sourceStorageGeneration != 0;
}

// Besides counting the cause, this marks the frame as lossy, so one rejected probe in any grid
// withholds the upload generation from all of them.
void ProbeReject(rendererClusteredLightingStats_s &, int32_t &counter) {
	counter++;
	R_ModernClusteredLighting_FrameData().probeBinningLossless = false;
}

// Strictly better: priority, then weight, then the lower light, then the lower probe.
bool ProbeSlotBetter(const modernClusterProbeSlot_s &a, const modernClusterProbeSlot_s &b) {
	if (a.priority != b.priority) {
		return a.priority > b.priority;
	}
	if (a.weight != b.weight) {
		return a.weight > b.weight;
	}
	if (a.light != b.light) {
		return a.light < b.light;
	}
	return a.probe < b.probe;
}

// Keeps the two best distinct probes with the better one in slot 0; a candidate that beats neither
// is dropped. Slot 1 is filled only once slot 0 is taken.
void ProbeInsertSlot(modernClusterProbeSlot_s slots[2], const modernClusterProbeSlot_s &candidate) {
	for (int i = 0; i < 2; i++) {
		// The same probe must not occupy both slots, so a repeat can only improve its own entry,
		// and an improved slot 1 may then have to move ahead of slot 0.
		if (slots[i].probe == candidate.probe) {
			if (ProbeSlotBetter(candidate, slots[i])) {
				slots[i] = candidate;
				if (i == 1 && ProbeSlotBetter(slots[1], slots[0])) {
					std::swap(slots[0], slots[1]);
				}
			}
			return;
		}
	}
	if (slots[0].probe < 0 || ProbeSlotBetter(candidate, slots[0])) {
		slots[1] = slots[0];
		slots[0] = candidate;
	} else if (slots[1].probe < 0 || ProbeSlotBetter(candidate, slots[1])) {
		slots[1] = candidate;
	}
}

// The slice rule's near and far.
void ProbeSliceRange(float nearZ, float farZ, float &n, float &f) {
	// Guarantees a positive near and a far at least one unit beyond it, so the far/near ratio used
	// by the slice formula stays above 1. Near 3 with far 2 gives 3 and 4; near 0 with far 0.5
	// gives 0.01 and 1.01.
	n = std::max(nearZ, 0.01f);
	f = farZ;
	if (nearZ < 0.01f) {
		n = 0.01f;
		f = std::max(farZ, 1.01f);
	}
	f = std::max(f, n + 1.0f);
}

// Borrowed, not owned: the caller keeps the vector alive while it is set. Null means normal
// operation.
std::vector<rendererSpecularProbeView_t> *rg_probeViewsForTest = nullptr;

} // namespace

modernSpecularProbeAtlasReject_e R_ModernClusteredLighting_AcquireProbeAtlas(const kaImage *image,
                                                                             modernSpecularProbeAtlasPlacement_s *out) {
	return R_ModernSpecularProbeAtlas_Acquire(image, out);
}

// Leaves v untouched on failure. Vectors of length 0.001 or less are refused, as are ones so long
// that the squared length overflows to infinity.
bool R_ModernClusteredLighting_NormalizeProbeAxis(float v[3]) {
	if (!ProbeFinite3(v)) {
		return false;
	}
	const float length2 = ProbeDot3(v, v);
	if (!std::isfinite(length2) || !(length2 > 1e-6f)) {
		return false;
	}
	const float inverse = 1.0f / std::sqrt(length2);
	float out[3] = {v[0] * inverse, v[1] * inverse, v[2] * inverse};
	if (!ProbeFinite3(out)) {
		return false;
	}
	std::memcpy(v, out, sizeof(out));
	return true;
}

// Lights out of reach or off screen return quietly and leave the frame lossless; failures after
// that go through ProbeReject. The atlas is asked last, so it sees only probes that passed the
// other checks.
void R_ModernClusteredLighting_RecordProbe(const viewDef_s *view, const viewLight_s &vl, const kaMaterial *material,
                                           modernClusterGridRecord_s &g, rendererClusteredLightingStats_s &s,
                                           rendererProbeAcquire_t acquire) {
	modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	if (view == nullptr || material == nullptr || !R_ModernClusteredLighting_LightAreaReachable(view, vl)) {
		return;
	}
	kaScreenRect scissor = vl.clipRect;
	// Emptiness is tested on the raw values first because clamping can change it: left 700 and
	// right 650 at width 640 both become 639.
	if (scissor.IsEmpty()) {
		return;
	}
	// The grid must be at least one pixel wide and high, since std::clamp needs its lower bound
	// not above its upper one.
	scissor.left = int16_t(std::clamp(int(scissor.left), 0, g.width - 1));
	scissor.right = int16_t(std::clamp(int(scissor.right), 0, g.width - 1));
	scissor.bottom = int16_t(std::clamp(int(scissor.bottom), 0, g.height - 1));
	scissor.top = int16_t(std::clamp(int(scissor.top), 0, g.height - 1));
	if (scissor.IsEmpty()) {
		return;
	}
	if (f.probeCount >= MODERN_CLUSTER_MAX_PROBES) {
		ProbeReject(s, s.probeRejectedOverflow);
		return;
	}
	const specularProbeRecord_t &p = material->SpecularProbe();
	if (!ProbeMaterialValid(p)) {
		ProbeReject(s, s.probeRejectedMaterial);
		return;
	}
	modernSpecularProbeRecord_s r = {};
	if (!ProbeVolumeValid(view, vl, p.boxParallax, r.axis)) {
		ProbeReject(s, s.probeRejectedVolume);
		return;
	}
	modernSpecularProbeAtlasPlacement_s placement = {};
	const rendererProbeAcquire_t place = acquire != nullptr ? acquire : R_ModernClusteredLighting_AcquireProbeAtlas;
	if (place(p.cubeImage, &placement) != MSPA_REJECT_NONE || !ProbePlacementUsable(placement)) {
		ProbeReject(s, s.probeRejectedAtlas);
		return;
	}
	r.sceneIndex = g.sceneIndex;
	// The def pointer was checked by ProbeVolumeValid. The mask keeps the identity non-negative
	// and exact when PackProbe stores it as a float.
	r.lightIdentity = vl.def->index & 0xFFFFFF;
	r.priority = p.priority;
	const float origin[3] = {vl.globalOrigin[0], vl.globalOrigin[1], vl.globalOrigin[2]};
	R_ModernClusteredLighting_CameraPoint(view, origin, r.center);
	std::memcpy(r.tint, p.tint, sizeof(r.tint));
	r.intensity = p.intensity;
	r.blendFraction = p.blendFraction;
	r.boxParallax = p.boxParallax;
	for (int i = 0; i < 3; i++) {
		r.extents[i] = vl.radius[i];
	}
	// A box gets the sphere through its corners, so half sizes 3, 4 and 12 give radius 13; a
	// sphere averages its nearly equal radii.
	r.radius = p.boxParallax ? vl.radius.Length() : (vl.radius[0] + vl.radius[1] + vl.radius[2]) / 3.0f;
	// Center z is the forward distance. With center 100, radius 150 and near plane 4, the range
	// becomes 4 to 250 if the far plane allows it.
	r.minDepth = std::clamp(r.center[2] - r.radius, g.nearZ, g.farZ);
	r.maxDepth = std::clamp(r.center[2] + r.radius, g.nearZ, g.farZ);
	r.scissor = scissor;
	r.placement = placement;
	f.probes.Append(r);
	f.probeCount++;
	g.probeCount++;
	s.probes = f.probeCount;
}

// Needs the grids, clusters and probes of the frame in place. Each probe is judged at the center
// of every cluster it may touch, not over the cluster's whole volume.
void R_ModernClusteredLighting_BinProbes(rendererClusteredLightingStats_s &s) {
	modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	const int clusterCount = std::min(f.clusterCount, f.clusters.Num());
	for (int gi = 0; gi < f.gridCount; gi++) {
		const modernClusterGridRecord_s &g = f.grids[gi];
		float n, farZ;
		ProbeSliceRange(g.nearZ, g.farZ, n, farZ);
		const float *P = g.view != nullptr ? g.view->projectionMat : nullptr;
		// P[0] and P[5] are divisors below. Without usable ones the cluster centers fall back to
		// points on the view axis at the slice's depth.
		const bool projected = P != nullptr && std::fabs(P[0]) > 1e-4f && std::fabs(P[5]) > 1e-4f;
		for (int pi = g.firstProbe; pi < g.firstProbe + g.probeCount && pi < f.probes.Num(); pi++) {
			const modernSpecularProbeRecord_s &r = f.probes[pi];
			auto tile = [](int tiles, int coordinate, int extent) {
				// With 16 tiles over 1280 pixels, pixel 1279 gives 20464 / 1280, which truncates
				// to tile 15. The 64-bit product cannot overflow.
				return std::clamp(int((int64_t(tiles) * coordinate) / std::max(1, extent)), 0, tiles - 1);
			};
			const int x0 = tile(g.tilesX, r.scissor.left, g.width), x1 = tile(g.tilesX, r.scissor.right, g.width);
			const int y0 = tile(g.tilesY, r.scissor.bottom, g.height), y1 = tile(g.tilesY, r.scissor.top, g.height);
			const int z0 = R_ModernClusteredLighting_DepthSliceForZ(r.minDepth, g.nearZ, g.farZ, g.slices);
			const int z1 = R_ModernClusteredLighting_DepthSliceForZ(r.maxDepth, g.nearZ, g.farZ, g.slices);
			const float blend = r.radius * r.blendFraction;
			const bool weighted = std::isfinite(r.radius) && r.radius > 0.0f && std::isfinite(blend) && blend > 0.0f;
			for (int z = z0; z <= z1; z++) {
				// The geometric middle of the slice, matching the geometric spacing. With near 4,
				// far 1024 and 4 slices, slice 0 spans 4 to 16 and its center is 4 * 256^0.125 =
				// 8.
				const float zc = n * std::pow(farZ / n, (float(z) + 0.5f) / float(std::max(1, g.slices)));
				for (int y = y0; y <= y1; y++) {
					for (int x = x0; x <= x1; x++) {
						// x runs fastest, then y, then z. For 16 by 9 tiles and first cluster 0,
						// cell (3, 2, 1) is (2 + 9) * 16 + 3 = 179. PackProbeViews keeps this
						// order.
						const int cluster = (y + z * g.tilesY) * g.tilesX + g.firstCluster + x;
						if (cluster < 0 || cluster >= clusterCount) {
							continue;
						}
						float c[3] = {0.0f, 0.0f, zc};
						if (projected) {
							// Undoes the projection at depth zc, with P[8] and P[9] covering an
							// off-center frustum. x is negated because the camera basis counts it
							// along the left axis.
							c[0] = -(((float(x) + 0.5f) / float(g.tilesX) * 2.0f - 1.0f + P[8]) * zc / P[0]);
							c[1] = ((float(y) + 0.5f) / float(g.tilesY) * 2.0f - 1.0f + P[9]) * zc / P[5];
						}
						const float d[3] = {c[0] - r.center[0], c[1] - r.center[1], c[2] - r.center[2]};
						const float distance = std::sqrt(ProbeDot3(d, d));
						modernClusterProbeSlot_s candidate = {pi, 0.0f, r.lightIdentity, 0.0f};
						if (weighted && distance < r.radius) {
							// Full weight in the core, falling linearly to 0 over the outer blend
							// band. Radius 100 with blend fraction 0.25 gives a band of 25:
							// distance 90 weighs 0.4, while distance 60 is capped at 1.
							candidate.weight = std::min(1.0f, (r.radius - distance) / blend);
							candidate.priority = float(r.priority);
							if (candidate.weight > 0.0f) {
								ProbeInsertSlot(f.clusters[cluster].probes, candidate);
							}
						} else if (r.lightIdentity >= 0) {
							// The probe may still touch this cluster although its center lies
							// outside the radius, so it is kept as a fallback. Priority -1 ranks
							// it below every covering probe, and the tiny weight orders fallbacks
							// among themselves by material priority.
							candidate.priority = -1.0f;
							candidate.weight = float(r.priority + 1) * 1e-6f;
							ProbeInsertSlot(f.clusters[cluster].probes, candidate);
						}
					}
				}
			}
		}
	}
	// Counted after binning, since later candidates can push earlier ones out of their slots.
	int refs = 0;
	for (int ci = 0; ci < clusterCount; ci++) {
		refs += (f.clusters[ci].probes[0].probe >= 0 ? 1 : 0) + (f.clusters[ci].probes[1].probe >= 0 ? 1 : 0);
	}
	s.probeRefs = refs;
}

// Returns 0 when the probes must not be used: a lossy frame, no probes, too many, or an atlas that
// is not ready. Otherwise the result is a nonzero 24-bit number.
uint32_t R_ModernClusteredLighting_ProbeUploadGeneration(const rendererClusteredLightingStats_s &s) {
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	(void)s;
	if (!f.probeBinningLossless || f.probeCount <= 0 || f.probeCount > MODERN_CLUSTER_MAX_PROBES ||
	    !R_ModernSpecularProbeAtlas_Ready() || !R_ModernSpecularProbeAtlas_FrameReady()) {
		return 0;
	}
	const uint64_t generation = R_ModernSpecularProbeAtlas_Stats().generation;
	return generation == 0 ? 0 : ProbeLow24(generation);
}

void R_ModernClusteredLighting_PackProbe(const modernSpecularProbeRecord_s &r, uint32_t generation,
                                         rendererSpecularProbeRecord_t &o) {
	ProbeSet4(o.positionRadius, r.center[0], r.center[1], r.center[2], r.radius);
	ProbeSet4(o.tintIntensity, r.tint[0], r.tint[1], r.tint[2], r.intensity);
	ProbeSet4(o.axisXPriority, r.axis[0][0], r.axis[0][1], r.axis[0][2], float(r.priority));
	ProbeSet4(o.axisYBlend, r.axis[1][0], r.axis[1][1], r.axis[1][2], r.blendFraction);
	ProbeSet4(o.axisZSlot, r.axis[2][0], r.axis[2][1], r.axis[2][2], float(r.placement.slot));
	ProbeSet4(o.identity, float(r.lightIdentity & 0xFFFFFF), float(ProbeLow24(r.placement.residencyGeneration)),
	     float(ProbeLow24(r.placement.sourceStorageGeneration)), float(generation));
	ProbeSet4(o.boxExtents, r.extents[0], r.extents[1], r.extents[2], r.boxParallax ? 1.0f : 0.0f);
}

// Appends without clearing, so callers empty views first. Grids without probes get no entry, which
// means an entry must be matched by its view pointer and not by grid index.
void R_ModernClusteredLighting_PackProbeViews(uint32_t generation, std::vector<rendererSpecularProbeView_t> &views) {
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	for (int gi = 0; gi < f.gridCount; gi++) {
		const modernClusterGridRecord_s &g = f.grids[gi];
		if (g.probeCount <= 0) {
			continue;
		}
		views.emplace_back();
		rendererSpecularProbeView_t &v = views.back();
		v.view = g.view;
		const int count = std::min(g.probeCount, MODERN_CLUSTER_MAX_PROBES);
		ProbeSet4(v.header[0], float(g.tilesX), float(g.tilesY), float(g.slices), float(count));
		ProbeSet4(v.header[1], g.nearZ, g.farZ, std::max(1e-4f, std::log(g.farZ / std::max(0.01f, g.nearZ))),
		     float(generation));
		if (g.view != nullptr) {
			const kaVec3 &o = g.view->request.origin;
			const kaMat3 &axis = g.view->request.axis;
			ProbeSet4(v.header[2], o[0], o[1], o[2], 0.0f);
			// The same axis order as the camera basis in which the probe centers and axes are
			// stored.
			const int order[3] = {1, 2, 0}; // left, up, forward
			for (int i = 0; i < 3; i++) {
				ProbeSet4(v.header[3 + i], axis[order[i]][0], axis[order[i]][1], axis[order[i]][2], 0.0f);
			}
			const float *P = g.view->projectionMat;
			ProbeSet4(v.header[6], P[0], P[5], P[8], P[9]);
		}
		for (int i = 0; i < count && g.firstProbe + i < f.probes.Num(); i++) {
			R_ModernClusteredLighting_PackProbe(f.probes[g.firstProbe + i], generation, v.probes[i]);
		}
		// Two entries per cluster, best first: local cluster 10 uses entries 20 and 21. All bits
		// set marks an empty slot.
		v.indices.assign(size_t(std::max(0, g.clusterCount)) * 2, 0xFFFFFFFFu);
		for (int local = 0; local < g.clusterCount; local++) {
			const int global = g.firstCluster + local;
			if (global < 0 || global >= f.clusters.Num()) {
				continue;
			}
			for (int k = 0; k < 2; k++) {
				// Slots hold frame-wide indices while the packed view has its own probe array, so
				// frame probe 7 in a grid starting at 5 becomes 2.
				const int probe = f.clusters[global].probes[k].probe - g.firstProbe;
				if (f.clusters[global].probes[k].probe >= 0 && probe >= 0 && probe < count) {
					v.indices[size_t(local) * 2 + size_t(k)] = uint32_t(probe);
				}
			}
		}
	}
}

// Both outputs are reset before anything can fail. Test views are copied out without a build,
// leaving the stats at their defaults. True does not promise probes: a valid build without any
// leaves views empty.
bool R_ModernClusteredLighting_PrepareProbes(const kaScenePacketFrame &frame, rendererProbeAcquire_t acquire,
                                             unsigned long generation, std::vector<rendererSpecularProbeView_t> &views,
                                             rendererClusteredLightingStats_s &stats) {
	views.clear();
	stats = {};
	if (rg_probeViewsForTest != nullptr) {
		views = *rg_probeViewsForTest;
		return true;
	}
	// BuildFrame takes a null callback as a full frame build, so null must not get through to it.
	if (acquire == nullptr || generation == 0) {
		return false;
	}
	R_ModernClusteredLighting_BuildFrame(frame, true, stats, acquire);
	if (!stats.valid) {
		return false;
	}
	const uint32_t packed = ProbeLow24(generation);
	stats.probeFrameReady = true;
	stats.probeGeneration = int32_t(packed);
	stats.probesUploaded = stats.probes;
	R_ModernClusteredLighting_PackProbeViews(packed, views);
	return true;
}

// Stops at the first scene with a probe light and builds nothing; test views, when set, decide the
// answer by being non-empty or not.
bool R_ModernClusteredLighting_FrameHasProbeLights(const kaScenePacketFrame &frame) {
	if (rg_probeViewsForTest != nullptr) {
		return !rg_probeViewsForTest->empty();
	}
	for (int i = 0; i < frame.NumScenes(); i++) {
		if (R_ModernClusteredLighting_ViewHasProbeLights(frame.Scene(i).view)) {
			return true;
		}
	}
	return false;
}

// Packs the frame data as the last build left it, without building again, so it must run before
// that data is replaced. On failure views is left empty.
bool R_ModernClusteredLighting_ExportProbeViews(unsigned long generation, std::vector<rendererSpecularProbeView_t> &views) {
	views.clear();
	const rendererClusteredLightingStats_s *s = R_ModernClusteredLighting_Stats();
	if (generation == 0 || s == nullptr || !s->valid || s->probes <= 0 || !s->probeFrameReady) {
		return false;
	}
	R_ModernClusteredLighting_PackProbeViews(ProbeLow24(generation), views);
	return true;
}

void R_ModernClusteredLighting_SetTestProbeViews(std::vector<rendererSpecularProbeView_t> *views) {
	rg_probeViewsForTest = views;
}
