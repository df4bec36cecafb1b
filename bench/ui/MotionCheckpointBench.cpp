// One undoable advance and its rollback, as an event that fails costs the live motion, on a page of
// 2,000 animated values of which 20 still play: the checkpoint keeps the playing entries and their
// 20 values, beside the whole copy of the motion kept and assigned back, whose advance must then
// copy every animated value before writing. Both end in the same state, checked before timing.

#include <memory>
#include <string>
#include <utility>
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

constexpr int VALUES = 2000;
constexpr int PLAYING = 20;

Value Dp(double v) {
	Value value;
	value.kind = ValueType::Length;
	value.unit = "dp";
	value.components[0] = v;
	return value;
}

// VALUES nodes whose width one short timeline each moved once, and PLAYING of them an endless one.
std::shared_ptr<const DocumentModel> Model() {
	auto model = std::make_shared<DocumentModel>();
	model->root.id = "page";
	for (int i = 0; i < VALUES; i++) {
		velmor::ui::Node node;
		node.id = "n" + std::to_string(i);
		node.properties["width"] = Dp(0.0);
		model->root.children.push_back(std::move(node));
		velmor::ui::Timeline timeline;
		timeline.id = (i < PLAYING ? "loop" : "once") + std::to_string(i);
		timeline.durationMs = 100.0;
		timeline.iterations = i < PLAYING ? 0 : 1;
		Track track;
		track.node = "n" + std::to_string(i);
		track.property = "width";
		track.keys.resize(2);
		track.keys[0].value = Dp(0.0);
		track.keys[1].atMs = 100.0;
		track.keys[1].value = Dp(10.0 + i);
		timeline.tracks.push_back(std::move(track));
		model->timelines.push_back(std::move(timeline));
	}
	return model;
}

struct Fixture {
	Fixture() {
		motion.Reset(Model());
		for (const velmor::ui::Timeline &timeline : motion.model->timelines) {
			motion.Play(timeline.id, 0.0);
		}
		motion.Advance(0.5);
	}
	Motion motion;
};

// The landed way: the motion kept whole and assigned back.
void WholeCopyRound(Motion &motion, double at) {
	const auto saved = std::make_shared<const Motion>(motion);
	motion.Advance(at);
	motion = *saved;
}

void CheckpointRound(Motion &motion, double at) {
	Motion::Checkpoint checkpoint = motion.AdvanceUndoable(at);
	motion.Rollback(std::move(checkpoint));
}

bool SameState(const Motion &a, const Motion &b) {
	if (a.playing.size() != b.playing.size() || a.now != b.now || a.revision != b.revision) {
		return false;
	}
	for (auto x = a.playing.begin(), y = b.playing.begin(); x != a.playing.end(); ++x, ++y) {
		if (x->first != y->first || x->second.start != y->second.start) {
			return false;
		}
	}
	const velmor::ui::MotionValues av = a.Values();
	const velmor::ui::MotionValues bv = b.Values();
	for (auto it = av.begin(); it != av.end(); ++it) {
		if (!(*it == bv.at(it.Key()))) {
			return false;
		}
	}
	return true;
}

bool Agree() {
	Fixture ours;
	Fixture whole;
	CheckpointRound(ours.motion, 0.7);
	WholeCopyRound(whole.motion, 0.7);
	ours.motion.revision = whole.motion.revision = 0;
	Fixture before;
	before.motion.revision = 0;
	return SameState(ours.motion, whole.motion) && SameState(ours.motion, before.motion);
}

// One rollback of each kind per iteration, after checking that both kinds end in the same state.
template <void (*Round)(Motion &, double)>
void Rounds(benchmark::State &state) {
	if (!BenchRequire(state, Agree(), "the checkpoint and the whole copy roll back differently")) {
		return;
	}
	Fixture f;
	double at = 0.5;
	for (auto _ : state) {
		at += 0.016;
		Round(f.motion, at);
		benchmark::DoNotOptimize(f.motion.playing.size());
	}
}

void BM_MotionCheckpointRollback_Ours(benchmark::State &state) {
	Rounds<CheckpointRound>(state);
}
BENCHMARK(BM_MotionCheckpointRollback_Ours);

void BM_MotionCheckpointRollback_WholeCopy(benchmark::State &state) {
	Rounds<WholeCopyRound>(state);
}
BENCHMARK(BM_MotionCheckpointRollback_WholeCopy);

} // namespace
