// Random sequences of session operations over a scripted host, replayed by an independent Python
// model of the transaction, which must agree on every step.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScriptedSettingsHost.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/settings/SettingsTransaction.h"

namespace settings_model_test {

using velmor::ui::ForeignSettingsThrow;
using velmor::ui::HostAnswer;
using velmor::ui::HostOutcome;
using velmor::ui::ScriptedSettingsHost;
using velmor::ui::SettingsCode;
using velmor::ui::SettingsEditGenerator;
using velmor::ui::SettingsResult;
using velmor::ui::SettingsTransaction;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using Access = velmor::ui::SettingsTransactionTestAccess;

constexpr int SEQUENCES = 5000;
constexpr int MAX_STEPS = 12;

enum Op { Begin, Refresh, Edit, EditGenerated, Defaults, Tick, OP_COUNT };
const char *const OP_NAMES[OP_COUNT] = {"begin", "refresh", "edit", "editgen", "defaults", "tick"};

std::string Hex(const std::string &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	out.reserve(bytes.size() * 2);
	for (unsigned char c : bytes) {
		out.push_back(digits[c >> 4]);
		out.push_back(digits[c & 15]);
	}
	return out;
}

std::string Quoted(const std::string &bytes) {
	return "\"" + Hex(bytes) + "\"";
}

std::string EncodeValue(const StateValue &value) {
	if (const double *number = std::get_if<double>(&value)) {
		uint64_t bits;
		std::memcpy(&bits, number, sizeof(bits));
		char text[32];
		std::snprintf(text, sizeof(text), "[\"n\",\"%016llx\"]", static_cast<unsigned long long>(bits));
		return text;
	}
	if (const bool *flag = std::get_if<bool>(&value)) {
		return *flag ? "[\"b\",1]" : "[\"b\",0]";
	}
	return "[\"s\"," + Quoted(std::get<std::string>(value)) + "]";
}

std::string EncodeMap(const StateValues &values) {
	std::string out = "[";
	for (const auto &[key, value] : values) {
		if (out.size() > 1) {
			out += ",";
		}
		out += "[" + Quoted(key) + "," + EncodeValue(value) + "]";
	}
	return out + "]";
}

std::string EncodeResult(const SettingsResult &result) {
	return "[" + std::to_string(static_cast<uint32_t>(result.code)) + "," + Quoted(result.message) + "]";
}

// A call made from inside a host call or a generator.
struct Reentry {
	bool present = false;
	int op = Begin;
	uint64_t owner = 0;
};

struct Random {
	std::mt19937_64 engine{20270103};
	bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(engine) < p; }
	size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine); }

	// Mostly the session operations; the ones not built yet now and then.
	int Operation() {
		static const double upTo[OP_COUNT] = {0.2, 0.4, 0.65, 0.85, 0.95, 1.0};
		const double r = std::uniform_real_distribution<double>(0.0, 1.0)(engine);
		int op = 0;
		while (op < OP_COUNT - 1 && r >= upTo[op]) {
			op++;
		}
		return op;
	}
	uint64_t Owner() {
		const double r = std::uniform_real_distribution<double>(0.0, 1.0)(engine);
		return r < 0.1 ? 0 : r < 0.7 ? 1 : 2;
	}
	std::string Message() {
		const double r = std::uniform_real_distribution<double>(0.0, 1.0)(engine);
		if (r < 0.4) {
			return "";
		}
		if (r < 0.97) {
			static const char *const pool[] = {"display lost", "Mode 4 needs a restart", "caf\xc3\xa9 refus\xc3\xa9"};
			return pool[Pick(3)];
		}
		// Long enough to be cut, with a multi-byte character somewhere near the cut.
		std::string text(2040 + Pick(8), 'm');
		static const char *const wide[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
		text += wide[Pick(3)];
		return text + std::string(200, 'n');
	}
	Reentry MaybeReentry(double p) {
		Reentry r;
		if (Chance(p)) {
			r.present = true;
			r.op = static_cast<int>(Pick(OP_COUNT));
			r.owner = Owner();
		}
		return r;
	}
	StateValue Value(size_t kind) {
		if (kind == 0) {
			if (Chance(0.03)) {
				static const double odd[] = {std::nan(""), std::numeric_limits<double>::infinity(), 1.0000001e12, -0.0};
				return odd[Pick(4)];
			}
			return static_cast<double>(Pick(4));
		}
		if (kind == 1) {
			return Chance(0.5);
		}
		if (Chance(0.03)) {
			return std::string("\xed\xa0\x80"); // a surrogate
		}
		static const char *const pool[] = {"low", "high", "ultra"};
		return std::string(pool[Pick(3)]);
	}
	std::string Key(const std::vector<std::string> &keys) {
		const double r = std::uniform_real_distribution<double>(0.0, 1.0)(engine);
		if (r < 0.92) {
			return keys[Pick(keys.size())];
		}
		if (r < 0.97) {
			return "r_unknown";
		}
		static const std::string bad[] = {"", std::string("r_\0x", 4), "r_\xc3", std::string(257, 'k')};
		return bad[Pick(4)];
	}
};

