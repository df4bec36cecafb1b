#pragma once

#include "engine/cvars/CmdSystem.h"

/*
	The renderer's console commands: the self-test table the self-test commands run from, the
	bodies of the render system's own small commands and the completions of its table. A command
	whose subsystem is not built yet answers that it is not available; its subsystem replaces the
	entry (or the self-test row's function) when it lands.
*/

// One self-test command: the test it runs, null while the test's subsystem is not built, the
// warning a failed run issues and what a passed run prints (null: the test prints its own).
struct rendererSelfTest_t {
	const char *command;
	bool (*run)();
	const char *failure;
	const char *passed;
};

// In registration order.
extern const rendererSelfTest_t rendererSelfTests[];
extern const int rendererSelfTestCount;

// Runs the self-test named by argument 0.
void R_RunSelfTest_f(const kaCmdArgs &args);
// Runs one row's test and reports as the row says; a row without a test is not available.
void R_RunSelfTestRow(const rendererSelfTest_t &test, const kaCmdArgs &args);
void R_GfxInfo_f(const kaCmdArgs &args);
void R_TouchGui_f(const kaCmdArgs &args);
void R_ReportImageDuplication_f(const kaCmdArgs &args);

// Image files under "/" and cinematics under "video/", for "testImage" and "testVideo".
void ArgCompletion_ImageName(const kaCmdArgs &args, void (*callback)(const char *s));
void ArgCompletion_VideoName(const kaCmdArgs &args, void (*callback)(const char *s));
