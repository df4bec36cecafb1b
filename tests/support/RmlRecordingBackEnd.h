/*
 * Stands in for the renderer, files, clock, log and fonts of the UI core, and keeps public records
 * that a test reads afterwards. The render recorder numbers its resources from one counter, tracks
 * which are live and writes many of its calls as text lines whose order can be compared. Failures
 * are asked for beforehand by filling failSources or failFilters, or by leaving a path out of
 * files. RecordingBackEnds hands the core pointers to its own members, so it must stay in place as
 * long as the core uses them.
 */
#pragma once

// Recording back ends for the retained UI core: each interface answers from a small in-memory state
// and writes down what it was asked, so a test can check what the core did through it.

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/interfaces/FileInterface.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/interfaces/RenderInterface.h"
#include "ui/retained/rml/interfaces/SystemInterface.h"

namespace rmlTest {

namespace Rml = velmor::rml;

// Hands out handles from a base of its own, so handles of two recorders never collide.
class RecordingRenderInterface : public Rml::RenderInterface {
public:
	// The base must not be 0, which stands for failure. Recorders based at 1000 and 2000 share no
	// handle until the first has given out a thousand.
	explicit RecordingRenderInterface(uintptr_t handleBase = 1000) : next(handleBase) {}

	Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
	                                            Rml::Span<const int> indices) override {
		const uintptr_t handle = next++;
		compiled.push_back(handle);
		liveGeometry.insert(handle);
		compiledSizes[handle] = {vertices.size(), indices.size()};
		// A full copy that ReleaseGeometry leaves alone, so a test can still look at a mesh after
		// its handle is gone.
		compiledMeshes[handle] = Rml::Mesh{{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}};
		Log("CompileGeometry " + std::to_string(handle));
		return handle;
	}
	void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
	                    Rml::TextureHandle texture) override {
		rendered.push_back({geometry, translation, texture});
		Log("RenderGeometry " + std::to_string(geometry) + " " + Point(translation));
	}
	// Each release is listed, even of a handle that is no longer live: a double release shows as
	// two entries here, while the erase does nothing the second time. Geometry and texture
	// releases write no line in calls.
	void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override {
		releasedGeometry.push_back(geometry);
		liveGeometry.erase(geometry);
	}
	Rml::TextureHandle LoadTexture(Rml::Vector2i &dimensions, const Rml::String &source) override {
		// Noted before the failure check, so refused sources are listed too. A refusal leaves
		// dimensions untouched and uses up no handle.
		loadedSources.push_back(source);
		if (failSources.count(source) != 0) {
			return 0;
		}
		// Every texture loaded has this size; the unequal sides let a test tell width from height.
		dimensions = {16, 8};
		const uintptr_t handle = next++;
		liveTextures.insert(handle);
		return handle;
	}
	Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) override {
		const uintptr_t handle = next++;
		liveTextures.insert(handle);
		return handle;
	}
	void ReleaseTexture(Rml::TextureHandle texture) override {
		releasedTextures.push_back(texture);
		liveTextures.erase(texture);
	}
	void EnableScissorRegion(bool enable) override {
		scissorEnabled = enable;
		Log(std::string("EnableScissorRegion ") + (enable ? "on" : "off"));
	}
	void SetScissorRegion(Rml::Rectanglei region) override {
		scissor = region;
		Log("SetScissorRegion " + std::to_string(region.Left()) + "," + std::to_string(region.Top()) + "," +
		    std::to_string(region.Right()) + "," + std::to_string(region.Bottom()));
	}
	Rml::CompiledFilterHandle CompileFilter(const Rml::String &name, const Rml::Dictionary &parameters) override {
		// Name and parameters are stored together before the failure check, so entry i of both
		// lists belongs to the same request, refused or not. Only a filter that was made gets a
		// line in calls.
		filterNames.push_back(name);
		filterParameters.push_back(parameters);
		if (failFilters.count(name) != 0) {
			return 0;
		}
		const uintptr_t handle = next++;
		liveFilters.insert(handle);
		Log("CompileFilter " + name + " " + std::to_string(handle));
		return handle;
	}
	void ReleaseFilter(Rml::CompiledFilterHandle filter) override {
		releasedFilters.push_back(filter);
		liveFilters.erase(filter);
		Log("ReleaseFilter " + std::to_string(filter));
	}
	void EnableClipMask(bool enable) override { Log(std::string("EnableClipMask ") + (enable ? "on" : "off")); }
	void RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry,
	                      Rml::Vector2f translation) override {
		// Indexed by the operation's numeric value, so the order here must follow the enum's.
		static const char *const names[] = {"Set", "SetInverse", "Intersect"};
		Log(std::string("RenderToClipMask ") + names[int(operation)] + " " + std::to_string(geometry) + " " +
		    Point(translation));
	}
	// The line tells only whether a matrix was given, not its values.
	void SetTransform(const Rml::Matrix4f *transform) override {
		Log(std::string("SetTransform ") + (transform != nullptr ? "matrix" : "null"));
	}
	// Layers have no live set, and PopLayer names no handle: whether pushes and pops match is read
	// from their order in calls.
	Rml::LayerHandle PushLayer() override {
		const uintptr_t handle = next++;
		Log("PushLayer " + std::to_string(handle));
		return handle;
	}
	void CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blend,
	                     Rml::Span<const Rml::CompiledFilterHandle> filters) override {
		std::string text = "CompositeLayers " + std::to_string(source) + " " + std::to_string(destination) +
		                   (blend == Rml::BlendMode::Blend ? " Blend [" : " Replace [");
		// Source 1004, destination 0 and filters 1005 and 1006 with Blend give "CompositeLayers
		// 1004 0 Blend [1005 1006]"; without filters the brackets are empty.
		for (size_t i = 0; i < filters.size(); i++) {
			text += (i != 0 ? " " : "") + std::to_string(filters[i]);
		}
		Log(text + "]");
	}
	void PopLayer() override { Log("PopLayer"); }
	Rml::CompiledFilterHandle SaveLayerAsMaskImage() override {
		const uintptr_t handle = next++;
		// The mask is handed back as a filter handle, so it counts as a live filter until
		// ReleaseFilter takes it.
		liveFilters.insert(handle);
		Log("SaveLayerAsMaskImage " + std::to_string(handle));
		return handle;
	}

	void Log(std::string call) { calls.push_back(std::move(call)); }
	static std::string Point(Rml::Vector2f p) {
		char text[64];
		// %g drops trailing zeros and keeps six significant digits: 10 and 2.5 print as
		// "(10,2.5)", but 1234567 prints as 1.23457e+06.
		std::snprintf(text, sizeof text, "(%g,%g)", double(p.x), double(p.y));
		return text;
	}

	// Forgets what was recorded, keeping the live handles and the failures asked for: a fuzz run
	// starts each input from an empty record.
	void ClearRecords() {
		// The handle counter is not reset either, so handles given out after a clear never repeat
		// those still live.
		calls.clear();
		compiled.clear();
		compiledSizes.clear();
		compiledMeshes.clear();
		rendered.clear();
		releasedGeometry.clear();
		releasedTextures.clear();
		releasedFilters.clear();
		loadedSources.clear();
		filterNames.clear();
		filterParameters.clear();
	}

	struct Draw {
		Rml::CompiledGeometryHandle geometry;
		Rml::Vector2f translation;
		Rml::TextureHandle texture;
	};

	uintptr_t next;
	std::vector<uintptr_t> compiled;
	std::map<uintptr_t, std::pair<size_t, size_t>> compiledSizes;
	std::map<uintptr_t, Rml::Mesh> compiledMeshes;
	// Every call that draws or changes state, in order, as text.
	std::vector<std::string> calls;
	std::vector<Rml::Dictionary> filterParameters;
	std::set<std::string> failFilters;
	// Holds the texture of each draw as well, which the text line in calls leaves out.
	std::vector<Draw> rendered;
	// What remains in these sets after teardown was never released.
	std::set<uintptr_t> liveGeometry, liveTextures, liveFilters;
	std::vector<uintptr_t> releasedGeometry, releasedTextures, releasedFilters;
	std::vector<std::string> loadedSources, filterNames;
	std::set<std::string> failSources;
	bool scissorEnabled = false;
	Rml::Rectanglei scissor;
};

