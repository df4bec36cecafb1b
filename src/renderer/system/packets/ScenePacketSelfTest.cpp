/*
 * Checks scene packet capture by feeding a small hand-built scene through the back-end command
 * list and the front-end calls, then comparing the recorded counts with a prediction made from the
 * material's own properties. Two further steps look at how a bloom pass is categorized and how a
 * parsed PBR material reaches its packet record. The first three steps share one scene, while the
 * PBR step builds its own around a temporary material. The first failing step prints its reason
 * and stops the run. A separate logger prints a frame's totals and some of its records when
 * renderer metrics are set high enough.
 */
#include "renderer/system/packets/ScenePacket.h"

#include <cstring>
#include <memory>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

namespace {

// Tells just whether an image is bound, so the log never reads through the image pointer.
const char *ImageName(const kaImage *image) { return image != nullptr ? "<image>" : "<none>"; }

// The front-end flag wins if both are set; "unknown" means that neither is.
const char *Source(const scenePacketFrameStats_s &s) {
	return s.frontEndDerived ? "frontend" : s.backendDerived ? "backend" : "unknown";
}

// The one-surface scene every step draws: the default material, three vertices, six indexes.
struct selfTestScene_s {
	kaDrawVert verts[3] = {};
	// Six indexes over three vertices: the same triangle twice, with opposite winding. BackEndStep
	// expects exactly 6 and 3 back from the packet.
	glIndex_t indexes[6] = {0, 1, 2, 2, 1, 0};
	srfTriangles_s tri = {};
	// Entries 1 to 4 (0.25, 0.5, 0.75, 1.0) are the values BackEndStep expects as the captured
	// instance color, so a change here needs the same change there.
	float registers[8] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.0f, 0.0f, 0.0f};
	kaRenderEntityLocal entity;
	viewEntity_s space;
	drawSurf_s surface;
	// Points into this same object, as do the links set in the constructor. A copied scene would
	// still refer to the original's members, so pass it by reference.
	const drawSurf_s *surfaces[1] = {&surface};
	viewDef_s view;

	// Links view to surface to triangles, and surface to space to entity. The material is borrowed
	// and must outlive every use of the scene; null is accepted and gives a sort key of 0.
	explicit selfTestScene_s(const kaMaterial *material) {
		tri.numVerts = 3;
		tri.verts = verts;
		tri.numIndexes = 6;
		tri.indexes = indexes;
		entity.index = 0;
		space.def = &entity;
		surface.triangles = &tri;
		surface.entity = &space;
		surface.surfMaterial = material;
		surface.sortKey = material != nullptr ? material->GetSort() : 0.0f;
		surface.registers = registers;
		view.entities = &space;
		view.surfaces = surfaces;
		view.surfaceCount = 1;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	}
};

// What the capture draws of one surface in a world view without lights or light grid.
int PredictedDraws(const kaMaterial *m) {
	// With no material the prediction is zero draws, and CheckCounts then also expects zero
	// material, geometry and instance records.
	if (m == nullptr) {
		return 0;
	}
	// Translucent surfaces get no depth draw.
	const bool depth = m->IsDrawn() && m->Coverage() != COVERAGE_TRANSLUCENT;
	// One of three things is enough here: an ambient stage, PBR data, or eligibility for the
	// classic fixed path. The remaining conditions must all hold as well.
	const bool ambient = (m->GetNumAmbientStages() > 0 || m->Pbr().hasPBR ||
	                      R_MaterialResourceTable_ClassicFixedMaterialEligible(m)) &&
	                     !m->IsPortalSky() &&
	                     !m->SuppressInSubview() && m->GetSort() < 100.0f;
	// Sort 100 divides this from the ambient case, so a surface can count for one of the two but
	// not both. Unlike ambient, PBR data alone does not qualify.
	const bool post = m->GetNumAmbientStages() > 0 && !m->IsPortalSky() && !m->SuppressInSubview() &&
	                  m->GetSort() >= 100.0f;
	// An opaque drawn material with one ambient stage and a sort of 0 gives 1 + 1 + 0 = 2. Since
	// ambient and post exclude each other, 2 is also the maximum.
	return (depth ? 1 : 0) + (ambient ? 1 : 0) + (post ? 1 : 0);
}

