/*
 * Records formatted engine messages in per-kind lists that tests inspect, and swaps the recorder
 * in and out of the global pointers. Each printing method turns its arguments into text with
 * Format, and the two error methods store that text before throwing it. ScopedFakeCommon does the
 * swapping, for a test or for the one-time library start.
 */
#include "support/FakeCommon.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Sys.h"

namespace {

// Measures on a copy because a va_list cannot be walked twice. "%d" with 42 measures 2, fills 3
// bytes with the terminator, and is cut back to 2. Empty output and formatting errors both give
// "".
std::string Format(const char *fmt, va_list args) {
	va_list copy;
	va_copy(copy, args);
	const int len = std::vsnprintf(nullptr, 0, fmt, copy);
	va_end(copy);
	if (len <= 0) {
		return std::string();
	}
	std::string text(static_cast<size_t>(len) + 1, '\0');
	std::vsnprintf(text.data(), text.size(), fmt, args);
	text.resize(static_cast<size_t>(len));
	return text;
}

} // namespace

void FakeCommon::Printf(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	VPrintf(fmt, args);
	va_end(args);
}

void FakeCommon::VPrintf(const char *fmt, va_list args) {
	prints.push_back(Format(fmt, args));
}

void FakeCommon::DPrintf(const char *fmt, ...) {
	if (!developer) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	VPrintf(fmt, args);
	va_end(args);
}

void FakeCommon::Warning(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	warnings.push_back(Format(fmt, args));
	va_end(args);
}

void FakeCommon::DWarning(const char *fmt, ...) {
	if (!developer) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	warnings.push_back(Format(fmt, args));
	va_end(args);
}

void FakeCommon::Error(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	errors.push_back(Format(fmt, args));
	va_end(args);
	throw kaException(errors.back().c_str());
}

void FakeCommon::FatalError(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	fatalErrors.push_back(Format(fmt, args));
	va_end(args);
	throw kaFatalErrorForTest{fatalErrors.back()};
}

void FakeCommon::Clear() {
	prints.clear();
	warnings.clear();
	errors.clear();
	fatalErrors.clear();
}

std::string FakeCommon::WarningLines() const {
	std::string all;
	for (const std::string &w : warnings) {
		all += w + "\n";
	}
	return all;
}

std::string FakeCommon::Output() const {
	std::string all;
	for (const std::string &p : prints) {
		all += p;
	}
	return all;
}

ScopedFakeCommon::ScopedFakeCommon() : savedCommon(kaLib::common), savedEngineCommon(common), savedSys(kaLib::sys) {
	kaLib::sys = sys;
	kaLib::common = &fake;
	common = &fake;
}

// Runs before the member fake is destroyed, so no global is left pointing at it.
ScopedFakeCommon::~ScopedFakeCommon() {
	kaLib::common = savedCommon;
	common = savedEngineCommon;
	kaLib::sys = savedSys;
}

// GoogleTest calls this once per suite, hence the static flag. No test object exists yet, so a
// temporary recorder stands in during Init.
void LibTest::SetUpTestSuite() {
	static bool initialised = false;
	if (!initialised) {
		initialised = true;
		ScopedFakeCommon during;
		kaLib::Init();
	}
}

bool FakeCommon::Warned(const std::string &text) const {
	for (const std::string &w : warnings) {
		if (w.find(text) != std::string::npos) {
			return true;
		}
	}
	return false;
}
