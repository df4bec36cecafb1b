// One state expression tree of 31 nodes (arithmetic under a "select") evaluated 1,000,000 times over
// a 64-entry state map, beside the same formula written as a C++ function over the same map: the
// floor, with no type, range or finiteness checks.

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/retained/state/Evaluate.h"

namespace {

using velmor::ui::Expression;
using velmor::ui::StateValue;
using Values = std::map<std::string, StateValue>;

constexpr int EVALUATIONS = 1000000;

std::string Key(int i) {
	return "state." + std::to_string(i);
}

Expression Read(int i) {
	Expression e;
	e.state = Key(i);
	return e;
}

Expression Op(const char *op, std::vector<Expression> args, uint64_t type = 0) {
	Expression e;
	e.op = op;
	e.type = type;
	e.args = std::move(args);
	return e;
}

// select(s0 < s1, ((s2 + s3) * (s4 - s5)) + ((s6 * s7) - (s8 + s9)),
//        ((s10 / s11) + (s12 * s13)) - abs(max(s14, s15)))
Expression Tree() {
	Expression condition = Op("<", {Read(0), Read(1)}, 1);
	Expression chosen = Op("+", {Op("*", {Op("+", {Read(2), Read(3)}), Op("-", {Read(4), Read(5)})}),
	                             Op("-", {Op("*", {Read(6), Read(7)}), Op("+", {Read(8), Read(9)})})});
	Expression other = Op("-", {Op("+", {Op("/", {Read(10), Read(11)}), Op("*", {Read(12), Read(13)})}),
	                            Op("abs", {Op("max", {Read(14), Read(15)})})});
	return Op("select", {std::move(condition), std::move(chosen), std::move(other)});
}

struct Fixture {
	Expression tree = Tree();
	Values values;
	std::vector<std::string> keys;

	Fixture() {
		for (int i = 0; i < 64; i++) {
			keys.push_back(Key(i));
			values[keys.back()] = 1.5 + i * 0.25;
		}
		// The condition is true: the first branch is taken.
	}

	double Get(int i) const {
		return std::get<double>(values.find(keys[i])->second);
	}

	double Plain() const {
		if (Get(0) < Get(1)) {
			return ((Get(2) + Get(3)) * (Get(4) - Get(5))) + ((Get(6) * Get(7)) - (Get(8) + Get(9)));
		}
		const double a = Get(14);
		const double b = Get(15);
		return ((Get(10) / Get(11)) + (Get(12) * Get(13))) - std::fabs(b > a ? b : a);
	}

	bool Ours(double &out) const {
		StateValue result;
		std::string error;
		if (!velmor::ui::EvaluateStateExpression(tree, values, result, error, {}, nullptr)) {
			return false;
		}
		out = std::get<double>(result);
		return true;
	}
};

const Fixture &Shared() {
	static const Fixture fixture;
	return fixture;
}

bool SameAnswers(const Fixture &f) {
	double ours = 0.0;
	const double plain = f.Plain();
	return f.Ours(ours) && std::memcmp(&ours, &plain, sizeof ours) == 0;
}

void BM_RetainedExpression_Ours(benchmark::State &state) {
	const Fixture &f = Shared();
	if (!BenchRequire(state, SameAnswers(f), "the tree and the formula disagree")) {
		return;
	}
	for (auto _ : state) {
		double sum = 0.0;
		for (int i = 0; i < EVALUATIONS; i++) {
			double x = 0.0;
			f.Ours(x);
			sum += x;
			benchmark::ClobberMemory();
		}
		benchmark::DoNotOptimize(sum);
	}
}
BENCHMARK(BM_RetainedExpression_Ours)->Unit(benchmark::kMillisecond);

void BM_RetainedExpression_Other(benchmark::State &state) {
	const Fixture &f = Shared();
	if (!BenchRequire(state, SameAnswers(f), "the tree and the formula disagree")) {
		return;
	}
	for (auto _ : state) {
		double sum = 0.0;
		for (int i = 0; i < EVALUATIONS; i++) {
			sum += f.Plain();
			benchmark::ClobberMemory();
		}
		benchmark::DoNotOptimize(sum);
	}
}
BENCHMARK(BM_RetainedExpression_Other)->Unit(benchmark::kMillisecond);

} // namespace