const std::vector<std::string> KEYS = {"image_quality", "r_fullscreen", "r_mode", "s_volume"};

StateValues BaseCatalog() {
	return {{"image_quality", std::string("high")}, {"r_fullscreen", true}, {"r_mode", 3.0}, {"s_volume", 1.0}};
}

// The host's values drift between steps: values change, and now and then the catalog itself.
void Drift(Random &random, StateValues &values) {
	const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random.engine);
	const std::string key = KEYS[random.Pick(KEYS.size())];
	if (r < 0.25) {
		auto it = values.find(key);
		if (it != values.end()) {
			it->second = random.Value(it->second.index());
		}
	} else if (r < 0.29) {
		values.emplace("r_added", 1.0);
	} else if (r < 0.33) {
		values.erase(key);
	} else if (r < 0.37) {
		values[key] = random.Value(random.Pick(3));
	} else if (r < 0.40) {
		if (values.erase(key) != 0) {
			values.emplace(key + "_2", 0.0);
		}
	} else if (r < 0.43) {
		// One draw after the other, so every compiler makes the same sequences.
		std::string odd = random.Key(KEYS);
		values.emplace(std::move(odd), random.Value(random.Pick(3)));
	} else if (r < 0.50) {
		values = BaseCatalog();
	}
}

StateValues RandomEdit(Random &random) {
	StateValues edit;
	const size_t count = random.Pick(4);
	for (size_t i = 0; i < count; i++) {
		std::string key = random.Key(KEYS);
		edit[key] = random.Value(random.Pick(3));
	}
	return edit;
}

struct Plan {
	HostOutcome outcome = HostOutcome::Ok;
	std::string message;
	Reentry reentry;
};

Plan RandomPlan(Random &random, double reentry) {
	Plan plan;
	const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random.engine);
	plan.outcome = r < 0.8 ? HostOutcome::Ok : r < 0.9 ? HostOutcome::Fail : r < 0.96 ? HostOutcome::ThrowStd
	                                                                                 : HostOutcome::ThrowOther;
	plan.message = random.Message();
	plan.reentry = random.MaybeReentry(reentry);
	return plan;
}

std::string EncodeReentry(const Reentry &r) {
	if (!r.present) {
		return "null";
	}
	return "{\"op\":\"" + std::string(OP_NAMES[r.op]) + "\",\"owner\":" + std::to_string(r.owner) + "}";
}

std::string EncodePlan(const Plan &plan) {
	return "{\"outcome\":" + std::to_string(static_cast<int>(plan.outcome)) + ",\"message\":" + Quoted(plan.message) +
	       ",\"reenter\":" + EncodeReentry(plan.reentry) + "}";
}

class Runner {
public:
	ScriptedSettingsHost host;
	SettingsTransaction transaction{host};
	std::vector<SettingsResult> inner;

	SettingsResult Invoke(int op, uint64_t owner, const StateValues &edit, const SettingsEditGenerator &generator) {
		switch (op) {
		case Begin:
			return transaction.Begin(owner);
		case Refresh:
			return transaction.Refresh(owner);
		case Edit:
			return transaction.Edit(owner, edit);
		case EditGenerated:
			return transaction.EditGenerated(owner, generator);
		case Defaults:
			return transaction.Defaults(owner);
		default:
			return transaction.Tick(static_cast<double>(owner));
		}
	}
	std::function<void()> Reenter(const Reentry &r) {
		if (!r.present) {
			return {};
		}
		return [this, r] {
			const SettingsEditGenerator generator = [](StateValues &, std::string &) {
				ADD_FAILURE() << "a refused call ran its generator";
				return true;
			};
			inner.push_back(Invoke(r.op, r.owner, {{"r_mode", 1.0}}, generator));
		};
	}
	HostAnswer Answer(const Plan &plan) { return {plan.outcome, plan.message, Reenter(plan.reentry)}; }
};

