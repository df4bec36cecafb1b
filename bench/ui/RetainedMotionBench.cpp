// Advancing 2,000 playing tracks (colour, length and transform keys) by 16 ms steps, beside the
// floor of sampling the same tracks into a flat vector: the ratio is what the value maps, the change
// list and the entry bookkeeping cost. Both answers are checked to agree before anything is timed.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/retained/state/Motion.h"

namespace {

using velmor::ui::DocumentModel;
using velmor::ui::Motion;
using velmor::ui::Track;
using velmor::ui::Value;
using velmor::ui::ValueType;

constexpr int TRACKS = 2000;
constexpr double STEP = 0.016;

Value Of(int kind, double v) {
	Value value;
	if (kind == 0) {
		value.kind = ValueType::Length;
		value.unit = "dp";
		value.components[0] = v;
	} else if (kind == 1) {
		value.kind = ValueType::Colour;
		value.components = {v / 1000.0, 0.5, 1.0 - v / 1000.0, 1.0, 0.0};
	} else {
		value.kind = ValueType::Transform;
		value.unit = "dp";
		value.components = {v, v / 2.0, 1.0, 1.0, v / 10.0};
	}
	return value;
}

// TRACKS nodes, each with one property driven by one endless timeline of three eased keys.
std::shared_ptr<const DocumentModel> Model() {
	static const char *const PROPERTIES[] = {"width", "background-color", "transform"};
	auto model = std::make_shared<DocumentModel>();
	model->root.id = "page";
	velmor::ui::Timeline timeline;
	timeline.id = "run";
	timeline.durationMs = 2000.0;
	timeline.iterations = 0;
	for (int i = 0; i < TRACKS; i++) {
		const int kind = i % 3;
		velmor::ui::Node node;
		node.id = "n" + std::to_string(i);
		node.properties[PROPERTIES[kind]] = Of(kind, 0.0);
		model->root.children.push_back(std::move(node));
		Track track;
		track.node = "n" + std::to_string(i);
		track.property = PROPERTIES[kind];
		track.keys.resize(3);
		track.keys[0].value = Of(kind, 0.0);
		track.keys[0].easing = {0.42, 0.0, 0.58, 1.0};
		track.keys[1].atMs = 700.0 + i % 500;
		track.keys[1].value = Of(kind, 400.0);
		track.keys[2].atMs = 2000.0;
		track.keys[2].value = Of(kind, 1000.0);
		timeline.tracks.push_back(std::move(track));
	}
	model->timelines.push_back(std::move(timeline));
	return model;
}

// The floor: every track sampled at the step's elapsed time, nothing kept but the values.
void Floor(const std::vector<Track> &tracks, double now, double start, double durationMs, std::vector<Value> &out) {
	for (size_t i = 0; i < tracks.size(); i++) {
		const double elapsed = (now - start) * 1000.0;
		out[i] = Motion::Sample(tracks[i], elapsed >= durationMs ? std::fmod(elapsed, durationMs) : elapsed);
	}
}

struct Fixture {
	Fixture() : model(Model()) {
		motion.Reset(model);
		motion.Play("run", 1.0);
	}
	std::shared_ptr<const DocumentModel> model;
	Motion motion;
};

// Both sides at the same times give the same values, bit for bit.
bool Agree() {
	Fixture f;
	const velmor::ui::Timeline &timeline = f.model->timelines.front();
	std::vector<Value> flat(TRACKS);
	for (const double now : {1.5, 2.3, 3.9}) {
		f.motion.Advance(now);
		Floor(timeline.tracks, now, 1.0, timeline.durationMs, flat);
		for (int i = 0; i < TRACKS; i++) {
			const Track &track = timeline.tracks[i];
			if (!(f.motion.Values().at({track.node, track.property}) == flat[i])) {
				return false;
			}
		}
	}
	return true;
}

void BM_RetainedMotionAdvance_Ours(benchmark::State &state) {
	if (!BenchRequire(state, Agree(), "motion and the sampling floor disagree")) {
		return;
	}
	Fixture f;
	std::vector<velmor::ui::PropertyKey> changed;
	double now = 1.0;
	for (auto _ : state) {
		now += STEP;
		f.motion.Advance(now);
		f.motion.TakeChanged(changed);
		benchmark::DoNotOptimize(changed.data());
	}
	state.SetItemsProcessed(state.iterations() * TRACKS);
}
BENCHMARK(BM_RetainedMotionAdvance_Ours);

void BM_RetainedMotionAdvance_SampleFloor(benchmark::State &state) {
	if (!BenchRequire(state, Agree(), "motion and the sampling floor disagree")) {
		return;
	}
	const std::shared_ptr<const DocumentModel> model = Model();
	const velmor::ui::Timeline &timeline = model->timelines.front();
	std::vector<Value> flat(TRACKS);
	double now = 1.0;
	for (auto _ : state) {
		now += STEP;
		Floor(timeline.tracks, now, 1.0, timeline.durationMs, flat);
		benchmark::DoNotOptimize(flat.data());
	}
	state.SetItemsProcessed(state.iterations() * TRACKS);
}
BENCHMARK(BM_RetainedMotionAdvance_SampleFloor);

} // namespace
