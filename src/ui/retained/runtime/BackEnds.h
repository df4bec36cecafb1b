#pragma once

// The core's file, system and font back ends, one set for all views, reaching the engine only
// through the host. Stand-ins until the runtime's back ends are built: files are read whole through
// the host, the clock is the bound view's, and no font face is ever made.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/interfaces/FileInterface.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/interfaces/SystemInterface.h"
#include "ui/retained/runtime/Host.h"
#include "ui/retained/text/TextRun.h"

namespace velmor::ui::detail {

class Files : public Rml::FileInterface {
public:
	explicit Files(Host &host);
	Rml::FileHandle Open(const Rml::String &path) override;
	void Close(Rml::FileHandle file) override;
	size_t Read(void *buffer, size_t size, Rml::FileHandle file) override;
	bool Seek(Rml::FileHandle file, long offset, int origin) override;
	size_t Tell(Rml::FileHandle file) override;

private:
	struct Open_ {
		std::string content;
		size_t at = 0;
	};
	Host &host;
	std::map<Rml::FileHandle, Open_> open;
	Rml::FileHandle next = 1;
};

class System : public Rml::SystemInterface {
public:
	explicit System(Host &host);
	double GetElapsedTime() override;
	int TranslateString(Rml::String &translated, const Rml::String &input) override;
	bool LogMessage(Rml::Log::Type type, const Rml::String &message) override;

	// The thread that made the services; failures are raised only for messages logged on it.
	std::thread::id owner;
	// The bound view's problem flag while it is strict, else null.
	uint8_t *failure = nullptr;
	// The bound view's presentation time.
	double clock = 0.0;

private:
	Host &host;
};

class Fonts : public Rml::FontEngineInterface {
public:
	static constexpr uint64_t RUN_ENTRIES = 128;
	static constexpr uint64_t RUN_BYTES = 4194304;

	Fonts(Host &host, System &system);
	void Shutdown() override;
	Rml::FontFaceHandle GetFontFaceHandle(const Rml::String &family, Rml::Style::FontStyle style,
	                                      Rml::Style::FontWeight weight, int size) override;
	void ReleaseFontResources() override;

	TextRunCache runs{RUN_ENTRIES, RUN_BYTES};

private:
	[[maybe_unused]] Host &host;
	[[maybe_unused]] System &system;
};

} // namespace velmor::ui::detail
