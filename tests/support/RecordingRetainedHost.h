#pragma once

// A retained host that supplies only the thirteen operations every host must: it records every
// call, serves files from a map, translates "#str_x" as "T(x)" and counts log lines by text. The
// optional operations keep the base's behaviour, so tests see what a plain host gets.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/retained/runtime/Host.h"

class RecordingRetainedHost : public velmor::ui::Host {
public:
	struct DrawCall {
		std::vector<velmor::ui::Vertex> vertices;
		std::vector<int> indices;
		uint64_t texture = 0;
	};
	struct LogLine {
		bool serious = false;
		std::string text;
	};

	bool ReadFile(const std::string &path, std::string &content) override;
	std::string Translate(const std::string &text) override;
	bool ReadCVar(const std::string &name, uint64_t kind, std::variant<double, bool, std::string> &value) override;
	void Log(bool serious, const std::string &message) override;
	uint64_t LoadMaterial(const std::string &name, int &width, int &height) override;
	void Draw(const std::vector<velmor::ui::Vertex> &vertices, const std::vector<int> &indices,
	          uint64_t texture) override;
	uint64_t RenderFrame() const override;
	bool BeginLayer(uint32_t slot, int width, int height) override;
	void CompositeLayer(uint32_t source, uint32_t destination, float opacity, const velmor::ui::Bounds &bounds) override;
	void MaskLayer(uint32_t maskSlot, uint32_t slot, const velmor::ui::Bounds &bounds) override;
	void EndLayer(uint32_t slot) override;
	velmor::ui::FontMetrics GetFontMetrics(const std::string &family, int size) override;
	velmor::ui::Glyph GetGlyph(const std::string &family, int size, uint32_t codepoint) override;

	// How often a log line of exactly this text was written.
	int Logged(const std::string &text) const;

	// What it serves.
	std::map<std::string, std::string> files;
	std::map<std::string, std::variant<double, bool, std::string>> cvars;
	std::map<std::string, uint64_t> materials; // name -> texture, each 64 x 64
	uint64_t frame = 1;

	// What it saw: every call by name, in order, and the details of some.
	mutable std::vector<std::string> calls;
	std::vector<LogLine> logs;
	std::vector<DrawCall> draws;
};
