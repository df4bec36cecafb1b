// The render graph's physical resources on Mesa's llvmpipe: slot bindings against
// tests/fixtures/modern/graph_reference.py (alias sharing, reuse across frames, eviction when the
// cache is full), multisample and Hi-Z targets, both ways of creating a target with the bindings
// left as they were, a steady frame that creates nothing, and a device without framebuffer objects.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/GraphReference.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

// Lifetimes no build produces.
struct renderGraphTestAccess_s {
	// Writes the pass range straight into the resource, past AddPassResource. This is how a test
	// gets a reversed range such as 5 to 2.
	static void SetLifetime(kaRenderGraph &graph, int resource, int first, int last) {
		graph.resources[resource].firstPass = first;
		graph.resources[resource].lastPass = last;
	}
};

namespace VELMOR_FILE_SCOPE {

namespace {

// Environment variable that lets the child test run; without it the child skips.
const char graphResourcesScenario[] = "VELMOR_GRAPH_RESOURCES_SCENARIO";

// For state with a single value only: glGetIntegerv writes as many integers as the state has, and
// there is room for one here.
GLint Get(GLenum name) {
	GLint value = 0;
	glGetIntegerv(name, &value);
	return value;
}

// Runs all the cases through the reference in its "alias" mode. Line i of the answer belongs to
// case i.
std::vector<std::string> AliasOracle(const std::vector<std::string> &cases) {
	return GraphReference("alias", cases);
}

// Starts the manager again with the device's capabilities and the caller's features. The expected
// slot numbers and counts assume a fresh cache, so each case begins with this call.
void Restart(const renderFeatureSet_s &features) {
	R_RenderGraphResources_Init(glConfig.backendCaps, features);
}

// One frame of the oracle's form: handles "name:cEXTENT:group:first:last", all colour transients.
std::string RunAliasFrame(const std::string &frame) {
	// The graph is built by hand here, so a case can choose alias groups and lifetimes freely. The
	// line returned at the end has the reference's form and is compared as text.
	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	std::istringstream in(frame);
	struct handle_s {
		std::string name;
		int group, first, last;
	};
	std::vector<handle_s> handles;
	int extent = 1;
	for (std::string word; in >> word;) {
		// Splits one handle at its colons: "a:c32:1:1:3" is name a, extent 32, alias group 1,
		// first pass 1 and last pass 3.
		std::vector<std::string> f;
		std::istringstream fields(word);
		for (std::string part; std::getline(fields, part, ':');) {
			f.push_back(part);
		}
		// Drops the leading letter and keeps the number. The whole frame is prepared at one square
		// extent, the last one read, so the handles of a frame must all carry the same size.
		extent = std::stoi(f[1].substr(1));
		handles.push_back({f[0], std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4])});
	}
	// Passes 0 to 7 exist, which covers the highest pass a case names, the 7 in "e:c32:1:6:7".
	for (int p = 0; p < 8; p++) {
		graph->AddPass(RPC_AMBIENT, "pass", true, true);
	}
	// A std::set does not move its strings when it grows, and a static one outlives the graph, so
	// the c_str pointers stay valid.
	static std::set<std::string> names; // the graph keeps the pointers
	for (const handle_s &h : handles) {
		const char *name = names.insert(h.name).first->c_str();
		const int r = graph->AddResource(name, RG_RESOURCE_COLOR, false, true, false, h.group, 1);
		// A normal range comes from a write at the first pass and a read at the last; "0:0" puts
		// both on pass 0. A reversed range is forced in through the test access, and "-1:-1" adds
		// no access at all, which leaves the lifetime unset.
		if (h.first >= 0 && h.last >= h.first) {
			graph->AddPassResource(h.first, r, RG_ACCESS_WRITE, "write");
			graph->AddPassResource(h.last, r, RG_ACCESS_READ, "read");
		} else if (h.first >= 0) {
			renderGraphTestAccess_s::SetLifetime(*graph, r, h.first, h.last);
		}
	}
	// Taken before the frame, so the difference at the end gives the evictions of this frame
	// alone. The unsigned subtraction stays right if the counter wraps.
	const uint32_t revision = R_RenderGraphResources_AllocationRevision();
	R_RenderGraphResources_PrepareFrame(*graph, extent, extent);
	const renderGraphResourceManagerStats_s &s = R_RenderGraphResources_Stats();
	std::string line;
	for (const handle_s &h : handles) {
		const renderGraphResourceHandle_s *handle = R_RenderGraphResources_FindHandle(h.name.c_str());
		EXPECT_NE(handle, nullptr) << h.name;
		if (handle == nullptr) {
			continue;
		}
		// Physical ids start at 1 and 0 means no slot, while the reference counts slots from 0. Id
		// 1 therefore prints as "a=0" and id 0 as "a=-".
		line += h.name + "=" + (handle->physicalId > 0 ? std::to_string(handle->physicalId - 1) : "-") + " ";
		if (handle->physicalId > 0) {
			EXPECT_TRUE(handle->ready) << h.name;
			EXPECT_EQ(handle->width, extent);
			EXPECT_NE(glIsTexture(handle->texture), GL_FALSE) << h.name;
		}
	}
	return line + "new=" + std::to_string(s.newPhysical) + " reused=" + std::to_string(s.reused) +
	       " alias=" + std::to_string(s.aliasReused) +
	       " evicted=" + std::to_string(R_RenderGraphResources_AllocationRevision() - revision);
}

