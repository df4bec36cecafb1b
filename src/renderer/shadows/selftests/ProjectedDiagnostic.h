#pragma once

#include <string>

class kaCVar;

// A console variable set for the projected diagnostic; its destruction writes the saved value back,
// so a failure or an exception anywhere in the test leaves the user's setting as it was.
struct rendererShadowProjectedDiagnosticBoolCVarRestore_t {
	rendererShadowProjectedDiagnosticBoolCVarRestore_t(kaCVar &cvar, bool value);
	~rendererShadowProjectedDiagnosticBoolCVarRestore_t();
	rendererShadowProjectedDiagnosticBoolCVarRestore_t(const rendererShadowProjectedDiagnosticBoolCVarRestore_t &) = delete;
	rendererShadowProjectedDiagnosticBoolCVarRestore_t &
	operator=(const rendererShadowProjectedDiagnosticBoolCVarRestore_t &) = delete;
	kaCVar *cvar;
	bool saved;
};

struct rendererShadowProjectedDiagnosticIntCVarRestore_t {
	rendererShadowProjectedDiagnosticIntCVarRestore_t(kaCVar &cvar, int value);
	~rendererShadowProjectedDiagnosticIntCVarRestore_t();
	rendererShadowProjectedDiagnosticIntCVarRestore_t(const rendererShadowProjectedDiagnosticIntCVarRestore_t &) = delete;
	rendererShadowProjectedDiagnosticIntCVarRestore_t &
	operator=(const rendererShadowProjectedDiagnosticIntCVarRestore_t &) = delete;
	kaCVar *cvar;
	int saved;
};

struct rendererShadowProjectedDiagnosticFloatCVarRestore_t {
	rendererShadowProjectedDiagnosticFloatCVarRestore_t(kaCVar &cvar, float value);
	~rendererShadowProjectedDiagnosticFloatCVarRestore_t();
	rendererShadowProjectedDiagnosticFloatCVarRestore_t(const rendererShadowProjectedDiagnosticFloatCVarRestore_t &) =
	    delete;
	rendererShadowProjectedDiagnosticFloatCVarRestore_t &
	operator=(const rendererShadowProjectedDiagnosticFloatCVarRestore_t &) = delete;
	kaCVar *cvar;
	float saved;
	// The text as the user wrote it: "3.0" must come back as "3.0", not as the float's "3".
	std::string savedText;
};
