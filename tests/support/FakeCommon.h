#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonNull.h"
#include "engine/common/Exception.h"
#include "lib/dict/LangDict.h"

// Thrown by FakeCommon::FatalError, so a test can see a fatal error without the process ending.
struct kaFatalErrorForTest {
	std::string message;
};

// A kaCommon that records everything printed; Error throws kaException, FatalError throws
// kaFatalErrorForTest.
class FakeCommon : public kaCommonNull {
public:
	void Printf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void VPrintf(const char *fmt, va_list args) override;
	void DPrintf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void Warning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void DWarning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	KA_NORETURN void Error(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	KA_NORETURN void FatalError(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void SetRefreshOnPrint(bool set) override { refreshOnPrint = set; }
	const kaLangDict *GetLanguageDict() override { return &languageDict; }

	void Clear();
	// Everything printed, concatenated.
	std::string Output() const;
	// True when a warning holds the text.
	bool Warned(const std::string &text) const;
	// Every warning, one a line, for failure messages.
	std::string WarningLines() const;

	bool developer = false;
	bool refreshOnPrint = false;
	std::vector<std::string> prints;
	std::vector<std::string> warnings;
	std::vector<std::string> errors;
	std::vector<std::string> fatalErrors;
	// Tests fill it to see localised texts.
	kaLangDict languageDict;
};

// Installs a FakeCommon and the platform's kaSys into kaLib for the life of the object, restoring
// the previous pointers afterwards.
class ScopedFakeCommon {
public:
	ScopedFakeCommon();
	~ScopedFakeCommon();
	ScopedFakeCommon(const ScopedFakeCommon &) = delete;
	ScopedFakeCommon &operator=(const ScopedFakeCommon &) = delete;

	FakeCommon fake;

private:
	kaCommon *savedCommon;
	kaCommon *savedEngineCommon; // the engine's own global, which engine code prints through
	kaSys *savedSys;
};

// Base of library tests: the library is initialised once per process and every test gets a fresh
// recording common object.
class LibTest : public ::testing::Test {
public:
	static void SetUpTestSuite();

protected:
	FakeCommon &Common() { return scoped.fake; }

	ScopedFakeCommon scoped;
};