// Plays each case frame by frame through the manager and compares the text with the reference, so
// both must agree on slots and on the counts of new, reused, aliased and evicted targets.
void SlotBindingsAgreeWithTheReference() {
	// A slash separates frames. In the first case a ends at pass 3 and b begins at 4, so the
	// lifetimes are apart; in the second both touch pass 4. The later cases vary the group, repeat
	// a frame or change the extent between frames.
	std::vector<std::string> cases = {
	    "a:c32:1:1:3 b:c32:1:4:6",
	    "a:c32:1:1:4 b:c32:1:4:6",
	    "a:c32:1:1:3 b:c32:2:4:6 c:c32:1:4:6 d:c32:1:0:0",
	    "a:c32:0:1:3 b:c32:0:4:6 / a:c32:0:1:3 b:c32:0:4:6",
	    "a:c32:1:1:3 b:c32:1:4:6 / a:c16:1:1:3 b:c16:1:4:6 / a:c32:1:2:2",
	    // An unset and a reversed lifetime never share, and nothing shares a slot they hold.
	    "a:c32:1:1:3 b:c32:1:-1:-1 c:c32:1:5:2 d:c32:1:4:6 e:c32:1:6:7",
	};
	// 66 frames of one handle each, with extents 8 to 73. No size comes twice, so no frame can
	// reuse an older target and the cache fills until it must evict.
	std::string resize;
	for (int i = 0; i < 66; i++) {
		resize += (i ? " / a:c" : "a:c") + std::to_string(8 + i) + ":0:0:0";
	}
	cases.push_back(resize);
	const std::vector<std::string> expected = AliasOracle(cases);
	for (size_t i = 0; i < cases.size(); i++) {
		// Restarted once per case and not per frame, since reuse between the frames of a case is
		// part of what is compared.
		Restart(glConfig.featureSet);
		std::string got;
		std::istringstream frames(cases[i]);
		// Splitting at the slash leaves blanks around each frame; the word reader in RunAliasFrame
		// skips them.
		for (std::string frame; std::getline(frames, frame, '/');) {
			got += (got.empty() ? "" : " / ") + RunAliasFrame(frame);
		}
		// The message shows the first 60 characters only, because the resize case is very long.
		EXPECT_EQ(got, expected[i]) << cases[i].substr(0, 60);
	}
	// The reversed and the unset lifetimes are failures, and the frame is not ready.
	Restart(glConfig.featureSet);
	// Here b runs backwards, from 5 to 2, and counts as the one failure. It must not get a's slot
	// although group and extent match.
	RunAliasFrame("a:c32:1:1:3 b:c32:1:5:2");
	EXPECT_EQ(R_RenderGraphResources_Stats().failures, 1);
	EXPECT_FALSE(R_RenderGraphResources_Stats().ready);
	EXPECT_NE(R_RenderGraphResources_FindHandle("a")->physicalId, R_RenderGraphResources_FindHandle("b")->physicalId);
}

// Goes through the real builder from scene packets, so the tests using it see the resources it
// declares for these pass categories. The packet frame ends with this call; only the graph is
// handed back.
std::unique_ptr<kaRenderGraph> PacketGraph(const std::vector<renderPassCategory_t> &passes) {
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	for (renderPassCategory_t p : passes) {
		frame->AddPass(p, true, false);
	}
	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	R_RenderGraph_BuildFromScenePackets(*frame, *graph);
	return graph;
}

