// Captured HUD drawing reaches the HUD element from legacy GUI scripts and the game module: any
// corners, texture rectangles, colours, names and flags. Each input is a primitive list presented
// against the demo artwork catalog in a viewport from 0 × 0 to 4096 × 4096 and then drawn into the
// recording host. A refused presentation draws nothing, and every drawn index names a vertex.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "support/RecordingRetainedHost.h"
#include "ui/retained/runtime/Runtime.h"

namespace {

using velmor::ui::HudPrimitive;

void Abort(bool failed, int line = __builtin_LINE()) {
	if (failed) {
		std::fprintf(stderr, "HUD presentation check at line %d failed\n", line);
		std::abort();
	}
}

const float EDGES[] = {0.0f,     1.0f,      -1.0f,     0.5f,     0.25f,   2.0f,    16.0f,  17.0f,
                       320.0f,   480.0f,    640.0f,    1e4f,     -1e4f,   10001.0f, 1e6f,  -1e6f,
                       1000000.5f, std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY};

float Value(FuzzBytes &in, float small) {
	const uint8_t kind = in.Byte();
	if (kind < 128) {
		return static_cast<float>(static_cast<int8_t>(in.Byte())) * small;
	}
	if (kind < 250) {
		return EDGES[kind % (sizeof(EDGES) / sizeof(EDGES[0]))];
	}
	return in.Float();
}

struct Session {
	Session() {
		host.materials["gfx/guis/hud/icons/pickup"] = 5;
		std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/hud/artwork.rui", std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		std::vector<velmor::ui::Diagnostic> diagnostics;
		Abort(!view.LoadDocument(text.str(), "guis/hud/artwork.rui", diagnostics));
	}
	RecordingRetainedHost host;
	velmor::ui::Runtime view{host};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static Session *session = new Session();
	FuzzBytes in{data, size};
	velmor::ui::Viewport viewport;
	viewport.width = static_cast<int32_t>((in.Byte() | (in.Byte() << 8)) % 4097);
	viewport.height = static_cast<int32_t>((in.Byte() | (in.Byte() << 8)) % 4097);
	static const char *const names[] = {"health-bar", "health-bar-back", "crosshair", "ammo-back", "nope", ""};
	static const char *const materials[] = {"", "gfx/guis/hud/icons/pickup", "gfx/none"};
	const size_t count = (in.Byte() | (in.Byte() << 8)) % 513;
	std::vector<HudPrimitive> primitives;
	for (size_t i = 0; i < count && in.at < in.size; i++) {
		HudPrimitive p;
		const uint8_t choice = in.Byte();
		p.artwork = names[choice % 6];
		p.material = materials[(choice / 6) % 3];
		p.glyph = (choice & 0x40) != 0;
		p.generated = (choice & 0x80) != 0;
		for (auto &corner : p.corners) {
			corner[0] = Value(in, 4.0f);
			corner[1] = Value(in, 4.0f);
		}
		for (float &st : p.st) {
			st = Value(in, 0.25f);
		}
		for (float &c : p.color) {
			c = Value(in, 1.0f / 64.0f);
		}
		primitives.push_back(p);
	}
	std::string error;
	const bool presented = session->view.SetHudPresentation(primitives, viewport, error);
	Abort(presented != error.empty());
	session->host.draws.clear();
	session->view.InvalidatePaint();
	session->view.Frame(viewport, 1.0);
	// The catalog's own nodes are hidden: everything drawn is the HUD's.
	Abort(!presented && !session->host.draws.empty());
	for (const auto &draw : session->host.draws) {
		for (const int index : draw.indices) {
			Abort(index < 0 || static_cast<size_t>(index) >= draw.vertices.size());
		}
	}
	return 0;
}
