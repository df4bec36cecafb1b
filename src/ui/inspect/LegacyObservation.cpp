/*
 * Loads a legacy GUI from a frozen copy of its root file into a private instance, records how its
 * backslash terms become operations and register values, and writes a JSON receipt.
 * UI_ObserveLegacy checks the arguments; RunObservation then points the thread-local
 * legacyObservation at a record on its own stack. The hooks reach the record through that pointer,
 * ignore other GUIs and raise its fault flag when calls do not fit together. The order expected
 * for a window is Parse begin, Term and Op, Parse end, Fixup and Resolved, then Fixed.
 * StructuralCheck finally forces an evaluation of the window named by the ancestry path.
 */
#include "ui/inspect/LegacyObservation.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/files/FileSystem.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/inspect/ImportJson.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/RegisterList.h"
#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

// Per thread, so GUI work on another thread finds null here and its hooks return at once.
thread_local constinit LegacyObservation *legacyObservation = nullptr;
// Stays set for the whole command, including the second read of the source, when legacyObservation
// is already null again.
thread_local constinit bool legacyObservationCommand = false;

namespace {

constexpr int MAX_ROOT_BYTES = 8388608;
constexpr size_t MAX_RECEIPT_BYTES = 67108864;
constexpr const char *USAGE =
	"usage: ui_observeLegacy <guis/source.gui> <Desktop/ancestry> <ui-import/output.json>\n";

// The observation when it records the window's GUI.
LegacyObservation *For(const kaWindow *window) {
	// Each hook that takes a window passes through this filter, so other GUIs used during the run
	// leave no trace in the record.
	LegacyObservation *observation = legacyObservation;
	if (observation == nullptr || window == nullptr || window->GetGui() != observation->gui) {
		return nullptr;
	}
	return observation;
}

LegacyObservedWindow *Record(LegacyObservation &observation, const kaWindow *window) {
	// Destroyed windows keep their record, so the callers test the destroyed flag themselves. The
	// pointer returned stays valid because the vector never grows past the room reserved for it.
	for (LegacyObservedWindow &record : observation.windows) {
		if (record.window == window) {
			return &record;
		}
	}
	return nullptr;
}

uint32_t Next(LegacyObservation &observation) {
	// Terms, lookups, resolutions and evaluations draw from this one counter, so their numbers can
	// be compared across kinds: a lookup numbered 9 came after a term numbered 4.
	return ++observation.sequenceCounter;
}

// A failure the run reports with its text.
struct ObservationFailure {
	// Only the pointer is held, so the text must outlive the throw; the throws below pass string
	// literals.
	const char *message;
};

// Reads the root whole: present, 1 to 8388608 bytes, no zero byte.
bool LegacyReadRoot(const char *source, std::string &bytes) {
	if (fileSystem == nullptr) {
		return false;
	}
	const int length = fileSystem->ReadFile(source, nullptr, nullptr);
	// An empty root is refused here, as is a negative length from a failed read.
	if (length < 1 || length > MAX_ROOT_BYTES) {
		return false;
	}
	void *buffer = nullptr;
	const int read = fileSystem->ReadFile(source, &buffer, nullptr);
	// A read that differs from the measured length means the file changed between the two calls.
	// The buffer is tested before memchr looks into it.
	bool ok = read == length && buffer != nullptr && std::memchr(buffer, 0, static_cast<size_t>(read)) == nullptr;
	if (ok) {
		try {
			bytes.assign(static_cast<const char *>(buffer), static_cast<size_t>(read));
		} catch (...) {
			// The buffer belongs to the file system, so it is given back before the exception goes
			// on.
			fileSystem->FreeFile(buffer);
			throw;
		}
	}
	if (buffer != nullptr) {
		fileSystem->FreeFile(buffer);
	}
	return ok;
}

void LegacyFindWindow(kaWindow *window, const char *path, int &visited, int &matches, kaWindow *&found) {
	// Follows the path from the window down, one name per level. For "Desktop/Menu/Title" the root
	// must be named "Desktop", and its children are then asked for "Menu/Title". Siblings that
	// share a name are all followed, so matches can exceed 1 and the caller can refuse an
	// ambiguous path.
	if (window == nullptr) {
		return;
	}
	// Windows whose name does not match count too, so this bounds the work of the search. The
	// count is left above the limit, which is how the caller learns that the search was cut short.
	if (++visited > static_cast<int>(LegacyObservation::MAX_WINDOWS)) {
		return;
	}
	const char *slash = std::strchr(path, '/');
	const size_t headLength = slash != nullptr ? static_cast<size_t>(slash - path) : std::strlen(path);
	const char *name = window->GetName();
	// Lengths are compared first, so "Men" does not match "Menu"; case matters.
	if (std::strlen(name) != headLength || std::memcmp(name, path, headLength) != 0) {
		return;
	}
	if (slash == nullptr) {
		matches++;
		found = window;
		return;
	}
	// The limit is tested here as well, so that the callers up the recursion stop once it has been
	// passed.
	for (int i = 0; i < window->children.Num() && visited <= static_cast<int>(LegacyObservation::MAX_WINDOWS); i++) {
		LegacyFindWindow(window->children[i], slash + 1, visited, matches, found);
	}
}

bool ValidArguments(const kaCmdArgs &args) {
	// The count includes the command name, so three arguments make 4.
	if (args.Argc() != 4) {
		return false;
	}
	const char *source = args.Argv(1);
	const char *ancestry = args.Argv(2);
	const char *output = args.Argv(3);
	return ImportPath(source) && ImportHasPrefix(source, "guis/") && ImportHasExtension(source, "gui") &&
	       ImportPath(ancestry) && ImportPath(output) && ImportHasPrefix(output, "ui-import/") &&
	       ImportHasExtension(output, "json");
}

void AppendBool(std::string &out, bool value) {
	out.append(value ? "true" : "false");
}

void AppendKey(std::string &out, const char *key) {
	// The key is not escaped, so only plain literals may be passed.
	out.push_back('"');
	out.append(key);
	out.append("\":");
}

void AppendInteger(std::string &out, long long value) {
	// long long holds the full range of the unsigned 32-bit sequence numbers and float bits as
	// positive values.
	out.append(std::to_string(value));
}

uint32_t Bits(float value) {
	uint32_t bits = 0;
	// Copies the representation instead of converting the number: 1.0f gives 1065353216. The
	// receipt carries it beside the decimal text, so a value written as "null" can still be
	// identified.
	std::memcpy(&bits, &value, sizeof(bits));
	return bits;
}

} // namespace

