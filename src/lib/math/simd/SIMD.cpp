/*
 * Creates the processor objects on demand and points SIMDProcessor at one of them. Init installs
 * the generic one, InitProcessor runs Init itself when needed and then switches the choice, and
 * Shutdown resets everything so that a later Init starts afresh.
 */
#include "lib/math/simd/SIMD.h"

#include "lib/Lib.h"
#include "lib/math/simd/SIMD_Generic.h"
#include "lib/math/simd/SIMD_SSE2.h"
#include "platform/Sys.h"

kaSIMDProcessorPointer SIMDProcessor;

kaSIMDProcessor *kaSIMD::generic = nullptr;
kaSIMDProcessor *kaSIMD::processor = nullptr;

namespace {

const int PROCESSOR_FTZ = 0x4000;
const int PROCESSOR_DAZ = 0x8000;

} // namespace

void kaSIMD::Init() {
	if (generic != nullptr) {
		return;
	}
	generic = new kaSIMD_Generic;
	generic->processorFlags = CPUID_GENERIC;
	processor = nullptr;
	SIMDProcessor.Set(generic);
}

void kaSIMD::InitProcessor(const char *module, bool forceGeneric) {
	if (generic == nullptr) {
		Init();
	}

	const int cpuid = kaLib::sys != nullptr ? kaLib::sys->GetProcessorId() : CPUID_NONE;

	kaSIMDProcessor *candidate;
	if (forceGeneric) {
		candidate = generic;
	} else {
		if (processor == nullptr) {
			processor = new kaSIMD_SSE2;
			processor->processorFlags = cpuid;
		}
		candidate = processor;
	}

	if (candidate != SIMDProcessor.Get()) {
		SIMDProcessor.Set(candidate);
		kaLib::Printf("%s using %s for SIMD processing\n", module, candidate->GetName());
	}

	// These modes follow the processor id and not the choice above, so a forced generic processor
	// gets them too.
	if ((cpuid & PROCESSOR_FTZ) != 0) {
		kaLib::sys->FPU_SetFTZ(true);
		kaLib::Printf("enabled Flush-To-Zero mode\n");
	}
	if ((cpuid & PROCESSOR_DAZ) != 0) {
		kaLib::sys->FPU_SetDAZ(true);
		kaLib::Printf("enabled Denormals-Are-Zero mode\n");
	}
}

void kaSIMD::Shutdown() {
	// Cleared before the deletes, so that SIMDProcessor never names a destroyed object.
	SIMDProcessor.Set(nullptr);
	if (processor != nullptr && processor != generic) {
		delete processor;
	}
	delete generic;
	generic = nullptr;
	processor = nullptr;
}
