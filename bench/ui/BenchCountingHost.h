#pragma once

// A retained UI host for frame loops: it counts what it is asked to draw and composite and keeps
// no record of the calls, which a frame loop would grow without end; and the demo menu page.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchPaths.h"
#include "support/RecordingRetainedHost.h"

class CountingHost : public RecordingRetainedHost {
public:
	void Draw(const std::vector<velmor::ui::Vertex> &vertices, const std::vector<int> &indices, uint64_t) override {
		counts.draws++;
		counts.vertices += vertices.size();
		counts.indices += indices.size();
	}
	void CompositeLayer(uint32_t, uint32_t, float, const velmor::ui::Bounds &) override { counts.composites++; }
	bool BeginLayer(uint32_t, int, int) override { return true; }
	void EndLayer(uint32_t) override {}
	void MaskLayer(uint32_t, uint32_t, const velmor::ui::Bounds &) override {}
	uint64_t RenderFrame() const override { return frame; }
	bool CanCacheLayers() const override { return cacheLayers; }
	bool CanReplayFrames() const override { return replay; }
	std::string Translate(const std::string &text) override { return text; }
	void Log(bool, const std::string &) override {}

	struct Counts {
		uint64_t draws = 0;
		uint64_t vertices = 0;
		uint64_t indices = 0;
		uint64_t composites = 0;
		bool operator==(const Counts &) const = default;
	};
	Counts counts;
	bool replay = true;
	bool cacheLayers = true;
};

inline std::string BenchMenuPage() {
	std::ifstream in(std::string(velmorBench::sourceDir) + "/demo/basevlq/pak2/guis/demo/menu_page.rui",
	                 std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}