// Compares a finished frame with the fixed scene, pass and command totals plus the predicted
// draws. frontEnd selects which source flag must be set, with the other one clear, and which
// message is printed.
bool CheckCounts(const kaScenePacketFrame &frame, int draws, bool frontEnd) {
	const scenePacketFrameStats_s &s = frame.Stats();
	// Draws of the one surface share their records, while references are counted per draw: with
	// draws = 2, one material, geometry and instance record is expected but two references to each
	// of the latter two.
	const int records = draws > 0 ? 1 : 0;
	const bool ok = s.scenes == 3 && s.passes == 8 && s.draws == draws && s.drawViews == 1 && s.cmds == 2 &&
	                s.materials == records && s.geometryRecords == records && s.instanceRecords == records &&
	                s.resources == draws && s.geometryRecordRefs == draws && s.instanceRefs == draws &&
	                s.geometry == draws && s.world == draws && s.post == 0 && s.fx == 1 && s.present == 1 &&
	                s.sortFailures == 0 && !s.overflow && frame.ValidateSortKeys() &&
	                (frontEnd ? (s.frontEndDerived && !s.backendDerived) : (s.backendDerived && !s.frontEndDerived));
	// The back-end message leaves out the source flags, and neither message shows the
	// ValidateSortKeys result. If all printed numbers look right, check those.
	if (!ok && !frontEnd) {
		common->Printf("RendererScenePacket self-test failed: scenes=%d passes=%d draws=%d views=%d cmds=%d materials=%d "
		               "geometryRecords=%d instances=%d resources=%d geometryRefs=%d instanceRefs=%d geometry=%d "
		               "world=%d post=%d special=%d present=%d sortFailures=%d overflow=%d cause=%s\n",
		               s.scenes, s.passes, s.draws, s.drawViews, s.cmds, s.materials, s.geometryRecords,
		               s.instanceRecords, s.resources, s.geometryRecordRefs, s.instanceRefs, s.geometry, s.world, s.post,
		               s.fx, s.present, s.sortFailures, s.overflow, ScenePacketOverflowCause_Name(s.overflowCause));
	} else if (!ok) {
		common->Printf("RendererScenePacket self-test failed: frontend scenes=%d passes=%d draws=%d views=%d cmds=%d "
		               "materials=%d geometryRecords=%d instances=%d resources=%d geometryRefs=%d instanceRefs=%d "
		               "geometry=%d source(frontend=%d backend=%d) world=%d post=%d special=%d present=%d "
		               "sortFailures=%d overflow=%d cause=%s\n",
		               s.scenes, s.passes, s.draws, s.drawViews, s.cmds, s.materials, s.geometryRecords,
		               s.instanceRecords, s.resources, s.geometryRecordRefs, s.instanceRefs, s.geometry,
		               s.frontEndDerived, s.backendDerived, s.world, s.post, s.fx, s.present, s.sortFailures,
		               s.overflow, ScenePacketOverflowCause_Name(s.overflowCause));
	}
	return ok;
}

// Sends a three-command list through the legacy stream builder, checks the totals, then looks
// inside the first packet.
bool BackEndStep(const selfTestScene_s &scene, int draws) {
	// Built from tail to head so that each next pointer can name a record that already exists. The
	// order of execution is draw view, special effects, swap.
	renderCommandRecord_s swap;
	swap.commandId = RC_SWAP_BUFFERS;
	renderCommandRecord_s effects;
	effects.commandId = RC_SPECIAL_EFFECTS;
	effects.viewDef = &scene.view;
	effects.next = &swap;
	renderCommandRecord_s drawView;
	drawView.commandId = RC_DRAW_VIEW;
	drawView.viewDef = &scene.view;
	drawView.next = &effects;

	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	R_ScenePackets_BuildLegacyCommandStream(&drawView, *frame);
	if (!CheckCounts(*frame, draws, false)) {
		return false;
	}
	// A frame with zero draws has no packet 0 to read. CheckCounts has already confirmed that the
	// frame's draw count equals draws.
	if (draws > 0) {
		const drawPacket_s &packet = frame->DrawPacket(0);
		const bool recordsOk = packet.material != nullptr && packet.material->material == tr.defaultMaterial &&
		                       packet.geometry != nullptr && packet.instance != nullptr && packet.indexCount == 6 &&
		                       packet.vertexCount == 3;
		if (!recordsOk) {
			common->Printf("RendererScenePacket self-test failed: bad packet records material=%d geometry=%d instance=%d "
			               "indexCount=%d vertexCount=%d\n",
			               packet.material != nullptr, packet.geometry != nullptr, packet.instance != nullptr,
			               packet.indexCount, packet.vertexCount);
			return false;
		}
		const float *c = packet.instance->color;
		// Exact comparison works because these four values have exact binary forms and are
		// expected to arrive unchanged from the scene's registers.
		if (c[0] != 0.25f || c[1] != 0.5f || c[2] != 0.75f || c[3] != 1.0f || !packet.instance->hasRegisters) {
			common->Printf("RendererScenePacket self-test failed: instance color/register capture mismatch\n");
			return false;
		}
	}
	return true;
}