void MultisampleAndHiZTargets() {
	Restart(glConfig.featureSet);
	EXPECT_EQ(R_RenderGraphResources_MaxSceneSamples(), 4) << "llvmpipe's GL_MAX_*_TEXTURE_SAMPLES";
	{
		ScopedCVar forward(r_rendererForwardPlus, "1");
		// Asks for 8 samples where the manager allows 4, so the handles below must come out at 4.
		ScopedCVar samples(r_multiSamples, "8");
		const std::unique_ptr<kaRenderGraph> graph = PacketGraph({RPC_DEPTH, RPC_AMBIENT});
		R_RenderGraphResources_PrepareFrame(*graph, 0, 0);
		for (const char *name : {"sceneDepthMSAA", "sceneColorMSAA"}) {
			const renderGraphResourceHandle_s *h = R_RenderGraphResources_FindHandle(name);
			ASSERT_NE(h, nullptr) << name;
			EXPECT_EQ(h->samples, 4) << name;
			EXPECT_EQ(h->target, static_cast<uint32_t>(GL_TEXTURE_2D_MULTISAMPLE)) << name;
			EXPECT_TRUE(h->ready) << name;
			GLint samples = 0;
			// Reads the sample count from the texture itself, so a handle that merely records 4 is
			// not enough.
			glGetTextureLevelParameteriv(h->texture, 0, GL_TEXTURE_SAMPLES, &samples);
			EXPECT_EQ(samples, 4) << name;
		}
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}
	{
		ScopedCVar depth(r_rendererModernVisibleDepth, "1");
		const std::unique_ptr<kaRenderGraph> graph = PacketGraph({RPC_DEPTH});
		R_RenderGraphResources_PrepareFrame(*graph, 1920, 1080);
		const renderGraphResourceHandle_s *h = R_RenderGraphResources_FindHandle("sceneHiZ");
		ASSERT_NE(h, nullptr);
		// Halving 1920 ten times gives 1, so the chain has 1 + 10 = 11 levels, from 1920x1080 down
		// to 1x1.
		EXPECT_EQ(h->mipLevels, 11);
		EXPECT_TRUE(h->ready);
		for (int level = 0; level < 11; level++) {
			GLint w = 0, hgt = 0;
			glGetTextureLevelParameteriv(h->texture, level, GL_TEXTURE_WIDTH, &w);
			glGetTextureLevelParameteriv(h->texture, level, GL_TEXTURE_HEIGHT, &hgt);
			// Each level is the base size shifted right, rounding down: level 3 is 240x135 and
			// level 4 is 120x67.
			EXPECT_EQ(w, std::max(1, 1920 >> level)) << level;
			EXPECT_EQ(hgt, std::max(1, 1080 >> level)) << level;
		}
		EXPECT_EQ(R_RenderGraphResources_Stats().mipmapped, 1);
		EXPECT_EQ(R_RenderGraphResources_Stats().mipLevels, 11);
	}
}

// The read and draw buffer selections belong to the bound framebuffers, so comparing them also
// shows whether the test's own framebuffers were altered.
struct bindings_s {
	GLint texture2D, textureMultisample, readFramebuffer, drawFramebuffer, readBuffer, drawBuffer;
	bool operator==(const bindings_s &o) const {
		return texture2D == o.texture2D && textureMultisample == o.textureMultisample &&
		       readFramebuffer == o.readFramebuffer && drawFramebuffer == o.drawFramebuffer &&
		       readBuffer == o.readBuffer && drawBuffer == o.drawBuffer;
	}
};

// The values are listed in the order in which bindings_s declares its fields, as aggregate
// initialisation requires.
bindings_s Bindings() {
	return {Get(GL_TEXTURE_BINDING_2D),        Get(GL_TEXTURE_BINDING_2D_MULTISAMPLE),
	        Get(GL_READ_FRAMEBUFFER_BINDING),  Get(GL_DRAW_FRAMEBUFFER_BINDING),
	        Get(GL_READ_BUFFER),               Get(GL_DRAW_BUFFER)};
}

// The length GL returns leaves out the terminating zero, and an object without a label gives an
// empty string.
std::string Label(GLenum kind, GLuint name) {
	char label[128] = {};
	GLsizei length = 0;
	glGetObjectLabel(kind, name, sizeof(label), &length, label);
	return std::string(label, length);
}

