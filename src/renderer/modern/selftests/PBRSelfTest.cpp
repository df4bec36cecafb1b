// The guarded PBR corridor: a synthetic PBR material admitted by the resource table, planned into
// the G-buffer with its parameters packed, and owned by forward+ once forward+ is on.

#include <cmath>
#include <memory>

#include "engine/common/Common.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/system/RenderCVars.h"

namespace {

// The first packet speaks for the whole frame, since the surfaces of a test scene share one
// material. An empty frame gives null, so callers test the pointer, and they ask again after the
// table is prepared anew instead of keeping an older record.
const materialResourceTableRecord_s *FirstRecord(const kaScenePacketFrame &frame) {
	return frame.NumDrawPackets() > 0 ? R_MaterialResourceTable_RecordForIndex(frame.DrawPacket(0).materialIndex)
	                                  : nullptr;
}

bool Near(float a, float b) { return std::fabs(a - b) < 1.0e-4f; }

// The forward+ frame: every surface lit by both lights in an interaction pass, then the same
// surfaces in an ambient pass.
bool BuildClusteredFrame(rendererModernSelfTest_t &t, rendererModernGLSelfTestSurfaceScene_t &scene) {
	kaScenePacketFrame &frame = *scene.frame;
	if (!t.Require(scene.BeginScene() && frame.AddPass(RPC_ARB2_INTERACTION, true, true))) {
		return t.Fail("clustered interaction frame setup");
	}
	// One packet per light and surface: two lights over two surfaces make the four interactions
	// that the caller expects to see consumed.
	for (int l = 0; l < 2; l++) {
		for (int i = 0; i < scene.surfaceCount; i++) {
			if (!t.Require(frame.AddInteractionDrawPacket(&scene.surfaces[i], i, &scene.lights[l], l, SFR_LOCAL, i))) {
				return t.Fail("clustered interaction packet setup");
			}
		}
	}
	if (!t.Require(frame.AddPass(RPC_AMBIENT, true, true))) {
		return t.Fail("clustered ambient frame setup");
	}
	for (int i = 0; i < scene.surfaceCount; i++) {
		if (!t.Require(frame.AddDrawPacket(&scene.surfaces[i], RPC_AMBIENT, i, 0))) {
			return t.Fail("clustered ambient packet setup");
		}
	}
	frame.FinishScene();
	scene.FinishFrame();
	return true;
}

} // namespace