// Submits the same view, effect and present through the front-end calls, which fill a frame that
// this function does not own. The totals must match those of the back-end path.
bool FrontEndStep(const selfTestScene_s &scene, int draws) {
	R_ScenePackets_BeginFrame();
	R_ScenePackets_AddRenderView(&scene.view);
	R_ScenePackets_AddSpecialEffects(&scene.view, 1);
	R_ScenePackets_AddPresent();
	const kaScenePacketFrame &frame = R_ScenePackets_FrontEndFrame();
	// Failures from here on clear ok instead of returning, so that R_ScenePackets_EndFrame still
	// closes the frame opened above.
	bool ok = CheckCounts(frame, draws, true);
	// Scenes 0 and 1 are read only after the count check has proved that three exist. They follow
	// submission order: the render view first, then the special effects.
	if (ok && frame.Scene(0).legacyBridge) {
		common->Printf("RendererScenePacket self-test failed: frontend scene marked as legacy bridge\n");
		ok = false;
	}
	// The 1 is the mask passed to R_ScenePackets_AddSpecialEffects above.
	if (ok && frame.Scene(1).specialEffectsMask != 1) {
		common->Printf("RendererScenePacket self-test failed: frontend special-effect mask capture mismatch\n");
		ok = false;
	}
	R_ScenePackets_EndFrame();
	return ok;
}

// Adds a bloom pass directly to a frame whose scene is an ordinary view, and expects it to count
// as post-processing, not as world.
bool PostStep(const selfTestScene_s &scene) {
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	if (!frame->AddScene(&scene.view, false)) {
		common->Printf("RendererScenePacket self-test failed: could not add post scene\n");
		return false;
	}
	frame->AddCommandPacket(SPC_COMMAND);
	if (!frame->AddPass(RPC_BLOOM, true, true)) {
		common->Printf("RendererScenePacket self-test failed: could not add bloom post pass\n");
		return false;
	}
	const scenePacketFrameStats_s &s = frame->Stats();
	// The command packet must raise cmds without adding a pass, hence one of each.
	const bool ok = s.scenes == 1 && s.passes == 1 && s.cmds == 1 && s.post == 1 && s.world == 0 && s.fx == 0 &&
	                s.present == 0 && frame->Pass(0).sceneCategory == SPC_POST_PROCESS;
	if (!ok) {
		common->Printf("RendererScenePacket self-test failed: post command categorization scenes=%d passes=%d cmds=%d "
		               "post=%d world=%d special=%d present=%d pass0=%s pass1=%s\n",
		               s.scenes, s.passes, s.cmds, s.post, s.world, s.fx, s.present,
		               s.passes > 0 ? ScenePacketCategory_Name(frame->Pass(0).sceneCategory) : "none",
		               s.passes > 1 ? ScenePacketCategory_Name(frame->Pass(1).sceneCategory) : "none");
	}
	return ok;
}

