// The core's file and system back ends. Files are read whole through the host and served from
// memory; time, translation and the log belong to whichever view's operation is under way.

#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "ui/retained/runtime/BackEnds.h"

namespace velmor::ui::detail {

namespace {

// Backs the core's file calls with in-memory records whose address is the handle, and its system
// calls with an object whose clock and failure flag a scoped binding sets. A record lives from
// Open to Close, and Read and Seek keep its position within the content. A SystemBinding installs
// its clock and flag and its destructor puts back what it found, so bindings nest and must end in
// reverse order. While one holds, errors and warnings logged on the owner thread raise its flag,
// and the font code reads the same state through BindingOf.
constexpr char MATERIAL_PREFIX[] = "material:";
constexpr size_t MATERIAL_PREFIX_LENGTH = sizeof(MATERIAL_PREFIX) - 1;

class Files : public Rml::FileInterface {
public:
	explicit Files(Host &owner) : host(owner) {}

	Rml::FileHandle Open(const Rml::String &path) override {
		auto file = std::make_unique<OpenFile>();
		// A failed read frees the record and answers 0, while an empty file still opens with a
		// nonzero handle.
		if (!host.ReadFile(path, file->content)) {
			return 0;
		}
		// The core owns the record from here until Close.
		return reinterpret_cast<Rml::FileHandle>(file.release());
	}

	void Close(Rml::FileHandle file) override { delete Record(file); }

	size_t Read(void *buffer, size_t size, Rml::FileHandle file) override {
		OpenFile *f = Record(file);
		if (f == nullptr || buffer == nullptr) {
			return 0;
		}
		// The position never passes the content's size, so this cannot wrap. With 10 bytes and
		// position 8, a read of 5 copies 2 and the next one returns 0.
		const uint64_t left = f->content.size() - f->position;
		const size_t count = size < left ? size : size_t(left);
		if (count != 0) {
			memcpy(buffer, f->content.data() + f->position, count);
		}
		f->position += count;
		return count;
	}

	bool Seek(Rml::FileHandle file, long offset, int origin) override {
		OpenFile *f = Record(file);
		if (f == nullptr) {
			return false;
		}
		const uint64_t length = f->content.size();
		uint64_t base;
		switch (origin) {
			case 0: base = 0; break;
			case 1: base = f->position; break;
			case 2: base = length; break;
			default: return false;
		}
		// Compared without forming base + offset, which could overflow.
		if (offset < 0) {
			// The smallest long has no positive counterpart, so it is not negated. From the end of
			// 10 bytes, -4 lands on 6, while -11 is refused and leaves the position alone.
			const uint64_t back = offset == std::numeric_limits<long>::min() ? uint64_t(1) << 63 : uint64_t(-offset);
			if (back > base) {
				return false;
			}
			f->position = base - back;
			return true;
		}
		if (uint64_t(offset) > length - base) {
			return false;
		}
		f->position = base + uint64_t(offset);
		return true;
	}

	size_t Tell(Rml::FileHandle file) override {
		const OpenFile *f = Record(file);
		return f != nullptr ? size_t(f->position) : 0;
	}

private:
	struct OpenFile {
		std::string content;
		uint64_t position = 0;
	};

	static OpenFile *Record(Rml::FileHandle file) { return reinterpret_cast<OpenFile *>(file); }

	Host &host;
};

class System : public Rml::SystemInterface {
public:
	explicit System(Host &owner) : ownerThread(std::this_thread::get_id()), host(owner) {}

	// Time stands still while a binding holds: every call gets the clock value that binding was
	// given.
	double GetElapsedTime() override { return clock; }

	int TranslateString(Rml::String &translated, const Rml::String &input) override {
		translated = host.Translate(input);
		return translated != input ? 1 : 0;
	}

	void JoinPath(Rml::String &translated, const Rml::String &document, const Rml::String &path) override {
		// An engine material, not a file beside the document.
		if (path.compare(0, MATERIAL_PREFIX_LENGTH, MATERIAL_PREFIX) == 0) {
			translated = path.substr(MATERIAL_PREFIX_LENGTH);
			return;
		}
		Rml::SystemInterface::JoinPath(translated, document, path);
	}

	bool LogMessage(Rml::Log::Type type, const Rml::String &message) override {
		const bool serious = type == Rml::Log::LT_ERROR || type == Rml::Log::LT_ASSERT || type == Rml::Log::LT_WARNING;
		// The flag belongs to the operation on the owner thread, so a message from another thread
		// is logged but does not write it.
		if (serious && failure != nullptr && std::this_thread::get_id() == ownerThread) {
			*failure = 1;
		}
		host.Log(serious, message);
		return true;
	}

	const std::thread::id ownerThread;
	uint8_t *failure = nullptr;
	double clock = 0.0;
	// Kept apart from the failure pointer because a binding may carry a null one.
	uint8_t bound = 0;

private:
	Host &host;
};

} // namespace

std::unique_ptr<Rml::FileInterface> CreateFiles(Host &host) {
	return std::make_unique<Files>(host);
}

std::unique_ptr<Rml::SystemInterface> CreateSystem(Host &host) {
	return std::make_unique<System>(host);
}

SystemBinding::SystemBinding(Rml::SystemInterface &core, uint8_t *failure, double clock) : system(core) {
	System &bound = static_cast<System &>(system);
	savedFailure = bound.failure;
	savedClock = bound.clock;
	savedBound = bound.bound;
	bound.failure = failure;
	bound.clock = clock;
	bound.bound = 1;
}

SystemBinding::~SystemBinding() {
	System &bound = static_cast<System &>(system);
	bound.failure = savedFailure;
	bound.clock = savedClock;
	bound.bound = savedBound;
}

SystemBindingState BindingOf(Rml::SystemInterface &core) {
	System &bound = static_cast<System &>(core);
	return {bound.bound != 0, bound.failure, std::this_thread::get_id() == bound.ownerThread};
}

} // namespace velmor::ui::detail
