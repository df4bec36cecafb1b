/*
 * Answers each host operation from maps a test fills or from fixed arithmetic, after first
 * appending a line to calls, so a lookup that misses is recorded as well. A miss leaves the
 * caller's output arguments untouched. Log and Draw also keep their data in logs and draws, and
 * Logged reads logs back.
 */
#include "support/RecordingRetainedHost.h"

bool RecordingRetainedHost::ReadFile(const std::string &path, std::string &content) {
	calls.push_back("ReadFile " + path);
	const auto found = files.find(path);
	if (found == files.end()) {
		return false;
	}
	content = found->second;
	return true;
}

std::string RecordingRetainedHost::Translate(const std::string &text) {
	calls.push_back("Translate " + text);
	// The search is pinned to position 0, so "#str_" further along does not count: "#str_ok" gives
	// "T(ok)", while "a#str_ok" comes back unchanged.
	return text.rfind("#str_", 0) == 0 ? "T(" + text.substr(5) + ")" : text;
}

bool RecordingRetainedHost::ReadCVar(const std::string &name, uint64_t, std::variant<double, bool, std::string> &value) {
	calls.push_back("ReadCVar " + name);
	const auto found = cvars.find(name);
	if (found == cvars.end()) {
		return false;
	}
	// The requested kind is ignored: the caller gets whichever alternative the test stored and
	// must check it.
	value = found->second;
	return true;
}

void RecordingRetainedHost::Log(bool serious, const std::string &message) {
	calls.push_back("Log " + message);
	logs.push_back({serious, message});
}

uint64_t RecordingRetainedHost::LoadMaterial(const std::string &name, int &width, int &height) {
	calls.push_back("LoadMaterial " + name);
	const auto found = materials.find(name);
	if (found == materials.end()) {
		return 0;
	}
	width = 64;
	height = 64;
	return found->second;
}

void RecordingRetainedHost::Draw(const std::vector<velmor::ui::Vertex> &vertices, const std::vector<int> &indices,
                                 uint64_t texture) {
	calls.push_back("Draw");
	// Copies the geometry, so a test can still inspect it after the caller reuses its vectors.
	draws.push_back({vertices, indices, texture});
}

uint64_t RecordingRetainedHost::RenderFrame() const {
	calls.push_back("RenderFrame");
	// The number stays the same between calls until a test changes it.
	return frame;
}

bool RecordingRetainedHost::BeginLayer(uint32_t slot, int width, int height) {
	calls.push_back("BeginLayer " + std::to_string(slot) + " " + std::to_string(width) + "x" + std::to_string(height));
	return true;
}

void RecordingRetainedHost::CompositeLayer(uint32_t source, uint32_t destination, float, const velmor::ui::Bounds &) {
	calls.push_back("CompositeLayer " + std::to_string(source) + " " + std::to_string(destination));
}

void RecordingRetainedHost::MaskLayer(uint32_t maskSlot, uint32_t slot, const velmor::ui::Bounds &) {
	calls.push_back("MaskLayer " + std::to_string(maskSlot) + " " + std::to_string(slot));
}

void RecordingRetainedHost::EndLayer(uint32_t slot) {
	calls.push_back("EndLayer " + std::to_string(slot));
}

velmor::ui::FontMetrics RecordingRetainedHost::GetFontMetrics(const std::string &family, int size) {
	calls.push_back("GetFontMetrics " + family + " " + std::to_string(size));
	const float s = static_cast<float>(size);
	// Metrics scale with size alone, whatever the family: size 20 gives 16, 4, 24 and 10.
	return {0.8f * s, 0.2f * s, 1.2f * s, 0.5f * s};
}

velmor::ui::Glyph RecordingRetainedHost::GetGlyph(const std::string &family, int size, uint32_t codepoint) {
	calls.push_back("GetGlyph " + family + " " + std::to_string(size) + " " + std::to_string(codepoint));
	velmor::ui::Glyph glyph;
	// The codepoint does not affect the glyph: at size 20 each one advances 10 and is 10 wide and
	// 20 high, so text widths are easy to predict.
	glyph.advance = 0.5f * static_cast<float>(size);
	glyph.width = glyph.advance;
	glyph.height = static_cast<float>(size);
	glyph.u1 = 1.0f;
	glyph.v1 = 1.0f;
	glyph.material = "fonts/" + family;
	return glyph;
}

int RecordingRetainedHost::Logged(const std::string &text) const {
	int count = 0;
	for (const LogLine &line : logs) {
		// Compares the whole text and ignores the serious flag.
		count += line.text == text ? 1 : 0;
	}
	return count;
}