// Serves files from a map; the reported length may be set to lie.
class RecordingFileInterface : public Rml::FileInterface {
public:
	// Each Open gets its own copy of the content and its own position, so two handles on one path
	// read independently, and a later change to files does not reach them.
	struct OpenFile {
		std::string content;
		size_t position = 0;
	};

	Rml::FileHandle Open(const Rml::String &path) override {
		// Paths that are not found are listed too, but do not raise openCount.
		opened.push_back(path);
		auto found = files.find(path);
		if (found == files.end()) {
			return 0;
		}
		auto *file = new OpenFile{found->second, 0};
		openCount++;
		return reinterpret_cast<Rml::FileHandle>(file);
	}
	void Close(Rml::FileHandle handle) override {
		if (handle != 0) {
			delete reinterpret_cast<OpenFile *>(handle);
			openCount--;
		}
	}
	size_t Read(void *buffer, size_t size, Rml::FileHandle handle) override {
		OpenFile &file = *reinterpret_cast<OpenFile *>(handle);
		// Reads stop at the end of the content: with 10 bytes and position 8, asking for 4 gives
		// 2, and the next read gives 0. The subtraction relies on position never passing the size,
		// which Seek and this method keep to.
		const size_t count = std::min(size, file.content.size() - file.position);
		std::copy_n(file.content.data() + file.position, count, static_cast<char *>(buffer));
		file.position += count;
		return count;
	}
	bool Seek(Rml::FileHandle handle, long offset, int origin) override {
		OpenFile &file = *reinterpret_cast<OpenFile *>(handle);
		long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? long(file.position) : long(file.content.size());
		// The end itself is a valid position, anything past it or before the start is not. In 10
		// bytes, SEEK_END with -3 moves to 7, while +1 is refused and leaves the position as it
		// was.
		if (origin < SEEK_SET || origin > SEEK_END || base + offset < 0 ||
		    size_t(base + offset) > file.content.size()) {
			return false;
		}
		file.position = size_t(base + offset);
		return true;
	}
	size_t Tell(Rml::FileHandle handle) override { return reinterpret_cast<OpenFile *>(handle)->position; }
	size_t Length(Rml::FileHandle handle) override {
		// Only this answer changes; Read and Seek still go by the real content.
		return reportedLength != 0 ? reportedLength : Rml::FileInterface::Length(handle);
	}