// Prepares the same kind of frame once with direct state access and once by binding, and compares
// the context's bindings before and after. Each path must also produce complete, labelled targets.
void BothCreationWaysLeaveTheBindings() {
	// Bindings of our own to see come back: two colour framebuffers, one read and one drawn, and a
	// texture on each 2D target.
	GLuint textures[4] = {}, framebuffers[2] = {};
	glGenTextures(4, textures);
	glBindTexture(GL_TEXTURE_2D, textures[0]);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	glBindTexture(GL_TEXTURE_2D, textures[1]);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	glGenFramebuffers(2, framebuffers);
	for (int i = 0; i < 2; i++) {
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
	}
	// Read and draw are bound to different framebuffers on purpose: putting one name back through
	// GL_FRAMEBUFFER would make them equal, and the comparison would fail.
	glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
	glReadBuffer(GL_COLOR_ATTACHMENT0);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
	// A new framebuffer draws to colour attachment 0 by default, so GL_NONE shows up a selection
	// that was merely reset.
	glDrawBuffer(GL_NONE);
	glBindTexture(GL_TEXTURE_2D, textures[2]);
	glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, textures[3]);

	ScopedCVar forward(r_rendererForwardPlus, "1");
	ScopedCVar samples(r_multiSamples, "4");
	for (const bool dsa : {true, false}) {
		SCOPED_TRACE(dsa ? "direct state access" : "bind to edit");
		renderFeatureSet_s features = glConfig.featureSet;
		// Only the manager's feature flag changes; the device keeps direct state access, which is
		// why the checks below may use it in both turns.
		features.dsa = dsa;
		Restart(features);
		EXPECT_EQ(R_RenderGraphResources_CanUseLowOverheadObjects(), dsa);
		// Taken after the restart, so the comparison covers PrepareFrame alone.
		const bindings_s before = Bindings();
		const std::unique_ptr<kaRenderGraph> graph =
		    PacketGraph({RPC_DEPTH, RPC_ARB2_INTERACTION, RPC_AMBIENT, RPC_AUTHORED_POST, RPC_PRESENT});
		R_RenderGraphResources_PrepareFrame(*graph, 0, 0);
		EXPECT_TRUE(before == Bindings());
		const renderGraphResourceManagerStats_s &s = R_RenderGraphResources_Stats();
		EXPECT_TRUE(s.ready) << s.status;
		// All new textures must be counted by the path under test. The next check wants the other
		// path's framebuffer count at 0.
		EXPECT_EQ(s.newPhysical, dsa ? s.dsaTextures : s.classicTextures);
		EXPECT_EQ(dsa ? s.classicFramebuffers : s.dsaFramebuffers, 0);
		EXPECT_GE(s.newPhysical, 4);
		for (int i = 0; i < R_RenderGraphResources_NumHandles(); i++) {
			const renderGraphResourceHandle_s &h = R_RenderGraphResources_Handle(i);
			// Id 0 marks a handle without a physical target of its own, so there is nothing to
			// inspect.
			if (h.physicalId == 0) {
				continue;
			}
			SCOPED_TRACE(h.name);
			// The named query does not bind the framebuffer, so the check leaves the bindings
			// alone for the next turn.
			EXPECT_EQ(glCheckNamedFramebufferStatus(h.framebuffer, GL_FRAMEBUFFER),
			          static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
			EXPECT_EQ(Label(GL_TEXTURE, h.texture), std::string("velMor graph: ") + h.name);
			EXPECT_EQ(Label(GL_FRAMEBUFFER, h.framebuffer), std::string("velMor graph: ") + h.name);
		}
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}
	// The default framebuffer is bound first, because GL_BACK is a valid draw or read buffer only
	// there. The test's objects are deleted once they are unbound.
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	glReadBuffer(GL_BACK);
	glBindTexture(GL_TEXTURE_2D, 0);
	glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
	glDeleteFramebuffers(2, framebuffers);
	glDeleteTextures(4, textures);
}

// Runs the manager's self-test, then prepares one graph a hundred times: the first frame may
// create targets, the other 99 must keep the same ones.
void SteadyFramesCreateNothingAndShutdownDeletesAll(FakeCommon &fake) {
	Restart(glConfig.featureSet);
	// Empties the captured output, so the line searched for below comes from this self-test run.
	fake.Clear();
	EXPECT_TRUE(RendererRenderGraphResource_RunSelfTest());
	EXPECT_NE(fake.Output().find("RendererRenderGraphResource self-test passed (handles=7 imported=4 transient=3 "
	                             "physical=3 lowOverhead=1 dsaTex=3 dsaFbo=3 fbo=3/3)\n"),
	          std::string::npos)
	    << fake.Output();

	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	R_RenderGraphResources_BuildWorldSelfTestGraph(*graph);
	std::vector<GLuint> names;
	for (int frame = 0; frame < 100; frame++) {
		R_RenderGraphResources_PrepareFrame(*graph, 0, 0);
		std::vector<GLuint> now;
		for (int i = 0; i < R_RenderGraphResources_NumHandles(); i++) {
			const renderGraphResourceHandle_s &h = R_RenderGraphResources_Handle(i);
			if (h.texture != 0) {
				now.push_back(h.texture);
				now.push_back(h.framebuffer);
			}
		}
		if (frame == 0) {
			names = now;
			// Three targets with a texture and a framebuffer each give six names.
			ASSERT_EQ(names.size(), 6u);
		} else {
			ASSERT_EQ(R_RenderGraphResources_Stats().newPhysical, 0) << frame;
			// GL may hand out a deleted name again, so equal names alone would not prove that
			// nothing was recreated; the count of new targets above covers that.
			ASSERT_EQ(now, names) << frame;
		}
	}
	const uint32_t revision = R_RenderGraphResources_AllocationRevision();
	R_RenderGraphResources_Shutdown();
	EXPECT_NE(R_RenderGraphResources_AllocationRevision(), revision);
	// Names were stored in pairs, the texture at the even index and its framebuffer right after
	// it.
	for (size_t i = 0; i < names.size(); i += 2) {
		EXPECT_EQ(glIsTexture(names[i]), GL_FALSE);
		EXPECT_EQ(glIsFramebuffer(names[i + 1]), GL_FALSE);
	}
}

