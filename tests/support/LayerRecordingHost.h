/*
 * Stands in for a retained UI host and answers layer calls from public switches that a test sets
 * beforehand. The overrides log into the inherited calls list, which Count and CountPrefix search,
 * and keep values that the log text leaves out in vectors of their own. LayerView puts a real
 * renderer on top of such a host, and several views on one host share its lease table.
 */
#pragma once

// The recording retained host with its layer operations scripted: which slots BeginLayer refuses,
// whether TrimLayer frees anything, and which optional capabilities (layer cache, mesh opacity,
// backdrop softening) it offers. Every call is still recorded by name.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/RecordingRetainedHost.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/runtime/Runtime.h"

class LayerRecordingHost : public RecordingRetainedHost {
public:
	struct Composite {
		uint32_t source = 0;
		uint32_t destination = 0;
		float opacity = 0.0f;
		velmor::ui::Bounds bounds;
	};

	// The base class runs first, so a refused layer is logged too. With refused holding 2, slot 2
	// fails and slot 1 succeeds; refuseAll overrides the set.
	bool BeginLayer(uint32_t slot, int width, int height) override {
		RecordingRetainedHost::BeginLayer(slot, width, height);
		return !refuseAll && refused.count(slot) == 0;
	}
	bool TrimLayer(uint32_t slot) override {
		calls.push_back("TrimLayer " + std::to_string(slot));
		if (!trims) {
			return false;
		}
		// Holds the slots that were really freed, while calls also has the refused attempts.
		trimmed.push_back(slot);
		return true;
	}
	bool CanCacheLayers() const override { return cache; }
	// The opacity is stored even when the draw is declined, so meshOpacities has one entry per
	// call.
	bool DrawMeshOpacity(uint64_t key, uint64_t revision, float opacity) override {
		calls.push_back("DrawMeshOpacity " + std::to_string(key) + " " + std::to_string(revision));
		meshOpacities.push_back(opacity);
		return meshOpacity;
	}
	void CompositeLayer(uint32_t source, uint32_t destination, float opacity, const velmor::ui::Bounds &bounds) override {
		RecordingRetainedHost::CompositeLayer(source, destination, opacity, bounds);
		composites.push_back({source, destination, opacity, bounds});
	}
	bool CanDrawLinearMask() const override { return linearMask; }
	bool SoftenBackdrop(uint32_t slot, float blur, float, const velmor::ui::Bounds &) override {
		// The blur is cut to a whole number: slot 2 with blur 7.9 is logged as "SoftenBackdrop 2
		// 7".
		calls.push_back("SoftenBackdrop " + std::to_string(slot) + " " + std::to_string(static_cast<int>(blur)));
		return soften;
	}

	int Count(const std::string &call) const {
		int n = 0;
		for (const std::string &c : calls) {
			n += c == call ? 1 : 0;
		}
		return n;
	}
	// Matches plain text, not whole arguments: "TrimLayer 1" also counts "TrimLayer 12". End the
	// prefix with a space where more arguments follow, or use Count.
	int CountPrefix(const std::string &prefix) const {
		int n = 0;
		for (const std::string &c : calls) {
			n += c.rfind(prefix, 0) == 0 ? 1 : 0;
		}
		return n;
	}

	bool refuseAll = false;
	std::set<uint32_t> refused;
	bool trims = false;
	bool cache = false;
	bool meshOpacity = false;
	bool soften = false;
	bool linearMask = false;
	std::vector<uint32_t> trimmed;
	std::vector<float> meshOpacities;
	std::vector<Composite> composites;
};

// One view's renderer on a shared host's lease table, at a viewport size.
struct LayerView {
	// The first view on a host creates the lease table and later ones pick up what Leases returns.
	LayerView(velmor::ui::Host &host, int32_t width, int32_t height) : renderer(host, statistics) {
		renderer.leases = host.Leases() != nullptr ? host.Leases() : &host.CreateLeases();
		renderer.SetViewportSize(width, height);
	}

	// Must stay declared before renderer, whose constructor is given a reference to it.
	velmor::ui::RuntimeStatistics statistics;
	velmor::ui::detail::Renderer renderer;
};
