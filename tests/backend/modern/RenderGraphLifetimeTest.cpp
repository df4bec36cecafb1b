// Which transients of one alias group the physical resource manager lets share memory, on the
// recording GL layer: lifetimes that only touch at a pass are both alive in it and never share;
// the reference model of tests/fixtures/modern/graph_reference.py binds the same rows the same way.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "support/GraphReference.h"

namespace VELMOR_FILE_SCOPE {

namespace {

struct lifetime_s {
	int first, last;
};

struct row_s {
	const char *name;
	std::vector<lifetime_s> lifetimes; // of transients "r0", "r1", ... in one alias group
	std::vector<int> slots;            // the slot each binds to
};

const char *const names[] = {"r0", "r1", "r2", "r3"};

// The oracle's slot bindings for one frame of each row's transients, as "r0=0 r1=1".
std::vector<std::string> OracleBindings(const std::vector<row_s> &rows) {
	std::vector<std::string> cases;
	for (const row_s &row : rows) {
		std::string line;
		for (size_t i = 0; i < row.lifetimes.size(); i++) {
			line += (i ? " " : "") + std::string(names[i]) + ":c32:1:" + std::to_string(row.lifetimes[i].first) + ":" +
			        std::to_string(row.lifetimes[i].last);
		}
		cases.push_back(line);
	}
	std::vector<std::string> answers = GraphReference("alias", cases);
	for (std::string &answer : answers) {
		answer = answer.substr(0, answer.find(" new="));
	}
	return answers;
}

class RenderGraphLifetimeTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		caps = glConfig.backendCaps;
		caps.fbo = true;
		caps.maxTextureSize = 4096;
		features.renderGraph = true;
	}
	void TearDown() override {
		R_RenderGraphResources_Shutdown();
		BackEndTest::TearDown();
	}

	// The slot each transient binds to in a fresh cache, -1 when none.
	std::vector<int> Bind(const std::vector<lifetime_s> &lifetimes) {
		R_RenderGraphResources_Init(caps, features);
		std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
		for (int p = 0; p < 4; p++) {
			graph->AddPass(RPC_AMBIENT, "pass", true, true);
		}
		for (size_t i = 0; i < lifetimes.size(); i++) {
			const int r = graph->AddResource(names[i], RG_RESOURCE_COLOR, false, true, false, 1, 1);
			graph->AddPassResource(lifetimes[i].first, r, RG_ACCESS_WRITE, "write");
			graph->AddPassResource(lifetimes[i].last, r, RG_ACCESS_READ, "read");
		}
		R_RenderGraphResources_PrepareFrame(*graph, 32, 32);
		std::vector<int> slots;
		for (size_t i = 0; i < lifetimes.size(); i++) {
			const renderGraphResourceHandle_s *h = R_RenderGraphResources_FindHandle(names[i]);
			EXPECT_NE(h, nullptr) << names[i];
			if (h != nullptr) {
				EXPECT_EQ(h->firstPass, lifetimes[i].first) << names[i];
				EXPECT_EQ(h->lastPass, lifetimes[i].last) << names[i];
			}
			slots.push_back(h != nullptr && h->physicalId > 0 ? h->physicalId - 1 : -1);
		}
		return slots;
	}

	renderBackendCaps_s caps{};
	renderFeatureSet_s features{};
};

} // namespace

TEST_F(RenderGraphLifetimeTest, LifetimesThatTouchAtAPassNeverShareMemory) {
	const std::vector<row_s> rows = {
	    {"touching at pass 1", {{0, 1}, {1, 2}}, {0, 1}},
	    {"touching, the later first", {{1, 2}, {0, 1}}, {0, 1}},
	    {"one pass apart", {{0, 1}, {2, 3}}, {0, 0}},
	    {"single passes side by side", {{0, 0}, {1, 1}}, {0, 0}},
	    {"the same single pass", {{1, 1}, {1, 1}}, {0, 1}},
	    {"one inside the other", {{0, 3}, {1, 2}}, {0, 1}},
	    // The second touches both others, which are a pass apart and share.
	    {"a chain of touching lifetimes", {{0, 1}, {1, 2}, {2, 3}}, {0, 1, 0}},
	};
	const std::vector<std::string> oracle = OracleBindings(rows);
	for (size_t i = 0; i < rows.size(); i++) {
		const row_s &row = rows[i];
		SCOPED_TRACE(row.name);
		const std::vector<int> slots = Bind(row.lifetimes);
		EXPECT_EQ(slots, row.slots);
		std::string line;
		for (size_t k = 0; k < slots.size(); k++) {
			line += (k ? " " : "") + std::string(names[k]) + "=" + std::to_string(row.slots[k]);
		}
		EXPECT_EQ(oracle[i], line) << "the reference model";
	}
}

} // namespace VELMOR_FILE_SCOPE