// Starts the manager from altered copies of the device's capabilities and features, and checks
// that it turns itself off but still answers for each resource of the graph.
void WithoutFramebufferObjects() {
	renderBackendCaps_s caps = glConfig.backendCaps;
	caps.fbo = false;
	R_RenderGraphResources_Init(caps, glConfig.featureSet);
	EXPECT_STREQ(R_RenderGraphResources_Stats().status, "unsupported or missing GL FBO functions");
	EXPECT_FALSE(R_RenderGraphResources_Stats().available);
	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	R_RenderGraphResources_BuildWorldSelfTestGraph(*graph);
	// The status changes from the start-up reason to "unavailable" at the first frame and must
	// stay that way at the second.
	for (int frame = 0; frame < 2; frame++) {
		R_RenderGraphResources_PrepareFrame(*graph, 0, 0);
		const renderGraphResourceManagerStats_s &s = R_RenderGraphResources_Stats();
		EXPECT_STREQ(s.status, "unavailable");
		EXPECT_FALSE(s.ready);
		EXPECT_EQ(s.handles, graph->NumResources() + 2);
		for (int r = 0; r < graph->NumResources(); r++) {
			const renderGraphResourceHandle_s *h = R_RenderGraphResources_HandleForGraphResource(r);
			// A resource keeps its handle even without a texture, so a caller finds the handle and
			// has to look at ready.
			ASSERT_NE(h, nullptr);
			EXPECT_FALSE(h->hasTexture) << h->name;
			EXPECT_FALSE(h->ready) << h->name;
			EXPECT_EQ(h->texture, 0u) << h->name;
		}
	}
	// The feature set's graph switch alone leaves the manager unsupported too.
	renderFeatureSet_s features = glConfig.featureSet;
	features.renderGraph = false;
	R_RenderGraphResources_Init(glConfig.backendCaps, features);
	EXPECT_FALSE(R_RenderGraphResources_Stats().supported);
	EXPECT_FALSE(R_RenderGraphResources_Stats().available);
}

// The checks share one device and each restarts the manager. The one without framebuffer objects
// comes last, as it leaves the manager unavailable.
void GraphResourcesScenario(FakeCommon &fake) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// Drops errors left from the device start-up, so the later glGetError checks see only their
	// own. The limit of 64 keeps a context that goes on reporting errors from hanging the test.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	// The device start-up started the manager: framebuffer objects and direct state access here.
	const renderGraphResourceManagerStats_s &s = R_RenderGraphResources_Stats();
	EXPECT_TRUE(s.initialized && s.available && s.supported && s.lowOverhead) << s.status;
	EXPECT_STREQ(s.status, "ready");

	SlotBindingsAgreeWithTheReference();
	MultisampleAndHiZTargets();
	BothCreationWaysLeaveTheBindings();
	SteadyFramesCreateNothingAndShutdownDeletesAll(fake);
	WithoutFramebufferObjects();

	tr.ShutdownOpenGL();
	// Shutting down the device has to shut down the manager as well; the scenario makes no call of
	// its own for that here.
	EXPECT_FALSE(R_RenderGraphResources_Stats().initialized);
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DeviceBringUpGraphResourcesChild, Run) {
	if (std::getenv(graphResourcesScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the graph resources test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	GraphResourcesScenario(common.fake);
}

// Runs the scenario in a child process, where it has a device of its own.
TEST(DeviceBringUp, TheGraphsPhysicalTargetsAreCreatedSharedAndReusedOnTheDevice) {
	displaytest::RunChildTest(graphResourcesScenario, "1", "DeviceBringUpGraphResourcesChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