// Parses a small material from text, captures one ambient draw with it and checks that the
// packet's record repeats the material's PBR data. Nothing is left allocated by this function on
// either exit path.
bool PbrStep() {
	static const char text[] = "material _pbr_scene_packet_selftest {\n {\n  map _white\n }\n pbr {\n  workflow "
	                           "metallicRoughness\n  albedoMap _white\n  metallic 0.35\n  roughness 0.65\n  ao 0.85\n  "
	                           "autoLegacyFallback 0\n }\n}\n";
	kaDecl *decl = declManager != nullptr ? declManager->AllocateDecl(DECL_MATERIAL) : nullptr;
	kaMaterial *material = dynamic_cast<kaMaterial *>(decl);
	// Reached when there is no manager, when allocation gives null, or when the declaration is of
	// another type. Only in the last case is there something to delete.
	if (material == nullptr) {
		common->Printf("RendererScenePacket self-test failed: PBR declaration allocation\n");
		if (decl != nullptr) {
			// The base pointer must be read before decl is deleted, because it is stored in decl.
			kaDeclBase *base = decl->base;
			delete decl;
			delete base;
		}
		return false;
	}
	// The length leaves out the string's terminating zero. The result is not tested here; text
	// that yields no PBR data fails on hasPBR below.
	material->Parse(text, static_cast<int>(sizeof(text) - 1), false);
	selfTestScene_s scene(material);
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	frame->AddScene(&scene.view, false);
	frame->AddDrawPacket(&scene.surface, RPC_AMBIENT, 0, 0);
	// Covers a failure in either of the two calls above, whose results are not looked at.
	bool ok = frame->NumDrawPackets() == 1;
	if (ok) {
		const scenePacketMaterialRecord_s *record = frame->DrawPacket(0).material;
		const pbrMaterial_t &pbr = material->Pbr();
		// These are register indexes, not the numbers from the text: 0.35 for metallic is reached
		// through a register. The normal scale is not set in the text, yet it must still have a
		// valid register.
		const int regs[4] = {pbr.metallic, pbr.roughness, pbr.ao, pbr.normalScale};
		ok = record != nullptr && record->material == material && record->pbr && pbr.hasPBR &&
		     record->pbrWorkflow == pbr.workflow && record->pbrImages[0] == pbr.albedo.image &&
		     pbr.albedo.image != nullptr && record->pbrOptions[4] == (R_PbrOptionFlag(pbr, 4) ? 1 : 0) &&
		     material->GetNumStages() > 0 &&
		     record->metallicRegister == regs[0] && record->roughnessRegister == regs[1] &&
		     record->ambientOcclusionRegister == regs[2] && record->normalScaleRegister == regs[3];
		// An index equal to the register count is already out of range. The loop stops at the
		// first bad one.
		for (int i = 0; i < 4 && ok; i++) {
			ok = regs[i] >= 0 && regs[i] < material->GetNumRegisters();
		}
	}
	if (!ok) {
		common->Printf("RendererScenePacket self-test failed: PBR packet metadata propagation\n");
	}
	// Cleanup order matters: the frame's records point at the material, so the frame goes first.
	// Then the declaration frees its data, and the base saved beforehand is deleted last.
	frame.reset();
	kaDeclBase *base = decl->base;
	decl->FreeData();
	delete decl;
	delete base;
	return ok;
}

} // namespace

// Returns true only if all four steps pass. It changes a global setting while running, and relies
// on tr.defaultMaterial being set up for the packet checks to have something to draw.
bool RendererScenePacket_RunSelfTest() {
	const int savedSkipPost = r_skipPostProcess.GetInteger();
	// Held at 1 for all steps, as CheckCounts expects no post passes. PostStep adds its bloom pass
	// by hand and still expects it to be counted.
	r_skipPostProcess.SetInteger(1);
	selfTestScene_s scene(tr.defaultMaterial);
	const int draws = PredictedDraws(tr.defaultMaterial);
	// The chain stops at the first failure, but the setting is restored below in either case.
	bool ok = BackEndStep(scene, draws) && FrontEndStep(scene, draws) && PostStep(scene) && PbrStep();
	r_skipPostProcess.SetInteger(savedSkipPost);
	if (ok) {
		common->Printf("RendererScenePacket self-test passed (backend, frontend, post commands, PBR metadata)\n");
	}
	return ok;
}