	std::map<std::string, std::string> files;
	std::vector<std::string> opened;
	// Non-zero: what Length answers instead of the truth.
	size_t reportedLength = 0;
	// Files opened and not yet closed; back at 0 once every handle was closed.
	int openCount = 0;
};

// Time stands still until the test sets now, so time-dependent behaviour can be stepped exactly.
class RecordingSystemInterface : public Rml::SystemInterface {
public:
	struct Message {
		Rml::Log::Type type;
		std::string text;
	};

	double GetElapsedTime() override { return now; }
	bool LogMessage(Rml::Log::Type type, const Rml::String &message) override {
		messages.push_back({type, message});
		return true;
	}
	int Count(Rml::Log::Type type) const {
		int n = 0;
		for (const Message &m : messages) {
			n += m.type == type ? 1 : 0;
		}
		return n;
	}

	double now = 0.0;
	std::vector<Message> messages;
};

// Every face is one family at one size; each character is size/2 pixels wide.
class RecordingFontEngine : public Rml::FontEngineInterface {
public:
	void Initialize() override { initializeCalls++; }
	void Shutdown() override { shutdownCalls++; }
	Rml::FontFaceHandle GetFontFaceHandle(const Rml::String &, Rml::Style::FontStyle, Rml::Style::FontWeight,
	                                      int size) override {
		// One metrics object answers for all handles, so its size is that of the latest request.
		// The handle is the size itself, which GetStringWidth relies on.
		metrics.size = size;
		return Rml::FontFaceHandle(size);
	}
	const Rml::FontMetrics &GetFontMetrics(Rml::FontFaceHandle) override { return metrics; }
	int GetStringWidth(Rml::FontFaceHandle handle, Rml::StringView text, const Rml::TextShapingContext &,
	                   Rml::Character) override {
		// Counts bytes, and halves only after multiplying: 3 bytes at size 15 give 45 / 2 = 22,
		// not 3 * 7 = 21.
		return int(text.size() * handle / 2);
	}
	void ReleaseFontResources() override { releaseCalls++; }

	int initializeCalls = 0;
	int shutdownCalls = 0;
	int releaseCalls = 0;
	Rml::FontMetrics metrics;
};

// The three back ends the core cannot start without, installed for a test and cleared after it.
struct RecordingBackEnds {
	RecordingFileInterface files;
	RecordingSystemInterface system;
	RecordingFontEngine fonts;

	// Covers files, system and fonts only; a render interface has to be supplied separately.
	void Install() {
		Rml::SetFileInterface(&files);
		Rml::SetSystemInterface(&system);
		Rml::SetFontEngineInterface(&fonts);
	}
};

} // namespace rmlTest
