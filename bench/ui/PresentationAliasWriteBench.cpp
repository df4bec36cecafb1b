// An event's run of alias writes on a page of 4,096 bound opacities, one alias each: every write
// goes into one working copy of the state and motion, as an event's evaluation holds them. The
// baseline makes the same writes each through a fresh copy committed after it, the all-or-nothing
// form that clones what the state holds on every write. Both are checked to leave the same bound
// properties before anything is timed. One iteration is the whole run of writes.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/Motion.h"
#include "ui/retained/state/Presentation.h"
#include "ui/retained/state/State.h"

namespace {

constexpr int NODES = 4096;

std::string Page() {
	std::string children;
	std::string bindings;
	std::string aliases;
	for (int i = 0; i < NODES; i++) {
		const std::string id = "n" + std::to_string(i);
		if (i != 0) {
			children += ',';
			bindings += ',';
			aliases += ',';
		}
		children.append("{\"id\":\"").append(id).append(
		    "\",\"type\":\"group\",\"properties\":{\"opacity\":{\"type\":\"number\",\"value\":0.5}}}");
		bindings.append("{\"id\":\"b").append(id).append("\",\"node\":\"").append(id).append(
		    "\",\"property\":\"opacity\",\"value\":{\"state\":\"o\"}}");
		aliases.append("\"").append(id).append("::fade\":{\"node\":\"").append(id).append(
		    "\",\"property\":\"opacity\"}");
	}
	return "{\"format\":\"retained-ui\",\"version\":1,\"id\":\"bench.aliases\",\"state\":{\"o\":{\"type\":\"number\","
	       "\"initial\":0.5}},\"root\":{\"id\":\"page\",\"type\":\"group\",\"children\":[" +
	       children + "]},\"bindings\":[" + bindings + "],\"aliases\":{" + aliases + "}}";
}

const velmor::ui::Document &Loaded() {
	static const std::unique_ptr<velmor::ui::Document> document = [] {
		auto loaded = std::make_unique<velmor::ui::Document>();
		std::vector<velmor::ui::Diagnostic> diagnostics;
		loaded->Load(Page(), diagnostics);
		return loaded;
	}();
	return *document;
}

const std::vector<std::string> &Names() {
	static const std::vector<std::string> names = [] {
		std::vector<std::string> list;
		for (int i = 0; i < NODES; i++) {
			list.push_back("n" + std::to_string(i));
			list.back().append("::fade");
		}
		return list;
	}();
	return names;
}

velmor::ui::PresentationValue Opacity(double x) {
	velmor::ui::PresentationValue value;
	value.type = velmor::ui::PresentationType::Number;
	value.components[0] = x;
	return value;
}

// Every alias written once on working copies of state and motion; false on any refusal.
bool Run(const velmor::ui::State &state, const velmor::ui::Motion &motion, double x, bool copyPerWrite,
         velmor::ui::State &out) {
	const velmor::ui::DocumentModel &model = Loaded().Model();
	velmor::ui::State working = state;
	velmor::ui::Motion moving = motion;
	const velmor::ui::PresentationValue value = Opacity(x);
	std::string error;
	for (const std::string &name : Names()) {
		if (copyPerWrite) {
			velmor::ui::State next = working;
			velmor::ui::Motion nextMotion = moving;
			if (!velmor::ui::WritePresentationAlias(model, next, nextMotion, name, value, false, error)) {
				return false;
			}
			working = std::move(next);
			moving = std::move(nextMotion);
		} else if (!velmor::ui::WritePresentationAlias(model, working, moving, name, value, false, error)) {
			return false;
		}
	}
	out = std::move(working);
	return true;
}

bool Prepared(benchmark::State &bench, velmor::ui::State &state, velmor::ui::Motion &motion) {
	std::string error;
	if (!BenchRequire(bench, Loaded().Model().aliases.size() == size_t(NODES), "the page loads its aliases") ||
	    !BenchRequire(bench, state.Reset(Loaded().SharedModel(), error), "the page's state resets")) {
		return false;
	}
	motion.Reset(Loaded().SharedModel());
	velmor::ui::State ours;
	velmor::ui::State copied;
	const bool wrote = Run(state, motion, 0.25, false, ours) && Run(state, motion, 0.25, true, copied);
	return BenchRequire(bench, wrote && ours.properties.Read() == copied.properties.Read() &&
	                               ours.properties.Read().at({"n4095", "opacity"}).components[0] == 0.25,
	                    "both ways leave the same opacities");
}

void Writes(benchmark::State &bench, bool copyPerWrite) {
	velmor::ui::State state;
	velmor::ui::Motion motion;
	if (!Prepared(bench, state, motion)) {
		return;
	}
	double x = 0.25;
	for (auto _ : bench) {
		x = x == 0.25 ? 0.75 : 0.25;
		velmor::ui::State out;
		benchmark::DoNotOptimize(Run(state, motion, x, copyPerWrite, out));
	}
}

void BM_PresentationAliasWrites_Ours(benchmark::State &bench) {
	Writes(bench, false);
}
BENCHMARK(BM_PresentationAliasWrites_Ours);

void BM_PresentationAliasWrites_CopyPerWrite(benchmark::State &bench) {
	Writes(bench, true);
}
BENCHMARK(BM_PresentationAliasWrites_CopyPerWrite);

} // namespace