TEST(SettingsTransactionModel, AgreesWithTheModelOnRandomSequences) {
	ScopedTempDir dir("settings-model");
	const std::string tracePath = dir.Path() + "/trace.jsonl";
	std::ofstream trace(tracePath);
	ASSERT_TRUE(trace.good());
	Random random;
	long steps = 0;
	for (int sequence = 0; sequence < SEQUENCES; sequence++) {
		Runner runner;
		StateValues current = BaseCatalog();
		StateValues defaults = {
		    {"image_quality", std::string("low")}, {"r_fullscreen", false}, {"r_mode", 0.0}, {"s_volume", 0.5}};
		trace << "{\"sequence\":" << sequence << "}\n";
		const int count = 1 + static_cast<int>(random.Pick(MAX_STEPS));
		for (int step = 0; step < count; step++) {
			Drift(random, current);
			if (random.Chance(0.1)) {
				Drift(random, defaults);
			}
			const int op = random.Operation();
			const uint64_t owner = random.Owner();
			const Plan read = RandomPlan(random, 0.1);
			const Plan defaultsPlan = RandomPlan(random, 0.1);
			const Plan draft = RandomPlan(random, 0.1);
			Plan generator = RandomPlan(random, 0.15);
			const bool emptyGenerator = random.Chance(0.05);
			const StateValues edit = RandomEdit(random);

			ScriptedSettingsHost &host = runner.host;
			host.values = current;
			host.defaults = defaults;
			host.read = runner.Answer(read);
			host.defaultsAnswer = runner.Answer(defaultsPlan);
			host.validateDraft = runner.Answer(draft);
			const int reads = host.reads;
			const int defaultsCalls = host.defaultsCalls;
			const int draftValidations = host.draftValidations;
			runner.inner.clear();

			SettingsEditGenerator generate;
			if (!emptyGenerator) {
				generate = [&runner, &generator, edit](StateValues &out, std::string &error) -> bool {
					if (generator.reentry.present) {
						runner.Reenter(generator.reentry)();
					}
					out = edit;
					switch (generator.outcome) {
					case HostOutcome::Ok:
						return true;
					case HostOutcome::Fail:
						error = generator.message;
						return false;
					case HostOutcome::ThrowStd:
						throw std::runtime_error(generator.message);
					case HostOutcome::ThrowOther:
						throw ForeignSettingsThrow{};
					}
					return false;
				};
			}
			const SettingsResult result = runner.Invoke(op, owner, edit, generate);
			const SettingsTransaction &t = runner.transaction;
			ASSERT_FALSE(Access::Busy(t));

			std::string line = "{\"op\":\"" + std::string(OP_NAMES[op]) + "\",\"owner\":" + std::to_string(owner);
			line += ",\"edit\":" + EncodeMap(edit);
			line += ",\"host\":{\"values\":" + EncodeMap(current) + ",\"defaults\":" + EncodeMap(defaults);
			line += ",\"read\":" + EncodePlan(read) + ",\"defaultsAnswer\":" + EncodePlan(defaultsPlan);
			line += ",\"draft\":" + EncodePlan(draft) + "}";
			line += ",\"generator\":" + (emptyGenerator ? std::string("null") : EncodePlan(generator));
			line += ",\"result\":" + EncodeResult(result);
			line += ",\"inner\":[";
			for (size_t i = 0; i < runner.inner.size(); i++) {
				line += (i ? "," : "") + EncodeResult(runner.inner[i]);
			}
			line += "],\"calls\":[" + std::to_string(host.reads - reads) + "," +
			        std::to_string(host.defaultsCalls - defaultsCalls) + "," +
			        std::to_string(host.draftValidations - draftValidations) + "]";
			line += ",\"state\":" + std::to_string(static_cast<uint32_t>(t.State()));
			line += ",\"sessionOwner\":" + std::to_string(t.Owner());
			line += ",\"baseline\":" + EncodeMap(t.Baseline()) + ",\"drafts\":" + EncodeMap(t.Drafts());
			line += ",\"last\":" + EncodeResult(Access::Last(t)) + "}";
			trace << line << "\n";
			steps++;
		}
	}
	trace.close();
	ASSERT_TRUE(trace.good());

	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/settings_model.py", {tracePath});
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("agreed on " + std::to_string(steps) + " steps"), std::string::npos) << run.out;
	std::printf("%s", run.out.c_str());
}

} // namespace settings_model_test