// Prints nothing unless r_rendererMetrics is at least 2. It only reads the frame.
void R_ScenePackets_LogIfVerbose(const kaScenePacketFrame &frame) {
	if (r_rendererMetrics.GetInteger() <= 1) {
		return;
	}
	const scenePacketFrameStats_s &s = frame.Stats();
	common->Printf(
		"scenePackets source=%s scenes=%d passes=%d draws=%d clipped=%d cmds=%d drawViews=%d subviewCaptures=%d "
		"materials=%d geometryRecords=%d instanceRecords=%d withMaterial=%d resources=%d geometryRecordRefs=%d "
		"instanceRefs=%d geometry=%d regs=%d indexCache=%d ambientCache=%d deformRecords=%d deform(material=%d "
		"finalized=%d interaction=%d fog=%d shadowVolume=%d other=%d completed=%d empty=%d notApplicable=%d skipped=%d "
		"failed=%d unsupported=%d fallback=%d) categories(world=%d subview=%d remote=%d fx=%d viewmodel=%d demo=%d "
		"gui=%d post=%d present=%d command=%d) sortFailures=%d overflow=%d cause=%s\n",
		Source(s), s.scenes, s.passes, s.draws, s.clipped, s.cmds, s.drawViews, s.subviewCaptures, s.materials,
		s.geometryRecords, s.instanceRecords, s.withMaterial, s.resources, s.geometryRecordRefs, s.instanceRefs,
		s.geometry, s.regs, s.indexCache, s.ambientCache, s.deformRecords, s.deformMaterial, s.deformFinalized,
		s.deformInteraction, s.deformFog, s.deformShadowVolume, s.deformOther, s.deformCompleted, s.deformEmpty,
		s.deformNotApplicable, s.deformSkipped, s.deformFailed, s.deformUnsupported, s.deformFallback, s.world,
		s.subview, s.remote, s.fx, s.viewmodel, s.demo, s.gui, s.post, s.present, s.command, s.sortFailures,
		s.overflow, ScenePacketOverflowCause_Name(s.overflowCause));
	// Passes are all listed, while the three record lists below stop after eight entries each to
	// keep the log short.
	for (int i = 0; i < frame.NumPasses(); i++) {
		const scenePacketPass_s &pass = frame.Pass(i);
		common->Printf("scenePackets pass[%d]=%s category=%s draws=%d enabled=%d\n", i,
		               RenderPassCategory_Name(pass.category), ScenePacketCategory_Name(pass.sceneCategory),
		               pass.drawPacketCount, pass.enabled);
	}
	for (int i = 0; i < frame.NumMaterialRecords() && i < 8; i++) {
		const scenePacketMaterialRecord_s &m = frame.MaterialRecord(i);
		// The name is asked for only when the material has a base; otherwise a placeholder tells a
		// null material from an unnamed one.
		common->Printf("scenePackets material[%d]=%s class=%s diffuse=%s normal=%s specular=%s pbr=%d workflow=%d "
		               "table=%d\n",
		               i, m.material == nullptr ? "<null>" : m.material->base != nullptr ? m.material->GetName() : "<unnamed>",
		               RendererMaterialClass_Name(m.materialClass), ImageName(m.diffuseImage), ImageName(m.bumpImage),
		               ImageName(m.specularImage), m.pbr, m.pbrWorkflow, m.declIndex);
	}
	for (int i = 0; i < frame.NumGeometryRecords() && i < 8; i++) {
		const scenePacketGeometryRecord_s &g = frame.GeometryRecord(i);
		// Buffers print as handle@offset. The hash is cast so that its type matches %llu.
		common->Printf("scenePackets geometry[%d]=verts:%d indexes:%d vbo:%d@%d ibo:%d@%d lifetime=%d skin=%d deform=%d "
		               "contract=%s/%s/%s fresh=%d hash=%llu fallback=%s flags=0x%x bounds=%s\n",
		               i, g.vertexCount, g.indexCount, g.vertexBuffer, g.vertexOffset, g.indexBuffer, g.indexOffset,
		               g.lifetime, g.skinningMode, g.deformState, ClassicDeformRole_Name(g.deformRecord.role),
		               ClassicDeformKind_Name(g.deformRecord.kind), ClassicDeformOutcome_Name(g.deformRecord.outcome),
		               g.deformRecordValid, static_cast<unsigned long long>(g.deformRecord.semanticHash),
		               GeometryResourceFallbackReason_Name(g.fallbackReason), g.fallbackFlags,
		               g.boundsValid ? "yes" : "no");
	}
	for (int i = 0; i < frame.NumInstanceRecords() && i < 8; i++) {
		const scenePacketInstanceRecord_s &r = frame.InstanceRecord(i);
		// Registers print as base+count, so 16+8 would mean registers 16 to 23.
		common->Printf("scenePackets instance[%d]=entity:%d flags=0x%x regs=%d+%d color=(%.2f %.2f %.2f %.2f) legacy=%d\n",
		               i, r.entityIndex, r.flags, r.registerBase, r.registerCount, r.color[0], r.color[1], r.color[2],
		               r.color[3], r.legacyBridge);
	}
}
