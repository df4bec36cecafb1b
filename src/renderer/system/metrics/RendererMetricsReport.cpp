/*
 * Turns one frame's metrics record and the upload counters into console text, as fixed key=value
 * lines whose detail depends on the report level. The entry point at the end builds the GPU time
 * text once, then picks either the full set of lines or a single summary that appears at most once
 * per 60 frames. The small helpers above it turn flags, modes, byte counts and sums into printable
 * values, and the printers only read the records they are given. The only state written here is
 * the frame number of the last summary, which lives outside this code and paces the next one. Both
 * paths end by asking the benchmark code to print its latest capture.
 */
#include <cstdio>

#include "engine/common/Common.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/metrics/RendererMetricsLocal.h"
#include "renderer/system/packets/ScenePacket.h"

// The report prints with the metrics mutex held: nothing here may call back into the metrics.

namespace {

// Gives every flag the same 0 or 1 form for a %d field. In the argument lists below, a value
// wrapped in B is a yes/no state, while a bare one is a count, size or time.
int B(bool flag) { return flag ? 1 : 0; }

// Bytes to KB, truncated toward zero.
int KB(int bytes) { return bytes / 1024; }

// The returned text is a string literal, so the pointer stays valid for as long as the program
// runs and nobody frees it.
const char *PacketSource(const rendererMetricsScenePackets_s &p) {
	// The front end wins when both flags are set, so a frame marked by both prints "frontend";
	// "none" means that neither flag was set.
	return p.frontEndDerived ? "frontend" : p.backendDerived ? "backend" : "none";
}

// Takes a plain int, so a value outside the known modes is accepted and still yields printable
// text. The names are part of the report's text: anything that searches the output for
// "legacyFallback" depends on this exact spelling.
const char *ExecutorMode(int mode) {
	switch (mode) {
	case RENDERER_MODERN_EXECUTOR_METRICS_OFF:
		return "off";
	case RENDERER_MODERN_EXECUTOR_METRICS_UNAVAILABLE:
		return "unavailable";
	case RENDERER_MODERN_EXECUTOR_METRICS_PREPARED:
		return "prepared";
	case RENDERER_MODERN_EXECUTOR_METRICS_LEGACY_FALLBACK:
		return "legacyFallback";
	// A mode added to the metrics constants prints as "unknown" until it gets its own case here.
	default:
		return "unknown";
	}
}

// Adds in unsigned arithmetic because overflow of a signed int is undefined behaviour, while
// unsigned addition wraps. A sum that is too large therefore shows up as a wrapped number instead
// of breaking the report: 2147483647 + 1 comes out as -2147483648 on the usual two's complement
// platforms. Small and negative inputs add as normal.
int Sum(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }

// Folds the separate byte counts of the clustered lighting record into the one bytes=…KB figure of
// the full frame line; the summary leaves that figure out.
int ClusterBytesKB(const rendererMetricsClusteredLighting_s &c) {
	// The total is kept in 64 bits, since several int byte counts can together pass the int range,
	// for example two of 1500000000 each.
	long long sum = 0;
	for (int bytes : c.bytes) {
		sum += bytes;
	}
	// Dividing once, after the sum, keeps the fractions that a division per entry would lose: two
	// entries of 600 bytes give 1200 / 1024 = 1, where 600 / 1024 twice would give 0. The result
	// is narrowed back to int for the %d field.
	return static_cast<int>(sum / 1024);
}

// Writes the text for the gpu= field into the caller's buffer. The size must be the real size of
// that buffer, as snprintf uses it to cut the text and to leave room for the closing zero.
void GpuText(const rendererGpuTimerRecord_s &g, char *text, int size) {
	// A record without a valid sample prints a word rather than 0ms, so a missing measurement
	// can't be mistaken for a GPU that had nothing to do.
	if (!g.valid) {
		std::snprintf(text, static_cast<size_t>(size), "not-sampled");
		return;
	}
	int sum = 0;
	// Walks every pass slot, including forward, composite and indirect, which the gpuPass group of
	// the frame line doesn't list because they stand on the path lines. With 4 ms in 3D and 3 ms
	// in forward, gpu= shows 7ms while gpuPass accounts for only 4 of them.
	for (int msec : g.passMsec) {
		sum = Sum(sum, msec);
	}
	std::snprintf(text, static_cast<size_t>(size), "%dms", sum);
}

// Reads the global GL configuration at the time of printing, not the frame record, so the tier
// shown is the current one even if the frame was recorded under another.
const char *Tier() { return RendererTier_Name(glConfig.tier); }

// Decides whether the shadow plan line is worth printing, so that frames without shadow planning
// don't add a line of zeros.
bool ShadowPlanRecorded(const rendererMetricsShadowPlanner_s &s) {
	// Only these nine counters decide. Masks, streaks, the budget and the pass counts don't count
	// as a sign of work: a record with budget=4 and zeros here prints nothing, while a single
	// tracked light brings out the whole line. A new counter that can be the only nonzero one has
	// to be added to this test to be seen.
	return s.descriptors > 0 || s.invariantFailures > 0 || s.eligible > 0 || s.nonProjected > 0 ||
	       s.budgetThrottled > 0 || s.tracked > 0 || s.rejectedLights > 0 || s.reuse > 0 || s.isolated > 0;
}

void PrintShadowPlan(const rendererMetricsShadowPlanner_s &s) {
	// The two masks print in hex, so single bits can be read off: a reasonMask of 5 appears as
	// 0x05, meaning bits 0 and 2. The widths 8 and 2 are minimums, so a larger value is still
	// printed in full.
	common->Printf("rendererMetrics shadowPlan(descriptors=%d invariantFailures=%d mask=0x%08x "
	               "projectedCSM(eligible=%d cascaded=%d suppressed=%d nonProjected=%d) budgetThrottled=%d "
	               "reasonMask=0x%02x history(tracked=%d repeated=%d recovered=%d maxStreak=%d maxLight=%d) "
	               "lod(rejectedLights=%d budget=%d unmapped=%d) arb2Cache(reuse=%d isolated=%d hitPasses=%d "
	               "freshPasses=%d))\n",
	               s.descriptors, s.invariantFailures, s.mask, s.eligible, s.cascaded, s.suppressed, s.nonProjected,
	               s.budgetThrottled, s.reasonMask, s.tracked, s.repeated, s.recovered, s.maxStreak, s.maxLight,
	               s.rejectedLights, s.budget, s.unmapped, s.reuse, s.isolated, s.hitPasses, s.freshPasses);
}

// Prints the long level 2 line. The GPU text comes in ready made, so this line and the summary
// word the same measurement alike.
void PrintFrameLine(const rendererMetricsFrame_s &f, const rendererUploadStats_s &u, const char *gpu) {
	const rendererMetricsScenePackets_s &p = f.packets;
	const rendererMetricsRenderGraph_s &g = f.graph;
	const rendererMetricsRenderGraphResources_s &r = f.graphResources;
	const materialResourceTableStats_s &m = f.materialTable;
	const rendererMetricsModernExecutor_s &e = f.modernExecutor;
	const rendererMetricsDeferredResolve_s &d = f.deferred;
	const rendererMetricsClusteredLighting_s &c = f.clusteredLighting;
	const glStateCacheStats_s &s = f.stateCache;
	const rendererGpuTimerRecord_s &t = f.gpuTimers;
	// Printf matches values to the format by position alone, so a field added, dropped or moved in
	// the text needs the same change at the same place in the arguments. One slip shifts every
	// later value, and a number landing on a %s would be read as a pointer. The group comments
	// among the arguments follow the order of the groups in the text. Units differ here: uploads=
	// is in plain bytes, while the ring, overflow and static figures go through KB, so 1536
	// overflow bytes print as 1. The status and last texts must be terminated strings.
	common->Printf(
	    "rendererMetrics frame=%d tier=%s fe=%dms visibility=%dms packet=%dms graph=%dms submit=%dms be=%dms "
	    "present=%dms gpu=%s views=%d ents=%d lights=%d draws=%d surf=%d verts=%d idx=%d "
	    "uploads=%d stalls=%d ring=%d/%dKB allocs=%d overflow=%d static=%dKB/%d live=%d/%dKB writes(p=%d map=%d sub=%d) "
	    "packets(source=%s scene=%d pass=%d draw=%d clipped=%d cmd=%d views=%d overflow=%d cause=%s sortFailures=%d "
	    "categories(world=%d subview=%d remote=%d fx=%d viewmodel=%d demo=%d gui=%d post=%d present=%d command=%d)) "
	    "resources(materials=%d geometryRecords=%d instances=%d withMaterial=%d materialRefs=%d geometryRefs=%d "
	    "instanceRefs=%d geometry=%d regs=%d ibo=%d vbo=%d) "
	    "graph(pass=%d packets=%d scenes=%d draw=%d cmd=%d res=%d imported=%d transient=%d aliasable=%d access=%d "
	    "read=%d write=%d clear=%d resolve=%d invalidate=%d present=%d overflow=%d) "
	    "graphGL(prepared=%d available=%d handles=%d imported=%d transient=%d textures=%d buffers=%d physical=%d "
	    "new=%d reuse=%d aliasReuse=%d fbo=%d/%d skipped(imported=%d buffer=%d) lifetimeFailures=%d overflow=%d "
	    "status='%s') "
	    "materialTable(prepared=%d available=%d records=%d source=%d draws=%d textures=%d classic=%d arrays=%d "
	    "views=%d bindless=%d/%d classes(o=%d p=%d t=%d gui=%d post=%d) fallback=%d missing=%d unsupported=%d "
	    "reasons(matl=%d nodraw=%d image=%d custom=%d dynamic=%d texgen=%d current=%d slots=%d) status='%s') "
	    "modernExec(mode=%s vao=%d ubo=%d shaderLib=%d shaders=%d shaderFails=%d passes=%d/%d fallback=%d draws=%d "
	    "material=%d resources=%d geometry=%d plan=%d planDraws=%d depth=%d materialFamily=%d planFallback=%d "
	    "batches=%d switches=%d materialSwitches=%d planOverflow=%d submit=%d submitDraws=%d submitDepth=%d "
	    "submitMaterial=%d submitFallback=%d missing(vbo=%d ibo=%d) indexUpload=%d submitted=%d/%d "
	    "submittedFallback=%d submittedUpload=%d submitBatches(program=%d vbo=%d ibo=%d scissor=%d material=%d) "
	    "uniforms=%d frameUBO=%d submitOverflow=%d "
	    "visibleDepth(req=%d exec=%d res=%d/%d draws=%d alpha=%d skinned=%d shadow=%d fallback=%d/%d stencil=%d "
	    "mismatch=%d overlay=%d/%d) "
	    "gbuffer(req=%d exec=%d res=%d mrt=%d draws=%d fallback=%d att=%d bpp=%d bw=%dKB overlay=%d/%d) "
	    "deferred(req=%d exec=%d res=%d out=%d program=%d cluster=%d pixels=%d lights=%d p=%d proj=%d lightGrid=%d "
	    "reads=%d fallback=%d unsupported=%d fog=%d special=%d overflow=%d clear=%d debug=%d overlay=%d/%d) "
	    "cluster(req=%d valid=%d grids=%d lights=%d p=%d proj=%d fog=%d ambient=%d special=%d shadow=%d/%d "
	    "blocked=%d buffer=%d clusters=%d active=%d refs=%d csr=%d records=%d+%d compute=%d/%d/%d overflow=%d/%d "
	    "overflowRefs=%d max=%d grid=%dx%dx%d build=%dms ubo=%d bytes=%dKB overlay=%d/%d)) "
	    "stateCache(hits=%d misses=%d invalidations=%d legacyResets=%d labels=%d groups=%d prog=%d vao=%d buf=%d "
	    "tex=%d sampler=%d fbo=%d blend=%d depth=%d stencil=%d raster=%d viewport=%d scissor=%d color=%d last='%s') "
	    "gpuPass(3d=%d/%d 2d=%d/%d rt=%d/%d copy=%d/%d special=%d/%d setbuf=%d/%d swap=%d/%d deferred=%d/%d "
	    "dropped=%d) "
	    "cmds(3d=%d 2d=%d rt=%d copy=%d swap=%d)\n",
	    // header
	    f.frame, Tier(), f.frontEndMsec, f.visibilityMsec, f.packetBuildMsec, f.graphBuildMsec, f.submitMsec,
	    f.backEndMsec, f.presentMsec, gpu, f.views, f.entities, f.lights, f.draws, f.surfaces, f.vertexes, f.indexes,
	    // uploads
	    f.uploadBytes, f.bufferStalls, KB(u.ringUsed), KB(u.ringBytes), u.streamAllocations, KB(u.overflowBytes),
	    KB(u.staticUploadBytes), u.staticAllocations, u.staticBuffersLive, KB(u.staticBytesLive), u.persistentWrites,
	    u.mapRangeWrites, u.subdataWrites,
	    // packets
	    PacketSource(p), p.scenes, p.passes, p.draws, p.clipped, p.cmds, p.drawViews, B(p.overflow),
	    ScenePacketOverflowCause_Name(p.cause), p.sortFailures, p.world, p.subview, p.remote, p.fx, p.viewmodel,
	    p.demo, p.gui, p.post, p.present, p.command,
	    // resources
	    p.materials, p.geometryRecords, p.instanceRecords, p.withMaterial, p.resources, p.geometryRecordRefs,
	    p.instanceRefs, p.geometry, p.regs, p.indexCache, p.ambientCache,
	    // graph
	    g.pass, g.packets, g.scenes, g.draw, g.cmd, g.res, g.imported, g.transient, g.aliasable, g.access, g.read,
	    g.write, g.clear, g.resolve, g.invalidate, g.present, B(g.overflow),
	    // graphGL
	    B(r.prepared), B(r.available), r.handles, r.imported, r.transient, r.textures, r.buffers, r.physical,
	    r.created, r.reuse, r.aliasReuse, r.fbo, r.fbo2, r.skippedImported, r.skippedBuffer, r.lifetimeFailures,
	    B(r.overflow), r.status,
	    // materialTable
	    B(m.prepared), B(m.available), m.records, m.sourceRecords, m.drawReferences, m.textures, m.classicTextures,
	    m.arrayTextures, m.views, B(m.bindlessAvailable), B(m.bindless), m.opaqueRecords, m.perforatedRecords,
	    m.translucentRecords, m.guiRecords, m.postProcessRecords, m.fallbackRecords, m.missing, m.unsupported,
	    m.missingMaterial, m.noDrawStages, m.missingImage, m.customProgram, m.dynamicImage, m.unsupportedTexgen,
	    m.needsCurrentRender, m.tooManyTextures, m.status,
	    // modernExec
	    ExecutorMode(e.mode), B(e.vao), B(e.ubo), B(e.shaderLib), e.shaders, e.shaderFails, e.passes, e.passes2,
	    e.fallback, e.draws, e.material, e.resources, e.geometry, B(e.plan), e.planDraws, e.depth, e.materialFamily,
	    e.planFallback, e.batches, e.switches, e.materialSwitches, B(e.planOverflow), B(e.submit), e.submitDraws,
	    e.submitDepth, e.submitMaterial, e.submitFallback, e.missingVbo, e.missingIbo, e.indexUpload, B(e.submitted),
	    e.submitted2, e.submittedFallback, e.submittedUpload, e.batchProgram, e.batchVbo, e.batchIbo, e.batchScissor,
	    e.batchMaterial, e.uniforms, e.frameUBO, B(e.submitOverflow),
	    // visibleDepth
	    B(e.depthReq), B(e.depthExec), B(e.depthRes), B(e.depthRes2), e.depthDraws, e.depthAlpha, e.depthSkinned,
	    e.depthShadow, e.depthFallback, e.depthFallback2, e.depthStencil, e.depthMismatch, B(e.depthOverlay),
	    e.depthOverlay2,
	    // gbuffer
	    B(e.gbufferReq), B(e.gbufferExec), B(e.gbufferRes), B(e.gbufferMrt), e.gbufferDraws, e.gbufferFallback,
	    e.gbufferAtt, e.gbufferBpp, e.gbufferBw, B(e.gbufferOverlay), e.gbufferOverlay2,
	    // deferred
	    B(d.req), B(d.exec), B(d.res), B(d.out), B(d.program), B(d.cluster), d.pixels, d.lights, d.p, d.proj,
	    d.lightGrid, d.reads, d.fallback, d.unsupported, d.fog, d.special, d.overflow, d.clear, d.debug, B(d.overlay),
	    d.overlay2,
	    // cluster
	    B(c.req), B(c.valid), c.grids, c.lights, c.p, c.proj, c.fog, c.ambient, c.special, c.shadow, c.shadow2,
	    c.blocked, B(c.buffer), c.clusters, c.active, c.refs, B(c.csr), c.records, c.records2, B(c.compute),
	    B(c.compute2), c.compute3, B(c.overflow), c.overflow2, c.overflowRefs, c.max, c.gridX, c.gridY, c.gridZ,
	    c.buildMsec, B(c.ubo), ClusterBytesKB(c), B(c.overlay), c.overlay2,
	    // stateCache
	    s.hits, s.misses, s.invalidations, s.legacyResets, B(s.labels), B(s.debugGroups), s.programMisses,
	    s.vertexArrayMisses, s.bufferMisses, s.textureMisses, s.samplerMisses, s.framebufferMisses, s.blendMisses,
	    s.depthMisses, s.stencilMisses, s.rasterMisses, s.viewportMisses, s.scissorMisses, s.colorMaskMisses, s.last,
	    // gpuPass
	    t.passMsec[RENDERER_GPU_TIMER_3D], t.passCount[RENDERER_GPU_TIMER_3D], t.passMsec[RENDERER_GPU_TIMER_2D],
	    t.passCount[RENDERER_GPU_TIMER_2D], t.passMsec[RENDERER_GPU_TIMER_RT], t.passCount[RENDERER_GPU_TIMER_RT],
	    t.passMsec[RENDERER_GPU_TIMER_COPY], t.passCount[RENDERER_GPU_TIMER_COPY],
	    t.passMsec[RENDERER_GPU_TIMER_SPECIAL], t.passCount[RENDERER_GPU_TIMER_SPECIAL],
	    t.passMsec[RENDERER_GPU_TIMER_SETBUF], t.passCount[RENDERER_GPU_TIMER_SETBUF],
	    t.passMsec[RENDERER_GPU_TIMER_SWAP], t.passCount[RENDERER_GPU_TIMER_SWAP],
	    t.passMsec[RENDERER_GPU_TIMER_DEFERRED], t.passCount[RENDERER_GPU_TIMER_DEFERRED], t.dropped,
	    // cmds
	    f.commands[RENDERER_METRICS_CMD_3D], f.commands[RENDERER_METRICS_CMD_2D],
	    f.commands[RENDERER_METRICS_CMD_RENDER_TARGET], f.commands[RENDERER_METRICS_CMD_COPY],
	    f.commands[RENDERER_METRICS_CMD_SWAP]);
}

// Prints five further level 2 lines, one for each optional rendering path, without testing whether
// the path ran. A path that was off still gets its line, and its req and exec style flags tell
// that apart from a path that ran and drew nothing.
void PrintPathLines(const rendererMetricsFrame_s &f, const rendererUploadStats_s &u) {
	const rendererGpuTimerRecord_s &t = f.gpuTimers;
	const rendererMetricsForwardPlus_s &fp = f.forwardPlus;
	// The closing gpu=a/b pair is the timer's milliseconds and its count for the forward pass,
	// taken from the timer record rather than the forward record.
	common->Printf("rendererMetrics forwardPlus(req=%d exec=%d res=%d scene=%d depth=%d program=%d cluster=%d "
	               "draws=%d opaque=%d alpha=%d transparent=%d viewmodel=%d fog=%d batches=%d fallback=%d "
	               "resource=%d material=%d geometry=%d texture=%d blend=%d effects=%d sort=%d overdraw=%d reads=%d "
	               "lights=%d point=%d projected=%d lightGrid=%d clear=%d gpu=%d/%d)\n",
	               B(fp.req), B(fp.exec), B(fp.res), B(fp.scene), B(fp.depth), B(fp.program), B(fp.cluster),
	               fp.draws, fp.opaque, fp.alpha, fp.transparent, fp.viewmodel, fp.fog, fp.batches, fp.fallback,
	               fp.resource, fp.material, fp.geometry, fp.texture, fp.blend, fp.effects, fp.sort, fp.overdraw,
	               fp.reads, fp.lights, fp.point, fp.projected, fp.lightGrid, fp.clear,
	               t.passMsec[RENDERER_GPU_TIMER_FORWARD], t.passCount[RENDERER_GPU_TIMER_FORWARD]);
	const rendererMetricsModernVisible_s &v = f.modernVisible;
	// Ends with the same kind of timer pair, here from the composite slot.
	common->Printf("rendererMetrics modernVisible(req=%d exec=%d res=%d program=%d source=%d hybrid=%d "
	               "backBuffer=%d shadow=%d hdr=%d postHandoff=%d blocked=%d composed=%d copies=%d postComposed=%d "
	               "depthCopies=%d pixels=%d modern=%d legacy=%d disabled=%d fallback=%d ownerFallback=%d "
	               "resourceFallback=%d gui=%d post=%d special=%d subview=%d present=%d clear=%d gpu=%d/%d)\n",
	               B(v.req), B(v.exec), B(v.res), B(v.program), B(v.source), B(v.hybrid), B(v.backBuffer),
	               B(v.shadow), B(v.hdr), B(v.postHandoff), B(v.blocked), v.composed, v.copies, v.postComposed,
	               v.depthCopies, v.pixels, v.modern, v.legacy, v.disabled, v.fallback, v.ownerFallback,
	               v.resourceFallback, v.gui, v.post, v.special, v.subview, v.present, v.clear,
	               t.passMsec[RENDERER_GPU_TIMER_COMPOSITE], t.passCount[RENDERER_GPU_TIMER_COMPOSITE]);
	const rendererMetricsGpuDriven_s &g = f.gpuDriven;
	// The key gpu= appears twice in this line. The first, with three numbers, comes from the
	// GPU-driven record itself; the last, with two, is the time and count of the indirect timer
	// slot. A parser has to tell them apart by position.
	common->Printf("rendererMetrics gpuDriven(req=%d exec=%d res=%d validation=%d readback=%d indirect=%d "
	               "multiDraw=%d source=%d eligible=%d generated=%d culled=%d visible=%d cpu=%d/%d/%d gpu=%d/%d/%d "
	               "clusters=%d/%d readbacks=%d mismatches=%d indirectCalls=%d batches=%d fallback=%d dispatches=%d "
	               "gpu=%d/%d)\n",
	               B(g.req), B(g.exec), B(g.res), B(g.validation), B(g.readback), B(g.indirect), B(g.multiDraw),
	               g.source, g.eligible, g.generated, g.culled, g.visible, g.cpu, g.cpu2, g.cpu3, g.gpu, g.gpu2,
	               g.gpu3, g.clusters, g.clusters2, g.readbacks, g.mismatches, g.indirectCalls, g.batches, g.fallback,
	               g.dispatches, t.passMsec[RENDERER_GPU_TIMER_INDIRECT], t.passCount[RENDERER_GPU_TIMER_INDIRECT]);
	const rendererMetricsModernVisibility_s &m = f.modernVisibility;
	// Here gpu=a/b holds two values of the visibility record and isn't a timer pair, unlike on the
	// lines above. The key saved= also occurs twice, the second time for the shadow casters.
	common->Printf("rendererMetrics modernVisibility(req=%d enabled=%d portalPVS=%d scenes=%d portalAreas=%d "
	               "rejectedAreas=%d cpu=%d/%d gpu=%d/%d scissor=%d frustum=%d hiz(req=%d ready=%d built=%d "
	               "levels=%d build=%dms rejected=%d) saved=%d/%d fallback=%d temporal=%d noQueryStall=%d "
	               "shadowCasters=%d/%d saved=%d/%d)\n",
	               B(m.req), B(m.enabled), B(m.portalPVS), m.scenes, m.portalAreas, m.rejectedAreas, m.cpu, m.cpu2,
	               m.gpu, m.gpu2, m.scissor, m.frustum, B(m.hizReq), B(m.hizReady), B(m.hizBuilt), m.hizLevels,
	               m.hizBuildMsec, m.hizRejected, m.saved, m.saved2, m.fallback, m.temporal, B(m.noQueryStall),
	               m.shadowCasters, m.shadowCasters2, m.shadowSaved, m.shadowSaved2);
	const rendererMetricsLowOverhead_s &l = f.lowOverhead;
	const rendererMetricsRenderGraphResources_s &r = f.graphResources;
	// Three sources meet in this line: the low overhead record, the DSA and classic counters of
	// the graph resources, and the upload statistics for the upload(...) group. The upload values
	// aren't part of the frame record, so they match the frame only if the caller passes the
	// statistics that belong to it.
	common->Printf("rendererMetrics lowOverhead(req=%d ready=%d dsa=%d multiBind=%d bindless=%d/%d sampler=%d "
	               "dsaUpdates=%d framebufferDSA=%d samplerDSA=%d/%d bufferMultiBind=%d textureMultiBind=%d "
	               "samplerMultiBind=%d classicTextureBinds=%d compactedBatches=%d restores=%d/%d textureTable=%d/%d "
	               "tableSize=%d/%d desc=%d draws=%d uniforms=%d fallback=%d graphDSA(tex=%d params=%d fbo=%d) "
	               "graphClassic(tex=%d fbo=%d) upload(persistent=%d default=%d buffers=%d index=%d fences=%d/%d "
	               "submitFailures=%d waits=%d timeouts=%d fallbacks=%d waitFailures=%d sync=%d))\n",
	               B(l.req), B(l.ready), B(l.dsa), B(l.multiBind), B(l.bindless), B(l.bindless2), B(l.sampler),
	               l.dsaUpdates, l.framebufferDSA, l.samplerDSA, l.samplerDSA2, l.bufferMultiBind, l.textureMultiBind,
	               l.samplerMultiBind, l.classicTextureBinds, l.compactedBatches, l.restores, l.restores2,
	               B(l.textureTable), B(l.textureTable2), l.tableSize, l.tableSize2, l.desc, l.draws, l.uniforms,
	               l.fallback, r.dsaTextures, r.dsaParameters, r.dsaFramebuffers, r.classicTextures,
	               r.classicFramebuffers, B(u.persistent), B(u.persistentAllowed), u.frameBufferCount,
	               u.frameBufferIndex, u.fencesCreated, u.fencesRetired, u.fenceSubmitFailures, u.fenceWaits,
	               u.fenceTimeouts, u.frameBufferFallbacks, u.fenceWaitFailures, B(u.sync));
}

// The level 1 form: one shorter line with many values packed as a/b pairs. It carries no frame
// number, unlike the full frame line.
void PrintSummary(const rendererMetricsFrame_s &f, const rendererUploadStats_s &u, const char *gpu) {
	const rendererMetricsScenePackets_s &p = f.packets;
	const rendererMetricsRenderGraph_s &g = f.graph;
	const rendererMetricsRenderGraphResources_s &r = f.graphResources;
	const materialResourceTableStats_s &m = f.materialTable;
	const rendererMetricsModernExecutor_s &e = f.modernExecutor;
	const rendererMetricsDeferredResolve_s &d = f.deferred;
	const rendererMetricsClusteredLighting_s &c = f.clusteredLighting;
	const glStateCacheStats_s &s = f.stateCache;
	// Keys shared with the full line don't always hold the same thing. uploads= is in KB here. The
	// visibleDepth and deferred fallback figures each add two counters that the full line prints
	// apart, so a depth fallback of 3/2 there reads 5 here. The pairs also have their own order:
	// deferred=a/b is executed, then requested, and visibleDepth=a/b is depth draws, then shadow.
	// As in the full line, text and arguments must change together.
	common->Printf(
	    "rendererMetrics summary tier=%s fe=%dms visibility=%dms packet=%dms graph=%dms submit=%dms be=%dms "
	    "present=%dms gpu=%s views=%d ents=%d lights=%d draws=%d "
	    "uploads=%dKB stalls=%d ring=%d/%dKB overflow=%dKB static=%dKB/%d live=%d/%dKB "
	    "packets=%s:%d/%d/%d clipped=%d packetOverflow=%d cause=%s "
	    "materials=%d geometryRecords=%d instances=%d resources=%d geometryRefs=%d instanceRefs=%d geometry=%d sort=%d "
	    "graph=%d/%d/%d res=%d/%d/%d aliasable=%d access=%d read=%d write=%d clear=%d resolve=%d invalidate=%d "
	    "present=%d graphOverflow=%d "
	    "graphGL=%d/%d handles=%d fbo=%d/%d "
	    "materialTable=%d/%d records=%d tex=%d fallback=%d missing=%d "
	    "modernExec=%s shaders=%d shaderFails=%d prep=%d/%d fallback=%d draws=%d resources=%d geometry=%d plan=%d/%d "
	    "depth=%d materialFamily=%d batches=%d switches=%d submit=%d/%d submitFallback=%d missingVBO=%d missingIBO=%d "
	    "indexUpload=%d submitted=%d/%d submittedFallback=%d submittedUpload=%d submitBatches=%d/%d/%d "
	    "visibleDepth=%d/%d alpha=%d skinned=%d fallback=%d mismatch=%d overlay=%d "
	    "gbuffer=%d/%d fallback=%d mrt=%d bw=%dKB overlay=%d "
	    "deferred=%d/%d pixels=%d lights=%d reads=%d fallback=%d overlay=%d "
	    "cluster=%d/%d lights=%d shadow=%d/%d refs=%d csr=%d flat=%d compute=%d/%d overflow=%d/%d build=%dms ubo=%d "
	    "stateCache=%d/%d invalid=%d legacyReset=%d\n",
	    Tier(), f.frontEndMsec, f.visibilityMsec, f.packetBuildMsec, f.graphBuildMsec, f.submitMsec, f.backEndMsec,
	    f.presentMsec, gpu, f.views, f.entities, f.lights, f.draws,
	    // uploads
	    KB(f.uploadBytes), f.bufferStalls, KB(u.ringUsed), KB(u.ringBytes), KB(u.overflowBytes),
	    KB(u.staticUploadBytes), u.staticAllocations, u.staticBuffersLive, KB(u.staticBytesLive),
	    // packets
	    PacketSource(p), p.scenes, p.passes, p.draws, p.clipped, B(p.overflow), ScenePacketOverflowCause_Name(p.cause),
	    p.materials, p.geometryRecords, p.instanceRecords, p.resources, p.geometryRecordRefs, p.instanceRefs,
	    p.geometry, p.sortFailures,
	    // graph
	    g.pass, g.packets, g.draw, g.res, g.imported, g.transient, g.aliasable, g.access, g.read, g.write, g.clear,
	    g.resolve, g.invalidate, g.present, B(g.overflow),
	    // graphGL, materialTable
	    B(r.prepared), B(r.available), r.handles, r.fbo, r.fbo2, B(m.prepared), B(m.available), m.records, m.textures,
	    m.fallbackRecords, m.missing,
	    // modernExec
	    ExecutorMode(e.mode), e.shaders, e.shaderFails, e.passes, e.passes2, e.fallback, e.draws, e.resources,
	    e.geometry, B(e.plan), e.planDraws, e.depth, e.materialFamily, e.batches, e.switches, B(e.submit),
	    e.submitDraws, e.submitFallback, e.missingVbo, e.missingIbo, e.indexUpload, B(e.submitted), e.submitted2,
	    e.submittedFallback, e.submittedUpload, e.batchProgram, e.batchVbo, e.batchIbo,
	    // visibleDepth
	    e.depthDraws, e.depthShadow, e.depthAlpha, e.depthSkinned, Sum(e.depthFallback, e.depthFallback2),
	    e.depthMismatch, e.depthOverlay2,
	    // gbuffer
	    e.gbufferDraws, B(e.gbufferExec), e.gbufferFallback, B(e.gbufferMrt), e.gbufferBw, e.gbufferOverlay2,
	    // deferred
	    B(d.exec), B(d.req), d.pixels, d.lights, d.reads, Sum(d.fallback, d.unsupported), d.overlay2,
	    // cluster
	    B(c.valid), c.grids, c.lights, c.shadow, c.shadow2, c.refs, B(c.csr), c.records2, B(c.compute), B(c.compute2),
	    B(c.overflow), c.overflow2, c.buildMsec, B(c.ubo),
	    // stateCache
	    s.hits, s.misses, s.invalidations, s.legacyResets);
}

} // namespace

