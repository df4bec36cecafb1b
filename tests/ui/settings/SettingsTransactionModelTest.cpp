// Random sequences of settings operations over a scripted host whose every call may fail, throw,
// reenter or find a setting changed by someone else, replayed by an independent Python model of the
// transaction, which must agree on every step. Half the sequences are driven as the display
// coordinator drives its requests, step by step with device work in between, in which someone else
// may change settings. The host's values are checked too: a rollback or restore never writes over
// a setting that someone else changed; and request identities only ever grow, while a stale one is
// always refused.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScriptedSettingsHost.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/settings/SettingsTransaction.h"
#include "ui/settings/SettingsValues.h"

namespace settings_model_test {

using velmor::ui::ForeignSettingsThrow;
using velmor::ui::HostAnswer;
using velmor::ui::HostOutcome;
using velmor::ui::ScriptedSettingsHost;
using velmor::ui::SettingsAttempt;
using velmor::ui::SettingsCode;
using velmor::ui::SettingsCompletion;
using velmor::ui::SettingsRequestPhase;
using velmor::ui::SettingsEditGenerator;
using velmor::ui::SettingsResult;
using velmor::ui::SettingsTransaction;
using velmor::ui::SettingsTransactionState;
using velmor::ui::SettingsValueEqual;
using velmor::ui::WriteLands;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using Access = velmor::ui::SettingsTransactionTestAccess;

constexpr int SEQUENCES = 10000;
constexpr int MAX_STEPS = 14;

enum Op {
	Begin,
	Refresh,
	Edit,
	EditGenerated,
	Defaults,
	Apply,
	Confirm,
	Revert,
	Cancel,
	Abandon,
	Tick,
	PrepareApply,
	CancelPreparedApply,
	ExecuteApply,
	CompleteApply,
	PrepareConfirm,
	CancelPreparedConfirm,
	CompleteConfirm,
	PrepareAutomaticCommit,
	RenewAutomaticCommit,
	CompleteAutomaticCommit,
	PrepareRestore,
	ExecuteRestore,
	CompleteRestore,
	CALL_COUNT,
	// Not a call: the coordinator's device work, during which someone else may change a setting.
	Device = CALL_COUNT,
	OP_COUNT
};
const char *const OP_NAMES[OP_COUNT] = {
    "begin",          "refresh",        "edit",          "editgen",        "defaults",
    "apply",          "confirm",        "revert",        "cancel",         "abandon",
    "tick",           "prepareApply",   "cancelApply",   "executeApply",   "completeApply",
    "prepareConfirm", "cancelConfirm",  "completeConfirm", "prepareCommit", "renewCommit",
    "completeCommit", "prepareRestore", "executeRestore", "completeRestore", "device"};
// The steps that name a request.
bool NamesRequest(int op) {
	return op >= CancelPreparedApply && op < CALL_COUNT;
}
// The most reads and writes one operation makes: an apply, its readback and a rollback.
constexpr int READ_PLANS = 4;
constexpr int WRITE_PLANS = 2;
// What a caller's attempt holds until a step hands out a new one.
constexpr uint64_t UNTOUCHED = 0xfeedfacecafe;

// The trace is most of this test's time in an unoptimised build, so it is written in place.
void AppendQuoted(std::string &out, const std::string &bytes) {
	static const char digits[] = "0123456789abcdef";
	const size_t start = out.size();
	out.resize(start + bytes.size() * 2 + 2);
	char *at = out.data() + start;
	*at++ = '"';
	for (unsigned char c : bytes) {
		*at++ = digits[c >> 4];
		*at++ = digits[c & 15];
	}
	*at = '"';
}

std::string Quoted(const std::string &bytes) {
	std::string out;
	AppendQuoted(out, bytes);
	return out;
}

// A double as the hex of its bits, so NaN, infinity and -0 travel exactly.
std::string EncodeNumber(double number) {
	uint64_t bits;
	std::memcpy(&bits, &number, sizeof(bits));
	char text[24];
	std::snprintf(text, sizeof(text), "\"%016llx\"", static_cast<unsigned long long>(bits));
	return text;
}

void AppendValue(std::string &out, const StateValue &value) {
	if (const double *number = std::get_if<double>(&value)) {
		out += "[\"n\",";
		out += EncodeNumber(*number);
		out += ']';
	} else if (const bool *flag = std::get_if<bool>(&value)) {
		out += *flag ? "[\"b\",1]" : "[\"b\",0]";
	} else {
		out += "[\"s\",";
		AppendQuoted(out, std::get<std::string>(value));
		out += ']';
	}
}

std::string EncodeValue(const StateValue &value) {
	std::string out;
	AppendValue(out, value);
	return out;
}

std::string EncodeMap(const StateValues &values) {
	std::string out = "[";
	for (const auto &[key, value] : values) {
		if (out.size() > 1) {
			out += ',';
		}
		out += '[';
		AppendQuoted(out, key);
		out += ',';
		AppendValue(out, value);
		out += ']';
	}
	out += ']';
	return out;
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

	// A session operation three times in four, else a coordinated step or device work.
	int Operation() {
		static const double upTo[Tick + 1] = {0.14, 0.2, 0.36, 0.44, 0.49, 0.65, 0.73, 0.79, 0.84, 0.89, 1.0};
		if (Chance(0.25)) {
			return PrepareApply + static_cast<int>(Pick(OP_COUNT - PrepareApply));
		}
		const double r = std::uniform_real_distribution<double>(0.0, 1.0)(engine);
		int op = 0;
		while (op < Tick && r >= upTo[op]) {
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
			r.op = static_cast<int>(Pick(CALL_COUNT));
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

// The kind a key of the base catalog holds.
size_t KindOf(const std::string &key) {
	return BaseCatalog().at(key).index();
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

// Known keys with their own kinds when typed, else now and then.
StateValues RandomEdit(Random &random, bool typed) {
	StateValues edit;
	if (random.Chance(0.5) || typed) {
		// Known keys with their own kinds, so that applies have something to write.
		const size_t count = 1 + random.Pick(2);
		for (size_t i = 0; i < count; i++) {
			const std::string key = KEYS[random.Pick(KEYS.size())];
			edit[key] = random.Value(KindOf(key));
		}
		return edit;
	}
	const size_t count = random.Pick(4);
	for (size_t i = 0; i < count; i++) {
		std::string key = random.Key(KEYS);
		edit[key] = random.Value(random.Pick(3));
	}
	return edit;
}

// Mostly the clock, which moves on by steps that reach past a 15-second window (less often when
// brisk, as the display coordinator's steps follow each other); now and then a time the transaction
// must refuse.
double RandomTime(Random &random, double &clock, bool brisk) {
	static const double steps[] = {0.0, 0.5, 1.0, 7.5, 15.0, 20.0};
	clock += steps[random.Pick(brisk ? 4 : 6)];
	if (random.Chance(0.88)) {
		return clock;
	}
	const double odd[] = {-1.0, std::numeric_limits<double>::infinity(), std::nan(""), clock - 1.0, -0.0};
	return odd[random.Pick(5)];
}

double RandomTimeout(Random &random) {
	if (random.Chance(0.88)) {
		return 15.0;
	}
	static const double odd[] = {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan(""), 1e308};
	return odd[random.Pick(5)];
}

// Someone else setting a value at the start of a host call.
struct ThirdParty {
	bool present = false;
	std::string key;
	StateValue value;
};

struct Plan {
	HostOutcome outcome = HostOutcome::Ok;
	std::string message;
	Reentry reentry;
	ThirdParty third;
	WriteLands lands = WriteLands::All;
};

// A call that fails with the given chance, by refusing half the time and otherwise throwing.
Plan RandomPlan(Random &random, double reentry, double failure = 0.2) {
	Plan plan;
	const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random.engine);
	const double ok = 1.0 - failure;
	plan.outcome = r < ok                    ? HostOutcome::Ok
	               : r < ok + failure * 0.5 ? HostOutcome::Fail
	               : r < ok + failure * 0.8 ? HostOutcome::ThrowStd
	                                        : HostOutcome::ThrowOther;
	plan.message = random.Message();
	plan.reentry = random.MaybeReentry(reentry);
	if (random.Chance(0.04)) {
		plan.third.present = true;
		plan.third.key = KEYS[random.Pick(KEYS.size())];
		plan.third.value = random.Value(random.Chance(0.95) ? KindOf(plan.third.key) : random.Pick(3));
	}
	const double l = std::uniform_real_distribution<double>(0.0, 1.0)(random.engine);
	plan.lands = l < 0.8 ? WriteLands::All : l < 0.9 ? WriteLands::First : WriteLands::None;
	return plan;
}

std::string EncodeReentry(const Reentry &r) {
	if (!r.present) {
		return "null";
	}
	return "{\"op\":\"" + std::string(OP_NAMES[r.op]) + "\",\"owner\":" + std::to_string(r.owner) + "}";
}

std::string EncodePlan(const Plan &plan) {
	std::string third = "null";
	if (plan.third.present) {
		third = "[" + Quoted(plan.third.key) + "," + EncodeValue(plan.third.value) + "]";
	}
	return "{\"outcome\":" + std::to_string(static_cast<int>(plan.outcome)) + ",\"message\":" + Quoted(plan.message) +
	       ",\"reenter\":" + EncodeReentry(plan.reentry) + ",\"third\":" + third +
	       ",\"lands\":" + std::to_string(static_cast<int>(plan.lands)) + "}";
}

// The first count plans: the ones the host's calls used.
std::string EncodePlans(const std::vector<Plan> &plans, int count) {
	std::string out = "[";
	for (int i = 0; i < count && i < static_cast<int>(plans.size()); i++) {
		out += (i ? "," : "") + EncodePlan(plans[i]);
	}
	return out + "]";
}

// Bit for bit, so a NaN someone else wrote is recognised as theirs.
bool Identical(const StateValue &a, const StateValue &b) {
	if (a.index() != b.index()) {
		return false;
	}
	if (const double *x = std::get_if<double>(&a)) {
		return std::memcmp(x, &std::get<double>(b), sizeof(double)) == 0;
	}
	return a == b;
}

class Runner {
public:
	ScriptedSettingsHost host;
	SettingsTransaction transaction{host};
	std::vector<SettingsResult> inner;
	// The last value someone other than the session put in each setting (the host's own first).
	std::map<std::string, StateValue> third;

	// The arguments of one call.
	struct Call {
		uint64_t owner = 0;
		uint64_t request = 0;
		StateValues edit;
		SettingsEditGenerator generator;
		double now = 0.0;
		double timeout = 0.0;
		SettingsCompletion completion = SettingsCompletion::DisplayConfirmed;
		bool keepDrafts = false;
		SettingsCode code = SettingsCode::Ok;
		std::string reason;
	};

	SettingsResult Invoke(int op, const Call &c, SettingsAttempt &out) {
		const uint64_t owner = c.owner;
		const StateValues &edit = c.edit;
		const SettingsEditGenerator &generator = c.generator;
		const double now = c.now;
		const double timeout = c.timeout;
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
		case Apply:
			return transaction.Apply(owner, now, timeout);
		case Confirm:
			return transaction.Confirm(owner);
		case Revert:
			return transaction.Revert(owner);
		case Cancel:
			return transaction.Cancel(owner);
		case Abandon:
			return transaction.Abandon(owner);
		case Tick:
			return transaction.Tick(now);
		case PrepareApply:
			return transaction.PrepareApply(owner, now, out, c.completion);
		case CancelPreparedApply:
			return transaction.CancelPreparedApply(owner, c.request);
		case ExecuteApply:
			return transaction.ExecuteApply(owner, c.request);
		case CompleteApply:
			return transaction.CompleteApply(owner, c.request, now, timeout);
		case PrepareConfirm:
			return transaction.PrepareConfirm(owner, c.request, now, out);
		case CancelPreparedConfirm:
			return transaction.CancelPreparedConfirm(owner, c.request);
		case CompleteConfirm:
			return transaction.CompleteConfirm(owner, c.request);
		case PrepareAutomaticCommit:
			return transaction.PrepareAutomaticCommit(owner, c.request, now, out);
		case RenewAutomaticCommit:
			return transaction.RenewAutomaticCommit(owner, c.request, now, out);
		case CompleteAutomaticCommit:
			return transaction.CompleteAutomaticCommit(owner, c.request);
		case PrepareRestore:
			return transaction.PrepareRestore(owner, c.request, out);
		case ExecuteRestore:
			return transaction.ExecuteRestore(owner, c.request);
		default:
			return transaction.CompleteRestore(owner, c.request, c.keepDrafts, c.code, c.reason);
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
			Call call;
			call.owner = r.owner;
			call.request = Access::Attempt(transaction).id;
			call.edit = {{"r_mode", 1.0}};
			call.generator = generator;
			call.now = 1.0;
			call.timeout = 15.0;
			SettingsAttempt ignored;
			inner.push_back(Invoke(r.op, call, ignored));
		};
	}
	HostAnswer Answer(const Plan &plan) {
		std::function<void()> reenter = Reenter(plan.reentry);
		return {plan.outcome, plan.message,
		        [this, t = plan.third, reenter] {
			        if (t.present) {
				        host.values.insert_or_assign(t.key, t.value);
				        third.insert_or_assign(t.key, t.value);
			        }
			        if (reenter) {
				        reenter();
			        }
		        },
		        plan.lands};
	}
	// Someone else changed whatever differs from before.
	void TakeDrift(const StateValues &before) {
		for (const auto &[key, value] : host.values) {
			const auto old = before.find(key);
			if (old == before.end() || !Identical(old->second, value)) {
				third.insert_or_assign(key, value);
			}
		}
	}
};

// The session's values as far as the host may hold them: its baseline and what it applied.
struct SessionValues {
	StateValues baseline;
	StateValues applied;
};

bool HoldsAny(const StateValues &values, const std::string &key, const StateValue &value) {
	const auto it = values.find(key);
	return it != values.end() && (Identical(it->second, value) || SettingsValueEqual(it->second, value));
}

std::string EncodeAttempt(const SettingsAttempt &a) {
	return "{\"owner\":" + std::to_string(a.owner) + ",\"id\":" + std::to_string(a.id) +
	       ",\"baseline\":" + EncodeMap(a.baseline) + ",\"target\":" + EncodeMap(a.target) +
	       ",\"patch\":" + EncodeMap(a.patch) + ",\"completion\":" + std::to_string(static_cast<uint32_t>(a.completion)) +
	       "}";
}

// The request counter, which only the transactions move.
uint64_t RequestCounter() {
	const uint64_t value = velmor::ui::SetSettingsRequestCounterForTest(0);
	velmor::ui::SetSettingsRequestCounterForTest(value);
	return value;
}

// What the display coordinator would do next with the request where it stands, now and then
// restoring it instead, or doing its device work.
int CoordinatorNext(Random &random, const SettingsTransaction &t) {
	if (random.Chance(0.15)) {
		return Device;
	}
	switch (t.State()) {
	case SettingsTransactionState::Closed:
		return Begin;
	case SettingsTransactionState::Open:
		return random.Chance(0.3) ? Edit : PrepareApply;
	case SettingsTransactionState::RecoveryRequired:
		return Revert;
	default:
		break;
	}
	const bool automatic = Access::Attempt(t).completion == SettingsCompletion::Automatic;
	const bool restore = random.Chance(0.15);
	switch (Access::Phase(t)) {
	case SettingsRequestPhase::ApplyPrepared:
		return restore ? PrepareRestore : random.Chance(0.1) ? CancelPreparedApply : ExecuteApply;
	case SettingsRequestPhase::ApplyExecuted:
		return restore ? PrepareRestore : automatic ? PrepareAutomaticCommit : CompleteApply;
	case SettingsRequestPhase::ConfirmationOpen:
		return restore ? PrepareRestore : PrepareConfirm;
	case SettingsRequestPhase::ConfirmPrepared:
		return restore ? PrepareRestore : random.Chance(0.2) ? CancelPreparedConfirm : CompleteConfirm;
	case SettingsRequestPhase::CommitPrepared:
		return restore ? PrepareRestore : random.Chance(0.3) ? RenewAutomaticCommit : CompleteAutomaticCommit;
	case SettingsRequestPhase::RestorePrepared:
		return random.Chance(0.1) ? PrepareRestore : ExecuteRestore;
	case SettingsRequestPhase::RestoreExecuted:
		return random.Chance(0.1) ? PrepareRestore : CompleteRestore;
	default: // a failed execution
		return random.Chance(0.1) ? ExecuteApply : PrepareRestore;
	}
}

// Mostly the current request, else one handed out before, 0, or one never handed out.
uint64_t RandomRequest(Random &random, uint64_t current, const std::vector<uint64_t> &issued) {
	const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random.engine);
	if (r < 0.85) {
		return current;
	}
	if (r < 0.93 && !issued.empty()) {
		return issued[random.Pick(issued.size())];
	}
	if (r < 0.96) {
		return 0;
	}
	return UINT64_MAX - random.Pick(3);
}

// A third party's change during device work: the setting's value before the request, the one the
// request wants, or another.
StateValues DeviceChange(Random &random, const SettingsTransaction &t) {
	const std::string key = KEYS[random.Pick(KEYS.size())];
	const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random.engine);
	const StateValues &source = r < 0.3 ? t.Baseline() : r < 0.6 ? Access::Attempt(t).target : StateValues{};
	const auto known = source.find(key);
	if (known != source.end()) {
		return {{key, known->second}};
	}
	return {{key, random.Value(KindOf(key))}};
}

TEST(SettingsTransactionModel, AgreesWithTheModelOnRandomSequences) {
	ScopedTempDir dir("settings-model");
	const std::string tracePath = dir.Path() + "/trace.jsonl";
	std::ofstream trace(tracePath);
	ASSERT_TRUE(trace.good());
	Random random;
	long steps = 0;
	long rollbackWrites = 0;
	long restoreWrites = 0;
	long commits = 0;
	uint64_t lastIssued = 0;
	std::set<uint64_t> everIssued;
	for (int sequence = 0; sequence < SEQUENCES; sequence++) {
		Runner runner;
		ScriptedSettingsHost &host = runner.host;
		host.values = BaseCatalog();
		runner.TakeDrift({});
		StateValues defaults = {
		    {"image_quality", std::string("low")}, {"r_fullscreen", false}, {"r_mode", 0.0}, {"s_volume", 0.5}};
		// Most sequences keep the host calm between steps so applies get through; the rest drift.
		const double drift = random.Chance(0.6) ? 0.1 : 1.0;
		// A quarter of the sequences open, edit and apply first, so that the later steps find
		// settings written and waiting more often than chance would; half go through the display
		// coordinator's steps, over a host that fails less often so that they get far.
		const double kind = std::uniform_real_distribution<double>(0.0, 1.0)(random.engine);
		const bool directed = kind < 0.25;
		const bool coordinated = kind >= 0.25 && kind < 0.75;
		const double failure = coordinated ? 0.06 : 0.2;
		std::vector<uint64_t> issued; // the identities this sequence handed out
		double clock = 0.0;
		SessionValues known; // from the last step the session was open
		StateValues applyWrote;
		trace << "{\"sequence\":" << sequence << "}\n";
		const int count = 1 + static_cast<int>(random.Pick(MAX_STEPS));
		for (int step = 0; step < count; step++) {
			if (random.Chance(drift)) {
				const StateValues before = host.values;
				Drift(random, host.values);
				runner.TakeDrift(before);
			}
			if (random.Chance(0.1)) {
				Drift(random, defaults);
			}
			int op = random.Operation();
			uint64_t owner = random.Owner();
			if ((directed || coordinated) && step < 3) {
				static const int opening[] = {Begin, Edit, Apply};
				op = step == 2 && coordinated ? PrepareApply : opening[step];
				owner = 1;
			} else if (coordinated && random.Chance(0.75)) {
				op = CoordinatorNext(random, runner.transaction);
				owner = 1;
			} else if (directed && random.Chance(0.6)) {
				// What the page would do next in the state the session is in.
				static const int open[] = {Edit, Apply};
				static const int awaiting[] = {Confirm, Revert, Cancel, Abandon, Tick, Tick};
				static const int recovery[] = {Revert, Cancel, Abandon, Tick};
				switch (runner.transaction.State()) {
				case SettingsTransactionState::Closed:
					op = Begin;
					break;
				case SettingsTransactionState::Open:
					op = open[random.Pick(2)];
					break;
				case SettingsTransactionState::AwaitingConfirmation:
					op = awaiting[random.Pick(6)];
					break;
				default:
					op = recovery[random.Pick(4)];
					break;
				}
				owner = 1;
			}
			const double now = RandomTime(random, clock, coordinated && random.Chance(0.8));
			const double timeout = RandomTimeout(random);
			std::vector<Plan> reads;
			for (int i = 0; i < READ_PLANS; i++) {
				reads.push_back(RandomPlan(random, 0.1, failure));
			}
			std::vector<Plan> writes;
			for (int i = 0; i < WRITE_PLANS; i++) {
				writes.push_back(RandomPlan(random, 0.1, failure));
			}
			const Plan defaultsPlan = RandomPlan(random, 0.1);
			const Plan draft = RandomPlan(random, 0.1, failure);
			const Plan validate = RandomPlan(random, 0.1, failure);
			const Plan rollback = RandomPlan(random, 0.1, failure);
			const Plan confirm = RandomPlan(random, 0.1, failure);
			const bool needsConfirmation = random.Chance(directed ? 0.85 : coordinated ? 0.2 : 0.5);
			Runner::Call call;
			call.owner = owner;
			call.now = now;
			call.timeout = timeout;
			const uint64_t current = Access::Attempt(runner.transaction).id;
			call.request = RandomRequest(random, current, issued);
			const double completion = std::uniform_real_distribution<double>(0.0, 1.0)(random.engine);
			call.completion = static_cast<SettingsCompletion>(completion < 0.45 ? 0 : completion < 0.95 ? 1 : 2);
			call.keepDrafts = random.Chance(0.5);
			call.code = static_cast<SettingsCode>(random.Pick(7));
			call.reason = random.Chance(0.5) ? std::string() : random.Message();
			Plan generator = RandomPlan(random, 0.15);
			generator.third.present = false; // not a host call
			const bool emptyGenerator = random.Chance(0.05);
			const StateValues edit =
			    op == Device ? DeviceChange(random, runner.transaction) : RandomEdit(random, directed && step == 1);

			const StateValues valuesBefore = host.values;
			host.defaults = defaults;
			host.readNext.clear();
			for (const Plan &plan : reads) {
				host.readNext.push_back(runner.Answer(plan));
			}
			host.read = {}; // past the plans every read succeeds
			host.writeNext.clear();
			for (const Plan &plan : writes) {
				host.writeNext.push_back(runner.Answer(plan));
			}
			host.write = {};
			host.defaultsAnswer = runner.Answer(defaultsPlan);
			host.validateDraft = runner.Answer(draft);
			host.validate = runner.Answer(validate);
			host.validateRollback = runner.Answer(rollback);
			host.confirm = runner.Answer(confirm);
			host.needsConfirmation = needsConfirmation;
			const int calls[] = {host.reads,       host.defaultsCalls,       host.draftValidations, host.validations,
			                     host.rollbackValidations, host.confirmations, host.writes};
			const size_t logged = host.writeLog.size();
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
			const SessionValues before = known;
			call.edit = edit;
			call.generator = generate;
			const uint64_t counter = RequestCounter();
			SettingsAttempt out;
			out.id = UNTOUCHED;
			SettingsResult result;
			if (op == Device) {
				for (const auto &[key, value] : edit) {
					host.values.insert_or_assign(key, value);
					runner.third.insert_or_assign(key, value);
				}
			} else {
				result = runner.Invoke(op, call, out);
			}
			const SettingsTransaction &t = runner.transaction;
			ASSERT_FALSE(Access::Busy(t));
			if (out.id != UNTOUCHED) {
				// A fresh identity, above every one handed out before, and now the current request.
				ASSERT_EQ(result.code, SettingsCode::Ok) << "sequence " << sequence << " step " << step;
				ASSERT_GT(out.id, lastIssued) << "sequence " << sequence << " step " << step;
				ASSERT_TRUE(everIssued.insert(out.id).second);
				ASSERT_EQ(out.id, Access::Attempt(t).id);
				lastIssued = out.id;
				issued.push_back(out.id);
			}
			if (NamesRequest(op) && call.request != current) {
				ASSERT_NE(result.code, SettingsCode::Ok)
				    << "sequence " << sequence << " step " << step << ": a stale request was accepted";
			}
			if ((op == CompleteConfirm || op == CompleteAutomaticCommit) && result.code == SettingsCode::Ok) {
				commits++;
			}

			// An apply's own write comes first; every other write takes settings back, and only those
			// that held what the apply wrote when it last looked, to the baseline they had.
			for (size_t i = logged; i < host.writeLog.size(); i++) {
				const ScriptedSettingsHost::WriteRecord &record = host.writeLog[i];
				if ((op == Apply || op == ExecuteApply) && i == logged) {
					applyWrote = record.patch;
					continue;
				}
				(op == ExecuteRestore ? restoreWrites : rollbackWrites)++;
				for (const auto &[key, value] : record.patch) {
					ASSERT_TRUE(HoldsAny(applyWrote, key, record.lastRead.at(key)))
					    << "sequence " << sequence << " step " << step << ": the rollback wrote over " << key;
					ASSERT_TRUE(HoldsAny(before.baseline, key, value)) << "sequence " << sequence << " step " << step;
				}
			}
			if (t.State() != SettingsTransactionState::Closed) {
				known = {t.Baseline(), Access::Applied(t)};
			}
			// Whatever the host holds is the session's baseline, what it applied, or someone else's.
			for (const auto &[key, value] : host.values) {
				const auto other = runner.third.find(key);
				const bool theirs = other != runner.third.end() && Identical(other->second, value);
				ASSERT_TRUE(theirs || HoldsAny(known.baseline, key, value) || HoldsAny(known.applied, key, value) ||
				            HoldsAny(before.baseline, key, value) || HoldsAny(before.applied, key, value))
				    << "sequence " << sequence << " step " << step << ": the host holds a stray " << key;
			}

			std::string line = "{\"op\":\"" + std::string(OP_NAMES[op]) + "\",\"owner\":" + std::to_string(owner);
			line += ",\"now\":" + EncodeNumber(now) + ",\"timeout\":" + EncodeNumber(timeout);
			line += ",\"edit\":" + EncodeMap(edit);
			line += ",\"request\":" + std::to_string(call.request) +
			        ",\"completion\":" + std::to_string(static_cast<uint32_t>(call.completion));
			line += ",\"keep\":" + std::string(call.keepDrafts ? "true" : "false") +
			        ",\"code\":" + std::to_string(static_cast<uint32_t>(call.code)) + ",\"reason\":" + Quoted(call.reason);
			line += ",\"counter\":" + std::to_string(counter);
			line += ",\"host\":{\"values\":" + EncodeMap(valuesBefore) + ",\"defaults\":" +
			        (host.defaultsCalls > calls[1] ? EncodeMap(defaults) : std::string("[]"));
			line += ",\"reads\":" + EncodePlans(reads, host.reads - calls[0]);
			// A plan the step did not use is left out.
			const auto used = [](const Plan &plan, int made) { return made > 0 ? EncodePlan(plan) : "null"; };
			line += ",\"defaultsAnswer\":" + used(defaultsPlan, host.defaultsCalls - calls[1]);
			line += ",\"draft\":" + used(draft, host.draftValidations - calls[2]);
			line += ",\"validate\":" + used(validate, host.validations - calls[3]);
			line += ",\"rollback\":" + used(rollback, host.rollbackValidations - calls[4]);
			line += ",\"confirm\":" + used(confirm, host.confirmations - calls[5]);
			line += ",\"needsConfirmation\":" + std::string(needsConfirmation ? "true" : "false");
			line += ",\"writes\":" + EncodePlans(writes, host.writes - calls[6]) + "}";
			// Only an EditGenerated of its own runs a generator.
			line += ",\"generator\":" +
			        (emptyGenerator || op != EditGenerated ? std::string("null") : EncodePlan(generator));
			line += ",\"result\":" + EncodeResult(result);
			line += ",\"inner\":[";
			for (size_t i = 0; i < runner.inner.size(); i++) {
				line += (i ? "," : "") + EncodeResult(runner.inner[i]);
			}
			line += "],\"calls\":[" + std::to_string(host.reads - calls[0]) + "," +
			        std::to_string(host.defaultsCalls - calls[1]) + "," +
			        std::to_string(host.draftValidations - calls[2]) + "," + std::to_string(host.validations - calls[3]) +
			        "," + std::to_string(host.rollbackValidations - calls[4]) + "," +
			        std::to_string(host.confirmations - calls[5]) + "," + std::to_string(host.writes - calls[6]) + "]";
			line += ",\"state\":" + std::to_string(static_cast<uint32_t>(t.State()));
			line += ",\"sessionOwner\":" + std::to_string(t.Owner());
			line += ",\"baseline\":" + EncodeMap(t.Baseline()) + ",\"drafts\":" + EncodeMap(t.Drafts());
			line += ",\"applied\":" + EncodeMap(Access::Applied(t)) + ",\"written\":" + EncodeMap(Access::WrittenPatch(t));
			line += ",\"deadline\":" + EncodeNumber(t.Deadline()) + ",\"lastTime\":" + EncodeNumber(Access::LastTime(t));
			line += ",\"hostAfter\":" + EncodeMap(host.values);
			line += ",\"phase\":" + std::to_string(static_cast<uint32_t>(Access::Phase(t)));
			line += ",\"attempt\":" + EncodeAttempt(Access::Attempt(t));
			line += ",\"requested\":" + EncodeMap(Access::RequestedPatch(t));
			line += ",\"out\":" + (out.id == UNTOUCHED ? std::string("null") : EncodeAttempt(out));
			line += ",\"last\":" + EncodeResult(Access::Last(t)) + "}";
			trace << line << "\n";
			steps++;
		}
	}
	trace.close();
	ASSERT_TRUE(trace.good());
	// The sequences reach the rollback's and the restore's writes and the commits, not only their
	// refusals.
	EXPECT_GT(rollbackWrites, 0);
	EXPECT_GT(restoreWrites, 0);
	EXPECT_GT(commits, 0);

	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/settings_model.py", {tracePath});
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("agreed on " + std::to_string(steps) + " steps"), std::string::npos) << run.out;
	std::printf("%s", run.out.c_str());
}

} // namespace settings_model_test