LegacyObservationRecheckHook &UI_LegacyObservationRecheckHook() {
	// Returned by reference so that a caller can install a function. RunObservation calls it
	// between the load and the second read of the source; null means nothing is called.
	static LegacyObservationRecheckHook hook = nullptr;
	return hook;
}

const char *LegacyVariableType(const kaWinVar *variable) {
	if (variable == nullptr) {
		return "null";
	}
	// The casts also accept derived classes, so a type derived from one of these is reported under
	// the base's word.
	if (dynamic_cast<const kaWinFloat *>(variable) != nullptr) {
		return "float";
	}
	if (dynamic_cast<const kaWinVec4 *>(variable) != nullptr) {
		return "vec4";
	}
	if (dynamic_cast<const kaWinInt *>(variable) != nullptr) {
		return "int";
	}
	if (dynamic_cast<const kaWinBool *>(variable) != nullptr) {
		return "bool";
	}
	if (dynamic_cast<const kaWinStr *>(variable) != nullptr) {
		return "string";
	}
	return "other";
}

// ---- hooks ----

namespace legacy_observation_detail {

bool Active(const kaWindow *window) {
	return For(window) != nullptr;
}

void Parse(const kaWindow *window, bool begin, bool succeeded) {
	LegacyObservation *observation = For(window);
	if (observation == nullptr) {
		return;
	}
	LegacyObservedWindow *record = Record(*observation, window);
	if (begin) {
		// A window may begin parsing once only. The limit keeps push_back within the reserved
		// room, so it never reallocates.
		if (record != nullptr || observation->windows.size() >= LegacyObservation::MAX_WINDOWS) {
			observation->fault = true;
			return;
		}
		LegacyObservedWindow added;
		added.window = window;
		// Identities start at 1, which leaves 0 to mean that no window was found.
		added.identity = static_cast<uint32_t>(observation->windows.size() + 1);
		// Room for every record was reserved when the run began.
		observation->windows.push_back(added);
		return;
	}
	// A failed parse of a known, open window raises the fault and still closes its record below.
	// The other cases leave the record as it was.
	if (record == nullptr || record->parseEnded || record->destroyed || !succeeded) {
		observation->fault = true;
		if (record == nullptr || record->parseEnded || record->destroyed) {
			return;
		}
	}
	record->parseEnded = true;
	record->parseSucceeded = succeeded;
}

int Term(const kaWindow *window, kaParser *parser, const kaToken *token, int tableIndex) {
	LegacyObservation *observation = For(window);
	// Only a term spelled as a single backslash is recorded. For others the 0 returned makes the
	// matching Op call do nothing.
	if (observation == nullptr || token == nullptr || token->Length() != 1 || token->c_str()[0] != '\\') {
		return 0;
	}
	const LegacyObservedWindow *record = Record(*observation, window);
	// Terms belong to the time between the two Parse calls of their window.
	if (record == nullptr || record->parseEnded || record->destroyed ||
	    observation->terms.size() >= LegacyObservation::MAX_TERMS) {
		observation->fault = true;
		return 0;
	}
	// Lack of memory becomes a fault here, so the exception does not pass into the code that
	// called the hook.
	try {
		LegacyObservedTerm term;
		term.windowIdentity = record->identity;
		term.spelling.assign(token->c_str(), static_cast<size_t>(token->Length()));
		term.parserSource = parser != nullptr ? parser->GetCurrentFileName() : "";
		term.line = token->line;
		term.tokenType = token->type;
		term.tableIndex = tableIndex;
		term.sequence = Next(*observation);
		observation->terms.push_back(std::move(term));
	} catch (const std::bad_alloc &) {
		observation->fault = true;
		return 0;
	}
	// The id is the position plus one: the first term gets 1 and is found again at terms[0]. Terms
	// are never removed, so an id holds for the whole run.
	return static_cast<int>(observation->terms.size());
}

void Op(const kaWindow *window, int termId, int opIndex, int resultRegister, int opKind, intptr_t a, intptr_t b) {
	LegacyObservation *observation = For(window);
	if (observation == nullptr || termId == 0) {
		return;
	}
	// Tested before the id is used as an index.
	if (termId < 0 || static_cast<size_t>(termId) > observation->terms.size()) {
		observation->fault = true;
		return;
	}
	LegacyObservedTerm &term = observation->terms[static_cast<size_t>(termId) - 1];
	const LegacyObservedWindow *record = Record(*observation, window);
	// A term takes one operation, and it must come from the window that made the term.
	if (record == nullptr || term.windowIdentity != record->identity || term.operationRecorded || opIndex < 0 ||
	    resultRegister < 0) {
		observation->fault = true;
		return;
	}
	term.operation = opIndex;
	term.resultRegister = resultRegister;
	term.operationType = opKind;
	// The marker is -2 while the variable is still to be looked up by name, and Resolved turns it
	// into -1.
	term.finalMarker = b;
	term.operationRecorded = true;
	if (opKind == WEXP_OP_TABLE) {
		// For a table operation, a is the table's index and must equal the one Term was given.
		if (term.tableIndex < 0 || static_cast<intptr_t>(term.tableIndex) != a) {
			observation->fault = true;
		}
		return;
	}
	if (opKind >= WEXP_OP_VEC4VAR && opKind <= WEXP_OP_STRVAR) {
		// A variable operation must come from a term that named no table, which is marked by -1.
		if (term.tableIndex != -1) {
			observation->fault = true;
			return;
		}
		// With the variable still pending, a is not read as a pointer; Fixup supplies the variable
		// and its type later.
		if (b == -2) {
			return;
		}
		term.variable = reinterpret_cast<const kaWinVar *>(a);
		term.variableType = LegacyVariableType(term.variable);
		return;
	}
	observation->fault = true;
}

void Fixup(const kaWindow *window, int opIndex, const char *name, const kaWinVar *variable) {
	LegacyObservation *observation = For(window);
	if (observation == nullptr) {
		return;
	}
	const LegacyObservedWindow *record = Record(*observation, window);
	if (record == nullptr) {
		observation->fault = true;
		return;
	}
	for (LegacyObservedTerm &term : observation->terms) {
		// A lookup with no matching term passes silently, since only backslash terms were
		// recorded.
		if (term.windowIdentity != record->identity || term.operation != opIndex) {
			continue;
		}
		// The term must still be waiting, be looked up for the first time and under its own
		// spelling, and the window must not be finished. A violation skips this term but the loop
		// goes on.
		if (!term.operationRecorded || term.finalMarker != -2 || term.fixupLookup || name == nullptr ||
		    term.spelling != name || record->fixed) {
			observation->fault = true;
			continue;
		}
		term.fixupLookup = true;
		term.fixupSequence = Next(*observation);
		// A lookup that found nothing is kept as well: the variable is null and its type is
		// recorded as "null".
		term.variable = variable;
		term.variableType = LegacyVariableType(variable);
	}
}

void Resolved(const kaWindow *window, int opIndex, intptr_t a, intptr_t b) {
	LegacyObservation *observation = For(window);
	if (observation == nullptr) {
		return;
	}
	const LegacyObservedWindow *record = Record(*observation, window);
	if (record == nullptr) {
		observation->fault = true;
		return;
	}
	for (LegacyObservedTerm &term : observation->terms) {
		if (term.windowIdentity != record->identity || term.operation != opIndex) {
			continue;
		}
		// The operation must now hold the very pointer the lookup returned, with marker -1. A null
		// lookup result therefore needs a to be 0.
		if (!term.fixupLookup || term.fixupCompleted || reinterpret_cast<const kaWinVar *>(a) != term.variable ||
		    b != -1) {
			observation->fault = true;
			continue;
		}
		// StructuralCheck reads both values, so the marker changes together with the flag.
		term.fixupCompleted = true;
		term.finalMarker = -1;
		term.resolvedSequence = Next(*observation);
	}
}

void Fixed(const kaWindow *window) {
	LegacyObservation *observation = For(window);
	if (observation == nullptr) {
		return;
	}
	LegacyObservedWindow *record = Record(*observation, window);
	// A window is fixed once, after a successful parse and while it still exists.
	if (record == nullptr || !record->parseEnded || !record->parseSucceeded || record->fixed || record->destroyed) {
		observation->fault = true;
		return;
	}
	for (const LegacyObservedTerm &term : observation->terms) {
		// A lookup that was never written back into its operation is a fault by this point.
		if (term.windowIdentity == record->identity && term.fixupLookup && !term.fixupCompleted) {
			observation->fault = true;
		}
	}
	record->fixed = true;
	// desktopFixed is what Loaded insists on and what later evaluations copy, so it tells
	// evaluations after the desktop's fixup from earlier ones.
	if (observation->gui != nullptr && observation->gui->GetDesktop() == window) {
		observation->desktopFixed = true;
	}
}

void Destroyed(const kaWindow *window) {
	LegacyObservation *observation = For(window);
	if (observation == nullptr) {
		return;
	}
	LegacyObservedWindow *record = Record(*observation, window);
	// No recorded window may go while the observation is active. The private GUI's own deletion is
	// not seen here, because ClearCache drops the pointer first.
	if (record != nullptr) {
		record->destroyed = true;
		observation->fault = true;
	}
}

void Cache(const kaWindow *window, const kaWindow **cache) {
	LegacyObservation *observation = For(window);
	if (observation == nullptr) {
		return;
	}
	// One address is expected for the whole run, because ClearCache can reset only the one it
	// remembers.
	if (cache == nullptr || (observation->evaluationCache != nullptr && observation->evaluationCache != cache)) {
		observation->fault = true;
		return;
	}
	observation->evaluationCache = cache;
}

void Evaluation(const kaWindow *window, const float *registers, int count, const kaWinVar *variable, float value) {
	LegacyObservation *observation = For(window);
	if (observation == nullptr) {
		return;
	}
	const LegacyObservedWindow *record = Record(*observation, window);
	if (record == nullptr || record->destroyed || observation->evaluations.size() >= LegacyObservation::MAX_EVALUATIONS) {
		observation->fault = true;
		return;
	}
	// A window without this register is skipped without a fault and without using up a sequence
	// number.
	const kaRegister *reg = window->regList.FindReg("matcolor");
	if (reg == nullptr) {
		return;
	}
	LegacyObservedEvaluation evaluation;
	evaluation.windowIdentity = record->identity;
	evaluation.sequence = Next(*observation);
	evaluation.desktopFixed = observation->desktopFixed;
	// Set only while StructuralCheck forces its evaluation, so the receipt can tell that one from
	// those of the load itself.
	evaluation.diagnosticForced = observation->forcedEvaluation;
	evaluation.enabled = reg->enabled;
	// Only a four-part register bound to the variable passed in is followed, and only with a
	// usable register array.
	if (reg->type == kaRegister::VEC4 && reg->regCount == 4 && reg->var == variable && variable != nullptr &&
	    registers != nullptr && count >= 1 && count <= kaWindow::MAX_EXPRESSION_REGISTERS) {
		// The fourth part is the alpha. With regs {4, 5, 6, 7} and a count of 12, the index is 7
		// and registers[7] is recorded; with a count of 7 the evaluation stays unmapped.
		const int index = reg->regs[3];
		evaluation.mapped = index < count;
		if (evaluation.mapped) {
			evaluation.registerIndex = index;
			evaluation.registerValue = registers[index];
		}
	}
	if (variable != nullptr) {
		evaluation.eval = variable->GetEval();
		evaluation.dictionary = variable->GetDict() != nullptr;
	}
	evaluation.matcolorAlpha = value;
	// Room for every record was reserved when the run began.
	observation->evaluations.push_back(evaluation);
}

bool Load(kaUserInterfaceLocal *gui, kaParser *parser, const char *path) {
	LegacyObservation *observation = legacyObservation;
	if (observation == nullptr || gui == nullptr || gui != observation->gui) {
		return false;
	}
	// The frozen bytes serve a single load of the observed path. Both pointers are tested before
	// path is compared.
	if (observation->loaderUsed || parser == nullptr || path == nullptr || observation->source != path) {
		observation->fault = true;
		// True tells the caller that the observation took this load over, even when it ended in a
		// fault; false is returned only for a GUI that is not observed.
		return true;
	}
	observation->parserFlags = parser->GetFlags();
	observation->loaderUsed = true;
	// The parser reads the bytes taken at the start of the run, so a change to the file during the
	// load shows only in the later comparison.
	if (!parser->LoadMemory(observation->sourceBytes.data(), static_cast<int>(observation->sourceBytes.size()),
	                        observation->source.c_str())) {
		observation->fault = true;
	}
	return true;
}

void Loaded(kaUserInterfaceLocal *gui, bool loaded) {
	LegacyObservation *observation = legacyObservation;
	if (observation == nullptr || gui == nullptr || gui != observation->gui) {
		return;
	}
	// Loading must be reported once, after Load has served the source and the desktop has been
	// fixed.
	if (observation->loadedReported || !observation->loaderUsed || !loaded || !observation->desktopFixed) {
		observation->fault = true;
	}
	observation->loadedReported = true;
	observation->loaded = loaded;
}

} // namespace legacy_observation_detail

