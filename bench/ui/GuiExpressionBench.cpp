// A window's register evaluation (EvalRegs: the register list, the observer hooks, the time
// register and the op switch) beside a plain switch loop over the same ops and registers.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchPaths.h"
#include "QuietCommon.h"
#include "lib/Lib.h"
#include "lib/text/Parser.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/GuiFloatToInt.h"
#include "ui/window/Window.h"

namespace {

QuietCommon quiet;

// Expressions of the reference generator, as many as give a window of at least 2000 ops.
std::string ExpressionBody() {
	const std::string out = "/tmp/velmor-bench-gui-expr-" + std::to_string(getpid()) + ".txt";
	// Quoted: a checkout's path may hold spaces.
	const std::string cmd =
		std::string("/usr/bin/python3 '") + VELMOR_FIXTURES_DIR + "/ui/gui_expr.py' write 2000 3000 '" + out + "'";
	if (std::system(cmd.c_str()) != 0) {
		return "";
	}
	std::string body;
	FILE *f = std::fopen(out.c_str(), "r");
	if (f == nullptr) {
		return "";
	}
	char line[8192];
	int i = 0;
	while (std::fgets(line, sizeof(line), f) != nullptr) {
		char *tab = std::strchr(line, '\t');
		if (tab != nullptr) {
			*tab = '\0';
		}
		body += "definefloat v" + std::to_string(i++) + " " + line + "\n";
	}
	std::fclose(f);
	std::remove(out.c_str());
	return body;
}

struct Fixture {
	kaUserInterfaceLocal gui{false};
	kaWindow *window = nullptr;

	Fixture() {
		common = &quiet;
		kaLib::common = &quiet;
		window = new kaWindow(&gui);
		gui.SetDesktop(window);
		const std::string body = ExpressionBody();
		std::string text = "D {\n";
		// Lines up to the first that takes the window to 2000 ops; a line's op count does not depend
		// on the lines before it.
		size_t at = 0;
		int ops = 0;
		while (at < body.size() && ops < 2000) {
			const size_t end = body.find('\n', at);
			const std::string line = body.substr(at, end - at + 1);
			at = end + 1;
			kaWindow probe(&gui);
			const std::string t = "P {\n" + line + "}\n";
			kaParser src(t.c_str(), static_cast<int>(t.size()), "bench.gui", LEXER_NO_FATAL_ERRORS);
			probe.Parse(&src, true);
			ops += probe.ops.Num();
			text += line;
		}
		text += "}\n";
		kaParser src(text.c_str(), static_cast<int>(text.size()), "bench.gui", LEXER_NO_FATAL_ERRORS);
		window->Parse(&src, true);
		window->FixupParms();
		gui.SetTime(1000);
	}
};

Fixture &Shared() {
	static Fixture f;
	return f;
}

// The plain loop: the same ops over a register vector, nothing else.
void PlainEval(const std::vector<wexpOp_t> &ops, const std::vector<float> &constants, std::vector<float> &r) {
	std::memcpy(r.data(), constants.data(), constants.size() * sizeof(float));
	for (const wexpOp_t &op : ops) {
		float &out = r[op.c];
		const float a = r[op.a];
		const float b = r[op.b];
		switch (op.opType) {
		case WEXP_OP_ADD: out = a + b; break;
		case WEXP_OP_SUBTRACT: out = a - b; break;
		case WEXP_OP_MULTIPLY: out = a * b; break;
		case WEXP_OP_DIVIDE: out = b == 0.0f ? a : a / b; break;
		case WEXP_OP_MOD: {
			const int ia = GUI_FloatToInt(a);
			int ib = GUI_FloatToInt(b);
			ib = ib == 0 ? 1 : ib;
			out = ib == -1 ? 0.0f : static_cast<float>(ia % ib);
			break;
		}
		case WEXP_OP_GT: out = a > b ? 1.0f : 0.0f; break;
		case WEXP_OP_GE: out = a >= b ? 1.0f : 0.0f; break;
		case WEXP_OP_LT: out = a < b ? 1.0f : 0.0f; break;
		case WEXP_OP_LE: out = a <= b ? 1.0f : 0.0f; break;
		case WEXP_OP_EQ: out = a == b ? 1.0f : 0.0f; break;
		case WEXP_OP_NE: out = a != b ? 1.0f : 0.0f; break;
		case WEXP_OP_AND: out = a != 0.0f ? (b != 0.0f ? 1.0f : 0.0f) : 0.0f; break;
		case WEXP_OP_OR: out = a != 0.0f || b != 0.0f ? 1.0f : 0.0f; break;
		case WEXP_OP_COND: out = a != 0.0f ? b : r[op.d]; break;
		default: out = 0.0f; break;
		}
	}
}

struct Plain {
	std::vector<wexpOp_t> ops;
	std::vector<float> constants;
	std::vector<float> regs;
	explicit Plain(kaWindow *w) {
		for (int i = 0; i < w->ops.Num(); i++) {
			ops.push_back(w->ops[i]);
		}
		for (int i = 0; i < w->expressionRegisters.Num(); i++) {
			constants.push_back(w->expressionRegisters[i]);
		}
		constants[0] = 1000.0f;
		regs.assign(kaWindow::MAX_EXPRESSION_REGISTERS, 0.0f);
	}
};

// Every defined float of the window agrees with the plain loop's register for it.
bool SameAnswers(kaWindow *w, Plain &plain) {
	w->EvalRegs(-1, true);
	PlainEval(plain.ops, plain.constants, plain.regs);
	for (int i = 0; i < w->regList.Num(); i++) {
		const kaRegister *reg = w->regList[i];
		const float ours = reg->var->x();
		const float theirs = plain.regs[reg->regs[0]];
		if (!(ours == theirs || (std::isnan(ours) && std::isnan(theirs)))) {
			return false;
		}
	}
	return w->regList.Num() > 0;
}

void BM_GuiEvalRegs_Ours(benchmark::State &state) {
	Fixture &f = Shared();
	Plain plain(f.window);
	if (!BenchRequire(state, f.window->ops.Num() >= 2000, "fewer than 2000 ops") ||
		!BenchRequire(state, SameAnswers(f.window, plain), "the plain loop disagrees")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.window->EvalRegs(-1, true));
	}
	state.SetItemsProcessed(state.iterations() * f.window->ops.Num());
}
BENCHMARK(BM_GuiEvalRegs_Ours);

void BM_GuiEvalRegs_Other(benchmark::State &state) {
	Fixture &f = Shared();
	Plain plain(f.window);
	if (!BenchRequire(state, SameAnswers(f.window, plain), "the plain loop disagrees")) {
		return;
	}
	for (auto _ : state) {
		PlainEval(plain.ops, plain.constants, plain.regs);
		benchmark::DoNotOptimize(plain.regs.data());
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plain.ops.size()));
}
BENCHMARK(BM_GuiEvalRegs_Other);

} // namespace