bool RendererPBRVisible_RunSelfTest() {
	rendererModernSelfTest_t t("RendererPBRVisible");
	if (!t.LibraryReady()) {
		common->Printf("RendererPBRVisible self-test skipped: modern shader library unavailable\n");
		return true;
	}
	if (!t.Require(R_ModernSelfTest_ProgramReady(MGSP_GBUFFER_OPAQUE) &&
	               R_ModernSelfTest_ProgramReady(MGSP_DEFERRED_LIGHT_RESOLVE) &&
	               R_ModernSelfTest_ProgramReady(MGSP_CLUSTERED_FORWARD_OPAQUE))) {
		return t.Fail("PBR shader corridor unavailable");
	}
	// With forward+ off, the opaque surfaces must plan into the G-buffer; the second half of the
	// test turns it on. The old values go back when `t` is destroyed, whichever return is taken.
	t.cvars.ForceBool(r_pbrMaterials, true);
	t.cvars.ForceBool(r_rendererModernQuality, true);
	t.cvars.ForceBool(r_rendererModernOpaque, true);
	t.cvars.ForceBool(r_rendererForwardPlus, false);
	t.cvars.ForceBool(r_rendererModernVisible, false);
	t.cvars.ForceBool(r_rendererModernAutoPromote, false);
	t.cvars.ForceBool(r_rendererClusteredDecals, false);
	if (t.ForcedCVarsLocked()) {
		return true;
	}

	rendererModernGLSelfTestSurfaceScene_t scene;
	const kaMaterial *material = scene.InitPBROpaqueMaterial(t);
	if (material == nullptr) {
		return false;
	}
	if (!t.Require(R_ModernGLExecutor_BuildGBufferSelfTestFrame(scene, t, material))) {
		return t.Fail("could not build PBR packet frame");
	}
	const kaScenePacketFrame &frame = *scene.frame;
	const materialResourceTableRecord_s *record = FirstRecord(frame);
	if (!t.Require(record != nullptr && record->pbr && R_MaterialResourceTable_PBRModernPathEligible(*record))) {
		return t.Fail("PBR material-resource admission mismatch");
	}
	{
		// This nested record saves the "1" forced above and puts it back at the closing brace, so
		// quality is off only inside this block.
		rendererModernSelfTestCVars_t rollback;
		rollback.ForceBool(r_rendererModernQuality, false);
		if (t.ForcedCVarsLocked(&rollback)) {
			return true;
		}
		R_MaterialResourceTable_PrepareFrame(frame);
		const materialResourceTableRecord_s *off = FirstRecord(frame);
		if (!t.Require(off != nullptr && !R_MaterialResourceTable_PBRModernPathEligible(*off))) {
			return t.Fail("modern-quality rollback admitted PBR");
		}
	}
	// The table was last prepared with quality off. It is prepared again now that the cvar is
	// back, and the record is looked up again, before a plan is built.
	R_MaterialResourceTable_PrepareFrame(frame);
	record = FirstRecord(frame);

	std::unique_ptr<kaModernGLDrawPlan> plan(new kaModernGLDrawPlan);
	std::unique_ptr<kaModernGLSubmitPlan> submit(new kaModernGLSubmitPlan);
	plan->Build(frame, *scene.graph);
	submit->Build(*plan);
	// Copied out because the plan is rebuilt for the clustered frame, while the pass line still
	// reports this first count.
	const int draws = plan->Stats().materialFamilyDraws;
	// Two surfaces in one ambient pass give two draws and two commands. A null record also clears
	// `admitted`, which is why `record` can be read further down without another test.
	bool admitted = record != nullptr && draws == 2 && submit->Stats().ready && submit->NumCommands() == 2;
	for (int i = 0; admitted && i < submit->NumCommands(); i++) {
		admitted = submit->Command(i).pipeline == MGDP_GBUFFER && submit->Command(i).programKind == MGSP_GBUFFER_OPAQUE;
	}
	if (!t.Require(admitted)) {
		return t.Fail("PBR draw/submit admission mismatch (draws=%d commands=%d)", draws, submit->NumCommands());
	}
	const modernGLSubmitCommand_s &c = submit->Command(0);
	float params[4], flags[4];
	R_ModernGLExecutor_LocalParamsForCommand(c, params);
	R_ModernGLExecutor_MaterialFlagsForCommand(c, flags);
	bool handles = true;
	for (int i = 0; i < 4; i++) {
		handles = handles && c.textureHandles[i] != 0;
	}
	// The synthetic material gives metallic and roughness as plain numbers, so `hasORM` must be
	// false and the first two parameter registers must be assigned; a negative index counts as
	// none. The expected 0.75, 0.35, 0.8 and 0.9 are its metallic, roughness, ao and normalScale,
	// in that order.
	const bool packed = record->hasORM;
	const bool scalar = record->pbrParameterRegisters[0] >= 0 && record->pbrParameterRegisters[1] >= 0;
	if (!t.Require(handles && Near(params[0], 0.75f) && Near(params[1], 0.35f) && Near(params[2], 0.8f) &&
	               Near(params[3], 0.9f) && flags[0] == 1.0f && flags[2] == 1.0f && !packed && scalar)) {
		return t.Fail("PBR shader-input packing mismatch (params=%.3f %.3f %.3f %.3f flags=%g %g %g %g)", params[0],
		              params[1], params[2], params[3], flags[0], flags[1], flags[2], flags[3]);
	}

	// This cvar is already on record from the first half, so forcing it again keeps the value
	// saved then.
	t.cvars.ForceBool(r_rendererForwardPlus, true);
	if (t.ForcedCVarsLocked()) {
		return true;
	}
	rendererModernGLSelfTestSurfaceScene_t clustered;
	// The material still belongs to `scene`, which has to stay alive while `clustered` uses it.
	// Both calls print their own failure line.
	if (!clustered.Init(t, 2, material, true) || !BuildClusteredFrame(t, clustered)) {
		return false;
	}
	plan->Build(*clustered.frame, *clustered.graph);
	const modernGLDrawPlanStats_s &p = plan->Stats();
	bool owner = false;
	for (int i = 0; i < plan->NumEntries(); i++) {
		const modernGLDrawPlanEntry_s &e = plan->Entry(i);
		owner = owner || (e.packet != nullptr && e.packet->passCategory == RPC_AMBIENT &&
		                  e.pipeline == MGDP_FORWARD_PLUS_OPAQUE);
	}
	if (!t.Require(owner)) {
		return t.Fail("clustered command is not the ambient surface owner");
	}
	// Two surfaces lit by two lights: 2 ambient owners, and 2 x 2 = 4 interactions counted as
	// consumed.
	if (!t.Require(p.pbrForwardPlusOwners == 2 && p.pbrInteractionsConsumed == 4)) {
		return t.Fail("clustered owner dedupe mismatch (owners=%d consumed=%d)", p.pbrForwardPlusOwners,
		              p.pbrInteractionsConsumed);
	}
	// The corridor's three programs were proven above.
	return t.Pass("draws=%d gbuffer=1 deferred=1 forward=1 owners=%d consumed=%d packed=%d scalar=%d", draws,
	              p.pbrForwardPlusOwners, p.pbrInteractionsConsumed, packed ? 1 : 0, scalar ? 1 : 0);
}