// Levels of 2 and above print everything on each call, level 1 prints a paced summary, and zero or
// less prints nothing. The frame and upload records are only read.
void R_RendererMetrics_PrintReport(int level, const rendererMetricsFrame_s &frame,
                                   const rendererUploadStats_s &upload) {
	// Without the console interface there is nowhere to print. Leaving here also keeps the summary
	// mark as it was, so a skipped call doesn't use up the 60 frame interval.
	if (common == nullptr) {
		return;
	}
	// 32 bytes are enough for either text: "not-sampled" takes 12 with its closing zero, and the
	// longest int followed by "ms" takes 14.
	char gpu[32];
	GpuText(frame.gpuTimers, gpu, sizeof(gpu));
	// This branch never touches the summary mark, so after a switch from level 2 down to 1 the
	// interval still counts from the last summary printed.
	if (level >= 2) {
		if (ShadowPlanRecorded(frame.shadowPlanner)) {
			PrintShadowPlan(frame.shadowPlanner);
		}
		PrintFrameLine(frame, upload, gpu);
		PrintPathLines(frame, upload);
		RendererBenchmarks_PrintLatestCapture();
		return;
	}
	if (level == 1) {
		// A negative mark means no summary has been printed yet, so the first one comes at once.
		// After that 60 frames must pass: with the mark at 100, frames 101 to 159 stay silent and
		// 160 prints. The sum is done in 64 bits because a mark near the top of the int range plus
		// 60 would overflow.
		if (rg_rendererMetricsLastSummaryFrame < 0 ||
		    static_cast<long long>(frame.frame) >= static_cast<long long>(rg_rendererMetricsLastSummaryFrame) + 60) {
			// The mark takes the number of the frame just reported, not the old mark plus 60. If
			// frames were skipped and 175 is the first to arrive after a mark of 100, the next
			// summary is due at 235.
			rg_rendererMetricsLastSummaryFrame = frame.frame;
			PrintSummary(frame, upload, gpu);
			// Sits inside the interval test, so at level 1 the benchmark capture is printed only
			// together with a summary, while level 2 asks for it on every call.
			RendererBenchmarks_PrintLatestCapture();
		}
	}
}
