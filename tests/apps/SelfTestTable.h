#pragma once

// The renderer's self-test commands as tests/fixtures/renderer/selftests.tsv lists them, run in a
// program from one configuration file, and what each printed.

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

namespace selfTestTable {

struct row_t {
	std::string command, kind, standIn, failure, passed;
};

inline std::vector<row_t> Rows() {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/renderer/selftests.tsv");
	std::vector<row_t> rows;
	for (std::string line; std::getline(in, line);) {
		if (line.empty() || line[0] == '#') {
			continue;
		}
		std::vector<std::string> f;
		std::istringstream fields(line);
		for (std::string field; std::getline(fields, field, '\t');) {
			f.push_back(field);
		}
		if (f.size() == 5) {
			rows.push_back({f[0], f[1], f[2], f[3], f[4]});
		}
	}
	return rows;
}

// Every command after an echoed marker, then the marker "end".
inline std::string Config(const std::vector<row_t> &rows) {
	std::string text;
	for (const row_t &r : rows) {
		text += "echo selftestmark " + r.command + "\n" + r.command + "\n";
	}
	return text + "echo selftestmark end\n";
}

// A built test that needs a device, and how it must fail in a program that never opens one: the
// default safety check finds no ARB2 path to roll back to, and nothing else amiss.
inline const std::vector<std::pair<std::string, std::string>> &DevicelessFailures() {
	static const std::vector<std::pair<std::string, std::string>> failures = {
	    {"rendererDefaultSafetySelfTest",
	     " rollback=missing issues=rollback\n"
	     "RendererDefaultSafety self-test failed: non-conservative defaults (rollback)\n"},
	};
	return failures;
}

// Lines a built test must print in the program with a device (true) or the one without (false).
struct printedLine_s {
	std::string command;
	bool device;
	std::string line;
};
inline const std::vector<printedLine_s> &PrintedLines() {
	static const std::vector<printedLine_s> lines = {
	    // The client streams through persistent-mapped buffers, three as llvmpipe's first-launch preset
	    // sets; the server has no frame stream.
	    {"rendererUploadSelfTest", true,
	     "RendererUpload self-test passed (ring, allocator, static buffers, buffers=3 persistent=1 "
	     "lowOverheadDefault=1 "},
	    {"rendererUploadSelfTest", false,
	     "RendererUpload self-test passed (ring, allocator, static buffers, buffers=0 persistent=0 "
	     "lowOverheadDefault=0 fences=0/0 submitFailures=0 waits=0 timeouts=0 fallbacks=0 waitFailures=0 sync=0)\n"},
	    // The graph needs no GL; its physical resources need a device with framebuffer objects, and
	    // llvmpipe offers direct state access.
	    {"rendererRenderGraphSelfTest", true, "RendererRenderGraph self-test passed (resource graph, 2 cases)\n"},
	    {"rendererRenderGraphSelfTest", false, "RendererRenderGraph self-test passed (resource graph, 2 cases)\n"},
	    // The light image atlas exists only where the modern path found a device.
	    {"rendererLightImageAtlasSelfTest", true,
	     "RendererLightImageAtlas self-test passed (capacity=64 size=2048 cell=256 border=1 available=1 init=1)\n"},
	    {"rendererLightImageAtlasSelfTest", false,
	     "RendererLightImageAtlas self-test passed (capacity=64 size=2048 cell=256 border=1 available=0 init=0)\n"},
	    {"rendererRenderGraphResourceSelfTest", true,
	     "RendererRenderGraphResource self-test passed (handles=7 imported=4 transient=3 physical="},
	    {"rendererRenderGraphResourceSelfTest", true, " lowOverhead=1 dsaTex="},
	    {"rendererRenderGraphResourceSelfTest", false,
	     "RendererRenderGraphResource self-test skipped: graph resource owner unavailable ("},
	    // The executor's first step, the probe atlas's test; its pixel transfer needs a context.
	    {"rendererModernGLExecutorSelfTest", true, "RendererPixelTransfer self-test passed ("},
	    {"rendererModernGLExecutorSelfTest", true,
	     "RendererSpecularProbeAtlas self-test passed (entries=8 faces=6 atlas=2048 face=256)\n"},
	    {"rendererModernGLExecutorSelfTest", false,
	     "RendererSpecularProbeAtlas self-test passed (entries=8 faces=6 atlas=2048 face=256)\n"},
	    // The modern tests on the synthetic triangle: their live GL paths on the client at the default
	    // settings, the contracts or a skip on the server.
	    {"rendererModernGLExecutorSelfTest", false,
	     "RendererModernGLExecutor self-test passed (CPU contracts; live modern shader path unavailable)\n"},
	    {"rendererModernGLExecutorSelfTest", true, "RendererModernGLExecutor self-test passed (gpuScene="},
	    {"rendererModernGLExecutorSelfTest", true, " vertexBinding=1 dsa=1 multiBind=1 "},
	    {"rendererGpuDrivenSelfTest", true, "RendererGpuDriven self-test passed (resources=1 compute=1 "},
	    {"rendererGpuDrivenSelfTest", false,
	     "RendererGpuDriven self-test passed (resources=0 compute=0 skipped=1 tier lacks GL43 GPU-driven features)\n"},
	    {"rendererVisiblePathSelfTest", true,
	     "RendererVisiblePath self-test passed (depth=1 shadow=1 sceneDepth=1 shadowMap=1 overlay=1)\n"},
	    {"rendererVisiblePathSelfTest", false, "RendererVisiblePath self-test passed (shader library unavailable)\n"},
	    {"rendererGBufferSelfTest", true, "RendererGBuffer self-test passed (disabled)\n"},
	    {"rendererGBufferSelfTest", false, "RendererGBuffer self-test passed (disabled)\n"},
	    {"rendererDeferredResolveSelfTest", true, "RendererDeferredResolve self-test passed (disabled)\n"},
	    {"rendererDeferredResolveSelfTest", false, "RendererDeferredResolve self-test passed (disabled)\n"},
	    {"rendererForwardPlusSelfTest", true, "RendererForwardPlus self-test passed (disabled)\n"},
	    {"rendererForwardPlusSelfTest", false, "RendererForwardPlus self-test passed (disabled)\n"},
	    {"rendererModernVisibleSelfTest", true, "RendererModernVisible self-test passed (disabled)\n"},
	    {"rendererModernVisibleSelfTest", false, "RendererModernVisible self-test passed (disabled)\n"},
	    {"rendererPBRVisibleSelfTest", true,
	     "RendererPBRVisible self-test passed (draws=2 gbuffer=1 deferred=1 forward=1 owners=2 consumed=4 packed=0 "
	     "scalar=1)\n"},
	    {"rendererPBRVisibleSelfTest", false, "RendererPBRVisible self-test skipped: modern shader library unavailable\n"},
	    {"rendererModernCompatibilitySelfTest", false,
	     "RendererModernCompatibility self-test passed (shader library unavailable)\n"},
	    {"rendererModernCompatibilitySelfTest", true,
	     "RendererModernCompatibility self-test passed (inventory=18 owners=11/7 gui=1/1 post=4/4 subview=1 demo=1 "},
	    {"rendererPassOwnershipSelfTest", true,
	     "RendererPassOwnership self-test passed (table=9 modern=2 mixed=1 legacy=3 skips=1 hazards=0 failClosed=1 "
	     "shadow=0/2)\n"},
	    {"rendererPassOwnershipSelfTest", false,
	     "RendererPassOwnership self-test passed (table=9 modern=2 mixed=1 legacy=3 skips=1 hazards=0 failClosed=1 "
	     "shadow=0/2)\n"},
	    {"rendererModernVisibilitySelfTest", true,
	     "RendererModernVisibility self-test passed (tested=5 culled=3 scissor=1 frustum=1 screen=1 saved=3/6 "
	     "hizCandidates=3 casters=1 noQueryStall=1)\n"},
	    {"rendererModernVisibilitySelfTest", false,
	     "RendererModernVisibility self-test passed (tested=5 culled=3 scissor=1 frustum=1 screen=1 saved=3/6 "
	     "hizCandidates=3 casters=1 noQueryStall=1)\n"},
	    {"rendererLowOverheadSelfTest", true, "RendererLowOverhead self-test passed (dsa=1 framebufferDSA="},
	    {"rendererLowOverheadSelfTest", false,
	     "RendererLowOverhead self-test passed (skipped=1 tier lacks GL45 low-overhead features)\n"},
	    // The shader library starts on the client's GL 4.5 context: four versions of the fourteen
	    // programs, the debug image reflected at 430 and 450; the server has no context.
	    {"rendererModernGLExecutorSelfTest", true,
	     "RendererModernGLShaderLibrary self-test passed (56 programs, 14 kinds, 56 permutations, GLSL 450, "},
	    {"rendererModernGLExecutorSelfTest", false, "RendererModernGLShaderLibrary self-test passed (unavailable)\n"},
	    {"rendererShaderLibrarySelfTest", true,
	     "RendererModernGLShaderLibrary self-test passed (56 programs, 14 kinds, 56 permutations, GLSL 450, "},
	    {"rendererShaderLibrarySelfTest", true, " images=2 samplerTypes=44 negativeAlias=1)\n"},
	    {"rendererShaderLibrarySelfTest", false, "RendererModernGLShaderLibrary self-test passed (unavailable)\n"},
	    {"rendererModernGLShaderLibrarySelfTest", true,
	     "RendererModernGLShaderLibrary self-test passed (56 programs, 14 kinds, 56 permutations, GLSL 450, "},
	    {"rendererModernGLShaderLibrarySelfTest", false, "RendererModernGLShaderLibrary self-test passed (unavailable)\n"},
	    {"rendererShadowPlannerSelfTest", true,
	     "RendererShadowPlanner regression coverage: projected=1 point=1 csm=1 projectedCsmOff=1 budgetFallback=1 "
	     "cacheReuse=1 fairness=1 throttleHistory=1 casterAdmission=1 receiverFallback=1 lod=1 arb2Parity=4\n"},
	    {"rendererShadowPlannerSelfTest", true,
	     "RendererShadowPlanner self-test passed (lights=6 descriptors=6 mapped=4 fallback=0 skipped=2 "},
	    {"rendererShadowPlannerSelfTest", false, "RendererShadowPlanner self-test passed (planner unavailable)\n"},
	    {"rendererShadowProjectedDiagnosticSelfTest", true, "Point-face bounds self-test passed: 960 affine cases, "},
	    {"rendererShadowProjectedDiagnosticSelfTest", true,
	     "SM projected-diagnostic fallbackValidation(light=5 reason=mixed-w-signs cascade=0 samples=23 "},
	    {"rendererShadowProjectedDiagnosticSelfTest", true,
	     "SM projected-diagnostic scene=synthetic-flashlight light=1 shader='lights/defaultprojectedlight' "
	     "classification=projected ordinary=1 projectedCSM=1 csm=1 planner(map=cascade policy=mapped cascades=3 "
	     "tiles=3 atlasDiv=2 size=1024 "},
	    {"rendererShadowProjectedDiagnosticSelfTest", true, "SM projected-diagnostic receiverInputs(localLight="},
	    {"rendererShadowProjectedDiagnosticSelfTest", true,
	     "RendererShadowProjectedDiagnostic self-test passed (light=1 classification=projected cascades=3 atlasDiv=2 "
	     "projectedGate=1/1/1/1 "},
	    {"rendererShadowProjectedDiagnosticSelfTest", true, " status=projected-diagnostic-complete)\n"},
	    {"rendererShadowProjectedDiagnosticSelfTest", false, "Point-face bounds self-test passed: 960 affine cases, "},
	    {"rendererShadowProjectedDiagnosticSelfTest", false,
	     "RendererShadowProjectedDiagnostic self-test passed (planner unavailable)\n"},
	    // Both plans run their full paths over the client's library and step aside on the server; the
	    // submit plan's sort and frame temporaries are checked first.
	    {"rendererModernGLDrawPlanSelfTest", true,
	     "RendererModernGLDrawPlan self-test passed (planned=2 fallback=0 batches=2 glsl=450)\n"},
	    {"rendererModernGLDrawPlanSelfTest", false, "RendererModernGLDrawPlan self-test passed (shader library unavailable)\n"},
	    {"rendererModernGLSubmitPlanSelfTest", true,
	     "RendererModernGLSubmitPlan self-test passed (ready=2 fallback=0 tempIndex=2 uploadIndex=2 programBatches=2 "
	     "vertexBatches=1 indexBatches=1 sortEligible=1 sortSaved=0)\n"},
	    {"rendererModernGLSubmitPlanSelfTest", false,
	     "RendererModernGLSubmitPlan self-test passed (shader library unavailable)\n"},
	};
	return lines;
}

// What each command printed, up to the next marker (echo ends its text with a blank). A program
// without a device (the dedicated server) has the failures above instead of passes.
inline void Check(const std::string &out, const std::vector<row_t> &rows, bool device = true) {
	ASSERT_EQ(rows.size(), 46u);
	for (size_t i = 0; i < rows.size(); i++) {
		const row_t &r = rows[i];
		SCOPED_TRACE(r.command);
		const std::string marker = "selftestmark " + r.command + " \n";
		const std::string following = i + 1 < rows.size() ? rows[i + 1].command : std::string("end");
		const std::string next = "selftestmark " + following + " \n";
		const size_t at = out.find(marker);
		ASSERT_NE(at, std::string::npos) << out;
		const size_t end = out.find(next, at);
		ASSERT_NE(end, std::string::npos) << out;
		const std::string printed = out.substr(at + marker.size(), end - at - marker.size());
		const std::string warning = "WARNING: " + r.failure + "\n";
		for (const printedLine_s &p : PrintedLines()) {
			if (p.command == r.command && p.device == device) {
				EXPECT_NE(printed.find(p.line), std::string::npos) << p.line << "\n" << printed;
			}
		}
		EXPECT_EQ(printed.find("not available in this build"), std::string::npos) << printed;
		const std::string *expectedTail = nullptr;
		for (const auto &[command, tail] : DevicelessFailures()) {
			if (!device && command == r.command) {
				expectedTail = &tail;
			}
		}
		if (r.standIn != "-") {
			EXPECT_EQ(printed, r.standIn + "\n" + warning);
		} else if (expectedTail != nullptr) {
			const std::string tail = *expectedTail + warning;
			EXPECT_TRUE(printed.size() >= tail.size() &&
			            printed.compare(printed.size() - tail.size(), tail.size(), tail) == 0)
			    << printed;
		} else {
			// Any other built test must pass in both programs.
			EXPECT_EQ(printed.find(warning), std::string::npos) << printed;
			// A built test that passed: an announced one says so, a warning-only one adds nothing.
			if (r.kind == "announced") {
				EXPECT_NE(printed.find(r.passed + "\n"), std::string::npos) << printed;
			}
			// These parse material texts, some of which the parser must warn about.
			if (r.command != "rendererPBRMaterialSelfTest" && r.command != "rendererScenePacketSelfTest") {
				EXPECT_EQ(printed.find("WARNING: "), std::string::npos) << printed;
			}
		}
	}
}

} // namespace selfTestTable
