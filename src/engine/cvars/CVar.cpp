/*
 * Collects cvar declarations in a linked chain until the cvar system can take them, then registers
 * later ones straight from their constructor. The chain head serves as the switch between the two
 * phases. Also here are the 0 and 1 completion of bool cvars and the per-thread stack of captures,
 * in which Mark notes the names that were assigned.
 */
#include "engine/cvars/CVar.h"

#include <cstdint>

#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "lib/text/CmdArgs.h"

// Constant-initialised, so declarations constructed before main() can link in whatever the order
// of static construction.
constinit kaCVar *kaCVar::staticVars = nullptr;

namespace {

// All bits set differs from null, which means an empty chain, and from a real declaration. It is
// only compared, never followed.
kaCVar *const REGISTERED = reinterpret_cast<kaCVar *>(~static_cast<uintptr_t>(0));

} // namespace

kaCVar::kaCVar(const char *name, const char *value, int flags, const char *description,
               argCompletion_t valueCompletion) {
	// Only this constructor fills in a default; the range and value list forms pass a null
	// completion on unchanged.
	if (valueCompletion == nullptr && (flags & CVAR_BOOL) != 0) {
		valueCompletion = kaCmdSystem::ArgCompletion_Boolean;
	}
	// A minimum above the maximum, here 1 and -1, stands for no range.
	Init(name, value, flags, description, 1, -1, nullptr, valueCompletion);
}

kaCVar::kaCVar(const char *name, const char *value, int flags, const char *description, float valueMin,
               float valueMax, argCompletion_t valueCompletion) {
	Init(name, value, flags, description, valueMin, valueMax, nullptr, valueCompletion);
}

kaCVar::kaCVar(const char *name, const char *value, int flags, const char *description, const char **valueStrings,
               argCompletion_t valueCompletion) {
	Init(name, value, flags, description, 1, -1, valueStrings, valueCompletion);
}

void kaCVar::Init(const char *name, const char *value, int flags, const char *description, float valueMin,
                  float valueMax, const char **valueStrings, argCompletion_t valueCompletion) {
	// Only the pointers are kept, so the name, value, description and value list must outlive the
	// cvar.
	this->name = name;
	this->value = value;
	this->flags = static_cast<unsigned int>(flags) | CVAR_STATIC;
	this->description = description;
	this->valueMin = valueMin;
	this->valueMax = valueMax;
	this->valueStrings = valueStrings;
	this->valueCompletion = valueCompletion;
	this->integerValue = 0;
	this->floatValue = 0.0f;
	// Until SetInternalVar attaches a record, the getters read this object: one declared with "5"
	// returns "5" from GetString but 0 from GetInteger and GetFloat.
	this->internalVar = this;
	this->next = nullptr;
	if (staticVars != REGISTERED) {
		this->next = staticVars;
		staticVars = this;
	} else if (kaLib::cvarSystem != nullptr) {
		kaLib::cvarSystem->Register(this);
	}
}

void kaCVar::RegisterStaticVars() {
	// The marker cannot be walked as a chain, so a second call must stop here.
	if (staticVars == REGISTERED) {
		return;
	}
	for (kaCVar *cvar = staticVars; cvar != nullptr; cvar = cvar->next) {
		kaLib::cvarSystem->Register(cvar);
	}
	staticVars = REGISTERED;
}

// Bool declarations default to this completion, so it lives beside them in the library.
void CmdSystem_CompletionLine(const kaCmdArgs &args, const char *completion, void (*callback)(const char *s)) {
	kaStr line = args.Argv(0);
	line += ' ';
	line += completion;
	callback(line.c_str());
}

void kaCmdSystem::ArgCompletion_Boolean(const kaCmdArgs &args, void (*callback)(const char *s)) {
	CmdSystem_CompletionLine(args, "0", callback);
	CmdSystem_CompletionLine(args, "1", callback);
}

namespace velmor {

thread_local CVarAssignmentCapture *CVarAssignmentCapture::active_ = nullptr;

// The arrays are borrowed and need count entries each. seen is not cleared here; the caller sets
// it to zero first.
CVarAssignmentCapture::CVarAssignmentCapture(const char *const *names, unsigned char *seen, size_t count)
	: next_(active_), names_(names), seen_(seen), count_(count) {
	active_ = this;
}

// Must run on the thread that built the capture, since active_ differs per thread. Walking the
// links rather than the objects lets the head and a middle entry be removed the same way.
CVarAssignmentCapture::~CVarAssignmentCapture() {
	// Captures normally end in reverse order; unlink wherever this one sits all the same.
	for (CVarAssignmentCapture **link = &active_; *link != nullptr; link = &(*link)->next_) {
		if (*link == this) {
			*link = next_;
			break;
		}
	}
}

namespace {

// Folds only A to Z, whatever the locale. A shorter string differs at its terminator, so neither
// is read past its end.
bool SameNameIgnoringAsciiCase(const char *a, const char *b) {
	for (;; a++, b++) {
		unsigned char ca = static_cast<unsigned char>(*a);
		unsigned char cb = static_cast<unsigned char>(*b);
		if (ca >= 'A' && ca <= 'Z') {
			ca = static_cast<unsigned char>(ca - 'A' + 'a');
		}
		if (cb >= 'A' && cb <= 'Z') {
			cb = static_cast<unsigned char>(cb - 'A' + 'a');
		}
		if (ca != cb) {
			return false;
		}
		if (ca == '\0') {
			return true;
		}
	}
}

} // namespace

void CVarAssignmentCapture::Mark(const char *name) {
	if (name == nullptr) {
		return;
	}
	// There is no early exit, so a name listed twice, or watched by nested captures, is marked in
	// each place.
	for (CVarAssignmentCapture *capture = active_; capture != nullptr; capture = capture->next_) {
		for (size_t i = 0; i < capture->count_; i++) {
			if (capture->names_[i] != nullptr && SameNameIgnoringAsciiCase(capture->names_[i], name)) {
				capture->seen_[i] = 1;
			}
		}
	}
}

} // namespace velmor