// ---- the receipt ----

std::string LegacyObservationJson(const LegacyObservation &observation, const char *ancestry, uint32_t identity,
                                  bool structuralComplete) {
	// Builds the receipt in one fixed key order, so equal observations give equal bytes. An
	// identity of 0 leaves both arrays empty while the header fields are still written.
	std::string out;
	out.reserve(observation.sourceBytes.size() + 4096);
	out.append("{\"format\":1,\"observation\":\"legacy-alpha\",\"replacement_acceptance\":false,"
	           "\"diagnostic_interval_required\":true,\"include_closure_qualified\":false,"
	           "\"root_loader\":\"diagnostic-frozen-vfs-root-memory\",");
	AppendKey(out, "structural_complete");
	AppendBool(out, structuralComplete);
	out.push_back(',');
	AppendKey(out, "source_rechecked_equal");
	AppendBool(out, observation.sourceRecheckedEqual);
	out.push_back(',');
	AppendKey(out, "parser_flags");
	AppendInteger(out, observation.parserFlags);
	out.push_back(',');
	AppendKey(out, "source");
	ImportString(out, observation.source.data(), observation.source.size());
	out.push_back(',');
	AppendKey(out, "source_bytes");
	ImportString(out, observation.sourceBytes.data(), observation.sourceBytes.size());
	out.append(",\"encoding\":\"byte-preserving-latin-1\",");
	AppendKey(out, "ancestry");
	ImportString(out, ancestry, std::strlen(ancestry));
	out.push_back(',');
	AppendKey(out, "window_identity");
	AppendInteger(out, identity);
	out.push_back(',');
	AppendKey(out, "desktop_fixup_complete");
	AppendBool(out, observation.desktopFixed);
	out.append(",\"terms\":[");
	bool first = true;
	for (const LegacyObservedTerm &term : observation.terms) {
		if (identity == 0 || term.windowIdentity != identity) {
			continue;
		}
		// The flag, not the loop position, decides on the comma, since terms of other windows are
		// skipped.
		if (!first) {
			out.push_back(',');
		}
		first = false;
		out.append("{\"sequence\":");
		AppendInteger(out, term.sequence);
		out.append(",\"fixup_sequence\":");
		AppendInteger(out, term.fixupSequence);
		out.append(",\"resolved_sequence\":");
		AppendInteger(out, term.resolvedSequence);
		out.append(",\"spelling\":");
		ImportString(out, term.spelling.data(), term.spelling.size());
		out.append(",\"parser_source\":");
		ImportString(out, term.parserSource.data(), term.parserSource.size());
		out.append(",\"line\":");
		AppendInteger(out, term.line);
		out.append(",\"token_type\":");
		AppendInteger(out, term.tokenType);
		out.append(",\"table_index\":");
		AppendInteger(out, term.tableIndex);
		out.append(",\"operation\":");
		AppendInteger(out, term.operation);
		out.append(",\"result_register\":");
		AppendInteger(out, term.resultRegister);
		out.append(",\"operation_type\":");
		AppendInteger(out, term.operationType);
		out.append(",\"final_marker\":");
		AppendInteger(out, term.finalMarker);
		out.append(",\"fixup_lookup\":");
		AppendBool(out, term.fixupLookup);
		out.append(",\"fixup_completed\":");
		AppendBool(out, term.fixupCompleted);
		out.append(",\"variable_type\":");
		ImportString(out, term.variableType.data(), term.variableType.size());
		out.push_back('}');
	}
	out.append("],\"evaluations\":[");
	first = true;
	for (const LegacyObservedEvaluation &evaluation : observation.evaluations) {
		if (identity == 0 || evaluation.windowIdentity != identity) {
			continue;
		}
		if (!first) {
			out.push_back(',');
		}
		first = false;
		out.append("{\"sequence\":");
		AppendInteger(out, evaluation.sequence);
		out.append(",\"desktop_fixed\":");
		AppendBool(out, evaluation.desktopFixed);
		out.append(",\"diagnostic_forced\":");
		AppendBool(out, evaluation.diagnosticForced);
		out.append(",\"mapped\":");
		AppendBool(out, evaluation.mapped);
		out.append(",\"enabled\":");
		AppendBool(out, evaluation.enabled);
		out.append(",\"eval\":");
		AppendBool(out, evaluation.eval);
		out.append(",\"dictionary\":");
		AppendBool(out, evaluation.dictionary);
		out.append(",\"register\":");
		AppendInteger(out, evaluation.registerIndex);
		out.append(",\"register_value\":");
		// A value that is not finite is spelled "null" here, while the bits after it keep the
		// exact pattern.
		LegacyFloat(out, evaluation.registerValue);
		out.append(",\"register_bits\":");
		AppendInteger(out, Bits(evaluation.registerValue));
		out.append(",\"matcolor_alpha\":");
		LegacyFloat(out, evaluation.matcolorAlpha);
		out.append(",\"matcolor_alpha_bits\":");
		AppendInteger(out, Bits(evaluation.matcolorAlpha));
		out.push_back('}');
	}
	out.append("]}");
	return out;
}

