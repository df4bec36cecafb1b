// The real velmor-client on the still copy of the mirrored demo with the shared subview domain on:
// the back end's command walk claims the mirror's subview (its draw, and for a capture-backed
// record the copy into its capture) and the domain owns it for GL; with the GL boundary's fault
// injected every subview is declined and drawn classically. Either way the window is the one of a
// start with the gate off, pixel for pixel.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "MirroredDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char *const walkKinds[] = {"directMirror", "remote", "mirror", "reflection", "refraction", "xray"};

struct subviewWalkRun_t : sceneClientRun_t {
	std::string summary;    // "classicSubviewDomain requested=..."
	std::string gl;         // "classicSubviewDomain backend=GL ..."
	std::string vulkan;     // "classicSubviewDomain backend=Vulkan ..."
};

subviewWalkRun_t SubviewWalkRun(const ScopedTempDir &dir, const std::string &base, const std::string &args) {
	subviewWalkRun_t run;
	// The mirror's subview and the player's view are two builds a frame: the dump waits for several
	// whole frames, so the first frames after the start, which carry the launch's restart, are behind it.
	RunSceneClient(run, dir, base, "gfxInfo\n", args, 12);
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("classicSubviewDomain requested=", 0) == 0) {
			run.summary = line;
		} else if (line.rfind("classicSubviewDomain backend=GL ", 0) == 0) {
			run.gl = line;
		} else if (line.rfind("classicSubviewDomain backend=Vulkan ", 0) == 0) {
			run.vulkan = line;
		}
	}
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	// A refusal after the view was committed is a walk that drew something the record did not allow.
	EXPECT_EQ(run.out.find("coverage rejected after committed view"), std::string::npos) << run.out;
	return run;
}

// The number after " name=" in a line; -1 when absent.
int SubviewWalkField(const std::string &line, const std::string &name) {
	const size_t at = line.find(" " + name + "=");
	int value = -1;
	if (at == std::string::npos || std::sscanf(line.c_str() + at + name.size() + 2, "%d", &value) != 1) {
		return -1;
	}
	return value;
}

std::string SubviewWalkSameWindow(const std::string &a, const std::string &b) {
	return RunCommand("/usr/bin/python3 " +
	                  ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/deform_scene_reference.py") +
	                  " same " + ShellQuote(a) + " " + ShellQuote(b) + " 2>&1")
	    .out;
}

// The frame the report shows prepared the mirror's subview ready, with its capture when it has one.
void ExpectMirrorPrepared(const subviewWalkRun_t &run) {
	ASSERT_FALSE(run.summary.empty()) << run.out;
	EXPECT_EQ(run.summary.rfind("classicSubviewDomain requested=1 prepared=1 frameValid=1 overflow=0 ", 0), 0u)
	    << run.summary;
	const int ready = SubviewWalkField(run.summary, "ready");
	EXPECT_GE(ready, 1) << run.summary;
	EXPECT_EQ(SubviewWalkField(run.summary, "fallback"), 0) << run.summary;
	EXPECT_EQ(SubviewWalkField(run.summary, "subviews"), ready) << run.summary;
	int byKind = 0;
	for (const char *kind : walkKinds) {
		byKind += SubviewWalkField(run.summary, kind);
	}
	EXPECT_EQ(byKind, ready) << run.summary;
	// The mirror material renders into "_mirrorRender": a capture-backed record has its capture.
	if (SubviewWalkField(run.summary, "directMirror") < ready) {
		EXPECT_GE(SubviewWalkField(run.summary, "captures"), 1) << run.summary;
	}
	ASSERT_FALSE(run.gl.empty()) << run.out;
	// Nothing of the frame reaches the Vulkan back end.
	EXPECT_NE(run.vulkan.find(" ownedViews=0 fallbackViews=0 "), std::string::npos) << run.vulkan;
}

TEST(ClientSubviewWalkProcessTest, TheWalkOwnsTheMirrorOrDeclinesItUnderFaultInjectionAndTheWindowStaysTheSame) {
	ScopedTempDir offDir("client-subview-walk-off");
	ScopedTempDir onDir("client-subview-walk-on");
	ScopedTempDir faultDir("client-subview-walk-fault");
	const std::string base = mirroredDemo::MirroredDemo(offDir, true);

	const subviewWalkRun_t off = SubviewWalkRun(offDir, base, "");
	// The player's view shows the mirror: its subview is built before it.
	EXPECT_NE(off.out.find("viewBuild frame="), std::string::npos) << off.out;
	EXPECT_NE(off.out.find(" subview=1 "), std::string::npos) << off.out;
	EXPECT_EQ(off.summary.rfind("classicSubviewDomain requested=0 prepared=0 frameValid=0 ", 0), 0u) << off.summary;
	EXPECT_NE(off.summary.find(" status=empty "), std::string::npos) << off.summary;
	EXPECT_NE(off.gl.find(" ownedViews=0 fallbackViews=0 "), std::string::npos) << off.gl;

	const subviewWalkRun_t on = SubviewWalkRun(onDir, base, "+set r_rendererSharedSubview 1");
	ExpectMirrorPrepared(on);
	const int ready = SubviewWalkField(on.summary, "ready");
	EXPECT_EQ(SubviewWalkField(on.gl, "ownedViews"), ready) << on.gl;
	EXPECT_EQ(SubviewWalkField(on.gl, "fallbackViews"), 0) << on.gl;
	EXPECT_EQ(SubviewWalkField(on.gl, "mismatches"), 0) << on.gl;
	EXPECT_EQ(SubviewWalkField(on.gl, "duplicate"), 0) << on.gl;
	// (Untracked reports are not checked: the first list after the start can hold an earlier front-end
	// frame's draws too, whose subview the packet frame does not hold; the walk declines it as not ready.)
	// Owned as the record says: direct or capture-backed, by the same kind.
	for (const char *kind : walkKinds) {
		EXPECT_EQ(SubviewWalkField(on.gl, kind), SubviewWalkField(on.summary, kind)) << kind << "\n" << on.gl;
	}
	EXPECT_EQ(SubviewWalkSameWindow(off.dump, on.dump), "same\n");

	const subviewWalkRun_t fault =
	    SubviewWalkRun(faultDir, base, "+set r_rendererSharedSubview 1 +set r_rendererSharedFaultInject 1");
	// Fault injection changes only the back end's answers: the records are prepared as usual.
	ExpectMirrorPrepared(fault);
	EXPECT_EQ(SubviewWalkField(fault.gl, "ownedViews"), 0) << fault.gl;
	// Declined at the boundary before anything was drawn for the record: backendRejected, detail 9000
	// (the report prints no record's reason, so the counts say it).
	EXPECT_EQ(SubviewWalkField(fault.gl, "fallbackViews"), SubviewWalkField(fault.summary, "ready")) << fault.gl;
	EXPECT_EQ(SubviewWalkField(fault.gl, "mismatches"), 0) << fault.gl;
	EXPECT_EQ(SubviewWalkSameWindow(off.dump, fault.dump), "same\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
