#pragma once

#include "lib/math/simd/SIMD_Processor.h"

class kaCmdArgs;

/*
==============================================================
	kaSIMD

	Owns the processor objects and chooses which one SIMDProcessor names. Never instantiated.
==============================================================
*/

class kaSIMD {
public:
	kaSIMD() = delete;

	// Creates the generic processor and makes it current. Does nothing when already done, so
	// the processors a caller may hold stay valid.
	static void Init();
	// Makes the generic processor current when forced, else the SSE2 one (created on first use),
	// and prints the choice when it changes. Applies the floating-point modes the platform asks for.
	static void InitProcessor(const char *module, bool forceGeneric);
	// Destroys both processors; harmless when nothing is there.
	static void Shutdown();

	// "testSIMD": checks the specialised processor against the generic one and times both.
	// Defined in SIMDTest.cpp.
	static void Test_f(const kaCmdArgs &args);

private:
	// Both stay alive until Shutdown whatever the current choice, so a pointer read from
	// SIMDProcessor on any thread stays valid.
	static kaSIMDProcessor *generic;
	static kaSIMDProcessor *processor;
};
