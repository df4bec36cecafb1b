// Applying a frame's presented values for a generated page whose timeline animates 500 widths: the
// incremental pass, which looks up only motion's changed keys in its records, beside a full pass
// with the records rebuilt. Both views are checked to leave the same element properties before
// anything is timed.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace {

using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;

constexpr int KEYS = 500;

// KEYS boxes with a width, a height and a colour, and one long timeline driving every width.
std::string GeneratedPage() {
	std::string nodes;
	std::string tracks;
	for (int i = 0; i < KEYS; i++) {
		const std::string id = "box" + std::to_string(i);
		nodes += std::string(i == 0 ? "" : ",") + R"({"id": ")" + id + R"(", "type": "group", "properties": {)" +
		         R"("width": {"type": "length", "value": 10, "unit": "dp"},)" +
		         R"("height": {"type": "length", "value": 4, "unit": "dp"},)" +
		         R"("background-color": {"type": "color", "value": [0.2, 0.3, 0.4, 1]}}})";
		tracks += std::string(i == 0 ? "" : ",") + R"({"node": ")" + id + R"(", "property": "width", "keys": [)" +
		          R"({"atMs": 0, "value": {"type": "length", "value": 10, "unit": "dp"}},)" +
		          R"({"atMs": 3600000, "value": {"type": "length", "value": 1000, "unit": "dp"}}]})";
	}
	return R"({"format": "retained-ui", "version": 1, "id": "bench.motion", "canvas": {"height": 720},
	  "root": {"id": "page", "type": "group", "properties": {}, "children": [)" +
	       nodes + R"(]}, "timelines": [{"id": "grow", "durationMs": 3600000, "tracks": [)" + tracks + "]}]}";
}

struct View {
	explicit View(RecordingRetainedHost &shared) : runtime(shared) {
		std::vector<velmor::ui::Diagnostic> diagnostics;
		loaded = runtime.LoadDocument(GeneratedPage(), "guis/bench/motion.rui", diagnostics) &&
		         runtime.PlayTimeline("grow", 1.0);
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(runtime); }
	// One frame's application at the time; the full pass forgets its records first.
	bool Apply(double time, bool full) {
		Runtime::Impl &impl = Impl();
		impl.motion.Advance(time);
		if (full) {
			impl.appliedInputs.clear();
			impl.appliedBuilt = false;
		}
		return impl.ApplyMotion(nullptr);
	}
	// Every element's local properties, in tree order.
	std::string Describe() {
		std::string out;
		Runtime::Impl &impl = Impl();
		for (int i = 0; i < KEYS; i++) {
			const Rml::Element *element = impl.CanonicalElement("box" + std::to_string(i));
			if (element == nullptr) {
				return std::string();
			}
			std::map<std::string, std::string> properties;
			for (const auto &[id, property] : element->GetLocalStyleProperties()) {
				properties[Rml::StyleSheetSpecification::GetPropertyName(id)] = property.ToString();
			}
			for (const auto &[name, value] : properties) {
				out += name + ":" + value + ";";
			}
			out += "|";
		}
		return out;
	}

	Runtime runtime;
	bool loaded = false;
};

// Both passes at the same times leave the same properties, and the incremental one stays
// incremental: it applies the changed keys, not every presented value.
bool SameProperties(View &incremental, View &full) {
	if (!incremental.loaded || !full.loaded) {
		return false;
	}
	for (const double time : {2.0, 3.5, 7.25}) {
		const uint64_t before = incremental.Impl().Statistics().presentedValuesApplied;
		if (!incremental.Apply(time, false) || !full.Apply(time, true)) {
			return false;
		}
		const uint64_t applied = incremental.Impl().Statistics().presentedValuesApplied - before;
		if (time > 2.0 && applied != static_cast<uint64_t>(KEYS)) {
			return false;
		}
	}
	const std::string a = incremental.Describe();
	return !a.empty() && a == full.Describe() && a.find("width:") != std::string::npos;
}

void Run(benchmark::State &state, bool full) {
	// The views of one process share their host.
	RecordingRetainedHost host;
	View incremental(host);
	View rebuilt(host);
	if (!BenchRequire(state, SameProperties(incremental, rebuilt), "the two passes leave different properties")) {
		return;
	}
	View &view = full ? rebuilt : incremental;
	double time = 10.0;
	for (auto _ : state) {
		time += 0.016;
		benchmark::DoNotOptimize(view.Apply(time, full));
	}
}

void BM_MotionApplyIncremental(benchmark::State &state) {
	Run(state, false);
}
BENCHMARK(BM_MotionApplyIncremental)->Unit(benchmark::kMicrosecond);

void BM_MotionApplyFullBaseline(benchmark::State &state) {
	Run(state, true);
}
BENCHMARK(BM_MotionApplyFullBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