// ---- the command ----

namespace {

// Forgets the evaluator's record when it names a window of the private GUI, which is about to go.
void ClearCache(LegacyObservation &observation) {
	// The remembered pointer is reset only when it names a recorded window. If it has moved on to
	// a window of another GUI, it is left alone.
	if (observation.evaluationCache != nullptr && *observation.evaluationCache != nullptr) {
		for (const LegacyObservedWindow &record : observation.windows) {
			if (record.window == *observation.evaluationCache) {
				*observation.evaluationCache = nullptr;
				break;
			}
		}
	}
	// Must come before the GUI is deleted; otherwise the Destroyed hook would look up windows of a
	// GUI being torn down and raise a fault.
	legacyObservation = nullptr;
}

// Decides the structural check over the loaded GUI; the identity goes to identity.
bool StructuralCheck(LegacyObservation &observation, bool loaderResult, const char *ancestry, uint32_t &identity) {
	int visited = 0;
	int matches = 0;
	kaWindow *target = nullptr;
	LegacyFindWindow(observation.gui->GetDesktop(), ancestry, visited, matches, target);
	// No match, several matches or a search cut short all leave the target null, which ends in
	// identity 0 and a refusal.
	if (matches != 1 || visited > static_cast<int>(LegacyObservation::MAX_WINDOWS)) {
		target = nullptr;
	}
	const LegacyObservedWindow *record = target != nullptr ? Record(observation, target) : nullptr;
	// Set before the checks below, so a refused receipt can still list what was recorded for the
	// window.
	identity = record != nullptr ? record->identity : 0;
	if (record == nullptr || record->destroyed || !record->parseEnded || !record->parseSucceeded || !record->fixed) {
		return false;
	}
	if (!observation.loaded || !observation.desktopFixed || !loaderResult || observation.fault) {
		return false;
	}
	observation.forcedEvaluation = true;
	try {
		target->EvalRegs(-1, true);
	} catch (...) {
		// The flag is cleared on both ways out, so no later evaluation is marked as forced.
		observation.forcedEvaluation = false;
		throw;
	}
	observation.forcedEvaluation = false;
	// The fault is tested again because the evaluation itself runs hooks that can raise it.
	if (observation.evaluations.empty() || observation.fault) {
		return false;
	}
	const LegacyObservedEvaluation &last = observation.evaluations.back();
	// The newest record must be the forced one of the target, with its alpha traced to a register.
	if (last.windowIdentity != identity || !last.mapped || !last.desktopFixed || !last.diagnosticForced) {
		return false;
	}
	// Counts the terms whose result lands in the alpha register. If that register is 7 and two
	// terms write to 7, the count is 2 and the check fails, because neither alone explains the
	// value.
	int deciding = 0;
	for (const LegacyObservedTerm &term : observation.terms) {
		if (term.windowIdentity != identity || !term.operationRecorded || term.resultRegister != last.registerIndex) {
			continue;
		}
		// A variable that was never resolved cannot account for the value.
		if (term.finalMarker == -2 && !term.fixupCompleted) {
			continue;
		}
		deciding++;
	}
	return deciding == 1 && std::isfinite(last.registerValue) && std::isfinite(last.matcolorAlpha);
}

void RunObservation(const kaCmdArgs &args) {
	// Copied, so nothing the load does to the command buffers can change them under the run.
	const std::string sourceText = args.Argv(1);
	const std::string ancestryText = args.Argv(2);
	const std::string outputText = args.Argv(3);
	const char *source = sourceText.c_str();
	const char *ancestry = ancestryText.c_str();
	const char *output = outputText.c_str();

	LegacyObservation observation;
	kaUserInterfaceLocal *gui = nullptr;
	// Can run more than once: gui is null after the first call, and deleting null does nothing.
	// ClearCache must go first, while the window addresses still belong to live windows.
	auto cleanUp = [&]() {
		ClearCache(observation);
		delete gui;
		gui = nullptr;
	};
	try {
		// Reserved up to the hooks' own limits, so recording does not move the vectors while the
		// load is under way.
		observation.windows.reserve(LegacyObservation::MAX_WINDOWS);
		observation.terms.reserve(LegacyObservation::MAX_TERMS);
		observation.evaluations.reserve(LegacyObservation::MAX_EVALUATIONS);
		observation.source = source;
		if (!LegacyReadRoot(source, observation.sourceBytes)) {
			throw ObservationFailure{"missing, binary or oversized VFS root"};
		}
		gui = new kaUserInterfaceLocal(true);
		// Set before legacyObservation is published, since the hooks compare against it to
		// recognise the GUI.
		observation.gui = gui;
		gui->SetUniqued(true);
		legacyObservation = &observation;
		// The load runs with the hooks active; its result goes into the structural check instead
		// of ending the run.
		const bool loaderResult = gui->InitFromFile(source, true, true);

		uint32_t identity = 0;
		const bool structural = StructuralCheck(observation, loaderResult, ancestry, identity);
		// Recording ends here, so the second read and the receipt work on a record that no longer
		// changes.
		ClearCache(observation);

		if (UI_LegacyObservationRecheckHook() != nullptr) {
			UI_LegacyObservationRecheckHook()();
		}
		std::string again;
		// Reads the file again and compares it with the frozen bytes, so a source altered during
		// the run is marked as not equal and the run counts as refused.
		observation.sourceRecheckedEqual = LegacyReadRoot(source, again) && again == observation.sourceBytes;
		const bool complete = observation.sourceRecheckedEqual && structural;

		const std::string receipt = LegacyObservationJson(observation, ancestry, identity, complete);
		// A refused observation is written too, with "structural_complete" false; only an
		// oversized receipt or a failed write ends as "failed".
		if (receipt.size() > MAX_RECEIPT_BYTES || !ImportWriteFile(output, receipt)) {
			throw ObservationFailure{"receipt write failed"};
		}
		common->Printf("UI_LEGACY_OBSERVATION_END %s %s (log interval must be diagnostic-free)\n",
		               complete ? "observed" : "refused", output);
		cleanUp();
	} catch (const ObservationFailure &failure) {
		cleanUp();
		common->Warning("Legacy observation: %s", failure.message);
		common->Printf("UI_LEGACY_OBSERVATION_END failed\n");
	} catch (const kaException &) {
		// The engine's own errors go on to its own handling once the private GUI is gone.
		cleanUp();
		throw;
	} catch (const std::bad_alloc &) {
		// This handler stands before the one for std::exception, from which bad_alloc derives. The
		// GUI is freed before the messages are printed.
		cleanUp();
		common->Warning("Legacy observation: %s", "allocation failed");
		common->Printf("UI_LEGACY_OBSERVATION_END failed\n");
	} catch (const std::exception &error) {
		cleanUp();
		common->Warning("Legacy observation: %s", error.what());
		common->Printf("UI_LEGACY_OBSERVATION_END failed\n");
	} catch (...) {
		cleanUp();
		throw;
	}
}

} // namespace

void UI_ObserveLegacy(const kaCmdArgs &args) {
	// A call made while another run is active on this thread gets the usage line too, since a
	// second run would replace the record the hooks write to.
	if (legacyObservation != nullptr || legacyObservationCommand || !ValidArguments(args)) {
		common->Printf("%s", USAGE);
		return;
	}
	legacyObservationCommand = true;
	struct commandScope_t {
		// A destructor resets the flag, so the command can be used again even when RunObservation
		// passes an exception on.
		~commandScope_t() { legacyObservationCommand = false; }
	} commandScope;
	common->Printf("UI_LEGACY_OBSERVATION_BEGIN %s\n", args.Argv(1));
	RunObservation(args);
}
